// Boolean operations on derived layers, and the shape every derived-layer
// operation shares: timing scope, null inputs, refused kinds, a registered
// result made before the inputs load, the engine call, the count, the store.

#include <QCoreApplication>

#include <climits>
#include <cmath>
#include <stdexcept>
#include <functional>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcEdgeInput.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_PolygonReporter.h"
#include "geom_SegmentSet.h"

namespace {

using polygonCall = std::function<void(const geom_EdgeLayer*, const geom_EdgeLayer*, geom_PartitionReporter*)>;
using edgeCall = std::function<void(const geom_EdgeLayer*, const geom_EdgeLayer*, geom_EdgesReporter*)>;

drcEdgeFile* newResult(efType kind)
{
    return drcNewResult(kind);
}

// On false, callers give null; the result they have already made stays registered with the
// session.
bool loadInput(drcEdgeFile* file, geom_EdgeLayer& layer, const char* opName)
{
    return drcLoadInput(file, layer, opName);
}

// Stores the collector's layer, numbered n, into result; sets the count.
// The rings go back once written: a deck's results wait in their files for
// the operations that load them, and a load would empty the layer anyway.
drcEdgeFile* finish(drcEdgeFile* result, geom_PolygonReporter& collector, short n)
{
    // The count is read first, since spill takes over the collector's layer.
    g_numshapes = int(collector.numPolygonsCollected());
    geom_EdgeLayer* base = collector.getBaseLayer();
    // Set before the spill so that the stored layer carries the number the operation chose.
    base->layer = n;
    result->spill(base);
    return result;
}

// The cell view's box, grown by margin, as one polygon of a new part.
void addBox(geom_EdgeLayer& layer, int margin)
{
    // A box of (0, 0) to (100, 50) with margin 10 becomes (-10, -10) to (110, 60). The sums are
    // done in long long, so the addition itself cannot overflow.
    cdb::Rect b = g_cv->bBox();
    long long x1 = (long long)b.x1 - margin, y1 = (long long)b.y1 - margin;
    long long x2 = (long long)b.x2 + margin, y2 = (long long)b.y2 + margin;
    // Takes the next id of the session's counter, so the box gets a part number of its own.
    layer.StartPoly(g_id++);
    layer.AddPoint(int(x1), int(y1));
    layer.AddPoint(int(x2), int(y1));
    layer.AddPoint(int(x2), int(y2));
    layer.AddPoint(int(x1), int(y2));
}

// The common path of the two-input booleans. The caller supplies the engine call for polygons, the
// one for undirected edges, and the operator character that directedBoolean uses for directed
// edges.
drcEdgeFile* twoLayers(const char* name, drcEdgeFile* a, drcEdgeFile* b, char directedOp, bool keepLayerOfA,
                       const polygonCall& polygons, const edgeCall& edgesForm)
{
    drcOperation op(name);
    if (!a || !b)
        return nullptr;
    if (!drcSessionOpen())
        return nullptr;
    // Directed edges are worked out on segments, not by the engine. One such input is enough to go
    // there, and directedBoolean refuses the mix with another kind. It has its own guard, so this
    // call stays outside the one below.
    if (a->kind() == efDirectedEdges || b->kind() == efDirectedEdges)
        return directedBoolean(a, b, directedOp, name);
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        // One undirected edge input makes the whole result an edge layer, even if the other input
        // holds polygons.
        const bool edgeForm = a->kind() == efUndirectedEdges || b->kind() == efUndirectedEdges;
        drcEdgeFile* result = newResult(edgeForm ? efUndirectedEdges : efPolygons);
        geom_EdgeLayer la(-1, 4096, nullptr), lb(-1, 4096, nullptr);
        if (!loadInput(a, la, name) || !loadInput(b, lb, name))
            return nullptr;
        // Both inputs are merged in memory first, so that overlaps within one input do not reach
        // the engine as separate polygons.
        mergeIfNeeded(a, la);
        mergeIfNeeded(b, lb);
        // A subtraction leaves parts of a, so it may keep a's layer number. The other operations
        // mix both inputs and get -1.
        short n = keepLayerOfA ? a->layerNum() : short(-1);
        if (edgeForm) {
            geom_EdgesReporter collector;
            edgesForm(&la, &lb, &collector);
            return finish(result, collector, n);
        }
        geom_PolygonReporter collector(n, true, 0, false);
        polygons(&la, &lb, &collector);
        finish(result, collector, n);
        // The engine delivers each boolean's merged region polygon by polygon.
        result->setRegionForm(true);
        return result;
    });
}

} // namespace

