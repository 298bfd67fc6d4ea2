#pragma once

// Small exact pieces shared by the polygon measurement code and the
// measurement layer. Coordinate differences of 32-bit points take 33 bits,
// so their products are formed in 128 bits: no cross product, shoelace term
// or collinearity test can overflow.

#include "db_Rect.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace extractRing {

using wide = __int128;

// (b - a) x (c - a), exact.
inline wide cross(long long ax, long long ay, long long bx, long long by, long long cx, long long cy)
{
    return wide(bx - ax) * (cy - ay) - wide(cx - ax) * (by - ay);
}

inline int sign(wide v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// Twice the signed area of the ring (positive counter-clockwise), exact.
template <class X, class Y>
wide shoelace(const X& x, const Y& y, unsigned n)
{
    wide sum = 0;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = i == 0 ? n - 1 : i - 1;
        sum += wide(x[p]) * y[i] - wide(x[i]) * y[p];
    }
    return sum;
}

// The point lies on the closed segment from (x0, y0) to (x1, y1).
inline bool onEdge(long long px, long long py, long long x0, long long y0, long long x1, long long y1)
{
    if (px < std::min(x0, x1) || px > std::max(x0, x1) || py < std::min(y0, y1) || py > std::max(y0, y1))
        return false;
    return wide(py - y0) * (x1 - x0) == wide(px - x0) * (y1 - y0);
}

// The ray-crossing toggle of one edge for the point, in doubles.
inline bool crosses(double px, double py, double x0, double y0, double x1, double y1)
{
    if ((py < y0) == (py < y1))
        return false;
    return px < (x1 - x0) * (py - y0) / (y1 - y0) + x0;
}

// Odd number of crossings: inside (the boundary itself is not decided).
template <class X, class Y>
bool parityInside(const X& x, const Y& y, unsigned n, double px, double py)
{
    bool inside = false;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = i == 0 ? n - 1 : i - 1;
        if (crosses(px, py, double(x[p]), double(y[p]), double(x[i]), double(y[i])))
            inside = !inside;
    }
    return inside;
}

// On an edge of the ring, or inside it by parity.
template <class X, class Y>
bool inOrOn(const X& x, const Y& y, unsigned n, long long px, long long py)
{
    bool inside = false;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = i == 0 ? n - 1 : i - 1;
        if (onEdge(px, py, x[p], y[p], x[i], y[i]))
            return true;
        if (crosses(double(px), double(py), double(x[p]), double(y[p]), double(x[i]), double(y[i])))
            inside = !inside;
    }
    return inside;
}

// Cuts the edge from (ax, ay) along (ex, ey) by the edges of a ring: adds to
// cuts the edge parameter (strictly between 0 and 1) of every crossing that
// lies on the other edge within uSlack of its ends, and the projections of the
// end points of every collinear edge. The tolerances are part of the measured
// values: a near miss counts as a cut.
template <class X, class Y>
void edgeCuts(double ax, double ay, double ex, double ey, const X& x, const Y& y, unsigned n, double uSlack,
              std::vector<double>& cuts)
{
    const double g = ex * ex + ey * ey, len = std::sqrt(g);
    for (unsigned j = 0; j < n; ++j) {
        const unsigned jp = j == 0 ? n - 1 : j - 1;
        const double cx = double(x[jp]), cy = double(y[jp]), dx = double(x[j]), dy = double(y[j]);
        const double fx = dx - cx, fy = dy - cy;
        const double D = ex * fy - ey * fx;
        const double acx = cx - ax, acy = cy - ay;
        if (std::fabs(D) > 1e-12 * len * std::hypot(fx, fy)) {
            const double t = (acx * fy - acy * fx) / D;
            const double u = (acx * ey - acy * ex) / D;
            if (t > 0 && t < 1 && u >= -uSlack && u <= 1 + uSlack)
                cuts.push_back(t);
        } else if (std::fabs(ex * acy - ey * acx) <= 1e-9 * g) {
            const double t0 = (acx * ex + acy * ey) / g;
            const double t1 = ((dx - ax) * ex + (dy - ay) * ey) / g;
            if (t0 > 0 && t0 < 1)
                cuts.push_back(t0);
            if (t1 > 0 && t1 < 1)
                cuts.push_back(t1);
        }
    }
}

inline int32_t clampCoord(long long v)
{
    return int32_t(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// The box grown by r on every side, held inside the coordinate range so that
// a wide search never wraps around.
inline cdb::Rect grown(const cdb::Rect& box, long long r)
{
    return cdb::Rect(clampCoord((long long)box.x1 - r), clampCoord((long long)box.y1 - r),
                     clampCoord((long long)box.x2 + r), clampCoord((long long)box.y2 + r));
}

// Closed boxes meet (touching counts).
inline bool meets(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

} // namespace extractRing
