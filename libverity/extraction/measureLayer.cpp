/*
 * Collects polygon rings one call at a time, then answers which rings meet a rectangle and whether
 * a point lies on the covered area. finish() picks a cell size from the rings, sorts outer rings
 * and holes into a grid each, gives each hole to an outer ring and works out areas and perimeters
 * net of holes. It must run after the last ring and before search() or covers(), which read the
 * cell size, grids, owners and stamps it sets. Searches write the shared stamps although they are
 * const, so two threads must not query one object at once.
 */
#include "measureLayer.h"

#include "extractGeom.h"
#include "extractGeomRing.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// A ring spanning more cells than this goes to the grid's big list, which each search tests
// directly, so one huge ring cannot flood the cell table. 32 by 32 cells still fit; 33 by 32 make
// 1056 and do not.
constexpr long long kMaxCellsPerRing = 1024;

long long measureCellKey(long long cx, long long cy)
{
    // The row is cut to 32 bits first; otherwise a negative row would fill the column's half with
    // ones. Column 1, row -1 gives 0x1FFFFFFFF.
    return (long long)(((unsigned long long)cx << 32) | (unsigned long long)uint32_t(cy));
}

// Cells of a range, saturated: a range across the whole plane with cells of
// one unit holds 2^64 cells, which no 64-bit product can count.
unsigned long long cellCount(long long cx0, long long cx1, long long cy0, long long cy1)
{
    if (cx1 < cx0 || cy1 < cy0)
        return 0;
    const unsigned __int128 n = (unsigned __int128)(cx1 - cx0 + 1) * (unsigned __int128)(cy1 - cy0 + 1);
    return n > (unsigned __int128)~0ull ? ~0ull : (unsigned long long)n;
}

} // namespace

measureLayer::measureLayer() = default;

void measureLayer::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (n < 3)
        return;
    ring r;
    r.x.assign(x, x + n);
    r.y.assign(y, y + n);
    for (unsigned i = 0; i < n; ++i) {
        r.box.x1 = std::min(r.box.x1, x[i]);
        r.box.y1 = std::min(r.box.y1, y[i]);
        r.box.x2 = std::max(r.box.x2, x[i]);
        r.box.y2 = std::max(r.box.y2, y[i]);
    }
    r.isHole = isHole;
    // A ring's position here is its number in the grids, in holes and in outer, so rings must not
    // be reordered after finish().
    rings.push_back(std::move(r));
}

long long measureLayer::cellOf(long long v) const
{
    // Division truncates towards zero, so negative remainders step down one: with cells of 10, -5
    // falls in cell -1, not in cell 0 beside 5.
    long long q = v / cellSize;
    if (v % cellSize != 0 && v < 0)
        --q;
    return q;
}