// Null is not refused, so callers need a null test of their own. Both edge kinds are, with a
// Python error set for the host to raise.
bool edgeLayerRefused(drcEdgeFile* file, const char* opName)
{
    if (!file || file->kind() == efPolygons)
        return false;
    drcPyError(std::string(opName) + ": edge layers are not supported by this check");
    return true;
}

// Replaces the loaded copy's rings with their union. The file and its merged flag stay as they
// were, so the next operation that loads the file merges again. Edge layers, empty layers and
// files already marked as merged are left alone.
void mergeIfNeeded(drcEdgeFile* file, geom_EdgeLayer& loaded)
{
    if (!file || file->merged() || file->kind() != efPolygons || loaded.numEdges == 0)
        return;
    geom_PolygonReporter collector(loaded.layer, false, 0, false);
    g_workspace->MergeStrips(&loaded, &collector, true);
    // The collector's layer is read, then freed: only the loaded copy keeps
    // the merged rings.
    std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
    // The layer number is carried across Zero by hand, so the merged copy keeps the number it was
    // loaded with.
    short n = loaded.layer;
    loaded.Zero();
    loaded.layer = n;
    // Part numbers are kept, so rings that belong to one part stay together. Both ends are
    // inclusive: first 4 and last 7 copy four points.
    for (const geom_EdgeLayer::Ring& r : merged->rings()) {
        loaded.StartPoly(r.part);
        for (unsigned i = r.first; i <= r.last; ++i)
            loaded.AddPoint(merged->x[i], merged->y[i]);
    }
}

// Set operations on edge segments. Take a from 0 to 10 and b from 6 to 15 on one line: '&' gives 6
// to 10, '-' gives 0 to 6, '^' gives 0 to 6 and 10 to 15, and '|' covers 0 to 15.
drcEdgeFile* directedBoolean(drcEdgeFile* a, drcEdgeFile* b, char op, const char* opName)
{
    if (!a || !b)
        return nullptr;
    // Both inputs must be directed edges. The error points to geomGetEdge, which makes edges out
    // of polygons.
    if (a->kind() != efDirectedEdges || b->kind() != efDirectedEdges) {
        drcPyError(std::string(opName) + ": can't combine an edge layer with a polygon layer; use geomGetEdge");
        return nullptr;
    }
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        edgeInput inA, inB;
        if (!inA.load(a, opName, false) || !inB.load(b, opName, false))
            return nullptr;
        geom_SegmentSet result;
        // Adds every segment with its tag, then normalises once at the end, since the added
        // segments may overlap those already there.
        auto join = [](geom_SegmentSet& into, const geom_SegmentSet& more) {
            more.forEach([&](int x1, int y1, int x2, int y2, int tag) { into.add(x1, y1, x2, y2, tag); });
            into.normalise();
        };
        switch (op) {
        case '&':
            result = inA.segments.intersect(inB.segments);
            break;
        case '-':
            result = inA.segments.subtract(inB.segments);
            break;
        // Exclusive-or is built from two differences, a without b and b without a; the inputs
        // themselves are not changed.
        case '^':
            result = inA.segments.subtract(inB.segments);
            join(result, inB.segments.subtract(inA.segments));
            break;
        // Any character not handled above means union. geomMerge relies on this with the same
        // layer on both sides.
        default:
            result = inA.segments;
            join(result, inB.segments);
            break;
        }
        // The result is stored through inA and would inherit its source. That holds just when both
        // inputs come from the same one, so otherwise the link is dropped.
        if (inA.source != inB.source)
            inA.source = nullptr;
        return inA.store(result, false);
    });
}

