/*
 * Measures the channel of one recognised ring and finds its gate, source/drain and well terminals,
 * writing pins and values straight into the device the region points to. Recognisers run the gate
 * step first, because its width goes into the source/drain properties, then the source/drain
 * search, then the well terminals. The steps share the vertex buffers m_x and m_y: fillBuf loads
 * one figure, and the overlap test and the measurements after it read that figure until the next
 * load. A length that could not be found is carried as kNone and stopped in storeLength, which
 * warns instead of storing it.
 */
#include "extractMOSBase.h"

#include <QString>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>

#include "db_CellView.h"
#include "db_Edge.h"
#include "db_Net.h"
#include "db_PointList.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "extractGeom.h"
#include "extractGeomRing.h"
#include "extractedDevice.h"
#include "measureLayer.h"

namespace {

// The largest int, so it can start a minimum search and be replaced by any real distance. It must
// be tested for before it enters arithmetic, as the bend correction and storeLength do.
constexpr int kNone = extractRecogniser::kUnmeasured;

// The edge of vertex i: from vertex i - 1 (the last for i = 0) to vertex i.
cdb::Edge mosEdgeOf(const int* x, const int* y, unsigned n, unsigned i)
{
    const unsigned p = i == 0 ? n - 1 : i - 1;
    return cdb::Edge(x[p], y[p], x[i], y[i]);
}

bool rangesMeet(long long a0, long long a1, long long b0, long long b1)
{
    return std::max(std::min(a0, a1), std::min(b0, b1)) <= std::min(std::max(a0, a1), std::max(b0, b1));
}

// Distance from P to the segment S-E: to the nearer end (truncated) when
// the projection falls outside, else the perpendicular distance rounded
// half away from zero.
long long pointToSegment(double px, double py, double sx, double sy, double ex, double ey)
{
    const double dx = ex - sx, dy = ey - sy;
    double l2 = dx * dx + dy * dy;
    if (l2 == 0)
        l2 = 1e-6;
    // Position of the projection along the segment, 0 at S and 1 at E. For S (0,0), E (10,0) the
    // point (13,4) gives t = 1.3 and the distance to E, sqrt(9 + 16) = 5; the point (3,4) gives t
    // = 0.3 and goes on to the perpendicular, 40 / 10 = 4.
    const double t = ((px - sx) * dx + (py - sy) * dy) / l2;
    if (t < 0)
        return (long long)std::sqrt((px - sx) * (px - sx) + (py - sy) * (py - sy));
    if (t > 1)
        return (long long)std::sqrt((px - ex) * (px - ex) + (py - ey) * (py - ey));
    const double length = std::sqrt(dx * dx + dy * dy);
    const double d = std::fabs(dx * (py - sy) - dy * (px - sx)) / (length > 0 ? length : 1e-6);
    return (long long)std::llround(d);
}

std::vector<cdb::Point> pointsOf(const cdb::dbObj* figure)
{
    const auto* s = static_cast<const cdb::shape*>(figure);
    const unsigned n = s->nPoints();
    // The array from ptlist() is released here once its points are copied; a null array gives an
    // empty vector.
    const std::unique_ptr<cdb::Point[]> pts(s->ptlist());
    return pts ? std::vector<cdb::Point>(pts.get(), pts.get() + n) : std::vector<cdb::Point>();
}

} // namespace

