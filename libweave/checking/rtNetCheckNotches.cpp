// Notches of one net's own metal: two of its boxes on a layer facing each
// other across less than the layer's spacing with the space between them
// open, or corner to corner nearer than the spacing (meeting at a corner
// alone among them) with no other box of the net over the space between
// the corners. A rule deck sees the net's metal facing itself too closely.
// With own ends 2 or more only the notches the fills could not close are
// reported: other metal lies near the gap, or closing it, together with the
// net's other narrow gaps around, makes wide metal that other metal beside
// it breaks. Reported, the net is routed again where the notch is; left to
// the fills, such a notch would stay.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <vector>

#include "db_CellView.h"
#include "rtBoxTree.h"
#include "rtFillRules.h"
#include "rtNetCheck.h"
#include "rtNetGeometry.h"
#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

thread_local std::vector<size_t> t_NotchOrder;
thread_local std::vector<unsigned> t_HereNotch;
thread_local std::vector<size_t> t_NotchInWindow;
thread_local std::vector<cdb::Rect> t_NotchGaps, t_NotchCorners, t_NotchNear, t_NotchItems, t_NotchAround, t_NotchRects;

// The part of r inside window; the empty box when they do not overlap.
bool notchClipped(const cdb::Rect& r, const cdb::Rect& window, cdb::Rect& out)
{
    out = cdb::Rect(std::max(r.x1, window.x1), std::max(r.y1, window.y1), std::min(r.x2, window.x2),
                    std::min(r.y2, window.y2));
    return out.x1 < out.x2 && out.y1 < out.y2;
}

// Whether the net's metal near leaves a box's corner at (x, y) bare: the
// three unit squares around it outside the box, which lies on the side
// opposite (dx, dy), are all open. A corner that other metal covers is no
// corner of the net's shape.
bool cornerBare(int x, int y, int dx, int dy, const std::vector<cdb::Rect>& near)
{
    auto square = [&](int sx, int sy) {
        return cdb::Rect(sx > 0 ? x : x - 1, sy > 0 ? y : y - 1, sx > 0 ? x + 1 : x, sy > 0 ? y + 1 : y);
    };
    for (const cdb::Rect& q : {square(dx, dy), square(dx, -dy), square(-dx, dy)})
        for (const cdb::Rect& r : near)
            if (rtOverlapsOpen(r, q))
                return false;
    return true;
}

// Whether two boxes' corners that face each other across the box x1..x2,
// y1..y2 (x1 <= x2, y1 <= y2) stand apart in the net's metal near: the
// lower left and upper right corners when rising, else the upper left and
// lower right. Both corners must be bare, and no other box may lie across
// the line between them (for corners in line, along it, even on its side);
// corners that meet are apart unless another box fills either open
// quarter around the point.
bool cornersApart(int x1, int y1, int x2, int y2, bool rising, const std::vector<cdb::Rect>& near)
{
    if (x1 == x2 && y1 == y2) {
        const cdb::Rect q1 = rising ? cdb::Rect(x1 - 1, y1, x1, y1 + 1) : cdb::Rect(x1 - 1, y1 - 1, x1, y1);
        const cdb::Rect q2 = rising ? cdb::Rect(x1, y1 - 1, x1 + 1, y1) : cdb::Rect(x1, y1, x1 + 1, y1 + 1);
        return !rtFillCovered(q1, near) && !rtFillCovered(q2, near);
    }
    const int up = rising ? 1 : -1;
    if (!cornerBare(x1, rising ? y1 : y2, 1, up, near) || !cornerBare(x2, rising ? y2 : y1, -1, -up, near))
        return false;
    for (const cdb::Rect& r : near) {
        if (x1 == x2) {
            if (r.x1 <= x1 && x1 <= r.x2 && std::max(r.y1, y1) < std::min(r.y2, y2))
                return false;
            continue;
        }
        if (y1 == y2) {
            if (r.y1 <= y1 && y1 <= r.y2 && std::max(r.x1, x1) < std::min(r.x2, x2))
                return false;
            continue;
        }
        // The line's part over r's x range, then whether its y range there
        // meets r's inside.
        const double lo = std::max(double(r.x1), double(x1)), hi = std::min(double(r.x2), double(x2));
        if (lo >= hi)
            continue;
        const double slope = double(y2 - y1) / double(x2 - x1);
        auto yAt = [&](double x) { return rising ? y1 + (x - x1) * slope : y2 - (x - x1) * slope; };
        const double ya = yAt(lo), yb = yAt(hi);
        if (std::max(double(r.y1), std::min(ya, yb)) < std::min(double(r.y2), std::max(ya, yb)))
            return false;
    }
    return true;
}

