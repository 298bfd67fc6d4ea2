#pragma once

// Removal of redundant vertices, in place: repeated points, points in the
// middle of a straight run, and (for rings) spikes that go out and come back
// along one line. One algorithm serves every storage through an adapter:
// PointArray (an array of points) and XYArrays (separate x and y arrays).
// Adapters only point at the caller's storage; nothing is allocated.
//
// Colinearity of a, b, c (b the middle point) is exact:
// (b.y − a.y)·(b.x − c.x) = (b.x − a.x)·(b.y − c.y); it holds for any repeated
// point among the three and for a spike.

#include "db_Point.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace cdb_compress {

// The one deletion policy: nothing to delete.
struct NoDelete {};

template <typename P, typename C>
struct PointArray {
    using coord = C;
    P* pts;

    explicit PointArray(P* p) : pts(p) {}
    // Points with public members (cdb::Point) or with accessors (QPoint).
    C x(unsigned i) const
    {
        if constexpr (requires { pts[i].x(); })
            return pts[i].x();
        else
            return pts[i].x;
    }
    C y(unsigned i) const
    {
        if constexpr (requires { pts[i].y(); })
            return pts[i].y();
        else
            return pts[i].y;
    }
    void copy(unsigned to, unsigned from) { pts[to] = pts[from]; }
    void swap(unsigned i, unsigned j) { std::swap(pts[i], pts[j]); }
    void rotate(unsigned first, unsigned n)
    {
        if (first != 0 && first < n)
            std::rotate(pts, pts + first, pts + n);
    }
};

template <typename T>
struct XYArrays {
    using coord = T;
    T* xs;
    T* ys;

    XYArrays(T* x_, T* y_) : xs(x_), ys(y_) {}
    T x(unsigned i) const { return xs[i]; }
    T y(unsigned i) const { return ys[i]; }
    void copy(unsigned to, unsigned from)
    {
        xs[to] = xs[from];
        ys[to] = ys[from];
    }
    void swap(unsigned i, unsigned j)
    {
        std::swap(xs[i], xs[j]);
        std::swap(ys[i], ys[j]);
    }
    // Entry `first` comes first; the cyclic order stays.
    void rotate(unsigned first, unsigned n)
    {
        if (first == 0 || first >= n)
            return;
        std::rotate(xs, xs + first, xs + n);
        std::rotate(ys, ys + first, ys + n);
    }
};

namespace detail {

// Exact for 32-bit coordinates (the products need up to 66 bits).
inline bool colinearXY(int64_t ax, int64_t ay, int64_t bx, int64_t by, int64_t cx, int64_t cy)
{
    return __int128(by - ay) * (bx - cx) == __int128(bx - ax) * (by - cy);
}

inline bool colinearXY(double ax, double ay, double bx, double by, double cx, double cy)
{
    return (by - ay) * (bx - cx) == (bx - ax) * (by - cy);
}

template <typename Array>
bool colinearAt(const Array& a, unsigned i, unsigned j, unsigned k)
{
    using W = std::conditional_t<std::is_floating_point_v<typename Array::coord>, double, int64_t>;
    return colinearXY(W(a.x(i)), W(a.y(i)), W(a.x(j)), W(a.y(j)), W(a.x(k)), W(a.y(k)));
}

} // namespace detail

// Points i, j and k of an adapter's storage lie on one line, j the middle
// one (exact; any repeated point or a spike counts).
template <typename Array>
bool colinear(const Array& pts, unsigned i, unsigned j, unsigned k)
{
    return detail::colinearAt(pts, i, j, k);
}

namespace detail {

// Twice the signed area of the ring a[0..n-1], positive counter-clockwise.
template <typename Array>
double doubleArea(const Array& a, unsigned n)
{
    double sum = 0.0;
    for (unsigned j = 0, prev = n - 1; j < n; prev = j++)
        sum += (double(a.y(j)) - double(a.y(prev))) * (double(a.x(j)) + double(a.x(prev)));
    return sum;
}

} // namespace detail

// Compacts the closed ring of the first n entries and returns the new count
// (entries 0..r-1 hold the result); 0 when fewer than three non-colinear
// vertices remain. The ring is then made counter-clockwise (ccw) or clockwise
// (!ccw), and with rotate it starts at its smallest point (x, then y).
template <typename Array>
unsigned compress(Array& pts, unsigned n, bool ccw, bool rotate, NoDelete = NoDelete())
{
    if (n == 0)
        return 0;
    // Sequential pass: straight runs and spikes collapse step by step.
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (k != i)
            pts.copy(k, i);
        ++k;
        while (k >= 3 && colinear(pts, k - 3, k - 2, k - 1)) {
            pts.copy(k - 2, k - 1);
            --k;
        }
    }
    if (k <= 2)
        return 0;
    // Closing pass over the seam between the last and the first point.
    unsigned s = 0, e = k;
    for (;;) {
        if (e - s < 3)
            return 0;
        if (colinear(pts, e - 2, e - 1, s))
            --e;
        else if (colinear(pts, e - 1, s, s + 1))
            ++s;
        else
            break;
    }
    const unsigned r = e - s;
    for (unsigned i = 0; s != 0 && i < r; ++i)
        pts.copy(i, s + i);

    const double a2 = detail::doubleArea(pts, r);
    if (ccw ? a2 < 0 : a2 > 0)
        for (unsigned i = 0, j = r - 1; i < j; ++i, --j)
            pts.swap(i, j);

    if (rotate) {
        unsigned low = 0;
        for (unsigned i = 1; i < r; ++i)
            if (pts.x(i) < pts.x(low) || (pts.x(i) == pts.x(low) && pts.y(i) < pts.y(low)))
                low = i;
        pts.rotate(low, r);
    }
    return r;
}

// Compacts an open chain and returns the new count: repeated points go, and a
// middle point goes when the chain runs straight on through it; a reversal
// (spike) stays. Chains of fewer than three points are left as they are.
template <typename Array>
unsigned compressOpen(Array& pts, unsigned n, NoDelete = NoDelete())
{
    if (n < 3)
        return n;
    unsigned k = 0;
    for (unsigned i = 0; i < n; ++i) {
        if (k > 0 && pts.x(i) == pts.x(k - 1) && pts.y(i) == pts.y(k - 1))
            continue;
        if (k != i)
            pts.copy(k, i);
        ++k;
        while (k >= 3) {
            const int64_t ax = pts.x(k - 3), ay = pts.y(k - 3), bx = pts.x(k - 2), by = pts.y(k - 2);
            const int64_t cx = pts.x(k - 1), cy = pts.y(k - 1);
            const bool goesOn = __int128(bx - ax) * (cx - bx) + __int128(by - ay) * (cy - by) > 0;
            if (!detail::colinearXY(ax, ay, bx, by, cx, cy) || !goesOn)
                break;
            pts.copy(k - 2, k - 1);
            --k;
        }
    }
    return k;
}

} // namespace cdb_compress
