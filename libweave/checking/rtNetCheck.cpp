// The check of one net: its metal per layer, minimum area by pieces of
// touching rectangles, and the end-of-line checks of its own ends, of other
// metal's ends facing it and of its ends facing its own metal.

#include "rtNetCheck.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtCheckTimers.h"
#include "rtGrid3D.h"
#include "rtHierObjs.h"
#include "rtOwnLineEnds.h"
#include "rtRectPredicates.h"
#include "rtTech.h"

namespace {

// Scratch buffers kept per thread so that their capacity carries over from net to net. Each user
// clears or overwrites a buffer before reading it, and nothing in them is meant to outlive the
// check that filled them.
thread_local std::vector<cdb::Rect> t_Pins, t_Routed, t_All, t_Piece;
thread_local std::vector<size_t> t_Parent, t_Roots, t_AreaOrder, t_AreaSlot, t_AreaStart, t_AreaMembers;
// Two separate buffers on purpose: lineEndChecks walks t_Here while checkOtherEnds calls
// foreignMetalIn, which refills t_HereQ. With one shared buffer the inner query would change the
// list the outer loop is walking.
thread_local std::vector<unsigned> t_Here, t_HereQ;
thread_local rtCheckNetMetal t_NetMetal;
thread_local std::vector<rtOwnEnd> t_OwnEnds;
thread_local std::vector<cdb::Rect> t_ForeignRects;

// Exact comparison of all six coefficients. Two placements of one master share the same cell and
// net pointers, so the placement is what tells their metal apart.
bool sameCoefficients(const cdb::transform& p, const cdb::transform& q)
{
    return p.m0 == q.m0 && p.m1 == q.m1 && p.m2 == q.m2 && p.m3 == q.m3 && p.tx == q.tx && p.ty == q.ty;
}

// The probe point just outside the middle of side s of r.
cdb::Point probePoint(const cdb::Rect& r, int s)
{
    // The sum is taken in 64 bits since two large coordinates can overflow an int. An odd extent
    // rounds toward zero: y from 10 to 15 gives 12. The step outward below is clamped so that a
    // side on the coordinate limit does not wrap round.
    const int xm = int((int64_t(r.x1) + r.x2) / 2), ym = int((int64_t(r.y1) + r.y2) / 2);
    switch (s) {
    case 0: return cdb::Point(int(std::min<int64_t>(int64_t(r.x2) + 1, INT_MAX)), ym);
    case 1: return cdb::Point(int(std::max<int64_t>(int64_t(r.x1) - 1, INT_MIN)), ym);
    case 2: return cdb::Point(xm, int(std::min<int64_t>(int64_t(r.y2) + 1, INT_MAX)));
    default: return cdb::Point(xm, int(std::max<int64_t>(int64_t(r.y1) - 1, INT_MIN)));
    }
}

// The extent of r's side s, widened through every rectangle of rects whose
// edge on that side lies on the same line and touches the extent.
void widenEnd(const cdb::Rect& r, int s, const std::vector<cdb::Rect>& rects, int64_t& lo, int64_t& hi)
{
    // Sides are numbered the same way throughout: 0 is high x, 1 low x, 2 high y, 3 low y. Sides 0
    // and 1 are vertical edges, so their extent runs along y.
    const bool alongY = s < 2;
    lo = alongY ? r.y1 : r.x1;
    hi = alongY ? r.y2 : r.x2;
    auto line = [s](const cdb::Rect& q) { return s == 0 ? q.x2 : s == 1 ? q.x1 : s == 2 ? q.y2 : q.y1; };
    const int c = line(r);
    // Passes repeat until one changes nothing, because a rectangle may touch the extent only after
    // a later one has widened it. With r at 0..10 and rects 20..30 then 10..20, the first pass
    // reaches 0..20 and the second 0..30.
    for (bool changed = true; changed;) {
        changed = false;
        for (const cdb::Rect& q : rects) {
            if (line(q) != c)
                continue;
            const int64_t qlo = alongY ? q.y1 : q.x1, qhi = alongY ? q.y2 : q.x2;
            // Touching ends count as joined. The last condition asks for real growth; without it a
            // rectangle already inside the extent would set changed on every pass and the loop
            // would not end.
            if (qlo <= hi && lo <= qhi && (qlo < lo || qhi > hi)) {
                lo = std::min(lo, qlo);
                hi = std::max(hi, qhi);
                changed = true;
            }
        }
    }
}

// The last `width` of r at side s.
cdb::Rect endPiece(const cdb::Rect& r, int s, int width)
{
    // The cut is clamped to the far edge, so a rectangle shorter than width is returned whole. For
    // x from 0 to 100 on side 0, a width of 30 gives 70..100 and a width of 200 gives 0..100.
    switch (s) {
    case 0: return cdb::Rect(int(std::max<int64_t>(int64_t(r.x2) - width, r.x1)), r.y1, r.x2, r.y2);
    case 1: return cdb::Rect(r.x1, r.y1, int(std::min<int64_t>(int64_t(r.x1) + width, r.x2)), r.y2);
    case 2: return cdb::Rect(r.x1, int(std::max<int64_t>(int64_t(r.y2) - width, r.y1)), r.x2, r.y2);
    default: return cdb::Rect(r.x1, r.y1, r.x2, int(std::min<int64_t>(int64_t(r.y1) + width, r.y2)));
    }
}

// Accepts the corners in either order. The values are narrowed to int unchecked, so callers must
// pass coordinates that already fit.
cdb::Rect normalisedRect(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return cdb::Rect(int(std::min(x1, x2)), int(std::min(y1, y2)), int(std::max(x1, x2)), int(std::max(y1, y2)));
}

} // namespace

