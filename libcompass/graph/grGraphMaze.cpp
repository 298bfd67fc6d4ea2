#include <algorithm>
#include <cstdlib>

#include "grGraph.h"
#include "grMazeHeap.h"

bool grGraph::mazeRoute(const grNet* net, grNode* from, grNode* to, int xlo, int ylo, int xhi, int yhi,
                        double overflowPenalty, double bendCost, std::vector<grNode*>& out)
{
    out.clear();
    xlo = std::max(xlo, 0);
    ylo = std::max(ylo, 0);
    xhi = std::min(xhi, int(m_nx) - 1);
    yhi = std::min(yhi, int(m_ny) - 1);

    const size_t states = size_t(3) * m_nx * m_ny;
    if (m_mazeCost.size() != states) {
        m_mazeCost.assign(states, 0.0);
        m_mazeParent.assign(states, -1);
        m_mazeSeen.assign(states, 0);
        m_mazeDone.assign(states, 0);
    }
    if (++m_mazeEpoch == 0) {
        std::fill(m_mazeSeen.begin(), m_mazeSeen.end(), 0u);
        std::fill(m_mazeDone.begin(), m_mazeDone.end(), 0u);
        m_mazeEpoch = 1;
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
    m_mazeHeap.clear();

    const unsigned epoch = m_mazeEpoch;
    const int tx = to->m_x, ty = to->m_y;

    // The step cost of every edge inside the box, priced once into a flat
    // table (east and north edge of each box gcell): the search then reads
    // neither nodes nor edges. Inside the grid every pair of neighbouring
    // gcells has its edge.
    thread_local std::vector<double> t_boxCost;
    const bool boxEmpty = xlo > xhi || ylo > yhi;
    const size_t bh = boxEmpty ? 0 : size_t(yhi - ylo + 1);
    if (!boxEmpty) {
        t_boxCost.resize(2 * size_t(xhi - xlo + 1) * bh);
        double* c = t_boxCost.data();
        auto price = [&](const grEdge* e) {
            return net && e->m_netMark == mark ? 0.2 : formulaCost(e, e->m_demand + 1, overflowPenalty);
        };
        for (int x = xlo; x <= xhi; ++x)
            for (int y = ylo; y <= yhi; ++y, c += 2) {
                const grNode* n = node(x, y);
                c[0] = x < xhi ? price(n->m_east) : 0.0;
                c[1] = y < yhi ? price(n->m_north) : 0.0;
            }
    }
    auto boxSlot = [&](int x, int y) { return 2 * (size_t(x - xlo) * bh + size_t(y - ylo)); };

    const size_t start = 3 * (size_t(from->m_x) * m_ny + size_t(from->m_y));
    m_mazeCost[start] = 0;
    m_mazeParent[start] = -1;
    m_mazeSeen[start] = epoch;
    grMazeHeap::push(m_mazeHeap, {0.2 * (std::abs(from->m_x - tx) + std::abs(from->m_y - ty)), start});

    while (!m_mazeHeap.empty()) {
        const size_t s = grMazeHeap::pop(m_mazeHeap).second;
        if (m_mazeDone[s] == epoch)
            continue;
        m_mazeDone[s] = epoch;
        const size_t cell = s / 3;
        const int x = int(cell / m_ny), y = int(cell % m_ny);
        if (x == tx && y == ty) {
            for (long v = long(s); v != -1; v = m_mazeParent[size_t(v)])
                out.push_back(m_nodes[size_t(v) / 3]);
            std::reverse(out.begin(), out.end());
            return true;
        }
        const unsigned kind = unsigned(s % 3);
        const double cost = m_mazeCost[s];
        // East, west, north, south; a neighbour outside the box is skipped.
        const int nx[4] = {x + 1, x - 1, x, x};
        const int ny[4] = {y, y, y + 1, y - 1};
        const size_t ncell[4] = {cell + m_ny, cell - m_ny, cell + 1, cell - 1};
        // Only the start can lie outside the box; its steps into the box are
        // priced from the edges themselves.
        const bool inside = x >= xlo && x <= xhi && y >= ylo && y <= yhi;
        const grNode* here = inside ? nullptr : m_nodes[cell];
        for (int d = 0; d < 4; ++d) {
            if (nx[d] < xlo || nx[d] > xhi || ny[d] < ylo || ny[d] > yhi)
                continue;
            const bool alongX = d < 2;
            double step;
            if (inside) {
                // The edge is the east or north edge of the lower of the two gcells.
                step = t_boxCost[d == 0 ? boxSlot(x, y) : d == 1 ? boxSlot(x - 1, y)
                                 : d == 2 ? boxSlot(x, y) + 1 : boxSlot(x, y - 1) + 1];
            } else {
                const grEdge* e = d == 0 ? here->m_east : d == 1 ? here->m_west : d == 2 ? here->m_north : here->m_south;
                step = net && e->m_netMark == mark ? 0.2 : formulaCost(e, e->m_demand + 1, overflowPenalty);
            }
            double next = cost + step;
            if ((kind == 1 && !alongX) || (kind == 2 && alongX))
                next += bendCost;
            const size_t ns = 3 * ncell[d] + (alongX ? 1 : 2);
            if (m_mazeDone[ns] == epoch)
                continue;
            if (m_mazeSeen[ns] != epoch || next < m_mazeCost[ns]) {
                m_mazeSeen[ns] = epoch;
                m_mazeCost[ns] = next;
                m_mazeParent[ns] = int(s);
                grMazeHeap::push(m_mazeHeap, {next + 0.2 * (std::abs(nx[d] - tx) + std::abs(ny[d] - ty)), ns});
            }
        }
    }
    return false;
}
