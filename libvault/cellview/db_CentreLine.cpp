/*
 * Measures, searches and edits a wire's points through free functions that share no state beyond
 * the array and count passed in. Edits that grow the line copy the points into a vector, change
 * them there and hand the result to assign, which frees the old array, so a pointer into it is
 * dead afterwards. compress and the front cut in cutEndSegment work in place and only lower the
 * count. Searches compare distances cut to whole units, so near ties go to the earlier point or
 * segment. chopPieces rests on edgesIntersect, and both segment edits and lookups accept a segment
 * given in either direction.
 */
#include "db_CentreLine.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "db_BoxHandles.h"
#include "db_Outline.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb::centreLine {

namespace {

// Caps before converting, because turning a double beyond the int range into an int is undefined.
// 7.9 gives 7.
int lineTruncDistance(double d)
{
    d = std::fabs(d);
    return d >= double(INT_MAX) ? INT_MAX : int(d);
}

double pointDistance(const Point& a, const Point& b)
{
    // One operand is widened first, since the difference of two 32-bit coordinates can need 33
    // bits.
    const double dx = double(int64_t(a.x) - b.x), dy = double(int64_t(a.y) - b.y);
    return std::sqrt(dx * dx + dy * dy);
}

// The sides count as inside. The test needs x1 <= x2 and y1 <= y2; a box with swapped sides
// contains no point.
bool lineInside(const Rect& r, const Point& p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

bool sameSegment(const Point& a, const Point& b, const segment& s)
{
    return (a == s.m_p1 && b == s.m_p2) || (a == s.m_p2 && b == s.m_p1);
}

// Replaces the array by an exact copy of v.
void assign(Point*& pts, int32_t& n, const std::vector<Point>& v)
{
    // The old array goes before the copy, so v must hold its own points; callers fill a vector
    // from pts first. An empty v leaves a null array and a count of 0.
    delete[] pts;
    pts = v.empty() ? nullptr : new Point[v.size()];
    std::copy(v.begin(), v.end(), pts);
    n = int32_t(v.size());
}

template <class T>
void turnAll(Point* pts, int32_t n, const T& t)
{
    for (int32_t i = 0; i < n; ++i)
        pts[i] = turnAbout(pts[i], t);
}

} // namespace

int length(const Point* pts, int32_t n)
{
    int64_t sum = 0;
    for (int32_t i = 1; i < n; ++i)
        sum += std::llabs(int64_t(pts[i].x) - pts[i - 1].x) + std::llabs(int64_t(pts[i].y) - pts[i - 1].y);
    return int(sum);
}

bool offGrid(const Point* pts, int32_t n, int g)
{
    // Grid 0 means no grid and would also divide by zero below. Negative coordinates work because
    // only a non-zero remainder matters: -7 % 5 is -2, which is off the grid.
    if (g == 0)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (pts[i].x % g != 0 || pts[i].y % g != 0)
            return true;
    return false;
}

bool manhattan(const Point* pts, int32_t n)
{
    for (int32_t i = 1; i < n; ++i)
        if (pts[i].x != pts[i - 1].x && pts[i].y != pts[i - 1].y)
            return false;
    return true;
}

void getTransformPoints(const Point* pts, int32_t n, const cdb::transform& t, QPolygon& out, double s)
{
    // The caller sizes the list; a short one is lengthened rather than
    // written past its end.
    if (out.size() < n)
        out.resize(n);
    for (int32_t i = 0; i < n; ++i) {
        Point p = placePoint(pts[i], t);
        // Truncation happens twice, once when placing and once after dividing: a placed 7 with s =
        // 2 becomes 3. Entries of out beyond n keep their old values.
        if (s != 1.0)
            p = Point(truncCoord(p.x / s), truncCoord(p.y / s));
        out[i] = QPoint(p.x, p.y);
    }
}

void turn(Point* pts, int32_t n, const cdb::transform& t) { turnAll(pts, n, t); }
void turn(Point* pts, int32_t n, const cdb::transform64& t) { turnAll(pts, n, t); }

void place(const Point* pts, int32_t n, const cdb::transform& t, std::vector<int>& xs, std::vector<int>& ys)
{
    // A negative count is treated as zero, because converted straight to size_t it would ask for a
    // huge list.
    xs.resize(size_t(std::max(n, 0)));
    ys.resize(xs.size());
    for (int32_t i = 0; i < n; ++i) {
        const Point p = placePoint(pts[i], t);
        xs[size_t(i)] = p.x;
        ys[size_t(i)] = p.y;
    }
}

void split(const Point* pts, int32_t n, std::vector<int>& xs, std::vector<int>& ys)
{
    xs.resize(size_t(std::max(n, 0)));
    ys.resize(xs.size());
    for (int32_t i = 0; i < n; ++i) {
        xs[size_t(i)] = pts[i].x;
        ys[size_t(i)] = pts[i].y;
    }
}

void moveBy(Point* pts, int32_t n, const Point& d)
{
    for (int32_t i = 0; i < n; ++i)
        pts[i] += d;
}

// Half a step is added away from zero and the rest cut off. With grid 5, 7 gives 1.4 + 0.5 = 1.9,
// so 5, and -8 gives -1.6 - 0.5 = -2.1, so -10. The grid must not be 0; scale checks that before
// calling.
int snapToGrid(int v, int grid)
{
    const double q = double(v) / grid;
    return int(int64_t(std::trunc(v > 0 ? q + 0.5 : q - 0.5)) * grid);
}

void scale(Point* pts, int32_t n, double f, int grid)
{
    for (int32_t i = 0; i < n; ++i) {
        // The product is truncated before it is snapped, which can change the grid step chosen: 5
        // * 1.5 is cut to 7 and snaps to 5 on grid 5, where 7.5 would have gone to 10.
        int x = truncCoord(pts[i].x * f), y = truncCoord(pts[i].y * f);
        if (grid != 0) {
            x = snapToGrid(x, grid);
            y = snapToGrid(y, grid);
        }
        pts[i] = Point(x, y);
    }
}

int nearestVertex(const Point* pts, int32_t n, const Point& p, vertex& out, dbObj* owner)
{
    int best = INT_MAX;
    Point found;
    for (int32_t i = 0; i < n; ++i) {
        const int d = lineTruncDistance(pointDistance(p, pts[i]));
        // Strictly nearer in whole units: distances 3.9 and then 3.1 both count as 3, and the
        // first vertex stays. Without points the result is INT_MAX and out gets a default Point.
        if (d < best) {
            best = d;
            found = pts[i];
        }
    }
    out.m_point = found;
    out.m_box = Rect(0, 0, 0, 0);
    out.m_owner = owner;
    return best;
}

// Taking and returning best lets a caller chain the search over several lines. When no segment
// wins, a and b keep their values.
int nearestSegment(const Point* pts, int32_t n, const Point& p, int best, Point& a, Point& b)
{
    for (int32_t k = 0; k + 1 < n; ++k) {
        const int d = lineTruncDistance(segment(pts[k], pts[k + 1]).DistanceToPoint(p));
        if (d < best) {
            best = d;
            a = pts[k];
            b = pts[k + 1];
        }
    }
    return best;
}

void segsInRect(const Point* pts, int32_t n, const Rect& r, dbObjList<segment>* list, dbObj* owner)
{
    for (int32_t k = 0; k + 1 < n; ++k) {
        auto* s = new segment(pts[k], pts[k + 1]);
        s->m_owner = owner;
        // Both ends must be inside, so a segment that merely crosses the box is not listed. The
        // handle exists before the test and is deleted here unless the list takes it.
        if (lineInside(r, pts[k]) && lineInside(r, pts[k + 1]))
            list->append(s);
        else
            delete s;
    }
}

void vertsInRect(const Point* pts, int32_t n, const Rect& r, dbObjList<vertex>* list, dbObj* owner)
{
    for (int32_t i = 0; i < n; ++i)
        if (lineInside(r, pts[i])) {
            auto* v = new vertex(pts[i]);
            v->m_owner = owner;
            list->append(v);
        }
}

bool segAdjPts(const Point* pts, int32_t n, const segment& s, Point& a, Point& b)
{
    // Without a match the caller still gets the ends of s in a and b, along with false.
    a = s.m_p1;
    b = s.m_p2;
    const int k = findSegment(pts, n, s);
    if (k < 0)
        return false;
    // The outer neighbours of segment k, with the line's own end standing in where there is none.
    // For n = 4, segment 1 gives points 0 and 3, and segment 2 gives points 1 and 3.
    a = pts[k == 0 ? 0 : k - 1];
    b = pts[k + 2 >= n ? n - 1 : k + 2];
    return true;
}

// Uses the first point equal to v's. An end point is its own neighbour on the open side, and
// without a match a and b stay untouched, unlike in segAdjPts.
bool vertexAdjPts(const Point* pts, int32_t n, const vertex& v, Point& a, Point& b)
{
    for (int32_t i = 0; i < n; ++i)
        if (pts[i] == v.m_point) {
            a = pts[i == 0 ? 0 : i - 1];
            b = pts[i + 1 >= n ? n - 1 : i + 1];
            return true;
        }
    return false;
}

Point* copyOf(const Point* pts, int32_t n)
{
    if (n <= 0)
        return nullptr;
    Point* out = new Point[size_t(n)];
    std::copy(pts, pts + n, out);
    return out;
}

bool writable(QDataStream& out, const Point* pts, int32_t n, const char* name)
{
    if (n <= 1) {
        db::warnNoPrompt("Skipping %s with %d %s\n", name, n, n == 1 ? "vertex" : "vertices");
        return false;
    }
    if (n > 32767) {
        db::error("Cannot store %s with %d vertices (at most 32767)\n", name, n);
        // The stream keeps this status until it is reset, so a check made after the whole save
        // still sees the failure.
        out.setStatus(QDataStream::WriteFailed);
        return false;
    }
    for (int32_t i = 0; i < n; ++i) {
        const Point& p = pts[i];
        if (p.x == INT_MAX || p.x == INT_MIN || p.y == INT_MAX || p.y == INT_MIN) {
            db::error("Cannot store %s with %d vertices: bad vertex (%d %d)\n", name, n, p.x, p.y);
            out.setStatus(QDataStream::WriteFailed);
            return false;
        }
    }
    return true;
}

void setPoints(Point*& pts, int32_t& count, const Point* src, unsigned n)
{
    if (n == 0)
        return;
    // The 64-bit comparison keeps a negative count negative; against a plain unsigned it would
    // look huge and skip the allocation. Only the count is known, so a larger array whose count
    // has dropped is still replaced when n exceeds that count.
    if (!pts || count < int64_t(n)) {
        // Filled before the old array goes: src may point into it.
        Point* grown = new Point[n]();
        std::copy(src, src + n, grown);
        delete[] pts;
        pts = grown;
    } else {
        std::copy(src, src + n, pts);
    }
    count = int32_t(n);
}

void setPoints(Point*& pts, int32_t& count, const int* xs, const int* ys, unsigned n)
{
    std::vector<Point> v(n);
    for (unsigned i = 0; i < n; ++i)
        v[i] = Point(xs[i], ys[i]);
    setPoints(pts, count, v.data(), n);
}

void addPoint(Point*& pts, int32_t& n, const Point& p, const char* unit, const char* check)
{
    if (n < 1)
        kivThrowComposed("Assertion failed: ", check, unit, __LINE__);
    // The points are copied out because assign frees pts. The new array has no spare room, so each
    // added point costs a full copy.
    std::vector<Point> v(pts, pts + n);
    v.push_back(p);
    assign(pts, n, v);
}

Point deletePoint(Point*& pts, int32_t& n, unsigned k, const char* unit, const char* check)
{
    // The sign is tested first, since a negative n cast to unsigned would let almost any k pass.
    // Removing the only point leaves a null array.
    if (n < 0 || k >= unsigned(n))
        kivThrowComposed("Assertion failed: ", check, unit, __LINE__);
    const Point removed = pts[k];
    std::vector<Point> v(pts, pts + n);
    v.erase(v.begin() + k);
    assign(pts, n, v);
    return removed;
}

// GCC 12 at -O2 claims that vector::insert below moves more than the
// largest object size (-Wstringop-overflow): it does not see that the
// insertion point lies inside the vector (n >= 2 is checked on entry, at + 1
// <= n - 1) and follows an impossible negative length. A false positive of
// that compiler, silenced for this function only.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
vertex* addVertex(Point*& pts, int32_t& n, const Point& p, dbObj* owner)
{
    if (n < 2)
        return nullptr;
    // The foot on the unbounded line of segment k; a segment of no length
    // has its start for foot.
    auto footOn = [&](int32_t k) {
        const Point& a = pts[k];
        const Vector v = pts[k + 1] - a, w = p - a;
        const double vv = v.dx * v.dx + v.dy * v.dy;
        const double t = vv == 0 ? 0.0 : (w.dx * v.dx + w.dy * v.dy) / vv;
        return a + Vector(t * v.dx, t * v.dy);
    };
    // The best distance is kept truncated: a later segment wins only when
    // it is nearer than that. Points too far for any to win split the first.
    int best = INT_MAX;
    int32_t at = 0;
    Point foot = footOn(0);
    for (int32_t k = 0; k + 1 < n; ++k) {
        const Point f = footOn(k);
        const double d = pointDistance(p, f);
        if (d < best) {
            // With distances 3.7 and then 3.2, best is 3 after the first, so the second does not
            // win.
            best = lineTruncDistance(d);
            at = k;
            foot = f;
        }
    }
    std::vector<Point> grown(pts, pts + n);
    // The foot goes between the two ends of segment at. For (0,0), (10,0), (10,10) and p = (4,3),
    // the feet are (4,0) at distance 3 and (10,3) at distance 6, so (4,0) becomes point 1.
    grown.insert(grown.begin() + at + 1, foot);
    assign(pts, n, grown);
    auto* out = new vertex(foot);
    out->m_owner = owner;
    return out;
}
#pragma GCC diagnostic pop

bool compress(Point* pts, int32_t& n)
{
    if (n < 3)
        return false;
    // The first kept entries are the finished result. Writing never overtakes reading, so one
    // array serves for both.
    int32_t kept = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (kept > 0 && pts[i] == pts[kept - 1])
            continue;
        pts[kept++] = pts[i];
        while (kept >= 3) {
            const Point& p = pts[kept - 3];
            const Point& q = pts[kept - 2];
            const Point& r = pts[kept - 1];
            // Coordinate differences reach almost 2^32 and their products almost 2^64, too much
            // for a signed 64-bit value.
            const __int128 ax = int64_t(r.x) - q.x, ay = int64_t(r.y) - q.y;
            const __int128 bx = int64_t(q.x) - p.x, by = int64_t(q.y) - p.y;
            // A zero cross product means the three points are in line, and a positive dot product
            // that the line runs on without turning back. (0,0), (5,0), (9,0), (7,0) loses (5,0)
            // but keeps (9,0), where the wire reverses.
            if (ax * by - ay * bx != 0 || ax * bx + ay * by <= 0)
                break;
            pts[kept - 2] = r;
            --kept;
        }
    }
    const bool changed = kept != n;
    n = kept;
    return changed;
}