// Sets the state that the checks of one layer read, so it must run before any of them and again
// for each layer. The pointers are borrowed: pins, own and out have to stay alive and unmoved
// until the layer is done. Null own makes ownMetal refuse all metal inside cells.
void rtNetCheck::beginLayer(cdb::net* net, size_t z, const std::vector<cdb::Rect>* pins,
                            const std::vector<rtCheckOwn>* own, std::vector<rtMarker>* out)
{
    m_net = net;
    m_layer = z;
    m_rule = &m_cx.tech->m_layers[z];
    m_pins = pins;
    m_own = own;
    m_out = out;
    m_tableOn = m_cx.spacingTable && !m_rule->m_tableWidths.empty();
    m_reach = std::max(m_rule->m_spacing, m_rule->maxSpacing());
}

// Decides whether a shape belongs to the net being checked. Top-level shapes are compared by net
// pointer; metal inside a placed cell has to match a recorded triple of master, master net and
// placement.
bool rtNetCheck::ownMetal(bool top, const cdb::net* net, const cdb::cellView* holder,
                          const cdb::transform& placement) const
{
    // A top-level shape without a net counts as foreign, even if m_net were null too.
    if (top)
        return net && net == m_net;
    if (!m_own)
        return false;
    for (const rtCheckOwn& o : *m_own)
        if (o.master == holder && o.masterNet == net && sameCoefficients(o.placement, placement))
            return true;
    return false;
}

// Appends a marker for the current layer to m_out. The checked net is listed first and other is
// added only when it is a different, non-null net, so metal of unknown net gives a marker with one
// net.
void rtNetCheck::addMarker(int type, const cdb::Rect& box, const cdb::Rect& end, bool sameNet, cdb::net* other,
                           bool sorted)
{
    rtMarker m;
    m.type = type;
    m.layer = int(m_layer);
    m.box = box;
    m.end = end;
    m.sameNet = sameNet;
    m.nets.push_back(m_net);
    if (other && other != m_net) {
        m.nets.push_back(other);
        // By name, not by address: the store's order and the nets a clip
        // takes from a marker, and with them the routing, follow this
        // order, which must be the same from run to run.
        if (sorted) {
            // A missing name becomes an empty string, as strcmp needs valid pointers. For a
            // checked net "b" and an other net "a" the comparison is negative and the pair is
            // stored as a, b. Equal names fall back to std::less, which orders unrelated pointers.
            const char* a = other->name() ? other->name() : "";
            const char* b = m_net && m_net->name() ? m_net->name() : "";
            const int c = std::strcmp(a, b);
            if (c < 0 || (c == 0 && std::less<cdb::net*>()(other, m_net)))
                std::swap(m.nets[0], m.nets[1]);
        }
    }
    m_out->push_back(std::move(m));
}

const std::vector<rtCheckObj>& rtNetCheck::nearObjects(size_t layer) const
{
    // Callers get a reference, so a layer without a list needs an object that lives on to refer
    // to.
    static const std::vector<rtCheckObj> none;
    return m_cx.near && layer < m_cx.near->size() ? (*m_cx.near)[layer] : none;
}

