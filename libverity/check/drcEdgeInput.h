#pragma once

// An edge-bearing input of an operation loaded as a normalised set of
// directed segments: a polygon layer gives its polygons' directed edges, a
// directed edge layer its own segments. Results are stored back as new
// directed edge layers (kind 2) of the session, reported against the input's
// reporting layer, whose parts carry the nets. One per operation, on the stack.

#include <functional>

#include "geom_EdgeLayer.h"
#include "geom_SegmentSet.h"

class drcEdgeFile;

class edgeInput {
public:
    edgeInput() = default;
    ~edgeInput();
    edgeInput(const edgeInput&) = delete;
    edgeInput& operator=(const edgeInput&) = delete;

    // False, with the Python error set, when the file cannot serve; with
    // needDirectedEdges a directed edge layer also needs its source's edges.
    bool load(drcEdgeFile* file, const char* opName, bool needDirectedEdges);
    // A new registered directed edge layer holding set, as runs or as single
    // segments.
    drcEdgeFile* store(const geom_SegmentSet& set, bool runs);
    // A new registered directed edge layer holding layer (which it takes).
    drcEdgeFile* store(geom_EdgeLayer* layer);
    // Sets "Load edgefile failed in <opName>!"; always false.
    static bool loadFailed(const char* opName);
    // Every segment of the set as a run of two points, tagged with its part.
    void forEachRun(const std::function<void(const int* xs, const int* ys, unsigned n, int part)>& fn);

    drcEdgeFile* source = nullptr;
    geom_EdgeLayer loaded{-1, 4096, nullptr};
    geom_EdgeLayer* directedEdges = nullptr;
    geom_EdgeLayer* reporting = nullptr;
    geom_SegmentSet segments;
    short layerNum = -1;
};

// The segments of set in the directions that flags name (vertical,
// horizontal, diagonal), normalised; a copy when none is named.
geom_SegmentSet filterAngle(const geom_SegmentSet& set, long long flags);
// Whether a segment runs in one of the directions flags name.
bool drcDirectionKept(int x1, int y1, int x2, int y2, long long flags);