bool stretchVertex(Point* pts, int32_t n, const Point& d, vertex* v)
{
    if (!v)
        return false;
    for (int32_t i = 0; i < n; ++i)
        if (pts[i] == v->m_point) {
            pts[i] += d;
            // The handle moves along so that it still matches its point in a later call.
            v->m_point += d;
            return true;
        }
    return false;
}

void stretchSegment(Point*& pts, int32_t& n, Point d, segment* s, bool keepDiagonals, bool addEnds)
{
    if (!s || (d.x == 0 && d.y == 0) || n < 2)
        return;
    // The stretch works on an unsigned copy of the count, written back to n after the loop. The
    // ends of s are read from pts after the call, so they show the stretched position.
    unsigned count = unsigned(n);
    for (unsigned i = 1; i < count; ++i) {
        if (!sameSegment(pts[i - 1], pts[i], *s))
            continue;
        stretchPathEdge(pts, count, i, d, keepDiagonals, addEnds);
        s->m_p1 = pts[i - 1];
        s->m_p2 = pts[i];
    }
    n = int32_t(count);
}

int findSegment(const Point* pts, int32_t n, const segment& s)
{
    for (int32_t k = 0; k + 1 < n; ++k)
        if (sameSegment(pts[k], pts[k + 1], s))
            return k;
    return -1;
}

