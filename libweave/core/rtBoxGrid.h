#pragma once

// A uniform grid of numbered boxes for one net's many pins and routing:
// boxes overlapping a query box, and boxes ring by ring outwards from a
// query box, so that a nearest search reads only the cells near it. A box
// not wholly inside the grid goes to a list that every query reads.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "db_Rect.h"

class rtBoxGrid {
public:
    // Square cells of the given side (at least 1) over bounds; no boxes.
    void reset(const cdb::Rect& bounds, int64_t side);
    void insert(uint32_t id, const cdb::Rect& box);
    // Takes id out again; box as inserted.
    void erase(uint32_t id, const cdb::Rect& box);
    void clear();

    // Every id whose box may overlap q; an id may come more than once.
    template <class Visit>
    void overlapping(const cdb::Rect& q, Visit&& visit) const
    {
        for (uint32_t id : m_outside)
            visit(id);
        const int64_t x0 = std::max<int64_t>(0, col(q.x1)), x1 = std::min<int64_t>(m_nx - 1, col(q.x2));
        const int64_t y0 = std::max<int64_t>(0, row(q.y1)), y1 = std::min<int64_t>(m_ny - 1, row(q.y2));
        for (int64_t y = y0; y <= y1; ++y)
            eachSet(&m_rowBits[size_t(y * m_rowWords)], x0, x1, [&](int64_t x) {
                for (uint32_t id : m_cells[size_t(y * m_nx + x)])
                    visit(id);
            });
    }

    // The ids ring by ring outwards from q (an id may come more than once),
    // from ring first on (0 is the cells q covers): a caller that knows the
    // inner rings hold nothing it wants skips them. After each ring done(r,
    // bound) is asked, bound being a gap (along x plus along y) that every
    // box not in rings 0 to r exceeds; true stops the walk.
    template <class Visit, class Done>
    void rings(const cdb::Rect& q, Visit&& visit, Done&& done, int64_t first = 0) const
    {
        for (uint32_t id : m_outside)
            visit(id);
        const int64_t cx0 = col(q.x1), cx1 = col(q.x2), cy0 = row(q.y1), cy1 = row(q.y2);
        auto cell = [&](int64_t x, int64_t y) {
            for (uint32_t id : m_cells[size_t(y * m_nx + x)])
                visit(id);
        };
        auto rowSpan = [&](int64_t y, int64_t xa, int64_t xb) {
            if (y < 0 || y >= m_ny)
                return;
            eachSet(&m_rowBits[size_t(y * m_rowWords)], std::max<int64_t>(xa, 0), std::min<int64_t>(xb, m_nx - 1),
                    [&](int64_t x) { cell(x, y); });
        };
        auto colSpan = [&](int64_t x, int64_t ya, int64_t yb) {
            if (x < 0 || x >= m_nx)
                return;
            eachSet(&m_colBits[size_t(x * m_colWords)], std::max<int64_t>(ya, 0), std::min<int64_t>(yb, m_ny - 1),
                    [&](int64_t y) { cell(x, y); });
        };
        for (int64_t r = std::max<int64_t>(0, first);; ++r) {
            const int64_t X0 = cx0 - r, X1 = cx1 + r, Y0 = cy0 - r, Y1 = cy1 + r;
            if (r == 0) {
                for (int64_t y = Y0; y <= Y1; ++y)
                    rowSpan(y, X0, X1);
            } else {
                rowSpan(Y0, X0, X1);
                rowSpan(Y1, X0, X1);
                colSpan(X0, Y0 + 1, Y1 - 1);
                colSpan(X1, Y0 + 1, Y1 - 1);
            }
            if (X0 <= 0 && Y0 <= 0 && X1 >= m_nx - 1 && Y1 >= m_ny - 1)
                return;
            if (done(r, r * m_side))
                return;
        }
    }

private:
    // The set bits from a to b (inclusive, a at least 0) of a bit row, in
    // order.
    template <class Each>
    static void eachSet(const uint64_t* words, int64_t a, int64_t b, Each&& each)
    {
        if (a > b)
            return;
        int64_t w = a >> 6;
        const int64_t last = b >> 6;
        uint64_t bits = words[w] & (~uint64_t(0) << (a & 63));
        for (;;) {
            if (w == last)
                bits &= ~uint64_t(0) >> (63 - (b & 63));
            while (bits) {
                each((w << 6) + __builtin_ctzll(bits));
                bits &= bits - 1;
            }
            if (++w > last)
                return;
            bits = words[w];
        }
    }
    void mark(int64_t x, int64_t y, bool on);
    static int64_t floorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
    bool span(const cdb::Rect& box, int64_t& x0, int64_t& x1, int64_t& y0, int64_t& y1) const;
    int64_t col(int64_t x) const { return floorDiv(x - m_ox, m_side); }
    int64_t row(int64_t y) const { return floorDiv(y - m_oy, m_side); }

    int64_t m_ox = 0, m_oy = 0, m_side = 1, m_nx = 0, m_ny = 0;
    std::vector<std::vector<uint32_t>> m_cells;
    // A bit per cell holding ids, by rows and again by columns: the rings
    // round a net's growing tree cross mostly empty cells, which the walks
    // skip a word at a time.
    int64_t m_rowWords = 0, m_colWords = 0;
    std::vector<uint64_t> m_rowBits, m_colBits;
    std::vector<uint32_t> m_outside;
};

// The gap between two boxes along x plus the gap along y, each at least 0.
inline int64_t rtBoxGap(const cdb::Rect& a, const cdb::Rect& b)
{
    const int64_t gx = std::max<int64_t>({0, int64_t(a.x1) - b.x2, int64_t(b.x1) - a.x2});
    const int64_t gy = std::max<int64_t>({0, int64_t(a.y1) - b.y2, int64_t(b.y1) - a.y2});
    return gx + gy;
}
