/*
 * Implements a polygon as queries and edits on a closed ring of points. Queries read the ring
 * through the point list, while the reshaping edits copy it with vertices(), change the copy and
 * hand it back through setPtlist. Edges and vertices named by a caller's handle are found by
 * comparing coordinates, not by index, so a handle has to carry the current position to match.
 * Edits that store with the compress flag may reorder the ring, so an index taken before one
 * should not be used after it.
 */
#include "db_Polygon.h"

#include <QDataStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_ObjTail.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Utils.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Caps at INT_MAX because converting a larger double to int is undefined. Fractions are dropped,
// so 3.2 and 3.9 both become 3 and tie in the nearest searches.
int polyTruncDistance(double d)
{
    d = std::fabs(d);
    return d >= double(INT_MAX) ? INT_MAX : int(d);
}

// Adds as unsigned, so an overflow wraps around instead of being undefined: INT_MAX plus 1 gives
// INT_MIN.
int32_t polyWrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

// Slope classes of an edge for the stretch rule.
bool isVertical(const Point& a, const Point& b) { return a.x == b.x && a.y != b.y; }
bool isHorizontal(const Point& a, const Point& b) { return a.y == b.y && a.x != b.x; }
bool is45(const Point& a, const Point& b)
{
    // The differences are taken in 64 bits because two 32-bit coordinates can lie further apart
    // than an int holds. Testing dx against 0 keeps a zero-length edge from counting as 45
    // degrees.
    const int64_t dx = int64_t(b.x) - a.x, dy = int64_t(b.y) - a.y;
    return dx != 0 && (dx == dy || dx == -dy);
}

// dy/dx truncated, 2147483647 for a vertical edge; the intercept truncated.
double polySlopeOf(const Point& a, const Point& b)
{
    if (a.x == b.x)
        return 2147483647.0;
    // Truncation makes this coarse, 1.5 becoming 1, but the slide helpers are called only for
    // 45-degree neighbours, whose slope is exactly 1 or -1.
    return std::trunc((double(b.y) - a.y) / (double(b.x) - a.x));
}
double polyInterceptOf(const Point& a, double slope)
{
    return double(truncCoord(a.y - slope * a.x));
}

// End e of a moved edge slides along the neighbour edge e-n to the new
// abscissa x' (vertical edge) or ordinate y' (horizontal edge).
void slideToX(Point& e, const Point& n, int x)
{
    // Reads e's old position to find the line, so it must run before the caller changes e.x. With
    // n (0,0), e (10,10) and x 15, the slope is 1 and the intercept 0, so e.y becomes 15 and the
    // neighbour stays at 45 degrees.
    const double s = polySlopeOf(n, e), c = polyInterceptOf(e, s);
    e.y = truncCoord(s * x + c);
}
void slideToY(Point& e, const Point& n, int y)
{
    const double s = polySlopeOf(n, e), c = polyInterceptOf(e, s);
    // The division relies on the callers' is45 test, which rules out a zero slope. With n (0,10),
    // e (10,0) and y -5, the slope is -1 and the intercept 10, giving x 15.
    e.x = truncCoord((y - c) / s);
}

} // namespace

polygon::~polygon() = default;

int polygon::objType() const { return 9; }
const char* polygon::objName() const { return "POLYGON"; }

std::vector<Point> polygon::vertices() const
{
    std::vector<Point> v(m_points.count());
    for (unsigned i = 0; i < v.size(); ++i)
        v[i] = m_points.vertex(i);
    return v;
}

bool polygon::offGrid(int grid) const
{
    // A grid of 0 means no grid, so nothing is off it.
    if (grid == 0)
        return false;
    for (unsigned i = 0, n = m_points.count(); i < n; ++i) {
        const Point p = m_points.vertex(i);
        if (offGridCoord(p.x, grid) || offGridCoord(p.y, grid))
            return true;
    }
    return false;
}