int cutEndSegment(Point*& pts, int32_t& n, const segment* s)
{
    if (!s || n < 2)
        return -1;
    const int k = findSegment(pts, n, *s);
    // Tested before the other end, so a line of two points loses its first point and keeps one.
    // The array keeps its size.
    if (k == 0) {
        // In place: the rest moves down.
        std::copy(pts + 1, pts + n, pts);
        --n;
        return -1;
    }
    // The n < 2 check above matters here: with n = 1, a failed search (-1) would equal n - 2 and
    // cut the line. For n = 5, segment 3 is cut here, while 1 and 2 go back to the caller.
    if (k == n - 2) {
        truncate(pts, n, n - 1);
        return -1;
    }
    return k;
}

// keep must lie between 0 and n. The points are copied before assign frees the array they come
// from.
void truncate(Point*& pts, int32_t& n, int32_t keep)
{
    assign(pts, n, std::vector<Point>(pts, pts + keep));
}

bool reshape(Point*& pts, int32_t& n, const int* xs, const int* ys, int nd, bool keepJoint)
{
    if (nd < 1 || n < 1)
        return false;
    const std::vector<Point> path(pts, pts + n);
    std::vector<Point> drawn(static_cast<size_t>(nd));
    std::vector<Point> drawnBack;
    for (int i = 0; i < nd; ++i)
        drawn[size_t(i)] = Point(xs[i], ys[i]);
    drawnBack.assign(drawn.rbegin(), drawn.rend());
    const Point d0 = drawn.front(), dn = drawn.back();
    std::vector<Point> out;
    for (int32_t k = 0; k + 1 < n && out.empty(); ++k) {
        const Point p = path[size_t(k)], q = path[size_t(k) + 1];
        const bool forward = d0 == p && dn == q, backward = d0 == q && dn == p;
        if (!forward && !backward)
            continue;
        // Both ends of the segment are left out here because the drawn line brings them. For path
        // A, B, C, D and drawn C, X, B, k is 1 and the reversed drawing gives A, B, X, C, D.
        out.assign(path.begin(), path.begin() + k);
        const std::vector<Point>& middle = forward ? drawn : drawnBack;
        out.insert(out.end(), middle.begin(), middle.end());
        out.insert(out.end(), path.begin() + k + 2, path.end());
        assign(pts, n, out);
        compress(pts, n);
        return true;
    }
    const Point first = path.front(), last = path.back();
    // Drawing away from the first point turns the path round: (0,0), (10,0) extended by (0,0),
    // (0,5) becomes (10,0), (0,0), (0,5). The other three cases keep the path's direction.
    if (d0 == first) {
        out.assign(path.rbegin(), path.rend());
        out.insert(out.end(), drawn.begin(), drawn.end());
    } else if (d0 == last) {
        out = path;
        out.insert(out.end(), drawn.begin(), drawn.end());
    } else if (dn == first) {
        out = drawn;
        out.insert(out.end(), path.begin(), path.end());
    } else if (dn == last) {
        out = path;
        out.insert(out.end(), drawnBack.begin(), drawnBack.end());
    } else {
        return false;
    }
    if (!keepJoint)
        out.erase(std::unique(out.begin(), out.end()), out.end());
    assign(pts, n, out);
    compress(pts, n);
    return true;
}