void measureLayer::finish()
{
    // The cell size is the median of the rings' longer sides, so a few giant or tiny rings hardly
    // move it: 2, 10 and 400 give 10. The floor of 1 keeps cellOf() from dividing by zero.
    if (!rings.empty()) {
        std::vector<long long> sides;
        sides.reserve(rings.size());
        for (const ring& r : rings)
            sides.push_back(std::max((long long)r.box.x2 - r.box.x1, (long long)r.box.y2 - r.box.y1));
        auto mid = sides.begin() + sides.size() / 2;
        std::nth_element(sides.begin(), mid, sides.end());
        cellSize = *mid < 2 ? 1 : *mid;
    }
    // Needed before the first search, which is made below for the holes.
    stamps.assign(rings.size(), 0);
    box = cdb::Rect();
    for (const ring& r : rings)
        box.unionWith(r.box);
    build(outerGrid, false);
    build(holeGrid, true);

    std::vector<unsigned> candidates;
    for (unsigned h = 0; h < rings.size(); ++h) {
        ring& hole = rings[h];
        if (!hole.isHole)
            continue;
        search(outerGrid, hole.box, candidates);
        // Merged rings do not cross, so the rings around the hole nest: an
        // island in another ring's hole may have holes of its own, and the
        // enclosing ring listed first need not be the innermost one. The
        // smallest enclosing ring owns the hole; search order breaks ties.
        int owner = -1;
        extractRing::wide ownerArea = 0;
        for (unsigned c : candidates) {
            const ring& outer = rings[c];
            const cdb::Rect& b = outer.box;
            if (b.x1 > hole.box.x1 || b.y1 > hole.box.y1 || b.x2 < hole.box.x2 || b.y2 < hole.box.y2)
                continue;
            const unsigned on = unsigned(outer.x.size());
            // Since rings do not cross, one vertex of the hole stands for all of it.
            if (on == 0 || !extractRing::inOrOn(outer.x, outer.y, on, hole.x[0], hole.y[0]))
                continue;
            extractRing::wide area = extractRing::shoelace(outer.x, outer.y, on);
            // The sign follows the ring's winding; only the size matters when comparing enclosing
            // rings.
            if (area < 0)
                area = -area;
            if (owner < 0 || area < ownerArea) {
                owner = int(c);
                ownerArea = area;
            }
        }
        if (owner >= 0) {
            rings[unsigned(owner)].holes.push_back(h);
            hole.outer = owner;
        }
    }

    for (ring& r : rings) {
        if (r.isHole)
            continue;
        // Holes take area away but add edge length: areas 100 and 16 with perimeters 40 and 16
        // leave 84 and 56. An island inside a hole is an outer ring with its own figures.
        r.area = extractGeom::polyArea(r.x.data(), r.y.data(), unsigned(r.x.size()));
        r.perimeter = extractGeom::polyPerimeter(r.x.data(), r.y.data(), unsigned(r.x.size()));
        for (unsigned h : r.holes) {
            const ring& hole = rings[h];
            r.area -= extractGeom::polyArea(hole.x.data(), hole.y.data(), unsigned(hole.x.size()));
            r.perimeter += extractGeom::polyPerimeter(hole.x.data(), hole.y.data(), unsigned(hole.x.size()));
        }
    }
}

