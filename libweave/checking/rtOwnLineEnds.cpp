// Own line ends of one net: the uncovered stretches of every rectangle side
// merged along their lines, tested for convex corners and for metal of the
// net in the zone beyond. A bin index answers the side, corner and zone
// queries.

#include "rtOwnLineEnds.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "rtTech.h"
#include "rtUtils.h"

namespace {

// An uncovered stretch [from, to] of one rectangle side on line `line`.
struct LinePiece {
    int side;
    int line;
    int from;
    int to;
    size_t rect;
};

// One stretch of a line being merged.
struct Piece {
    int from;
    int to;
    size_t rect;
};

// Rectangles spanning more bins than this are kept on a list of their own,
// so that one huge pad cannot fill millions of bins.
constexpr int64_t kEolMaxBins = 1024;

// Buffers reused from call to call on one thread. Each touching() call overwrites hits, so a
// caller must finish with one result before it asks again.
struct EndScratch {
    std::vector<std::pair<int64_t, size_t>> entries; // (bin key, rectangle), sorted
    std::vector<size_t> large;                       // rectangles over many bins, ascending
    std::vector<uint32_t> stamp;
    uint32_t query = 0;
    std::vector<size_t> hits;
    std::vector<std::pair<int, int>> covered;
    std::vector<LinePiece> lines;
    std::vector<Piece> pieces;
};

thread_local EndScratch t_EndScratch;

// Rounds down for negative a too, where plain division rounds toward zero: with b = 40, -1 gives
// -(40 / 40) = -1 and -40 gives -(79 / 40) = -1. b must be positive.
int64_t eolFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The x bin fills the upper 32 bits and the y bin the lower 32 as unsigned, so a y bin of -1
// becomes 4294967295 and cannot borrow from the x bin.
int64_t eolBinKey(int64_t bx, int64_t by) { return bx * (int64_t(1) << 32) + int64_t(uint32_t(int32_t(by))); }

bool eolEmpty(const cdb::Rect& r) { return r.x1 >= r.x2 || r.y1 >= r.y2; }


// Keeps a reference to the rectangles and its tables in the shared scratch, so the list must stay
// unchanged while the index is in use, and a second index on the same scratch would replace the
// first.
class EolBinIndex {
public:
    EolBinIndex(const std::vector<cdb::Rect>& rects, int64_t bin, EndScratch& s) : m_rects(rects), m_bin(bin), m_s(s)
    {
        s.entries.clear();
        s.large.clear();
        s.stamp.assign(rects.size(), 0);
        s.query = 0;
        for (size_t i = 0; i < rects.size(); ++i) {
            const cdb::Rect& r = rects[i];
            if (eolEmpty(r))
                continue;
            const int64_t bx0 = eolFloorDiv(r.x1, bin), bx1 = eolFloorDiv(r.x2, bin);
            const int64_t by0 = eolFloorDiv(r.y1, bin), by1 = eolFloorDiv(r.y2, bin);
            if ((bx1 - bx0 + 1) * (by1 - by0 + 1) > kEolMaxBins) {
                s.large.push_back(i);
                continue;
            }
            for (int64_t bx = bx0; bx <= bx1; ++bx)
                for (int64_t by = by0; by <= by1; ++by)
                    s.entries.emplace_back(eolBinKey(bx, by), i);
        }
        std::sort(s.entries.begin(), s.entries.end());
    }

