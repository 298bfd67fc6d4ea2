// Holes and shape kinds: polygons selected by their holes or their shape,
// each operation one feed of the loaded layer through one reporter.

#include <QCoreApplication>

#include <functional>

#include "drcAngleReporter.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcHoleReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_PolygonReporter.h"

namespace {

// The common frame: scope, refusals, result, load; work fills the result
// from the loaded layer.
drcEdgeFile* shapeOperation(const char* name, drcEdgeFile* a,
                            const std::function<void(geom_EdgeLayer&, drcEdgeFile*)>& work)
{
    drcOperation op(name);
    // The order matters: edgeLayerRefused sees the layer only once it is known not to be null.
    if (!a || edgeLayerRefused(a, name) || !drcSessionOpen())
        return nullptr;
    QCoreApplication::processEvents();
    return DRC_GUARDED((drcEdgeFile*)nullptr, [&]() -> drcEdgeFile* {
        drcEdgeFile* result = drcNewResult(efPolygons);
        // la lives on this frame until work has returned, so a reporter built inside work may keep
        // a pointer to it.
        geom_EdgeLayer la(-1, 4096, nullptr);
        if (!drcLoadInput(a, la, name))
            return nullptr;
        work(la, result);
        return result;
    });
}

// Runs one reporter class through shapeOperation. Reporter must be constructible from the loaded
// layer followed by args, and must offer processInteractions, outputCount and takeOutput.
template <class Reporter, class... Args>
drcEdgeFile* holeOperation(const char* name, drcEdgeFile* a, long long modifiers, int count, Args... args)
{
    return shapeOperation(name, a, [&](geom_EdgeLayer& la, drcEdgeFile* result) {
        Reporter reporter(&la, args...);
        g_workspace->FeedThru(&la, &reporter, true);
        // The modifiers and the count are applied after the whole layer has been fed, and before
        // the output is counted and taken.
        reporter.processInteractions(modifiers, count);
        g_numshapes = reporter.outputCount();
        result->store(reporter.takeOutput());
    });
}

drcEdgeFile* angleOperation(const char* name, drcEdgeFile* a, report_angle mode)
{
    return shapeOperation(name, a, [&](geom_EdgeLayer& la, drcEdgeFile* result) {
        drcAngleReporter reporter(mode);
        g_workspace->FeedThru(&la, &reporter, true);
        // The flush stands between the feed and the count, so that whatever it still adds reaches
        // both g_numshapes and the stored layer.
        reporter.flush();
        g_numshapes = int(reporter.nextPart());
        result->store(reporter.takeOutput());
    });
}

} // namespace

drcEdgeFile* geomHoles(drcEdgeFile* a, long long modifiers, int count)
{
    // The trailing true goes on to the drcHoleReporter constructor; geomNoHoles builds the same
    // reporter with false.
    return holeOperation<drcHoleReporter>("geomHoles", a, modifiers, count, true);
}

drcEdgeFile* geomGetHoles(drcEdgeFile* a, long long modifiers, int count)
{
    return holeOperation<drcHoledReporter>("geomGetHoles", a, modifiers, count);
}

drcEdgeFile* geomGetHoled(drcEdgeFile* a, long long modifiers, int count)
{
    return holeOperation<drcUnHoledReporter>("geomGetHoled", a, modifiers, count);
}

// Works in two passes: the reporter's output is not stored directly but merged into a collector
// carrying the input's layer number. The count is therefore taken from the collector, after the
// merge.
drcEdgeFile* geomNoHoles(drcEdgeFile* a, long long modifiers, int count)
{
    return shapeOperation("geomNoHoles", a, [&](geom_EdgeLayer& la, drcEdgeFile* result) {
        drcHoleReporter reporter(&la, false);
        g_workspace->FeedThru(&la, &reporter, true);
        reporter.processInteractions(modifiers, count);
        geom_PolygonReporter collector(la.layer, true, 0, false);
        // output() is read here while the reporter still exists; unlike the other operations, this
        // one does not call takeOutput, and the stored layer comes from the collector.
        g_workspace->Merge(reporter.output(), &collector, true, nullptr);
        g_numshapes = int(collector.numPolygonsCollected());
        result->store(collector.getBaseLayer());
    });
}

drcEdgeFile* geomGetNon90(drcEdgeFile* a)
{
    return angleOperation("geomGetNon90", a, reportNon90);
}

drcEdgeFile* geomGetNon45(drcEdgeFile* a)
{
    return angleOperation("geomGetNon45", a, reportNon45);
}

drcEdgeFile* geomGetRectangles(drcEdgeFile* a)
{
    return angleOperation("geomGetRectangles", a, reportRectangles);
}

drcEdgeFile* geomGetPolygons(drcEdgeFile* a)
{
    return angleOperation("geomGetPolygons", a, reportPolygons);
}

drcEdgeFile* geomGetVertices(drcEdgeFile* a, int n, long long modifier)
{
    return shapeOperation("geomGetVertices", a, [&](geom_EdgeLayer& la, drcEdgeFile* result) {
        // The count and the modifier go in with the constructor, so no processInteractions step
        // follows the feed.
        drcVertexReporter reporter(n, modifier);
        g_workspace->FeedThru(&la, &reporter, true);
        g_numshapes = int(reporter.nextPart());
        result->store(reporter.takeOutput());
    });
}