Rect polygon::bBox() const
{
    // The stored points carry every coordinate, also in the compact form.
    const unsigned stored = m_points.isCompact() ? m_points.count() / 2 : m_points.count();
    const Point* p = m_points.points();
    // For an empty ring the loop does not run and the default Rect is returned as it stands.
    Rect r;
    for (unsigned i = 0; i < stored; ++i) {
        r.x1 = std::min(r.x1, p[i].x);
        r.y1 = std::min(r.y1, p[i].y);
        r.x2 = std::max(r.x2, p[i].x);
        r.y2 = std::max(r.y2, p[i].y);
    }
    return r;
}

void polygon::bBox(const Rect&)
{
    kivThrow("Hit unreachable code! ", "db_Polygon", __LINE__);
}

QRect polygon::qBox() const
{
    const Rect r = bBox();
    // A QRect built from two corner points includes both, so a box from 0 to 10 reports a width of
    // 11.
    return QRect(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2));
}

int polygon::left() const { return bBox().x1; }
int polygon::right() const { return bBox().x2; }
int polygon::bottom() const { return bBox().y1; }
int polygon::top() const { return bBox().y2; }

int polygon::coord(int index)
{
    const Rect r = bBox();
    switch (index) {
    case 0: return r.x1;
    case 1: return r.y1;
    case 2: return r.x2;
    case 3: return r.y2;
    default: return 0;
    }
}

bool polygon::getSegAdjPts(const segment& seg, Point& before, Point& after) const
{
    // Without a matching edge the caller gets the segment's own ends back, along with false.
    before = seg.m_p1;
    after = seg.m_p2;
    const unsigned n = m_points.count();
    for (unsigned i = 0; i < n; ++i) {
        const unsigned a = (i + n - 1) % n;
        const Point pa = m_points.vertex(a), pb = m_points.vertex(i);
        if ((pa == seg.m_p1 && pb == seg.m_p2) || (pa == seg.m_p2 && pb == seg.m_p1)) {
            // The two points follow ring order, not the direction of seg. In a ring A B C D, both
            // B-C and C-B give A as before and D as after, so for the reversed segment, before
            // adjoins m_p2.
            before = m_points.vertex((a + n - 1) % n);
            after = m_points.vertex((i + 1) % n);
            return true;
        }
    }
    return false;
}

// Without a match, before and after are left untouched, unlike in getSegAdjPts. If several
// vertices share the position, the first in ring order is used.
bool polygon::getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const
{
    const unsigned n = m_points.count();
    for (unsigned i = 0; i < n; ++i)
        if (m_points.vertex(i) == vtx.m_point) {
            before = m_points.vertex((i + n - 1) % n);
            after = m_points.vertex((i + 1) % n);
            return true;
        }
    return false;
}

void polygon::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    // The borders count as inside. An edge is listed only when both its ends are inside, so one
    // that merely crosses the rectangle is not.
    auto inside = [&r](const Point& p) { return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2; };
    const unsigned n = m_points.count();
    for (unsigned i = 0; i < n; ++i) {
        const Point a = m_points.vertex((i + n - 1) % n), b = m_points.vertex(i);
        segment* s = new segment(a, b);
        // The const_cast is needed because the handle keeps a non-const pointer to its owner,
        // though this query changes nothing in the polygon.
        s->m_owner = const_cast<polygon*>(this);
        if (inside(a) && inside(b))
            list->prepend(s);
        else
            delete s;
    }
}

void polygon::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    for (unsigned i = 0, n = m_points.count(); i < n; ++i) {
        const Point p = m_points.vertex(i);
        if (p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2) {
            vertex* v = new vertex(p);
            v->m_owner = const_cast<polygon*>(this);
            list->prepend(v);
        }
    }
}

