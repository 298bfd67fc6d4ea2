// The label operations: net names from layout labels, from one point and
// from a pin-label file, and the layers of labelled polygons and of one net.

#include <QCoreApplication>
#include <QFile>

#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "drcApi.h"
#include "drcApiExtract.h"
#include "drcApiResult.h"
#include "drcApiSupport.h"
#include "drcPinTextFile.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "textLabelReporter.h"
#include "textReporter.h"

namespace {

constexpr int kLabelType = 6;

// The extracted view of the session cell, opened for appending, or null.
cdb::cellView* openExtractedView()
{
    cdb::library* lib = g_cv->lib();
    const char* cellName = g_cv->cellName();
    return lib ? lib->dbOpenCellView(cellName, g_exViewName, 'a') : nullptr;
}

void makeNet(cdb::cellView* view, const char* name, bool makePin)
{
    cdb::net* net = view->dbCreateNet(name);
    if (net && makePin)
        view->dbCreatePin(name, net, INOUT);
}

// The container of the session view's layer-purpose pair, or null.
cdb::lpp* labelContainer(const char* textLayer, const char* textPurpose)
{
    cdb::techFile* tech = g_cv->lib() ? g_cv->lib()->tech() : nullptr;
    if (!tech)
        return nullptr;
    const short layerNum = tech->getLayerNum(textLayer, textPurpose, true);
    return layerNum < 0 ? nullptr : g_cv->getLpp(layerNum);
}

// A user-unit coordinate in database units; false when it lies beyond the
// layout's integer range (no shape can hold it then).
bool toDatabaseUnits(double value, int& out)
{
    const double scaled = value * g_cv->m_dbuPerUU;
    if (!std::isfinite(scaled) || scaled < INT_MIN || scaled > INT_MAX)
        return false;
    out = int(std::llround(scaled));
    return true;
}

// Loads the layer into a new engine layer for a later store; null after the
// Python error.
std::unique_ptr<geom_EdgeLayer> loadForNaming(drcEdgeFile* file, const char* opName)
{
    std::unique_ptr<geom_EdgeLayer> loaded(new geom_EdgeLayer(-1, 4096, nullptr));
    if (!drcLoadInput(file, *loaded, opName))
        return nullptr;
    return loaded;
}

// Names the part holding (x, y) in user units; false when none holds it.
bool setTextAt(geom_EdgeLayer& loaded, double x, double y, const char* name)
{
    int px = 0, py = 0;
    if (!toDatabaseUnits(x, px) || !toDatabaseUnits(y, py))
        return false;
    setTextReporter reporter(&loaded, px, py, name);
    g_workspace->FeedThru(&loaded, &reporter, true);
    return reporter.found();
}

// The frame of an operation that derives a new layer from one input:
// timing, the session check, the registered result and the loaded input;
// work fills the output, which the result then stores.
template <class Work>
drcEdgeFile* derivingOperation(const char* name, drcEdgeFile* layer, Work work)
{
    drcOperation op(name);
    if (!layer)
        return nullptr;
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return nullptr;
    return DRC_GUARDED(static_cast<drcEdgeFile*>(nullptr), [&]() -> drcEdgeFile* {
        drcEdgeFile* result = drcNewResult(efPolygons);
        geom_EdgeLayer input(-1, 4096, nullptr);
        if (!drcLoadInput(layer, input, name))
            return nullptr;
        std::unique_ptr<geom_EdgeLayer> out(new geom_EdgeLayer(-1, 4096, nullptr));
        work(input, *out);
        result->store(out.release());
        return result;
    });
}

} // namespace

void geomLabel(drcEdgeFile* layer, const char* textLayer, const char* textPurpose, bool makePins)
{
    drcOperation op("geomLabel");
    if (!layer)
        return;
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return;
    DRC_GUARDED(0, [&]() {
        std::unique_ptr<geom_EdgeLayer> loaded = loadForNaming(layer, "geomLabel");
        if (!loaded)
            return 0;
        cdb::cellView* view = openExtractedView();
        if (!view) {
            const char* cellName = g_cv->cellName();
            db::error("geomLabel: can't open %s/%s to write to\n", cellName ? cellName : "",
                      g_exViewName ? g_exViewName : "");
            return 0;
        }
        cdb::lpp* labels = labelContainer(textLayer, textPurpose);
        if (!labels) {
            db::warnNoPrompt("No text labels on layer %s purpose %s\n", textLayer ? textLayer : "",
                             textPurpose ? textPurpose : "");
            return 0;
        }
        std::vector<cdb::label*> found;
        cdb::kdtree::iterator it(labels->m_tree);
        while (cdb::dbObj* obj = it.next())
            if (obj->objType() == kLabelType)
                found.push_back(static_cast<cdb::label*>(obj));
        for (cdb::label* label : found) {
            // A label without text names nothing.
            const char* text = label->theLabel();
            if (!text || !*text)
                continue;
            textLabelReporter reporter(loaded.get(), label);
            g_workspace->FeedThru(loaded.get(), &reporter, true);
            makeNet(view, text, makePins);
        }
        layer->store(loaded.release());
        return 0;
    });
}

