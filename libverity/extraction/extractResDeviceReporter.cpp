/*
 * Turns a body ring handed to the callback into a resistor device with end pins, an optional bulk
 * pin and measured parameters. The ring first has to pass the hole check and get a master. The
 * terminal figures around it are then searched, and the outline of end A stays in m_x and m_y,
 * where getCoincidentEdges needs it later, so candidates for the second end are read into m_xB and
 * m_yB. Pins and parameters are gathered on one extractedDevice, which is created last, and only
 * then does the instance counter move on.
 */
#include "extractResDeviceReporter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "db_Edge.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "deviceMeasures.h"
#include "extractGeom.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"
#include "kiv_exception.h"

int extractResReporter::m_count = 0;

namespace {

// The edge of vertex i: from vertex i - 1 (the last for i = 0) to vertex i.
cdb::Edge resEdgeOf(const int* x, const int* y, unsigned n, unsigned i)
{
    // The ring closes on itself: with n = 4, i = 0 joins vertex 3 to vertex 0. n must be at least
    // 1, since n - 1 would wrap for an empty ring.
    const unsigned p = i == 0 ? n - 1 : i - 1;
    return cdb::Edge(x[p], y[p], x[i], y[i]);
}

double euclidean(const cdb::Edge& e)
{
    // Widened before subtracting: x values of -2000000000 and 2000000000 are 4000000000 apart,
    // more than an int holds.
    return std::hypot(double(int64_t(e.p2.x) - e.p1.x), double(int64_t(e.p2.y) - e.p1.y));
}

// The length of e when it lies on f, else 0. A slanted edge counts by its
// whole units and must keep at least one.
long long lengthOn(const cdb::Edge& e, const cdb::Edge& f)
{
    if (!extractGeom::edgeOnEdge(e, f))
        return 0;
    if (e.p1.x == e.p2.x)
        return std::llabs(int64_t(e.p2.y) - e.p1.y);
    if (e.p1.y == e.p2.y)
        return std::llabs(int64_t(e.p2.x) - e.p1.x);
    return (long long)euclidean(e);
}

} // namespace

extractResBase::extractResBase(cdb::cellView* view, const char* devName)
    : extractRecogniser(view, devName, kSmallBuffer), m_xB(new int[kSmallBuffer]), m_yB(new int[kSmallBuffer])
{
}

void extractResBase::checkBufSize(unsigned n)
{
    if (n < m_bufSize)
        return;
    unsigned size = m_bufSize;
    while (size <= n) {
        // Doubling stops before size can wrap, because a size that wrapped to 0 would keep the
        // loop running for ever. From 100 entries, n = 250 gives 200 and then 400.
        if (size > UINT_MAX / 2)
            kivThrow("extractResReporter: figure too large\n", "extractResReporter", __LINE__);
        size *= 2;
    }
    auto grown = [&](const int* old) {
        int* fresh = new int[size];
        std::copy(old, old + m_bufSize, fresh);
        return fresh;
    };
    // All four allocations succeed before a member changes. If one throws, the unique_ptrs free
    // the new arrays, and the old buffers still match m_bufSize.
    std::unique_ptr<int[]> xA(grown(m_x)), yA(grown(m_y)), xB(grown(m_xB.get())), yB(grown(m_yB.get()));
    delete[] m_x;
    delete[] m_y;
    m_x = xA.release();
    m_y = yA.release();
    m_xB = std::move(xB);
    m_yB = std::move(yB);
    m_bufSize = size;
}

unsigned extractResBase::fillPair(const cdb::shape* figure, int* xs, int* ys)
{
    const unsigned n = figure->nPoints();
    // The array from ptlist is owned here and freed on return; a null one gives 0 points and
    // leaves the buffers as they were.
    const std::unique_ptr<cdb::Point[]> points(figure->ptlist());
    if (!points)
        return 0;
    for (unsigned i = 0; i < n; ++i) {
        xs[i] = points[i].x;
        ys[i] = points[i].y;
    }
    return n;
}

unsigned extractResBase::fillBufA(const cdb::shape* figure)
{
    checkBufSize(figure->nPoints());
    return fillPair(figure, m_x, m_y);
}

unsigned extractResBase::fillBufB(const cdb::shape* figure)
{
    checkBufSize(figure->nPoints());
    return fillPair(figure, m_xB.get(), m_yB.get());
}

void extractResBase::getCoincidentEdges(const int* x, const int* y, unsigned n, const int* tx, const int* ty,
                                        unsigned tn, int& width, int& length)
{
    // A straight body of 100 by 20 with a short side on the terminal gives width 20, a perimeter
    // of 240 and length 240 / 2 - 20 = 100. An L 10 wide with outer sides of 100 and 50 has a
    // perimeter of 300 and length 140, the 95 + 45 of its centre line.
    width = kUnmeasured;
    long long total = 0;
    for (unsigned i = 0; i < n; ++i) {
        const cdb::Edge e = resEdgeOf(x, y, n, i);
        for (unsigned j = 0; j < tn; ++j) {
            const long long on = lengthOn(e, resEdgeOf(tx, ty, tn, j));
            if (on > 0 && on < width) {
                width = int(on);
                break;
            }
        }
        // The sum is cut to whole units after each edge, not once at the end: four slanted sides
        // of 15.81 come to 15, 30, 45 and 60, not 63.
        total = (long long)(double(total) + euclidean(e));
    }
    // A body across the whole coordinate range is longer than an int holds:
    // the length stops at the largest one rather than wrapping negative.
    length = int(std::min<long long>(total / 2 - width, INT_MAX));
}