    // Fills hits with the rectangles that touch q (closed), each once, in
    // the order the bins are walked: x bins outer, y bins inner, each bin's
    // rectangles by ascending index.
    void touching(const cdb::Rect& q)
    {
        EndScratch& s = m_s;
        s.hits.clear();
        // When the counter wraps to 0, old stamps could equal a new query number, so all are
        // reset.
        if (++s.query == 0) {
            std::fill(s.stamp.begin(), s.stamp.end(), 0);
            s.query = 1;
        }
        const int64_t bx0 = eolFloorDiv(q.x1, m_bin), bx1 = eolFloorDiv(q.x2, m_bin);
        const int64_t by0 = eolFloorDiv(q.y1, m_bin), by1 = eolFloorDiv(q.y2, m_bin);
        for (int64_t bx = bx0; bx <= bx1; ++bx)
            for (int64_t by = by0; by <= by1; ++by) {
                const int64_t key = eolBinKey(bx, by);
                auto it = std::lower_bound(s.entries.begin(), s.entries.end(), std::make_pair(key, size_t(0)));
                auto big = s.large.begin();
                // Merge the bin's rectangles with the large ones covering the
                // bin, both ascending, as if the large ones were binned too.
                for (;;) {
                    while (big != s.large.end() && !coversBin(m_rects[*big], bx, by))
                        ++big;
                    const bool inBin = it != s.entries.end() && it->first == key;
                    if (!inBin && big == s.large.end())
                        break;
                    size_t k;
                    if (inBin && (big == s.large.end() || it->second < *big))
                        k = (it++)->second;
                    else
                        k = *big++;
                    // A rectangle is met once in each walked bin it spans. The stamp is set before
                    // the touch test, so a miss is not tested again either.
                    if (s.stamp[k] == s.query)
                        continue;
                    s.stamp[k] = s.query;
                    const cdb::Rect& r = m_rects[k];
                    if (r.x1 <= q.x2 && q.x1 <= r.x2 && r.y1 <= q.y2 && q.y1 <= r.y2)
                        s.hits.push_back(k);
                }
            }
    }

private:
    bool coversBin(const cdb::Rect& r, int64_t bx, int64_t by) const
    {
        return eolFloorDiv(r.x1, m_bin) <= bx && bx <= eolFloorDiv(r.x2, m_bin) && eolFloorDiv(r.y1, m_bin) <= by
            && by <= eolFloorDiv(r.y2, m_bin);
    }

    const std::vector<cdb::Rect>& m_rects;
    int64_t m_bin;
    EndScratch& m_s;
};

// The side's line and its extent along the side.
void eolSideLine(const cdb::Rect& r, int side, int& c, int& lo, int& hi)
{
    switch (side) {
    case 0: c = r.x2; lo = r.y1; hi = r.y2; break;
    case 1: c = r.x1; lo = r.y1; hi = r.y2; break;
    case 2: c = r.y2; lo = r.x1; hi = r.x2; break;
    default: c = r.y1; lo = r.x1; hi = r.x2; break;
    }
}

cdb::Rect eolLineBox(int side, int c, int lo, int hi)
{
    return side < 2 ? cdb::Rect(c, lo, c, hi) : cdb::Rect(lo, c, hi, c);
}

// Whether k runs on past line c outward on that side, and its extent along it.
bool eolContinuesOutward(const cdb::Rect& k, int side, int c, int& from, int& to)
{
    // The test is half open: for a right side at c = 100, metal from 100 to 200 continues it and
    // metal from 50 to 100 does not. Two identical rectangles therefore do not cover each other.
    switch (side) {
    case 0: from = k.y1; to = k.y2; return k.x1 <= c && c < k.x2;
    case 1: from = k.y1; to = k.y2; return k.x1 < c && c <= k.x2;
    case 2: from = k.x1; to = k.x2; return k.y1 <= c && c < k.y2;
    default: from = k.x1; to = k.x2; return k.y1 < c && c <= k.y2;
    }
}

} // namespace

