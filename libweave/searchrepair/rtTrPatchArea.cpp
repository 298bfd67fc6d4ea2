// Minimum-area and own line-end repair straight on the design: per marker of
// the engine's store, one rectangle of the marker's net where it keeps the
// spacing and end-of-line rules towards all other metal.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Rectangle.h"
#include "db_Shape.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtMessages.h"
#include "rtOwnLineEnds.h"
#include "rtTech.h"
#include "rtTrClip.h"
#include "rtTrGridEnv.h"
#include "rtTrPatchArea.h"
#include "rtUtils.h"

namespace {

// Strict on both axes: rectangles that merely share an edge or a corner do not overlap, and a
// rectangle of zero width or height overlaps nothing.
bool paOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return std::max(a.x1, b.x1) < std::min(a.x2, b.x2) && std::max(a.y1, b.y1) < std::min(a.y2, b.y2);
}

// The closed counterpart of paOverlap: a shared edge or corner is enough.
bool paTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

// The sums are taken in 64 bits, so that a box near the ends of the int range does not overflow
// before rtClampRect receives it.
cdb::Rect paGrow(const cdb::Rect& r, int64_t g)
{
    return rtClampRect(int64_t(r.x1) - g, int64_t(r.y1) - g, int64_t(r.x2) + g, int64_t(r.y2) + g);
}

// The smallest multiple of g at or above v (g at least 1).
int64_t paUp(int64_t v, int64_t g) { return v <= 0 ? -((-v) / g) * g : ((v + g - 1) / g) * g; }

} // namespace

// Area of the union, so metal covered twice counts once. The plane is cut into slabs at the
// distinct x edges, and the merged y length of a slab is multiplied by its width. For (0,0,10,10)
// and (5,0,15,10) the slabs are 0-5, 5-10 and 10-15, each of length 10, giving 150 and not 200. An
// empty list gives 0.
int64_t trMetalArea(const std::vector<cdb::Rect>& rects)
{
    std::vector<int> xs;
    xs.reserve(2 * rects.size());
    for (const cdb::Rect& r : rects) {
        xs.push_back(r.x1);
        xs.push_back(r.x2);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    int64_t area = 0;
    std::vector<std::pair<int, int>> spans;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        const int a = xs[i], b = xs[i + 1];
        spans.clear();
        // Both x edges of r are among the cuts, so r covers a slab from side to side or not at
        // all; no partial case has to be handled.
        for (const cdb::Rect& r : rects)
            if (r.x1 <= a && r.x2 >= b && r.y2 > r.y1)
                spans.emplace_back(r.y1, r.y2);
        // Merging in one pass needs the spans in order of their lower end.
        std::sort(spans.begin(), spans.end());
        int64_t len = 0;
        int64_t lo = 0, hi = 0;
        bool open = false;
        for (const auto& [y1, y2] : spans) {
            // A span that begins exactly at hi joins the run too. The max keeps the run's end when
            // the new span lies wholly inside it.
            if (open && y1 <= hi) {
                hi = std::max<int64_t>(hi, y2);
                continue;
            }
            if (open)
                len += hi - lo;
            lo = y1;
            hi = y2;
            open = true;
        }
        // The loop adds a run when the next one starts, so the last run is still outstanding here.
        if (open)
            len += hi - lo;
        area += len * (int64_t(b) - a);
    }
    return area;
}

