// Wide metal near one rectangle: the maximal rectangles of a small merged
// region, found on a grid compressed to the region's own edges.

#include "rtWideRects.h"

#include <algorithm>
#include <cstdint>

#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

struct Scratch {
    std::vector<cdb::Rect> kept;
    std::vector<int> xs, ys;
    std::vector<uint8_t> cells; // column-major: cell (i, j) at i * rows + j
    std::vector<uint8_t> mask;
};

thread_local Scratch t_Scratch;

int wideClampInt(int64_t v) { return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

size_t indexOf(const std::vector<int>& v, int c) { return size_t(std::lower_bound(v.begin(), v.end(), c) - v.begin()); }

} // namespace

void rtWideRects(const rtLayer& layer, const std::vector<cdb::Rect>& rects, const cdb::Rect& box,
                 std::vector<cdb::Rect>& out)
{
    out.clear();
    const std::vector<int>& widths = layer.m_tableWidths;
    if (widths.size() < 2)
        return;
    const int64_t side = std::min(int64_t(box.x2) - box.x1, int64_t(box.y2) - box.y1);
    int64_t limit = -1;
    for (size_t i = 1; i < widths.size() && limit < 0; ++i)
        if (widths[i] >= side)
            limit = widths[i];
    if (limit < 0)
        return;
    const int64_t reach
        = std::max<int64_t>(layer.m_tableLengths.empty() ? 0 : layer.m_tableLengths.back(), widths.back()) + 1;
    const cdb::Rect window(wideClampInt(box.x1 - reach), wideClampInt(box.y1 - reach), wideClampInt(box.x2 + reach),
                           wideClampInt(box.y2 + reach));

    Scratch& s = t_Scratch;
    s.kept.clear();
    bool adds = false;
    for (const cdb::Rect& r : rects) {
        if (!rtOverlapsOpen(r, window))
            continue;
        s.kept.emplace_back(std::max(r.x1, window.x1), std::max(r.y1, window.y1), std::min(r.x2, window.x2),
                            std::min(r.y2, window.y2));
        if (rtTouches(r, box) && !rtContains(r, box))
            adds = true;
    }
    if (!adds)
        return;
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

namespace {

struct PartScratch {
    std::vector<size_t> order;
    std::vector<cdb::Rect> part;
    std::vector<cdb::Rect> wide;
};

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
            for (const cdb::Rect& r : s.part) {
                rtWideRects(layer, s.part, r, s.wide);
                for (const cdb::Rect& w : s.wide)
                    if (std::find(outRects.begin() + ptrdiff_t(partStart), outRects.end(), w) == outRects.end()) {
                        outRects.push_back(w);
                        outIds.push_back(id);
                    }
            }
        }
        first = last;
    }
}
