/*
 * Derives everything geometric about a wire from its centre line, width, style and extensions.
 * Work on the points themselves goes to the centreLine helpers, which take the array and its count
 * together. Two shapes come out of it: segmentRect gives one rectangle per segment, which bBox
 * joins for three or more points, and buildOutline gives the ring used for area, perimeter, hit
 * tests and polygon conversion. Nothing derived is cached, so an edit shows in the next call. New
 * figures are made through the cell view, which may refuse them.
 */
#include "db_Path.h"

#include <QDataStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_CentreLine.h"
#include "db_FigureEdit.h"
#include "db_ObjTail.h"
#include "db_Outline.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Utils.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Sides are worked out in 64 bits and stored as the 32-bit value the
// figure's arithmetic gives (the caller keeps wires within range).
int32_t pathSide(int64_t v) { return int32_t(v); }

// A negative width or extension can swap the sides. With width -10 the half width is -5, so a wire
// at y 0 gets sides 5 and -5, which come back as -5 and 5.
Rect pathOrdered(const Rect& r)
{
    return Rect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

} // namespace

path::~path()
{
    delete[] m_points;
    m_points = nullptr;
    m_nPoints = 0;
}

int path::objType() const { return 8; }
const char* path::objName() const { return "PATH"; }

bool path::offGrid(int grid) const { return centreLine::offGrid(m_points, m_nPoints, grid); }

int path::reachFirst() const
{
    // Style bit 4 selects the stored extension and overrides the lower bits; otherwise bit 1 or 2
    // gives the half width, and neither gives 0. With width 100 and extension 30, style 4 reaches
    // 30, style 2 reaches 50 and style 0 reaches 0.
    const int s = style();
    if (s & 4)
        return m_beginExt;
    return (s & 3) ? m_width / 2 : 0;
}

int path::reachLast() const
{
    const int s = style();
    if (s & 4)
        return m_endExt;
    return (s & 3) ? m_width / 2 : 0;
}

// For width 20, style 0 and points (0,0), (100,0), (100,50), segment 0 is (0,-10),(110,10) and
// segment 1 is (90,-10),(110,50). They overlap in the corner square.
Rect path::segmentRect(unsigned k) const
{
    // The count is tested first: with no points, m_nPoints - 1 turned unsigned would be huge and
    // let nearly any k through.
    if (m_nPoints < 2 || k >= unsigned(m_nPoints - 1))
        kivThrowComposed("", "(int32_t)pt < m_nPoints - 1", "db_Path", __LINE__);
    // Inner vertices reach the half width, which closes Manhattan corners;
    // the path's own ends reach as its style says.
    const int64_t h = m_width / 2;
    const int64_t e = k > 0 ? h : reachFirst();
    const int64_t d = int64_t(k) + 2 != m_nPoints ? h : reachLast();
    const Point& p = m_points[k];
    const Point& q = m_points[k + 1];
    if (p.y == q.y && p.x != q.x) {
        // Reach e belongs to p and d to q whichever way the segment runs. From (100,0) to (0,0)
        // with e 30 and d 0, x spans 0 to 130.
        const bool right = p.x < q.x;
        return Rect(pathSide(right ? p.x - e : q.x - d), pathSide(p.y - h), pathSide(right ? q.x + d : p.x + e), pathSide(p.y + h));
    }
    if (p.x == q.x && p.y != q.y) {
        const bool up = p.y < q.y;
        return Rect(pathSide(p.x - h), pathSide(up ? p.y - e : q.y - d), pathSide(p.x + h), pathSide(up ? q.y + d : p.y + e));
    }
    // Diagonal and zero-length segments get the box of both points, grown on all sides by the
    // largest reach.
    const int64_t m = std::max({h, e, d});
    return Rect(pathSide(std::min(p.x, q.x) - m), pathSide(std::min(p.y, q.y) - m), pathSide(std::max(p.x, q.x) + m),
                pathSide(std::max(p.y, q.y) + m));
}

int path::rectXLo(unsigned k) { return segmentRect(k).x1; }
int path::rectYLo(unsigned k) { return segmentRect(k).y1; }
int path::rectXHi(unsigned k) { return segmentRect(k).x2; }
int path::rectYHi(unsigned k) { return segmentRect(k).y2; }

