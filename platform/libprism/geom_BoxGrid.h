#pragma once

// Which of many closed boxes meet a query box: a uniform grid whose cells are
// about as large as the boxes (and the distances asked about), each box filed
// in the cells it covers (no more cells than about two a box), a box covering
// many cells kept apart in a tree; where the boxes crowd into few cells of a
// mostly empty extent, the tree holds them all.
// The engine asks once per edge or part, so a query costs a few cell reads
// instead of a tree walk. Built once; queries are safe from many threads.

#include "geom_Parallel.h"

#include <memory>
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

private:
    long long cellX(long long x) const;
    long long cellY(long long y) const;

    GridBoxes m_boxes;
    long long m_x0 = 0, m_y0 = 0, m_x1 = -1, m_y1 = -1;
    long long m_size = 1;
    long long m_nx = 0, m_ny = 0;
    // Cell c (row by row) holds m_items[m_start[c] .. m_start[c + 1]).
    // Zeroed band by band on the threads that count into it.
    FillVector<unsigned> m_start;
    FillVector<unsigned> m_items;
    std::vector<unsigned> m_big;
    struct BigTree;
    std::unique_ptr<BigTree> m_bigTree;
};

} // namespace prism_detail
