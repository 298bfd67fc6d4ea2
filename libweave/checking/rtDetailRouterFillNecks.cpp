// Widening necks: two boxes of one net that meet through a contact thinner
// than a wire, or come nearer than the spacing corner to corner, get one bar
// over the contact (or the space between the corners), placed where it adds
// the least new metal: a short bar if one fits, else one running flush with
// the boxes' ends.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Techfile.h"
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

// The one wire that draws bar: along its longer side (along x when it is
// lower than wide), every point on the manufacturing grid, drawn flush at
// its high end when the bar is too short to centre it; box is the metal it
// draws.
void nkWire(const cdb::Rect& bar, int half, int grid, rtRoutedPath::Wire& wire, cdb::Rect& box)
{
    const bool alongX = bar.y2 - bar.y1 < bar.x2 - bar.x1;
    const int lowEnd = alongX ? bar.x1 : bar.y1, highEnd = alongX ? bar.x2 : bar.y2;
    const int across = int(rtGridFloor(alongX ? (bar.y1 + bar.y2) / 2 : (bar.x1 + bar.x2) / 2, grid));
    const int start = int(rtGridFloor(lowEnd + half, grid));
    int end = int(rtGridCeil(highEnd - half, grid));
    wire = rtRoutedPath::Wire();
    if (start >= end) {
        end = int(rtGridCeil(highEnd, grid));
        wire.flushLast = 1;
    }
    const int from = start - half, to = wire.flushLast ? end : end + half;
    if (alongX) {
        wire.points = {cdb::Point(start, across), cdb::Point(end, across)};
        box = cdb::Rect(from, across - half, to, across + half);
    } else {
        wire.points = {cdb::Point(across, start), cdb::Point(across, end)};
        box = cdb::Rect(across - half, from, across + half, to);
    }
}

// One bar that would widen a neck: its box, the metal it adds (the cost)
// and whether it stands upright.
struct nkBar {
    cdb::Rect box;
    int64_t cost = 0;
    bool vertical = false;
};

// The positions of a bar bu wide on one axis that hold the contact range
// [a, b] inside bounds [lo, hi], appended to out in the order they are
// tried; make builds the bar at a position. A position already listed is
// left out.
template <class Make>
void nkPlace(int a, int b, int lo, int hi, int bu, int aLo, int aHi, int bLo, int bHi, const cdb::Rect& A,
             const cdb::Rect& B, const cdb::Rect& I, bool vertical, Make make, std::vector<nkBar>& out)
{
    const int tries[7] = {(a + b) / 2 - bu / 2, aLo, aHi - bu, bLo, bHi - bu, a, b - bu};
    const size_t first = out.size();
    for (int v : tries) {
        v = std::max(std::min(v, hi - bu), lo);
        if (!(v <= a && b <= v + bu))
            continue;
        const cdb::Rect bar = make(v);
        if (std::any_of(out.begin() + std::ptrdiff_t(first), out.end(), [&](const nkBar& o) { return o.box == bar; }))
            continue;
        const int64_t cost = int64_t(bar.x2 - bar.x1) * (bar.y2 - bar.y1) - nkArea(bar, A) - nkArea(bar, B)
            + nkArea(bar, I);
        out.push_back({bar, cost, vertical});
    }
}

// The spans along one axis of the longer bars: from the short bar's low
// end or a low end of either box to its high end or a high end of either
// box, holding the contact range [c1, c2] and at least bu long, the short
// bar's own span [s0, e0] left out. A bar that ends flush with a box holds
// that box's span or lies within it, so it meets the box along a whole side
// where the short bar would meet it corner to corner, and it may reach past
// a nearby box of the net instead of leaving a slit beside it.
void nkSpans(int c1, int c2, int s0, int e0, int a1, int a2, int b1, int b2, int bu,
             std::vector<std::pair<int, int>>& out)
{
    out.clear();
    for (int s : {s0, a1, b1})
        for (int e : {e0, a2, b2}) {
            if (s > c1 || e < c2 || e - s < bu || (s == s0 && e == e0))
                continue;
            if (std::find(out.begin(), out.end(), std::make_pair(s, e)) == out.end())
                out.emplace_back(s, e);
        }
}

