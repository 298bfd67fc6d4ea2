#include "geom_SettledEdges.h"

#include <algorithm>
#include <tuple>

namespace prism_detail {

namespace {

struct SettledPoint {
    long long x, y;
    bool operator==(const SettledPoint& o) const { return x == o.x && y == o.y; }
    bool operator<(const SettledPoint& o) const { return x != o.x ? x < o.x : y < o.y; }
};

SettledPoint startOf(const SettledSegment& s)
{
    return {s.x1, s.y1};
}

SettledPoint endOf(const SettledSegment& s)
{
    return {s.x2, s.y2};
}

int turn(const SettledPoint& o, const SettledPoint& a, const SettledPoint& b)
{
    const __int128 c = __int128(a.x - o.x) * (b.y - o.y) - __int128(a.y - o.y) * (b.x - o.x);
    return c > 0 ? 1 : c < 0 ? -1 : 0;
}

bool withinBox(const SettledSegment& s, const SettledPoint& p)
{
    return std::min(s.x1, s.x2) <= p.x && p.x <= std::max(s.x1, s.x2) && std::min(s.y1, s.y2) <= p.y &&
           p.y <= std::max(s.y1, s.y2);
}

bool isEnd(const SettledSegment& s, const SettledPoint& p)
{
    return startOf(s) == p || endOf(s) == p;
}

// Whether two segments (each from its lower end, by x then y) share a
// point other than an end of both.
bool meetOtherThanAtEnds(const SettledSegment& s, const SettledSegment& t)
{
    const SettledPoint sa = startOf(s), sb = endOf(s), ta = startOf(t), tb = endOf(t);
    const int d1 = turn(sa, sb, ta), d2 = turn(sa, sb, tb), d3 = turn(ta, tb, sa), d4 = turn(ta, tb, sb);
    if (d1 == 0 && d2 == 0) {
        // On one line: more than a point in common is an overlap.
        const SettledPoint lo = std::max(sa, ta), hi = std::min(sb, tb);
        return lo < hi;
    }
    if (d1 * d2 < 0 && d3 * d4 < 0)
        return true;
    auto touches = [](const SettledSegment& on, int side, const SettledPoint& p, const SettledSegment& other) {
        return side == 0 && withinBox(on, p) && !(isEnd(on, p) && isEnd(other, p));
    };
    return touches(s, d1, ta, t) || touches(s, d2, tb, t) || touches(t, d3, sa, s) || touches(t, d4, sb, s);
}

// a / b with b > 0.
struct Fraction {
    long long num, den;
};

bool less(const Fraction& a, const Fraction& b)
{
    return __int128(a.num) * b.den < __int128(b.num) * a.den;
}

// Whether the segment, neither horizontal nor vertical, enters the unit
// cell above and right of p: its open inside, or with `closed` its border
// too. Worked on the segment's parameter t in [0, 1].
bool entersCell(const SettledSegment& s, const SettledPoint& p, bool closed)
{
    auto range = [](long long from, long long delta, long long low) {
        // t where from + t * delta lies between low and low + 1.
        Fraction a{low - from, delta}, b{low + 1 - from, delta};
        if (delta < 0) {
            a = {from - low, -delta};
            b = {from - low - 1, -delta};
            std::swap(a, b);
        }
        return std::make_pair(a, b);
    };
    const auto [xl, xh] = range(s.x1, s.x2 - s.x1, p.x);
    const auto [yl, yh] = range(s.y1, s.y2 - s.y1, p.y);
    const Fraction lo = less(xl, yl) ? yl : xl, hi = less(xh, yh) ? xh : yh;
    const Fraction zero{0, 1}, one{1, 1};
    if (closed)
        return !less(hi, lo) && !less(one, lo) && !less(hi, zero);
    return less(lo, hi) && less(lo, one) && less(zero, hi);
}

} // namespace

bool edgesSettled(std::vector<SettledSegment>& segments)
{
    for (SettledSegment& s : segments) {
        if (endOf(s) < startOf(s))
            s = {s.x2, s.y2, s.x1, s.y1};
        if (startOf(s) == endOf(s))
            return false;
    }
    std::sort(segments.begin(), segments.end(), [](const SettledSegment& a, const SettledSegment& b) {
        return std::tie(a.x1, a.y1, a.x2, a.y2) < std::tie(b.x1, b.y1, b.x2, b.y2);
    });
    const std::size_t budget = 64 * segments.size() + 65536;
    std::size_t tests = 0;
    // Every pair whose boxes meet, by x.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SettledSegment& s = segments[i];
        const long long sy1 = std::min(s.y1, s.y2), sy2 = std::max(s.y1, s.y2);
        for (std::size_t j = i + 1; j < segments.size() && segments[j].x1 <= s.x2; ++j) {
            if (++tests > budget)
                return false;
            const SettledSegment& t = segments[j];
            if (std::max(t.y1, t.y2) < sy1 || std::min(t.y1, t.y2) > sy2)
                continue;
            if (meetOtherThanAtEnds(s, t))
                return false;
        }
    }
    // The ends, against each slanted segment passing near their cells. No
    // end lies on another segment (above), so only cells of ends off the
    // segment are left.
    std::vector<SettledPoint> ends;
    ends.reserve(2 * segments.size());
    for (const SettledSegment& s : segments) {
        ends.push_back(startOf(s));
        ends.push_back(endOf(s));
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    for (const SettledSegment& s : segments) {
        const long long dx = s.x2 - s.x1, dy = s.y2 - s.y1;
        if (dx == 0 || dy == 0)
            continue; // never inside a cell, only along its border
        const bool diagonal = dx == dy || dx == -dy;
        const long long yLow = std::min(s.y1, s.y2) - 1, yHigh = std::max(s.y1, s.y2);
        for (auto it = std::lower_bound(ends.begin(), ends.end(), SettledPoint{s.x1 - 1, yLow});
             it != ends.end() && it->x <= s.x2; ++it) {
            if (++tests > budget)
                return false;
            if (it->y < yLow || it->y > yHigh || isEnd(s, *it))
                continue;
            if (entersCell(s, *it, !diagonal))
                return false;
        }
    }
    return true;
}

} // namespace prism_detail