// Returns how many points were set: 0, 1 in out1, or 2 for the ends of a shared stretch. Touching
// at an end counts as meeting.
int edgesIntersect(Point a1, Point a2, Point b1, Point b2, Point& out1, Point& out2)
{
    const Vector r = a2 - a1, s = b2 - b1, w = a1 - b1;
    const double den = r.dx * s.dy - r.dy * s.dx;
    if (std::fabs(den) >= 1e-8) {
        // t and u are the positions of the crossing along a and b, from 0 to 1. For (0,0)-(10,0)
        // and (4,-2)-(4,6), den is 80, t = 32/80 = 0.4 and u = 20/80 = 0.25, so the crossing is
        // (4,0).
        const double t = (s.dx * w.dy - s.dy * w.dx) / den;
        const double u = (r.dx * w.dy - r.dy * w.dx) / den;
        if (t < 0 || t > 1 || u < 0 || u > 1)
            return 0;
        out1 = a1 + Vector(t * r.dx, t * r.dy);
        return 1;
    }
    // Parallel edges meet only on a common line. Both products are needed, because an edge of no
    // length makes its own product zero wherever it lies.
    if (r.dx * w.dy - r.dy * w.dx != 0 || s.dx * w.dy - s.dy * w.dx != 0)
        return 0;
    const bool aPoint = float(r.dx * r.dx + r.dy * r.dy) == 0.0f;
    const bool bPoint = float(s.dx * s.dx + s.dy * s.dy) == 0.0f;
    // Within the extent of an edge: its x range, or its y range when it is
    // vertical.
    auto within = [](const Point& p, const Point& e1, const Point& e2) {
        if (e1.x == e2.x)
            return p.y >= std::min(e1.y, e2.y) && p.y <= std::max(e1.y, e2.y);
        return p.x >= std::min(e1.x, e2.x) && p.x <= std::max(e1.x, e2.x);
    };
    if (aPoint && bPoint) {
        if (a1 != b1)
            return 0;
        out1 = a1;
        return 1;
    }
    if (aPoint || bPoint) {
        const Point& p = aPoint ? a1 : b1;
        // Checking the extent is enough, since the point is already known to lie on the other
        // edge's line.
        if (!(aPoint ? within(a1, b1, b2) : within(b1, a1, a2)))
            return 0;
        out1 = p;
        return 1;
    }
    // The ends of a as positions along b, then clipped to 0..1. For b = (0,0)-(10,0) and a =
    // (14,0)-(4,0) they are 1.4 and 0.4, clipped to 0.4..1, giving (4,0) and (10,0). Edges that
    // share just an end give lo == hi and one point.
    double t0, t1;
    if (s.dx != 0) {
        t0 = (double(a1.x) - b1.x) / s.dx;
        t1 = (double(a2.x) - b1.x) / s.dx;
    } else {
        t0 = (double(a1.y) - b1.y) / s.dy;
        t1 = (double(a2.y) - b1.y) / s.dy;
    }
    double lo = std::min(t0, t1), hi = std::max(t0, t1);
    if (hi < 0 || lo > 1)
        return 0;
    lo = std::max(lo, 0.0);
    hi = std::min(hi, 1.0);
    out1 = b1 + Vector(lo * s.dx, lo * s.dy);
    if (lo == hi)
        return 1;
    out2 = b1 + Vector(hi * s.dx, hi * s.dy);
    return 2;
}

