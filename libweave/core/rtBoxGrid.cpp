/*
 * Keeps the cell lists and the occupancy bits that the header's queries walk. Inserting and
 * erasing both go through span, which picks either a block of cells or the outside list, so a box
 * must be erased with the coordinates it was inserted with. A cell's row and column bits are set
 * exactly while its list holds ids; a query would miss ids whose bit is clear.
 */
#include "rtBoxGrid.h"

void rtBoxGrid::reset(const cdb::Rect& bounds, int64_t side)
{
    m_side = std::max<int64_t>(1, side);
    m_ox = std::min(bounds.x1, bounds.x2);
    m_oy = std::min(bounds.y1, bounds.y2);
    const int64_t w = std::abs(int64_t(bounds.x2) - bounds.x1), h = std::abs(int64_t(bounds.y2) - bounds.y1);
    // A side too small for the bounds (only with absurd sizes) doubles
    // until the grid stays within 2^22 cells.
    for (;;) {
        // The extra cell takes in the far bound: width 100 with side 10 gives 11 columns. A square
        // of 100000 with side 10 doubles to side 80, giving 1251 by 1251 cells.
        m_nx = w / m_side + 1;
        m_ny = h / m_side + 1;
        if (m_nx * m_ny <= (int64_t(1) << 22))
            break;
        m_side *= 2;
    }
    m_cells.assign(size_t(m_nx * m_ny), {});
    m_rowWords = (m_nx + 63) / 64;
    m_colWords = (m_ny + 63) / 64;
    m_rowBits.assign(size_t(m_ny * m_rowWords), 0);
    m_colBits.assign(size_t(m_nx * m_colWords), 0);
    m_outside.clear();
}

void rtBoxGrid::mark(int64_t x, int64_t y, bool on)
{
    // Column 70 is bit 6 of word 1 in its row.
    uint64_t& r = m_rowBits[size_t(y * m_rowWords + (x >> 6))];
    uint64_t& c = m_colBits[size_t(x * m_colWords + (y >> 6))];
    const uint64_t rb = uint64_t(1) << (x & 63), cb = uint64_t(1) << (y & 63);
    r = on ? r | rb : r & ~rb;
    c = on ? c | cb : c & ~cb;
}

void rtBoxGrid::clear()
{
    // Emptying each list keeps the grid's size and the lists' storage for reuse.
    for (std::vector<uint32_t>& c : m_cells)
        c.clear();
    std::fill(m_rowBits.begin(), m_rowBits.end(), 0);
    std::fill(m_colBits.begin(), m_colBits.end(), 0);
    m_outside.clear();
}

bool rtBoxGrid::span(const cdb::Rect& box, int64_t& x0, int64_t& x1, int64_t& y0, int64_t& y1) const
{
    x0 = col(box.x1);
    x1 = col(box.x2);
    y0 = row(box.y1);
    y1 = row(box.y2);
    // A box reversed across cells fails too and so goes to the outside list.
    return x0 >= 0 && y0 >= 0 && x1 < m_nx && y1 < m_ny && x0 <= x1 && y0 <= y1;
}

void rtBoxGrid::erase(uint32_t id, const cdb::Rect& box)
{
    // Removes one copy by moving the last id into its place, so order is not kept; an absent id is
    // ignored.
    auto drop = [id](std::vector<uint32_t>& list) {
        const auto it = std::find(list.begin(), list.end(), id);
        if (it == list.end())
            return;
        *it = list.back();
        list.pop_back();
    };
    int64_t x0, x1, y0, y1;
    if (!span(box, x0, x1, y0, y1)) {
        drop(m_outside);
        return;
    }
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            std::vector<uint32_t>& list = m_cells[size_t(y * m_nx + x)];
            drop(list);
            if (list.empty())
                mark(x, y, false);
        }
}

void rtBoxGrid::insert(uint32_t id, const cdb::Rect& box)
{
    int64_t x0, x1, y0, y1;
    if (!span(box, x0, x1, y0, y1)) {
        m_outside.push_back(id);
        return;
    }
    for (int64_t y = y0; y <= y1; ++y)
        for (int64_t x = x0; x <= x1; ++x) {
            std::vector<uint32_t>& list = m_cells[size_t(y * m_nx + x)];
            // Only the first id in a cell has to set its bits.
            if (list.empty())
                mark(x, y, true);
            list.push_back(id);
        }
}
