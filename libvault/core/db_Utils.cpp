/*
 * Implements the polygon helpers for point arrays, separate x and y arrays and QPolygon. Thin
 * adapters give these layouts the same indexed access, so the winding, parity and compaction code
 * is written once and the public overloads only choose an adapter. Overlap combines edge
 * intersection with a winding test, and clipping works on a copy of the subject before replacing
 * the caller's arrays. Compaction runs in place in the caller's memory, and the shorter count is
 * then stored back.
 */
#include "db_Utils.h"

#include "db_Compress.h"
#include "db_Edge.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cdb {

namespace {

using PointRing = cdb_compress::PointArray<const Point, int>;
using XYRing = cdb_compress::XYArrays<const int>;

// The points of a QPolygon through its modifiable access (which detaches a
// shared polygon), for the compaction kernels.
struct QPolygonPoints : cdb_compress::PointArray<QPoint, int> {
    // The adapter keeps the raw pointer, so the polygon must not be resized while the adapter is
    // in use.
    explicit QPolygonPoints(QPolygon& poly) : PointArray(poly.data()) {}
};

template <typename Ring>
int windingNumber(const Ring& r, unsigned n, const Point& p, bool boundaryInside)
{
    int wn = 0;
    // Starting prev at the last vertex includes the closing edge. With n = 0 the loop does not run
    // and the result is 0.
    for (unsigned cur = 0, prev = n - 1; cur < n; prev = cur++) {
        const int32_t px = r.x(prev), py = r.y(prev), cx = r.x(cur), cy = r.y(cur);
        // One end is included and the other excluded, so a vertex exactly at p.y is not counted
        // twice by the two edges that meet there; horizontal edges match neither case.
        const bool upward = py <= p.y && cy > p.y;
        const bool downward = py > p.y && cy <= p.y;
        if (!upward && !downward)
            continue;
        // Positive when p lies left of the edge. For p = (5, 5) and the edge (10, 0) to (10, 10)
        // it is 0 * 5 - (-5) * 10 = 50, so this upward edge adds one.
        const double isLeft = double(detail::wrapSub(cx, px)) * detail::wrapSub(p.y, py) -
                              double(detail::wrapSub(p.x, px)) * detail::wrapSub(cy, py);
        if (upward && (isLeft > 0 || (boundaryInside && isLeft == 0)))
            ++wn;
        else if (downward && isLeft < 0)
            --wn;
    }
    return wn;
}

// Crossings of the horizontal line through p, counted on the right (edges
// straddling it from above) and on the left (from below). Only parities
// matter: a point on an edge makes them differ.
template <typename Ring>
int crossingParity(const Ring& r, unsigned n, int32_t px, int32_t py)
{
    if (n == 0)
        return 0;
    unsigned right = 0, left = 0;
    // Coordinates are taken relative to p, which makes p the origin; 64 bits hold the difference
    // of two 32-bit values without overflow.
    int64_t xPrev = int64_t(r.x(n - 1)) - px, yPrev = int64_t(r.y(n - 1)) - py;
    for (unsigned i = 0; i < n; ++i) {
        const int64_t x = int64_t(r.x(i)) - px, y = int64_t(r.y(i)) - py;
        if (x == 0 && y == 0)
            return -1;
        const bool fromRight = (y > 0) != (yPrev > 0), fromLeft = (y < 0) != (yPrev < 0);
        if (fromRight || fromLeft) {
            // Where the edge meets the horizontal axis through p. From (3, -1) to (5, 1) this is
            // (-5 - 3) / -2 = 4, to the right of p. Either flag implies that y and yPrev differ,
            // so the divisor is not zero.
            const double cut = (double(yPrev) * double(x) - double(y) * double(xPrev)) / double(yPrev - y);
            // A cut at exactly 0 changes neither parity. That omission is what makes the two sides
            // disagree for a point on an edge.
            right ^= fromRight && cut > 0;
            left ^= fromLeft && cut < 0;
        }
        xPrev = x;
        yPrev = y;
    }
    if (right != left)
        return -1;
    return int(right);
}

// One Sutherland-Hodgman pass per clip edge; a point is inside when strictly
// left of the directed clip edge.
std::vector<Point> clipRing(std::vector<Point> subject, const int* cxs, const int* cys, unsigned cn)
{
    std::vector<Point> next;
    // The output of each pass is the subject of the next, and the loop stops once nothing is left.
    // The non-empty check also makes the back() call below valid.
    for (unsigned k = 0, prev = cn - 1; k < cn && !subject.empty(); prev = k++) {
        const Edge clipEdge(cxs[prev], cys[prev], cxs[k], cys[k]);
        next.clear();
        Point before = subject.back();
        bool beforeInside = clipEdge.area2(before) > 0;
        for (const Point& cur : subject) {
            const bool inside = clipEdge.area2(cur) > 0;
            // A change of side adds the crossing first and then cur if it is inside, which keeps
            // the ring order. An edge leaving the clip region therefore contributes only its
            // crossing, and an edge lying outside contributes nothing.
            if (inside != beforeInside)
                next.push_back(clipEdge.intersectsAt(Edge(before, cur)));
            if (inside)
                next.push_back(cur);
            before = cur;
            beforeInside = inside;
        }
        subject.swap(next);
    }
    return subject;
}

// Count lets the unsigned and unsigned short overloads share this body.
template <typename Count>
void compressRing(int* xs, int* ys, Count& n, bool ccw)
{
    if (n < 2)
        return;
    cdb_compress::XYArrays<int> array(xs, ys);
    n = static_cast<Count>(cdb_compress::compress(array, n, ccw, true, cdb_compress::NoDelete()));
}

template <typename Count>
void compressOpenXY(int* xs, int* ys, Count& n)
{
    cdb_compress::XYArrays<int> array(xs, ys);
    n = static_cast<Count>(cdb_compress::compressOpen(array, n, cdb_compress::NoDelete()));
}

} // namespace

