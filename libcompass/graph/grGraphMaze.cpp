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
    auto estimate = [&](const grNode* n) { return 0.2 * (std::abs(n->m_x - tx) + std::abs(n->m_y - ty)); };
    const size_t start = 3 * (size_t(from->m_x) * m_ny + size_t(from->m_y));
    m_mazeCost[start] = 0;
    m_mazeParent[start] = -1;
    m_mazeSeen[start] = epoch;
    grMazeHeap::push(m_mazeHeap, {estimate(from), start});

    while (!m_mazeHeap.empty()) {
        const size_t s = grMazeHeap::pop(m_mazeHeap).second;
        if (m_mazeDone[s] == epoch)
            continue;
        m_mazeDone[s] = epoch;
        grNode* n = m_nodes[s / 3];
        if (n == to) {
            for (long v = long(s); v != -1; v = m_mazeParent[size_t(v)])
                out.push_back(m_nodes[size_t(v) / 3]);
            std::reverse(out.begin(), out.end());
            return true;
        }
        const unsigned kind = unsigned(s % 3);
        const double cost = m_mazeCost[s];
        grEdge* const edges[4] = {n->m_east, n->m_west, n->m_north, n->m_south};
        for (int d = 0; d < 4; ++d) {
            grEdge* e = edges[d];
            if (!e)
                continue;
            grNode* nb = e->m_lo == n ? e->m_hi : e->m_lo;
            if (nb->m_x < xlo || nb->m_x > xhi || nb->m_y < ylo || nb->m_y > yhi)
                continue;
            const bool alongX = d < 2;
            double next = cost + (net && e->m_netMark == mark ? 0.2 : formulaCost(e, e->m_demand + 1, overflowPenalty));
            if ((kind == 1 && !alongX) || (kind == 2 && alongX))
                next += bendCost;
            const size_t ns = 3 * (size_t(nb->m_x) * m_ny + size_t(nb->m_y)) + (alongX ? 1 : 2);
            if (m_mazeDone[ns] == epoch)
                continue;
            if (m_mazeSeen[ns] != epoch || next < m_mazeCost[ns]) {
                m_mazeSeen[ns] = epoch;
                m_mazeCost[ns] = next;
                m_mazeParent[ns] = int(s);
                grMazeHeap::push(m_mazeHeap, {next + estimate(nb), ns});
            }
        }
    }
    return false;
}
