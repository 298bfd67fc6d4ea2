// Closing notches: two boxes of one net facing each other across less than
// the minimum spacing get fill wires bridging (or lining) the gap.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Techfile.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

std::atomic<int> s_gapPrints{0};

// A gap narrower than a wire across gets one bridging wire, wider than the
// gap: centred, it sticks out past the gap on both sides, and where a side
// sticks out beyond one box alone it may face other metal of the net across
// less than the spacing (the turn of the box's own wire just below), a
// notch the rule deck sees. Such a wire moves across, still holding the
// gap, to lie flush with a side of a or of b, where it sticks out over the
// net's metal only; the first place that opens no notch is taken, else the
// wire stays centred.
void placeLoneBridge(const rtLayer& l, const cdb::Rect& gap, bool xGap, const cdb::Rect& a, const cdb::Rect& b,
                     const std::vector<cdb::Rect>& near, int grid, rtFillWire& wire)
{
    if (!rtFillMakesNotch(l, wire.box, near))
        return;
    // Across the bridge: y for wires along x (an x gap), else x.
    const int half = xGap ? (wire.box.y2 - wire.box.y1) / 2 : (wire.box.x2 - wire.box.x1) / 2;
    const int64_t c0 = xGap ? gap.y1 : gap.x1, c1 = xGap ? gap.y2 : gap.x2;
    const int64_t lo = c1 - half, hi = c0 + half;
    const int64_t sides[4] = {xGap ? a.y1 + half : a.x1 + half, xGap ? a.y2 - half : a.x2 - half,
                              xGap ? b.y1 + half : b.x1 + half, xGap ? b.y2 - half : b.x2 - half};
    for (int64_t want : sides) {
        int64_t centre = 0;
        if (!rtGridSnapIn(std::clamp(want, lo, hi), lo, hi, grid, centre))
            continue;
        rtFillWire moved = wire;
        if (xGap) {
            moved.from.y = moved.to.y = int(centre);
            moved.box.y1 = int(centre - half);
            moved.box.y2 = int(centre + half);
        } else {
            moved.from.x = moved.to.x = int(centre);
            moved.box.x1 = int(centre - half);
            moved.box.x2 = int(centre + half);
        }
        if (!rtFillMakesNotch(l, moved.box, near)) {
            wire = moved;
            return;
        }
    }
}

// A lone bridge narrower across than the boxes it joins may meet one of
// them corner to corner through a join whose inner corners lie nearer than
// the width (a pad and a wire offset across the gap: the bridge flush with
// the pad reaches into the wire by only its overlap beyond the gap), which a
// rule deck counts as a width fault. Such a bridge runs on into that box
// until the join is a width across, or to the box's far side; it is kept
// longer only when that opens no notch and leaves no neck.
void lengthenLoneBridge(const rtLayer& l, const cdb::Rect& gap, bool xGap, const cdb::Rect& a, const cdb::Rect& b,
                        const std::vector<cdb::Rect>& near, int width, int grid, rtFillWire& wire)
{
    if (width <= 0 || !rtFillMakesNeck(wire.box, near, width))
        return;
    rtFillWire longer = wire;
    for (const cdb::Rect* r : {&a, &b}) {
        cdb::Rect& box = longer.box;
        const int64_t c1 = xGap ? box.y1 : box.x1, c2 = xGap ? box.y2 : box.x2;
        const int64_t r1 = xGap ? r->y1 : r->x1, r2 = xGap ? r->y2 : r->x2;
        const int64_t across = std::min(c2, r2) - std::max(c1, r1);
        // Either span holding the other, or a join a width across: no neck.
        if ((c1 <= r1 && r2 <= c2) || (r1 <= c1 && c2 <= r2) || across <= 0 || across >= width)
            continue;
        const bool high = xGap ? r->x1 >= gap.x2 : r->y1 >= gap.y2;
        const int64_t inside = high ? (xGap ? int64_t(box.x2) - r->x1 : int64_t(box.y2) - r->y1)
                                    : (xGap ? int64_t(r->x2) - box.x1 : int64_t(r->y2) - box.y1);
        // The least run-on whose diagonal with the overlap reaches the
        // width; a square root, not a count, so a huge width costs nothing.
        const int64_t rest = int64_t(width) * width - across * across;
        int64_t need = int64_t(std::sqrt(double(rest)));
        while (need > 0 && need * need > rest)
            --need;
        while (need * need < rest)
            ++need;
        const int64_t room = high ? (xGap ? int64_t(r->x2) - box.x2 : int64_t(r->y2) - box.y2)
                                  : (xGap ? int64_t(box.x1) - r->x1 : int64_t(box.y1) - r->y1);
        const int64_t step = std::min(rtGridCeil(std::max<int64_t>(need - inside, 0), grid), std::max<int64_t>(room, 0));
        if (step <= 0)
            continue;
        cdb::Point& end = high ? longer.to : longer.from;
        if (xGap) {
            end.x = int(end.x + (high ? step : -step));
            (high ? box.x2 : box.x1) = int((high ? box.x2 : box.x1) + (high ? step : -step));
        } else {
            end.y = int(end.y + (high ? step : -step));
            (high ? box.y2 : box.y1) = int((high ? box.y2 : box.y1) + (high ? step : -step));
        }
    }
    if (!(longer.box == wire.box) && !rtFillMakesNotch(l, longer.box, near) && !rtFillMakesNeck(longer.box, near, width))
        wire = longer;
}

} // namespace