// Compares each edge of R with each edge of G. A region 20 long and 100 wide, crossed by a
// straight gate, has two coincident edges of 100, so width grows by 200 and length becomes 20;
// measureGate halves the width afterwards. Length starts afresh on each call, while width is added
// to, so the caller must set it to 0 first.
void extractMOSBase::getCoincidentEdges(const int* rx, const int* ry, unsigned rn, const int* gx, const int* gy,
                                        unsigned gn, int& width, int& length)
{
    length = kNone;
    unsigned pairs = 0;
    double slanted = 0;
    for (unsigned i = 0; i < rn; ++i) {
        const cdb::Edge e = mosEdgeOf(rx, ry, rn, i);
        for (unsigned j = 0; j < gn; ++j) {
            if (!extractGeom::edgeOnEdge(e, mosEdgeOf(gx, gy, gn, j)))
                continue;
            if (e.p1.x == e.p2.x || e.p1.y == e.p2.y) {
                width += int(std::llabs((long long)e.p2.x - e.p1.x) + std::llabs((long long)e.p2.y - e.p1.y));
            } else {
                // A slanted edge is added in floating point and the running sum cut to an int each
                // time, so several slanted edges can lose up to one unit each.
                slanted = double(width) + std::hypot(double(e.p2.x - e.p1.x), double(e.p2.y - e.p1.y));
                width = int(slanted);
            }
            // Drives the correction after the loops, which works on the doubled width. Two pairs
            // are a straight gate and take nothing off; four pairs with length 20 take (20 * (4 /
            // 2 - 1)) / 2 = 10 off, and five take the same because 5 / 2 is cut to 2.
            ++pairs;
            for (unsigned k = 0; k < rn; ++k) {
                // The facing edge is looked for in the region itself, so the length is measured
                // across the channel and not to some other part of the gate figure.
                const cdb::Edge g = mosEdgeOf(rx, ry, rn, k);
                const int s = edgeSeparation(e.p1.x, e.p1.y, e.p2.x, e.p2.y, g.p1.x, g.p1.y, g.p2.x, g.p2.y);
                // Zero has to be refused: the edge compared with itself, or with a neighbour
                // sharing a vertex, gives 0 and would otherwise win the minimum.
                if (s > 0 && s < length)
                    length = s;
            }
        }
    }
    // Each further pair of coincident edges of a bent gate counts half a
    // channel length too much. Without a length there is nothing to take off.
    if (pairs > 2 && length != kNone)
        width -= int((unsigned(length) * (pairs / 2 - 1)) / 2);
}

// Depends on the direction of the edges. With A (0,0), B (10,0), C (10,5), D (0,5), opposite sides
// of an anticlockwise ring, all four cross products are 50 and the result is 5. The same sides
// taken clockwise give -50 and count as not facing, so the ring passed in must run anticlockwise
// for a length to be found.
int extractMOSBase::edgeSeparation(int ax, int ay, int bx, int by, int cx, int cy, int dx, int dy)
{
    if (!rangesMeet(ax, bx, cx, dx) && !rangesMeet(ay, by, cy, dy))
        return kNone;
    // Differences and products are formed in double because coordinates far apart would overflow
    // an int. Each product tells on which side of one edge an end of the other lies; zero, on the
    // line, is accepted.
    const double abC = double(bx - (double)ax) * (cy - (double)ay) - double(cx - (double)ax) * (by - (double)ay);
    const double abD = double(bx - (double)ax) * (dy - (double)ay) - double(dx - (double)ax) * (by - (double)ay);
    const double cdA = double(dx - (double)cx) * (ay - (double)cy) - double(ax - (double)cx) * (dy - (double)cy);
    const double cdB = double(dx - (double)cx) * (by - (double)cy) - double(bx - (double)cx) * (dy - (double)cy);
    if (abC < 0 || abD < 0 || cdA < 0 || cdB < 0)
        return kNone;
    const long long dA = pointToSegment(ax, ay, cx, cy, dx, dy);
    const long long dB = pointToSegment(bx, by, cx, cy, dx, dy);
    const long long dC = pointToSegment(cx, cy, ax, ay, bx, by);
    const long long dD = pointToSegment(dx, dy, ax, ay, bx, by);
    // The distances from A and B count even when 0, which is how touching edges come out as 0.
    // Those from C and D count only when positive. The cap at kNone keeps the final cast to int
    // within range.
    long long m = std::min<long long>(std::min(dA, dB), kNone);
    if (dC > 0 && dC < m)
        m = dC;
    if (dD > 0 && dD < m)
        m = dD;
    return int(m);
}