// The lambdas read g_workspace when they run, which is after twoLayers has found the session open.
drcEdgeFile* geomOr(drcEdgeFile* a, drcEdgeFile* b)
{
    return twoLayers(
        "geomOr", a, b, '|', false,
        [](auto x, auto y, auto r) { g_workspace->UnionStrips(x, y, r); },
        [](auto x, auto y, auto r) { g_workspace->UnionAndReportEdges(x, y, r); });
}

drcEdgeFile* geomAnd(drcEdgeFile* a, drcEdgeFile* b)
{
    return twoLayers(
        "geomAnd", a, b, '&', false,
        [](auto x, auto y, auto r) { g_workspace->IntersectStrips(x, y, r); },
        [](auto x, auto y, auto r) { g_workspace->IntersectAndReportEdges(x, y, r); });
}

// The order of the inputs matters here: b is taken away from a, and the result keeps a's layer
// number.
drcEdgeFile* geomAndNot(drcEdgeFile* a, drcEdgeFile* b)
{
    return twoLayers(
        "geomAndNot", a, b, '-', true,
        [](auto x, auto y, auto r) { g_workspace->SubtractStrips(x, y, r); },
        [](auto x, auto y, auto r) { g_workspace->SubtractAndReportEdges(x, y, r, false); });
}

// Gives the area covered by exactly one of the two layers; where they overlap, nothing remains.
drcEdgeFile* geomXor(drcEdgeFile* a, drcEdgeFile* b)
{
    return twoLayers(
        "geomXor", a, b, '^', false,
        [](auto x, auto y, auto r) { g_workspace->Xor(x, y, r, true); },
        [](auto x, auto y, auto r) { g_workspace->XorAndReportEdges(x, y, r); });
}

// The inverse is taken within the cell view's bounding box: the box minus the layer. The result
// therefore never reaches beyond that box; use geomBkgnd with a margin and geomAndNot for a wider
// field.
drcEdgeFile* geomNot(drcEdgeFile* a)
{
    drcOperation op("geomNot");
    if (!a || !drcSessionOpen())
        return nullptr;
    if (a->kind() == efDirectedEdges) {
        drcPyError("geomNot: not defined for an edge layer");
        return nullptr;
    }
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = newResult(a->kind());
        geom_EdgeLayer la(-1, 4096, nullptr), box(-1, 4096, nullptr);
        if (!loadInput(a, la, "geomNot"))
            return nullptr;
        mergeIfNeeded(a, la);
        // No margin, so a layer that fills the whole box leaves an empty result.
        addBox(box, 0);
        if (a->kind() == efUndirectedEdges) {
            geom_EdgesReporter collector;
            g_workspace->SubtractAndReportEdges(&box, &la, &collector, false);
            return finish(result, collector, -1);
        }
        geom_PolygonReporter collector(-1, true, 0, false);
        g_workspace->Subtract(&box, &la, &collector, true, false);
        return finish(result, collector, -1);
    });
}

// Unlike mergeIfNeeded, this runs the merge whatever the file's merged flag says, and makes a new
// layer that keeps the input's number.
drcEdgeFile* geomMerge(drcEdgeFile* a)
{
    drcOperation op("geomMerge");
    if (!a || !drcSessionOpen())
        return nullptr;
    // The union of the layer with itself: the join normalises the doubled segments.
    if (a->kind() == efDirectedEdges)
        return directedBoolean(a, a, '|', "geomMerge");
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = newResult(a->kind());
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!loadInput(a, la, "geomMerge"))
            return nullptr;
        if (a->kind() == efUndirectedEdges) {
            geom_EdgesReporter collector;
            g_workspace->MergeAndReportEdges(&la, &collector);
            return finish(result, collector, la.layer);
        }
        geom_PolygonReporter collector(la.layer, true, 0, false);
        g_workspace->MergeStrips(&la, &collector, true);
        return finish(result, collector, la.layer);
    });
}