int polygon::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    const unsigned n = m_points.count();
    int best = INT_MAX;
    Point a, b;
    for (unsigned i = 0; i < n; ++i) {
        const Point pa = m_points.vertex((i + n - 1) % n), pb = m_points.vertex(i);
        const int d = polyTruncDistance(segment(pa, pb).DistanceToPoint(p));
        // The strict comparison keeps the first edge among equal truncated distances, beginning
        // with the closing edge. An empty ring returns INT_MAX and default points.
        if (d < best) {
            best = d;
            a = pa;
            b = pb;
        }
    }
    seg.m_p1 = a;
    seg.m_p2 = b;
    // The owner is cleared here, whereas getNearestVertex sets it to this polygon; a caller that
    // needs it must fill it in.
    seg.m_owner = nullptr;
    return best;
}

int polygon::getNearestVertex(const Point& p, vertex& vtx) const
{
    int best = INT_MAX;
    Point found;
    for (unsigned i = 0, n = m_points.count(); i < n; ++i) {
        const Point v = m_points.vertex(i);
        const double dx = double(int32_t(uint32_t(p.x) - uint32_t(v.x)));
        const double dy = double(int32_t(uint32_t(p.y) - uint32_t(v.y)));
        const int d = polyTruncDistance(std::sqrt(dx * dx + dy * dy));
        if (d < best) {
            best = d;
            found = v;
        }
    }
    vtx.m_point = found;
    vtx.m_owner = const_cast<polygon*>(this);
    return best;
}

void polygon::scale(double factor, int grid)
{
    m_points.scale(factor, grid);
}

void polygon::Move(cellView* cv, Point delta, bool reindex)
{
    // A unit matrix with the delta as translation. The member transform() would not do, because it
    // turns about the translation and a unit matrix then leaves each point where it was.
    cdb::transform shift(1, 0, 0, 1, delta.x, delta.y);
    m_points.transform(shift);
    // Runs after the points have changed, since the view's box has to grow by the new box.
    afterMove(cv, this, reindex);
}

dbObj* polygon::Copy(cellView* cv, Point delta, short toLayer)
{
    const unsigned n = m_points.count();
    std::vector<int> xs(n), ys(n);
    for (unsigned i = 0; i < n; ++i) {
        const Point p = m_points.vertex(i);
        xs[i] = p.x;
        ys[i] = p.y;
    }
    shape* copy = cv->dbCreatePolygon(xs.data(), ys.data(), n, toLayer == -1 ? layer() : toLayer, false);
    if (!copy)
        return nullptr;
    // The copy is created at the original position and moved afterwards, with reindexing on so
    // that the layer's index follows it.
    copy->Move(cv, delta, true);
    shareNet(this, copy);
    return copy;
}

dbObjList<dbObj>* polygon::Flatten(cellView* cv, cdb::transform& t, bool)
{
    std::vector<Point> v = vertices();
    for (Point& p : v)
        p = placePoint(p, t);
    // The list is returned even when the view refuses the polygon; it is then empty, not null.
    // Unlike Copy, this does not put the new figure on this polygon's net.
    auto* list = new dbObjList<dbObj>;
    if (shape* s = cv->dbCreatePolygon(v.data(), unsigned(v.size()), layer(), false))
        list->append(s);
    return list;
}