void rtOwnLineEnds(const rtLayer& layer, const std::vector<cdb::Rect>& rects, size_t firstNew,
                   std::vector<rtOwnEnd>& out)
{
    out.clear();
    if (layer.m_eolSpace < 1 || layer.m_eolWidth < 1 || rects.size() < 2)
        return;
    const int64_t within = std::max(layer.m_eolWithin, 0);
    const int64_t space = layer.m_eolSpace;
    // A keep-out zone is shorter than one bin each way, so its query walks at most two bins per
    // axis. Width 100, space 90 and within 25 give bins of 860 against a zone 90 deep and under
    // 150 long.
    const int64_t bin = 4 * (int64_t(layer.m_eolWidth) + space + within);
    EndScratch& s = t_EndScratch;
    EolBinIndex index(rects, bin, s);

    // Uncovered stretches of every side.
    s.lines.clear();
    // Old rectangles are walked as well as new ones, since new metal may face an old end or cover
    // part of its side.
    for (size_t h = 0; h < rects.size(); ++h) {
        const cdb::Rect& r = rects[h];
        if (eolEmpty(r))
            continue;
        for (int side = 0; side < 4; ++side) {
            int c, lo, hi;
            eolSideLine(r, side, c, lo, hi);
            index.touching(eolLineBox(side, c, lo, hi));
            s.covered.clear();
            for (size_t k : s.hits) {
                int from, to;
                if (k == h || !eolContinuesOutward(rects[k], side, c, from, to))
                    continue;
                from = std::max(from, lo);
                to = std::min(to, hi);
                if (from < to)
                    s.covered.emplace_back(from, to);
            }
            std::sort(s.covered.begin(), s.covered.end());
            // Sweeps the side from its low end. Covered stretches 20 to 50 and 40 to 60 on a side
            // from 0 to 100 leave 0 to 20 and 60 to 100; taking the maximum keeps a stretch nested
            // in an earlier one from moving at back.
            int at = lo;
            for (const auto& [from, to] : s.covered) {
                if (from > at)
                    s.lines.push_back({side, c, at, from, h});
                at = std::max(at, to);
            }
            if (at < hi)
                s.lines.push_back({side, c, at, hi, h});
        }
    }
    std::stable_sort(s.lines.begin(), s.lines.end(), [](const LinePiece& a, const LinePiece& b) {
        return a.side != b.side ? a.side < b.side : a.line < b.line;
    });

    // A point half a unit off the grid lies strictly inside some rectangle;
    // (px2, py2) is the point doubled.
    auto inside = [&](int64_t px2, int64_t py2) {
        // For px2 = 19 the x range is 9 to 10, the grid cell around 9.5. Callers pass odd values,
        // so the point is never on a rectangle edge and the strict test is exact.
        const cdb::Rect q(rtClampCoord(eolFloorDiv(px2, 2)), rtClampCoord(eolFloorDiv(py2, 2)), rtClampCoord(eolFloorDiv(px2 + 1, 2)),
                          rtClampCoord(eolFloorDiv(py2 + 1, 2)));
        index.touching(q);
        for (size_t k : s.hits) {
            const cdb::Rect& r = rects[k];
            if (2 * int64_t(r.x1) < px2 && px2 < 2 * int64_t(r.x2) && 2 * int64_t(r.y1) < py2
                && py2 < 2 * int64_t(r.y2))
                return true;
        }
        return false;
    };

    for (size_t g = 0; g < s.lines.size();) {
        size_t gEnd = g;
        while (gEnd < s.lines.size() && s.lines[gEnd].side == s.lines[g].side
               && s.lines[gEnd].line == s.lines[g].line)
            ++gEnd;
        const int side = s.lines[g].side;
        const int64_t c = s.lines[g].line;
        s.pieces.clear();
        for (size_t i = g; i < gEnd; ++i)
            s.pieces.push_back({s.lines[i].from, s.lines[i].to, s.lines[i].rect});
        std::stable_sort(s.pieces.begin(), s.pieces.end(), [](const Piece& a, const Piece& b) { return a.from < b.from; });
        g = gEnd;

        for (size_t p = 0; p < s.pieces.size();) {
            const int64_t lo = s.pieces[p].from;
            int64_t hi = s.pieces[p].to;
            size_t endRect = s.pieces[p].rect;
            bool runNew = endRect >= firstNew;
            size_t q = p + 1;
            // Pieces that overlap or just meet form one run, so two stacked rectangles with y 0 to
            // 40 and 40 to 90 present a single edge of 90.
            for (; q < s.pieces.size() && s.pieces[q].from <= hi; ++q) {
                hi = std::max<int64_t>(hi, s.pieces[q].to);
                // The run is credited to its first new rectangle, or to its first piece when none
                // is new. This must come before runNew is updated, or the switch would never
                // happen.
                if (s.pieces[q].rect >= firstNew && !runNew)
                    endRect = s.pieces[q].rect;
                runNew = runNew || s.pieces[q].rect >= firstNew;
            }
            // Has to precede the continue statements below, or a rejected run would be visited
            // forever.
            p = q;
            if (hi - lo >= layer.m_eolWidth)
                continue;
            // Both corners convex: no metal just beside either end of the run.
            bool corner;
            // Probes half a unit beyond each end, on both sides of the line. For a top edge at c =
            // 50 from 10 to 30 the points are x 9.5 and 30.5 at y 49.5 and 50.5; metal at one of
            // them means the outline does not turn a convex corner there.
            if (side >= 2)
                corner = inside(2 * lo - 1, 2 * c - 1) || inside(2 * lo - 1, 2 * c + 1)
                      || inside(2 * hi + 1, 2 * c - 1) || inside(2 * hi + 1, 2 * c + 1);
            else
                corner = inside(2 * c - 1, 2 * lo - 1) || inside(2 * c + 1, 2 * lo - 1)
                      || inside(2 * c - 1, 2 * hi + 1) || inside(2 * c + 1, 2 * hi + 1);
            if (corner)
                continue;

            // The zone reaches space outward and within past both ends, clamped to the coordinate
            // range. A right-facing edge at c = 100 from 0 to 50, with space 90 and within 25,
            // gives (100, -25, 190, 75).
            cdb::Rect zone;
            switch (side) {
            case 0: zone = cdb::Rect(rtClampCoord(c), rtClampCoord(lo - within), rtClampCoord(c + space), rtClampCoord(hi + within)); break;
            case 1: zone = cdb::Rect(rtClampCoord(c - space), rtClampCoord(lo - within), rtClampCoord(c), rtClampCoord(hi + within)); break;
            case 2: zone = cdb::Rect(rtClampCoord(lo - within), rtClampCoord(c), rtClampCoord(hi + within), rtClampCoord(c + space)); break;
            default: zone = cdb::Rect(rtClampCoord(lo - within), rtClampCoord(c - space), rtClampCoord(hi + within), rtClampCoord(c)); break;
            }
            index.touching(zone);
            bool found = false, facingNew = false;
            size_t nearest = 0;
            int64_t best = 0;
            for (size_t k : s.hits) {
                const cdb::Rect& r = rects[k];
                // touching() also returns rectangles that only share an edge with the zone, among
                // them the end's own, so a real overlap is required here.
                if (!(r.x1 < zone.x2 && zone.x1 < r.x2 && r.y1 < zone.y2 && zone.y1 < r.y2))
                    continue;
                int64_t d;
                switch (side) {
                case 0: d = int64_t(r.x1) - c; break;
                case 1: d = c - int64_t(r.x2); break;
                case 2: d = int64_t(r.y1) - c; break;
                default: d = c - int64_t(r.y2); break;
                }
                // A rectangle that starts behind the line, such as x1 = 80 for c = 100, passes
                // beside the end and counts as distance 0.
                d = std::max<int64_t>(d, 0);
                // Any new rectangle in the zone counts, even when an older one is nearer and
                // becomes facingIndex.
                facingNew = facingNew || k >= firstNew;
                // On equal distance a new rectangle replaces an old one; otherwise the first hit
                // stays.
                if (!found || d < best || (d == best && k >= firstNew && nearest < firstNew)) {
                    found = true;
                    best = d;
                    nearest = k;
                }
            }
            if (!found || !(runNew || facingNew))
                continue;
            rtOwnEnd e;
            e.side = side;
            e.edge = eolLineBox(side, int(c), int(lo), int(hi));
            e.zone = zone;
            e.endIndex = endRect;
            e.facingIndex = nearest;
            e.distance = int(best);
            out.push_back(e);
        }
    }
}
