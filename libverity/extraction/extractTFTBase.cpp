/*
 * Builds a transistor from one channel ring: it searches the gate layer and then the source/drain
 * layer around the ring, pins the nets it meets and works out the channel's width and length.
 * recognise does the steps around this, from the hole check and the master to the measurements and
 * the creation, and leaves the terminals to recogniseChannel. There two running values are carried
 * from figure to figure, the number of edges shared with the channel and their summed length. The
 * first decides which figure becomes source and which drain; together they give w, and the area
 * divided by w gives l.
 */
#include "extractTFTBase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"

namespace {

// The overlap of the ordered ranges [a0, a1] and [b0, b1] when it is more
// than a point, else -1.
long long axisOverlap(long long a0, long long a1, long long b0, long long b1)
{
    // The containment tests come first and accept equal ends, so equal ranges give their whole
    // length. After them only a partial overlap is left: [0, 10] and [6, 20] share 10 - 6 = 4,
    // while [0, 10] and [10, 20] meet in a point, fail the strict tests and give -1.
    if (b0 <= a0 && a1 <= b1)
        return a1 - a0;
    if (a0 <= b0 && b1 <= a1)
        return b1 - b0;
    if (a0 < b0 && b0 < a1)
        return a1 - b0;
    if (a0 < b1 && b1 < a1)
        return b1 - a0;
    return -1;
}

// The next pin name: the fixed one, else the record's next while it has
// one (null when its names are used up).
struct pinNamer {
    const termLayers* record;
    int used = 0;

    // Without a record nothing runs out, so the fixed class pins every touching gate figure that
    // has a net. A true result implies a record, which the warnings rely on when they read nPins.
    bool exhausted() const { return record && used >= record->nPins; }
    const char* next(const char* fixed)
    {
        if (!record)
            return fixed;
        return extractRecogniser::pinName(*record, used++);
    }
};

} // namespace

int extractTFTBase::getCoincidentEdges(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                       unsigned bn, int& length)
{
    int pairs = 0;
    // Edges spanning the coordinate range share more than an int holds: the
    // sum stops at the largest int rather than wrapping negative.
    long long total = length;
    auto store = [&] { length = int(std::min<long long>(total, INT_MAX)); };
    for (unsigned i = 0; i < an; ++i) {
        const unsigned ip = i == 0 ? an - 1 : i - 1;
        const long long a0x = ax[ip], a0y = ay[ip], a1x = ax[i], a1y = ay[i];
        const bool aVertical = a0x == a1x, aHorizontal = a0y == a1y;
        for (unsigned j = 0; j < bn; ++j) {
            const unsigned jp = j == 0 ? bn - 1 : j - 1;
            const long long b0x = bx[jp], b0y = by[jp], b1x = bx[j], b1y = by[j];
            const bool bVertical = b0x == b1x, bHorizontal = b0y == b1y;
            long long shared = -1;
            if (aVertical && bVertical) {
                if (a0x == b0x)
                    shared = axisOverlap(std::min(a0y, a1y), std::max(a0y, a1y), std::min(b0y, b1y),
                                         std::max(b0y, b1y));
            } else if (aHorizontal && bHorizontal) {
                if (a0y == b0y)
                    shared = axisOverlap(std::min(a0x, a1x), std::max(a0x, a1x), std::min(b0x, b1x),
                                         std::max(b0x, b1x));
            } else if (!aVertical && !aHorizontal && !bVertical && !bHorizontal) {
                // On one line: both ends of B on A's line, exactly.
                if (!extractGeom::slantedOnOneLine(cdb::Edge(bx[jp], by[jp], bx[j], by[j]),
                                                   cdb::Edge(ax[ip], ay[ip], ax[i], ay[i])))
                    continue;
                const long long ax0 = std::min(a0x, a1x), ax1 = std::max(a0x, a1x);
                const long long ay0 = std::min(a0y, a1y), ay1 = std::max(a0y, a1y);
                const long long bx0 = std::min(b0x, b1x), bx1 = std::max(b0x, b1x);
                const long long by0 = std::min(b0y, b1y), by1 = std::max(b0y, b1y);
                double add;
                // On one line, the boxes settle whether one edge holds the other: A from (0, 0) to
                // (10, 10) and B from (2, 2) to (6, 6) add B's 5.66, of which a total starting at
                // 0 keeps 5.
                if (bx0 <= ax0 && ax1 <= bx1 && by0 <= ay0 && ay1 <= by1)
                    add = std::hypot(double(ax1 - ax0), double(ay1 - ay0));
                else if (ax0 <= bx0 && bx1 <= ax1 && ay0 <= by0 && by1 <= ay1)
                    add = std::hypot(double(bx1 - bx0), double(by1 - by0));
                else if (ax0 < bx0 && bx0 < ax1 && ay0 < by0 && by0 < ay1)
                    add = std::hypot(double(ax1 - bx0), double(ay1 - by0));
                else if (ax0 < bx1 && bx1 < ax1 && ay0 < by1 && by1 < ay1)
                    add = std::hypot(double(bx1 - ax0), double(by1 - ay0));
                else
                    continue;
                total = (long long)(double(total) + add);
                store();
                ++pairs;
                continue;
            }
            // Only a negative value means nothing shared; a 0 would still count as a pair.
            // Repeated vertices make such zero-length edges, so the rings should come in without
            // them.
            if (shared < 0)
                continue;
            total += shared;
            store();
            ++pairs;
        }
    }
    return pairs;
}