// The first colinear pair, in the order of R's edges and then F's, settles the result; later pairs
// are not looked at. Once the edge at x = 20 of a figure reaching to x = 60 is matched, its
// parallel edge at x = 60 gives 40.
int extractMOSBase::getSA(const int* rx, const int* ry, unsigned rn, const int* fx, const int* fy, unsigned fn)
{
    for (unsigned i = 0; i < rn; ++i) {
        const cdb::Edge e = mosEdgeOf(rx, ry, rn, i);
        for (unsigned j = 0; j < fn; ++j) {
            const cdb::Edge shared = mosEdgeOf(fx, fy, fn, j);
            if (!e.isColinear(shared))
                continue;
            for (unsigned k = 0; k < fn; ++k) {
                // Takes the first parallel edge in F's ring order, not the nearest or farthest, so
                // for a figure with several parallel edges the result depends on where its ring
                // starts.
                const cdb::Edge other = mosEdgeOf(fx, fy, fn, k);
                if (!(other == shared) && other.parallel(shared))
                    return shared.distance(other);
            }
            return kNone;
        }
    }
    return kNone;
}

int extractMOSBase::getSC(const int* rx, const int* ry, unsigned rn, const int* fx, const int* fy, unsigned fn)
{
    int best = kNone;
    for (unsigned i = 0; i < rn; ++i)
        for (unsigned j = 0; j < fn; ++j)
            best = std::min(best, mosEdgeOf(rx, ry, rn, i).distance(mosEdgeOf(fx, fy, fn, j)));
    // Still kNone when either ring has no edges, since the loops then never lower it.
    return best;
}

// Built once, on the first call, and shared afterwards. It decides only for names with non-ASCII
// bytes; others are compared with the words given in isSupplyName, so the pattern and those words
// must be changed together. The same holds for groundNames and isGroundName.
const QRegularExpression& extractMOSBase::supplyNames()
{
    static const QRegularExpression s_supply(".*VDD.*|.*VCC.*", QRegularExpression::CaseInsensitiveOption);
    return s_supply;
}

const QRegularExpression& extractMOSBase::groundNames()
{
    static const QRegularExpression s_ground(".*VSS.*|.*GND.*", QRegularExpression::CaseInsensitiveOption);
    return s_ground;
}

namespace {

// Whether name holds one of the two words (three upper-case letters each)
// in any case, or, for a name not all ASCII, whether it matches the pattern
// of those words: case-blind matching of other characters (a long s for an
// s) is the pattern's to decide. An ASCII name is searched directly, which
// asks for neither a string copy nor the pattern's engine, once a device.
bool holdsEitherWord(const char* name, const char* first, const char* second, const QRegularExpression& pattern)
{
    if (!name)
        return false;
    auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : char(c); };
    std::size_t length = 0;
    // The cast matters where char is signed: a byte from 0x80 up would be negative and pass for
    // ASCII. One such byte anywhere hands the whole name to the pattern.
    for (; name[length]; ++length)
        if ((unsigned char)name[length] >= 0x80)
            return pattern.match(QString::fromUtf8(name)).hasMatch();
    // Written as i + 3 <= length because length - 3 would wrap round for names shorter than three
    // characters; those simply do not match. In "avdd1" the match comes at i = 1.
    for (std::size_t i = 0; i + 3 <= length; ++i) {
        const char a = upper((unsigned char)name[i]), b = upper((unsigned char)name[i + 1]),
                   c = upper((unsigned char)name[i + 2]);
        if ((a == first[0] && b == first[1] && c == first[2]) || (a == second[0] && b == second[1] && c == second[2]))
            return true;
    }
    return false;
}

} // namespace

bool extractMOSBase::isSupplyName(const char* name)
{
    return holdsEitherWord(name, "VDD", "VCC", supplyNames());
}

bool extractMOSBase::isGroundName(const char* name)
{
    return holdsEitherWord(name, "VSS", "GND", groundNames());
}

// Wanted before getCoincidentEdges, which counts edges: a side split by a collinear vertex could
// count as two pairs and set off the bend correction on a straight gate.
void extractMOSBase::compressedRing(const gateRegion& r, std::vector<int>& cx, std::vector<int>& cy)
{
    const cdb::pointList ring(r.x, r.y, r.n, true);
    cx.clear();
    cy.clear();
    for (unsigned i = 0; i < ring.count(); ++i) {
        const cdb::Point p = ring.vertex(i);
        cx.push_back(p.x);
        cy.push_back(p.y);
    }
}