void measureLayer::build(grid& g, bool holes)
{
    // Cell k's rings are items[first[k]] up to, not including, items[first[k + 1]]. The table is
    // dense, with a slot per cell of the extent, or sparse, with a slot per occupied cell found
    // through its key.
    g = grid();
    // The cell range of each ring, and the extent of those in cells.
    struct span {
        long long cx0, cx1, cy0, cy1;
    };
    std::vector<span> spans;
    long long lowX = LLONG_MAX, highX = LLONG_MIN, lowY = LLONG_MAX, highY = LLONG_MIN;
    unsigned long long entries = 0;
    for (unsigned i = 0; i < rings.size(); ++i) {
        if (rings[i].isHole != holes)
            continue;
        g.all.push_back(i);
        const cdb::Rect& b = rings[i].box;
        const span s{cellOf(b.x1), cellOf(b.x2), cellOf(b.y1), cellOf(b.y2)};
        const unsigned long long cells = cellCount(s.cx0, s.cx1, s.cy0, s.cy1);
        if (cells > (unsigned long long)kMaxCellsPerRing) {
            g.big.push_back(i);
            continue;
        }
        spans.push_back(s);
        entries += cells;
        lowX = std::min(lowX, s.cx0);
        highX = std::max(highX, s.cx1);
        lowY = std::min(lowY, s.cy0);
        highY = std::max(highY, s.cy1);
    }
    if (spans.empty()) {
        // With no keys and no cells held, a search here falls back to g.all.
        g.first.assign(1, 0);
        return;
    }
    // Each small ring in its cells, in insertion order (the order of
    // g.all without the big ones).
    std::vector<unsigned> small;
    small.reserve(spans.size());
    {
        // g.big lists its rings in the same order as g.all, so one cursor is enough to skip them,
        // and small[k] stays the ring of spans[k].
        std::size_t b = 0;
        for (unsigned i : g.all) {
            if (b < g.big.size() && g.big[b] == i) {
                ++b;
                continue;
            }
            small.push_back(i);
        }
    }
    g.items.resize(std::size_t(entries));
    const unsigned long long extent = cellCount(lowX, highX, lowY, highY);
    // A dense table may waste some empty slots but not grow far beyond its contents: 100 entries
    // allow up to 4496 cells.
    if (extent <= 4 * entries + 4096) {
        g.dense = true;
        g.cx0 = lowX;
        g.cy0 = lowY;
        g.nx = highX - lowX + 1;
        g.ny = highY - lowY + 1;
        // Counts go one slot late so that the running sum turns them into starts: counts 2, 0, 1
        // are stored as 0, 2, 0, 1 and become 0, 2, 2, 3.
        g.first.assign(std::size_t(extent) + 1, 0);
        for (const span& s : spans)
            for (long long cx = s.cx0; cx <= s.cx1; ++cx)
                for (long long cy = s.cy0; cy <= s.cy1; ++cy)
                    ++g.first[std::size_t((cx - lowX) * g.ny + (cy - lowY)) + 1];
        for (std::size_t k = 1; k < g.first.size(); ++k) {
            // Must precede the sum, after which an empty cell's slot is no longer zero.
            g.cellsHeld += g.first[k] != 0;
            g.first[k] += g.first[k - 1];
        }
        // Write positions advance in a copy, leaving the starts in g.first intact.
        std::vector<unsigned> fill(g.first.begin(), g.first.end() - 1);
        for (std::size_t k = 0; k < spans.size(); ++k) {
            const span& s = spans[k];
            for (long long cx = s.cx0; cx <= s.cx1; ++cx)
                for (long long cy = s.cy0; cy <= s.cy1; ++cy)
                    g.items[fill[std::size_t((cx - lowX) * g.ny + (cy - lowY))]++] = small[k];
        }
        return;
    }
    // Sparse: (key, ring) in insertion order, sorted stably by key.
    std::vector<std::pair<long long, unsigned>> entered;
    entered.reserve(std::size_t(entries));
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const span& s = spans[k];
        for (long long cx = s.cx0; cx <= s.cx1; ++cx)
            for (long long cy = s.cy0; cy <= s.cy1; ++cy)
                entered.emplace_back(measureCellKey(cx, cy), small[k]);
    }
    // Stability keeps a cell's rings in insertion order, as in the dense table.
    std::stable_sort(entered.begin(), entered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t e = 0; e < entered.size(); ++e) {
        if (e == 0 || entered[e].first != entered[e - 1].first) {
            g.keys.push_back(entered[e].first);
            g.first.push_back(unsigned(e));
        }
        g.items[e] = entered[e].second;
    }
    // The closing entry gives the last key an end as well.
    g.first.push_back(unsigned(entered.size()));
    g.cellsHeld = g.keys.size();
    // Keys sort by column first, the column being the key's high half.
    const unsigned long long columns = cellCount(lowX, highX, 0, 0);
    // When the columns are few enough, a table of where each column's keys begin narrows the
    // binary search to one column.
    if (columns <= 4 * entries + 4096) {
        g.cx0 = lowX;
        g.nx = highX - lowX + 1;
        g.columns.assign(std::size_t(columns) + 1, 0);
        for (long long key : g.keys)
            ++g.columns[std::size_t((key >> 32) - lowX) + 1];
        for (std::size_t c = 1; c < g.columns.size(); ++c)
            g.columns[c] += g.columns[c - 1];
    }
}