// Changes a copy of the ring and stores it only if some edge matched. An axis-parallel edge moves
// across itself only, so a vertical edge ignores delta.y: (10,0)-(10,10) moved by (3,7) becomes
// (13,0)-(13,10). Every edge that matches when the loop reaches it is moved.
void polygon::Stretch(Point delta, segment* seg, bool keep45, bool)
{
    if (!seg || (delta.x == 0 && delta.y == 0))
        return;
    std::vector<Point> v = vertices();
    const unsigned n = unsigned(v.size());
    // Copies of the ends asked for, compared with each edge in turn; seg itself is updated only
    // after the loop.
    const Point s1 = seg->m_p1, s2 = seg->m_p2;
    bool matched = false;
    Point lastA, lastB;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned ia = (i + n - 1) % n, ib = i;
        Point& a = v[ia];
        Point& b = v[ib];
        if (!((a == s1 && b == s2) || (a == s2 && b == s1)))
            continue;
        matched = true;
        // a's neighbour is the edge before, b's the edge after.
        const Point na = v[(ia + n - 1) % n], nb = v[(ib + 1) % n];
        int dx = delta.x, dy = delta.y;
        if (a.x == b.x && a.y != b.y) {
            const int x = polyWrapAdd(a.x, dx);
            if (keep45) {
                // The slides come before a.x and b.x are assigned, because both the 45-degree test
                // and the line through the neighbour need the old ends.
                if (is45(na, a))
                    slideToX(a, na, x);
                if (is45(nb, b))
                    slideToX(b, nb, x);
            }
            a.x = b.x = x;
        } else if (a.y == b.y && a.x != b.x) {
            const int y = polyWrapAdd(a.y, dy);
            if (keep45) {
                if (is45(na, a))
                    slideToY(a, na, y);
                if (is45(nb, b))
                    slideToY(b, nb, y);
            }
            a.y = b.y = y;
        } else {
            // A zero component is filled in so that the motion is across a
            // 45-degree edge.
            const bool negative = polySlopeOf(a, b) < 0;
            // For an edge of slope 1, delta (0,4) becomes (-4,4); for slope -1 it becomes (4,4).
            // Both components cannot be zero here, as that case returned at the top. A delta with
            // two non-zero components is used as given.
            if (dx == 0)
                dx = negative ? dy : -dy;
            if (dy == 0)
                dy = negative ? dx : -dx;
            if (is45(a, b)) {
                // Each end moves only as its neighbour's direction allows, so that the neighbour
                // keeps its angle. Edge (0,0)-(10,10) with motion (-4,4), a horizontal neighbour
                // at the first end and a vertical one at the second, becomes (-4,0)-(10,14), still
                // at 45 degrees. Next to a neighbour of another slope the end stays put.
                auto slide = [dx, dy](Point& e, const Point& nbr) {
                    if (isVertical(nbr, e)) {
                        e.y = polyWrapAdd(e.y, dy);
                    } else if (isHorizontal(nbr, e)) {
                        e.x = polyWrapAdd(e.x, dx);
                    } else if (is45(nbr, e)) {
                        e.x = polyWrapAdd(e.x, dx);
                        e.y = polyWrapAdd(e.y, dy);
                    }
                };
                slide(a, na);
                slide(b, nb);
            } else {
                // An edge at any other angle is shifted whole, and its neighbours change
                // direction.
                a = Point(polyWrapAdd(a.x, dx), polyWrapAdd(a.y, dy));
                b = Point(polyWrapAdd(b.x, dx), polyWrapAdd(b.y, dy));
            }
        }
        lastA = a;
        lastB = b;
    }
    if (!matched)
        return;
    // The handle takes the moved ends, so a further stretch with it can find the edge again. With
    // several matches it follows the last one.
    seg->m_p1 = lastA;
    seg->m_p2 = lastB;
    m_points.setPtlist(v.data(), n, true);
}

void polygon::Stretch(Point delta, vertex* vtx)
{
    if (!vtx)
        return;
    std::vector<Point> v = vertices();
    bool moved = false;
    // No break after a match: vertices that coincide at this position move together.
    for (Point& p : v)
        if (p == vtx->m_point) {
            p = Point(polyWrapAdd(p.x, delta.x), polyWrapAdd(p.y, delta.y));
            moved = true;
        }
    if (!moved)
        return;
    // The handle moves with the vertex; left at the old position it would no longer match on the
    // next call.
    vtx->m_point = Point(polyWrapAdd(vtx->m_point.x, delta.x), polyWrapAdd(vtx->m_point.y, delta.y));
    m_points.setPtlist(v.data(), unsigned(v.size()), true);
}