Rect path::bBox() const
{
    if (m_nPoints == 0)
        return Rect(0, 0, 0, 0);
    const int64_t h = m_width / 2;
    // Where an extension is 0, one- and two-point boxes reach the half
    // width instead.
    const int64_t b = m_beginExt ? m_beginExt : h, e = m_endExt ? m_endExt : h;
    const Point& p = m_points[0];
    if (m_nPoints == 1)
        return pathOrdered(Rect(pathSide(p.x - b), pathSide(p.y - h), pathSide(p.x + e), pathSide(p.y + h)));
    if (m_nPoints == 2) {
        const Point& q = m_points[1];
        // Axis-parallel pairs use the stored extensions as they are, zero included, and do not
        // look at the style. From (0,0) to (100,0) with width 20, begin 5 and end 0, the box is
        // (-5,-10),(100,10).
        if (p.x == q.x) {
            const bool up = p.y < q.y;
            return pathOrdered(Rect(pathSide(p.x - h), pathSide(up ? int64_t(p.y) - m_beginExt : int64_t(q.y) - m_endExt),
                                pathSide(p.x + h), pathSide(up ? int64_t(q.y) + m_endExt : int64_t(p.y) + m_beginExt)));
        }
        if (p.y == q.y) {
            const bool right = p.x < q.x;
            return pathOrdered(Rect(pathSide(right ? int64_t(p.x) - m_beginExt : int64_t(q.x) - m_endExt), pathSide(p.y - h),
                                pathSide(right ? int64_t(q.x) + m_endExt : int64_t(p.x) + m_beginExt), pathSide(p.y + h)));
        }
        Rect r = pathOrdered(Rect(pathSide(p.x - b), pathSide(p.y - b), pathSide(p.x + b), pathSide(p.y + b)));
        r.unionWith(pathOrdered(Rect(pathSide(q.x - e), pathSide(q.y - e), pathSide(q.x + e), pathSide(q.y + e))));
        return r;
    }
    Rect r;
    for (int32_t k = 0; k + 1 < m_nPoints; ++k) {
        const Rect s = segmentRect(unsigned(k));
        r.x1 = std::min(r.x1, s.x1);
        r.y1 = std::min(r.y1, s.y1);
        r.x2 = std::max(r.x2, s.x2);
        r.y2 = std::max(r.y2, s.y2);
    }
    // Without a width, a straight run can give a box with no thickness; it is widened by one unit
    // on both sides, so it spans 2.
    if (m_width <= 0) {
        if (r.x1 == r.x2) {
            --r.x1;
            ++r.x2;
        }
        if (r.y1 == r.y2) {
            --r.y1;
            ++r.y2;
        }
    }
    return pathOrdered(r);
}

void path::bBox(const Rect&)
{
    kivThrow("Hit unreachable code! ", "db_Path", __LINE__);
}

QRect path::qBox() const
{
    // A QRect made from two corners counts both of them, so its width() is one more than x2 - x1.
    const Rect r = bBox();
    return QRect(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2));
}

int path::left() const { return bBox().x1; }
int path::right() const { return bBox().x2; }
int path::bottom() const { return bBox().y1; }
int path::top() const { return bBox().y2; }

int path::coord(int index)
{
    return boxCoord(bBox(), index);
}

bool path::getSegAdjPts(const segment& seg, Point& before, Point& after) const
{
    return centreLine::segAdjPts(m_points, m_nPoints, seg, before, after);
}

bool path::getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const
{
    return centreLine::vertexAdjPts(m_points, m_nPoints, vtx, before, after);
}

void path::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    centreLine::segsInRect(m_points, m_nPoints, r, list, const_cast<path*>(this));
}

void path::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    centreLine::vertsInRect(m_points, m_nPoints, r, list, const_cast<path*>(this));
}

Point* path::buildOutline(unsigned& n, bool normalise) const
{
    // n goes in as the number of centre-line points and comes back as the number of outline
    // points, so read it only after the call. The caller frees the ring with delete[].
    n = unsigned(std::max(m_nPoints, 0));
    return cdb::createPolygon(m_points, n, m_width, static_cast<signed char>(style()), m_beginExt, m_endExt,
                              normalise);
}

