// Shorts, minimum spacing and the spacing table between one net's shapes
// (its routed rectangles and its wide parts) and the other metal around
// them, other nets' wide parts included.

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <set>
#include <string>

#include "db_CellView.h"
#include "db_Net.h"
#include "grRoute.h"
#include "rtBoxTree.h"
#include "rtFixedShapes.h"
#include "rtNetCheck.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtWideRects.h"

namespace {

// Other metal near one shape: rectangles, the net a marker names, the
// group, and whether spacing is measured as if at minimum width.
thread_local std::vector<cdb::Rect> t_Others;
// Runs parallel to t_Others, as do the next two lists: entry i of each describes rectangle i, so
// they must be cleared and grown together.
thread_local std::vector<cdb::net*> t_OtherNet;
thread_local std::vector<int> t_OtherGroup;
thread_local std::vector<uint8_t> t_OtherMin;
// Per group: the net pointer of a top-level net (none inside instances)
// with the net's name, and the net a marker names.
thread_local std::vector<std::pair<const cdb::net*, std::string>> t_GroupKeys;
// Indexed by group like t_GroupKeys; null for a group of metal inside instances, so its markers
// name no net.
thread_local std::vector<cdb::net*> t_GroupNet;
thread_local std::vector<cdb::Rect> t_OtherWide, t_NetWide, t_Carved, t_SpacingRects;
thread_local std::vector<int> t_OtherWideGroup;
thread_local std::vector<unsigned> t_HereSpacing;
thread_local std::set<std::array<int, 4>> t_WideSeen;
// The net's metal of one layer filed for the wide-metal questions asked
// around each of its rectangles; a net of a few rectangles is scanned.
thread_local rtBoxTree t_NetNear;
constexpr size_t kNetNearFrom = 32;

int smallerSide(const cdb::Rect& r) { return int(std::min(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1)); }

// a clipped to b; the empty box when they do not meet.
cdb::Rect clipped(const cdb::Rect& a, const cdb::Rect& b)
{
    const cdb::Rect c(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
    // Boxes that only share an edge give a zero-thickness box here, not the empty one, because the
    // test is strict.
    return c.x1 > c.x2 || c.y1 > c.y2 ? cdb::Rect() : c;
}

cdb::Rect grownXY(const cdb::Rect& r, int64_t gx, int64_t gy)
{
    return cdb::Rect(int(std::max<int64_t>(r.x1 - gx, INT_MIN)), int(std::max<int64_t>(r.y1 - gy, INT_MIN)),
                     int(std::min<int64_t>(r.x2 + gx, INT_MAX)), int(std::min<int64_t>(r.y2 + gy, INT_MAX)));
}

// The rule of spacing s across a gap (dx, dy): side by side in y, in x, or
// diagonal, distances squared in 64 bits.
bool tooClose(int64_t dx, int64_t dy, int64_t sx, int64_t sy)
{
    // A negative gap is an overlap of the two extents on that axis, which leaves the other axis as
    // the whole distance. A gap of 0 falls through to the last line.
    if (dx < 0)
        return dy < sy;
    if (dy < 0)
        return dx < sx;
    // A gap as wide as the rule either way is clear; the squares below then
    // stay far inside 64 bits.
    return dx < sx && dy < sx && dx * dx + dy * dy < sx * sx;
}

} // namespace

// Returns the index of n's group in t_GroupKeys, adding the group on first sight, or -1 for metal
// that takes no group. The numbers hold for one checkSpacingAround call only, which empties the
// lists first.
int rtNetCheck::otherGroup(bool top, cdb::net* n)
{
    if (!n)
        return -1;
    if (top && (!n->isSpecial() || (m_cx.specialNets && !grRoute::isSupplyNet(n))) && m_cx.isChecked(n))
        return -1;
    const char* name = n->name() ? n->name() : "";
    for (size_t g = 0; g < t_GroupKeys.size(); ++g) {
        const auto& [net, groupName] = t_GroupKeys[g];
        // Top-level nets match by pointer, nets inside instances by name alone, so same-named nets
        // of two different instances share one group while a top-level net of that name keeps its
        // own.
        if (top ? net == n : (!net && std::strcmp(groupName.c_str(), name) == 0))
            return int(g);
    }
    t_GroupKeys.emplace_back(top ? n : nullptr, name);
    t_GroupNet.push_back(top ? n : nullptr);
    return int(t_GroupKeys.size() - 1);
}

// otherWidth below 0 marks a plain pair, which gets the short and minimum spacing tests as well as
// the table; 0 or more limits the pair to the table and gives the width used for the second
// lookup.
void rtNetCheck::checkPair(const cdb::Rect& a, const cdb::Rect& b, cdb::net* other, int otherWidth, bool pinTest,
                           bool useMin)
{
    // With a spanning x 0 to 10 and b 14 to 20, dx is max(0 - 20, 14 - 10) = 4; overlap gives a
    // negative value and abutment 0.
    const int64_t dx = std::max(int64_t(a.x1) - b.x2, int64_t(b.x1) - a.x2);
    const int64_t dy = std::max(int64_t(a.y1) - b.y2, int64_t(b.y1) - a.y2);
    const int64_t s = m_rule->m_spacing;
    auto insidePin = [&](const cdb::Rect& part) {
        return pinTest && m_pins
            && std::any_of(m_pins->begin(), m_pins->end(), [&](const cdb::Rect& p) { return rtContains(p, part); });
    };

    if (otherWidth < 0 && m_cx.shortsAndSpacing) {
        const bool isShort = dx < 0 && dy < 0;
        if (isShort || tooClose(dx, dy, s, s)) {
            // The marker joins the strip of each shape that lies within s of the other. For a =
            // (0, 0, 100, 10), b = (104, 0, 200, 10) and s = 6 the strips span x 98 to 100 and 104
            // to 106, so the box is (98, 0, 106, 10).
            const cdb::Rect part = clipped(a, grownXY(b, s, s));
            if (insidePin(part))
                return;
            cdb::Rect box = part;
            box.unionWith(clipped(b, grownXY(a, s, s)));
            addMarker(isShort ? 3 : 4, box, cdb::Rect(0, 0, 1, 1), false, other, true);
            return;
        }
    }
    if (!m_tableOn || (dx < 0 && dy < 0))
        return;
    int sx = 0, sy = 0;
    if (useMin)
        m_rule->pairSpacingMin(a, b, sx, sy);
    else
        m_rule->pairSpacing(a, b, sx, sy);
    // Across y the rule is sy, across x sx; the diagonal takes sx.
    auto violates = [&](int64_t needX, int64_t needY) {
        // Only a table value above the plain spacing s counts, and a gap equal to the needed value
        // passes.
        if (dx < 0)
            return needY > s && dy < needY;
        if (dy < 0)
            return needX > s && dx < needX;
        return needX > s && dx < needX && dy < needX && dx * dx + dy * dy < needX * needX;
    };
    if (!violates(sx, sy))
        return;
    // The pair is dropped when the gap already fails at otherWidth, so the marker stands for the
    // extra spacing that the wide part brings. The run length for a gap in x is the shared y
    // extent: y 0 to 50 against 20 to 80 gives 30.
    if (otherWidth >= 0) {
        const int sx2 = m_rule->spacingFor(otherWidth, int(std::min(a.y2, b.y2) - int64_t(std::max(a.y1, b.y1))));
        const int sy2 = m_rule->spacingFor(otherWidth, int(std::min(a.x2, b.x2) - int64_t(std::max(a.x1, b.x1))));
        if (violates(sx2, sy2))
            return;
    }
    const cdb::Rect part = clipped(a, grownXY(b, sx, sy));
    if (insidePin(part))
        return;
    cdb::Rect box = part;
    box.unionWith(clipped(b, grownXY(a, sx, sy)));
    addMarker(2, box, cdb::Rect(0, 0, 1, 1), false, other, true);
}

void rtNetCheck::checkSpacingAround(const cdb::Rect& shape, bool wide)
{
    if (m_cx.area && !rtOverlapsOpen(shape, rtCheckGrown(*m_cx.area, m_reach)))
        return;
    const cdb::Rect q = rtCheckGrown(shape, m_reach);
    t_Others.clear();
    t_OtherNet.clear();
    t_OtherGroup.clear();
    t_OtherMin.clear();
    t_GroupKeys.clear();
    t_GroupNet.clear();
    const bool blockMin = m_cx.tech->m_obsMinSpacing;
    auto add = [&](const std::vector<cdb::Rect>& rects, cdb::net* n, int group, bool useMin) {
        for (const cdb::Rect& r : rects) {
            t_Others.push_back(r);
            t_OtherNet.push_back(n);
            t_OtherGroup.push_back(group);
            t_OtherMin.push_back(useMin);
        }
    };
    // Works on a copy, because carving the pin corridors changes the list and o.rects belongs to
    // the shared object list. Blockage takes group -1.
    auto addBlockage = [&](const std::vector<cdb::Rect>& rects, cdb::net* n) {
        std::vector<cdb::Rect>& carved = t_Carved;
        carved = rects;
        if (m_pins && !m_pins->empty())
            rtFixedShapes::carveCorridors(carved, *m_pins, int(std::min<int64_t>(m_reach, INT_MAX)));
        add(carved, n, -1, blockMin);
    };
    if (m_cx.area) {
        nearQuery(m_layer, q, t_HereSpacing);
        const std::vector<rtCheckObj>& objs = nearObjects(m_layer);
        for (unsigned k : t_HereSpacing) {
            const rtCheckObj& o = objs[k];
            if (ownMetal(o.top, o.net, o.holder, o.placement))
                continue;
            if (o.blockage)
                addBlockage(o.rects, o.reportNet);
            else
                add(o.rects, o.reportNet, otherGroup(o.top, o.net), false);
        }
    } else {
        std::vector<cdb::Rect>& rects = t_SpacingRects;
        checkDesignHits(m_cx.view, *m_rule, q, true,
                        [&](cdb::dbObj* obj, cdb::cellView* holder, const cdb::transform& xf, int k) {
                            const bool top = holder == m_cx.view;
                            cdb::net* net = obj->getNet();
                            if (ownMetal(top, net, holder, top ? cdb::transform() : xf))
                                return;
                            objRects(obj, xf, *m_cx.tech, int(m_layer), rects);
                            if (rects.empty())
                                return;
                            if (!top && k == 2 && !net)
                                addBlockage(rects, nullptr);
                            else
                                add(rects, top ? net : nullptr, otherGroup(top, net), false);
                        });
    }

    for (size_t i = 0; i < t_Others.size(); ++i) {
        const cdb::Rect b = t_Others[i];
        cdb::net* n = t_OtherNet[i];
        const bool m = t_OtherMin[i] != 0;
        // For a wide part the other shape's smaller side becomes otherWidth, or 0 for metal
        // measured at minimum width, and the pin test is kept for metal without a net to name.
        if (wide)
            checkPair(shape, b, n, m ? 0 : smallerSide(b), n == nullptr, m);
        else
            checkPair(shape, b, n, -1, true, m);
    }
    if (m_cx.wideMetal && m_tableOn) {
        rtWideParts(*m_rule, t_Others, t_OtherGroup, t_OtherWide, t_OtherWideGroup);
        // Each returned group number indexes t_GroupNet directly, so it must be a real group and
        // never -1. When shape is itself wide, otherWidth is 0, otherwise it is the shape's
        // smaller side.
        for (size_t i = 0; i < t_OtherWide.size(); ++i)
            checkPair(shape, t_OtherWide[i], t_GroupNet[size_t(t_OtherWideGroup[i])], wide ? 0 : smallerSide(shape),
                      true, false);
    }
}

// Rectangles before firstRouted are not checked themselves but still help to form the wide parts.
void rtNetCheck::spacingChecks(const std::vector<cdb::Rect>& all, size_t firstRouted)
{
    std::set<std::array<int, 4>>& seen = t_WideSeen;
    seen.clear();
    const bool wideOn = m_cx.wideMetal && m_tableOn;
    cdb::Rect reachArea;
    if (m_cx.area)
        reachArea = rtCheckGrown(*m_cx.area, m_reach);
    std::vector<cdb::Rect>& wides = t_NetWide;
    const bool indexed = wideOn && all.size() >= kNetNearFrom;
    if (indexed)
        rtWideRectsIndex(all, t_NetNear);
    for (size_t i = firstRouted; i < all.size(); ++i) {
        const cdb::Rect r = all[i];
        checkSpacingAround(r, false);
        if (!wideOn || (m_cx.area && !rtOverlapsOpen(r, reachArea)))
            continue;
        if (indexed)
            rtWideRects(*m_rule, all, t_NetNear, r, wides);
        else
            rtWideRects(*m_rule, all, r, wides);
        // Neighbouring rectangles can yield the same wide part, so the coordinates in seen keep it
        // from being checked and marked twice.
        for (const cdb::Rect& w : wides)
            if (seen.insert({w.x1, w.y1, w.x2, w.y2}).second)
                checkSpacingAround(w, true);
    }
}
