/*
 * Answers overlap, containment and grid questions for trapezoids with vertical sides. Boxes are
 * first turned into trapezoids, so the four overlap tests all end in sharedHeight, whose sign
 * decides them. Edge heights are interpolated in double, because a difference of two 32-bit
 * coordinates may not fit in 32 bits.
 */
#include "db_Trapezoid.h"

#include "db_Utils.h"

#include <algorithm>

namespace cdb {

namespace {

Trapezoid fromBox(const Rect& r)
{
    return Trapezoid{r.x1, r.y1, r.y1, r.x2, r.y2, r.y2};
}

// Top and bottom edges at abscissa x; a zero-width trapezoid is the span of
// its vertical side.
double top(const Trapezoid& t, double x)
{
    const double w = double(t.xRight) - t.xLeft;
    // Without width there is no slope to interpolate, and the division below would be by zero.
    if (w == 0)
        return std::max(t.yTopLeft, t.yTopRight);
    return t.yTopLeft + (x - t.xLeft) * (double(t.yTopRight) - t.yTopLeft) / w;
}

double bottom(const Trapezoid& t, double x)
{
    const double w = double(t.xRight) - t.xLeft;
    if (w == 0)
        return std::min(t.yBottomLeft, t.yBottomRight);
    return t.yBottomLeft + (x - t.xLeft) * (double(t.yBottomRight) - t.yBottomLeft) / w;
}

double overlapAt(const Trapezoid& a, const Trapezoid& b, double x)
{
    return std::min(top(a, x), top(b, x)) - std::max(bottom(a, x), bottom(b, x));
}

} // namespace

namespace trapezoid_detail {

double sharedHeight(const Trapezoid& a, const Trapezoid& b, bool touch)
{
    const double xs = std::max(a.xLeft, b.xLeft);
    const double xe = std::min(a.xRight, b.xRight);
    // The value -1 fails both callers' comparisons, >= 0 and > 0.
    if (xs > xe || (xs == xe && !touch))
        return -1;

    double result = std::max(overlapAt(a, b, xs), overlapAt(a, b, xe));
    // The common range is a single abscissa, so there is nothing between its ends to search.
    if (xs == xe)
        return result;

    // The overlap is piecewise linear with breaks only where the tops or the
    // bottoms cross, so its maximum is at an end or at one of those crossings.
    auto atCrossing = [&](double (*edge)(const Trapezoid&, double)) {
        const double d0 = edge(a, xs) - edge(b, xs);
        const double k = (edge(a, xe) - edge(b, xe)) - d0;
        // The two edges keep a constant distance over the range, so they have no single crossing.
        if (k == 0)
            return;
        // Zero of the linear difference between the two edges. With xs = 0, xe = 10 and
        // differences of -4 and 6 at the ends, d0 = -4 and k = 10, which gives x = 4.
        const double x = xs - (xe - xs) * d0 / k;
        if (xs < x && x < xe)
            result = std::max(result, overlapAt(a, b, x));
    };
    atCrossing(top);
    atCrossing(bottom);
    return result;
}

} // namespace trapezoid_detail

using trapezoid_detail::sharedHeight;

bool Trapezoid::touchOrOverlaps(const Trapezoid& other) const
{
    return sharedHeight(*this, other, true) >= 0;
}

bool Trapezoid::overlaps(const Trapezoid& other) const
{
    return sharedHeight(*this, other, false) > 0;
}

bool Trapezoid::touchOrOverlaps(const Rect& r) const
{
    return touchOrOverlaps(fromBox(r));
}

bool Trapezoid::overlaps(const Rect& r) const
{
    return overlaps(fromBox(r));
}

int Trapezoid::ptInPoly(const Point& p) const
{
    // The corners must follow the outline in ring order, since ptInPoly joins neighbours and
    // closes the last to the first.
    const int xs[4] = {xLeft, xRight, xRight, xLeft};
    const int ys[4] = {yBottomLeft, yBottomRight, yTopRight, yTopLeft};
    return cdb::ptInPoly(xs, ys, 4, p);
}

bool Trapezoid::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    for (int32_t v : {xLeft, xRight, yBottomLeft, yBottomRight, yTopLeft, yTopRight})
        if (offGridCoord(v, grid))
            return true;
    return false;
}

} // namespace cdb
