// Area and overlap capacitance: the layers of a session cut into trapezoids,
// each trapezoid one "pcap" instance in the extracted view.

#include "drcApiParasitic.h"

#include <QCoreApplication>

#include <memory>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "extractParasiticReporter.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_PolygonReporter.h"

namespace {

bool layersPresent(const char* opName, std::initializer_list<const drcEdgeFile*> layers)
{
    for (const drcEdgeFile* layer : layers) {
        if (!layer) {
            db::error("%s: a layer it needs is missing (did an earlier operation fail?)\n", opName);
            return false;
        }
    }
    return true;
}

std::unique_ptr<geom_EdgeLayer> newParasiticLayer()
{
    return std::make_unique<geom_EdgeLayer>(-1, 4096, nullptr);
}

// The extracted view of the session cell, opened for appending.
cdb::cellView* extractedView(const char* opName)
{
    cdb::library* lib = g_cv->lib();
    const char* cellName = g_cv->cellName();
    cdb::cellView* view = lib ? lib->dbOpenCellView(cellName, g_exViewName, 'a') : nullptr;
    if (!view) {
        db::error("%s: can't open %s/%s to write to\n", opName, cellName ? cellName : "",
                  g_exViewName ? g_exViewName : "");
        return nullptr;
    }
    // A damaged view can carry any value here; without a positive one no
    // area has a size in square metres.
    if (view->m_dbuPerUU <= 0) {
        db::error("%s: bad database units per user unit %d\n", opName, int(view->m_dbuPerUU));
        return nullptr;
    }
    return view;
}

// The overlap of a and b (with the shields taken from b first) cut into
// trapezoids between the nets of the two layers.
void overlapCapacitance(const char* opName, drcEdgeFile* a, drcEdgeFile* b, double areaCap, double edgeCap,
                        const shieldLayers* shields)
{
    QCoreApplication::processEvents();
    auto first = newParasiticLayer();
    auto second = newParasiticLayer();
    if (!drcLoadInput(a, *first, opName) || !drcLoadInput(b, *second, opName))
        return;
    cdb::cellView* view = extractedView(opName);
    if (!view)
        return;
    // getBaseLayer() hands each result over; the call keeps them until it ends.
    std::vector<std::unique_ptr<geom_EdgeLayer>> remainders;
    const geom_EdgeLayer* remainder = second.get();
    for (unsigned i = 0; shields && shields->files && i < shields->count; ++i) {
        drcEdgeFile* file = shields->files[i];
        auto shield = newParasiticLayer();
        // A shield that cannot be read shields nothing.
        if (!file || !file->load(shield.get(), false))
            continue;
        geom_PolygonReporter left(-1, true, 0, false);
        g_workspace->Subtract(remainder, shield.get(), &left, true, false);
        remainders.emplace_back(left.getBaseLayer());
        remainder = remainders.back().get();
    }
    geom_PolygonReporter overlap(-1, true, 0, false);
    g_workspace->Intersect(first.get(), remainder, &overlap, true);
    std::unique_ptr<geom_EdgeLayer> overlapLayer(overlap.getBaseLayer());
    extractParasitic2Reporter reporter(view, areaCap, edgeCap, first->layer, second->layer);
    g_workspace->Traplize(overlapLayer.get(), &reporter, true);
    view->update(true);
}

} // namespace

void extractParasitic(drcEdgeFile* layer, double areaCap, double edgeCap, const char* groundNet)
{
    const char* opName = "extractParasitic";
    if (!layersPresent(opName, {layer}))
        return;
    // Without a ground net no capacitor could be completed.
    if (!groundNet || !*groundNet) {
        db::error("%s: no ground net given\n", opName);
        return;
    }
    drcOperation op(opName);
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        QCoreApplication::processEvents();
        auto loaded = newParasiticLayer();
        if (!drcLoadInput(layer, *loaded, opName))
            return 0;
        cdb::cellView* view = extractedView(opName);
        if (!view)
            return 0;
        extractParasiticReporter reporter(view, groundNet, areaCap, edgeCap);
        g_workspace->Traplize(loaded.get(), &reporter, true);
        view->update(true);
        return 0;
    });
}

namespace {

void overlapEntry(const char* opName, drcEdgeFile* a, drcEdgeFile* b, double areaCap, double edgeCap,
                  const shieldLayers* shields)
{
    if (!layersPresent(opName, {a, b}))
        return;
    drcOperation op(opName);
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        overlapCapacitance(opName, a, b, areaCap, edgeCap, shields);
        return 0;
    });
}

} // namespace

void extractParasitic2(drcEdgeFile* a, drcEdgeFile* b, double areaCap, double edgeCap)
{
    overlapEntry("extractParasitic2", a, b, areaCap, edgeCap, nullptr);
}

void extractParasitic3(drcEdgeFile* a, drcEdgeFile* b, double areaCap, double edgeCap, shieldLayers* shields)
{
    overlapEntry("extractParasitic3", a, b, areaCap, edgeCap, shields);
}
