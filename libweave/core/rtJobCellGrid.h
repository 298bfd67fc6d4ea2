#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "db_Rect.h"

// A grid of square cells over the union of job footprints, used by the job
// runners to find jobs that may come near each other. All arithmetic is
// 64-bit: a small growth over a large area would otherwise ask for billions
// of cells. Past 2^22 cells the side doubles until the count is below, which
// only makes the cells coarser (a filter that finds more candidates, never
// fewer).
struct rtJobCellGrid {
    static constexpr int64_t s_maxCells = int64_t(1) << 22;

    int64_t ox = 0;
    int64_t oy = 0;
    int64_t side = 1;
    int64_t maxCx = 0;
    int64_t maxCy = 0;

    // Origin (x, y), extents spanX and spanY from it, the wanted side.
    void build(int64_t x, int64_t y, int64_t spanX, int64_t spanY, int64_t wantSide)
    {
        ox = x;
        oy = y;
        side = wantSide < 1 ? 1 : wantSide;
        for (;;) {
            maxCx = spanX / side;
            maxCy = spanY / side;
            const int64_t cols = maxCx + 1, rows = maxCy + 1;
            if (cols <= s_maxCells && rows <= s_maxCells && cols * rows <= s_maxCells)
                break;
            side *= 2;
        }
    }
    // The batch runners' grid: the union u grown by g on every side, cells
    // of side g (1 below 2).
    void buildGrown(const cdb::Rect& u, int64_t g)
    {
        const int64_t xa = int64_t(u.x1) - g, xb = int64_t(u.x2) + g;
        const int64_t ya = int64_t(u.y1) - g, yb = int64_t(u.y2) + g;
        build(xa < xb ? xa : xb, ya < yb ? ya : yb, xb > xa ? xb - xa : xa - xb, yb > ya ? yb - ya : ya - yb,
              g >= 2 ? g : 1);
    }
    size_t cols() const { return size_t(maxCx + 1); }
    size_t cells() const { return size_t((maxCx + 1) * (maxCy + 1)); }

    // Calls f(cell index) for the cells of b widened by lo below and hi above,
    // rows outer, columns inner, each from low to high; divisions truncate
    // toward zero.
    template <class F>
    void forCells(const cdb::Rect& b, int64_t lo, int64_t hi, F&& f) const
    {
        int64_t cx0 = (int64_t(b.x1) - lo - ox) / side, cx1 = (int64_t(b.x2) + hi - ox) / side;
        int64_t cy0 = (int64_t(b.y1) - lo - oy) / side, cy1 = (int64_t(b.y2) + hi - oy) / side;
        if (cx0 < 0)
            cx0 = 0;
        if (cy0 < 0)
            cy0 = 0;
        if (cx1 > maxCx)
            cx1 = maxCx;
        if (cy1 > maxCy)
            cy1 = maxCy;
        for (int64_t cy = cy0; cy <= cy1; ++cy)
            for (int64_t cx = cx0; cx <= cx1; ++cx)
                f(size_t(cx + cy * (maxCx + 1)));
    }
};

// The smallest box holding every box of every footprint, the empty box left
// out and the others taken with their corners ordered; (0, 0, 0, 0) when
// there is none.
inline cdb::Rect rtJobUnion(const std::vector<std::vector<cdb::Rect>>& footprints)
{
    bool any = false;
    cdb::Rect u(0, 0, 0, 0);
    for (const auto& boxes : footprints)
        for (const cdb::Rect& b : boxes) {
            if (b.isEmpty())
                continue;
            const int32_t xlo = b.x1 < b.x2 ? b.x1 : b.x2, xhi = b.x1 < b.x2 ? b.x2 : b.x1;
            const int32_t ylo = b.y1 < b.y2 ? b.y1 : b.y2, yhi = b.y1 < b.y2 ? b.y2 : b.y1;
            if (!any) {
                u = cdb::Rect(xlo, ylo, xhi, yhi);
                any = true;
                continue;
            }
            u.x1 = xlo < u.x1 ? xlo : u.x1;
            u.y1 = ylo < u.y1 ? ylo : u.y1;
            u.x2 = xhi > u.x2 ? xhi : u.x2;
            u.y2 = yhi > u.y2 ? yhi : u.y2;
        }
    return u;
}

// Whether boxes r and s, each grown by g on every side, overlap (touching
// does not count).
inline bool rtGrownOverlap(const cdb::Rect& r, const cdb::Rect& s, int64_t g)
{
    return int64_t(r.x1) - g < int64_t(s.x2) + g && int64_t(s.x1) - g < int64_t(r.x2) + g
        && int64_t(r.y1) - g < int64_t(s.y2) + g && int64_t(s.y1) - g < int64_t(r.y2) + g;
}

// Whether some box of a and some box of b overlap when grown by g.
inline bool rtFootprintsNear(const std::vector<cdb::Rect>& a, const std::vector<cdb::Rect>& b, int64_t g)
{
    for (const cdb::Rect& r : a)
        for (const cdb::Rect& s : b)
            if (rtGrownOverlap(r, s, g))
                return true;
    return false;
}

// The smallest index at or after j not yet taken, where next[k] == k marks an
// untaken index and a taken one points further (next[k] = k + 1); next has a
// sentinel entry past the last index. Compresses the paths it walks.
inline size_t rtFirstOpen(std::vector<size_t>& next, size_t j)
{
    while (next[j] != j) {
        next[j] = next[next[j]];
        j = next[j];
    }
    return j;
}

// Orders the corners of every box but the empty one, so that a box covers
// the cells between its corners.
inline void rtOrderCorners(std::vector<cdb::Rect>& boxes)
{
    for (cdb::Rect& b : boxes)
        if (!b.isEmpty()) {
            if (b.x1 > b.x2)
                std::swap(b.x1, b.x2);
            if (b.y1 > b.y2)
                std::swap(b.y1, b.y2);
        }
}