// Widens base to the layer's width across the run, then lengthens it until the union with rects
// reaches minArea, in at most four rounds. Mode 0 extends the high end, mode 1 the low end, any
// other mode both. need is the area that rects alone lack; at 0 or less the widened base is
// returned as it is.
cdb::Rect trGrowPatch(const rtTrPatchRules& rules, const std::vector<cdb::Rect>& rects, const cdb::Rect& base,
                      bool alongX, int mode, int64_t need)
{
    const int64_t w = std::max(rules.width, 1);
    const int64_t g = std::max(rules.grid, 1);
    int64_t lo = alongX ? base.x1 : base.y1, hi = alongX ? base.x2 : base.y2;
    int64_t clo = alongX ? base.y1 : base.x1, chi = alongX ? base.y2 : base.x2;
    const int64_t a = chi - clo;
    // The low side takes the rounded-down half: with a = 3 and w = 8 it moves out by 2 and the
    // high side by 3. This can leave the grid, and trPatchArea skips such candidates.
    if (a < w) {
        clo = clo - (w - a) / 2;
        chi = clo + w;
    }
    const int64_t span = std::max(a, w);
    auto make = [&](int64_t l, int64_t h) {
        return alongX ? rtClampRect(l, clo, h, chi) : rtClampRect(clo, l, chi, h);
    };
    cdb::Rect cand = make(lo, hi);
    if (need <= 0)
        return cand;
    int64_t add = 0, n = need;
    std::vector<cdb::Rect> all = rects;
    all.push_back(cand);
    for (int step = 0; step < 4; ++step) {
        // add is the whole extension measured from base, so a later round increases it instead of
        // starting over. With need 100, span 20 and g 5 the first add is 5. If 30 units are still
        // missing because part of the extension fell on existing metal, the next is 2 + 5, rounded
        // up to 10.
        add = paUp((n + span - 1) / span + add, g);
        if (mode == 0)
            cand = make(lo, hi + add);
        else if (mode == 1)
            cand = make(lo - add, hi);
        else {
            // Each half is rounded up by itself so that both ends move by whole grid steps: add 15
            // with g 5 gives 10 at each end, 20 in all.
            const int64_t half = paUp((add + 1) / 2, g);
            cand = make(lo - half, hi + half);
        }
        // Replaces the previous round's candidate; appending would count metal that is not going
        // to be made.
        all.back() = cand;
        n = rules.minArea - trMetalArea(all);
        if (n <= 0)
            break;
    }
    return cand;
}

// Checks end-of-line spacing both ways: o in the zone of an end of c, and c in the zone of an end
// of o. A side is an end when it is shorter than eolWidth. What lies within the marker's box is
// left out, so that only metal reaching past it can conflict. An eolSpace of 0 or less turns the
// check off.
bool trEndConflict(const rtTrPatchRules& rules, const cdb::Rect& marker, const cdb::Rect& c, const cdb::Rect& o)
{
    const int es = rules.eolSpace, ew = rules.eolWidth, ewi = rules.eolWithin;
    if (es <= 0)
        return false;
    // The zone beyond side i of r: east, west, north, south.
    auto zone = [&](const cdb::Rect& r, int i) {
        // A zone reaches eolSpace outwards from the side and eolWithin past both of its corners.
        switch (i) {
        case 0:
            return rtClampRect(r.x2, int64_t(r.y1) - ewi, int64_t(r.x2) + es, int64_t(r.y2) + ewi);
        case 1:
            return rtClampRect(int64_t(r.x1) - es, int64_t(r.y1) - ewi, r.x1, int64_t(r.y2) + ewi);
        case 2:
            return rtClampRect(int64_t(r.x1) - ewi, r.y2, int64_t(r.x2) + ewi, int64_t(r.y2) + es);
        default:
            return rtClampRect(int64_t(r.x1) - ewi, int64_t(r.y1) - es, int64_t(r.x2) + ewi, r.y1);
        }
    };
    auto sideLength = [](const cdb::Rect& r, int i) { return i < 2 ? r.y2 - r.y1 : r.x2 - r.x1; };
    for (int i = 0; i < 4; ++i) {
        const bool outside = i == 0 ? c.x2 > marker.x2 : i == 1 ? c.x1 < marker.x1 : i == 2 ? c.y2 > marker.y2
                                                                                      : c.y1 < marker.y1;
        // With eolSpace 10, eolWidth 20, eolWithin 5, marker (0,0,40,10) and c (0,0,50,10), the
        // east side is 10 long and its zone is (50,-5,60,15). An o starting at x 58 conflicts; one
        // starting at x 60 only touches the zone and does not.
        if (outside && sideLength(c, i) < ew && paOverlap(o, zone(c, i)))
            return true;
        if (sideLength(o, i) < ew) {
            const cdb::Rect z = zone(o, i);
            if (paOverlap(c, z)) {
                const cdb::Rect part(std::max(c.x1, z.x1), std::max(c.y1, z.y1), std::min(c.x2, z.x2),
                                     std::min(c.y2, z.y2));
                // The part of c inside o's zone is harmless to this test when the marker's box
                // holds all of it.
                if (!(part.x1 >= marker.x1 && part.x2 <= marker.x2 && part.y1 >= marker.y1 && part.y2 <= marker.y2))
                    return true;
            }
        }
    }
    return false;
}

