/*
 * Loads one input of an operation as directed segments and writes result sets back as registered
 * edge layers. load() has to succeed first, because it fills source, layerNum and reporting, which
 * the store() methods read. Storing a segment set builds a layer and hands it to the other
 * overload, which creates and registers the file. filterAngle and drcDirectionKept work on plain
 * segments and need no loaded input.
 */
#include "drcEdgeInput.h"

#include <cstdlib>
#include <string>

#include "drcApi.h"
#include "drcApiSupport.h"
#include "drcEdgeFile.h"
#include "drcModifiers.h"
#include "geom_Boolean.h"

edgeInput::~edgeInput()
{
    // reporting may point to this same layer or to loaded, so it is not deleted as well.
    delete directedEdges;
}

bool edgeInput::loadFailed(const char* opName)
{
    drcPyError(std::string("Load edgefile failed in ") + opName + "!");
    return false;
}

bool edgeInput::load(drcEdgeFile* file, const char* opName, bool needDirectedEdges)
{
    switch (file->kind()) {
    case efPolygons: {
        source = file;
        geom_EdgeLayer polygons(-1, 4096, nullptr);
        if (!file->load(&polygons, false))
            return loadFailed(opName);
        layerNum = polygons.layer;
        directedEdges = g_workspace->DirectedEdges(&polygons, segments);
        reporting = directedEdges;
        return true;
    }
    case efDirectedEdges: {
        source = file->source();
        if (!file->load(&loaded, false))
            return loadFailed(opName);
        layerNum = loaded.layer;
        segments.addSegments(&loaded);
        segments.normalise();
        reporting = &loaded;
        if (!needDirectedEdges)
            return true;
        // The segments are already loaded here: a missing source fails only callers that need
        // directed edges.
        if (!source) {
            drcPyError(std::string(opName) + ": edge layer has no single source polygon layer");
            return false;
        }
        geom_EdgeLayer polygons(-1, 4096, nullptr);
        if (!source->load(&polygons, false))
            return loadFailed(opName);
        // segments already holds the edge layer's own edges, so this call gets a set that is
        // thrown away.
        geom_SegmentSet dropped;
        directedEdges = g_workspace->DirectedEdges(&polygons, dropped);
        return true;
    }
    default:
        drcPyError(std::string(opName) + ": undirected edge layer; use a polygon layer or geomGetEdge output");
        return false;
    }
}

drcEdgeFile* edgeInput::store(const geom_SegmentSet& set, bool runs)
{
    auto* layer = new geom_EdgeLayer(-1, 4096, nullptr);
    layer->layer = layerNum;
    try {
        if (runs)
            set.reportRuns(layer, reporting);
        else
            set.report(layer, reporting);
    } catch (...) {
        // The new layer belongs to this method until store(layer) takes it, so a throw while
        // reporting has to free it.
        delete layer;
        throw;
    }
    return store(layer);
}

drcEdgeFile* edgeInput::store(geom_EdgeLayer* layer)
{
    drcEdgeFile* file = nullptr;
    try {
        file = new drcEdgeFile(uniqueName(), efDirectedEdges);
    } catch (...) {
        // layer is owned from entry, so it is freed even when no file could be made to hold it.
        delete layer;
        throw;
    }
    file->setSource(source);
    g_edgeFiles.push_back(file);
    file->store(layer);
    g_numshapes = int(layer->numPolys);
    return file;
}

void edgeInput::forEachRun(const std::function<void(const int* xs, const int* ys, unsigned n, int part)>& fn)
{
    for (const geom_SegmentSet::Segment& s : segments.segments()) {
        const int xs[2] = {s.x1, s.x2};
        const int ys[2] = {s.y1, s.y2};
        fn(xs, ys, 2, s.tag);
    }
}

bool drcDirectionKept(int x1, int y1, int x2, int y2, long long flags)
{
    if ((flags & vertical) && x1 == x2)
        return true;
    if ((flags & horizontal) && y1 == y2)
        return true;
    // The differences are taken in 64 bits because two int coordinates can lie further apart than
    // an int holds. From (0,0) to (5,-5) both are 5 and the segment is kept; to (5,4) it is not.
    // The x1 != x2 test keeps out segments of zero length.
    if ((flags & diagonal) && x1 != x2 && std::llabs((long long)x2 - x1) == std::llabs((long long)y2 - y1))
        return true;
    return false;
}

geom_SegmentSet filterAngle(const geom_SegmentSet& set, long long flags)
{
    if (!(flags & (vertical | horizontal | diagonal)))
        return set;
    geom_SegmentSet out;
    set.forEach([&](int x1, int y1, int x2, int y2, int tag) {
        if (drcDirectionKept(x1, y1, x2, y2, flags))
            out.add(x1, y1, x2, y2, tag);
    });
    out.normalise();
    return out;
}
