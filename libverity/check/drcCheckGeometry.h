#pragma once

// Exact little predicates on integer edges shared by the check reporters.

#include <algorithm>
#include <array>
#include <climits>

namespace drcCheckGeometry {

using Edge = std::array<int, 4>;

// The smaller end point first (smaller x; equal x: smaller y).
inline Edge normalised(const Edge& e)
{
    if (e[2] < e[0] || (e[2] == e[0] && e[3] < e[1]))
        return {e[2], e[3], e[0], e[1]};
    return e;
}

inline int clampCoord(long long v)
{
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// (B - A) x (P - A), exact.
inline __int128 cross(long long ax, long long ay, long long bx, long long by, long long px, long long py)
{
    return __int128(bx - ax) * (py - ay) - __int128(by - ay) * (px - ax);
}

// P strictly left of the directed line A -> B.
inline bool leftOf(long long ax, long long ay, long long bx, long long by, long long px, long long py)
{
    return cross(ax, ay, bx, by, px, py) > 0;
}

// One of P, Q is left of the line A -> B and the other is not.
inline bool separated(long long ax, long long ay, long long bx, long long by, long long px, long long py,
                      long long qx, long long qy)
{
    return leftOf(ax, ay, bx, by, px, py) != leftOf(ax, ay, bx, by, qx, qy);
}

// Whether P lies on segment A-B (exact).
inline bool onSegment(long long ax, long long ay, long long bx, long long by, long long px, long long py)
{
    return cross(ax, ay, bx, by, px, py) == 0 && px >= std::min(ax, bx) && px <= std::max(ax, bx) &&
           py >= std::min(ay, by) && py <= std::max(ay, by);
}

// Whether two closed segments share a point.
inline bool segmentsMeet(long long ax, long long ay, long long bx, long long by, long long cx, long long cy,
                         long long dx, long long dy)
{
    auto sign = [](__int128 v) { return (v > 0) - (v < 0); };
    const int d1 = sign(cross(ax, ay, bx, by, cx, cy)), d2 = sign(cross(ax, ay, bx, by, dx, dy));
    const int d3 = sign(cross(cx, cy, dx, dy, ax, ay)), d4 = sign(cross(cx, cy, dx, dy, bx, by));
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    return onSegment(ax, ay, bx, by, cx, cy) || onSegment(ax, ay, bx, by, dx, dy) ||
           onSegment(cx, cy, dx, dy, ax, ay) || onSegment(cx, cy, dx, dy, bx, by);
}

} // namespace drcCheckGeometry