bool trSpacingBlocks(const rtLayer& layer, int spacing, const cdb::Rect& c, const cdb::Rect& o)
{
    // Gap between the two along each axis: negative where their extents overlap, 0 where they
    // abut.
    const int64_t dx = std::max<int64_t>(int64_t(c.x1) - o.x2, int64_t(o.x1) - c.x2);
    const int64_t dy = std::max<int64_t>(int64_t(c.y1) - o.y2, int64_t(o.y1) - c.y2);
    // Real overlap blocks whatever the spacing value is, 0 included.
    if (dx < 0 && dy < 0)
        return true;
    int sx = spacing, sy = spacing;
    layer.pairSpacing(c, o, sx, sy);
    // Corner to corner the straight-line distance counts, compared as squares to stay in integers,
    // and against sx alone. Gaps of 3 and 4 give 25: allowed for sx 5, blocked for sx 6.
    if (dx >= 0 && dy >= 0)
        return dx * dx + dy * dy < int64_t(sx) * sx;
    // The extents overlap in y here, so the gap in x is the whole distance.
    if (dx >= 0)
        return dx < sx;
    return dy < sy;
}

// Fills out in order of preference, since trPatchArea makes the first candidate that passes its
// checks: the marker's box along the layer's direction, then the metal's own rectangles both ways,
// then the box across, and last the strips. Nothing is tested for conflicts here.
void trPatchCandidates(const rtTrPatchRules& rules, const std::vector<cdb::Rect>& rects, const cdb::Rect& box,
                       bool horizontal, int64_t need, std::vector<cdb::Rect>& out)
{
    out.clear();
    const bool along = horizontal;
    auto three = [&](const cdb::Rect& base, bool alongX) {
        for (int mode = 0; mode < 3; ++mode)
            out.push_back(trGrowPatch(rules, rects, base, alongX, mode, need));
    };
    three(box, along);
    for (const cdb::Rect& r : rects) {
        three(r, along);
        three(r, !along);
    }
    three(box, !along);
    const int64_t w = std::max(rules.width, 1);
    // The strip loop advances by g, so a grid of 0 must become 1 or it would not end.
    const int64_t g = std::max(rules.grid, 1);
    for (int pass = 0; pass < 2; ++pass) {
        const bool runX = pass == 0 ? along : !along;
        const int64_t lo = runX ? box.y1 : box.x1, hi = runX ? box.y2 : box.x2;
        // Slides a strip of width w over the box, from an overlap of g at the low side to one of g
        // at the high side. For a box from 0 to 20 with w 10 and g 5, s runs -5, 0, 5, 10, 15.
        for (int64_t s = lo - w + g; s + g <= hi; s += g) {
            const cdb::Rect strip = runX ? rtClampRect(box.x1, s, box.x2, s + w) : rtClampRect(s, box.y1, s + w, box.y2);
            three(strip, runX);
        }
    }
}

namespace {

// Appends the rectangles of the fixed shapes on layer z that overlap box
// strictly; ofNet: only those of that net.
void paFixedRects(const rtFixedShapes* fixed, int z, const cdb::Rect& box, const cdb::net* ofNet,
                  std::vector<cdb::Rect>& out)
{
    // out is appended to, not cleared; without fixed shapes or with a layer outside their index it
    // stays as it was.
    if (!fixed || z < 0 || size_t(z) >= fixed->m_layers.size())
        return;
    const rtFixedShapes::Index& index = fixed->m_layers[size_t(z)];
    if (index.shapes.empty())
        return;
    fixed->visit(index, box, [&](const rtFixedShapes::Shape& s) {
        if (ofNet && s.net != ofNet)
            return;
        for (uint32_t k = 0; k < s.numParts; ++k) {
            const rtFixedShapes::Part& p = fixed->m_parts[s.firstPart + k];
            // A shape can have parts on several layers, so layer and overlap are tested part by
            // part.
            if (p.layer == z && paOverlap(p.rect, box))
                out.push_back(p.rect);
        }
    });
}

} // namespace

