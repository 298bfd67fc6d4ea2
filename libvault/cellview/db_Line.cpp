/*
 * Implements an open polyline held as one owned array of points with its count, which every
 * resizing step must change together. Point edits and searches largely go to the shared centreLine
 * helpers, while boxes, hit tests, true length and joining are worked out here. Nothing derived is
 * cached: a box or length is computed from the points at each call, so it follows an edit at once.
 * New figures are made through the cell view, which may answer with null, and the methods here
 * check for that before they touch the result. Any step that replaces the array leaves pointers
 * taken from points() dangling.
 */
#include "db_Line.h"

#include <QDataStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_CentreLine.h"
#include "db_Edge.h"
#include "db_FigureEdit.h"
#include "db_ObjTail.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Replaces the array by a zero-filled one of n points.
void resized(Point*& pts, int32_t& count, unsigned n)
{
    // The old contents are gone after this, so a caller that still needs them must have copied
    // them first, as merge does.
    delete[] pts;
    pts = n ? new Point[n]() : nullptr;
    count = int32_t(n);
}

} // namespace

// Two points from the start let setLeft, setRight, setBottom and setTop work on a new line at
// once, since they ignore a line of fewer than two.
line::line() : m_points(new Point[2]()), m_nPoints(2) {}

line::~line()
{
    delete[] m_points;
    m_points = nullptr;
    m_nPoints = 0;
}

void line::nPoints(unsigned n)
{
    Point* next = n ? new Point[n]() : nullptr;
    // The smaller of both counts bounds the copy: going from 5 points to 3 drops the last two,
    // going from 3 to 5 leaves two zero points at the end. With n 0 nothing is copied, so the null
    // target is not written.
    std::copy(m_points, m_points + std::min<int64_t>(n, m_nPoints), next);
    delete[] m_points;
    m_points = next;
    m_nPoints = int32_t(n);
}

int line::objType() const { return 14; }
const char* line::objName() const { return "LINE"; }

bool line::offGrid(int grid) const { return centreLine::offGrid(m_points, m_nPoints, grid); }

Rect line::bBox() const
{
    // The default Rect is the starting value of the min/max loop and also the answer for a line
    // without points.
    Rect r;
    for (int32_t i = 0; i < m_nPoints; ++i) {
        r.x1 = std::min(r.x1, m_points[i].x);
        r.y1 = std::min(r.y1, m_points[i].y);
        r.x2 = std::max(r.x2, m_points[i].x);
        r.y2 = std::max(r.y2, m_points[i].y);
    }
    // Must come before the widening below, which is meant for real extents only. Points (0, 5) and
    // (10, 5) give the box (0, 3) to (10, 7).
    if (m_nPoints == 0)
        return r;
    // A line along an axis still gets a box that can be found and picked.
    if (r.x1 == r.x2) {
        r.x1 -= 2;
        r.x2 += 2;
    }
    if (r.y1 == r.y2) {
        r.y1 -= 2;
        r.y2 += 2;
    }
    return r;
}

void line::bBox(const Rect&)
{
    // The box is derived from the points and has no storage of its own, so there is nothing to
    // set.
    kivThrow("Hit unreachable code! ", "db_Line", __LINE__);
}

QRect line::qBox() const
{
    if (m_nPoints == 0)
        return QRect();
    int xlo = INT_MAX, xhi = INT_MIN, ylo = INT_MAX, yhi = INT_MIN;
    for (int32_t i = 0; i < m_nPoints; ++i) {
        xlo = std::min(xlo, m_points[i].x);
        xhi = std::max(xhi, m_points[i].x);
        ylo = std::min(ylo, m_points[i].y);
        yhi = std::max(yhi, m_points[i].y);
    }
    // Only x is widened here, unlike in bBox: points (3, 0) and (3, 10) give corners (1, 10) and
    // (5, 0), while a horizontal line keeps equal y values.
    if (xlo == xhi) {
        xlo -= 2;
        xhi += 2;
    }
    return QRect(QPoint(xlo, yhi), QPoint(xhi, ylo));
}

