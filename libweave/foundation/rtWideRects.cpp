// Wide metal near one rectangle: the maximal rectangles of a small merged
// region, found on a grid compressed to the region's own edges.

#include "rtWideRects.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>

#include "rtBoxTree.h"
#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

struct Scratch {
    std::vector<cdb::Rect> kept;
    std::vector<int> xs, ys;
    std::vector<uint8_t> cells; // column-major: cell (i, j) at i * rows + j
    std::vector<uint8_t> mask;
    std::vector<size_t> near;
};

thread_local Scratch t_Scratch;

int wideClampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

size_t indexOf(const std::vector<int>& v, int c) { return size_t(std::lower_bound(v.begin(), v.end(), c) - v.begin()); }

// The upper width of box's row of the spacing table (limit) and the window
// that metal must reach into to count; false when nothing can come out.
bool wideSetup(const rtLayer& layer, const cdb::Rect& box, int64_t& limit, cdb::Rect& window)
{
    const std::vector<int>& widths = layer.m_tableWidths;
    if (widths.size() < 2)
        return false;
    const int64_t side = std::min(int64_t(box.x2) - box.x1, int64_t(box.y2) - box.y1);
    limit = -1;
    for (size_t i = 1; i < widths.size() && limit < 0; ++i)
        if (widths[i] >= side)
            limit = widths[i];
    if (limit < 0)
        return false;
    const int64_t reach
        = std::max<int64_t>(layer.m_tableLengths.empty() ? 0 : layer.m_tableLengths.back(), widths.back()) + 1;
    window = cdb::Rect(wideClampInt(box.x1 - reach), wideClampInt(box.y1 - reach), wideClampInt(box.x2 + reach),
                       wideClampInt(box.y2 + reach));
    return true;
}

// Takes r into the scratch, clipped to window, when it reaches into it;
// adds is set when r would widen box.
void wideKeep(const cdb::Rect& r, const cdb::Rect& window, const cdb::Rect& box, Scratch& s, bool& adds)
{
    if (!rtOverlapsOpen(r, window))
        return;
    s.kept.emplace_back(std::max(r.x1, window.x1), std::max(r.y1, window.y1), std::min(r.x2, window.x2),
                        std::min(r.y2, window.y2));
    if (rtTouches(r, box) && !rtContains(r, box))
        adds = true;
}

// The maximal rectangles of the kept metal and box that are wider than
// limit both ways and overlap box.
void wideFinish(const cdb::Rect& box, int64_t limit, Scratch& s, std::vector<cdb::Rect>& out)
{
    s.kept.push_back(box);

    s.xs.clear();
    s.ys.clear();
    for (const cdb::Rect& r : s.kept) {
        s.xs.push_back(r.x1);
        s.xs.push_back(r.x2);
        s.ys.push_back(r.y1);
        s.ys.push_back(r.y2);
    }
    std::sort(s.xs.begin(), s.xs.end());
    s.xs.erase(std::unique(s.xs.begin(), s.xs.end()), s.xs.end());
    std::sort(s.ys.begin(), s.ys.end());
    s.ys.erase(std::unique(s.ys.begin(), s.ys.end()), s.ys.end());
    if (s.xs.size() < 2 || s.ys.size() < 2)
        return;
    const size_t cols = s.xs.size() - 1, rows = s.ys.size() - 1;
    s.cells.assign(cols * rows, 0);
    for (const cdb::Rect& r : s.kept) {
        if (r.x1 >= r.x2 || r.y1 >= r.y2)
            continue;
        const size_t i0 = indexOf(s.xs, r.x1), i1 = indexOf(s.xs, r.x2);
        const size_t j0 = indexOf(s.ys, r.y1), j1 = indexOf(s.ys, r.y2);
        for (size_t i = i0; i < i1; ++i)
            std::fill(s.cells.begin() + ptrdiff_t(i * rows + j0), s.cells.begin() + ptrdiff_t(i * rows + j1), 1);
    }
    auto cell = [&](size_t i, size_t j) { return s.cells[i * rows + j] != 0; };
    // Whether column i is set on every row of [j0, j1).
    auto columnFull = [&](size_t i, size_t j0, size_t j1) {
        for (size_t j = j0; j < j1; ++j)
            if (!cell(i, j))
                return false;
        return true;
    };

    for (size_t i0 = 0; i0 < cols && s.xs[i0] < box.x2; ++i0) {
        s.mask.assign(rows, 1);
        for (size_t i1 = i0 + 1; i1 <= cols; ++i1) {
            bool any = false;
            for (size_t j = 0; j < rows; ++j) {
                s.mask[j] = s.mask[j] && cell(i1 - 1, j);
                any = any || s.mask[j];
            }
            if (!any)
                break;
            if (s.xs[i1] <= box.x1 || int64_t(s.xs[i1]) - s.xs[i0] <= limit)
                continue;
            for (size_t j0 = 0; j0 < rows;) {
                if (!s.mask[j0]) {
                    ++j0;
                    continue;
                }
                size_t j1 = j0;
                while (j1 < rows && s.mask[j1])
                    ++j1;
                if (int64_t(s.ys[j1]) - s.ys[j0] > limit && s.ys[j0] < box.y2 && box.y1 < s.ys[j1]
                    && !(i0 > 0 && columnFull(i0 - 1, j0, j1)) && !(i1 < cols && columnFull(i1, j0, j1)))
                    out.emplace_back(s.xs[i0], s.ys[j0], s.xs[i1], s.ys[j1]);
                j0 = j1;
            }
        }
    }
}

