/*
 * Gives device recognisers their common steps: measuring a ring, finding or creating its master
 * cell, searching terminal shapes and describing the instance. A ring usually passes through
 * boxesOf, a master lookup and deviceFor, while searchLayer and the overlap tests find the shapes
 * that give its pins their nets. Figures are copied by fillBuf into one shared pair of buffers, so
 * each copy overwrites the one before. terminalSource hides from this flow whether layers come
 * from fixed numbers or from the caller's records.
 */
#include "extractRecogniser.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "drcEdgeFile.h"
#include "extractGeom.h"
#include "extractGeomRing.h"
#include "kiv_exception.h"

namespace {

// The first system layer: outlines of dummy masters.
constexpr short kDummyOutlineLayer = 4055;
constexpr short kRecogniserMarkerLayer = 4082;

} // namespace

// devName is kept as a pointer, so the text must outlive the recogniser.
extractRecogniser::extractRecogniser(cdb::cellView* view, const char* devName, unsigned bufSize)
    : m_view(view), m_bufSize(bufSize), m_x(new int[bufSize]), m_y(new int[bufSize]), m_devName(devName)
{
}

extractRecogniser::~extractRecogniser()
{
    delete[] m_x;
    delete[] m_y;
}

void extractRecogniser::checkBufSize(unsigned n)
{
    // The capacity must exceed n, not just equal it: with 16 places, 15 points fit as they are,
    // while 16 points double the buffers to 32.
    if (n < m_bufSize)
        return;
    unsigned size = m_bufSize ? m_bufSize : 1;
    while (size <= n) {
        // A vertex count near 2^32 cannot be doubled past; no figure has one.
        if (size > UINT_MAX / 2)
            kivThrow("extractRecogniser: figure too large\n", "extractRecogniser", __LINE__);
        size *= 2;
    }
    delete[] m_x;
    delete[] m_y;
    // Cleared before the allocations, so that if new throws, the destructor does not delete the
    // old arrays a second time.
    m_x = nullptr;
    m_y = nullptr;
    m_x = new int[size];
    m_y = new int[size];
    m_bufSize = size;
}

unsigned extractRecogniser::fillBuf(const cdb::shape* figure)
{
    const unsigned n = figure->nPoints();
    checkBufSize(n);
    // The point list is the caller's copy.
    const std::unique_ptr<cdb::Point[]> points(figure->ptlist());
    // With no point list the buffers still hold an earlier figure or nothing useful; the returned
    // 0 is what tells callers not to read them.
    if (!points)
        return 0;
    for (unsigned i = 0; i < n; ++i) {
        m_x[i] = points[i].x;
        m_y[i] = points[i].y;
    }
    return n;
}

// The test is one-sided, since only vertices of A are tried. With A the square 0..10 and B the
// square 4..6 inside it, no vertex of A lies in B and the result is false; with the two swapped it
// is true.
bool extractRecogniser::polyOverlap(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                    unsigned bn)
{
    if (an == 0)
        return false;
    for (unsigned k = 0; k < an; ++k) {
        const unsigned i = k == 0 ? an - 1 : k - 1;
        if (cdb::ptInPoly(bx, by, bn, ax[i], ay[i]) != 0)
            return true;
    }
    return false;
}

extractRecogniser::ringBoxes extractRecogniser::boxesOf(const int* x, const int* y, unsigned n)
{
    int minX = INT_MAX, minY = INT_MAX, maxX = INT_MIN, maxY = INT_MIN;
    for (unsigned i = 0; i < n; ++i) {
        minX = std::min(minX, x[i]);
        minY = std::min(minY, y[i]);
        maxX = std::max(maxX, x[i]);
        maxY = std::max(maxY, y[i]);
    }
    ringBoxes boxes;
    boxes.bounds = cdb::Rect(minX, minY, maxX, maxY);
    // Rings come from spill files as written, so a vertex may sit on the edge
    // of the coordinate range: the box stops there instead of wrapping (no
    // figure lies beyond it). An empty ring keeps its inverted box.
    boxes.search = n == 0 ? boxes.bounds : extractRing::grown(boxes.bounds, 1);
    return boxes;
}

// A ring (100,200) (110,200) (110,220) (100,220) with that low corner gives
// "[[0,0],[10,0],[10,20],[0,20]]". Differences are taken in long long because two int coordinates
// can lie further apart than an int holds.
std::string extractRecogniser::outlineText(const int* x, const int* y, unsigned n, int minX, int minY)
{
    std::string text = "[";
    // Appended piece by piece: GCC 12 at -O2 and above takes "text" +
    // std::string for an overlapping copy (-Wrestrict).
    for (unsigned i = 0; i < n; ++i) {
        text += '[';
        text += std::to_string(static_cast<long long>(x[i]) - minX);
        text += ',';
        text += std::to_string(static_cast<long long>(y[i]) - minY);
        text += "],";
    }
    // Drops the comma written after the last vertex.
    text.pop_back();
    text += "]";
    return text;
}