void extractResBase::recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms,
                               int& counter, const deviceMeasures* measures)
{
    if (refuseHole(isHole, "Resistor", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    const cdb::Rect& box = boxes.search;
    const pinList pins = terms.listDriven() ? recordPins(terms.terms, terms.nTerms)
                                            : pinList{{"A", INPUT}, {"B", INPUT}};
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, "res", "Failed to create master for %s\n");
    if (!lib)
        return;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = std::string("R").append(std::to_string(counter));
    extractedDevice device = deviceFor(lib, "res", instName, x, y, n, boxes.bounds);

    const short termLayer = terms.layer(0, "termLayer != -1", __LINE__);
    dbObjList<cdb::dbObj> found;
    const int count = searchLayer(found, box, termLayer);
    if (count <= 1) {
        db::warn("Resistor %s has %d terminal shapes, 2 or more expected at (%d %d) (%d %d)!\n", m_devName, count,
                 box.x1, box.y1, box.x2, box.y2);
        marker(box, "RES device should have 2 or 3 terminals");
    }
    int assigned = 0;
    unsigned aN = 0;
    for (cdb::dbObj* figure : found) {
        cdb::net* net = figure->getNet();
        if (!net)
            continue;
        // A record with a single name ends the loop here once end A is taken: assigned and
        // nPins(0) are both 1, so end B is not looked for.
        if (terms.listDriven() && assigned >= terms.nPins(0)) {
            db::warn("Found %d terminal shapes, only %d terms specified.\n", assigned, terms.nPins(0));
            break;
        }
        const auto* shape = static_cast<const cdb::shape*>(figure);
        if (assigned == 0) {
            aN = fillBufA(shape);
            if (!polyOverlap(x, y, n, m_x, m_y, aN))
                continue;
            if (const char* name = terms.pin(0, 0, "A"))
                device.pin(net, name);
            assigned = 1;
        } else {
            const unsigned bN = fillBufB(shape);
            if (!polyOverlap(x, y, n, m_xB.get(), m_yB.get(), bN))
                continue;
            if (const char* name = terms.pin(0, 1, "B"))
                device.pin(net, name);
            assigned = 2;
            break;
        }
    }
    if (!terms.listDriven() && assigned < 2)
        db::warn("Resistor %s has %d terminal shapes, 2 expected at (%d %d)!\n", m_devName, assigned, box.x1, box.y1);

    std::vector<int> rx(x, x + n), ry(y, y + n);
    unsigned rn = n;
    // Works in place on copies, as the caller's ring is const and is used again for the
    // measurements. Without this step a vertex 8 units along a 20-unit end would split it into 8
    // and 12, and the width would come out as 8.
    cdb::compressPoints(rx.data(), ry.data(), rn, true);
    // End A's outline likewise: a vertex in the middle of the edge the body
    // abuts would leave no terminal edge holding the body's end.
    std::vector<int> ax, ay;
    for (const auto& [px, py] : extractGeom::compressedRing(m_x, m_y, aN)) {
        ax.push_back(px);
        ay.push_back(py);
    }
    int width = 0, length = 0;
    getCoincidentEdges(rx.data(), ry.data(), rn, ax.data(), ay.data(), unsigned(ax.size()), width, length);
    if (width == kUnmeasured) {
        // The stand-in width would pass for metres and the length go negative.
        db::warn("Resistor %s: no body edge lies on a terminal, w, l and nsquares are not set\n", instName.c_str());
    } else {
        device.param("w", double(width) / dbuPerMetre());
        device.param("l", double(length) / dbuPerMetre());
        // Width is at least 1 here, because getCoincidentEdges takes only lengths above 0, so the
        // division is defined.
        device.param("nsquares", double(length) / double(width));
    }
    // A rectangle has 4 vertices and gives 0; a right-angled bend adds two, so an L with 6 gives
    // 1.
    device.param("nbends", int(n) / 2 - 2);

    if (terms.present(1)) {
        const short bulkLayer = terms.layer(1, "bulkLayer != -1", __LINE__);
        int bulkCount = 0;
        cdb::net* bulk = bulkTerminal(box, bulkLayer, "Object type %s not yet handled in extractRes!\n", bulkCount);
        if (bulkCount != 1) {
            db::warn("Resistor %s has %d bulk terminal shapes, 1 expected at (%d %d)!\n", m_devName, bulkCount,
                     box.x1, box.y1);
            marker(box, "RES device should have 0 or 1 bulk terminals");
        }
        if (bulk)
            if (const char* name = terms.pin(1, 0, "BULK"))
                device.pin(bulk, name);
    }
    if (measures)
        extractGeom::measureDevice(device, m_view, measures->list, x, y, n, box);
    device.create();
    // The early returns above do not get here, so a refused hole or a failed master uses up no
    // number.
    ++counter;
}

extractResReporter::extractResReporter(cdb::cellView* view, geom_EdgeLayer*, geom_EdgeLayer* terminals,
                                       geom_EdgeLayer* bulk, const char* deviceName)
    : extractResBase(view, deviceName), m_termLayer(terminals->layer), m_bulkLayer(bulk ? bulk->layer : short(-1))
{
}

void extractResReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    terminalSource terms;
    terms.fixed = {m_termLayer, m_bulkLayer, -1};
    recognise(x, y, n, isHole, terms, m_count, nullptr);
}
