#include <algorithm>
#include <cstdlib>

#include "grGraph.h"
#include "grMazeHeap.h"
#include "grMazeSteps.h"

bool grGraph::mazeRoute(const grNet* net, grNode* from, grNode* to, int xlo, int ylo, int xhi, int yhi,
                        double overflowPenalty, double bendCost, std::vector<grNode*>& out)
{
    out.clear();
    xlo = std::max(xlo, 0);
    ylo = std::max(ylo, 0);
    xhi = std::min(xhi, int(m_nx) - 1);
    yhi = std::min(yhi, int(m_ny) - 1);
    if (xlo > xhi || ylo > yhi) {
        // No step enters an empty box: only a start that is the target.
        if (from != to)
            return false;
        out.push_back(from);
        return true;
    }

    if (++m_netEpoch == 0) {
        for (grNode* n : m_nodes) {
            if (n->m_east)
                n->m_east->m_netMark = 0;
            if (n->m_north)
                n->m_north->m_netMark = 0;
        }
        m_netEpoch = 1;
    }
    const int mark = int(m_netEpoch);
    if (net)
        for (const auto& [e, count] : net->m_edgeUse)
            e->m_netMark = mark;

    // The states are numbered within the box (3 per gcell, x outer, y
    // inner: start, reached along x, reached along y), which keeps the order
    // of the numbers across the grid and so the heap's ties; one more number
    // past them stands for a start outside the box. A search touches only
    // its box's slice of the scratch, not state arrays of the whole grid.
    const size_t bw = size_t(xhi - xlo + 1), bh = size_t(yhi - ylo + 1);
    const size_t cells = bw * bh;
    const size_t outsideStart = 3 * cells;
    if (m_mazeState.size() < outsideStart + 1)
        m_mazeState.resize(outsideStart + 1);
    // A state's mark is twice the search's stamp when seen, plus 1 when
    // settled; older marks are below.
    if (++m_mazeEpoch == 0 || m_mazeEpoch > 0x7fffffffu) {
        for (MazeState& st : m_mazeState)
            st.mark = 0;
        m_mazeEpoch = 1;
    }
    const unsigned seenMark = 2 * m_mazeEpoch, doneMark = seenMark + 1;
    MazeState* const state = m_mazeState.data();
    m_mazeHeap.clear();

    // The step cost of every edge inside the box, priced once into a flat
    // table (east and north edge of each box gcell): the search then reads
    // neither nodes nor edges. Inside the grid every pair of neighbouring
    // gcells has its edge.
    m_mazeBoxCost.resize(2 * cells);
    {
        double* c = m_mazeBoxCost.data();
        auto price = [&](const grEdge* e) {
            return net && e->m_netMark == mark ? 0.2 : formulaCost(e, e->m_demand + 1, overflowPenalty);
        };
        for (int x = xlo; x <= xhi; ++x) {
            grNode* const* column = m_nodes.data() + size_t(x) * m_ny;
            for (int y = ylo; y <= yhi; ++y, c += 2) {
                const grNode* n = column[y];
                c[0] = x < xhi ? price(n->m_east) : 0.0;
                c[1] = y < yhi ? price(n->m_north) : 0.0;
            }
        }
    }
    const double* const boxCost = m_mazeBoxCost.data();

    // Box-relative coordinates; the target's may lie outside.
    const int tx = to->m_x - xlo, ty = to->m_y - ylo;
    const int bwi = int(bw), bhi = int(bh);
    const int fx = from->m_x - xlo, fy = from->m_y - ylo;
    const bool startInside = fx >= 0 && fx < bwi && fy >= 0 && fy < bhi;
    const size_t start = startInside ? 3 * (size_t(fx) * bh + size_t(fy)) : outsideStart;
    state[start] = {0.0, -1, seenMark};
    grMazeHeap::push(m_mazeHeap, {0.2 * (std::abs(from->m_x - to->m_x) + std::abs(from->m_y - to->m_y)), start});

    auto finish = [&](size_t s) {
        for (long v = long(s); v != -1; v = state[size_t(v)].parent) {
            if (size_t(v) == outsideStart) {
                out.push_back(from);
                continue;
            }
            const size_t c = size_t(v) / 3;
            out.push_back(node(xlo + int(c / bh), ylo + int(c % bh)));
        }
        std::reverse(out.begin(), out.end());
    };
    auto relax = [&](size_t s, double next, size_t ns, int nx, int ny) {
        grMazeSteps::relax(state, m_mazeHeap, s, next, ns, nx, ny, tx, ty, seenMark, doneMark);
    };

    if (!startInside) {
        // Only the start can lie outside the box; its steps into the box are
        // priced from the edges themselves, with no bend before them.
        m_mazeHeap.clear();
        state[start].mark = doneMark;
        if (from == to) {
            out.push_back(from);
            return true;
        }
        // East, west, north, south, as the search below.
        const grEdge* edges[4] = {from->m_east, from->m_west, from->m_north, from->m_south};
        const int nx[4] = {fx + 1, fx - 1, fx, fx};
        const int ny[4] = {fy, fy, fy + 1, fy - 1};
        for (int d = 0; d < 4; ++d) {
            if (nx[d] < 0 || nx[d] >= bwi || ny[d] < 0 || ny[d] >= bhi)
                continue;
            const grEdge* e = edges[d];
            const double step = net && e->m_netMark == mark ? 0.2 : formulaCost(e, e->m_demand + 1, overflowPenalty);
            relax(start, step, 3 * (size_t(nx[d]) * bh + size_t(ny[d])) + (d < 2 ? 1 : 2), nx[d], ny[d]);
        }
    }

    while (!m_mazeHeap.empty()) {
        const size_t s = grMazeHeap::pop(m_mazeHeap).second;
        MazeState& here = state[s];
        if (here.mark == doneMark)
            continue;
        here.mark = doneMark;
        const size_t cell = s / 3;
        const int x = int(cell / bh), y = int(cell - size_t(x) * bh);
        if (x == tx && y == ty) {
            finish(s);
            return true;
        }
        grMazeSteps::expand(state, m_mazeHeap, s, x, y, bh, bwi, boxCost, bendCost, tx, ty, seenMark, doneMark);
    }
    return false;
}