// Finding nothing is reported but stops nothing: gateStep then loops over an empty list and
// returns width 0.
int extractMOSBase::gateSearch(const gateRegion& r, short gateLayer, dbObjList<cdb::dbObj>& gates,
                               const char* family) const
{
    const int count = searchLayer(gates, r.boxes.search, gateLayer);
    if (count < 1) {
        const cdb::Rect& b = r.boxes.search;
        db::warn("%s %s has %d gate shapes at (%d %d) (%d %d)!\n", family, m_devName, count, b.x1, b.y1, b.x2, b.y2);
        marker(b, (std::string(family) + " device should have at least 1 gate terminal").c_str());
    }
    return count;
}

int extractMOSBase::gateStep(const gateRegion& r, short gateLayer, const termLayers* record, const char* family)
{
    dbObjList<cdb::dbObj> gates;
    gateSearch(r, gateLayer, gates, family);
    std::vector<int> cx, cy;
    compressedRing(r, cx, cy);
    int width = 0, named = 0;
    for (cdb::dbObj* gate : gates) {
        const unsigned gn = fillBuf(static_cast<cdb::shape*>(gate));
        // The search works on a box, so it can return figures that lie near the ring without
        // meeting it; these use up no name and are not measured.
        if (!polyOverlap(r.x, r.y, r.n, m_x, m_y, gn))
            continue;
        const char* name = "G";
        if (record) {
            if (named >= record->nPins) {
                db::warn("Found %d gate terminal shapes, only %d terms specified.\n", named, record->nPins);
                break;
            }
            // A touching shape uses up its name even when it has no net, so the names stay in step
            // with the order of the shapes.
            name = pinName(*record, named++);
        }
        cdb::net* net = gate->getNet();
        if (net && name)
            r.device->pin(net, name);
        // Reads the gate's vertices from the buffers, so nothing between fillBuf and here may load
        // another figure.
        width = measureGate(r, cx, cy, gn);
    }
    return width;
}

unsigned extractMOSBase::adjacentGates(const cdb::Rect& box, unsigned fn, short gateLayer) const
{
    dbObjList<cdb::dbObj> gates;
    searchLayer(gates, extractRing::grown(box, 1), gateLayer);
    unsigned adjacent = 0;
    // The gates' vertices are not copied into the buffers, which keep the
    // figure's.
    for (cdb::dbObj* gate : gates) {
        const std::vector<cdb::Point> pts = pointsOf(gate);
        for (unsigned i = 0; i < fn; ++i) {
            // One vertex of the figure inside the gate is enough, and the break keeps a gate
            // holding several of them from counting more than once.
            if (cdb::ptInPoly(pts.data(), unsigned(pts.size()), cdb::Point(m_x[i], m_y[i])) != 0) {
                ++adjacent;
                break;
            }
        }
    }
    return adjacent;
}

void extractMOSBase::storeLength(const gateRegion& r, const char* name, double dbu, bool asParam) const
{
    if (dbu >= kNone) {
        db::warn("MOS %s: %s could not be measured and is not set\n", r.instName.c_str(), name);
        return;
    }
    const double metres = dbu / dbuPerMetre();
    if (asParam)
        r.device->param(name, metres);
    else
        r.device->instProp(name, metres);
}

int extractMOSBase::measureGate(const gateRegion& r, const std::vector<int>& cx, const std::vector<int>& cy,
                                unsigned gn)
{
    // Each gate figure is measured on its own: the last one's values stand.
    int width = 0, length = 0;
    // With no coincident edge the width stays 0 and is still stored as "w", while the length stays
    // kNone and "l" is left unset with a warning.
    getCoincidentEdges(cx.data(), cy.data(), unsigned(cx.size()), m_x, m_y, gn, width, length);
    width = int(width * 0.5);
    r.device->param("w", double(width) / dbuPerMetre());
    storeLength(r, "l", length, true);
    return width;
}