int line::left() const { return bBox().x1; }
int line::right() const { return bBox().x2; }
int line::bottom() const { return bBox().y1; }
int line::top() const { return bBox().y2; }

int line::coord(int index)
{
    return boxCoord(bBox(), index);
}

// Sets a coordinate of point 0, not the edge of the box: with points (0, 0) and (10, 0),
// setLeft(20) makes the box run from 10 to 20, so left() then returns 10.
void line::setLeft(int v)
{
    if (m_nPoints >= 2)
        m_points[0].x = v;
}

void line::setRight(int v)
{
    if (m_nPoints >= 2)
        m_points[1].x = v;
}

void line::setBottom(int v)
{
    if (m_nPoints >= 2)
        m_points[0].y = v;
}

void line::setTop(int v)
{
    if (m_nPoints >= 2)
        m_points[1].y = v;
}

bool line::getSegAdjPts(const segment& seg, Point& before, Point& after) const
{
    return centreLine::segAdjPts(m_points, m_nPoints, seg, before, after);
}

bool line::getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const
{
    return centreLine::vertexAdjPts(m_points, m_nPoints, vtx, before, after);
}

void line::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    centreLine::segsInRect(m_points, m_nPoints, r, list, const_cast<line*>(this));
}

void line::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    centreLine::vertsInRect(m_points, m_nPoints, r, list, const_cast<line*>(this));
}

int line::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    // Without a segment seg is cleared, and the distance INT_MAX loses against any real candidate
    // the caller compares it with.
    if (m_nPoints < 2) {
        seg.m_p1 = seg.m_p2 = Point();
        seg.m_owner = nullptr;
        seg.m_box = Rect(0, 0, 0, 0);
        return INT_MAX;
    }
    return centreLine::nearestSegment(m_points, m_nPoints, p, INT_MAX, seg.m_p1, seg.m_p2);
}

int line::getNearestVertex(const Point& p, vertex& vtx) const
{
    return centreLine::nearestVertex(m_points, m_nPoints, p, vtx, const_cast<line*>(this));
}

void line::scale(double factor, int grid)
{
    centreLine::scale(m_points, m_nPoints, factor, grid);
}

void line::Move(cellView* cv, Point delta, bool reindex)
{
    // The points are shifted first, so that afterMove sees the figure at its new place.
    centreLine::moveBy(m_points, m_nPoints, delta);
    afterMove(cv, this, reindex);
}

dbObj* line::Copy(cellView* cv, Point delta, short toLayer)
{
    std::vector<int> xs, ys;
    centreLine::split(m_points, m_nPoints, xs, ys);
    // The copy is created at the original position and moved afterwards. A toLayer of -1 stands
    // for this line's own layer.
    line* copy = cv->dbCreateLine(xs.data(), ys.data(), unsigned(xs.size()), toLayer == -1 ? layer() : toLayer);
    if (!copy)
        return nullptr;
    copy->Move(cv, delta, true);
    shareNet(this, copy);
    // dbCreateLine takes no width, so it has to be carried over separately.
    copy->width(m_width);
    return copy;
}

dbObjList<dbObj>* line::Flatten(cellView* cv, cdb::transform& t, bool)
{
    std::vector<int> xs, ys;
    centreLine::place(m_points, m_nPoints, t, xs, ys);
    auto* list = new dbObjList<dbObj>;
    // A refused line leaves the list empty; the caller gets a list in either case, never null.
    if (line* l = cv->dbCreateLine(xs.data(), ys.data(), unsigned(xs.size()), layer()))
        list->append(l);
    return list;
}

void line::Stretch(Point delta, segment* seg, bool keepDiagonals, bool addEnds)
{
    centreLine::stretchSegment(m_points, m_nPoints, delta, seg, keepDiagonals, addEnds);
}