// For each marker of type 0 (area) or, when enabled, type 1 on a single net (line end), collects
// the metal around it, builds candidates and creates the first one that conflicts with nothing.
// Returns the number of rectangles made. areas and nets are optional and receive what was made.
int rtDetailRouter::trPatchArea(std::vector<cdb::Rect>* areas, std::unordered_set<const cdb::net*>* nets)
{
    const rtTech& tech = *m_tech;
    // Static, so the variable is read at the first call and later changes to it have no effect in
    // the process.
    static const bool endsOn = rtTrEnvLong("ZEVOZEDAR_TRPATCH_ENDS", 1) != 0;
    static const bool detailLog = std::getenv("ZEVOZEDAR_TRPASS_LOG") != nullptr;
    prepareViewSearch();
    int areaSeen = 0, areaDone = 0, endSeen = 0, endDone = 0;
    std::vector<cdb::Rect> rects, cands;
    std::vector<std::pair<int, cdb::Rect>> metal;
    std::vector<rtOwnEnd> ends;
    const int nl = int(tech.m_layers.size());
    for (const rtMarker& m : m_trMarkers) {
        const bool eolMode = m.type == 1 && endsOn && m.sameNet;
        if ((m.type != 0 && !eolMode) || m.layer < 0 || m.layer >= nl || m.nets.empty() || !m.nets[0])
            continue;
        cdb::net* net = m.nets[0];
        const rtLayer& layer = tech.m_layers[size_t(m.layer)];
        rtTrPatchRules rules;
        rules.width = layer.m_width;
        rules.grid = tech.m_grid;
        rules.spacing = layer.m_spacing;
        rules.minArea = layer.m_minArea;
        rules.eolSpace = layer.m_eolSpace;
        rules.eolWidth = layer.m_eolWidth;
        rules.eolWithin = layer.m_eolWithin;
        // A layer without a width still grows by whole units.
        const int64_t w = std::max(layer.m_width, 1);
        int64_t grow = 0;
        if (eolMode) {
            if (layer.m_eolSpace <= 0 || layer.m_eolWidth <= 0)
                continue;
            ++endSeen;
            // Line ends need metal beyond the marker: the reach of the end-of-line zone and two
            // widths more. In area mode grow stays 0, and just what overlaps the marker's box
            // strictly is collected.
            grow = int64_t(layer.m_eolWithin) + layer.m_eolSpace + 2 * w;
        } else {
            if (layer.m_minArea <= 0)
                continue;
            ++areaSeen;
        }
        const cdb::Rect search = paGrow(m.box, grow);
        rects.clear();
        size_t n = 0;
        if (eolMode) {
            paFixedRects(m_fixed.get(), m.layer, search, net, rects);
            // Taken before any routing is appended: the first n rectangles are fixed shapes, the
            // rest routing, and rtOwnLineEnds is given that boundary.
            n = rects.size();
        }
        for (short num : {layer.m_num, short(cdb::viaInst::viaInstLayer)}) {
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, search, num, false, false, false);
            for (cdb::dbObj* obj : found) {
                // Under the via layer number just objects of type 10 are taken; objMetal then
                // yields their metal and the layer test below keeps what lies on the marker's
                // layer.
                if (!trRoutingObject(obj, net) || (num != layer.m_num && obj->objType() != 10))
                    continue;
                objMetal(obj, tech, metal);
                for (const auto& [z, r] : metal)
                    if (z == m.layer && paOverlap(r, search))
                        rects.push_back(r);
            }
            found.clear();
        }
        // No net filter here: a fixed shape overlapping the marker's box counts as part of the
        // short metal. The blocker test further down leaves out the same parts.
        if (!eolMode)
            paFixedRects(m_fixed.get(), m.layer, search, nullptr, rects);
        if (rects.empty())
            continue;
        int64_t need = 0;
        if (!eolMode) {
            // With minArea 1000 and 700 of metal, need is 300. At 0 or less the metal already
            // suffices, for instance through earlier changes, and no patch is made.
            need = layer.m_minArea - trMetalArea(rects);
            if (need <= 0)
                continue;
            trPatchCandidates(rules, rects, m.box, layer.m_horizontal, need, cands);
        } else {
            cands.clear();
            rtOwnLineEnds(layer, rects, n, ends);
            for (const rtOwnEnd& e : ends) {
                // The search window is larger than the marker, so it can show ends that this
                // marker is not about.
                if (!paTouch(e.zone, m.box))
                    continue;
                cdb::Rect c;
                if (trEndCandidate(rules, e, rects, c))
                    cands.push_back(c);
            }
        }
        // The largest reach among the rules, so that metal beyond the plain spacing is still
        // fetched when a wider spacing or an end-of-line zone can extend to it.
        const int64_t halo =
            std::max<int64_t>({layer.maxSpacing(), layer.m_spacing, int64_t(layer.m_eolWithin) + layer.m_eolSpace});
        bool made = false;
        const int g = std::max(tech.m_grid, 1);
        for (const cdb::Rect& c : cands) {
            // What the router makes stays on the manufacturing grid.
            if (c.x1 % g != 0 || c.y1 % g != 0 || c.x2 % g != 0 || c.y2 % g != 0)
                continue;
            const cdb::Rect grown = paGrow(c, halo);
            cdb::Rect blocker;
            bool blocked = false;
            // Stops at the first conflict and keeps that rectangle for the debug message.
            auto test = [&](const cdb::Rect& o) {
                if (blocked)
                    return;
                if (trSpacingBlocks(layer, layer.m_spacing, c, o) || trEndConflict(rules, m.box, c, o)) {
                    blocked = true;
                    blocker = o;
                }
            };
            // Other nets' routing, and their top-level pin shapes too: the
            // fixed shapes hold only what lies inside instances.
            for (short num : {layer.m_num, layer.m_pinNum, short(cdb::viaInst::viaInstLayer)}) {
                // Skips a negative layer number, and the pin layer where it equals the routing
                // layer, which would be searched twice.
                if (num < 0 || (num == layer.m_pinNum && num == layer.m_num))
                    continue;
                dbObjList<cdb::dbObj> found;
                m_view->dbGetOverlaps(found, grown, num, false, false, false);
                for (cdb::dbObj* obj : found) {
                    if (blocked)
                        break;
                    const bool port = obj && obj->getNet() && obj->objType() == 5
                                      && static_cast<const cdb::shape*>(obj)->isPort();
                    // Type 10 objects are accepted from the via layer number alone, and nothing
                    // else is accepted from there. The marker's own net does not block its patch.
                    if ((!trRoutingObject(obj, nullptr) && !port) || obj->getNet() == net
                        || (num == cdb::viaInst::viaInstLayer) != (obj->objType() == 10))
                        continue;
                    objMetal(obj, tech, metal);
                    for (const auto& [z, r] : metal)
                        if (z == m.layer)
                            test(r);
                }
                found.clear();
                if (blocked)
                    break;
            }
            if (!blocked && m_fixed && size_t(m.layer) < m_fixed->m_layers.size())
                m_fixed->visit(m_fixed->m_layers[size_t(m.layer)], grown, [&](const rtFixedShapes::Shape& s) {
                    // For a line end the net's own fixed shapes do not block. In area mode the net
                    // is not looked at; instead the parts overlapping the marker's box are passed
                    // over below, as they were counted as the metal to enlarge.
                    if (eolMode && s.net == net)
                        return;
                    for (uint32_t k = 0; k < s.numParts; ++k) {
                        const rtFixedShapes::Part& p = m_fixed->m_parts[s.firstPart + k];
                        if (p.layer != m.layer || (!eolMode && paOverlap(p.rect, m.box)))
                            continue;
                        test(p.rect);
                    }
                });
            if (blocked) {
                if (std::getenv("ZEVOZEDAR_TRPATCH_DEBUG"))
                    std::fprintf(stderr, "TRPATCH:   (%d %d %d %d) blocked by (%d %d %d %d)\n", c.x1, c.y1, c.x2,
                                 c.y2, blocker.x1, blocker.y1, blocker.x2, blocker.y2);
                continue;
            }
            trRoomFor(m_trMade, 1);
            if (cdb::rectangle* r = m_view->dbCreateRect(c, layer.m_num, true)) {
                r->setNet(net, false);
                m_trMade.push_back(r);
                if (areas)
                    areas->push_back(c);
                ++(eolMode ? endDone : areaDone);
                if (nets)
                    nets->insert(net);
                made = true;
            }
            // The first candidate without a conflict ends the search, even when dbCreateRect
            // returned null and nothing was made.
            break;
        }
        if (!made && std::getenv("ZEVOZEDAR_TRPATCH_DEBUG"))
            std::fprintf(stderr, "TRPATCH: %s layer %d box (%d %d %d %d) %zu shapes, need %lld: no room\n",
                         net->name(), m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, rects.size(), (long long)need);
    }
    if (m_options.profile || detailLog)
        rtMsg("Detail route: %d of %d minimum area markers patched from the design, %d of %d line ends facing their "
              "own metal\n",
              areaDone, areaSeen, endDone, endSeen);
    return areaDone + endDone;
}