// Compares extents only, so p must already be known to lie on the line through a and b: (5,9)
// passes for (0,0)-(10,0).
bool inSegment(Point p, Point a, Point b)
{
    if (a.x == b.x)
        return p.y >= std::min(a.y, b.y) && p.y <= std::max(a.y, b.y);
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x);
}

std::vector<std::vector<Point>> chopPieces(const Point* pts, int32_t n, const Rect& r)
{
    std::vector<std::vector<Point>> pieces;
    std::vector<Point> cur;
    bool touched = false;
    // Ends the current outside run. A lone point is dropped, as it makes no segment.
    auto flush = [&] {
        if (cur.size() >= 2)
            pieces.push_back(cur);
        cur.clear();
    };
    for (int32_t k = 0; k + 1 < n; ++k) {
        const Point a = pts[k], b = pts[k + 1];
        const bool inA = lineInside(r, a), inB = lineInside(r, b);
        if (inA && inB) {
            // A box is convex: the whole segment is inside.
            touched = true;
            flush();
            continue;
        }
        // Where the segment meets the box's sides, ordered along the
        // segment: the first is where it enters, the last where it leaves.
        const Vector v = b - a;
        const double vv = v.dx * v.dx + v.dy * v.dy;
        bool any = false;
        double tIn = 0, tOut = 0;
        Point entry, exit;
        for (int e = 0; e < 4; ++e) {
            Point e1, e2, c[2];
            r.getEdge(e, e1, e2);
            const int hits = edgesIntersect(a, b, e1, e2, c[0], c[1]);
            for (int h = 0; h < hits; ++h) {
                const Vector w = c[h] - a;
                const double t = vv == 0 ? 0.0 : (w.dx * v.dx + w.dy * v.dy) / vv;
                // The smallest and largest t are kept because a corner is reported by two sides
                // and a segment along a side gives two points.
                if (!any || t < tIn) {
                    tIn = t;
                    entry = c[h];
                }
                if (!any || t > tOut) {
                    tOut = t;
                    exit = c[h];
                }
                any = true;
            }
        }
        if (!any && !inA && !inB) {
            if (cur.empty())
                cur.push_back(a);
            cur.push_back(b);
            continue;
        }
        touched = true;
        // Closes the run where the line enters the box; the next block opens a new one where it
        // leaves. With a box spanning x 2..6 across (0,0)-(10,0), the pieces are (0,0)-(2,0) and
        // (6,0)-(10,0).
        if (!inA) {
            if (cur.empty())
                cur.push_back(a);
            cur.push_back(any ? entry : a);
            flush();
        }
        if (!inB) {
            cur.push_back(any ? exit : b);
            cur.push_back(b);
        }
    }
    flush();
    // An untouched line has just been flushed as one whole piece, which is removed again. A line
    // entirely inside the box also gives no pieces, so an empty result does not tell the two
    // apart.
    if (!touched)
        pieces.clear();
    return pieces;
}

} // namespace cdb::centreLine
