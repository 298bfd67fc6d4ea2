/*
 * Maps a box by one of eight orientations about a pivot and gives range-checked access to its
 * sides. The transform maps two opposite corners and then puts the coordinates back in order; the
 * side accessors reject a bad index and leave the rest to the inline getters.
 */
#include "db_Rect.h"

#include "kiv_exception.h"

#include <utility>

namespace cdb {

namespace {

// Orientation o about pivot (px, py), wrapping as 32-bit integers.
Point orientAbout(orient_t o, const Point& q, int32_t px, int32_t py)
{
    using detail::wrapAdd;
    using detail::wrapSub;
    const int32_t x = q.x, y = q.y;
    switch (o) {
    case R0: return q;
    // About pivot (10, 20), the point (15, 20) goes to (30 - 20, 10 + 15) = (10, 25), a quarter
    // turn counter-clockwise.
    case R90: return {wrapSub(wrapAdd(px, py), y), wrapAdd(wrapSub(py, px), x)};
    case R180: return {wrapSub(wrapAdd(px, px), x), wrapSub(wrapAdd(py, py), y)};
    case R270: return {wrapAdd(wrapSub(px, py), y), wrapSub(wrapAdd(px, py), x)};
    case MX: return {x, wrapSub(wrapAdd(py, py), y)};
    case MXR90: return {wrapAdd(wrapSub(px, py), y), wrapAdd(wrapSub(py, px), x)};
    case MY: return {wrapSub(wrapAdd(px, px), x), y};
    case MYR90: return {wrapSub(wrapAdd(px, py), y), wrapSub(wrapAdd(px, py), x)};
    }
    return q;
}

} // namespace

void Rect::transform(orient_t o, const Point& p)
{
    const Point a = orientAbout(o, {x1, y1}, p.x, p.y);
    const Point b = orientAbout(o, {x2, y2}, p.x, p.y);
    x1 = a.x;
    y1 = a.y;
    x2 = b.x;
    y2 = b.y;
    // A turn or mirror can exchange low and high: R180 about (0, 0) takes (1, 2)-(3, 5) to (-1,
    // -2)-(-3, -5), which the swaps make (-3, -5)-(-1, -2).
    if (x2 < x1)
        std::swap(x1, x2);
    if (y2 < y1)
        std::swap(y1, y2);
}

Edge Rect::edge(int i) const
{
    if (i < 0 || i > 3)
        kivThrow("Hit unreachable code! ", "db_Rect", 151);
    return getEdge(i);
}

EdgeF Rect::edgeF(int i) const
{
    if (i < 0 || i > 3)
        kivThrow("Hit unreachable code! ", "db_Rect", 173);
    return getEdgeF(i);
}

} // namespace cdb