void line::Stretch(Point delta, vertex* vtx)
{
    centreLine::stretchVertex(m_points, m_nPoints, delta, vtx);
}

void line::transform(cdb::transform& t) { centreLine::turn(m_points, m_nPoints, t); }
void line::transform(cdb::transform64& t) { centreLine::turn(m_points, m_nPoints, t); }

void line::getTransformPoints(cdb::transform& t, QPolygon& out, double scale)
{
    centreLine::getTransformPoints(m_points, m_nPoints, t, out, scale);
}

void line::write(QDataStream& out)
{
    // The count is stored in 16 bits: a longer line fails the save of its
    // view rather than being lost or written unreadable.
    if (m_nPoints > 32767) {
        db::error("Cannot store line with %d vertices (at most 32767)\n", m_nPoints);
        out.setStatus(QDataStream::WriteFailed);
        return;
    }
    // Order and integer sizes are the stored format, so a change here breaks reading of saved
    // data. A line of 3 points takes 10 bytes up to the count, 24 for the points and 8 for the
    // width entry, 42 in all before the tail.
    out << qint32(69) << qint32(13) << qint16(m_nPoints);
    for (int32_t i = 0; i < m_nPoints; ++i)
        out << qint32(m_points[i].x) << qint32(m_points[i].y);
    out << qint32(17) << qint32(m_width);
    writeObjectTail(out, this);
}

unsigned line::nPoints() const { return unsigned(m_nPoints); }

Point* line::ptlist() const
{
    return centreLine::copyOf(m_points, m_nPoints);
}

// Does nothing, because a line has no outline that could grow or shrink.
void line::bias(int, int, int, short) {}

void line::ptlist(Point* pts, unsigned n, bool)
{
    // An equal count reuses the array, so pointers from points() stay valid; the comparison is
    // done in 64 bits to avoid mixing signed and unsigned.
    if (int64_t(n) == m_nPoints) {
        std::copy(pts, pts + n, m_points);
        return;
    }
    // Filled before the old array goes: pts may point into it.
    Point* next = n ? new Point[n]() : nullptr;
    std::copy(pts, pts + n, next);
    delete[] m_points;
    m_points = next;
    m_nPoints = int32_t(n);
}

void line::ptlist(int* xs, int* ys, unsigned n, bool)
{
    if (int64_t(n) != m_nPoints)
        resized(m_points, m_nPoints, n);
    for (unsigned i = 0; i < n; ++i)
        m_points[i] = Point(xs[i], ys[i]);
}

shape* line::shapeToPoly(cellView*)
{
    kivThrow("Hit unreachable code! ", "db_Line", __LINE__);
}

int line::length() const { return centreLine::length(m_points, m_nPoints); }

int line::getLength() const
{
    double sum = 0;
    for (int32_t i = 1; i < m_nPoints; ++i) {
        // The subtraction is done in 64 bits because the difference of two int coordinates can
        // exceed an int. Points (0, 0), (2, 2), (4, 4) sum to 5.65 and give 5; truncating each
        // segment would give 4.
        const double dx = double(int64_t(m_points[i].x) - m_points[i - 1].x);
        const double dy = double(int64_t(m_points[i].y) - m_points[i - 1].y);
        sum += std::sqrt(dx * dx + dy * dy);
    }
    return truncCoord(sum);
}

bool line::ptInPoly(const Point& p, bool ends) const
{
    // Writing the bound as k + 1 keeps lines of 0 or 1 point out of the loop, so they contain no
    // point.
    for (int32_t k = 0; k + 1 < m_nPoints; ++k)
        if (Edge(m_points[k], m_points[k + 1]).contains(p, ends))
            return true;
    return false;
}

bool line::ptInPoly(const QPoint& p, bool ends) const
{
    return ptInPoly(Point(p.x(), p.y()), ends);
}

bool line::ptInPoly(const QPoint& p) const { return ptInPoly(p, true); }
bool line::ptInPoly(const Point& p) const { return ptInPoly(p, true); }

