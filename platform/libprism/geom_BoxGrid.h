#pragma once

// Which of many closed boxes meet a query box: a uniform grid whose cells are
// about as large as the boxes (and the distances asked about), each box filed
// in the cells it covers (no more cells than about two a box), a box covering
// many cells kept apart in a tree; where the boxes crowd into few cells of a
// mostly empty extent, the tree holds them all.
// The engine asks once per edge or part, so a query costs a few cell reads
// instead of a tree walk. Built once; queries are safe from many threads.

#include "geom_Parallel.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace prism_detail {

struct GridBox {
    int x1, y1, x2, y2; // closed, x1 <= x2 and y1 <= y2
};
// Sized and then filled on threads, so not written first (FillVector).
using GridBoxes = FillVector<GridBox>;

class BoxGrid {
public:
    // reach: how far past a box queries usually look (sizes the cells).
    // Built on up to `threads` threads; the grid is the same for any count.
    BoxGrid(GridBoxes boxes, long long reach, int threads = 1);
    ~BoxGrid();
    BoxGrid(const BoxGrid&) = delete;
    BoxGrid& operator=(const BoxGrid&) = delete;

    // Appends the index of every box meeting the closed box (x1, y1)-(x2, y2)
    // to out, each once, in no particular order.
    void query(long long x1, long long y1, long long x2, long long y2, std::vector<unsigned>& out) const;
    // As query, but only boxes of index `from` or above: a search of one set
    // against itself asks from the next box on and meets each pair once
    // (a cell lists its boxes in index order, so it is read from its end
    // down to `from`).
    void queryFrom(long long x1, long long y1, long long x2, long long y2, unsigned from,
                   std::vector<unsigned>& out) const;

    // Work done cell by cell: f(cell, boxes) for every cell that holds
    // boxes, with the cell's closed box and the indices of the boxes filed
    // in it, ascending; cells on up to `threads` threads. A box meeting
    // several cells is handed with each of them; the boxes kept apart are
    // in none (keptApart lists them).
    struct Cell {
        long long x1, y1, x2, y2;
    };
    void forEachCell(int threads, const std::function<void(const Cell&, std::span<const unsigned>)>& f) const;
    // The boxes filed in no cell, ascending: those covering many cells, or
    // every box where cells would be crowded.
    const std::vector<unsigned>& keptApart() const { return m_big; }

private:
    template <bool kFrom>
    void collect(long long x1, long long y1, long long x2, long long y2, unsigned from,
                 std::vector<unsigned>& out) const;
    // The cell column and row of a coordinate, clamped to the grid.
    long long cellX(long long x) const { return x <= m_x0 ? 0 : std::min(m_nx - 1, (x - m_x0) / m_size); }
    long long cellY(long long y) const { return y <= m_y0 ? 0 : std::min(m_ny - 1, (y - m_y0) / m_size); }

    GridBoxes m_boxes;
    long long m_x0 = 0, m_y0 = 0, m_x1 = -1, m_y1 = -1;
    long long m_size = 1;
    long long m_nx = 0, m_ny = 0;
    // Cell c (column by column: the engine's boxes come in the order of
    // their polygons, by x, so a run of them files into and asks about
    // cells close together in memory) holds m_items[m_start[c] ..
    // m_start[c + 1]).
    // Zeroed band by band on the threads that count into it.
    FillVector<unsigned> m_start;
    FillVector<unsigned> m_items;
    std::vector<unsigned> m_big; // ascending
    struct BigTree;
    std::unique_ptr<BigTree> m_bigTree;
};

} // namespace prism_detail