template <class T>
void polygon::turn(T& t)
{
    if (t.identity)
        return;
    std::vector<Point> v = vertices();
    const double m0 = t.m0, m1 = t.m1, m2 = t.m2, m3 = t.m3, tx = t.tx, ty = t.ty;
    const int tix = int(t.tx), tiy = int(t.ty);
    for (Point& p : v) {
        // The translation is taken off before the matrix and added back after it, which makes it
        // the fixed centre. A quarter turn (m0 0, m1 1, m2 -1, m3 0) about (10,0) takes (15,0) to
        // offset (5,0), then (0,5), then (10,5).
        const double x = double(p.x) - tix, y = double(p.y) - tiy;
        p = Point(truncCoord(m0 * x + m2 * y + tx), truncCoord(m1 * x + m3 * y + ty));
    }
    m_points.setPtlist(v.data(), unsigned(v.size()), true);
}

void polygon::transform(cdb::transform& t) { turn(t); }
void polygon::transform(cdb::transform64& t) { turn(t); }

void polygon::getTransformPoints(cdb::transform& t, QPolygon& out, double scale)
{
    for (unsigned i = 0, n = m_points.count(); i < n; ++i) {
        Point p = m_points.vertex(i);
        if (!t.identity) {
            const double x = p.x, y = p.y;
            // Here the translation really moves the point, whereas turn() uses it as a centre. The
            // stored vertices are not changed.
            p = Point(truncCoord(t.m0 * x + t.m2 * y + t.tx), truncCoord(t.m1 * x + t.m3 * y + t.ty));
        }
        if (scale != 1.0)
            p = Point(truncCoord(p.x / scale), truncCoord(p.y / scale));
        // Indexing does not grow the QPolygon, so out needs at least as many points as the ring
        // has vertices.
        out[int(i)] = QPoint(p.x, p.y);
    }
}

void polygon::write(QDataStream& out)
{
    // A degenerate polygon is left out with a warning (a reader drops it
    // anyway). One the file cannot hold fails the save of its view: the
    // stream is marked failed and the old file stays.
    const unsigned n = m_points.count();
    if (n < 3) {
        db::warnNoPrompt("Skipping polygon with %d %s\n", int(n), n == 1 ? "vertex" : "vertices");
        return;
    }
    // The vertex count is stored as a signed 16-bit number, which ends at 32767.
    if (n > 32767) {
        db::error("Cannot store polygon with %d vertices (at most 32767)\n", int(n));
        out.setStatus(QDataStream::WriteFailed);
        return;
    }
    // All vertices are checked before the first value is written, so a refused polygon leaves no
    // partial record in the stream.
    for (unsigned i = 0; i < n; ++i) {
        const Point p = m_points.vertex(i);
        if (p.x == INT_MAX || p.x == INT_MIN || p.y == INT_MAX || p.y == INT_MIN) {
            db::error("Cannot store polygon with %d vertices: bad vertex (%d %d)\n", int(n), p.x, p.y);
            out.setStatus(QDataStream::WriteFailed);
            return;
        }
    }
    // The count takes 16 bits and is followed by x and y of each vertex in 32 bits each, so four
    // vertices take 4 + 4 + 2 + 32 = 42 bytes before the tail. A reader has to follow the same
    // order and widths.
    out << qint32(12) << qint32(13) << qint16(n);
    for (unsigned i = 0; i < n; ++i) {
        const Point p = m_points.vertex(i);
        out << qint32(p.x) << qint32(p.y);
    }
    writeObjectTail(out, this);
}

void polygon::dbPrint(FILE* f)
{
    const Rect r = bBox();
    fprintf(f, "\tPOLYGON layer %d nPoints %d bBox (%d %d),(%d %d)", layer(), int(m_points.count()), r.x1, r.y1,
            r.x2, r.y2);
}

unsigned polygon::nPoints() const { return m_points.count(); }

Point* polygon::ptlist() const
{
    const unsigned n = m_points.count();
    // An empty ring gives null rather than a zero-length array.
    if (n == 0)
        return nullptr;
    Point* out = new Point[n];
    for (unsigned i = 0; i < n; ++i)
        out[i] = m_points.vertex(i);
    return out;
}

