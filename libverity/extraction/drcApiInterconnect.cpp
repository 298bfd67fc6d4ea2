// saveInterconnect: the connected layers of a session, with their nets,
// written as polygons into the extracted view.

#include <QCoreApplication>

#include <memory>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Names.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "saveReporter.h"

namespace {

// The technology's slots; numbers outside them (-1, and the engine's
// numbers for derived layers, from 4096 up) name no technology layer.
constexpr int kTechSlots = 4096;

bool derivedNumber(short layerNum)
{
    return layerNum < 0 || layerNum >= kTechSlots;
}

void saveRun(saveLayers* layers, int n)
{
    db::startTimer();
    QCoreApplication::processEvents();
    cdb::library* lib = g_cv->lib();
    const char* cellName = g_cv->cellName();
    cdb::cellView* view = lib ? lib->dbOpenCellView(cellName, g_exViewName, 'a') : nullptr;
    if (!view) {
        db::error("saveInterconnect: can't open %s/%s to write to\n", cellName ? cellName : "",
                  g_exViewName ? g_exViewName : "");
        return;
    }
    cdb::techFile* tech = lib->tech();
    // Nothing below deletes or renames a net of the view.
    saveNetNumbers numbers;
    for (int i = 0; layers && i < n; ++i) {
        saveLayers& record = layers[i];
        if (!record.layer) {
            db::error("Invalid edgefile for layer id %d, check for earlier errors!\n", i);
            continue;
        }
        std::unique_ptr<geom_EdgeLayer> loaded(new geom_EdgeLayer(-1, 4096, nullptr));
        // The view is not marked changed then: records before this one stay
        // written, the rest are not.
        if (!drcLoadInput(record.layer, *loaded, "saveInterconnect"))
            return;
        geom_EdgeLayer* layer = loaded.get();
        short target = layer->layer;
        const char* layerName = "";
        const char* purpose = "";
        if (record.layerName) {
            purpose = record.purpose ? record.purpose : "drawing";
            layerName = record.layerName;
            target = tech ? tech->getLayerNum(layerName, purpose, true) : short(-1);
            if (target < 0 && tech)
                target = tech->createLayer(layerName, purpose, true);
            if (target < 0)
                continue;
            // Later operations see the technology's number. The records on
            // disk are the ones just read, so only the file's header changes,
            // and nothing at all when the number is already the one named.
            if (layer->layer != target) {
                // As for a file that cannot be read: the records before this
                // one stay written, the rest are not.
                if (!record.layer->setLayerNum(target)) {
                    drcPyError("Set layer number failed in saveInterconnect!");
                    return;
                }
                if (geom_EdgeLayer* cached = record.layer->cachedLayer())
                    cached->layer = target;
            }
            layer->layer = target;
        } else {
            if (derivedNumber(target))
                continue;
            if (tech) {
                layerName = tech->getLayerName(target, false);
                purpose = tech->getLayerPurpose(target, false);
            }
        }
        saveReporter writer(view, layer, target, nullptr);
        writer.shareNetNumbers(&numbers);
        g_workspace->FeedThru(layer, &writer, true);
        db::infoNoPrompt("%d shapes saved for layer %s %s\n", writer.ringCount(), layerName, purpose);
        QCoreApplication::processEvents();
        // Cutting holes finds and replaces polygons of the layer: its index
        // is built first. The other layers' indexes are built together by
        // the update below (on pool workers for a large view); a tree
        // comes out the same whenever it is built.
        if (!writer.pendingHoles().empty()) {
            if (cdb::lpp* container = view->getLpp(target))
                container->optimiseTree(true);
            cutHoles(view, writer.pendingHoles(), target);
        }
    }
    view->update(true);
    ++view->m_editCount;
    view->m_flags |= cdb::cellView::flagEdited;
    view->modDate(db_DateTime());
    db::infoNoPrompt("Save Interconnect took %.3f seconds\n", db::getElapsed());
}

} // namespace

void saveInterconnect(saveLayers* layers, int n)
{
    drcOperation op("saveInterconnect");
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        saveRun(layers, n);
        return 0;
    });
}
