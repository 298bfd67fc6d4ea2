#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

#include "grGraph.h"
#include "grMazeHeap.h"

// The steps of the two maze searches, over states numbered within the box
// (3 per gcell, x outer, y inner: start, reached along x, reached along y)
// and the box's step costs (east and north edge of each gcell), so that
// both price and order their steps alike. Inlined into the search loops,
// whose state they share (a call per settled state cost a fifth of the time).
namespace grMazeSteps {

// A step into state ns at cost next: taken unless the state is settled,
// when it is new in this search or cheaper this way.
[[gnu::always_inline]] inline void relax(grGraph::MazeState* state, std::vector<grMazeHeap::Entry>& heap,
                                         size_t s, double next, size_t ns, int nx, int ny, int tx, int ty,
                                         unsigned seenMark, unsigned doneMark)
{
    grGraph::MazeState& st = state[ns];
    if (st.mark == doneMark)
        return;
    if (st.mark != seenMark || next < st.cost) {
        st = {next, int(s), seenMark};
        grMazeHeap::push(heap, {next + 0.2 * (std::abs(nx - tx) + std::abs(ny - ty)), ns});
    }
}

// The steps from settled state s at box gcell (x, y) east, west, north and
// south, each when its neighbour lies in the box (bw by bh gcells); the
// step's edge is the east or north edge of the lower of the two gcells, and
// a turn adds bendCost.
[[gnu::always_inline]] inline void expand(grGraph::MazeState* state, std::vector<grMazeHeap::Entry>& heap,
                                          size_t s, int x, int y, size_t bh, int bw, const double* boxCost,
                                          double bendCost, int tx, int ty, unsigned seenMark, unsigned doneMark)
{
    const size_t cell = s / 3;
    const unsigned kind = unsigned(s - 3 * cell);
    const double cost = state[s].cost;
    const double bendX = kind == 2 ? bendCost : 0.0, bendY = kind == 1 ? bendCost : 0.0;
    const int bhi = int(bh);
    if (x + 1 < bw)
        relax(state, heap, s, cost + boxCost[2 * cell] + bendX, 3 * (cell + bh) + 1, x + 1, y, tx, ty, seenMark,
              doneMark);
    if (x > 0)
        relax(state, heap, s, cost + boxCost[2 * (cell - bh)] + bendX, 3 * (cell - bh) + 1, x - 1, y, tx, ty,
              seenMark, doneMark);
    if (y + 1 < bhi)
        relax(state, heap, s, cost + boxCost[2 * cell + 1] + bendY, 3 * (cell + 1) + 2, x, y + 1, tx, ty, seenMark,
              doneMark);
    if (y > 0)
        relax(state, heap, s, cost + boxCost[2 * (cell - 1) + 1] + bendY, 3 * (cell - 1) + 2, x, y - 1, tx, ty,
              seenMark, doneMark);
}

} // namespace grMazeSteps