double extractTFTBase::area(const int* x, const int* y, unsigned n)
{
    double signedArea = 0, perimeter = 0;
    getAreaPerimeter(x, y, n, signedArea, perimeter);
    return signedArea;
}

void extractTFTBase::recogniseChannel(extractedDevice& device, const int* x, const int* y, unsigned n,
                                      const ringBoxes& boxes, short gateLayer, short diffLayer,
                                      const termLayers* gateRecord, const termLayers* sdRecord)
{
    const cdb::Rect& b = boxes.search;
    dbObjList<cdb::dbObj> gates;
    const int gateCount = searchLayer(gates, b, gateLayer);
    // A channel without a gate figure is reported and marked but not dropped: the source/drain
    // search still follows.
    if (gateCount < 1) {
        db::warn("TFT %s has %d gate shapes at (%d %d) (%d %d)!\n", m_devName, gateCount, b.x1, b.y1, b.x2, b.y2);
        marker(b, "TFT device should have at least 1 gate terminal");
    }
    pinNamer gateNames{gateRecord};
    for (cdb::dbObj* gate : gates) {
        if (!touches(x, y, n, gate) || !gate->getNet())
            continue;
        if (gateNames.exhausted()) {
            db::warn("Found %d gate terminal shapes, only %d terms specified.\n", gateNames.used, gateRecord->nPins);
            break;
        }
        if (const char* name = gateNames.next("G"))
            device.pin(gate->getNet(), name);
    }

    dbObjList<cdb::dbObj> figures;
    searchLayer(figures, b, diffLayer);
    pinNamer sdNames{sdRecord};
    int terminals = 0, shared = 0;
    cdb::net* sourceNet = nullptr;
    // Edges are counted without repeated and collinear vertices: a vertex in
    // the middle of a shared edge would make one neighbour count as two.
    std::vector<int> cx(x, x + n), cy(y, y + n);
    unsigned cn = n;
    cdb::compressPoints(cx.data(), cy.data(), cn, true);
    for (cdb::dbObj* figure : figures) {
        unsigned fn = fillBuf(static_cast<const cdb::shape*>(figure));
        // fillBuf loads each figure into the same m_x and m_y, so the overlap test and the edge
        // count both have to happen before the next figure.
        if (!polyOverlap(x, y, n, m_x, m_y, fn))
            continue;
        cdb::compressPoints(m_x, m_y, fn, true);
        const int c = getCoincidentEdges(cx.data(), cy.data(), cn, m_x, m_y, fn, shared);
        if (c == 0)
            continue;
        const int next = terminals + c;
        // The running count is of shared edges, not figures: reaching 1 makes the figure the
        // source, reaching 2 the drain. With three figures of one shared edge each, the third
        // takes the count to 3 and gets no pin, but its edge is still in terminals and shared, and
        // so in w.
        if (next != 1 && next != 2) {
            terminals = next;
            continue;
        }
        terminals = next;
        cdb::net* net = figure->getNet();
        if (next == 1)
            sourceNet = net;
        if (!net)
            continue;
        // terminals and shared already include this figure, so w and l still take it in, but the
        // figures after it are left out of both.
        if (sdNames.exhausted()) {
            db::warn("Found %d S/D terminal shapes, only %d terms specified.\n", sdNames.used, sdRecord->nPins);
            break;
        }
        if (const char* name = sdNames.next(next == 2 ? "D" : "S"))
            device.pin(net, name);
    }

    if (terminals == 0) {
        // Only the fixed class reports this; with records the return is silent. Either way w and l
        // are not set, since w divides by terminals.
        if (!sdRecord) {
            db::error("TFT %s has 0 source or drain terminal shapes at (%d %d) (%d %d)!\n", m_devName, b.x1, b.y1,
                      b.x2, b.y2);
            marker(b, "TFT device with 0 S/D terminals");
        }
        return;
    }
    if (terminals == 1) {
        db::error("TFT %s has only 1 source or drain terminal shape at (%d %d) (%d %d)!\n", m_devName, b.x1, b.y1,
                  b.x2, b.y2);
        marker(b, "TFT device with only 1 S/D terminal");
        // Source and drain share the one figure's net.
        if (sourceNet && !sdNames.exhausted())
            if (const char* name = sdNames.next("D"))
                device.pin(sourceNet, name);
        return;
    }
    if (terminals > 2) {
        db::error("TFT %s has %d source or drain terminal shapes at (%d %d) (%d %d)!\n", m_devName, terminals, b.x1,
                  b.y1, b.x2, b.y2);
        marker(b, "TFT device with > 2 S/D terminals");
    }
    const double metres = dbuPerMetre();
    // The mean length of the shared edges, in metres. For a channel of 2000 by 500 units with both
    // long sides shared, shared is 4000 and terminals 2, so w is 2000 units; the area of 1000000
    // then gives an l of 500 units. More than two terminals are averaged the same way, after the
    // error above.
    const double w = double(shared) / metres / terminals;
    device.param("w", w);
    // l takes the sign of the ring's area, so the ring has to run counter-clockwise for a positive
    // length. The area is in square units, hence the division by metres squared.
    device.param("l", area(x, y, n) / w / (metres * metres));
}