cdb::library* extractRecogniser::masterLibrary() const
{
    cdb::library* own = m_view->lib();
    // In the view's own library a cell of that name is enough; libraries from the registry must
    // hold its layout view.
    if (own && own->dbFindCellByName(m_devName))
        return own;
    cdb::library* found = nullptr;
    if (db::m_libs)
        for (cdb::library* lib : *db::m_libs)
            if (lib->dbFindCellViewByName(m_devName, "layout"))
                found = lib;
    return found;
}

cdb::cellView* extractRecogniser::makeDummyMaster(const int* x, const int* y, unsigned n, const cdb::Rect& bounds,
                                                  const pinList& pins, const char* kind) const
{
    cdb::library* lib = m_view->lib();
    cdb::cellView* master = lib ? lib->dbOpenCellView(m_devName, "layout", 'w') : nullptr;
    if (!master)
        return nullptr;
    if (kind)
        db::warn("Can't find master for cell %s, will create dummy cell!\n", m_devName);
    // The outline is shifted to start at (0,0), matching deviceFor, which uses the ring's low
    // corner as the device's origin.
    std::vector<int> sx(n), sy(n);
    for (unsigned i = 0; i < n; ++i) {
        sx[i] = x[i] - bounds.x1;
        sy[i] = y[i] - bounds.y1;
    }
    if (n > 0)
        master->dbCreatePolygon(sx.data(), sy.data(), n, kDummyOutlineLayer, false);
    for (const auto& [name, direction] : pins)
        master->dbCreatePin(name.c_str(), master->dbCreateNet(name.c_str()), direction);
    master->update(true);
    master->m_flags &= uint8_t(~cdb::cellView::flagBoxStale);
    if (kind)
        master->dbAddProp("type", kind, true);
    return master;
}

cdb::library* extractRecogniser::findOrMakeMaster(const int* x, const int* y, unsigned n, const cdb::Rect& bounds,
                                                  const pinList& pins, const char* kind, const char* failText) const
{
    if (cdb::library* lib = masterLibrary())
        return lib;
    if (!makeDummyMaster(x, y, n, bounds, pins, kind)) {
        db::error(failText, m_devName);
        return nullptr;
    }
    // makeDummyMaster creates the cell in the view's library, so that is the library to return.
    return m_view->lib();
}

// Origin and outline text use the same corner: adding the origin to an outline point gives back
// the ring's coordinate.
extractedDevice extractRecogniser::deviceFor(cdb::library* lib, const char* kind, const std::string& instName,
                                             const int* x, const int* y, unsigned n, const cdb::Rect& bounds) const
{
    const std::string outline = outlineText(x, y, n, bounds.x1, bounds.y1);
    return extractedDevice(m_view, lib, m_devName, kind, instName.c_str(), cdb::Point(bounds.x1, bounds.y1),
                           outline.c_str());
}

int extractRecogniser::searchLayer(dbObjList<cdb::dbObj>& out, const cdb::Rect& box, short layer) const
{
    return m_view->dbGetOverlaps(out, box, layer, false, false, false);
}

// The figure is cast to a shape unchecked, so only shapes may be passed. The buffers are
// overwritten whatever the result.
bool extractRecogniser::touches(const int* x, const int* y, unsigned n, const cdb::dbObj* figure)
{
    const unsigned fn = fillBuf(static_cast<const cdb::shape*>(figure));
    return polyOverlap(x, y, n, m_x, m_y, fn);
}

void extractRecogniser::marker(const cdb::Rect& box, const char* reason) const
{
    if (cdb::dbObj* mark = m_view->dbCreateRect(box, kRecogniserMarkerLayer, true))
        mark->dbAddProp("drcWhy", reason, true);
}

double extractRecogniser::dbuPerMetre() const
{
    // The factor 1e6 takes the user unit as a micron: 1000 units per micron give 1e9, and a length
    // of 500 divided by that is 5e-7 metres.
    return double(m_view->m_dbuPerUU) * 1e6;
}

cdb::cellView* extractRecogniser::openExtractedView(const char* op)
{
    cdb::library* lib = g_cv ? g_cv->lib() : nullptr;
    const char* cell = g_cv ? g_cv->cellName() : nullptr;
    cdb::cellView* view = lib && cell ? lib->dbOpenCellView(cell, g_exViewName, 'a') : nullptr;
    if (!view)
        db::error("%s: can't open %s/%s to write to\n", op, cell ? cell : "", g_exViewName ? g_exViewName : "");
    return view;
}

short extractRecogniser::termLayerNum(const termLayers& record, const char* assertion, const char* source, int line)
{
    // A record with a null layer is treated like one whose layer number is -1; both throw.
    const short layer = record.layer ? record.layer->layerNum() : short(-1);
    if (layer == -1) {
        const std::string text = std::string(assertion) + "\n";
        kivThrow(kivMakeExceptionToThrow(text.c_str(), source, (unsigned long)line));
    }
    return layer;
}