int path::getNearestEdge(const Point& p, segment& seg, bool centre, bool outline) const
{
    // The best distance and its end points pass from the centre-line search into the outline
    // search. INT_MAX is returned when neither search runs, as for a single point without outline.
    int best = INT_MAX;
    Point a, b;
    if (centre && m_nPoints >= 2)
        best = centreLine::nearestSegment(m_points, m_nPoints, p, best, a, b);
    if (outline && m_nPoints >= 1) {
        unsigned n = 0;
        std::unique_ptr<Point[]> ring(buildOutline(n, false));
        // The closing edge first, then the edges in order.
        std::vector<Point> edges;
        edges.reserve(n + 1);
        // For a ring of points 0 to 3 the list is 3, 0, 1, 2, 3: five points, four edges, the
        // first of them closing the ring.
        edges.push_back(ring[n - 1]);
        edges.insert(edges.end(), ring.get(), ring.get() + n);
        best = centreLine::nearestSegment(edges.data(), int32_t(edges.size()), p, best, a, b);
    }
    seg.m_p1 = a;
    seg.m_p2 = b;
    seg.m_owner = nullptr;
    seg.m_box = Rect(0, 0, 0, 0);
    return best;
}

int path::getNearestVertex(const Point& p, vertex& vtx) const
{
    return centreLine::nearestVertex(m_points, m_nPoints, p, vtx, const_cast<path*>(this));
}

void path::scale(double factor, int grid)
{
    centreLine::scale(m_points, m_nPoints, factor, grid);
    m_width = truncCoord(m_width * factor);
}

void path::Move(cellView* cv, Point delta, bool reindex)
{
    centreLine::moveBy(m_points, m_nPoints, delta);
    afterMove(cv, this, reindex);
}

dbObj* path::Copy(cellView* cv, Point delta, short toLayer)
{
    std::vector<int> xs, ys;
    centreLine::split(m_points, m_nPoints, xs, ys);
    path* copy = cv->dbCreatePath(xs.data(), ys.data(), unsigned(xs.size()), toLayer == -1 ? layer() : toLayer,
                                  m_width, style(), m_beginExt, m_endExt);
    if (!copy)
        return nullptr;
    // The copy is created at the original's place, so the index must be rebuilt once it has moved.
    copy->Move(cv, delta, true);
    shareNet(this, copy);
    return copy;
}

dbObjList<dbObj>* path::Flatten(cellView* cv, cdb::transform& t, bool)
{
    std::vector<int> xs, ys;
    centreLine::place(m_points, m_nPoints, t, xs, ys);
    auto* list = new dbObjList<dbObj>;
    // Only the points go through the transform; width, style and extensions are passed on
    // unchanged.
    if (path* p = cv->dbCreatePath(xs.data(), ys.data(), unsigned(xs.size()), layer(), m_width, style(),
                                   m_beginExt, m_endExt))
        list->append(p);
    return list;
}

void path::Stretch(Point delta, segment* seg, bool keepDiagonals, bool addEnds)
{
    centreLine::stretchSegment(m_points, m_nPoints, delta, seg, keepDiagonals, addEnds);
}

void path::Stretch(Point delta, vertex* vtx)
{
    if (centreLine::stretchVertex(m_points, m_nPoints, delta, vtx))
        compressPoints();
}

// The cdb:: prefix is needed because these methods hide the type of the same name.
void path::transform(cdb::transform& t) { centreLine::turn(m_points, m_nPoints, t); }
void path::transform(cdb::transform64& t) { centreLine::turn(m_points, m_nPoints, t); }

void path::getTransformPoints(cdb::transform& t, QPolygon& out, double scale)
{
    centreLine::getTransformPoints(m_points, m_nPoints, t, out, scale);
}

void path::write(QDataStream& out)
{
    if (!centreLine::writable(out, m_points, m_nPoints, "path"))
        return;
    // Field order and size are part of the file format: the count takes 16 bits, the style 8 and
    // the other values 32.
    out << qint32(15) << qint32(13) << qint16(m_nPoints);
    for (int32_t i = 0; i < m_nPoints; ++i)
        out << qint32(m_points[i].x) << qint32(m_points[i].y);
    out << qint32(16) << qint8(style()) << qint32(18) << qint32(m_beginExt) << qint32(19) << qint32(m_endExt)
        << qint32(17) << qint32(m_width);
    // Must come last, as it writes the end-of-object token.
    writeObjectTail(out, this);
}

void path::dbPrint(FILE* f)
{
    const Rect r = bBox();
    fprintf(f, "\tPATH width %d layer %d nPoints %d bBox (%d %d),(%d %d)", m_width, layer(), m_nPoints, r.x1, r.y1,
            r.x2, r.y2);
}

unsigned path::nPoints() const { return unsigned(m_nPoints); }