void extractTFTBase::recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms,
                               int& counter, const deviceMeasures* measures)
{
    if (refuseHole(isHole, "TFT", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    // The ring is the caller's; the measurements need it after the terminal
    // searches have used the point buffers.
    std::vector<int> copyX, copyY;
    if (measures) {
        copyX.assign(x, x + n);
        copyY.assign(y, y + n);
    }
    const pinList pins = terms.listDriven() ? recordPins(terms.terms, terms.nTerms)
                                            : pinList{{"G", INPUT}, {"S", INOUT}, {"D", INOUT}};
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "mos", "Failed to create master for %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    extractedDevice device = deviceFor(lib, "mos", std::string("M").append(std::to_string(counter)), x, y, n, boxes.bounds);
    const short gateLayer = terms.layer(0, "gateLayer != -1", __LINE__);
    const short diffLayer = terms.layer(1, "diffLayer != -1", __LINE__);
    // Records 0 and 1 are addressed without a check here, so a list-driven caller has to supply
    // both.
    const termLayers* gateRecord = terms.listDriven() ? &terms.terms[0] : nullptr;
    const termLayers* sdRecord = terms.listDriven() ? &terms.terms[1] : nullptr;
    recogniseChannel(device, x, y, n, boxes, gateLayer, diffLayer, gateRecord, sdRecord);
    if (measures)
        extractGeom::measureDevice(device, m_view, measures->list, copyX.data(), copyY.data(), n, boxes.search);
    device.create();
    ++counter;
}
