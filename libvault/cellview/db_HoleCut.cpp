#include "db_HoleCut.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>

namespace cdb {

namespace {

constexpr size_t noEdge = SIZE_MAX;

// A bridge end on the outline: the foot point, its distance from B, and
// where the bridge enters the outline: at vertex O[k] itself, or after it.
struct foot {
    double distance;
    Point at;
    size_t k;
    bool atVertex;
};

// Sign of the turn a -> b -> c (exact).
int turnSign(const Point& a, const Point& b, const Point& c)
{
    const __int128 v = __int128(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) -
                       __int128(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
    return (v > 0) - (v < 0);
}

// q, on the line of a and b, lies strictly between them.
bool strictlyBetween(const Point& a, const Point& b, const Point& q)
{
    if (q == a || q == b)
        return false;
    return std::min(a.x, b.x) <= q.x && q.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= q.y &&
           q.y <= std::max(a.y, b.y);
}

// The bridge B-F crosses the outline: an edge passes through it at a point
// strictly inside both, or the outline runs through a vertex lying strictly
// inside the bridge from one side of it to the other. Touching the bridge
// from one side is allowed: the cut outline stays a valid ring. The edge the
// foot was rounded onto is not tested against it.
bool crossesOutline(const Point& b, const Point& f, const std::vector<Point>& o, size_t footEdge)
{
    const size_t m = o.size();
    for (size_t i = 0; i < m; ++i) {
        const Point& p = o[i];
        const Point& q = o[(i + 1) % m];
        const int sp = turnSign(b, f, p), sq = turnSign(b, f, q);
        if (i != footEdge && sp * sq < 0 && turnSign(p, q, b) * turnSign(p, q, f) < 0)
            return true;
        if (sp == 0 && strictlyBetween(b, f, p)) {
            int before = 0, after = 0;
            for (size_t s = 1; s < m && before == 0; ++s)
                before = turnSign(b, f, o[(i + m - s) % m]);
            for (size_t s = 1; s < m && after == 0; ++s)
                after = turnSign(b, f, o[(i + s) % m]);
            if (before * after < 0)
                return true;
        }
    }
    return false;
}

// The nearest candidate whose bridge stays inside the figure; ties keep the
// earlier one.
std::optional<foot> nearestClear(std::vector<foot>& candidates, const Point& b, const std::vector<Point>& o)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const foot& x, const foot& y) { return x.distance < y.distance; });
    for (const foot& c : candidates)
        if (!crossesOutline(b, c.at, o, c.atVertex ? noEdge : c.k))
            return c;
    return std::nullopt;
}

bool within(int v, int a, int b) { return std::min(a, b) <= v && v <= std::max(a, b); }

int roundHalfAway(double v) { return truncCoord(v >= 0 ? v + 0.5 : v - 0.5); }

std::optional<foot> vertexSearch(const std::vector<Point>& o, const Point& b)
{
    const size_t m = o.size();
    std::vector<foot> candidates;
    for (size_t l = 0; l < m; ++l) {
        if (o[l].y != b.y)
            continue;
        // An edge that ends on the line from elsewhere touches the leftward
        // ray from B when it ends left of B: the search stops there.
        const Point& prev = o[(l + m - 1) % m];
        if (prev.y != b.y && o[l].x <= b.x && o[l].x > INT_MIN)
            break;
        if (o[l].x < b.x)
            candidates.push_back({double(b.x) - o[l].x, o[l], l, true});
    }
    return nearestClear(candidates, b, o);
}

std::optional<foot> edgeSearch(const std::vector<Point>& o, const std::vector<Point>& hole)
{
    const Point& b = hole.front();
    int minX = b.x, minY = b.y;
    for (const Point& p : hole) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
    }
    const size_t m = o.size();
    std::vector<foot> vertical, horizontal;
    for (size_t l = 0; l < m; ++l) {
        const Point& p = o[l];
        const Point& q = o[(l + 1) % m];
        if (p == q)
            continue;
        if (p.x == q.x && p.x < minX && within(b.y, p.y, q.y))
            vertical.push_back({double(b.x) - p.x, Point(p.x, b.y), l, false});
        else if (p.y == q.y && p.y < minY && within(b.x, p.x, q.x))
            horizontal.push_back({double(b.y) - p.y, Point(b.x, p.y), l, false});
    }
    if (auto f = nearestClear(vertical, b, o))
        return f;
    return nearestClear(horizontal, b, o);
}

std::optional<foot> raySearch(const std::vector<Point>& o, const Point& b)
{
    const size_t m = o.size();
    std::vector<foot> candidates;
    for (size_t l = 0; l < m; ++l) {
        const Point& p = o[l];
        const Point& q = o[(l + 1) % m];
        if (p.y != q.y && within(b.y, p.y, q.y)) {
            const double x = p.x + (double(q.x) - p.x) * (double(b.y) - p.y) / (double(q.y) - p.y);
            if (const double d = b.x - x; d > 0)
                candidates.push_back({d, Point(roundHalfAway(x), b.y), l, false});
        }
        if (p.x != q.x && within(b.x, p.x, q.x)) {
            const double y = p.y + (double(q.y) - p.y) * (double(b.x) - p.x) / (double(q.x) - p.x);
            if (const double d = b.y - y; d > 0)
                candidates.push_back({d, Point(b.x, roundHalfAway(y)), l, false});
        }
    }
    return nearestClear(candidates, b, o);
}

} // namespace

bool keyholeCut(const std::vector<Point>& outer, const std::vector<Point>& hole, std::vector<Point>& out)
{
    if (outer.empty() || hole.empty())
        return false;
    const Point b = hole.front();
    std::optional<foot> f = vertexSearch(outer, b);
    if (!f)
        f = edgeSearch(outer, hole);
    if (!f)
        f = raySearch(outer, b);
    if (!f)
        return false;

    const size_t m = outer.size();
    out.clear();
    out.reserve(m + hole.size() + 3);
    out.insert(out.end(), outer.begin(), outer.begin() + ptrdiff_t(f->k) + 1);
    // From a vertex the bridge starts at B itself; onto an edge it starts at
    // the new foot point.
    out.push_back(f->atVertex ? b : f->at);
    out.insert(out.end(), hole.begin(), hole.end());
    out.push_back(b);
    out.push_back(f->at);
    out.insert(out.end(), outer.begin() + ptrdiff_t(f->k) + 1, outer.end());
    return true;
}

} // namespace cdb