// The cheapest bar first, upright before flat on equal cost, else in the
// order tried.
void nkSort(std::vector<nkBar>::iterator from, std::vector<nkBar>::iterator to)
{
    std::stable_sort(from, to, [](const nkBar& p, const nkBar& q) {
        return p.cost != q.cost ? p.cost < q.cost : p.vertical && !q.vertical;
    });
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
    std::vector<cdb::Rect> rects, fills, cover, near, items, withBar;
    std::vector<nkBar> bars;
    std::vector<std::pair<int, int>> spans;
    const cdb::techFile* tech = m_view && m_view->lib() ? m_view->lib()->tech() : nullptr;
    for (int z = 0; z < int(m_tech->m_layers.size()); ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        const int bu = rtFillWidth(l.m_width), half = bu / 2;
        // A bar may not meet the net's metal through a join narrower than
        // the layer's rule width; wires drawn wider than the rule (to keep
        // their edges on the grid) do not raise that bound.
        const int ruleWidth = tech && l.m_num >= 0 ? tech->getLayerWidth(l.m_num) : 0;
        const int neckWidth = ruleWidth > 0 ? std::min(ruleWidth, l.m_width) : l.m_width;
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
                // Two boxes apart corner to corner, nearer than the spacing,
                // make a notch of the net's metal as a rule deck measures it
                // (straight across): the space between their corners takes
                // the place of the contact, and a bar holding it closes it.
                bool corner = false;
                if (G > J && K > N) {
                    int spaceX = 0, spaceY = 0;
                    l.pairSpacing(A, B, spaceX, spaceY);
                    cover = rects;
                    cover.insert(cover.end(), fills.begin(), fills.end());
                    if (!rtFillCornerGap(A, B, spaceX, cover))
                        continue;
                    corner = true;
                } else if (G > J || K > N || (J == G && N == K) || J - G >= bu || N - K >= bu || nkContains(A, B)
                           || nkContains(B, A)) {
                    continue;
                }
                const cdb::Rect I(std::min(G, J), std::min(K, N), std::max(G, J), std::max(K, N));
                // The metal A and B share, which a bar's cost counts once.
                const cdb::Rect shared = corner ? cdb::Rect() : I;
                const int uxLo = std::min(A.x1, B.x1), uxHi = std::max(A.x2, B.x2);
                const int uyLo = std::min(A.y1, B.y1), uyHi = std::max(A.y2, B.y2);

                const int R = (I.y2 - I.y1) + bu;
                const int vy = std::max(std::min(uyHi - R, (I.y1 + I.y2) / 2 - R / 2), uyLo);
                auto vertical = [&](int v) { return cdb::Rect(v, vy, v + bu, vy + R); };
                const int U = (I.x2 - I.x1) + bu;
                const int hx = std::max(std::min(uxHi - U, (I.x1 + I.x2) / 2 - U / 2), uxLo);
                auto horizontal = [&](int v) { return cdb::Rect(hx, v, hx + U, v + bu); };
                bars.clear();
                nkPlace(I.x1, I.x2, uxLo, uxHi, bu, A.x1, A.x2, B.x1, B.x2, A, B, shared, true, vertical, bars);
                nkPlace(I.y1, I.y2, uyLo, uyHi, bu, A.y1, A.y2, B.y1, B.y2, A, B, shared, false, horizontal, bars);
                if (bars.empty())
                    continue;
                nkSort(bars.begin(), bars.end());
                const size_t shortBars = bars.size();

                // Another box of the net (a second rectangle of a pin, a
                // wire over both) may already make the join as wide as a
                // bar: then there is no neck to widen.
                // A third box may also hold the join at a corner yet leave
                // a diagonal neck: a wire ending inside a pin's corner under
                // a via pad leaves the pin's corner and the pad's across the
                // wire nearer than a width. Then only a bar that takes that
                // neck away will do.
                cover = rects;
                cover.insert(cover.end(), fills.begin(), fills.end());
                bool diagonal = false;
                if (std::any_of(bars.begin(), bars.end(), [&](const nkBar& b) { return rtFillCovered(b.box, cover); })) {
                    if (!rtFillDiagonalNeck(cover, I, neckWidth))
                        continue;
                    diagonal = true;
                }
                if (find)
                    return 1;

                // Once every short bar fails, the longer ones, cheapest first.
                nkSpans(I.y1, I.y2, vy, vy + R, A.y1, A.y2, B.y1, B.y2, bu, spans);
                for (const auto& [s, e] : spans)
                    nkPlace(I.x1, I.x2, uxLo, uxHi, bu, A.x1, A.x2, B.x1, B.x2, A, B, shared, true,
                            [&](int v) { return cdb::Rect(v, s, v + bu, e); }, bars);
                nkSpans(I.x1, I.x2, hx, hx + U, A.x1, A.x2, B.x1, B.x2, bu, spans);
                for (const auto& [s, e] : spans)
                    nkPlace(I.y1, I.y2, uyLo, uyHi, bu, A.y1, A.y2, B.y1, B.y2, A, B, shared, false,
                            [&](int v) { return cdb::Rect(s, v, e, v + bu); }, bars);
                nkSort(bars.begin() + std::ptrdiff_t(shortBars), bars.end());

                // The bar as drawn, on the grid, must still hold the contact,
                // must not open a gap of the net's own metal narrower than
                // the spacing, nor meet a box of the net corner to corner
                // through a new neck, and must keep clear of other nets: take
                // the first that does all.
                near = rects;
                near.insert(near.end(), fills.begin(), fills.end());
                if (m_options.fillRuleCheck) {
                    items = fills;
                    items.insert(items.end(), rects.begin(), rects.end());
                }
                cdb::Rect box;
                rtRoutedPath::Wire wire;
                bool found = false;
                for (const nkBar& b : bars) {
                    nkWire(b.box, half, m_tech->m_grid, wire, box);
                    if (!nkContains(box, I) || rtFillMakesNotch(l, box, near) || rtFillMakesNeck(box, near, neckWidth))
                        continue;
                    if (diagonal) {
                        withBar = near;
                        withBar.push_back(box);
                        if (rtFillDiagonalNeck(withBar, I, neckWidth))
                            continue;
                    }
                    if (m_options.fillRuleCheck && !fillWideClear(state, z, items, box))
                        continue;
                    const int w = box.x2 - box.x1, h = box.y2 - box.y1;
                    if (otherMetalNear(state, z, box, l.spacingFor(2 * bu, std::max(w, h))))
                        continue;
                    found = true;
                    break;
                }
                if (!found) {
                    ++left;
                    continue;
                }
                wire.layer = z;
                if (rtFillDebugAllows("RT_NECKDEBUG", s_neckPrints)) {
                    rtNote("  neck z%d a %d,%d %d,%d p%d w%d\n", z, A.x1, A.y1, A.x2, A.y2, int(ma.piece), ma.wire);
                    rtNote("    b %d,%d %d,%d p%d w%d\n", B.x1, B.y1, B.x2, B.y2, int(mb.piece), mb.wire);
                    rtNote("    fill %d,%d %d,%d\n", box.x1, box.y1, box.x2, box.y2);
                }
                const int64_t piece = ma.piece >= 0 ? ma.piece : mb.piece;
                state.pieces[size_t(piece)].path.wires.push_back(wire);
                fills.push_back(box);
                ++filled;
            }
    }
    if (commit && filled > 0)
        commitNet(state);
    return filled;
}