// The one-input form finds where polygons of the same layer overlap each other. The input must
// therefore stay unmerged: a mergeIfNeeded here would fuse the overlaps it looks for.
drcEdgeFile* geomAnd(drcEdgeFile* a)
{
    drcOperation op("geomAnd");
    if (!a || !drcSessionOpen())
        return nullptr;
    if (a->kind() == efDirectedEdges) {
        drcPyError("geomAnd: not defined for one edge layer");
        return nullptr;
    }
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = newResult(a->kind());
        // Undirected edges are passed through as a plain copy, with no engine call.
        if (a->kind() == efUndirectedEdges) {
            auto copy = std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
            if (!loadInput(a, *copy, "geomAnd"))
                return nullptr;
            // Read before the release, after which the layer belongs to result.
            g_numshapes = int(copy->numPolys);
            result->store(copy.release());
            return result;
        }
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!loadInput(a, la, "geomAnd"))
            return nullptr;
        geom_PolygonReporter collector(la.layer, true, 0, false);
        g_workspace->Intersect(&la, &collector, true, nullptr);
        return finish(result, collector, la.layer);
    });
}

drcEdgeFile* geomSize(drcEdgeFile* a, double amount, long long modifiers)
{
    drcOperation op("geomSize");
    if (!a || edgeLayerRefused(a, "geomSize") || !drcSessionOpen())
        return nullptr;
    // Rounded to the nearest dbu: at 1000 dbu per unit, 0.05 gives 50 and 0.0004 gives 0. The
    // value stays in long long until its range has been tested.
    const long long size = std::llround(amount * g_dbu);
    // Hands back the input itself, not a copy, so the caller then holds two pointers to one layer,
    // and g_numshapes keeps its earlier value.
    if (size == 0)
        return a;
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = newResult(efPolygons);
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!loadInput(a, la, "geomSize"))
            return nullptr;
        // Sizing polygons that touch or overlap one by one would also move the edges between them,
        // so they are merged first.
        mergeIfNeeded(a, la);
        geom_PolygonReporter collector(la.layer, true, 0, false);
        // A wrapped amount would size by something else entirely.
        if (size > INT_MAX || size < INT_MIN)
            throw std::range_error("geomSize: amount out of range");
        g_workspace->Sizing(&la, int(size), &collector, modifiers, false, true, nullptr);
        return finish(result, collector, la.layer);
    });
}

drcEdgeFile* geomTrapezoid(drcEdgeFile* a, bool horizontal)
{
    drcOperation op("geomTrapezoid");
    if (!a || edgeLayerRefused(a, "geomTrapezoid") || !drcSessionOpen())
        return nullptr;
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = newResult(efPolygons);
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!loadInput(a, la, "geomTrapezoid"))
            return nullptr;
        // Merged first so that the trapezoids come from one region and not from overlapping
        // polygons, whose pieces would overlap as well.
        mergeIfNeeded(a, la);
        geom_PolygonReporter collector(la.layer, true, 0, false);
        g_workspace->Traplize(&la, &collector, horizontal);
        return finish(result, collector, la.layer);
    });
}

drcEdgeFile* geomEmpty()
{
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = newResult(efPolygons);
        // Stores a real layer with nothing in it, so that the result can be used as an input like
        // any other.
        result->store(new geom_EdgeLayer(-1, 4096, nullptr));
        g_numshapes = 0;
        return result;
    });
}

drcEdgeFile* geomBkgnd(double margin)
{
    drcOperation op("geomBkgnd");
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        if (!drcSessionOpen())
            return nullptr;
        drcEdgeFile* result = newResult(efPolygons);
        geom_EdgeLayer box(-1, 4096, nullptr);
        // A wrapped margin would grow the box by something else entirely.
        const long long grow = std::llround(margin * g_dbu);
        if (grow > INT_MAX || grow < INT_MIN)
            throw std::range_error("geomBkgnd: margin out of range");
        // The cast comes after the range test above, so the margin arrives unchanged. A negative
        // margin shrinks the box.
        addBox(box, int(grow));
        geom_PolygonReporter collector(-1, true, 0, false);
        // The box needs no boolean; feeding it through puts it into the collector, so that finish
        // can count and store it like other results.
        g_workspace->FeedThru(&box, &collector, false);
        return finish(result, collector, -1);
    });
}
