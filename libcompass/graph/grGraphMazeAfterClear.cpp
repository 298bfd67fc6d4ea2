#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "grGraph.h"
#include "grMazeHeap.h"
#include "grMazeSteps.h"

namespace {

// The calling thread's search workspace, sized to the largest box seen.
// Everything is invalidated by the search stamp instead of being cleared.
struct MazeWork {
    // Per state of the box: cost, parent state and a mark (twice the stamp
    // when seen, plus 1 when settled), side by side so that a step touches
    // one cache line of its state.
    std::vector<grGraph::MazeState> state;
    std::vector<unsigned> flagStamp; // per box gcell and direction (east edge, north edge)
    std::vector<uint8_t> flags;      // 1 the net uses the edge, 2 only through the old path
    std::vector<double> stepCost;    // the step cost of each of those edges in this search
    unsigned stamp = 0;
    std::vector<grMazeHeap::Entry> heap;
    std::vector<std::pair<grEdge*, int>> oldEdges;
};

thread_local MazeWork t_work;

// The workspace through a call the compiler cannot see into: in a shared
// library every naming of a thread-local variable costs a lookup call, which
// the search loop would otherwise repeat at each of its reads.
[[gnu::noinline]] MazeWork& threadWork()
{
    return t_work;
}

constexpr uint8_t usedByNet = 1;
constexpr uint8_t onlyOldPath = 2;

} // namespace

void grGraph::setThreadMazeStamp(unsigned stamp)
{
    threadWork().stamp = stamp;
}