// Builds the rectangle that closes the gap between a line end and metal of the same net. A
// positive distance means the metal lies ahead and the gap is filled up to it; otherwise it lies
// beside the end and the slot between them is filled. On false, out is unchanged.
bool trEndCandidate(const rtTrPatchRules& rules, const rtOwnEnd& e, const std::vector<cdb::Rect>& rects,
                    cdb::Rect& out)
{
    if (e.endIndex >= rects.size() || e.facingIndex >= rects.size())
        return false;
    const int d = e.side;
    const bool alongX = d < 2;
    const int64_t w = std::max(rules.width, 1);
    // From here a runs along the direction of the end and c across it, so one calculation serves
    // all four sides. p is the end's own position.
    const int64_t p = alongX ? e.edge.x1 : e.edge.y1;
    const int64_t lo = alongX ? e.edge.y1 : e.edge.x1, hi = alongX ? e.edge.y2 : e.edge.x2;
    const cdb::Rect& own = rects[e.endIndex];
    const cdb::Rect& f = rects[e.facingIndex];
    const int64_t fLo = alongX ? f.y1 : f.x1, fHi = alongX ? f.y2 : f.x2;
    int64_t a0, a1, c0, c1;
    if (e.distance > 0) {
        a0 = (d == 0 || d == 2) ? p : p - e.distance;
        a1 = (d == 0 || d == 2) ? p + e.distance : p;
        // The fill spans the facing metal's extent within the end, at least w wide where the end
        // allows. For an end 0-30, w 10 and facing metal 25-60, a is 20 and b is 30.
        const int64_t a = std::max(lo, std::min(hi - w, fLo));
        const int64_t b = std::min(std::max(lo + w, fHi), hi);
        // Facing metal narrower than w in the middle of the end would give a sliver: 12-14 yields
        // a width of 2, so the full 0-30 is used.
        if (b - a < std::min(hi - lo, w)) {
            c0 = lo;
            c1 = hi;
        } else {
            c0 = a;
            c1 = b;
        }
    } else {
        // Beside means no shared extent across the run; otherwise there is no slot to fill.
        if (fLo < hi && lo < fHi)
            return false;
        if (fHi <= lo) {
            c0 = fHi;
            c1 = lo;
        } else {
            c0 = hi;
            c1 = fLo;
        }
        // Touching shapes have no slot, and one as wide as the spacing or wider is left open. An
        // end 0-10 beside metal 14-24 gives a slot of 4, filled for spacing 6.
        if (c1 - c0 <= 0 || c1 - c0 >= rules.spacing)
            return false;
        const int64_t ownLo = alongX ? own.x1 : own.y1, ownHi = alongX ? own.x2 : own.y2;
        const int64_t facLo = alongX ? f.x1 : f.y1, facHi = alongX ? f.x2 : f.y2;
        if (d == 0 || d == 2) {
            // The fill covers the stretch where both shapes run side by side and stops at the end
            // itself. With own metal 0-50, p 50 and facing metal from 30, it runs 30-50; facing
            // metal starting at 50 or later leaves nothing, and the function returns false.
            a0 = std::max(ownLo, facLo);
            a1 = p;
        } else {
            a0 = p;
            a1 = std::min(ownHi, facHi);
        }
        if (a1 <= a0)
            return false;
    }
    out = alongX ? rtClampRect(a0, c0, a1, c1) : rtClampRect(c0, a0, c1, a1);
    return true;
}