// Fills out with positions in nearObjects(layer), ascending. The output is cleared before the
// tests, so a layer that has no index or no list yields an empty result, not the previous one.
void rtNetCheck::nearQuery(size_t layer, const cdb::Rect& q, std::vector<unsigned>& out) const
{
    out.clear();
    if (!m_cx.near || layer >= m_cx.index.size() || layer >= m_cx.near->size())
        return;
    rtNearIndexQuery(m_cx.index[layer], nearObjects(layer), q, out);
}

// Finds the objects whose box overlaps q. xlo must be ascending, with order giving the object
// behind each entry, and no object listed there may be wider than maxWidth; wider ones belong in
// the wide list, which is tested in full.
void rtNearIndexQuery(const rtNearIndex& ix, const std::vector<rtCheckObj>& objs, const cdb::Rect& q,
                      std::vector<unsigned>& out)
{
    out.clear();
    // An indexed object reaching q starts at most maxWidth to its left. With maxWidth 50 and q
    // from 200 to 300, only low x values from 150 to 300 are visited.
    const int from = int(std::max<int64_t>(int64_t(q.x1) - ix.maxWidth, INT_MIN));
    for (auto it = std::lower_bound(ix.xlo.begin(), ix.xlo.end(), from); it != ix.xlo.end() && *it <= q.x2; ++it) {
        const unsigned k = ix.order[size_t(it - ix.xlo.begin())];
        if (rtOverlapsOpen(objs[k].box, q))
            out.push_back(k);
    }
    for (unsigned k : ix.wide)
        if (rtOverlapsOpen(objs[k].box, q))
            out.push_back(k);
    // Sorting by object position makes the order independent of the index layout, so a caller that
    // stops at the first hit gets the lowest-numbered object.
    std::sort(out.begin(), out.end());
}

// Looks for metal in zone that is not the checked net's, among the near objects when an area is
// set and by a walk of the design otherwise. The first hit ends the search. A true result can come
// with a null found, so callers must test the return value. The skip rectangle is matched by
// value, which also passes over an identical rectangle of another object.
bool rtNetCheck::foreignMetalIn(const cdb::Rect& zone, bool ignoreTop, const cdb::Rect* skip, cdb::net** found)
{
    *found = nullptr;
    if (m_cx.area) {
        std::vector<unsigned>& here = t_HereQ;
        nearQuery(m_layer, zone, here);
        const std::vector<rtCheckObj>& objs = nearObjects(m_layer);
        for (unsigned k : here) {
            const rtCheckObj& o = objs[k];
            if ((ignoreTop && o.top) || ownMetal(o.top, o.net, o.holder, o.placement))
                continue;
            // The query matched only the object's overall box; its rectangles may still leave the
            // zone free, so each is tested.
            for (const cdb::Rect& r : o.rects)
                if (!(skip && r == *skip) && rtOverlapsOpen(r, zone)) {
                    *found = o.reportNet;
                    return true;
                }
        }
        return false;
    }
    bool hit = false;
    std::vector<cdb::Rect>& rects = t_ForeignRects;
    checkDesignHits(m_cx.view, *m_rule, zone, true,
                    [&](cdb::dbObj* obj, cdb::cellView* holder, const cdb::transform& xf, int) {
                        // The callback returns nothing and so cannot stop the walk. Later objects
                        // are ignored here, which keeps the net of the first hit in found.
                        if (hit)
                            return;
                        const bool top = holder == m_cx.view;
                        if ((ignoreTop && top) || ownMetal(top, obj->getNet(), holder, top ? cdb::transform() : xf))
                            return;
                        objRects(obj, xf, *m_cx.tech, int(m_layer), rects);
                        for (const cdb::Rect& r : rects)
                            if (!(skip && r == *skip) && rtOverlapsOpen(r, zone)) {
                                // Only a top-level shape gives a net to report. Metal inside a
                                // placed cell leaves found null, and a marker made from it names
                                // just the checked net.
                                hit = true;
                                *found = top ? obj->getNet() : nullptr;
                                return;
                            }
                    });
    return hit;
}

