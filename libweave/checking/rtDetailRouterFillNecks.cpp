// Widening necks: two boxes of one net that meet through a contact thinner
// than a wire get one short bar over the contact, placed where it adds the
// least new metal.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

std::atomic<int> s_neckPrints{0};

int64_t nkArea(const cdb::Rect& a, const cdb::Rect& b)
{
    const int64_t w = int64_t(std::min(a.x2, b.x2)) - std::max(a.x1, b.x1);
    const int64_t h = int64_t(std::min(a.y2, b.y2)) - std::max(a.y1, b.y1);
    return w > 0 && h > 0 ? w * h : 0;
}

bool nkContains(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x1 && a.y1 <= b.y1 && b.x2 <= a.x2 && b.y2 <= a.y2;
}

// The cheapest position of a bar bu wide on one axis that holds the contact
// range [a, b] inside bounds [lo, hi]; make builds the bar at a position.
template <class Make>
bool nkPlace(int a, int b, int lo, int hi, int bu, int aLo, int aHi, int bLo, int bHi, const cdb::Rect& A,
             const cdb::Rect& B, const cdb::Rect& I, Make make, int& best, int64_t& bestCost)
{
    const int tries[7] = {(a + b) / 2 - bu / 2, aLo, aHi - bu, bLo, bHi - bu, a, b - bu};
    bool found = false;
    for (int v : tries) {
        v = std::max(std::min(v, hi - bu), lo);
        if (!(v <= a && b <= v + bu))
            continue;
        const cdb::Rect bar = make(v);
        const int64_t cost = int64_t(bar.x2 - bar.x1) * (bar.y2 - bar.y1) - nkArea(bar, A) - nkArea(bar, B)
            + nkArea(bar, I);
        if (!found || cost < bestCost) {
            found = true;
            best = v;
            bestCost = cost;
        }
    }
    return found;
}

} // namespace

int rtDetailRouter::fillNetNecks(NetState& state, int& left, bool commit)
{
    if (state.pieces.empty() || !m_tech)
        return 0;
    const bool find = t_FillFind;
    std::vector<NetMetal> boxes;
    netMetal(state, boxes, true);
    int filled = 0;
    std::vector<size_t> on;
    std::vector<cdb::Rect> rects, fills, cover, items;
    for (int z = 0; z < int(m_tech->m_layers.size()); ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        const int bu = rtFillWidth(l.m_width), half = bu / 2;
        rtFillLayerBoxes(boxes, z, on, rects);
        fills.clear();
        for (size_t ia = 0; ia < on.size(); ++ia)
            for (size_t ib = ia + 1; ib < on.size(); ++ib) {
                const NetMetal& ma = boxes[on[ia]];
                const NetMetal& mb = boxes[on[ib]];
                if (ma.piece < 0 && mb.piece < 0)
                    continue;
                const cdb::Rect &A = ma.box, &B = mb.box;
                const int G = std::max(A.x1, B.x1), K = std::max(A.y1, B.y1);
                const int J = std::min(A.x2, B.x2), N = std::min(A.y2, B.y2);
                if (G > J || K > N || (J == G && N == K) || J - G >= bu || N - K >= bu || nkContains(A, B)
                    || nkContains(B, A))
                    continue;
                const cdb::Rect I(G, K, J, N);
                const int uxLo = std::min(A.x1, B.x1), uxHi = std::max(A.x2, B.x2);
                const int uyLo = std::min(A.y1, B.y1), uyHi = std::max(A.y2, B.y2);

                const int R = (N - K) + bu;
                const int vy = std::max(std::min(uyHi - R, (K + N) / 2 - R / 2), uyLo);
                auto vertical = [&](int v) { return cdb::Rect(v, vy, v + bu, vy + R); };
                int vx = 0;
                int64_t vCost = 0;
                const bool hasV =
                    nkPlace(G, J, uxLo, uxHi, bu, A.x1, A.x2, B.x1, B.x2, A, B, I, vertical, vx, vCost);

                const int U = (J - G) + bu;
                const int hx = std::max(std::min(uxHi - U, (G + J) / 2 - U / 2), uxLo);
                auto horizontal = [&](int v) { return cdb::Rect(hx, v, hx + U, v + bu); };
                int hy = 0;
                int64_t hCost = 0;
                const bool hasH =
                    nkPlace(K, N, uyLo, uyHi, bu, A.y1, A.y2, B.y1, B.y2, A, B, I, horizontal, hy, hCost);

                cdb::Rect fill;
                if (hasV && (!hasH || vCost <= hCost))
                    fill = vertical(vx);
                else if (hasH)
                    fill = horizontal(hy);
                else
                    continue;

                cover = rects;
                cover.insert(cover.end(), fills.begin(), fills.end());
                if (rtFillCovered(fill, cover))
                    continue;
                if (find)
                    return 1;
                bool ok = true;
                if (m_options.fillRuleCheck) {
                    items = fills;
                    items.insert(items.end(), rects.begin(), rects.end());
                    ok = fillWideClear(state, z, items, fill);
                }
                const int w = fill.x2 - fill.x1, h = fill.y2 - fill.y1;
                if (ok && otherMetalNear(state, z, fill, l.spacingFor(2 * bu, std::max(w, h))))
                    ok = false;
                if (!ok) {
                    ++left;
                    continue;
                }
                // One wire along the bar's longer side, drawn flush at its
                // high end when the bar is too short to centre it.
                rtRoutedPath::Wire wire;
                wire.layer = z;
                const bool alongX = h < w;
                const int lowEnd = alongX ? fill.x1 : fill.y1, highEnd = alongX ? fill.x2 : fill.y2;
                // Every point the router makes lies on the manufacturing grid.
                const int grid = m_tech->m_grid;
                const int across = int(rtGridFloor(alongX ? (fill.y1 + fill.y2) / 2 : (fill.x1 + fill.x2) / 2, grid));
                const int start = int(rtGridFloor(lowEnd + half, grid));
                int end = int(rtGridCeil(highEnd - half, grid));
                if (start >= end) {
                    end = int(rtGridCeil(highEnd, grid));
                    wire.flushLast = 1;
                }
                wire.points = alongX ? std::vector<cdb::Point>{cdb::Point(start, across), cdb::Point(end, across)}
                                     : std::vector<cdb::Point>{cdb::Point(across, start), cdb::Point(across, end)};
                if (rtFillDebugAllows("RT_NECKDEBUG", s_neckPrints)) {
                    rtNote("  neck z%d a %d,%d %d,%d p%d w%d\n", z, A.x1, A.y1, A.x2, A.y2, int(ma.piece), ma.wire);
                    rtNote("    b %d,%d %d,%d p%d w%d\n", B.x1, B.y1, B.x2, B.y2, int(mb.piece), mb.wire);
                    rtNote("    fill %d,%d %d,%d\n", fill.x1, fill.y1, fill.x2, fill.y2);
                }
                const int64_t piece = ma.piece >= 0 ? ma.piece : mb.piece;
                state.pieces[size_t(piece)].path.wires.push_back(wire);
                fills.push_back(fill);
                ++filled;
            }
    }
    if (commit && filled > 0)
        commitNet(state);
    return filled;
}