bool line::ptInRect(Rect& r) const
{
    for (int32_t k = 0; k + 1 < m_nPoints; ++k)
        if (Edge(m_points[k], m_points[k + 1]).crosses(r, true))
            return true;
    return false;
}

bool line::ptInRect(QRect& q) const
{
    // The corners are sorted because a QRect such as the one from qBox has the larger y as its
    // top. The corners (1, 10) and (5, 0) become Rect(1, 0, 5, 10).
    Rect r(std::min(q.left(), q.right()), std::min(q.top(), q.bottom()), std::max(q.left(), q.right()),
           std::max(q.top(), q.bottom()));
    return ptInRect(r);
}

bool line::manhattan() const { return centreLine::manhattan(m_points, m_nPoints); }

bool line::addPoint(Point* p)
{
    centreLine::addPoint(m_points, m_nPoints, *p, "db_Line", "m_nPoints > 0");
    // The result is constant and tells the caller nothing about the edit.
    return true;
}

Point line::deletePoint(unsigned k)
{
    return centreLine::deletePoint(m_points, m_nPoints, k, "db_Line", "nPoint < (uint32_t) m_nPoints");
}

vertex* line::addVertex(Point& p)
{
    return centreLine::addVertex(m_points, m_nPoints, p, this);
}

line* line::deleteSeg(cellView* cv, segment* s)
{
    // A negative result means there is no middle segment left to split at; otherwise the segment
    // runs from point k to k + 1.
    const int k = centreLine::cutEndSegment(m_points, m_nPoints, s);
    // A middle segment: the split-off part is made first, so that a
    // refusal loses nothing.
    if (k < 0 || !cv)
        return nullptr;
    // With 5 points and k = 1 the new line gets points 2 to 4, which is 5 - 1 - 1 = 3 of them, and
    // this line keeps points 0 and 1.
    line* rest = cv->dbCreateLine(m_points + k + 1, unsigned(m_nPoints - k - 1), layer());
    if (rest)
        centreLine::truncate(m_points, m_nPoints, k + 1);
    return rest;
}

bool line::compressPoints()
{
    return centreLine::compress(m_points, m_nPoints);
}

void line::reshape(int* xs, int* ys, int n)
{
    centreLine::reshape(m_points, m_nPoints, xs, ys, n, true);
}

line* line::merge(line* other, cellView* cv)
{
    if (!other || other == this || getNet() != other->getNet() || m_nPoints < 1 || other->m_nPoints < 1)
        return nullptr;
    // Working copies are needed because resized frees this line's array before the joined points
    // are stored.
    const std::vector<Point> a(m_points, m_points + m_nPoints);
    const std::vector<Point> b(other->m_points, other->m_points + other->m_nPoints);
    std::vector<Point> joined;
    // The first matching pair of ends wins, and the shared point is taken once, hence the + 1 on
    // the second part. Joining (0, 0), (10, 0) with (20, 0), (10, 0) matches back to back, so the
    // other line is read in reverse: (0, 0), (10, 0), (20, 0).
    if (a.back() == b.front()) {
        joined = a;
        joined.insert(joined.end(), b.begin() + 1, b.end());
    } else if (a.back() == b.back()) {
        joined = a;
        joined.insert(joined.end(), b.rbegin() + 1, b.rend());
    } else if (a.front() == b.front()) {
        joined.assign(a.rbegin(), a.rend());
        joined.insert(joined.end(), b.begin() + 1, b.end());
    } else if (a.front() == b.back()) {
        // Here the other line leads, so the result starts at its first point and both keep their
        // direction.
        joined = b;
        joined.insert(joined.end(), a.begin() + 1, a.end());
    } else {
        return nullptr;
    }
    resized(m_points, m_nPoints, unsigned(joined.size()));
    std::copy(joined.begin(), joined.end(), m_points);
    // Without a view the other line is left as it was, still holding its points.
    if (cv)
        cv->dbDeleteObj(other, false, true);
    return this;
}

} // namespace cdb