// Checks one net layer by layer and appends the markers to out. With a snapshot the metal comes
// from the caller; without one it is collected here into t_NetMetal, which metal then points to
// for the rest of the call.
void rtNetCheck::checkNet(cdb::net* net, const rtCheckNetMetal* metal, std::vector<rtMarker>& out)
{
    // A snapshot's record already says whether the net is checked, so a
    // snapshot check reads nothing of the net here.
    if (!net || (metal ? metal->skip : !checkNetCheckable(net, m_cx.specialNets)))
        return;
    const rtTech& tech = *m_cx.tech;
    if (!metal) {
        const auto t0 = std::chrono::steady_clock::now();
        checkTakeNet(tech, net, m_cx.area, m_cx.spacingTable, m_cx.shortsAndSpacing, t_NetMetal);
        t_CheckNetSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        metal = &t_NetMetal;
    }
    for (size_t z = 0; z < tech.m_layers.size() && z < metal->routed.size() && z < metal->pins.size(); ++z) {
        const rtLayer& l = tech.m_layers[z];
        std::vector<cdb::Rect>& pins = t_Pins;
        std::vector<cdb::Rect>& routed = t_Routed;
        // Copies, because the area filter below erases from them while the caller's metal is
        // const.
        pins = metal->pins[z];
        routed = metal->routed[z];
        if (m_cx.area) {
            // The margin is the longest reach of the checks, plus the length at which a wire of
            // normal width attains the minimum area, plus two pitches. With line-end space 90 and
            // within 25, spacings below 115, area 10000, width 100 and pitch 200 it is 115 + 100 +
            // 400 = 615. Rectangles meeting the grown area are kept whole, not clipped.
            int64_t margin = std::max<int64_t>(int64_t(l.m_eolSpace) + l.m_eolWithin,
                                               m_cx.spacingTable && !l.m_tableWidths.empty() ? l.maxSpacing() : 0);
            margin = std::max<int64_t>(margin, m_cx.shortsAndSpacing ? l.m_spacing : 0);
            margin += (l.m_width >= 1 ? l.m_minArea / l.m_width : 0) + 2 * int64_t(l.m_pitch);
            const cdb::Rect near = rtCheckGrown(*m_cx.area, margin);
            auto outside = [&](const cdb::Rect& r) { return !rtOverlapsOpen(r, near); };
            pins.erase(std::remove_if(pins.begin(), pins.end(), outside), pins.end());
            routed.erase(std::remove_if(routed.begin(), routed.end(), outside), routed.end());
        }
        // Pins alone are not checked: a layer without routed metal near the area is left out.
        if (routed.empty())
            continue;
        std::vector<cdb::Rect>& all = t_All;
        // Pins come first and routed metal after them. The checks rely on this order: they get
        // pins.size() as the index of the first routed rectangle.
        all = pins;
        all.insert(all.end(), routed.begin(), routed.end());
        beginLayer(net, z, &pins, &metal->own, &out);
        if (m_cx.minArea && l.m_minArea > 0)
            minAreaCheck(all, pins.size());
        if (m_cx.endOfLine && l.m_eolSpace > 0)
            lineEndChecks(all, pins.size());
        if (m_tableOn || m_cx.shortsAndSpacing)
            spacingChecks(all, pins.size());
        if ((m_tableOn || m_cx.shortsAndSpacing) && m_cx.ownEnds >= 1)
            ownNotchChecks(all, pins.size());
    }
    // Runs once per net after the layer loop and gets the full metal record, not the lists trimmed
    // to the area.
    if (m_cx.shortsAndSpacing)
        cutChecks(*metal);
}