const char* extractRecogniser::pinName(const termLayers& record, int k)
{
    if (!record.pinNames || k < 0 || k >= record.nPins)
        return nullptr;
    return record.pinNames[k];
}

extractRecogniser::pinList extractRecogniser::recordPins(const termLayers* terms, int nTerms)
{
    pinList pins;
    // Null names are skipped, so the list can be shorter than the sum of nPins; null terms give an
    // empty list.
    for (int i = 0; terms && i < nTerms; ++i)
        for (int k = 0; k < terms[i].nPins; ++k)
            if (const char* name = pinName(terms[i], k))
                pins.emplace_back(name, INPUT);
    return pins;
}

// count must come in as the number of figures found, because it is only lowered here. Figures of
// an unhandled type are warned about but stay in the list and in the count.
std::vector<cdb::dbObj*> extractRecogniser::coveringFigures(dbObjList<cdb::dbObj>& found, const cdb::Rect& box,
                                                            const char* notHandled, int& count, bool byOutline)
{
    const cdb::Point corners[4] = {cdb::Point(box.x1, box.y1), cdb::Point(box.x2, box.y1),
                                   cdb::Point(box.x2, box.y2), cdb::Point(box.x1, box.y2)};
    std::vector<cdb::dbObj*> kept;
    for (cdb::dbObj* figure : found) {
        bool inside = true;
        if (figure->objType() == 5) {
            const cdb::Rect b = figure->bBox();
            inside = b.x1 <= box.x1 && b.y1 <= box.y1 && b.x2 >= box.x2 && b.y2 >= box.y2;
        } else if (figure->objType() == 9) {
            for (const cdb::Point& p : corners)
                inside = inside
                         && (byOutline ? extractGeom::shapeContains(static_cast<cdb::shape*>(figure), p)
                                       : static_cast<cdb::polygon*>(figure)->ptInPoly(p));
        } else {
            db::warn(notHandled, figure->objName());
        }
        if (inside)
            kept.push_back(figure);
        else
            --count;
    }
    return kept;
}

cdb::net* extractRecogniser::bulkTerminal(const cdb::Rect& box, short layer, const char* notHandled, int& count,
                                          bool byOutline) const
{
    dbObjList<cdb::dbObj> found;
    count = searchLayer(found, box, layer);
    // The whole list is filtered before the loop starts, so count is final even on an early
    // return: 3 found with 1 not covering leaves 2. A null result can therefore go with a count
    // above zero, when no covering figure has a net.
    for (cdb::dbObj* figure : coveringFigures(found, box, notHandled, count, byOutline))
        if (cdb::net* net = figure->getNet())
            return net;
    return nullptr;
}

bool terminalSource::present(int k) const
{
    if (listDriven())
        return k < nTerms;
    return k >= 0 && k < int(fixed.size()) && fixed[k] != -1;
}

short terminalSource::layer(int k, const char* assertion, int line) const
{
    // k is not range-checked, and a fixed layer of -1 is returned without an assertion, so
    // optional terminals need present(k) first.
    if (listDriven())
        return extractRecogniser::termLayerNum(terms[k], assertion, source, line);
    return fixed[k];
}

const char* terminalSource::pin(int r, int k, const char* fixedName) const
{
    // For fixed layers r and k are ignored; for records the result may be null, when the record
    // has no name k.
    return listDriven() ? extractRecogniser::pinName(terms[r], k) : fixedName;
}

int terminalSource::nPins(int r) const
{
    return listDriven() ? terms[r].nPins : 0;
}

// Only area is reset; perimeter must be initialised by the caller, which lets several rings add
// up. For (0,0) (10,0) (10,20) (0,20) the only non-zero area term is 20 * (10 + 10) = 400, halved
// to 200, and 60 is added to perimeter. Working in double keeps large coordinates from overflowing
// an int.
void extractRecogniser::getAreaPerimeter(const int* x, const int* y, unsigned n, double& area, double& perimeter)
{
    area = 0;
    for (unsigned k = 0; k < n; ++k) {
        const unsigned p = k == 0 ? n - 1 : k - 1;
        const double dx = double(x[k]) - x[p], dy = double(y[k]) - y[p];
        area += dy * (double(x[k]) + x[p]);
        perimeter += std::sqrt(dx * dx + dy * dy);
    }
    area *= 0.5;
}

bool extractRecogniser::refuseHole(bool isHole, const char* family, const int* x, const int* y, unsigned n)
{
    // n is checked before the first vertex is read, so an empty ring reports (0 0).
    if (isHole)
        db::error("%s recognition regions should contain no holes! (1st  rec region coord = (%d %d))\n", family,
                  n ? x[0] : 0, n ? y[0] : 0);
    return isHole;
}