double areaPolygon(const Point* pts, unsigned n)
{
    if (n < 3)
        return 0.0;
    // doubleArea gives twice the signed area, hence the division; checkCCW needs only the sign and
    // skips it.
    return cdb_compress::detail::doubleArea(PointRing(pts), n) / 2;
}

bool checkCCW(const Point* pts, unsigned n)
{
    return n > 0 && cdb_compress::detail::doubleArea(PointRing(pts), n) > 0;
}

int contains(const Point* pts, unsigned n, const Point& p, bool boundaryInside)
{
    return windingNumber(PointRing(pts), n, p, boundaryInside);
}

int contains(const int* xs, const int* ys, unsigned n, const Point& p, bool boundaryInside)
{
    return windingNumber(XYRing(xs, ys), n, p, boundaryInside);
}

int ptInPoly(const Point* pts, unsigned n, Point p)
{
    return crossingParity(PointRing(pts), n, p.x, p.y);
}

int ptInPoly(const Point* pts, unsigned n, QPoint p)
{
    return crossingParity(PointRing(pts), n, p.x(), p.y());
}

int ptInPoly(const int* xs, const int* ys, unsigned n, Point p)
{
    return crossingParity(XYRing(xs, ys), n, p.x, p.y);
}

int ptInPoly(const int* xs, const int* ys, unsigned n, QPoint p)
{
    return crossingParity(XYRing(xs, ys), n, p.x(), p.y());
}

int ptInPoly(const int* xs, const int* ys, unsigned n, int x, int y)
{
    return crossingParity(XYRing(xs, ys), n, x, y);
}

bool overlaps(const Point* a, unsigned na, const Point* b, unsigned nb, bool touch)
{
    // An empty ring has no vertex 0 for the final test, and na - 1 would wrap around.
    if (na == 0 || nb == 0)
        return false;
    for (unsigned i = 0, ip = na - 1; i < na; ip = i++) {
        const Edge ea(a[ip], a[i]);
        for (unsigned k = 0, kp = nb - 1; k < nb; kp = k++)
            if (ea.intersects(Edge(b[kp], b[k]), touch))
                return true;
    }
    // Rings without an intersecting pair of edges can still be nested, one wholly inside the
    // other. One vertex of each is then enough to tell, and both directions are tried because
    // either ring may be the inner one.
    return contains(a, na, b[0], false) != 0 || contains(b, nb, a[0], false) != 0;
}