// The boxes in one fixed order, each once: pairs are found in an order that
// depends on the sweep or the tree, the markers must not.
void notchSortUnique(std::vector<cdb::Rect>& boxes)
{
    std::sort(boxes.begin(), boxes.end(), [](const cdb::Rect& a, const cdb::Rect& b) {
        return a.x1 != b.x1 ? a.x1 < b.x1 : a.y1 != b.y1 ? a.y1 < b.y1 : a.x2 != b.x2 ? a.x2 < b.x2 : a.y2 < b.y2;
    });
    boxes.erase(std::unique(boxes.begin(), boxes.end()), boxes.end());
}

// Below this many boxes the sweep is quicker than building a tree.
constexpr size_t s_NotchTreeFrom = 256;

} // namespace

void rtNetCheck::foreignRectsIn(const cdb::Rect& zone, std::vector<cdb::Rect>& out)
{
    out.clear();
    if (m_cx.area) {
        std::vector<unsigned>& here = t_HereNotch;
        nearQuery(m_layer, zone, here);
        const std::vector<rtCheckObj>& objs = nearObjects(m_layer);
        for (unsigned k : here) {
            const rtCheckObj& o = objs[k];
            if (ownMetal(o.top, o.net, o.holder, o.placement))
                continue;
            for (const cdb::Rect& r : o.rects)
                if (rtOverlapsOpen(r, zone))
                    out.push_back(r);
        }
        return;
    }
    std::vector<cdb::Rect>& rects = t_NotchRects;
    checkDesignHits(m_cx.view, *m_rule, zone, true,
                    [&](cdb::dbObj* obj, cdb::cellView* holder, const cdb::transform& xf, int) {
                        const bool top = holder == m_cx.view;
                        if (ownMetal(top, obj->getNet(), holder, top ? cdb::transform() : xf))
                            return;
                        objRects(obj, xf, *m_cx.tech, int(m_layer), rects);
                        for (const cdb::Rect& r : rects)
                            if (rtOverlapsOpen(r, zone))
                                out.push_back(r);
                    });
}

