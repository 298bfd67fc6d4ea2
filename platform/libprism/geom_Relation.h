#pragma once

// Inside the engine: how two parts lie to each other, for SelectAndMark.

#include "geom_EdgeLayer.h"
#include "geom_Shapes.h"

#include <memory>
#include <vector>

namespace prism_detail {

struct RelationPart {
    struct Edge {
        geom_Point a, b;
    };
    // The part's shape beyond its box: held for every part but a plain
    // rectangle, whose region and edges follow from the box.
    struct Outline {
        Region region; // canonical; empty for a part without area
        // The boundary, interior on the left (raw for parts without area),
        // in two lists so that a long edge never widens a search: edges at
        // least as tall as wide by smallest x, the others by smallest y.
        std::vector<Edge> edges;
        std::vector<Edge> flatEdges;
        int widest = 0;  // largest x extent in edges
        int tallest = 0; // largest y extent in flatEdges
        // Large parts with area only: the edges that are not vertical, for
        // point location by a vertical ray. Most by smallest x (no wider
        // than spanLimit), the few longer ones apart.
        bool located = false;
        std::vector<Edge> spans;
        std::vector<Edge> longSpans;
        int spanLimit = 0;
    };

    int id = 0;
    geom_Rect box{0, 0, 0, 0};
    bool hasArea = false;
    bool manhattan = true;
    bool rect = false; // one axis-parallel rectangle
    // Null for a ring of four corners of a box with area: a layer of cuts
    // keeps one small record a part and nothing on the heap.
    std::unique_ptr<Outline> outline;

    std::size_t edgeCount() const { return outline ? outline->edges.size() + outline->flatEdges.size() : 4; }
};

// Whether q lies inside the part's area; q must not be on its boundary.
bool insidePart(const RelationPart& p, const geom_Point& q);

RelationPart relationPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part);

struct Relation {
    bool overlap = false;    // interiors share area
    bool sInO = false;       // s inside o
    bool oInS = false;       // o inside s
    bool sharedSame = false; // a shared boundary segment, interiors on one side
    bool sharedOpp = false;  // a shared boundary segment, interiors on opposite sides
    bool meet = false;       // boundaries meet

    unsigned bits() const;
};

Relation relate(const RelationPart& s, const RelationPart& o);

} // namespace prism_detail