bool clip(int*& xs, int*& ys, unsigned& n, const int* cxs, const int* cys, unsigned cn)
{
    std::vector<Point> subject(n);
    for (unsigned i = 0; i < n; ++i)
        subject[i] = Point(xs[i], ys[i]);
    const std::vector<Point> out = clipRing(std::move(subject), cxs, cys, cn);
    // The vertices were copied above, so the old arrays can go before the new ones are allocated.
    // The caller's arrays must come from new[].
    delete[] xs;
    delete[] ys;
    n = static_cast<unsigned>(out.size());
    xs = new int[n];
    ys = new int[n];
    for (unsigned i = 0; i < n; ++i) {
        xs[i] = out[i].x;
        ys[i] = out[i].y;
    }
    // The result is true even when nothing is left; callers recognise an empty result by n = 0,
    // and the zero-length arrays still have to be released with delete[].
    return true;
}

bool clip(Point*& pts, unsigned& n, const int* cxs, const int* cys, unsigned cn)
{
    const std::vector<Point> out = clipRing(std::vector<Point>(pts, pts + n), cxs, cys, cn);
    delete[] pts;
    n = static_cast<unsigned>(out.size());
    pts = new Point[n];
    std::copy(out.begin(), out.end(), pts);
    return true;
}

void compressPoints(Point* pts, unsigned& n, bool ccw)
{
    if (n < 2)
        return;
    cdb_compress::PointArray<Point, int> array(pts);
    n = cdb_compress::compress(array, n, ccw, true, cdb_compress::NoDelete());
}

void compressPoints(int* xs, int* ys, unsigned& n, bool ccw)
{
    compressRing(xs, ys, n, ccw);
}

void compressPoints(int* xs, int* ys, unsigned short& n, bool ccw)
{
    compressRing(xs, ys, n, ccw);
}

void compressPoints(double* xs, double* ys, unsigned& n, bool ccw)
{
    if (n < 2)
        return;
    cdb_compress::XYArrays<double> array(xs, ys);
    n = cdb_compress::compress(array, n, ccw, true, cdb_compress::NoDelete());
}

void compressPoints(QPolygon& poly, bool ccw)
{
    // Returning before data() is called also leaves a short shared polygon undetached.
    if (poly.size() < 2)
        return;
    QPolygonPoints array(poly);
    // Compaction has finished writing through the adapter's pointer by the time resize runs. The
    // false argument, true in the other overloads, goes with this form not rotating the ring.
    poly.resize(cdb_compress::compress(array, unsigned(poly.size()), ccw, false, cdb_compress::NoDelete()));
}

void compressPathPoints(int* xs, int* ys, unsigned& n)
{
    compressOpenXY(xs, ys, n);
}

void compressPathPoints(int* xs, int* ys, unsigned short& n)
{
    compressOpenXY(xs, ys, n);
}

void compressPathPoints(QPolygon& line)
{
    if (line.size() < 3)
        return;
    QPolygonPoints array(line);
    line.resize(cdb_compress::compressOpen(array, unsigned(line.size()), cdb_compress::NoDelete()));
}

void setFirstVertex(Point* pts, unsigned n, int first)
{
    // Testing the sign first keeps a negative index from becoming a large unsigned one. With first
    // = 2, the ring A B C D becomes C D A B.
    if (first > 0 && unsigned(first) < n)
        std::rotate(pts, pts + first, pts + n);
}

void setFirstVertex(QPolygon& poly, unsigned n, int first)
{
    // n may be smaller than the polygon; the vertices after the first n then keep their places.
    if (n > unsigned(poly.size()) || first <= 0 || unsigned(first) >= n)
        return;
    QPoint* pts = poly.data();
    std::rotate(pts, pts + first, pts + n);
}

} // namespace cdb