void polygon::bias(int amount, int gridX, int gridY, short)
{
    const std::vector<Point> in = vertices();
    const unsigned n = unsigned(in.size());
    if (n == 0)
        return;
    std::vector<Point> out(n);
    auto unit = [](double x, double y) {
        double len = std::sqrt(x * x + y * y);
        // A zero vector stays zero instead of being divided by zero; the straight-corner case
        // below depends on this.
        if (len == 0)
            len = 1;
        return PointF(x / len, y / len);
    };
    for (unsigned i = 0; i < n; ++i) {
        const Point& c = in[i];
        const Point& prev = in[(i + n - 1) % n];
        const Point& next = in[(i + 1) % n];
        // u and w point from the corner to its two neighbours, and j is the direction halfway
        // between them.
        const PointF u = unit(double(prev.x) - c.x, double(prev.y) - c.y);
        const PointF w = unit(double(next.x) - c.x, double(next.y) - c.y);
        const PointF j = unit(u.x + w.x, u.y + w.y);
        // The cross product of u and j is the sine of half the corner angle. Dividing by it
        // lengthens the step so that both edges shift by the full amount. Its sign flips at a
        // reflex corner, where the bisector points outward.
        const double l = u.y * j.x - u.x * j.y;
        double mx, my;
        if (l != 0) {
            // For corner (0,0) of a counter-clockwise square and amount 2, j is (0.707,0.707) and
            // l is 0.707, so the corner moves to (-2,-2).
            mx = j.x * (-amount / l);
            my = j.y * (-amount / l);
        } else {
            // On a straight run u and w cancel and j is zero, so the point moves at right angles
            // to the edge. Midpoint (5,0) of a bottom edge running to the right has u (-1,0) and
            // goes down by amount. A non-zero j here means the ring folds back on itself, hence
            // the warning.
            mx = amount * -u.y;
            my = amount * u.x;
            if (j.x != 0 || j.y != 0)
                db::warnNoPrompt("Colinear point in polygon, bias result will be incorrect!\n");
        }
        out[i] = Point(polyWrapAdd(c.x, truncCoord(mx)), polyWrapAdd(c.y, truncCoord(my)));
    }
    auto snapTo = [](int v, int grid) {
        // Rounds to the nearest grid line, halves away from zero: on grid 10, 14 gives 10, 15
        // gives 20 and -15 gives -20.
        const double q = double(v) / grid;
        return truncCoord(grid * std::trunc(v > 0 ? q + 0.5 : q - 0.5));
    };
    // Snapping follows the offset, so a corner can end up by other than the exact amount from its
    // old edges. A grid of 0 leaves that axis unsnapped.
    for (Point& p : out) {
        if (gridX != 0)
            p.x = snapTo(p.x, gridX);
        if (gridY != 0)
            p.y = snapTo(p.y, gridY);
    }
    m_points.setPtlist(out.data(), n, true);
}

void polygon::ptlist(Point* pts, unsigned n, bool compress)
{
    if (n >= 3)
        m_points.setPtlist(pts, n, compress);
}

void polygon::ptlist(int* xs, int* ys, unsigned n, bool compress)
{
    if (n >= 3)
        m_points.setPtlist(xs, ys, n, compress);
}

shape* polygon::shapeToPoly(cellView*)
{
    compressPoints();
    // Returns this very object, not a copy, so the caller gets no new figure to delete.
    return this;
}

int polygon::length() const { return 0; }
double polygon::area() const { return m_points.area(); }
int polygon::perimeter() const { return m_points.perimeter(); }

bool polygon::ptInPoly(const QPoint& p) const
{
    const std::vector<Point> v = vertices();
    // The cdb:: prefix is needed because the member of the same name hides the free function.
    return !v.empty() && cdb::ptInPoly(v.data(), unsigned(v.size()), p) != 0;
}

bool polygon::ptInPoly(const Point& p) const
{
    return ptInPoly(QPoint(p.x, p.y));
}