bool geomSetText(drcEdgeFile* layer, double x, double y, const char* name, bool makePin)
{
    drcOperation op("geomSetText");
    if (!layer)
        return false;
    if (!name || !*name) {
        // Without a name there is nothing to give the shape; whether one
        // holds the point is beside the question.
        db::error("geomSetText: no net name for the point (%f %f)\n", x, y);
        return false;
    }
    QCoreApplication::processEvents();
    if (!drcSessionOpen())
        return false;
    return DRC_GUARDED(false, [&]() {
        std::unique_ptr<geom_EdgeLayer> loaded = loadForNaming(layer, "geomSetText");
        if (!loaded)
            return false;
        const bool found = setTextAt(*loaded, x, y, name);
        if (found) {
            if (cdb::cellView* view = openExtractedView())
                makeNet(view, name, makePin);
        } else {
            db::error("No shape containing point (%f %f) on layer %d\n", x, y, int(loaded->layer));
        }
        layer->store(loaded.release());
        return found;
    });
}

bool geomSetTextFile(drcEdgeFile* layer, const char* fileName, bool makePins)
{
    drcOperation op("geomSetTextFile");
    if (!layer || !fileName)
        return false;
    if (!drcSessionOpen())
        return false;
    return DRC_GUARDED(false, [&]() {
        const QString path = QFile::decodeName(fileName);
        struct stat st {};
        if (::stat(fileName, &st) != 0)
            return false;
        QFile file(path);
        // A file or a pipe: a folder or a device (one without end, like
        // /dev/zero) is no pin-label file.
        const bool readable = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
        if (!readable || !file.open(QIODevice::ReadOnly)) {
            db::error("Can't read pin text file %s\n", fileName);
            return false;
        }
        std::unique_ptr<geom_EdgeLayer> loaded = loadForNaming(layer, "geomSetTextFile");
        if (!loaded)
            return false;
        db::infoNoPrompt("Reading pin text file %s\n", fileName);
        bool result = true;
        readPinTextFile(file, [&](const pinTextLine& line) {
            if (!line.ok || line.label.isEmpty()) {
                db::error("%s line %d: expected <label> <x> <y>, skipped\n", fileName, line.lineNumber);
                result = false;
                return;
            }
            if (!setTextAt(*loaded, line.x, line.y, line.label.constData())) {
                db::error("No shape for text %s at (%g %g) on layer %d\n", line.label.constData(), line.x, line.y,
                          int(loaded->layer));
                result = false;
                return;
            }
            if (cdb::cellView* view = openExtractedView())
                makeNet(view, line.label.constData(), makePins);
        });
        file.close();
        layer->store(loaded.release());
        return result;
    });
}

drcEdgeFile* geomGetTexted(drcEdgeFile* layer, const char* textLayer, const char* textPurpose, const char* text,
                           bool warn)
{
    return derivingOperation("geomGetTexted", layer, [&](geom_EdgeLayer& input, geom_EdgeLayer& out) {
        if (cdb::lpp* labels = labelContainer(textLayer, textPurpose)) {
            textReporter reporter(&input, &out, labels, text);
            g_workspace->FeedThru(&input, &reporter, false);
        } else if (warn) {
            db::warnNoPrompt("No text labels on layer %s purpose %s\n", textLayer ? textLayer : "",
                             textPurpose ? textPurpose : "");
        }
    });
}

drcEdgeFile* geomGetNet(drcEdgeFile* layer, const char* netName)
{
    return derivingOperation("geomGetNet", layer, [&](geom_EdgeLayer& input, geom_EdgeLayer& out) {
        cdb::net* net = g_cv->dbCreateNet(netName);
        if (!net) {
            db::errorNoPrompt("Can't create net %s\n", netName ? netName : "");
            return;
        }
        netReporter reporter(&input, &out, net);
        g_workspace->FeedThru(&input, &reporter, true);
    });
}