// The buffers hold the same figure from fillBuf to getSA, which is why adjacentGates in between
// must not refill them. The search ends at the second figure that has a net; further ones are
// ignored.
extractMOSBase::sourceDrain extractMOSBase::findSourceDrain(const gateRegion& r, short diffLayer, short gateLayer)
{
    sourceDrain sd;
    dbObjList<cdb::dbObj> found;
    searchLayer(found, r.boxes.search, diffLayer);
    for (cdb::dbObj* figure : found) {
        const unsigned fn = fillBuf(static_cast<cdb::shape*>(figure));
        if (!polyOverlap(r.x, r.y, r.n, m_x, m_y, fn))
            continue;
        // Gates on the figure, which share it.
        sd.adjacentGates = adjacentGates(figure->bBox(), fn, gateLayer);
        // Because of this test, callers can use the nets of first and second without checking them
        // for null.
        if (!figure->getNet())
            continue;
        const int extent = getSA(r.x, r.y, r.n, m_x, m_y, fn);
        // "sa" belongs to the figure found first and "sb" to the second; which of them is the
        // source is settled later by the caller.
        if (!sd.first) {
            sd.first = static_cast<cdb::shape*>(figure);
            storeLength(r, "sa", extent, false);
        } else {
            sd.second = static_cast<cdb::shape*>(figure);
            storeLength(r, "sb", extent, false);
            break;
        }
    }
    return sd;
}

void extractMOSBase::setSourceDrainProps(const gateRegion& r, cdb::shape* figure, bool source,
                                         unsigned adjacentGates, int width)
{
    if (source)
        extractGeom::setSDProps(*r.device, m_view, figure, "as", "ps", "nrs", r.x, r.y, r.n, m_recMeasure,
                                adjacentGates, double(width));
    else
        extractGeom::setSDProps(*r.device, m_view, figure, "ad", "pd", "nrd", r.x, r.y, r.n, m_recMeasure,
                                adjacentGates, double(width));
}

void extractMOSBase::onlyOneTerminal(const gateRegion& r) const
{
    const cdb::Rect& b = r.boxes.search;
    db::error("MOS %s has only 1 source or drain terminal shape at (%d %d) (%d %d)!\n", m_devName, b.x1, b.y1,
              b.x2, b.y2);
    marker(b, "MOS device with only 1 S/D terminal");
}

void extractMOSBase::wellTerminal(const gateRegion& r, short layer, const char* word, const char* reason,
                                  const char* pin, const measureLayer* coverage, const measureLayer* distance,
                                  bool setSC, const char* family)
{
    const cdb::Rect& b = r.boxes.search;
    const cdb::Point corners[4] = {cdb::Point(b.x1, b.y1), cdb::Point(b.x2, b.y1), cdb::Point(b.x2, b.y2),
                                   cdb::Point(b.x1, b.y2)};
    dbObjList<cdb::dbObj> found;
    int count = searchLayer(found, b, layer);
    std::vector<cdb::dbObj*> kept;
    // With a coverage layer and a single figure, all four corners of the search box must be
    // covered. If one is not, the count drops to 0, so the warning below fires and no pin is set.
    if (coverage && count == 1) {
        bool covered = true;
        for (const cdb::Point& p : corners)
            covered = covered && coverage->covers(p.x, p.y);
        if (covered)
            kept.push_back(found.first());
        else
            count = 0;
    } else {
        kept = coveringFigures(found, b, "Object type %s not yet handled in extractMOS!\n", count);
    }
    if (count != 1) {
        db::warn("%s %s has %d %s terminal shapes, 1 expected at (%d %d) (%d %d)!\n", family, m_devName, count,
                 word, b.x1, b.y1, b.x2, b.y2);
        marker(b, reason);
    }
    // Runs even after a wrong count was reported. The first kept figure with a net gives the pin
    // and the distance, and the rest are dropped.
    for (cdb::dbObj* figure : kept) {
        cdb::net* net = figure->getNet();
        if (!net)
            continue;
        if (pin)
            r.device->pin(net, pin);
        if (setSC) {
            double d;
            if (distance) {
                d = extractGeom::nearestEdge(r.x, r.y, r.n, b, *distance);
                if (d >= DBL_MAX)
                    d = kNone;
            } else {
                const unsigned fn = fillBuf(static_cast<cdb::shape*>(figure));
                d = getSC(r.x, r.y, r.n, m_x, m_y, fn);
            }
            storeLength(r, "sc", d, false);
        }
        break;
    }
}
