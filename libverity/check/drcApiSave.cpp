// Saving derived layers into the layout: polygon layers as polygons (holes
// cut in afterwards), directed edge layers as lines, one per run; erasing a
// layer; the name of the extracted view.

#include <QCoreApplication>

#include <memory>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Line.h"
#include "db_Lpp.h"
#include "db_Names.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "drcApiSupport.h"
#include "drcReporters.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_SegmentSet.h"
#include "saveReporter.h"

namespace {

constexpr short kLastTechLayer = 4054;

// Undirected edges become the two-point lines of check markers, each with
// the rule text, or the layer's name, as its reason; with markers off and no
// text nothing is made.
int saveEdges(cdb::cellView* view, geom_EdgeLayer& loaded, short layerNum, const char* text)
{
    drcEdgeReporter writer(view, nullptr, layerNum, text, 0);
    g_workspace->FeedThru(&loaded, &writer);
    view->update(true);
    return int(writer.reportedCount());
}

// The session technology's number of the layer; -1 after a message.
short sessionLayer(const char* layerName, const char* purpose)
{
    cdb::library* lib = g_cv->lib();
    short layerNum = lib && lib->tech() ? lib->tech()->getLayerNum(layerName, purpose, true) : short(-1);
    if (layerNum < 0)
        db::error("Layer %s purpose %s does not exist in the techfile!\n", layerName ? layerName : "",
                  purpose ? purpose : "");
    return layerNum;
}

bool loadForSave(drcEdgeFile* layer, geom_EdgeLayer& loaded)
{
    if (layer->load(&loaded, false))
        return true;
    drcPyError("Load edgefile failed in saveDerived!");
    return false;
}

// Writes a polygon layer into view; returns the rings written. With
// cutAlways the holes are cut even when no container of the layer exists
// yet (the session view's form), and the container's tree rebuilt again.
int writePolygons(cdb::cellView* view, geom_EdgeLayer& loaded, short layerNum, const char* text, bool cutAlways)
{
    saveReporter writer(view, &loaded, layerNum, text);
    g_workspace->FeedThru(&loaded, &writer, true);
    const int count = writer.ringCount();
    cdb::lpp* container = view->getLpp(layerNum);
    if (container)
        container->optimiseTree(true);
    std::list<polyHole*> holes;
    holes.splice(holes.end(), writer.pendingHoles());
    if (!holes.empty() && (container || cutAlways))
        cutHoles(view, holes, layerNum);
    if (cutAlways)
        if (cdb::lpp* after = view->getLpp(layerNum))
            after->optimiseTree(true);
    // Holes never handed to the view die here instead of with nobody.
    for (polyHole* h : holes)
        delete h;
    view->update(true);
    return count;
}

// Writes a layer of any kind into view; returns the count of the kind.
int writeLayer(drcEdgeFile* layer, geom_EdgeLayer& loaded, cdb::cellView* view, short layerNum, const char* text,
               bool sessionForm)
{
    switch (layer->kind()) {
    case efDirectedEdges: {
        int runs = saveSegments(view, &loaded, layerNum, text);
        view->update(true);
        return runs;
    }
    case efUndirectedEdges:
        return saveEdges(view, loaded, layerNum, text);
    case efPolygons:
    default:
        return writePolygons(view, loaded, layerNum, text, sessionForm);
    }
}

} // namespace

int saveSegments(cdb::cellView* view, geom_EdgeLayer* layer, short layerNum, const char* text)
{
    int runs = 0;
    geom_SegmentSet::forEachRun(layer, [&](const int* xs, const int* ys, unsigned n, int) {
        ++runs;
        std::vector<int> x(xs, xs + n), y(ys, ys + n);
        cdb::line* made = view->dbCreateLine(x.data(), y.data(), n, layerNum);
        if (made && text)
            made->dbAddProp("drcWhy", text);
    });
    return runs;
}

void saveDerived(drcEdgeFile* layer, const char* text, short layerNum)
{
    if (!layer)
        return;
    QCoreApplication::processEvents();
    if (layerNum < 0) {
        db::error("Layer %d does not exist in the techfile!\n", int(layerNum));
        return;
    }
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        if (!loadForSave(layer, loaded))
            return 0;
        g_numshapes = writeLayer(layer, loaded, g_cv, layerNum, text, true);
        return 0;
    });
}

void saveDerived(drcEdgeFile* layer, const char* layerName, const char* purpose, const char* viewName)
{
    if (!layer)
        return;
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        if (!loadForSave(layer, loaded))
            return 0;
        if (viewName && std::strcmp(viewName, "ext_view") == 0)
            viewName = g_exViewName;
        cdb::library* lib = g_cv->lib();
        const short layerNum = sessionLayer(layerName, purpose);
        if (layerNum < 0)
            return 0;
        const char* cellName = g_cv->cellName();
        cdb::cellView* view = lib->dbOpenCellView(cellName, viewName, 'a');
        if (!view) {
            db::error("saveDerived: can't open %s/%s to write to\n", cellName ? cellName : "",
                      viewName ? viewName : "");
            return 0;
        }
        const int count = writeLayer(layer, loaded, view, layerNum, nullptr, false);
        g_numshapes = count;
        g_numErrors += count;
        view->update(true);
        return 0;
    });
}

void geomErase(const char* layerName, const char* purpose)
{
    drcOperation op("geomErase");
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        const short layerNum = sessionLayer(layerName, purpose);
        if (layerNum < 0)
            return 0;
        cdb::lpp* container = g_cv->getLpp(layerNum);
        if (container && container->m_count > 0) {
            // Each figure leaves its net and pins through the view first:
            // destroying the container alone would leave the nets pointing
            // at freed figures.
            std::vector<cdb::dbObj*> figures;
            cdb::kdtree::iterator it(container->m_tree);
            while (cdb::dbObj* obj = it.next())
                figures.push_back(obj);
            for (cdb::dbObj* obj : figures)
                g_cv->dbDeleteObj(obj, true, true);
            if (g_cv->deleteLpp(container))
                delete container;
        }
        if (layerNum <= kLastTechLayer)
            g_cv->setEdited(true);
        return 0;
    });
}

void setExtViewName(const char* name)
{
    QCoreApplication::processEvents();
    if (!name)
        return;
    char* old = g_exViewName;
    g_exViewName = dbStrdup(name);
    delete[] old;
}