void rtNetCheck::ownNotchChecks(const std::vector<cdb::Rect>& all, size_t firstRouted)
{
    const rtLayer& l = *m_rule;
    // Measured as a rule deck measures a notch: the plain spacing, or
    // without one the table's value for narrow metal and no run.
    const int notch = l.m_spacing > 0 ? l.m_spacing : l.spacingFor(0, 0);
    if (notch <= 0 || all.size() < 2)
        return;
    cdb::Rect window;
    if (m_cx.area)
        window = rtCheckGrown(*m_cx.area, notch);

    // Pairs by a sweep over low x: of two boxes apart by less than the
    // notch, or overlapping in x, the one with the lower low x reaches the
    // other's low x within its extent plus the notch. Many boxes go into a
    // tree instead: a net of many pins holds hundreds of thousands of boxes,
    // a trunk across the chip among them, and the sweep then looks at every
    // box left of each gap.
    const size_t n = all.size();
    const bool useTree = n >= s_NotchTreeFrom;
    rtBoxTree index;
    std::vector<size_t>& order = t_NotchOrder;
    int64_t widest = 0;
    if (useTree) {
        index.build(n, [&](size_t k) { return &all[k]; });
    } else {
        order.resize(n);
        std::iota(order.begin(), order.end(), size_t(0));
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return all[a].x1 != all[b].x1 ? all[a].x1 < all[b].x1 : a < b; });
        for (const cdb::Rect& r : all)
            widest = std::max(widest, int64_t(r.x2) - r.x1);
    }
    // The net's boxes overlapping q.
    std::vector<cdb::Rect>& near = t_NotchNear;
    auto nearOf = [&](const cdb::Rect& q) {
        near.clear();
        if (useTree) {
            index.meeting(q, 0, [&](size_t k) {
                if (rtOverlapsOpen(all[k], q))
                    near.push_back(all[k]);
            });
            return;
        }
        auto it = std::lower_bound(order.begin(), order.end(), int64_t(q.x1) - widest,
                                   [&](size_t k, int64_t v) { return int64_t(all[k].x1) < v; });
        for (; it != order.end() && all[*it].x1 < q.x2; ++it)
            if (rtOverlapsOpen(all[*it], q))
                near.push_back(all[*it]);
    };

    std::vector<cdb::Rect>& gaps = t_NotchGaps;
    gaps.clear();
    std::vector<cdb::Rect>& corners = t_NotchCorners;
    corners.clear();
    // The gap between boxes i and j, when they face each other across less
    // than the notch and no other box of the net covers it.
    auto pair = [&](size_t i, size_t j) {
        if (i < firstRouted && j < firstRouted)
            return;
        const cdb::Rect& a = all[i];
        const cdb::Rect& b = all[j];
        const int X0 = std::max(a.x1, b.x1), X1 = std::min(a.x2, b.x2);
        const int Y0 = std::max(a.y1, b.y1), Y1 = std::min(a.y2, b.y2);
        cdb::Rect gap;
        if (X1 < X0 && Y0 < Y1 && int64_t(X0) - X1 < notch)
            gap = cdb::Rect(X1, Y0, X0, Y1);
        else if (X0 < X1 && Y1 < Y0 && int64_t(Y0) - Y1 < notch)
            gap = cdb::Rect(X0, Y1, X1, Y0);
        else if (X1 <= X0 && Y1 <= Y0) {
            // Corner to corner, with no run along either side: the deck
            // measures the distance between the corners, and boxes that
            // meet at a corner alone are not joined (the metal there is no
            // wider than a point).
            const int64_t dx = int64_t(X0) - X1, dy = int64_t(Y0) - Y1;
            if (dx * dx + dy * dy >= int64_t(notch) * notch)
                return;
            // The space between the corners, a unit wide where they line up.
            gap = cdb::Rect(dx > 0 ? X1 : X1 - 1, dy > 0 ? Y1 : Y1 - 1, dx > 0 ? X0 : X0 + 1, dy > 0 ? Y0 : Y0 + 1);
            if (m_cx.area && !rtOverlapsOpen(gap, window))
                return;
            nearOf(rtCheckGrown(gap, 1));
            // The box left of the other: whether it is also the lower one
            // (the corners then lie on a rising line).
            const cdb::Rect& left = a.x2 == X1 ? a : b;
            if (cornersApart(X1, Y1, X0, Y0, left.y2 == Y1, near))
                corners.push_back(gap);
            return;
        } else
            return;
        if (m_cx.area && !rtOverlapsOpen(gap, window))
            return;
        nearOf(gap);
        if (!rtFillCovered(gap, near))
            gaps.push_back(gap);
    };
    if (useTree) {
        // Each pair once, from its lower index; the gaps are sorted below,
        // so the order they are found in does not matter.
        std::vector<size_t> partners;
        for (size_t i = 0; i < n; ++i) {
            partners.clear();
            index.meeting(all[i], notch, [&](size_t j) {
                if (j > i)
                    partners.push_back(j);
            });
            for (size_t j : partners)
                pair(i, j);
        }
    } else {
        for (size_t p = 0; p < n; ++p) {
            const size_t i = order[p];
            for (size_t q = p + 1; q < n && int64_t(all[order[q]].x1) < int64_t(all[i].x2) + notch; ++q)
                pair(i, order[q]);
        }
    }
    notchSortUnique(gaps);
    const int type = m_tableOn ? 2 : 4;
    // A corner gap is reported whatever metal is near: the fills do not
    // bridge every one (a large routed design kept such gaps past them),
    // and the net routed again there leaves none.
    notchSortUnique(corners);
    for (const cdb::Rect& gap : corners)
        addMarker(type, gap, cdb::Rect(0, 0, 1, 1), true, nullptr, false);
    rtBoxTree gapIndex;
    const bool gapTree = m_cx.ownEnds >= 2 && gaps.size() >= s_NotchTreeFrom;
    if (gapTree)
        gapIndex.build(gaps.size(), [&](size_t k) { return &gaps[k]; });
    for (const cdb::Rect& gap : gaps)
        if (m_cx.ownEnds < 2 ||
            notchStays(gap, all, gaps, useTree ? &index : nullptr, gapTree ? &gapIndex : nullptr))
            addMarker(type, gap, cdb::Rect(0, 0, 1, 1), true, nullptr, false);
}