bool polygon::manhattan() const
{
    const unsigned n = m_points.count();
    for (unsigned i = 0; i < n; ++i) {
        const Point a = m_points.vertex((i + n - 1) % n), b = m_points.vertex(i);
        // An edge fails only if both coordinates change, so zero-length edges pass and an empty
        // ring counts as manhattan.
        if (a.x != b.x && a.y != b.y)
            return false;
    }
    return true;
}

void polygon::compressPoints()
{
    bool unused1 = false, unused2 = false;
    m_points.compressPoints(unused1, unused2);
}

void polygon::setFirstVertex(int i)
{
    m_points.setFirstVertex(i, int(m_points.count()));
}

bool polygon::selfIntersecting() const
{
    return m_points.isSelfIntersecting(true);
}

vertex* polygon::addVertex(Point& p)
{
    std::vector<Point> v = vertices();
    const unsigned n = unsigned(v.size());
    int best = INT_MAX;
    unsigned after = 0;
    Point foot;
    // Edges v[i] -> v[i+1], the closing edge last.
    for (unsigned i = 0; i < n; ++i) {
        const Point& a = v[i];
        const Point& b = v[(i + 1) % n];
        const double ex = double(b.x) - a.x, ey = double(b.y) - a.y;
        const double len2 = ex * ex + ey * ey;
        // t is the position of the projection along the edge, 0 at a and 1 at b. For a (0,0), b
        // (10,0) and p (4,3) it is 0.4, giving foot (4,0) at distance 3. A zero-length edge uses t
        // 0, which avoids dividing by zero.
        const double t = len2 == 0 ? 0.0 : ((double(p.x) - a.x) * ex + (double(p.y) - a.y) * ey) / len2;
        const Point f(PointF(a.x + t * ex, a.y + t * ey));
        const double dx = double(p.x) - f.x, dy = double(p.y) - f.y;
        const int d = polyTruncDistance(std::sqrt(dx * dx + dy * dy));
        if (d < best) {
            best = d;
            after = i;
            foot = f;
        }
    }
    if (n > 0) {
        // The point goes right behind the start of its edge; for the closing edge that is the end
        // of the vector.
        v.insert(v.begin() + after + 1, foot);
        // Compress is off here, unlike in the stretch and reshape edits, because the new point
        // lies on its edge's line and adds nothing to the outline.
        m_points.setPtlist(v.data(), unsigned(v.size()), false);
    }
    // A handle is returned even for an empty ring, although nothing was inserted.
    vertex* out = new vertex(foot);
    out->m_owner = this;
    return out;
}

void polygon::reshape(int* xs, int* ys, int n)
{
    const std::vector<Point> v = vertices();
    const unsigned count = unsigned(v.size());
    if (n >= 2 && xs && ys) {
        const Point first(xs[0], ys[0]), last(xs[n - 1], ys[n - 1]);
        for (unsigned i = 0; i < count; ++i) {
            const unsigned iv = (i + count - 1) % count, ik = i;
            // The edge runs from iv to ik in ring order, while the chain may have been drawn in
            // either direction.
            const bool forward = v[iv] == first && v[ik] == last;
            const bool backward = v[ik] == first && v[iv] == last;
            if (!forward && !backward)
                continue;
            std::vector<Point> ring;
            // The chain's two end points are already in the ring, so only its n - 2 inner points
            // are added.
            ring.reserve(count + unsigned(n) - 2);
            // The old ring is laid out from ik round to iv, which leaves the replaced edge as the
            // closing gap. For ring A B C D and chain B X C this gives C D A B, then X, which
            // closes back to C.
            for (unsigned k = 0; k < count; ++k)
                ring.push_back(v[(ik + k) % count]);
            if (forward)
                for (int c = 1; c < n - 1; ++c)
                    ring.emplace_back(xs[c], ys[c]);
            else
                for (int c = n - 2; c >= 1; --c)
                    ring.emplace_back(xs[c], ys[c]);
            m_points.setPtlist(ring.data(), unsigned(ring.size()), true);
            return;
        }
    }
    // Also reached with fewer than two points or a null array; the ring is then unchanged.
    db::error("reshape polygon failed!\n");
}

} // namespace cdb