// Joins touching rectangles into pieces with a union-find, then compares the area of each piece
// holding routed metal with the layer's minimum. Pieces made of pins alone are not measured.
void rtNetCheck::minAreaCheck(const std::vector<cdb::Rect>& all, size_t firstRouted)
{
    std::vector<size_t>& parent = t_Parent;
    parent.resize(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        parent[i] = i;
    auto find = [&](size_t i) {
        while (parent[i] != i) {
            // Each step points an entry at its grandparent, which keeps the chains short on nets
            // with many rectangles.
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    // Touching pairs by a sweep over low x: of two touching rectangles, the
    // one with the lower low x reaches the other's low x within its own
    // extent. A net of many pins has hundreds of thousands of rectangles on
    // a layer, too many to pair off all against all.
    const size_t n = all.size();
    std::vector<size_t>& order = t_AreaOrder;
    order.resize(n);
    std::iota(order.begin(), order.end(), size_t(0));
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return all[a].x1 < all[b].x1; });
    for (size_t p = 0; p < n; ++p) {
        const cdb::Rect& r = all[order[p]];
        // The order by low x lets the scan stop at the first rectangle starting beyond r's high x.
        // The comparison includes equality, since rectangles that only abut belong to one piece
        // too.
        for (size_t q = p + 1; q < n && all[order[q]].x1 <= r.x2; ++q)
            if (rtTouches(r, all[order[q]])) {
                const size_t a = find(order[p]), b = find(order[q]);
                // The lower index becomes the root, so a piece's root is its smallest index
                // whatever order the sweep meets the pairs in.
                if (a != b)
                    parent[std::max(a, b)] = std::min(a, b);
            }
    }
    // Pieces in the order of their first routed rectangle, each with its
    // rectangles in index order.
    std::vector<size_t>& roots = t_Roots;
    std::vector<size_t>& slot = t_AreaSlot;
    roots.clear();
    // SIZE_MAX marks a root whose piece has no routed rectangle; the two passes below leave out
    // its members.
    slot.assign(n, SIZE_MAX);
    for (size_t i = firstRouted; i < n; ++i) {
        const size_t r = find(i);
        if (slot[r] == SIZE_MAX) {
            slot[r] = roots.size();
            roots.push_back(r);
        }
    }
    std::vector<size_t>& start = t_AreaStart;
    std::vector<size_t>& members = t_AreaMembers;
    // A counting sort packs the members of all pieces into one array. For pieces of 3 and 2
    // rectangles the counts 0, 3, 2 add up to starts 0, 3, 5. Filling advances each start to the
    // end of its piece, giving 3, 5, 5.
    start.assign(roots.size() + 1, 0);
    for (size_t i = 0; i < n; ++i)
        if (const size_t k = slot[find(i)]; k != SIZE_MAX)
            ++start[k + 1];
    for (size_t k = 0; k < roots.size(); ++k)
        start[k + 1] += start[k];
    members.resize(start.back());
    for (size_t i = 0, k; i < n; ++i)
        if ((k = slot[find(i)]) != SIZE_MAX)
            members[start[k]++] = i;
    std::vector<cdb::Rect>& piece = t_Piece;
    // After the fill start[k] is the end of piece k, and from carries over the end of the piece
    // before it: 0..3, then 3..5 in the example above.
    for (size_t k = 0, from = 0; k < roots.size(); from = start[k], ++k) {
        piece.clear();
        cdb::Rect box;
        for (size_t m = from; m < start[k]; ++m) {
            piece.push_back(all[members[m]]);
            box.unionWith(all[members[m]]);
        }
        // Overlaps must count once. Rectangles of 100 by 20 and 20 by 100 sharing a 20 by 20
        // corner cover 3600, not 4000, so a minimum of 3800 gives a marker. Its box is the
        // bounding box of the whole piece.
        if (rtGrid3D::unionArea(piece) < m_rule->m_minArea)
            addMarker(0, box, cdb::Rect(0, 0, 1, 1), false, nullptr, false);
    }
}

// Runs three passes over the layer: the net's routed ends against foreign metal, foreign ends
// against the net's routed metal, and, if ownEnds asks for it, the net's ends against its own
// metal. The lookups built first serve the first pass.
void rtNetCheck::lineEndChecks(const std::vector<cdb::Rect>& all, size_t firstRouted)
{
    const rtLayer& l = *m_rule;
    const int64_t reach = int64_t(l.m_eolSpace) + l.m_eolWithin;
    cdb::Rect window;
    if (m_cx.area)
        window = rtCheckGrown(*m_cx.area, reach);
    auto inWindow = [&](const cdb::Rect& r) { return !m_cx.area || rtOverlapsOpen(r, window); };

    // The net's rectangles by low x, and per side by the line their edge on
    // that side lies on: a net of many pins has too many rectangles on a
    // layer to scan them all for every end.
    const size_t n = all.size();
    std::vector<size_t>& byX = t_AreaOrder;
    byX.resize(n);
    std::iota(byX.begin(), byX.end(), size_t(0));
    std::sort(byX.begin(), byX.end(), [&](size_t a, size_t b) { return all[a].x1 < all[b].x1; });
    int64_t widest = 0;
    for (const cdb::Rect& q : all)
        widest = std::max(widest, int64_t(q.x2) - q.x1);
    auto held = [&](const cdb::Point& p) {
        // No rectangle is wider than widest, so one holding p starts at p.x - widest or later.
        // With widest 100 and p.x 500 the scan begins at low x 400 and stops past 500.
        auto it = std::upper_bound(byX.begin(), byX.end(), int64_t(p.x) - widest - 1,
                                   [&](int64_t v, size_t k) { return v < int64_t(all[k].x1); });
        for (; it != byX.end() && all[*it].x1 <= p.x; ++it)
            if (rtHolds(all[*it], p.x, p.y))
                return true;
        return false;
    };
    // Whether the unit cell with low corner (x, y) lies in the net's metal.
    auto cellHeld = [&](int64_t x, int64_t y) {
        auto it = std::upper_bound(byX.begin(), byX.end(), x - widest - 1,
                                   [&](int64_t v, size_t k) { return v < int64_t(all[k].x1); });
        for (; it != byX.end() && all[*it].x1 <= x; ++it) {
            const cdb::Rect& q = all[*it];
            // Half-open on both axes, as a cell extends one unit up from its low corner: a
            // rectangle from 0 to 10 holds cell 9 but not cell 10.
            if (x < q.x2 && q.y1 <= y && y < q.y2)
                return true;
        }
        return false;
    };
    // A side whose metal runs on outward past either end of its stretch
    // is a step in the outline, its corner there concave: no line end.
    // Metal meeting the corner at a point alone leaves the corner convex:
    // the cells on both sides of the line past the end must be metal.
    auto both = [&](int64_t x1, int64_t y1, int64_t x2, int64_t y2) { return cellHeld(x1, y1) && cellHeld(x2, y2); };
    // Tests the cells just past each end of the stretch, one on either side of the line. For a
    // right side at x 100 spanning y 0..40 these are cells 99 and 100 at y -1, and the same two at
    // y 40. Either pair being metal makes the side a step.
    auto stepAtCorner = [&](int s, int64_t line, int64_t lo, int64_t hi) {
        switch (s) {
        case 0: return both(line, lo - 1, line - 1, lo - 1) || both(line, hi, line - 1, hi);
        case 1: return both(line - 1, lo - 1, line, lo - 1) || both(line - 1, hi, line, hi);
        case 2: return both(lo - 1, line, lo - 1, line - 1) || both(hi, line, hi, line - 1);
        default: return both(lo - 1, line - 1, lo - 1, line) || both(hi, line - 1, hi, line);
        }
    };
    // Indexed by side number, then by the coordinate of that edge, so widenEnd gets only the
    // rectangles on the line in question. The numbering has to agree with the line computed in the
    // loop below.
    std::unordered_map<int, std::vector<cdb::Rect>> onLine[4];
    for (const cdb::Rect& q : all) {
        onLine[0][q.x2].push_back(q);
        onLine[1][q.x1].push_back(q);
        onLine[2][q.y2].push_back(q);
        onLine[3][q.y1].push_back(q);
    }

    // The net's own line ends against other metal.
    for (size_t i = firstRouted; i < all.size(); ++i) {
        const cdb::Rect& r = all[i];
        if (!inWindow(r))
            continue;
        for (int s = 0; s < 4; ++s) {
            cdb::Rect zone;
            if (!rtGrid3D::eolZone(l, r, s, zone))
                continue;
            const cdb::Point p = probePoint(r, s);
            // Metal of the net just beyond the middle of the side means the wire goes on there, so
            // it does not end.
            if (held(p))
                continue;
            int64_t lo, hi;
            const int line = s == 0 ? r.x2 : s == 1 ? r.x1 : s == 2 ? r.y2 : r.y1;
            widenEnd(r, s, onLine[s][line], lo, hi);
            cdb::net* other = nullptr;
            // The search for foreign metal comes last because it costs most. The width test is
            // strict: two abutting edges of 60 make a stretch of 120, which is no line end under a
            // limit of 100, although each alone would be.
            if (hi - lo < l.m_eolWidth && !stepAtCorner(s, line, lo, hi) && foreignMetalIn(zone, false, nullptr, &other))
                addMarker(1, zone, endPiece(r, s, l.m_width), false, other, false);
        }
    }

    // Other metal's line ends facing the net.
    for (size_t i = firstRouted; i < all.size(); ++i) {
        const cdb::Rect r = all[i];
        if (!inWindow(r))
            continue;
        // Grown by the full reach of the line-end rule, so that objects whose end zone could
        // extend to r are among the hits.
        const cdb::Rect q = rtCheckGrown(r, reach);
        if (m_cx.area) {
            std::vector<unsigned>& here = t_Here;
            nearQuery(m_layer, q, here);
            const std::vector<rtCheckObj>& objs = nearObjects(m_layer);
            for (unsigned k : here) {
                const rtCheckObj& o = objs[k];
                // Without a set of checked nets, top-level shapes and vias are passed over. With
                // one, a top-level shape of a checked net is left to that net's own check, whose
                // first pass tests its routed ends; testing it here as well could mark the same
                // end twice.
                if (((o.top || o.isVia) && !m_cx.checkedNets) || ownMetal(o.top, o.net, o.holder, o.placement)
                    || (o.top && o.net && m_cx.checkedNets && m_cx.isChecked(o.net)))
                    continue;
                checkOtherEnds(r, o.rects, o.groupRects, o.top, o.net);
            }
        } else {
            otherEndsFromDesign(r, q);
        }
    }

    // The net's line ends facing its own metal.
    if (m_cx.ownEnds < 1)
        return;
    std::vector<rtOwnEnd>& ends = t_OwnEnds;
    rtOwnLineEnds(l, all, firstRouted, ends);
    const int64_t g = l.spacingFor(2 * l.m_width, l.m_eolWidth + l.m_eolSpace);
    for (const rtOwnEnd& e : ends) {
        if (m_cx.area && !rtOverlapsOpen(e.zone, window))
            continue;
        cdb::net* other = nullptr;
        // Level 1 reports each own end found here. From level 2 on, an end counts only if foreign
        // metal lies within g of its zone.
        if (m_cx.ownEnds >= 2 && !foreignMetalIn(rtCheckGrown(e.zone, g), false, nullptr, &other))
            continue;
        cdb::Rect box = e.zone;
        const int64_t d = e.distance;
        // A positive distance cuts the zone off where the facing metal lies: an edge at x 100 with
        // distance 30 on side 0 ends the box at 130. Otherwise the full zone is marked.
        if (d > 0) {
            switch (e.side) {
            case 0: box.x2 = int(std::min<int64_t>(e.edge.x1 + d, INT_MAX)); break;
            case 1: box.x1 = int(std::max<int64_t>(e.edge.x1 - d, INT_MIN)); break;
            case 2: box.y2 = int(std::min<int64_t>(e.edge.y1 + d, INT_MAX)); break;
            default: box.y1 = int(std::max<int64_t>(e.edge.y1 - d, INT_MIN)); break;
            }
        }
        const cdb::Rect& E = all[e.endIndex];
        const int64_t w = l.m_width;
        cdb::Rect end;
        switch (e.side) {
        // The marked end is the last wire width of the rectangle lengthwise, clamped to its far
        // edge, but takes its crosswise span from the edge record. A wire from 0 to 500 of width
        // 60 gives 440..500.
        case 0: end = normalisedRect(std::max<int64_t>(E.x2 - w, E.x1), e.edge.y1, E.x2, e.edge.y2); break;
        case 1: end = normalisedRect(E.x1, e.edge.y1, std::min<int64_t>(E.x1 + w, E.x2), e.edge.y2); break;
        case 2: end = normalisedRect(e.edge.x1, std::max<int64_t>(E.y2 - w, E.y1), e.edge.x2, E.y2); break;
        default: end = normalisedRect(e.edge.x1, E.y1, e.edge.x2, std::min<int64_t>(E.y1 + w, E.y2)); break;
        }
        addMarker(1, box, end, true, nullptr, false);
    }
}

// Tests the sides of another object's rectangles as line ends facing r. groupRects should hold the
// metal joined to that object: an edge drawn in several boxes is measured through it, and with
// boxes left out a wide edge would pass for a narrow end.
void rtNetCheck::checkOtherEnds(const cdb::Rect& r, const std::vector<cdb::Rect>& rects,
                                const std::vector<cdb::Rect>& groupRects, bool top, cdb::net* other)
{
    const rtLayer& l = *m_rule;
    for (const cdb::Rect& R : rects)
        for (int s = 0; s < 4; ++s) {
            cdb::Rect zone;
            if (!rtGrid3D::eolZone(l, R, s, zone) || !rtOverlapsOpen(zone, r))
                continue;
            int64_t lo, hi;
            widenEnd(R, s, groupRects, lo, hi);
            if (hi - lo >= l.m_eolWidth)
                continue;
            if (m_pins && !m_pins->empty()) {
                // The part of the zone that falls on r; it has area because the overlap was tested
                // above. If a single pin rectangle contains it, the end faces the pin there with
                // or without the routed wire, so no marker is made.
                const cdb::Rect cut(std::max(zone.x1, r.x1), std::max(zone.y1, r.y1), std::min(zone.x2, r.x2),
                                    std::min(zone.y2, r.y2));
                if (std::any_of(m_pins->begin(), m_pins->end(), [&](const cdb::Rect& p) { return rtContains(p, cut); }))
                    continue;
            }
            const cdb::Point p = probePoint(R, s);
            cdb::net* found = nullptr;
            // Foreign metal just outside the side means the end continues and is none. For a side
            // at x 100 with its middle at y 20, the probe is (101, 20) and the searched box
            // 100..102 by 19..21. Metal of the checked net does not count, and for an end inside a
            // cell top-level shapes do not either.
            if (foreignMetalIn(rtCheckGrown(cdb::Rect(p.x, p.y, p.x, p.y), 1), !top, &R, &found))
                continue;
            addMarker(1, zone, cdb::Rect(0, 0, 1, 1), false, top ? other : nullptr, false);
        }
}

// Does for a check without an area what the near objects do for one with an area. All objects
// around r are collected first, since the group of one can include any of the others, and only
// then are their ends tested.
void rtNetCheck::otherEndsFromDesign(const cdb::Rect& r, const cdb::Rect& q)
{
    // One object around r that the rule above leaves for this net to check.
    struct Found {
        bool top;
        cdb::cellView* holder;
        cdb::transform placement;
        cdb::net* net;
        std::vector<cdb::Rect> rects;
    };
    std::vector<Found> found;
    std::vector<cdb::Rect> rects;
    // Vias are walked only when a set of checked nets is given, which matches the selection in the
    // area branch of lineEndChecks.
    const bool vias = m_cx.checkedNets != nullptr;
    checkDesignHits(m_cx.view, *m_rule, q, vias,
                    [&](cdb::dbObj* obj, cdb::cellView* holder, const cdb::transform& xf, int) {
                        const bool top = holder == m_cx.view;
                        cdb::net* net = obj->getNet();
                        const cdb::transform placement = top ? cdb::transform() : xf;
                        if (ownMetal(top, net, holder, placement) || (top && !m_cx.checkedNets)
                            || (top && net && m_cx.checkedNets && m_cx.isChecked(net)))
                            return;
                        objRects(obj, xf, *m_cx.tech, int(m_layer), rects);
                        if (!rects.empty())
                            found.push_back({top, holder, placement, net, rects});
                    });
    std::vector<cdb::Rect> group;
    dbObjList<cdb::dbObj> flat;
    for (const Found& f : found) {
        group.clear();
        // The group depends on where the shape lives. A top-level shape with a net is joined by
        // that net's other shapes and pins, one without a net stands alone, and metal in a cell is
        // joined by metal of the same master, net and placement.
        if (f.top && f.net) {
            for (const Found& g : found)
                if (g.top && g.net == f.net)
                    group.insert(group.end(), g.rects.begin(), g.rects.end());
            checkNetPins(*m_cx.tech, f.net, int(m_layer), q, group, m_cx.pins);
        } else if (f.top) {
            group = f.rects;
        } else {
            for (const Found& g : found)
                if (!g.top && g.holder == f.holder && g.net == f.net && sameCoefficients(g.placement, f.placement))
                    group.insert(group.end(), g.rects.begin(), g.rects.end());
            if (f.net && m_cx.view) {
                // Remembers how many rectangles come from the cell itself. Top-level shapes are
                // appended only if they overlap one of those; comparing with the growing list
                // would let one appended shape pull in the next.
                const size_t inside = group.size();
                for (short number : {m_rule->m_num, short(4093)}) {
                    if (number < 0)
                        continue;
                    m_cx.view->dbGetOverlaps(flat, q, number, false, false, false);
                    for (cdb::dbObj* obj : flat) {
                        if (!obj || !obj->getNet())
                            continue;
                        objRects(obj, cdb::transform(), *m_cx.tech, int(m_layer), rects);
                        for (const cdb::Rect& t : rects)
                            if (std::any_of(group.begin(), group.begin() + ptrdiff_t(inside),
                                            [&](const cdb::Rect& g) { return rtOverlapsOpen(t, g); }))
                                group.push_back(t);
                    }
                    flat.clear();
                }
            }
        }
        checkOtherEnds(r, f.rects, group, f.top, f.net);
    }
}
