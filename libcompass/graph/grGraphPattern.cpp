#include <algorithm>
#include <cstdlib>
#include <limits>

#include "grGraph.h"

namespace {

// The calling thread's cost tables, kept between calls and sized per box.
struct PatternTables {
    std::vector<double> hCost; // W x (H + 1): east edge of box gcell (i, j) at j * W + i
    std::vector<double> vCost; // H x (W + 1): north edge of box gcell (i, j) at i * H + j
    std::vector<double> colFull, rowFull;
    std::vector<double> rowS, rowT, colS, colT; // prefix sums along the end rows and columns
};

thread_local PatternTables t_pattern;

// Sum of a run between positions a and b of a prefix-summed line.
double runCost(const std::vector<double>& prefix, int a, int b)
{
    return a < b ? prefix[size_t(b)] - prefix[size_t(a)] : prefix[size_t(a)] - prefix[size_t(b)];
}

} // namespace

void grGraph::patternRoute(const grNet* net, grNode* from, grNode* to, double overflowPenalty,
                           double bendCost, std::vector<grNode*>& out) const
{
    const int sx = from->m_x, sy = from->m_y, tx = to->m_x, ty = to->m_y;
    const int xlo = std::min(sx, tx), ylo = std::min(sy, ty);
    const int W = std::abs(tx - sx), H = std::abs(ty - sy);
    PatternTables& t = t_pattern;
    t.hCost.assign(size_t(W) * size_t(H + 1), 0.0);
    t.vCost.assign(size_t(H) * size_t(W + 1), 0.0);
    constexpr double inf = std::numeric_limits<double>::infinity();

    // With few own edges the tables are filled without the net's lookups and
    // its edges are priced again afterwards; either way every entry is
    // edgeCost(edge, net, p).
    const bool patchOwn = net && net->m_edgeUse.size() < t.hCost.size() + t.vCost.size();
    const grNet* fillNet = patchOwn ? nullptr : net;
    for (int i = 0; i <= W; ++i) {
        for (int j = 0; j <= H; ++j) {
            const grNode* n = node(xlo + i, ylo + j);
            if (i < W)
                t.hCost[size_t(j) * W + i] = n->m_east ? edgeCost(n->m_east, fillNet, overflowPenalty) : inf;
            if (j < H)
                t.vCost[size_t(i) * H + j] = n->m_north ? edgeCost(n->m_north, fillNet, overflowPenalty) : inf;
        }
    }
    if (patchOwn) {
        for (const auto& [e, count] : net->m_edgeUse) {
            const int i = e->m_lo->m_x - xlo, j = e->m_lo->m_y - ylo;
            if (!e->m_vertical && i >= 0 && i < W && j >= 0 && j <= H)
                t.hCost[size_t(j) * W + i] = edgeCost(e, net, overflowPenalty);
            else if (e->m_vertical && i >= 0 && i <= W && j >= 0 && j < H)
                t.vCost[size_t(i) * H + j] = edgeCost(e, net, overflowPenalty);
        }
    }

    // Whole columns and rows of the box, and prefix sums along row sy, row
    // ty, column sx and column tx.
    t.colFull.assign(size_t(W) + 1, 0.0);
    t.rowFull.assign(size_t(H) + 1, 0.0);
    for (int i = 0; i <= W; ++i)
        for (int j = 0; j < H; ++j)
            t.colFull[size_t(i)] += t.vCost[size_t(i) * H + j];
    for (int j = 0; j <= H; ++j)
        for (int i = 0; i < W; ++i)
            t.rowFull[size_t(j)] += t.hCost[size_t(j) * W + i];
    auto rowPrefix = [&](std::vector<double>& p, int j) {
        p.assign(size_t(W) + 1, 0.0);
        for (int i = 0; i < W; ++i)
            p[size_t(i) + 1] = p[size_t(i)] + t.hCost[size_t(j) * W + i];
    };
    auto colPrefix = [&](std::vector<double>& p, int i) {
        p.assign(size_t(H) + 1, 0.0);
        for (int j = 0; j < H; ++j)
            p[size_t(j) + 1] = p[size_t(j)] + t.vCost[size_t(i) * H + j];
    };
    rowPrefix(t.rowS, sy - ylo);
    rowPrefix(t.rowT, ty - ylo);
    colPrefix(t.colS, sx - xlo);
    colPrefix(t.colT, tx - xlo);

    // A bend between each two consecutive non-empty runs: the middle run
    // turns against both others.
    auto bends = [&](bool first, bool middle, bool last) {
        const int runs = int(first) + int(middle) + int(last);
        if (middle)
            return double(runs - 1) * bendCost;
        return 0.0;
    };
    double best = inf;
    int bestFamily = -1, bestM = 0;
    const int xs = tx >= sx ? 1 : -1, ys = ty >= sy ? 1 : -1;
    for (int m = sx;; m += xs) {
        const double c = runCost(t.rowS, sx - xlo, m - xlo) + t.colFull[size_t(m - xlo)] +
                         runCost(t.rowT, m - xlo, tx - xlo) + bends(m != sx, H > 0, m != tx);
        if (c < best) {
            best = c;
            bestFamily = 0;
            bestM = m;
        }
        if (m == tx)
            break;
    }
    for (int m = sy;; m += ys) {
        const double c = runCost(t.colS, sy - ylo, m - ylo) + t.rowFull[size_t(m - ylo)] +
                         runCost(t.colT, m - ylo, ty - ylo) + bends(m != sy, W > 0, m != ty);
        if (c < best) {
            best = c;
            bestFamily = 1;
            bestM = m;
        }
        if (m == ty)
            break;
    }
    if (bestFamily < 0)
        return;
    out.clear();
    out.push_back(from);
    if (bestFamily == 0) {
        straight(sx, sy, bestM, sy, out);
        straight(bestM, sy, bestM, ty, out);
        straight(bestM, ty, tx, ty, out);
    } else {
        straight(sx, sy, sx, bestM, out);
        straight(sx, bestM, tx, bestM, out);
        straight(tx, bestM, tx, ty, out);
    }
}