bool grGraph::mazeRouteAfterClear(const grNet* net, const std::vector<grNode*>& oldPath, grNode* from,
                                  grNode* to, int xlo, int ylo, int xhi, int yhi, double overflowPenalty,
                                  double bendCost, std::vector<grNode*>& out, std::vector<uint8_t>* settled) const
{
    out.clear();
    if (settled)
        settled->clear();
    xlo = std::max(xlo, 0);
    ylo = std::max(ylo, 0);
    xhi = std::min(xhi, int(m_nx) - 1);
    yhi = std::min(yhi, int(m_ny) - 1);
    if (xlo > xhi || ylo > yhi)
        return false;
    const size_t bh = size_t(yhi - ylo + 1);
    const size_t cells = size_t(xhi - xlo + 1) * bh;
    MazeWork& w = threadWork();
    if (w.state.size() < 3 * cells)
        w.state.resize(3 * cells, grGraph::MazeState{0.0, -1, 0});
    if (w.flags.size() < 2 * cells) {
        w.flagStamp.resize(2 * cells, 0);
        w.flags.resize(2 * cells, 0);
    }
    // The state marks hold twice the stamp: it wraps at half the range.
    if (++w.stamp == 0 || w.stamp > 0x7fffffffu) {
        for (grGraph::MazeState& st : w.state)
            st.mark = 0;
        std::fill(w.flagStamp.begin(), w.flagStamp.end(), 0u);
        w.stamp = 1;
    }
    const unsigned stamp = w.stamp;
    const unsigned seenMark = 2 * stamp, doneMark = seenMark + 1;
    auto inBox = [&](const grNode* n) { return n->m_x >= xlo && n->m_x <= xhi && n->m_y >= ylo && n->m_y <= yhi; };
    auto cellOf = [&](const grNode* n) { return size_t(n->m_x - xlo) * bh + size_t(n->m_y - ylo); };
    auto flagSlot = [&](const grEdge* e) { return 2 * cellOf(e->m_lo) + size_t(e->m_vertical ? 1 : 0); };
    auto setFlag = [&](const grEdge* e, uint8_t bit) {
        const size_t f = flagSlot(e);
        if (w.flagStamp[f] != stamp) {
            w.flagStamp[f] = stamp;
            w.flags[f] = 0;
        }
        w.flags[f] |= bit;
    };

    if (net) {
        for (const auto& [e, count] : net->m_edgeUse)
            if (inBox(e->m_lo) && inBox(e->m_hi))
                setFlag(e, usedByNet);
        // Edges the old path alone gives the net: once it is released the
        // net's own unit of demand leaves them.
        w.oldEdges.clear();
        for (size_t i = 1; i < oldPath.size(); ++i)
            if (grEdge* e = joiningEdge(oldPath[i - 1], oldPath[i]))
                w.oldEdges.push_back({e, 1});
        std::sort(w.oldEdges.begin(), w.oldEdges.end());
        for (size_t i = 0; i < w.oldEdges.size();) {
            size_t j = i;
            while (j < w.oldEdges.size() && w.oldEdges[j].first == w.oldEdges[i].first)
                ++j;
            grEdge* e = w.oldEdges[i].first;
            auto use = net->m_edgeUse.find(e);
            if (use != net->m_edgeUse.end() && use->second == int(j - i) && inBox(e->m_lo) && inBox(e->m_hi))
                setFlag(e, onlyOldPath);
            i = j;
        }
    }
    if (!inBox(from))
        return false;

    // Every edge of the box priced once, at the slot of its flag, so that
    // the search reads a flat table instead of the edges.
    const size_t bw = size_t(xhi - xlo + 1);
    if (w.stepCost.size() < 2 * cells)
        w.stepCost.resize(2 * cells);
    // The slot f is the flag slot of e, known from the loop's gcell.
    auto price = [&](const grEdge* e, size_t f) {
        const uint8_t flag = w.flagStamp[f] == stamp ? w.flags[f] : 0;
        if (flag & onlyOldPath)
            return formulaCost(e, e->m_demand, overflowPenalty);
        if (net && (flag & usedByNet))
            return 0.2;
        return formulaCost(e, e->m_demand + 1, overflowPenalty);
    };
    for (int x = xlo; x <= xhi; ++x) {
        const size_t first = 2 * size_t(x - xlo) * bh;
        double* c = w.stepCost.data() + first;
        grNode* const* column = m_nodes.data() + size_t(x) * m_ny;
        for (int y = ylo; y <= yhi; ++y, c += 2) {
            const grNode* n = column[y];
            const size_t f = first + 2 * size_t(y - ylo);
            c[0] = x < xhi ? price(n->m_east, f) : 0.0;
            c[1] = y < yhi ? price(n->m_north, f + 1) : 0.0;
        }
    }

    const int tx = to->m_x - xlo, ty = to->m_y - ylo; // box-relative; may lie outside
    uint8_t* settledCell = nullptr;
    if (settled) {
        settled->assign(cells, 0);
        settledCell = settled->data();
    }
    std::vector<grMazeHeap::Entry>& heap = w.heap;
    grGraph::MazeState* const state = w.state.data();
    const double* const stepCost = w.stepCost.data();
    heap.clear();
    const size_t start = 3 * cellOf(from);
    state[start] = {0.0, -1, seenMark};
    grMazeHeap::push(heap, {0.2 * (std::abs(from->m_x - to->m_x) + std::abs(from->m_y - to->m_y)), start});

    const int bwi = int(bw);
    while (!heap.empty()) {
        const size_t s = grMazeHeap::pop(heap).second;
        grGraph::MazeState& here = state[s];
        if (here.mark == doneMark)
            continue;
        here.mark = doneMark;
        const size_t cell = s / 3;
        if (settledCell)
            settledCell[cell] = 1;
        const int x = int(cell / bh), y = int(cell - size_t(x) * bh);
        if (x == tx && y == ty) {
            for (long v = long(s); v != -1; v = state[size_t(v)].parent) {
                const size_t c = size_t(v) / 3;
                out.push_back(node(xlo + int(c / bh), ylo + int(c % bh)));
            }
            std::reverse(out.begin(), out.end());
            return true;
        }
        grMazeSteps::expand(state, heap, s, x, y, bh, bwi, stepCost, bendCost, tx, ty, seenMark, doneMark);
    }
    return false;
}
