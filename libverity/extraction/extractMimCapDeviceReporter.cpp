/*
 * Recognises plate capacitors: for an outer ring handed to operator(), recognise finds or creates
 * the master cell, searches the two plate layers through plate, and writes one instance. PLUS is
 * searched before MINUS, because the net found first is excluded from the second search. Both
 * searches give back a net and one edge, and the two edges yield the device's dimensions. The
 * point buffers m_x and m_y are scratch space refilled for each figure, so nothing in them
 * outlasts one step of the search.
 */
#include "extractMimCapDeviceReporter.h"

#include <algorithm>
#include <string>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"
#include "kiv_strings.h"

int extractMimCapReporter::m_count = 0;

// Starting with the closing edge fixes which edge wins when several qualify: for the ring (0,0)
// (10,0) (10,10) (0,10) with its own bounding box, the result is (0,10)-(0,0), on the left side.
cdb::Edge extractMimCapBase::getCoincidentEdge(const int* x, const int* y, int n, const cdb::Rect& box)
{
    for (int i = 0; i < n; ++i) {
        const int p = i == 0 ? n - 1 : i - 1;
        const cdb::Edge e(x[p], y[p], x[i], y[i]);
        for (int side = 0; side < 4; ++side)
            if (e.isColinear(box.edge(side)))
                return e;
    }
    return cdb::Edge(0, 0, 0, 0);
}

bool extractMimCapBase::plate(extractedDevice& device, const int* x, const int* y, unsigned n,
                              const ringBoxes& boxes, short layer, const char* pin, cdb::net*& net, cdb::Edge& edge,
                              const cdb::net* excluded)
{
    const cdb::Rect& box = boxes.search;
    dbObjList<cdb::dbObj> found;
    searchLayer(found, box, layer);
    bool kept = false;
    cdb::Edge keptEdge(0, 0, 0, 0);
    cdb::net* keptNet = nullptr;
    for (cdb::dbObj* figure : found) {
        const unsigned fn = fillBuf(static_cast<const cdb::shape*>(figure));
        if (n == 0 || !polyOverlap(x, y, n, m_x, m_y, fn))
            continue;
        cdb::net* figureNet = figure->getNet();
        if (!figureNet)
            continue;
        const char* name = figureNet->name();
        // Nets are compared by name and a missing name counts as empty, so two unnamed nets are
        // taken as the same net.
        if (excluded && kivStrcmp(excluded->name() ? excluded->name() : "", name ? name : "") == 0)
            continue;
        // A vertex in the middle of the plate's side would cut its edge in
        // two; the outline keeps its order without such vertices.
        const auto outline = extractGeom::compressedRing(m_x, m_y, fn);
        for (size_t k = 0; k < outline.size(); ++k) {
            m_x[k] = outline[k].first;
            m_y[k] = outline[k].second;
        }
        // The edge is sought on the ungrown bounds; the search box lies one unit further out,
        // where a plate flush with the region has no side.
        const cdb::Edge candidate = getCoincidentEdge(m_x, m_y, int(outline.size()), boxes.bounds);
        // The first usable figure is kept even without an edge, so that the pin gets its net. A
        // later one replaces it only while the kept edge has zero length and its own does not.
        if (!kept || (keptEdge.length() == 0 && candidate.length() > 0)) {
            keptEdge = candidate;
            keptNet = figureNet;
        }
        kept = true;
    }
    if (!kept) {
        db::warn("MIMcap %s has no %s terminal shape at (%d %d) (%d %d)!\n", m_devName, pin, box.x1, box.y1, box.x2,
                 box.y2);
        marker(box, "MIMcap device should have 2 terminals");
        return false;
    }
    device.pin(keptNet, pin);
    net = keptNet;
    edge = keptEdge;
    return true;
}

void extractMimCapBase::recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms,
                                  int& counter, const deviceMeasures* measures)
{
    if (refuseHole(isHole, "MimCap", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    cdb::library* found = masterLibrary();
    // The layers are read before a master can be created, so a record without a layer number
    // throws before any cell is written.
    const short plusLayer = terms.layer(0, "plusLayer != -1", __LINE__);
    const short minusLayer = terms.layer(1, "minusLayer != -1", __LINE__);
    // Without an existing master the view's library stands in, which is also where makeDummyMaster
    // puts the new cell.
    cdb::library* lib = found ? found : m_view->lib();
    const cdb::techFile* tech = lib ? lib->tech() : nullptr;
    const int W = tech ? std::max(tech->getLayerWidth(plusLayer), tech->getLayerWidth(minusLayer)) : 0;
    const int S = tech ? std::max(tech->getLayerSpacing(plusLayer), tech->getLayerSpacing(minusLayer)) : 0;
    const double u = lib ? double(lib->m_dbuPerUU) : 1000.0;
    if (!found) {
        const pinList pins =
            terms.listDriven() ? recordPins(terms.terms, terms.nTerms) : pinList{{"PLUS", INPUT}, {"MINUS", INPUT}};
        if (!makeDummyMaster(x, y, n, boxes.bounds, pins, "cap")) {
            db::error("Failed to create master for %s\n", m_devName);
            return;
        }
    }
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = std::string("C").append(std::to_string(counter));
    extractedDevice device = deviceFor(lib, "cap", instName, x, y, n, boxes.bounds);

    cdb::net* plusNet = nullptr;
    cdb::net* minusNet = nullptr;
    cdb::Edge plusEdge(0, 0, 0, 0), minusEdge(0, 0, 0, 0);
    const bool plusFound = plate(device, x, y, n, boxes, plusLayer, "PLUS", plusNet, plusEdge, nullptr);
    // If PLUS was not found, plusNet is still null and no net is excluded here.
    const bool minusFound = plate(device, x, y, n, boxes, minusLayer, "MINUS", minusNet, minusEdge, plusNet);
    // A missing plate has no edge to measure from: its zero edge would give
    // a distance to the origin.
    const int d = plusEdge.distance(minusEdge);
    // The upper bound leaves out 2147483647, the value of kUnmeasured. When the test fails, the
    // instance is still created, without these four parameters.
    if (plusFound && minusFound && d >= 1 && d <= 2147483646) {
        const int lp = plusEdge.length(), lm = minusEdge.length();
        if (lp != lm)
            db::error("Mimcap term lengths differ! %d and %d\n", lp, lm);
        int nr = 0;
        // The rules are the technology file's: their sum may not fit an int.
        const long long pitch = (long long)W + S;
        // Division is whole: lp 1050 with W 60 and S 40 gives 1050 / 100 = 10, so nr is 9. The
        // test also keeps a zero pitch out of the division.
        if (pitch <= 0)
            db::error("MIMcap %s: no width or space rules for its metal layers, nr set to 0\n", m_devName);
        else
            nr = int(lp / pitch - 1);
        device.param("w", W / u);
        device.param("sp", S / u);
        device.param("lr", d / u);
        device.param("nr", nr);
    }
    if (measures)
        extractGeom::measureDevice(device, m_view, measures->list, x, y, n, boxes.search);
    device.create();
    // Counted only after create, so a ring refused earlier uses up no instance number.
    ++counter;
}

extractMimCapReporter::extractMimCapReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* plus,
                                             geom_EdgeLayer* minus, const char* deviceName)
    : extractMimCapBase(view, deviceName), m_plusLayer(plus->layer), m_minusLayer(minus->layer)
{
}

void extractMimCapReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    terminalSource terms;
    terms.fixed = {m_plusLayer, m_minusLayer, -1};
    recognise(x, y, n, isHole, terms, m_count, nullptr);
}
