// The expansion of one node of the path search: planar moves, wrong-way
// jogs and vias, with the step and pad tests that decide what a move costs
// or whether it is dropped.

#include <algorithm>
#include <cstdlib>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rtTech.h"

namespace {

// Moves out of the current node are tested and priced here before being handed to pushNodeAt.
// expand fills the members that the tests share for this node, such as eolCheck, entry, tableOn
// and wideInForce, and then runs planarMoves, jogs and tryVia, which depend on them. Most tests
// ask a precomputed grid flag first and measure real rectangles only where the path's own metal is
// involved, because the flags alone cannot settle those cases. Flag plane 0 holds the hard blocks,
// plane 1 end-of-line, plane 2 the spacing tables and plane 3 wide metal. A failed hard test drops
// the move, while the softer ones add a penalty.
constexpr int kSteps[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
// Indexed by direction code, so its order must match kSteps and code(): the opposite of 2 (+y) is
// 3 (-y).
constexpr int kOpposite[4] = {1, 0, 3, 2};

cdb::Rect stepPadAt(const cdb::Rect& pad, const cdb::Point& p) { return rtRouteSearch::padAt(pad, p); }

cdb::Rect square(const cdb::Point& p, int h) { return cdb::Rect(p.x - h, p.y - h, p.x + h, p.y + h); }

// All four borders count as inside, so a point on the edge of an own shape is treated as touching
// it.
bool stepInside(const cdb::Rect& r, const cdb::Point& p) { return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2; }

bool stepInAny(const std::vector<cdb::Rect>& rects, const cdb::Point& p)
{
    return std::any_of(rects.begin(), rects.end(), [&](const cdb::Rect& r) { return stepInside(r, p); });
}

// Direction code of the move from s to t: 0 +x, 1 -x, 2 +y, 3 -y.
int code(const cdb::Point& s, const cdb::Point& t)
{
    // Expects s and t to share a coordinate. From (0,0) to (0,50) the x values match and s.y is
    // below t.y, which gives 2; two equal points give 3.
    if (s.x == t.x)
        return 2 + (s.y >= t.y ? 1 : 0);
    return s.x >= t.x ? 1 : 0;
}

} // namespace

// False means the move must be dropped. An unflagged edge passes at once and a flagged one with
// neither end on own metal fails at once; with one end on own metal the joined wire rectangle is
// measured, with the own shapes passed along.
bool rtRouteSearch::edgeClear(size_t a, size_t b, bool xEdge) const
{
    const uint8_t bit = xEdge ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
    // An edge's flag is stored at its lower-numbered node, hence the min; the same convention
    // holds in the other edge tests and in softEdge.
    if (!(g.flagsAt(std::min(a, b), 0) & bit))
        return true;
    if (!own(a) && !own(b))
        return false;
    // Tells whether the path runs on through this edge without a bend at the current node. An edge
    // that does not touch cur counts as straight, and so does one leaving a start node.
    bool straight = a != cur && b != cur;
    if (!straight) {
        const int p = ws.m_predecessor[cur];
        if (p < 0) {
            straight = true;
        } else {
            int pi, pj, pz;
            decodeNode(size_t(p), pi, pj, pz);
            // An arrival by via counts as straight. Otherwise the previous step must have run
            // along the same axis: for an x edge its column differs from cx, for a y edge its row
            // differs from cy.
            straight = pz != cz || (xEdge ? pi != cx : pj != cy);
        }
    }
    const std::vector<cdb::Rect>& own = ownShapes(cz);
    const cdb::Point pa = pointOf(a), pb = pointOf(b);
    // An end on own metal is flush unless it is the current node and the path bends there.
    const bool flushA = stepInAny(own, pa) && (straight || a != cur);
    const bool flushB = stepInAny(own, pb) && (straight || b != cur);
    const cdb::Rect rr = joinedWireRect(layer(cz), own, pa, pb, flushA, flushB, r.m_options.flushEnds);
    return g.rectClear(cz, rr, own, false, false);
}

// True means a penalty, not a drop. Unlike edgeClear, a flagged edge is measured only when both of
// its ends are own; with one foreign end the flag stands.
bool rtRouteSearch::edgeEolHit(size_t a, size_t b, bool xEdge) const
{
    const uint8_t bit = xEdge ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
    if (!(g.flagsAt(std::min(a, b), 1) & bit))
        return false;
    if (!own(a) || !own(b))
        return true;
    const std::vector<cdb::Rect>& own = ownShapes(cz);
    const cdb::Point pa = pointOf(a), pb = pointOf(b);
    const cdb::Rect rr
        = joinedWireRect(layer(cz), own, pa, pb, stepInAny(own, pa), stepInAny(own, pb), r.m_options.flushEnds);
    return !g.rectClear(cz, rr, own, true, false);
}

// The flag alone decides: the hit is waived when both ends lie on own metal, and no rectangle is
// measured.
bool rtRouteSearch::edgeTableHit(size_t a, size_t b, bool xEdge) const
{
    const uint8_t bit = xEdge ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
    return (g.flagsAt(std::min(a, b), 2) & bit) && !(own(a) && own(b));
}

// Works as edgeTableHit does but on plane 3, and only while wide blocking is in force. The callers
// drop the move on a hit instead of pricing it.
bool rtRouteSearch::edgeWideHit(size_t a, size_t b, bool xEdge) const
{
    if (!wideInForce)
        return false;
    const uint8_t bit = xEdge ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
    return (g.flagsAt(std::min(a, b), 3) & bit) && !(own(a) && own(b));
}

// A stop node is exempt, and an own node is measured with a wire-width square around its point.
// With a width of 100 that square reaches 50 to each side.
bool rtRouteSearch::nodeEolHit(size_t m) const
{
    if (!(g.flagsAt(m, 1) & rtGrid3D::Blocked) || isStop(m))
        return false;
    if (!own(m))
        return true;
    const int z = layerOf(m);
    return !g.rectClear(z, square(pointOf(m), layer(z).m_width / 2), ownShapes(z), true, false);
}

// Own nodes and stops are exempt without any measurement.
bool rtRouteSearch::nodeTableHit(size_t m) const
{
    return (g.flagsAt(m, 2) & rtGrid3D::Blocked) && !own(m) && !isStop(m);
}

bool rtRouteSearch::nodeWideHit(size_t m) const
{
    return wideInForce && (g.flagsAt(m, 3) & rtGrid3D::Blocked) && !own(m) && !isStop(m);
}

// Looks at the metal left behind when the path departs from cp towards p. The end that matters
// faces away from the move, so the tests use kOpposite of the move's direction.
bool rtRouteSearch::endEolClear(const cdb::Point& p) const
{
    const int h = layer(cz).m_width / 2;
    const int c = code(cp, p);
    const std::vector<cdb::Rect>& own = ownShapes(cz);
    // The node was entered by a via: its pad joined with the wire square forms the line end, and
    // the pad's flanks are tested as well.
    if (entry) {
        cdb::Rect u = square(cp, h);
        u.unionWith(stepPadAt(*entry, cp));
        if (!g.eolClear(cz, u, kOpposite[c], own))
            return false;
        return padSidesEolClear(cz, cp, *entry, c);
    }
    if (predEntry) {
        const cdb::Point pp = pointOf(predNode);
        // A turn one step after a via leaves a short stub from the pad to cp. The stub and pad are
        // tested as one box on the side away from the new move; if the path continues straight
        // there is nothing to test.
        if (code(pp, cp) != c) {
            cdb::Rect u = square(pp, h);
            u.unionWith(stepPadAt(*predEntry, pp));
            u.unionWith(square(cp, h));
            return g.eolClear(cz, u, kOpposite[c], own);
        }
    }
    return true;
}

// Tests the two flanks of a pad beside a wire running in direction c. A flank matters only where
// the pad reaches beyond half the wire width: with h = 50 and pad.x2 = 80, a y move tests the +x
// side, while pad.x2 = 50 is hidden by the wire.
bool rtRouteSearch::padSidesEolClear(int z, const cdb::Point& q, const cdb::Rect& pad, int c) const
{
    // An inverted rectangle stands for no pad, so there is nothing to test.
    if (pad.x2 < pad.x1)
        return true;
    const int h = layer(z).m_width / 2;
    const cdb::Rect rr = stepPadAt(pad, q);
    const std::vector<cdb::Rect>& own = ownShapes(z);
    if (c >= 2) {
        if (pad.x2 > h && !g.eolClear(z, rr, 0, own))
            return false;
        if (-pad.x1 > h && !g.eolClear(z, rr, 1, own))
            return false;
    } else {
        if (pad.y2 > h && !g.eolClear(z, rr, 2, own))
            return false;
        if (-pad.y1 > h && !g.eolClear(z, rr, 3, own))
            return false;
    }
    return true;
}

// Tests the line ends that a new via pad would create on the current layer; true means clear. The
// pad comes relative to the via point and is placed at cp here.
bool rtRouteSearch::padEolTest(const cdb::Rect& pad) const
{
    const rtLayer& l = layer(cz);
    // Points on own metal are skipped here; tryVia covers them through padEndsOk and its rectangle
    // tests.
    if (!eolCheck || l.m_eolSpace <= 0 || own(cur))
        return true;
    const int h = l.m_width / 2;
    const std::vector<cdb::Rect>& own = ownShapes(cz);
    const cdb::Rect s = square(cp, h);
    cdb::Rect u = s;
    if (pad.x1 <= pad.x2)
        u.unionWith(stepPadAt(pad, cp));
    const cdb::Rect* entered = entryPad(cur, cz);
    // The path arrived by a via too, so two pads share this point with no wire between them. Each
    // is tested on its four sides, except where the other pad covers that side.
    if (entered) {
        cdb::Rect b2 = s;
        b2.unionWith(stepPadAt(*entered, cp));
        const cdb::Rect* pairs[2][2] = {{&u, &b2}, {&b2, &u}};
        for (auto& pr : pairs) {
            const cdb::Rect &x = *pr[0], &y = *pr[1];
            // Widened to 64 bits because the sum of two int coordinates could overflow.
            const int mx = int((int64_t(x.x1) + x.x2) / 2), my = int((int64_t(x.y1) + x.y2) / 2);
            const bool cyIn = my >= y.y1 && my <= y.y2, cxIn = mx >= y.x1 && mx <= y.x2;
            // The +x side of x is covered when y touches or abuts it, reaches further in +x and
            // spans the centre line of x. For x ending at 100, a y from 101 to 160 qualifies
            // through the + 1, since abutting metal leaves no open end.
            if (!(int64_t(y.x1) <= int64_t(x.x2) + 1 && x.x2 < y.x2 && cyIn) && !g.eolClear(cz, x, 0, own))
                return false;
            if (!(x.x1 > y.x1 && int64_t(x.x1) - 1 <= y.x2 && cyIn) && !g.eolClear(cz, x, 1, own))
                return false;
            if (!(cxIn && int64_t(y.y1) <= int64_t(x.y2) + 1 && x.y2 < y.y2) && !g.eolClear(cz, x, 2, own))
                return false;
            if (!(cxIn && x.y1 > y.y1 && int64_t(x.y1) - 1 <= y.y2) && !g.eolClear(cz, x, 3, own))
                return false;
        }
        return true;
    }
    const int p = ws.m_predecessor[cur];
    // After a planar arrival the wire ends here, so the end facing onward in the travel direction
    // is tested, together with the pad's flanks.
    if (p >= 0) {
        const int c = code(pointOf(size_t(p)), cp);
        return g.eolClear(cz, u, c, own) && padSidesEolClear(cz, cp, pad, c);
    }
    // A start node has no wire to fix a direction, so all four sides have to be clear.
    for (int d = 0; d < 4; ++d)
        if (!g.eolClear(cz, u, d, own))
            return false;
    return true;
}

// Tells whether adding rr on layer z, after the path ending at m, makes wide metal out of touching
// pieces that breaks the table spacing. The early returns matter for cost, because pushMove calls
// this for moves no cheaper test has flagged.
bool rtRouteSearch::tablePadTest(int z, const cdb::Rect& rr, size_t m) const
{
    const size_t slot = size_t(z - zlo);
    // Layers outside widePads, or not marked in it, need no test; an index below zlo wraps to a
    // huge slot and is rejected as well.
    if (slot >= widePads.size() || !widePads[slot])
        return false;
    const rtLayer& l = layer(z);
    const int64_t w = l.m_tableWidths[1];
    auto smaller = [](const cdb::Rect& q) { return std::min(int64_t(q.x2) - q.x1, int64_t(q.y2) - q.y1); };
    // A rectangle is wide when its smaller side exceeds the table's second width. With w = 200, a
    // 300 by 200 shape is not wide and a 300 by 201 shape is.
    auto isWide = [&](const cdb::Rect& q) { return smaller(q) > w; };
    bool wide = isWide(rr);
    if (!wide) {
        // A narrow rectangle matters only next to a via the path just placed.
        const int lm = layerOf(m);
        int p = ws.m_predecessor[m];
        for (int k = 0; k < 3; ++k) {
            // Gives up unless one of the last three steps changed layer, as a narrow wire further
            // from a via is not examined.
            if (p < 0 || (k == 2 && layerOf(size_t(p)) == lm))
                return false;
            if (layerOf(size_t(p)) != lm)
                break;
            p = ws.m_predecessor[size_t(p)];
        }
    }
    // Shapes further than this from rr are ignored. The walk below stops at the first such shape
    // and does not skip it, so recent holds an unbroken tail of the path.
    const int64_t reach = int64_t(padSize[slot]) + l.maxSpacing() + l.m_pitch;
    auto far = [&](const cdb::Rect& q) {
        return int64_t(q.x1) - rr.x2 > reach || int64_t(rr.x1) - q.x2 > reach || int64_t(q.y1) - rr.y2 > reach
            || int64_t(rr.y1) - q.y2 > reach;
    };
    // The path's recent shapes on z, nearest first.
    cdb::Rect recent[4];
    int count = 0;
    const int h = l.m_width / 2;
    for (size_t a = m; count < 4;) {
        const int b = ws.m_predecessor[a];
        if (b < 0)
            break;
        const int za = layerOf(a), zb = layerOf(size_t(b));
        if (za == z || zb == z) {
            const cdb::Point pa = pointOf(a);
            cdb::Rect shape;
            // A layer change contributes the via pad on z, taken from the choice recorded at the
            // node it led to. A choice of zero or out of range means the cut's default pad.
            if (za != zb) {
                const int cut = std::min(za, zb);
                const int v = ws.m_variant[a];
                const bool lower = z == cut;
                const std::vector<cdb::Rect>& list = lower ? g.m_viaBottoms[size_t(cut)] : g.m_viaTops[size_t(cut)];
                const cdb::Rect& first = lower ? g.m_viaBottom[size_t(cut)] : g.m_viaTop[size_t(cut)];
                const cdb::Rect& pad = v <= 0 || size_t(v) >= list.size() ? first : list[size_t(v)];
                if (pad.x1 > pad.x2 || pad.y1 > pad.y2)
                    break;
                shape = stepPadAt(pad, pa);
                wide = wide || isWide(shape);
            } else {
                const cdb::Point pb = pointOf(size_t(b));
                shape = cdb::Rect(std::min(pa.x, pb.x) - h, std::min(pa.y, pb.y) - h, std::max(pa.x, pb.x) + h,
                                  std::max(pa.y, pb.y) + h);
            }
            if (far(shape))
                break;
            recent[count++] = shape;
        }
        // The path has left z at this point, so whatever lies further back is not part of this
        // tail.
        if (za != z)
            break;
        a = size_t(b);
    }
    // With no wide shape, or nothing to join, no wide metal can form here.
    if (!wide || count == 0)
        return false;

    auto touch = [](const cdb::Rect& a, const cdb::Rect& b) {
        return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
    };
    // A narrow shape reaching out of a wide one along more than w of its side.
    bool contact = false;
    for (int k = 0; k < count && !contact; ++k) {
        const cdb::Rect& p = recent[k];
        // Contact needs one wide and one narrow shape; two of the same kind are passed over.
        if (isWide(rr) == isWide(p) || !touch(rr, p))
            continue;
        const cdb::Rect& n = isWide(rr) ? p : rr;
        const cdb::Rect& wd = isWide(rr) ? rr : p;
        const bool beyondX = n.x1 < wd.x1 || n.x2 > wd.x2, beyondY = n.y1 < wd.y1 || n.y2 > wd.y2;
        const int64_t overlapY = int64_t(std::min(n.y2, wd.y2)) - std::max(n.y1, wd.y1);
        const int64_t overlapX = int64_t(std::min(n.x2, wd.x2)) - std::max(n.x1, wd.x1);
        // The shared side is measured across the direction in which the narrow shape sticks out.
        // With w = 200, a narrow shape leaving in x that overlaps the wide one by 250 in y is a
        // contact, and one that overlaps by 200 is not.
        if (beyondX && !beyondY)
            contact = overlapY > w;
        else if (beyondY && !beyondX)
            contact = overlapX > w;
        else if (beyondX && beyondY)
            contact = overlapY > w || overlapX > w;
    }
    if (!contact)
        return false;

    // Kept between calls to spare an allocation, and separate from the buffer in widePartsClear,
    // which reads this one as its input.
    static thread_local std::vector<cdb::Rect> metal;
    metal.clear();
    // The loop below reads candidates, so nothing may overwrite it between the two.
    ownNear(ownC, z, rr, reach);
    for (uint32_t i : candidates)
        metal.push_back(ownC[slot].rects[i]);
    metal.insert(metal.end(), recent, recent + count);
    metal.push_back(rr);
    const std::vector<cdb::Rect>& own = ownShapes(z);
    auto breaks = [&](const cdb::Rect& box) { return !widePartsClear(z, metal, box, own); };
    // Narrow recent shapes touching rr are examined as boxes of their own, since wide parts may
    // arise around them too; rr itself comes last.
    for (int k = 0; k < count; ++k)
        if (touch(recent[k], rr) && !isWide(recent[k]) && breaks(recent[k]))
            return true;
    return breaks(rr);
}

// Hard test of the via at cp: true when neither node carries its via flag, false when one does and
// no end is own. Otherwise both default pads are measured, each on its own layer.
bool rtRouteSearch::cutTest(int z, size_t lower, size_t upper) const
{
    if (!(g.flagsAt(lower, 0) & rtGrid3D::ViaUp) && !(g.flagsAt(upper, 0) & rtGrid3D::ViaDown))
        return true;
    if (!own(lower) && !own(upper))
        return false;
    return g.rectClear(z, stepPadAt(g.m_viaBottom[size_t(z)], cp), ownShapes(z), false, false)
        && g.rectClear(z + 1, stepPadAt(g.m_viaTop[size_t(z)], cp), ownShapes(z + 1), false, false);
}

// True means blocked. Table flags count only on layers marked in m_tableBlocked, wide flags on
// both layers once m_wideBlocked is set, and an own end is exempt from its own flag.
bool rtRouteSearch::tableFlagTest(int z, size_t lower, size_t upper) const
{
    if (!r.m_blockInForce)
        return false;
    auto blocked = [&](int layerZ) {
        const size_t s = size_t(layerZ - zlo);
        return s < r.m_tableBlocked.size() && r.m_tableBlocked[s];
    };
    if (blocked(z) && (g.flagsAt(lower, 2) & rtGrid3D::ViaUp) && !own(lower))
        return true;
    if (blocked(z + 1) && (g.flagsAt(upper, 2) & rtGrid3D::ViaDown) && !own(upper))
        return true;
    if (r.m_wideBlocked) {
        if ((g.flagsAt(lower, 3) & rtGrid3D::ViaUp) && !own(lower))
            return true;
        if ((g.flagsAt(upper, 3) & rtGrid3D::ViaDown) && !own(upper))
            return true;
    }
    return false;
}

// Returns the pad that the via into m left on m's layer, or null if m is a start or was reached by
// a planar step. The pointer leads into the grid's tables and the pad is relative to the via
// point. Pass m's own layer as z, because the downward case uses it as the cut index.
const cdb::Rect* rtRouteSearch::entryPad(size_t m, int z) const
{
    const int p = ws.m_predecessor[m];
    if (p < 0)
        return nullptr;
    const int mz = layerOf(m), pz = layerOf(size_t(p));
    const int v = ws.m_variant[m];
    if (mz == pz + 1) {
        const size_t cut = size_t(pz);
        return v <= 0 || size_t(v) >= g.m_viaTops[cut].size() ? &g.m_viaTop[cut] : &g.m_viaTops[cut][size_t(v)];
    }
    if (pz == mz + 1) {
        const size_t cut = size_t(z);
        return v <= 0 || size_t(v) >= g.m_viaBottoms[cut].size() ? &g.m_viaBottom[cut]
                                                                   : &g.m_viaBottoms[cut][size_t(v)];
    }
    return nullptr;
}

// Gives the line where a jog in direction d ends, or -1 for none. The plain form takes the next
// wrong-way line; the early form looks for a listed node before that line.
int rtRouteSearch::nextJogLine(int line, int count, bool xAxis, int d, bool earlyStop) const
{
    const int e = g.nextWrongWay(line, cz, d);
    if (!earlyStop)
        return e;
    const std::vector<size_t>& near = lists.v[4];
    // Stops short of e, which the plain form already offers. When e is -1 the walk runs to the
    // edge of the grid.
    for (int k = line + d; k >= 0 && k < count && k != e; k += d) {
        const size_t m = xAxis ? nodeAt(k, cy, cz) : nodeAt(cx, k, cz);
        // The binary search relies on the list being sorted. The first listed node ends the walk
        // even when it is unusable, so a jog does not run through it to a later one.
        if (std::binary_search(near.begin(), near.end(), m))
            return (g.flagsAt(m, 0) & rtGrid3D::Usable) ? k : -1;
    }
    return -1;
}

// Own nodes and stops override a block, but not a missing Usable flag or the search area.
bool rtRouteSearch::openNode(size_t m) const
{
    const uint8_t f = g.flagsAt(m, 0);
    if (!(f & rtGrid3D::Usable))
        return false;
    if ((f & rtGrid3D::Blocked) && !own(m) && !isStop(m))
        return false;
    return !areaOn || inArea(m);
}

void rtRouteSearch::expand()
{
    const rtLayer& l = layer(cz);
    const rtRoute3D::Costs& costs = r.m_costs;
    // Must be set before the move methods, which read it and the members below as they stand for
    // this node.
    eolCheck = anyEol && l.m_eolSpace > 0;
    entry = predEntry = nullptr;
    if (eolCheck) {
        eolBase = l.m_pitch * costs.endOfLine;
        if (!own(cur))
            entry = entryPad(cur, cz);
        const int p = ws.m_predecessor[cur];
        // Covers a via one step back. It is looked up only if cur itself was not entered by a via,
        // and predNode has meaning only while predEntry is set.
        if (!entry && p >= 0 && layerOf(size_t(p)) == cz && !own(size_t(p))) {
            predEntry = entryPad(size_t(p), cz);
            predNode = size_t(p);
        }
    }
    tableOn = false;
    tablePen = 0.0;
    tableBlockedHere = false;
    if (g.m_tables) {
        tablePen = l.m_pitch * costs.spacingTable;
        tableOn = tablePen > 0;
        const size_t s = size_t(cz - zlo);
        // Where this is set a table hit drops the move; elsewhere the hit costs tablePen.
        tableBlockedHere = r.m_blockInForce && tableOn && s < r.m_tableBlocked.size() && r.m_tableBlocked[s];
    }
    wideInForce = r.m_blockInForce && r.m_wideBlocked;
    softEdgesOn = r.m_options.softWeight > 0 && g.m_softOwners;
    planarMoves();
    jogs();
    const size_t plane = nX * nY;
    // Nodes are numbered layer by layer, so adding or subtracting one plane reaches the same point
    // on the neighbouring layer. The layer bounds are tested first, which keeps the cut index and
    // the node within the searched range.
    if (cz < zhi && r.m_tech->m_cuts[size_t(cz)].via)
        tryVia(cz, cur, cur + plane, cur + plane);
    if (cz > zlo && r.m_tech->m_cuts[size_t(cz - 1)].via)
        tryVia(cz - 1, cur - plane, cur, cur - plane);
}

void rtRouteSearch::planarMoves()
{
    const rtLayer& l = layer(cz);
    const double xFactor = l.m_horizontal ? 1.0 : r.m_costs.wrongWay;
    const double yFactor = l.m_horizontal ? r.m_costs.wrongWay : 1.0;
    const int nx = int(nX), ny = int(nY);
    for (const auto& st : kSteps) {
        const bool xMove = st[0] != 0;
        int i = cx + st[0], j = cy + st[1];
        if (i < 0 || i >= nx || j < 0 || j >= ny)
            continue;
        const bool along = xMove == l.m_horizontal;
        // A single step across the preferred direction is allowed only between two own nodes;
        // other wrong-way travel is left to jogs.
        if (!along && !(own(cur) && own(nodeAt(i, j, cz))))
            continue;
        // The run: one edge, or in tracks-only mode on to a usable line.
        size_t from = cur, end = nodeAt(i, j, cz);
        // A closed end takes no push (pushNode returns at once): of such a
        // move only the tests that count a drop are worth running. A run
        // of tracks-only mode knows its end only when it stops.
        const bool longRun = tracksOnly && along;
        bool closed = !longRun && ws.m_state[end] == 2;
        bool dropped = false, eolHit = false, tableHit = false, wideHit = false;
        double edgeSoft = 0.0;
        int fi = cx, fj = cy;
        for (;;) {
            if (!edgeClear(from, end, xMove)) {
                dropped = true;
                break;
            }
            if (softEdgesOn && !closed) {
                const double v = softValue(g.softEdge(std::min(from, end), xMove));
                // Weighted by the real distance of this edge, as grid lines need not be evenly
                // spaced. That is why fi and fj trail one step behind i and j.
                edgeSoft += v
                    * std::abs(xMove ? g.m_xs[size_t(i)] - g.m_xs[size_t(fi)] : g.m_ys[size_t(j)] - g.m_ys[size_t(fj)]);
            }
            if (eolCheck && !eolHit && !closed)
                eolHit = edgeEolHit(from, end, xMove);
            if (tableOn && !tableHit)
                tableHit = edgeTableHit(from, end, xMove);
            if (!wideHit)
                wideHit = edgeWideHit(from, end, xMove);
            if (!longRun)
                break;
            // In tracks-only mode the run goes on until it meets a line marked usable or a stop,
            // and a run that leaves the grid first is dropped.
            if ((xMove ? (*useX)[size_t(i)] : (*useY)[size_t(j)]) || isStop(end))
                break;
            fi = i;
            fj = j;
            i += st[0];
            j += st[1];
            if (i < 0 || i >= nx || j < 0 || j >= ny) {
                dropped = true;
                break;
            }
            from = end;
            end = nodeAt(i, j, cz);
        }
        if (dropped) {
            r.m_stats[4] += 1;
            continue;
        }
        // A long run learns its end only now, so the check for a closed end is made up here.
        closed = closed || (longRun && ws.m_state[end] == 2);
        const cdb::Point p(g.m_xs[size_t(i)], g.m_ys[size_t(j)]);
        double eolPenalty = 0.0;
        // A flagged node or edge already costs eolBase, so endEolClear is asked only when both are
        // clean; the penalty is charged once however many tests fail.
        if (eolCheck && !closed)
            eolPenalty = nodeEolHit(end) || eolHit ? eolBase : endEolClear(p) ? 0.0 : eolBase;
        bool t = false;
        if (tableOn) {
            t = nodeTableHit(end) || tableHit;
            if (t && tableBlockedHere) {
                r.m_stats[5] += 1;
                continue;
            }
        }
        // Wide hits are not priced: the move is dropped and counted with the blocked table hits.
        if (nodeWideHit(end) || wideHit) {
            r.m_stats[5] += 1;
            continue;
        }
        if (!closed)
            pushMove(end, i, j, p, xMove ? xFactor : yFactor, t, eolPenalty, edgeSoft);
    }
}

// With softCount set three owners count as 3, otherwise as 1; zero stays zero either way.
double rtRouteSearch::softValue(int count) const
{
    return r.m_options.softCount ? count : (count > 0 ? 1 : 0);
}

// Adds up the price of a planar move or jog and pushes it. The plain cost is length times factor,
// and the penalties travel separately as the extra term.
void rtRouteSearch::pushMove(size_t end, int i, int j, const cdb::Point& p, double factor, bool tableHit,
                             double eolPenalty, double edgeSoft)
{
    const rtLayer& l = layer(cz);
    const rtRoute3D::Options& o = r.m_options;
    // tablePadTest is the costly part, so it runs only if no flag has already earned the same
    // penalty.
    const double tablePenalty
        = tableHit || (tableOn && tablePadTest(cz, wireRect(l, cp, p, false, false), cur)) ? tablePen : 0.0;
    double softTerm = 0.0;
    if (softEdgesOn) {
        const double nodeSoft = o.softEdges ? softValue(g.softNode(end)) : 0.0;
        softTerm = o.softWeight * (l.m_pitch * nodeSoft + edgeSoft);
    }
    // A planar move changes one coordinate, so the difference in that one is the whole length.
    const double length = std::abs(double(cp.x != p.x ? int64_t(p.x) - cp.x : int64_t(p.y) - cp.y));
    // Applies to the next push alone and is put back to 1.0 afterwards, so that it does not leak
    // into other pushes. A length of 300 at a pitch of 100 gives 3.
    stepScale = o.boxViaScale ? length / std::max(1, l.m_pitch) : 1.0;
    pushNodeAt(end, i, j, cz, factor * length, softTerm + eolPenalty + tablePenalty + ownGapPenalty(p), 0);
    stepScale = 1.0;
}

void rtRouteSearch::jogs()
{
    const rtLayer& l = layer(cz);
    const bool xAxis = !l.m_horizontal; // jogs run across the preferred direction
    const int count = int(xAxis ? nX : nY);
    const int line = xAxis ? cx : cy;
    // The early-stop variants 2 and 3 need the node list, so an empty list leaves just the two
    // plain ones.
    const int variants = lists.v[4].empty() ? 2 : 4;
    const bool wideFlags = wideInForce && !g.m_wideFlags.empty();
    for (int v = 0; v < variants; ++v) {
        // Even variants go up and odd ones go down.
        const int d = v % 2 == 0 ? 1 : -1;
        const int j = nextJogLine(line, count, xAxis, d, v >= 2);
        if (j < 0)
            continue;
        auto nodeOn = [&](int k) { return xAxis ? nodeAt(k, cy, cz) : nodeAt(cx, k, cz); };
        const size_t end = nodeOn(j);
        // A jog to a closed node would not be pushed, and a jog counts no drop.
        if (ws.m_state[end] == 2)
            continue;
        bool ok = true;
        // Wide metal at the end point rules the jog out unless that point is own or a stop.
        if (wideFlags && (g.flagsAt(end, 3) & rtGrid3D::Blocked) && !own(end))
            ok = isStop(end);
        bool eolHit = false, tableHit = false;
        double edgeSoft = 0.0;
        const uint8_t bit = xAxis ? rtGrid3D::EdgeX : rtGrid3D::EdgeY;
        // Runs from the lower line to the higher one whichever way the jog goes, so a is the node
        // that stores the edge's flags.
        for (int k = std::min(line, j); k < std::max(line, j) && ok; ++k) {
            const size_t a = nodeOn(k), b = nodeOn(k + 1);
            ok = edgeClear(a, b, xAxis);
            if (ok && wideFlags && (g.flagsAt(a, 3) & bit))
                ok = own(a) && own(b);
            if (!ok)
                break;
            if (eolCheck && !eolHit)
                eolHit = edgeEolHit(a, b, xAxis);
            if (tableOn && !tableHit)
                tableHit = (g.flagsAt(a, 2) & bit) && !(own(a) && own(b));
            if (softEdgesOn) {
                const double sv = softValue(g.softEdge(a, xAxis));
                edgeSoft += sv
                    * std::abs(xAxis ? g.m_xs[size_t(k + 1)] - g.m_xs[size_t(k)] : g.m_ys[size_t(k + 1)] - g.m_ys[size_t(k)]);
            }
        }
        if (!ok)
            continue;
        const int ei = xAxis ? j : cx, ej = xAxis ? cy : j;
        const cdb::Point p(g.m_xs[size_t(ei)], g.m_ys[size_t(ej)]);
        double eolPenalty = 0.0;
        if (eolCheck)
            eolPenalty = nodeEolHit(end) || eolHit ? eolBase : endEolClear(p) ? 0.0 : eolBase;
        bool t = tableHit;
        if (!t && tableOn)
            t = nodeTableHit(end);
        // Dropped without touching the statistics, unlike the same case in planarMoves.
        if (t && tableBlockedHere)
            continue;
        pushMove(end, ei, ej, p, r.m_costs.wrongWay, t, eolPenalty, edgeSoft);
    }
}
