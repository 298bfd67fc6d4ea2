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

} // namespace

namespace {

// A uniform grid over the edges' boxes: each edge listed in every cell its
// box (grown by one below and left, for the cells of ends beside it)
// covers. Sorting by x alone paired every edge with every other edge of its
// column, all rows of a layout, and gave up on plain arrays of shapes.
class SettledGrid {
public:
    // False when the listing passes `budget`.
    bool build(const std::vector<SettledSegment>& segments, std::size_t& budget)
    {
        long long maxX = segments[0].x1, maxY = segments[0].y1;
        m_x0 = maxX;
        m_y0 = maxY;
        long double extent = 0;
        for (const SettledSegment& s : segments) {
            m_x0 = std::min({m_x0, s.x1, s.x2});
            m_y0 = std::min({m_y0, s.y1, s.y2});
            maxX = std::max({maxX, s.x1, s.x2});
            maxY = std::max({maxY, s.y1, s.y2});
            extent += (long double)(std::max(s.x1, s.x2) - std::min(s.x1, s.x2)) +
                      (std::max(s.y1, s.y2) - std::min(s.y1, s.y2));
        }
        --m_x0;
        --m_y0;
        const std::size_t n = segments.size();
        // Cells some four edges long: an edge is then listed in a few cells
        // and a cell holds a few edges; smaller cells cost more in listing
        // than they save in pairs.
        m_cell = std::max(1LL, (long long)(4 * extent / (long double)n));
        for (;;) {
            m_nx = (maxX - m_x0) / m_cell + 1;
            m_ny = (maxY - m_y0) / m_cell + 1;
            if ((long double)m_nx * (long double)m_ny <= (long double)(2 * n + 64))
                break;
            m_cell *= 2;
        }
        std::vector<std::size_t> start(std::size_t(m_nx * m_ny) + 1, 0);
        std::size_t listed = 0;
        for (const SettledSegment& s : segments) {
            const long long cells = (cellX(std::max(s.x1, s.x2)) - cellX(std::min(s.x1, s.x2)) + 2) *
                                    (cellY(std::max(s.y1, s.y2)) - cellY(std::min(s.y1, s.y2)) + 2);
            listed += std::size_t(cells);
            if (listed > budget)
                return false;
            forCells(s, [&](std::size_t c) { ++start[c + 1]; });
        }
        budget -= listed;
        for (std::size_t c = 1; c < start.size(); ++c)
            start[c] += start[c - 1];
        m_items.assign(start.back(), 0);
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            forCells(segments[i], [&](std::size_t c) { m_items[fill[c]++] = i; });
        m_start = std::move(start);
        return true;
    }

    long long cellX(long long x) const { return (x - m_x0) / m_cell; }
    long long cellY(long long y) const { return (y - m_y0) / m_cell; }
    std::size_t cellOf(long long x, long long y) const { return std::size_t(cellY(y) * m_nx + cellX(x)); }
    std::size_t cells() const { return m_start.size() - 1; }
    const std::size_t* begin(std::size_t c) const { return m_items.data() + m_start[c]; }
    const std::size_t* end(std::size_t c) const { return m_items.data() + m_start[c + 1]; }

    // Every cell the segment's box, grown by one below and left, covers.
    template <class F>
    void forCells(const SettledSegment& s, F&& f) const
    {
        const long long xa = cellX(std::min(s.x1, s.x2) - 1), xb = cellX(std::max(s.x1, s.x2));
        const long long ya = cellY(std::min(s.y1, s.y2) - 1), yb = cellY(std::max(s.y1, s.y2));
        for (long long y = ya; y <= yb; ++y)
            for (long long x = xa; x <= xb; ++x)
                f(std::size_t(y * m_nx + x));
    }

private:
    long long m_x0 = 0, m_y0 = 0, m_cell = 1, m_nx = 1, m_ny = 1;
    std::vector<std::size_t> m_start, m_items;
};

} // namespace

bool edgesSettled(std::vector<SettledSegment>& segments)
{
    for (SettledSegment& s : segments) {
        if (endOf(s) < startOf(s))
            s = {s.x2, s.y2, s.x1, s.y1};
        if (startOf(s) == endOf(s))
            return false;
    }
    if (segments.empty())
        return true;
    std::size_t budget = 64 * segments.size() + 65536;
    SettledGrid grid;
    if (!grid.build(segments, budget))
        return false;
    auto spend = [&budget] {
        if (budget == 0)
            return false;
        --budget;
        return true;
    };
    // Every pair whose boxes meet, in the one cell holding the low corner
    // of their boxes' overlap.
    for (std::size_t c = 0; c < grid.cells(); ++c) {
        for (const std::size_t* i = grid.begin(c); i != grid.end(c); ++i) {
            const SettledSegment& s = segments[*i];
            const long long sy1 = std::min(s.y1, s.y2), sy2 = std::max(s.y1, s.y2);
            for (const std::size_t* j = i + 1; j != grid.end(c); ++j) {
                if (!spend())
                    return false;
                const SettledSegment& t = segments[*j];
                const long long ty1 = std::min(t.y1, t.y2), ty2 = std::max(t.y1, t.y2);
                if (t.x1 > s.x2 || s.x1 > t.x2 || ty2 < sy1 || ty1 > sy2)
                    continue;
                if (grid.cellOf(std::max(s.x1, t.x1), std::max(sy1, ty1)) != c)
                    continue;
                if (meetOtherThanAtEnds(s, t))
                    return false;
            }
        }
    }
    // The ends, against each slanted segment passing near their cells. No
    // end lies on another segment (above), so only cells of ends off the
    // segment are left. Each end is looked up in the one grid cell holding
    // it.
    std::vector<SettledPoint> ends;
    ends.reserve(2 * segments.size());
    for (const SettledSegment& s : segments) {
        ends.push_back(startOf(s));
        ends.push_back(endOf(s));
    }
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    std::vector<std::size_t> endStart(grid.cells() + 1, 0);
    for (const SettledPoint& p : ends)
        ++endStart[grid.cellOf(p.x, p.y) + 1];
    for (std::size_t c = 1; c < endStart.size(); ++c)
        endStart[c] += endStart[c - 1];
    std::vector<SettledPoint> byCell(ends.size());
    {
        std::vector<std::size_t> fill(endStart.begin(), endStart.end() - 1);
        for (const SettledPoint& p : ends)
            byCell[fill[grid.cellOf(p.x, p.y)]++] = p;
    }
    for (const SettledSegment& s : segments) {
        const long long dx = s.x2 - s.x1, dy = s.y2 - s.y1;
        if (dx == 0 || dy == 0)
            continue; // never inside a cell, only along its border
        const long long yLow = std::min(s.y1, s.y2) - 1, yHigh = std::max(s.y1, s.y2);
        bool entered = false;
        bool spent = false;
        grid.forCells(s, [&](std::size_t c) {
            for (std::size_t k = endStart[c]; k != endStart[c + 1] && !entered && !spent; ++k) {
                if (!spend()) {
                    spent = true;
                    return;
                }
                const SettledPoint& p = byCell[k];
                if (p.x < s.x1 - 1 || p.x > s.x2 || p.y < yLow || p.y > yHigh || isEnd(s, p))
                    continue;
                entered = setBreaksEdgeAt(s, p.x, p.y);
            }
        });
        if (entered || spent)
            return false;
    }
    return true;
}

} // namespace prism_detail