cdb::Rect wideOrdered(const cdb::Rect& r)
{
    return cdb::Rect(std::min(r.x1, r.x2), std::min(r.y1, r.y2), std::max(r.x1, r.x2), std::max(r.y1, r.y2));
}

} // namespace

void rtWideRects(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const cdb::Rect& box,
                 std::vector<cdb::Rect>& out)
{
    out.clear();
    int64_t limit = -1;
    cdb::Rect window;
    if (!wideSetup(layer, box, limit, window))
        return;
    Scratch& s = t_Scratch;
    s.kept.clear();
    bool adds = false;
    for (const cdb::Rect& r : rects)
        wideKeep(r, window, box, s, adds);
    if (adds)
        wideFinish(box, limit, s, out);
}

void rtWideRects(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const rtBoxTree& near,
                 const cdb::Rect& box, std::vector<cdb::Rect>& out)
{
    out.clear();
    int64_t limit = -1;
    cdb::Rect window;
    if (!wideSetup(layer, box, limit, window))
        return;
    // A rect that overlaps the window meets it once both have their corners
    // in order, whatever order the corners came in; the exact test below is
    // the scan's, on the rects in the scan's order.
    Scratch& s = t_Scratch;
    s.near.clear();
    near.meeting(wideOrdered(window), 0, [&](size_t k) {
        if (k < rects.size())
            s.near.push_back(k);
    });
    std::sort(s.near.begin(), s.near.end());
    s.kept.clear();
    bool adds = false;
    for (size_t k : s.near)
        wideKeep(rects[k], window, box, s, adds);
    if (adds)
        wideFinish(box, limit, s, out);
}

void rtWideRectsIndex(const std::vector<cdb::Rect>& rects, rtBoxTree& near)
{
    std::vector<cdb::Rect> ordered;
    ordered.reserve(rects.size());
    for (const cdb::Rect& r : rects)
        ordered.push_back(wideOrdered(r));
    near.build(ordered.size(), [&](size_t k) { return &ordered[k]; });
}

namespace {

struct PartScratch {
    std::vector<size_t> order;
    std::vector<cdb::Rect> part;
    std::vector<cdb::Rect> wide;
    rtBoxTree near;
    std::set<std::array<int, 4>> seen;
};

// Parts of at least this many rectangles are asked through an index, and
// their wide rectangles made unique through a set: below it the plain
// loops cost less than building either.
constexpr size_t kPartIndexFrom = 32;

thread_local PartScratch t_PartScratch;

} // namespace

void rtWideParts(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const std::vector<int>& partIds,
                 std::vector<cdb::Rect>& outRects, std::vector<int>& outIds)
{
    outRects.clear();
    outIds.clear();
    PartScratch& s = t_PartScratch;
    s.order.clear();
    const size_t n = std::min(rects.size(), partIds.size());
    for (size_t i = 0; i < n; ++i)
        if (partIds[i] >= 0)
            s.order.push_back(i);
    std::stable_sort(s.order.begin(), s.order.end(),
                     [&](size_t a, size_t b) { return partIds[a] < partIds[b]; });
    for (size_t first = 0; first < s.order.size();) {
        const int id = partIds[s.order[first]];
        size_t last = first;
        s.part.clear();
        while (last < s.order.size() && partIds[s.order[last]] == id)
            s.part.push_back(rects[s.order[last++]]);
        if (s.part.size() >= 2) {
            const size_t partStart = outRects.size();
            const bool large = s.part.size() >= kPartIndexFrom;
            if (large) {
                rtWideRectsIndex(s.part, s.near);
                s.seen.clear();
            }
            for (const cdb::Rect& r : s.part) {
                if (large)
                    rtWideRects(layer, s.part, s.near, r, s.wide);
                else
                    rtWideRects(layer, s.part, r, s.wide);
                for (const cdb::Rect& w : s.wide) {
                    const bool fresh = large ? s.seen.insert({w.x1, w.y1, w.x2, w.y2}).second
                                             : std::find(outRects.begin() + ptrdiff_t(partStart), outRects.end(), w)
                                                   == outRects.end();
                    if (fresh) {
                        outRects.push_back(w);
                        outIds.push_back(id);
                    }
                }
            }
        }
        first = last;
    }
}