int rtDetailRouter::fillNetGaps(NetState& state, int& left, bool commit)
{
    if (state.pieces.empty() || !m_tech)
        return 0;
    const bool find = t_FillFind;
    std::vector<NetMetal> boxes;
    netMetal(state, boxes, true);
    int filled = 0;
    std::vector<size_t> on;
    std::vector<cdb::Rect> rects, accepted, cover, items, wireBoxes, near;
    const std::vector<cdb::Rect> noBoxes;
    std::vector<rtFillWire> wires;
    const cdb::techFile* tech = m_view && m_view->lib() ? m_view->lib()->tech() : nullptr;
    for (int z = 0; z < int(m_tech->m_layers.size()); ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        // A layer given only a spacing table has its minimum spacing there.
        if (l.maxSpacing() <= 0)
            continue;
        const int bu = rtFillWidth(l.m_width);
        // A bridge may not meet the net's metal through a join narrower
        // than the layer's rule width.
        const int ruleWidth = tech && l.m_num >= 0 ? tech->getLayerWidth(l.m_num) : 0;
        const int neckWidth = ruleWidth > 0 ? std::min(ruleWidth, l.m_width) : l.m_width;
        rtFillLayerBoxes(boxes, z, on, rects);
        accepted.clear();
        for (size_t a = 0; a < on.size(); ++a)
            for (size_t b = a + 1; b < on.size(); ++b) {
                const NetMetal& ma = boxes[on[a]];
                const NetMetal& mb = boxes[on[b]];
                if (ma.piece < 0 && mb.piece < 0)
                    continue;
                const cdb::Rect &ra = ma.box, &rb = mb.box;
                const int X0 = std::max(ra.x1, rb.x1), X1 = std::min(ra.x2, rb.x2);
                const int Y0 = std::max(ra.y1, rb.y1), Y1 = std::min(ra.y2, rb.y2);
                int spaceX = 0, spaceY = 0;
                l.pairSpacing(ra, rb, spaceX, spaceY);
                bool xGap;
                int64_t size;
                int spacing = 0;
                cdb::Rect gap;
                if (X1 < X0 && Y0 < Y1) {
                    xGap = true;
                    size = int64_t(X0) - X1;
                    spacing = spaceX;
                    gap = cdb::Rect(X1, Y0, X0, Y1);
                } else if (X0 < X1 && Y1 < Y0) {
                    xGap = false;
                    size = int64_t(Y0) - Y1;
                    spacing = spaceY;
                    gap = cdb::Rect(X0, Y1, X1, Y0);
                } else {
                    continue;
                }
                // The spacing that applies to the pair: the table's value
                // for their widths and run, never below the plain spacing.
                if (size >= spacing)
                    continue;
                cover = rects;
                cover.insert(cover.end(), accepted.begin(), accepted.end());
                cover.emplace_back(0, 0, 1, 1);
                if (rtFillCovered(gap, cover))
                    continue;
                if (find)
                    return 1;

                // Modes 0 and 1 must stay inside metal and the gap; mode 2
                // bridges regardless and is checked wire by wire.
                cover.pop_back();
                cover.push_back(gap);
                const int mode = rtFillModes(gap, xGap, bu, cover, wires, m_tech->m_grid);
                if (mode == 2 && wires.size() == 1) {
                    near = rects;
                    near.insert(near.end(), accepted.begin(), accepted.end());
                    placeLoneBridge(l, gap, xGap, ra, rb, near, m_tech->m_grid, wires.front());
                    lengthenLoneBridge(l, gap, xGap, ra, rb, near, neckWidth, m_tech->m_grid, wires.front());
                }
                wireBoxes.clear();
                for (const rtFillWire& w : wires)
                    wireBoxes.push_back(w.box);
                items = accepted;
                items.insert(items.end(), rects.begin(), rects.end());
                items.insert(items.end(), wireBoxes.begin(), wireBoxes.end());
                const int sp = l.spacingFor(2 * bu, std::max(gap.x2 - gap.x1, gap.y2 - gap.y1));
                const bool ok = fillStackClear(state, z, gap, sp, mode == 2 ? wireBoxes : noBoxes, sp, items);
                if (!ok) {
                    if (rtFillDebugAllows("RT_GAPDEBUG", s_gapPrints))
                        rtNote("  gap left %s z%d %s a %d,%d %d,%d p%d b %d,%d %d,%d p%d gap %d,%d %d,%d\n",
                               state.net ? state.net->name() : "", z, "other metal near", ra.x1, ra.y1, ra.x2,
                               ra.y2, int(ma.piece), rb.x1, rb.y1, rb.x2, rb.y2, int(mb.piece), gap.x1, gap.y1,
                               gap.x2, gap.y2);
                    ++left;
                    continue;
                }
                const int64_t piece = ma.piece >= 0 ? ma.piece : mb.piece;
                rtFillAppend(state.pieces[size_t(piece)].path, z, wires);
                accepted.push_back(gap);
                ++filled;
            }
    }
    if (commit && filled > 0)
        commitNet(state);
    return filled;
}