// Null when the cell holds no entry, in which case end is left unset; a dense cell without rings
// gives an empty range instead.
const unsigned* measureLayer::cellRings(const grid& g, long long cx, long long cy, const unsigned** end) const
{
    std::size_t k = 0;
    if (g.dense) {
        if (cx < g.cx0 || cy < g.cy0 || cx - g.cx0 >= g.nx || cy - g.cy0 >= g.ny)
            return nullptr;
        k = std::size_t((cx - g.cx0) * g.ny + (cy - g.cy0));
    } else {
        const long long key = measureCellKey(cx, cy);
        auto from = g.keys.begin(), to = g.keys.end();
        if (!g.columns.empty()) {
            if (cx < g.cx0 || cx - g.cx0 >= g.nx)
                return nullptr;
            from = g.keys.begin() + g.columns[std::size_t(cx - g.cx0)];
            to = g.keys.begin() + g.columns[std::size_t(cx - g.cx0) + 1];
        }
        auto it = std::lower_bound(from, to, key);
        if (it == to || *it != key)
            return nullptr;
        k = std::size_t(it - g.keys.begin());
    }
    *end = g.items.data() + g.first[k + 1];
    return g.items.data() + g.first[k];
}

void measureLayer::search(const grid& g, const cdb::Rect& rect, std::vector<unsigned>& out) const
{
    out.clear();
    // A ring counts as visited when its stamp equals the current one, which saves clearing the
    // array per search. When the counter wraps to 0, old stamps could match again, so all are
    // cleared.
    if (++stamp == 0) {
        std::fill(stamps.begin(), stamps.end(), 0u);
        stamp = 1;
    }
    // An inverted rectangle (the empty box among them) meets nothing.
    if (rect.x1 > rect.x2 || rect.y1 > rect.y2)
        return;
    auto visit = [&](unsigned i) {
        if (stamps[i] == stamp)
            return;
        stamps[i] = stamp;
        // Sharing a cell does not mean the boxes meet.
        if (extractRing::meets(rings[i].box, rect))
            out.push_back(i);
    };
    for (unsigned i : g.big)
        visit(i);
    const long long cx0 = cellOf(rect.x1), cx1 = cellOf(rect.x2), cy0 = cellOf(rect.y1), cy1 = cellOf(rect.y2);
    // Walking cells pays only while the range has no more cells than the grid holds; with 50 held,
    // a range of 6 by 10 scans g.all instead. Big rings, already stamped, are not added twice.
    if (cellCount(cx0, cx1, cy0, cy1) <= (unsigned long long)g.cellsHeld) {
        for (long long cx = cx0; cx <= cx1; ++cx)
            for (long long cy = cy0; cy <= cy1; ++cy) {
                const unsigned* end = nullptr;
                for (const unsigned* i = cellRings(g, cx, cy, &end); i && i != end; ++i)
                    visit(*i);
            }
    } else {
        for (unsigned i : g.all)
            visit(i);
    }
}

// A point on an outer ring's edge or on a hole's edge counts as covered; one strictly inside a
// hole does not, unless another outer ring covers it.
bool measureLayer::covers(int x, int y) const
{
    const cdb::Rect at(x, y, x, y);
    std::vector<unsigned> outer, holes;
    search(outerGrid, at, outer);
    search(holeGrid, at, holes);
    for (unsigned o : outer) {
        const ring& r = rings[o];
        if (!extractRing::inOrOn(r.x, r.y, unsigned(r.x.size()), x, y))
            continue;
        bool ruledOut = false;
        for (unsigned h : holes) {
            const ring& hole = rings[h];
            // Only the ring's own holes count: a point on an island lies in the surrounding ring's
            // hole, yet the island still covers it.
            if (hole.outer != int(o))
                continue;
            const unsigned hn = unsigned(hole.x.size());
            bool onBoundary = false;
            for (unsigned i = 0; i < hn && !onBoundary; ++i) {
                const unsigned p = i == 0 ? hn - 1 : i - 1;
                // The point is passed as a segment of zero length, and the first vertex pairs with
                // the last to close the ring.
                onBoundary = extractGeom::segsIntersect(hole.x[p], hole.y[p], hole.x[i], hole.y[i], x, y, x, y);
            }
            if (!onBoundary && extractRing::parityInside(hole.x, hole.y, hn, x, y)) {
                ruledOut = true;
                break;
            }
        }
        if (!ruledOut)
            return true;
    }
    return false;
}