Point* path::ptlist() const
{
    return centreLine::copyOf(m_points, m_nPoints);
}

void path::bias(int amount, int gridX, int gridY, short)
{
    // Both sides move by amount, so the width changes by twice that and stops at 0: width 100 with
    // amount -60 gives 0. The extensions stay.
    const int64_t w = int64_t(m_width) + 2 * int64_t(amount);
    m_width = w > 0 ? int32_t(std::min<int64_t>(w, INT_MAX)) : 0;
    if (m_nPoints < 2)
        return;
    // An end pushed outward along its end segment, when that is
    // axis-parallel.
    auto push = [&](Point& p, const Point& q) {
        if (p.x == q.x) {
            p.y = pathSide(int64_t(p.y) + (q.y <= p.y ? amount : -int64_t(amount)));
            if (gridY != 0)
                p.y = centreLine::snapToGrid(p.y, gridY);
        }
        if (p.y == q.y) {
            p.x = pathSide(int64_t(p.x) + (q.x <= p.x ? amount : -int64_t(amount)));
            if (gridX != 0)
                p.x = centreLine::snapToGrid(p.x, gridX);
        }
    };
    // With amount 5 and no grid, a wire from (0,0) to (100,0) ends up from (-5,0) to (105,0).
    push(m_points[0], m_points[1]);
    push(m_points[m_nPoints - 1], m_points[m_nPoints - 2]);
}

void path::ptlist(Point* pts, unsigned n, bool)
{
    centreLine::setPoints(m_points, m_nPoints, pts, n);
}

void path::ptlist(int* xs, int* ys, unsigned n, bool)
{
    centreLine::setPoints(m_points, m_nPoints, xs, ys, n);
}

shape* path::shapeToPoly(cellView* cv)
{
    unsigned n = 0;
    Point* ring = buildOutline(n, true);
    shape* poly = cv->dbCreatePolygon(ring, n, layer(), true);
    delete[] ring;
    if (!poly)
        return nullptr;
    // The net is handed over while the path still has it, as the deletion below takes the path off
    // its net.
    if (net* owner = getNet())
        poly->setNet(owner, true);
    cv->dbDeleteObj(this, false, true);
    return poly;
}

int path::length() const { return centreLine::length(m_points, m_nPoints); }

double path::area() const
{
    if (m_width < 1 || m_nPoints == 0)
        return 0.0;
    unsigned n = 0;
    // Measured on the outline because segment rectangles overlap at corners, and adding them up
    // would count those squares twice.
    std::unique_ptr<Point[]> ring(buildOutline(n, false));
    cdb::compressPoints(ring.get(), n, true);
    return areaPolygon(ring.get(), n);
}

int path::perimeter() const
{
    if (m_width <= 0)
        return length();
    unsigned n = 0;
    std::unique_ptr<Point[]> ring(buildOutline(n, false));
    if (!ring || n < 2)
        return 0;
    // The closing side is not counted.
    int64_t sum = 0;
    for (unsigned i = 1; i < n; ++i) {
        const double dx = double(int64_t(ring[i].x) - ring[i - 1].x), dy = double(int64_t(ring[i].y) - ring[i - 1].y);
        // Each side is cut to a whole number before it is added, so a side spanning 10 by 10
        // counts as 14.
        sum += int64_t(std::sqrt(dx * dx + dy * dy));
    }
    return int(sum);
}

bool path::ptInPoly(const QPoint& p) const
{
    return ptInPoly(Point(p.x(), p.y()));
}

bool path::ptInPoly(const Point& p) const
{
    unsigned n = 0;
    std::unique_ptr<Point[]> ring(buildOutline(n, false));
    return ring && cdb::ptInPoly(ring.get(), n, p) != 0;
}

bool path::manhattan() const { return centreLine::manhattan(m_points, m_nPoints); }

Point* path::createPolygon(Point*, unsigned& n, bool normalise) const
{
    // The caller must set n to something other than 0; beyond this test its value is ignored and
    // replaced by the path's own count.
    if (n == 0)
        return nullptr;
    return buildOutline(n, normalise);
}

void path::createPolygon(QPolygon& poly, bool normalise) const
{
    unsigned n = 0;
    std::unique_ptr<Point[]> ring(buildOutline(n, normalise));
    poly.resize(ring ? int(n) : 0);
    for (int i = 0; i < poly.size(); ++i)
        poly[i] = QPoint(ring[i].x, ring[i].y);
}

} // namespace cdb