bool rtNetCheck::notchStays(const cdb::Rect& gap, const std::vector<cdb::Rect>& all,
                            const std::vector<cdb::Rect>& gaps, const rtBoxTree* allTree, const rtBoxTree* gapTree)
{
    const rtLayer& l = *m_rule;
    // The gap fill's own clearance: no other metal within the spacing of a
    // fill wire as long as the gap.
    const int sp = l.spacingFor(2 * rtFillWidth(l.m_width), std::max(gap.x2 - gap.x1, gap.y2 - gap.y1));
    cdb::net* other = nullptr;
    if (foreignMetalIn(rtCheckGrown(gap, sp), false, nullptr, &other))
        return true;
    if (l.m_tableWidths.empty())
        return false;

    // The block the fills make: the net's metal around the gap with every
    // narrow gap of the net there closed, as the fills close them one after
    // another. The last fill that would complete a wide block beside other
    // metal too close for its width and run is refused, and its notch stays.
    const int64_t grow = 20 * int64_t(std::max(l.m_pitch, 1));
    const cdb::Rect window = rtCheckGrown(gap, grow);
    std::vector<cdb::Rect>& items = t_NotchItems;
    items.assign(1, gap);
    // The boxes of list in the window, clipped to it, in list order: from
    // the tree when there is one, so a large net is not walked per gap.
    std::vector<size_t>& inWindow = t_NotchInWindow;
    auto addClipped = [&](const std::vector<cdb::Rect>& list, const rtBoxTree* tree, bool skipGap) {
        cdb::Rect c;
        auto take = [&](size_t k) {
            if (!(skipGap && list[k] == gap) && notchClipped(list[k], window, c))
                items.push_back(c);
        };
        if (!tree) {
            for (size_t k = 0; k < list.size(); ++k)
                take(k);
            return;
        }
        inWindow.clear();
        tree->meeting(window, 0, [&](size_t k) { inWindow.push_back(k); });
        std::sort(inWindow.begin(), inWindow.end());
        for (size_t k : inWindow)
            take(k);
    };
    addClipped(all, allTree, false);
    addClipped(gaps, gapTree, true);
    std::vector<cdb::Rect>& around = t_NotchAround;
    for (int round = 0; round < 2; ++round) {
        const cdb::Rect b = rtFillBlock(gap, items, round == 0);
        const int w = b.x2 - b.x1, h = b.y2 - b.y1;
        const int wide = l.spacingFor(std::min(w, h), std::max(w, h));
        if (l.spacingFor(l.m_width, std::max(w, h)) >= wide)
            continue;
        foreignRectsIn(rtCheckGrown(b, wide), around);
        if (rtFillWideClash(l, b, around))
            return true;
    }
    return false;
}
