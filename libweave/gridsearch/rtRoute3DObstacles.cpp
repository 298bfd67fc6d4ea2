/*
 * Turns the shapes of a design into obstacles on a routing lattice or, when m_collect is set, into
 * a plain list. collectObstacles drives the work: it searches the lattice's layers and then the
 * vias, sorts each hit into own, left out or obstacle, and passes it on through addRects, addMetal
 * and addCut. Shapes that may be crossed at a cost go to addSoft instead, which records cost boxes
 * and a bin index that softPadHit reads. Line-end keepouts and merged wide metal come last, once
 * the metal is in place. The static functions at the end work on such lists without a route
 * object.
 */
#include <algorithm>
#include <climits>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtFixedShapes.h"
#include "rtGrid3D.h"
#include "rtGridShapes.h"
#include "rtHierObjs.h"
#include "rtHitCache.h"
#include "rtRectPredicates.h"
#include "rtRoute3D.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The layer number under which addViaObstacles asks for via instances; its hits still have to pass
// the type test.
constexpr short s_viaInstLayer = 4093;
// The casts to cdb::viaInst below rest on objType() having returned this value.
constexpr int s_obstacleViaInstType = 10;
// Soft-pad bins per layer at most, as many as the fixed-shape index keeps.
constexpr int64_t s_maxSoftBins = 250000;

// Saturates instead of wrapping, so a box grown past the int range stops at its end: -2147483600
// less 100 becomes INT_MIN, not a large positive number.
int clampCoord(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// The amount is 64 bits wide so that each sum is formed in full before it is clamped; with an int
// a corner could overflow first.
cdb::Rect grownBy(const cdb::Rect& r, int64_t by)
{
    return cdb::Rect(clampCoord(r.x1 - by), clampCoord(r.y1 - by), clampCoord(int64_t(r.x2) + by),
                     clampCoord(int64_t(r.y2) + by));
}

// Paths, via instances and route segments.
bool isWire(int type) { return type == 8 || type == 10 || type == 16 || type == 17; }

// Leaves out type 10, which isWire includes: addViaObstacles decides about a via instance as a
// whole, while these three types are softened rectangle by rectangle.
bool isPath(int type) { return type == 8 || type == 16 || type == 17; }

// A via definition's rectangle at a via instance: turned by the instance's
// orientation about its origin, as the instance's own box is.
cdb::Rect viaRect(const cdb::Rect& r, const cdb::Point& origin, orient_t orient, const cdb::transform& placement)
{
    // The inner step turns the rectangle and moves it to the instance's origin, the outer one
    // carries the result up to the view. Swapped, the origin would be applied in the wrong
    // coordinate system.
    return rtPlaceRect(rtPlaceRect(r, cdb::transform(orient, 1.0, origin)), placement);
}

// The router layer of a via rectangle's layer, or (cut set) the first cut on
// it; both -1 when neither.
void viaLayer(const rtTech& tech, short number, int& z, int& cut)
{
    cut = -1;
    z = tech.layerIndex(number);
    if (z >= 0)
        return;
    // Reached only when the number is no router layer, so metal wins over a cut. If several cuts
    // share the number, the lowest index is reported.
    for (size_t c = 0; c < tech.m_cuts.size(); ++c)
        if (tech.m_cuts[c].layer == number) {
            cut = int(c);
            return;
        }
}

// What a design hit becomes.
enum class use { skip, own, obstacle, collect };

} // namespace

// True only for a shape without a net on the layer's boundary number, while the technology sets
// m_obsMinSpacing. The answer travels on as the minWidth flag of the metal. The range test on z
// has to precede the indexing.
bool rtRoute3D::minObstruction(short layer, int z, const cdb::net* net) const
{
    if (net || !m_tech->m_obsMinSpacing || z < 0 || size_t(z) >= m_tech->m_layers.size())
        return false;
    return layer == m_tech->m_layers[size_t(z)].m_boundaryNum;
}

// Needs m_grid in both modes, for the window and the layer range, and m_ownedGrid as well unless
// m_collect is set, because everything written to a lattice here goes through the owned one.
void rtRoute3D::collectObstacles()
{
    const rtGrid3D& g = *m_grid;
    const cdb::Rect& window = g.m_window;
    // An inverted window holds nothing: the lattice stays empty.
    if (!m_view || window.x1 > window.x2 || window.y1 > window.y2)
        return;
    // Metal outside the window can still restrict wires inside it, so the search area is widened
    // by the largest spacing plus two pitches of any layer. Layers with spacing 100 and pitch 200
    // (500) and with 300 and 400 (1100) give a reach of 1100 for all of them.
    int64_t reach = 0;
    for (int z = g.m_zlo; z <= g.m_zhi; ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        const int64_t s = g.m_tables ? l.maxSpacing() : l.m_spacing;
        reach = std::max(reach, s + 2 * int64_t(l.m_pitch));
    }
    const cdb::Rect area = grownBy(window, reach);
    // The bits must be complete before the flag below is raised, since terminalShape may rely on
    // them from then on.
    fillTerminalBits();
    // Lowers the flag on every way out, including the early return for a collection and an
    // exception, so that later changes to the terminal lists are not answered from stale bits.
    struct BitsOn {
        bool& on;
        explicit BitsOn(bool& flag) : on(flag) { on = true; }
        ~BitsOn() { on = false; }
        BitsOn(const BitsOn&) = delete;
        BitsOn& operator=(const BitsOn&) = delete;
    } bitsOn(m_terminalBitsOn);

    for (int z = g.m_zlo; z <= g.m_zhi; ++z) {
        const rtLayer& l = m_tech->m_layers[size_t(z)];
        // A router layer draws its shapes under up to three design layer numbers; a negative one
        // means that the technology has none of that kind.
        for (short number : {l.m_num, l.m_pinNum, l.m_boundaryNum}) {
            if (number < 0)
                continue;
            // With prepared fixed shapes only the view's own objects are searched here, and the
            // instances' contents come from the index below. Without them one hierarchical search
            // yields both.
            if (m_options.fixedShapes)
                addTopShapeObstacles(z, number, area);
            else
                addShapeObstacles(z, number, area);
        }
        if (m_options.fixedShapes)
            addFixedShapeObstacles(z, area);
    }
    addViaObstacles(area);
    // What follows writes to the lattice only, so a collection ends here; extra shapes, pin areas
    // and keepouts are not part of its list.
    if (m_collect)
        return;

    rtGrid3D& grid = *m_ownedGrid;
    const int zlo = g.m_zlo, zhi = g.m_zhi;
    const double w = m_options.softPartWeight;
    if (const rtGridShapes* extra = m_options.extraShapes) {
        std::vector<cdb::Rect> hard;
        for (const rtGridShapes::Metal& m : extra->metal) {
            // The caller's list may cover more than this lattice, so each entry is tested for
            // layer, search area and guides before it is used.
            if (m.layer < zlo || m.layer > zhi || !rtOverlapsOpen(m.box, area) || !inGuides(m.box))
                continue;
            // Metal flagged as a pin stays hard even when softening is on. Other metal is split,
            // and only the pieces that come back in hard become obstacles.
            if (w > 0 && !m.flag) {
                hard.clear();
                addSoftPart(m.layer, m.box, hard);
                for (const cdb::Rect& r : hard)
                    grid.addMetalObstacle(m.layer, r, m.minWidth);
            } else {
                grid.addMetalObstacle(m.layer, m.box, m.minWidth);
            }
        }
        for (const auto& [cut, r] : extra->cuts) {
            // Cut c joins layers c and c + 1, so the last usable cut is zhi - 1: a lattice of
            // layers 2 to 5 takes cuts 2, 3 and 4.
            if (cut < zlo || cut > zhi - 1 || !rtOverlapsOpen(r, area) || !inGuides(r))
                continue;
            // A cut that counts as soft leaves no trace, as the cuts of a soft via do in
            // addViaObstacles; only the metal carries the cost. A cut that is not wholly inside
            // the soft area stays hard.
            if (w > 0 && (!m_options.softInArea || rtContains(m_options.softArea, r)))
                continue;
            grid.addCutObstacle(cut, r);
        }
    }
    // Hard pin areas apply even when overPin is zero, because they block like metal; the soft form
    // only marks nodes as costed and is pointless without a cost.
    if (m_options.pinAreas && (m_costs.overPin > 0 || m_options.pinAreasHard))
        for (const auto& [z, r] : m_options.pinAreaList) {
            if (z < zlo || z > zhi)
                continue;
            if (m_options.pinAreasHard)
                grid.addMetalObstacle(z, r, false);
            else
                grid.blockRange(z, r.x1, r.x2, r.y1, r.y2, rtGrid3D::Costed, nullptr);
        }
    // Has to follow all additions of metal above, or the keepouts would be worked out from an
    // incomplete lattice.
    if (m_options.eolKeepouts)
        grid.addEolKeepouts();
    if (m_options.mergedWide)
        grid.addMergedWide();
}

// One hierarchical search delivers the view's own shapes and those inside instances. Each hit is
// classified by its net, broken into rectangles in view coordinates and given to addRects, which
// either lists, marks or blocks them.
void rtRoute3D::addShapeObstacles(int z, short layer, const cdb::Rect& area)
{
    const bool collect = m_collect != nullptr;
    std::vector<cdb::Rect> rects;
    auto take = [&](const cdb::dbHierObj* hit) {
        const cdb::dbObj* obj = hit->m_obj;
        if (!obj)
            return;
        // The ignored set and the collectWires switch concern objects of the view itself; a hit
        // from inside an instance is not tested against them.
        const bool top = hit->m_cellView == m_view;
        if (top && isIgnored(obj))
            return;
        const bool own = isOwnNet(hit);
        const bool left = isLeftOut(hit);
        use u;
        // A collection takes exactly the left-out nets, the others being skipped. Otherwise own is
        // asked before left, so a shape that is both is marked as own and not dropped.
        if (collect)
            u = left && (!top || !isWire(obj->objType()) || m_options.collectWires) ? use::collect : use::skip;
        else
            u = own ? use::own : left ? use::skip : use::obstacle;
        if (u == use::skip)
            return;
        rtShapeRects(obj, hit->m_transform, rects);
        const cdb::net* net = obj->getNet();
        // Any shape with a net that lies inside an instance counts as a pin, whereas in the view
        // itself only the pin layer number makes it one.
        const bool pin = net && (!top || layer == m_tech->m_layers[size_t(z)].m_pinNum);
        addRects(z, rects, u == use::own, pin, minObstruction(layer, z, net));
    };
    if (collect && m_options.hitCache) {
        // The cache holds the hits before any filtering, because the choice of nets differs from
        // one collection to the next; take is applied afresh to them each time. The hits are
        // copied out, as the list they come from ends with the lambda.
        const std::vector<cdb::dbHierObj>& cached =
            m_options.hitCache->hitsOf(area, layer, [&](std::vector<cdb::dbHierObj>& out) {
                rtHierObjs hits;
                m_view->dbGetHierOverlaps(hits, area, layer, false, 99, 0);
                for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next())
                    out.push_back(*hit);
            });
        for (const cdb::dbHierObj& hit : cached)
            take(&hit);
        return;
    }
    rtHierObjs hits;
    m_view->dbGetHierOverlaps(hits, area, layer, false, 99, 0);
    for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next())
        take(hit);
}

// The counterpart of addShapeObstacles for a run with fixed shapes: it sees the view's own objects
// only and is the place where wires can turn from obstacles into costs.
void rtRoute3D::addTopShapeObstacles(int z, short layer, const cdb::Rect& area)
{
    const bool collect = m_collect != nullptr;
    const rtLayer& l = m_tech->m_layers[size_t(z)];
    dbObjList<cdb::dbObj> found;
    m_view->dbGetOverlaps(found, area, layer, false, false, false);
    std::vector<cdb::Rect> rects, hard;
    // A hit is made up by hand, with the view as its cell, so that the net queries treat these
    // objects like the top-level hits of a hierarchical search.
    cdb::dbHierObj hit;
    hit.m_cellView = m_view;
    for (cdb::dbObj* obj : found) {
        if (!obj || isIgnored(obj))
            continue;
        hit.m_obj = obj;
        const bool own = isOwnNet(&hit);
        const bool left = isLeftOut(&hit);
        use u;
        if (collect)
            u = left && (!isWire(obj->objType()) || m_options.collectWires) ? use::collect : use::skip;
        else
            u = own ? use::own : left ? use::skip : use::obstacle;
        if (u == use::skip)
            continue;
        const cdb::net* net = obj->getNet();
        rtShapeRects(obj, cdb::transform(), rects);
        if (u == use::obstacle && m_options.softPartWeight > 0 && !m_options.hardDesign) {
            // Special nets are not softened; their metal blocks in full whatever the soft settings
            // are.
            if (net && net->isSpecial()) {
                addRects(z, rects, false, layer == l.m_pinNum, false);
                continue;
            }
            // A path without a net is softened only if the caller lists it in softObjects. Pins,
            // boundaries and shapes that are not paths fall through to the ordinary handling.
            const bool softable = net || (m_options.softObjects && m_options.softObjects->count(obj));
            if (isPath(obj->objType()) && layer == l.m_num && softable) {
                hard.clear();
                // Each rectangle gives its soft share to addSoft at once; what lies outside the
                // soft area gathers in hard and is then added as a normal obstacle.
                for (const cdb::Rect& r : rects)
                    addSoftPart(z, r, hard);
                addRects(z, hard, false, false, minObstruction(layer, z, net));
                continue;
            }
        }
        addRects(z, rects, u == use::own, net && layer == l.m_pinNum, minObstruction(layer, z, net));
    }
    found.clear();
}

// Handles the shapes inside instances from the prepared index. A blockage there has two forms: its
// parts, with corridors cut into them, and its uncut rectangles. Metal obstacles use the parts or
// a fresh cut made for this net; the spacing tables get the uncut form, opened only towards the
// net's own pins.
void rtRoute3D::addFixedShapeObstacles(int z, const cdb::Rect& area)
{
    const rtFixedShapes* fixed = m_options.fixedShapes;
    if (!fixed || z < 0 || size_t(z) >= fixed->m_layers.size())
        return;
    const rtFixedShapes::Index& index = fixed->m_layers[size_t(z)];
    if (index.shapes.empty())
        return;
    const bool collect = m_collect != nullptr;
    const bool named = !m_net.empty();
    const rtLayer& layer = m_tech->m_layers[size_t(z)];
    std::vector<cdb::Rect> rects, ownParts, otherParts;
    std::vector<const rtFixedShapes::Shape*> remembered;
    auto samePlacement = [](const rtFixedShapes::Shape& a, const rtFixedShapes::Shape& b) {
        const cdb::transform &p = a.xform, &q = b.xform;
        return a.master == b.master && p.m0 == q.m0 && p.m1 == q.m1 && p.m2 == q.m2 && p.m3 == q.m3 && p.tx == q.tx
            && p.ty == q.ty;
    };
    // Appends, so that the pins of several shapes can gather in one list; uncutOf replaces what
    // its list held.
    auto partsOf = [fixed](const rtFixedShapes::Shape& s, std::vector<cdb::Rect>& out) {
        for (uint32_t k = 0; k < s.numParts; ++k)
            out.push_back(fixed->m_parts[s.firstPart + k].rect);
    };
    auto uncutOf = [fixed](const rtFixedShapes::Shape& s, std::vector<cdb::Rect>& out) {
        out.assign(fixed->m_uncut.begin() + s.firstUncut, fixed->m_uncut.begin() + s.firstUncut + s.numUncut);
    };

    // Whether an own pin sits at the shape's placement: the sorted list's
    // first entry of that master and placement, whatever its net.
    auto ownPlacement = [&](const rtFixedShapes::Shape& s) {
        OwnPin key;
        key.master = s.master;
        key.placement = s.xform;
        const auto it = std::lower_bound(m_own->begin(), m_own->end(), key, OwnPin::less);
        if (it == m_own->end())
            return false;
        const cdb::transform &a = it->placement, &b = s.xform;
        return it->master == s.master && a.m0 == b.m0 && a.m1 == b.m1 && a.m2 == b.m2 && a.m3 == b.m3
            && a.tx == b.tx && a.ty == b.ty;
    };
    fixed->visit(index, area, [&](const rtFixedShapes::Shape& s) {
        const bool left = s.net && isLeftPin(s.master, s.xform, s.net);
        // A pin of a left-out net that is also the route's own pin is kept, since it must still be
        // marked as own further down.
        if (collect ? !left : left && !isOwnPin(s.master, s.xform, s.net))
            return;
        rects.clear();
        partsOf(s, rects);
        // New corridors are worth cutting only for a blockage that sits at the same placement as
        // one of the net's pins; other blockages keep the parts prepared for everyone.
        if (!collect && m_options.ownCorridors && s.blockage && s.numUncut > 0 && named && ownPlacement(s)) {
            // The blockage's corridors are cut again: wider towards the
            // net's own pins, then towards the placement's other pins.
            ownParts.clear();
            otherParts.clear();
            fixed->visit(index, s.box, [&](const rtFixedShapes::Shape& o) {
                // Only true pins of the same instance take part: the blockage itself, shapes
                // without a net and other blockages are passed over.
                if (&o == &s || !o.net || o.blockage || o.numUncut > 0 || !samePlacement(o, s))
                    return;
                partsOf(o, isOwnPin(o.master, o.xform, o.net) ? ownParts : otherParts);
            });
            if (!ownParts.empty()) {
                std::vector<cdb::Rect> cut;
                uncutOf(s, cut);
                // Own pins get a margin of the layer's spacing, other pins a margin of 0, so that
                // the room is made where this route has to enter.
                rtFixedShapes::carveCorridors(cut, ownParts, layer.m_spacing);
                rtFixedShapes::carveCorridors(cut, otherParts, 0);
                // A blockage that the carving used up entirely keeps its prepared parts instead of
                // vanishing.
                if (!cut.empty())
                    rects.swap(cut);
            }
        }
        const bool own = s.net && named && isOwnPin(s.master, s.xform, s.net);
        addRects(z, rects, own, s.net != nullptr, s.blockage && m_tech->m_obsMinSpacing);
        // Held for the table pass below, which runs after the visit. With m_obsMinSpacing set,
        // blockages carry the minWidth flag instead and need no second entry.
        if (!m_tech->m_obsMinSpacing && s.numUncut > 0)
            remembered.push_back(&s);
    });

    // The spacing tables see a blockage at its full width, although its
    // metal obstacles have corridors in them.
    if (collect || !named || !m_grid->m_tables || layer.m_tableWidths.empty() || remembered.empty())
        return;
    std::vector<cdb::Rect> cut;
    for (const rtFixedShapes::Shape* s : remembered) {
        ownParts.clear();
        fixed->visit(index, s->box, [&](const rtFixedShapes::Shape& o) {
            if (&o != s && o.net && o.numUncut == 0 && samePlacement(o, *s) && isOwnPin(o.master, o.xform, o.net))
                partsOf(o, ownParts);
        });
        uncutOf(*s, cut);
        // The width is the greatest short side among the uncut rectangles and is taken before the
        // carving, which would make the blockage look narrower. Rectangles of 400 by 100 and 60 by
        // 300 give max(100, 60) = 100.
        int width = 0;
        for (const cdb::Rect& r : cut)
            width = std::max(width, int(std::min<int64_t>(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1)));
        // The opening uses the layer's largest spacing, wider than or equal to the one for metal,
        // because the table may ask for that much beside the pin.
        if (!ownParts.empty())
            rtFixedShapes::carveCorridors(cut, ownParts, layer.maxSpacing());
        for (const cdb::Rect& r : cut)
            if (rtOverlapsOpen(r, area) && inGuides(r))
                m_ownedGrid->addTableObstacle(z, r, width);
    }
}

// Without fixed shapes one hierarchical search covers all vias. With them the view's own via
// instances are read first, where softening is possible, and those inside instances then come from
// the index.
void rtRoute3D::addViaObstacles(const cdb::Rect& area)
{
    const bool collect = m_collect != nullptr;
    const rtFixedShapes* fixed = m_options.fixedShapes;
    if (!fixed) {
        rtHierObjs hits;
        m_view->dbGetHierOverlaps(hits, area, s_viaInstLayer, false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
            const cdb::dbObj* obj = hit->m_obj;
            if (!obj || obj->objType() != s_obstacleViaInstType)
                continue;
            const bool top = hit->m_cellView == m_view;
            // Vias of the route's own net are passed over entirely; unlike own wires and pins they
            // leave no own marks.
            if ((top && isIgnored(obj)) || isOwnNet(hit))
                continue;
            const bool left = isLeftOut(hit);
            if (collect ? !left || (top && !m_options.collectWires) : left)
                continue;
            const auto* vi = static_cast<const cdb::viaInst*>(obj);
            addViaParts(vi->getVia(), vi->origin(), vi->orient(), hit->m_transform);
        }
        return;
    }

    dbObjList<cdb::dbObj> found;
    m_view->dbGetOverlaps(found, area, s_viaInstLayer, false, false, false);
    for (cdb::dbObj* obj : found) {
        if (!obj || obj->objType() != s_obstacleViaInstType || isIgnored(obj))
            continue;
        const auto* vi = static_cast<const cdb::viaInst*>(obj);
        const cdb::net* net = vi->getNet();
        if (net && !m_net.empty() && namedAsRoute(net))
            continue;
        const bool left = isLeftNet(net);
        // A collection takes vias of left-out nets only, and only while wires are wanted, since a
        // top-level via counts as wiring.
        if (collect) {
            if (left && m_options.collectWires)
                addViaParts(vi->getVia(), vi->origin(), vi->orient(), cdb::transform());
            continue;
        }
        if (left)
            continue;
        const cdb::via* v = vi->getVia();
        if (!v)
            continue;
        if (m_options.softPartWeight > 0 && !m_options.hardDesign && net && !net->isSpecial()) {
            bool soft = true;
            // The via is softened as a whole or not at all: one rectangle outside the soft area
            // makes every part of it hard. Without softInArea no position is tested.
            if (m_options.softInArea)
                for (const cdb::via::layerEntry* e = v->layers(); e && soft; e = e->m_next)
                    soft = rtContains(m_options.softArea,
                                      viaRect(e->m_rect, vi->origin(), vi->orient(), cdb::transform()));
            if (soft) {
                for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
                    // A cut has no router layer, so its index fails the range test and the cut
                    // adds nothing; a soft via costs through its metal alone.
                    const int z = m_tech->layerIndex(e->m_layer);
                    if (z >= m_grid->m_zlo && z <= m_grid->m_zhi)
                        addSoft(z, viaRect(e->m_rect, vi->origin(), vi->orient(), cdb::transform()));
                }
                continue;
            }
        }
        addViaParts(v, vi->origin(), vi->orient(), cdb::transform());
    }
    found.clear();

    if (fixed->m_vias.shapes.empty())
        return;
    fixed->visit(fixed->m_vias, area, [&](const rtFixedShapes::Shape& s) {
        if (s.net && !m_net.empty() && isOwnPin(s.master, s.xform, s.net))
            return;
        const bool left = s.net && isLeftPin(s.master, s.xform, s.net);
        // Lets through left-out nets in a collection and all others in a lattice build. The
        // route's own pins have already returned above.
        if (left != collect)
            return;
        for (uint32_t k = 0; k < s.numParts; ++k) {
            const rtFixedShapes::Part& part = fixed->m_parts[s.firstPart + k];
            // A part with layer -1 is a cut. A pad equal to one of the route's terminal shapes is
            // dropped, as blocking it would close the end point.
            if (part.layer == -1)
                addCut(part.cut, part.rect);
            else if (!terminalShape(part.layer, part.rect))
                addMetal(part.layer, part.rect);
        }
    });
}

// The result is kept per definition and orientation, without the instance's origin, so that one
// entry serves every instance. Map entries do not move when others are added, which keeps
// m_lastTurned and the returned reference valid.
const rtRoute3D::TurnedVia& rtRoute3D::turnedVia(const cdb::via* via, orient_t orient)
{
    if (m_lastTurned && m_lastTurned->via == via && m_lastTurned->orient == orient)
        return *m_lastTurned;
    const auto key = std::make_pair(via, int(orient));
    if (auto found = m_turnedVias.find(key); found != m_turnedVias.end()) {
        m_lastTurned = &found->second;
        return found->second;
    }
    // The orientation's coefficients are 0 and +-1: the turned corners are
    // whole numbers, which the placement's arithmetic keeps exact.
    const cdb::transform turn(orient, 1.0, cdb::Point(0, 0));
    TurnedVia t{via, orient, turn.m0 == 1 && turn.m1 == 0 && turn.m2 == 0 && turn.m3 == 1, {}};
    for (const cdb::via::layerEntry* e = via->layers(); e; e = e->m_next) {
        const cdb::Rect& r = e->m_rect;
        // The corners may come out in reverse order. With m0 = m3 = 0, m1 = 1 and m2 = -1 the
        // rectangle (-10, -20, 10, 20) becomes the corners (20, -10) and (-20, 10); addViaParts
        // orders them after adding the origin.
        TurnedShape shape{int64_t(turn.m0) * r.x1 + int64_t(turn.m2) * r.y1,
                          int64_t(turn.m1) * r.x1 + int64_t(turn.m3) * r.y1,
                          int64_t(turn.m0) * r.x2 + int64_t(turn.m2) * r.y2,
                          int64_t(turn.m1) * r.x2 + int64_t(turn.m3) * r.y2,
                          r,
                          -1,
                          -1};
        viaLayer(*m_tech, e->m_layer, shape.z, shape.cut);
        t.shapes.push_back(shape);
    }
    m_lastTurned = &m_turnedVias.emplace(key, std::move(t)).first->second;
    return *m_lastTurned;
}

void rtRoute3D::addViaParts(const cdb::via* via, const cdb::Point& origin, orient_t orient,
                            const cdb::transform& placement)
{
    if (!via)
        return;
    // A null via has to be turned away before this call, which reads the via's layer list.
    const TurnedVia& t = turnedVia(via, orient);
    // Upright at the origin 0, 0 the turn is the identity, which leaves a
    // rectangle as it is; any other turn orders its corners.
    const bool asIs = t.upright && origin.x == 0 && origin.y == 0;
    for (const TurnedShape& s : t.shapes) {
        cdb::Rect r = s.raw;
        if (!asIs) {
            // Continues the example in turnedVia: at origin (100, 50) the corners become (120, 40)
            // and (80, 60), and ordering them gives (80, 40, 120, 60).
            const int x1 = clampCoord(s.x1 + origin.x), y1 = clampCoord(s.y1 + origin.y);
            const int x2 = clampCoord(s.x2 + origin.x), y2 = clampCoord(s.y2 + origin.y);
            r = cdb::Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
        }
        r = rtPlaceRect(r, placement);
        if (s.z >= 0) {
            if (!terminalShape(s.z, r))
                addMetal(s.z, r);
        } else if (s.cut >= 0) {
            addCut(s.cut, r);
        }
    }
}

// The common end of the shape paths. A collection records everything with its flags and applies
// neither guides nor terminal tests; a lattice build marks own shapes and blocks the rest.
void rtRoute3D::addRects(int z, const std::vector<cdb::Rect>& rects, bool own, bool pin, bool minWidth)
{
    if (m_collect) {
        for (const cdb::Rect& r : rects)
            m_collect->metal.push_back(rtGridShapes::Metal{z, r, uint8_t(pin), uint8_t(minWidth)});
        return;
    }
    rtGrid3D& grid = *m_ownedGrid;
    // Foreign pins make the layer above them costly, so that wires tend to leave access free. This
    // is off when pin areas are given explicitly, and the top layer has nothing above it.
    const bool costAbove = pin && !own && !m_options.pinAreas && m_costs.overPin > 0 && z < grid.m_zhi;
    for (const cdb::Rect& r : rects) {
        // Comes before the guide test, so own and terminal shapes are marked even outside the
        // guides. A shape equal to a terminal counts as own whatever its net, and m_marked keeps
        // the list of what was marked.
        if (own || terminalShape(z, r)) {
            grid.markOwn(z, r, m_ownMarks, 1);
            m_marked.emplace_back(z, r);
            continue;
        }
        if (!inGuides(r))
            continue;
        grid.addMetalObstacle(z, r, minWidth);
        if (costAbove)
            grid.blockRange(z + 1, r.x1, r.x2, r.y1, r.y2, rtGrid3D::Costed, nullptr);
    }
}

void rtRoute3D::addMetal(int z, const cdb::Rect& r)
{
    if (m_collect)
        m_collect->metal.push_back(rtGridShapes::Metal{z, r, 0, 0});
    else if (inGuides(r))
        m_ownedGrid->addMetalObstacle(z, r, false);
}

void rtRoute3D::addCut(int cut, const cdb::Rect& r)
{
    if (m_collect)
        m_collect->cuts.emplace_back(cut, r);
    else if (inGuides(r))
        m_ownedGrid->addCutObstacle(cut, r);
}

// Splits a rectangle at the soft area: the inside becomes a cost through addSoft, the outside is
// appended to hard, which the caller must have emptied and must add itself. Without softInArea
// everything is soft.
void rtRoute3D::addSoftPart(int z, const cdb::Rect& r, std::vector<cdb::Rect>& hard)
{
    if (!m_options.softInArea) {
        addSoft(z, r);
        return;
    }
    const cdb::Rect& a = m_options.softArea;
    if (rtContains(a, r)) {
        addSoft(z, r);
        return;
    }
    if (!rtOverlapsOpen(r, a)) {
        hard.push_back(r);
        return;
    }
    addSoft(z, cdb::Rect(std::max(r.x1, a.x1), std::max(r.y1, a.y1), std::min(r.x2, a.x2), std::min(r.y2, a.y2)));
    // The pieces outside the area: full-height strips left and right, then
    // within the area's x range the strips below and above.
    auto piece = [&hard](int x1, int y1, int x2, int y2) {
        // An empty piece is dropped here, which lets the four calls below ignore on which sides
        // the rectangle sticks out.
        if (x1 < x2 && y1 < y2)
            hard.push_back(cdb::Rect(x1, y1, x2, y2));
    };
    // For r = (0, 0, 100, 20) and the area (30, 5, 60, 50), (30, 5, 60, 20) is soft. Hard are (0,
    // 0, 30, 20), (60, 0, 100, 20) and (30, 0, 60, 5); the strip above would run from 50 to 20 and
    // is dropped.
    const int xlo = std::max(r.x1, a.x1), xhi = std::min(r.x2, a.x2);
    piece(r.x1, r.y1, a.x1, r.y2);
    piece(a.x2, r.y1, r.x2, r.y2);
    piece(xlo, r.y1, xhi, a.y1);
    piece(xlo, a.y2, xhi, r.y2);
}

// Records one soft rectangle twice: as a cost box for the search, and as a pad in the bins for
// softPadHit. The rectangle is first grown by the clearance a wire would have to keep from it.
void rtRoute3D::addSoft(int z, const cdb::Rect& r)
{
    if (!inGuides(r) || z < 0 || size_t(z) >= m_tech->m_layers.size())
        return;
    const rtLayer& l = m_tech->m_layers[size_t(z)];
    const bool tableOn = m_options.tableSoft && m_options.tableMode && !l.m_tableWidths.empty();
    int64_t grow = l.m_spacing;
    // Soft metal is not put on the lattice as an obstacle, so line-end clearance has to be
    // contained in the growth. Spacing 100, line-end space 120 and line-end reach 90 give a growth
    // of 120.
    if (m_options.eolKeepouts && l.m_eolSpace > 0)
        grow = std::max<int64_t>({grow, l.m_eolSpace, l.m_eolWithin});
    if (tableOn) {
        const int64_t side = std::min(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1);
        grow = std::max<int64_t>(grow, l.spacingFor(int(std::clamp<int64_t>(side, 0, INT_MAX)), INT_MAX));
    }
    const cdb::Rect grown = grownBy(r, grow);
    m_options.costBoxes.push_back(CostBox{z, grown, m_options.softPartWeight, true});

    const int zlo = m_grid->m_zlo, zhi = m_grid->m_zhi;
    // The cost box is kept for any layer of the technology, but the bins exist only for the layers
    // of the lattice.
    if (z < zlo || z > zhi)
        return;
    const cdb::Rect& window = m_grid->m_window;
    // The first pad sizes the bins for all layers. A lowest pitch of 200 gives a step of 1600, and
    // a window of 100000 by 50000 then has 63 by 32 bins on each layer.
    if (m_softPads.empty()) {
        int64_t step = std::max<int64_t>(8 * int64_t(m_tech->m_layers[size_t(zlo)].m_pitch), 1);
        const int64_t width = std::max<int64_t>(int64_t(window.x2) - window.x1, 0);
        const int64_t height = std::max<int64_t>(int64_t(window.y2) - window.y1, 0);
        // A lowest layer without a pitch would ask for a bin per unit of a
        // wide window: the step grows until the bins of a layer stay few.
        auto tooMany = [&] {
            const int64_t nx = width / step + 1, ny = height / step + 1;
            // The single counts are tested before the product, which could otherwise overflow.
            // With a pitch of 0 the same window starts at step 1 and doubles up to 256, where 391
            // * 196 = 76636 bins fit the limit.
            return nx > s_maxSoftBins || ny > s_maxSoftBins || nx * ny > s_maxSoftBins;
        };
        while (tooMany())
            step *= 2;
        m_softStep = int(std::min<int64_t>(step, INT_MAX));
        m_softNx = int(width / m_softStep + 1);
        m_softNy = int(height / m_softStep + 1);
        m_softBins.assign(size_t(m_softNx) * size_t(m_softNy) * size_t(zhi - zlo + 1), {});
    }
    const int pad = int(m_softPads.size());
    m_softPads.push_back(grown);
    auto bin = [&](int64_t c, int64_t low, int n) {
        // Coordinates outside the window fall into the edge bins. softPadHit must use the same
        // formula, or a pad and a query that overlap could look in different bins.
        return int(std::clamp<int64_t>((c - low) / m_softStep, 0, n - 1));
    };
    const int x0 = bin(grown.x1, window.x1, m_softNx), x1 = bin(grown.x2, window.x1, m_softNx);
    const int y0 = bin(grown.y1, window.y1, m_softNy), y1 = bin(grown.y2, window.y1, m_softNy);
    // The pad's index goes into every bin its box touches; bins run along x, then y, then layer.
    for (int iy = y0; iy <= y1; ++iy)
        for (int ix = x0; ix <= x1; ++ix)
            m_softBins[size_t(ix) + size_t(m_softNx) * (size_t(iy) + size_t(m_softNy) * size_t(z - zlo))].push_back(pad);
}

// Tells whether a rectangle comes too close to a soft pad on the layer. The pads already contain
// at least the base spacing, so the query grows only by what its own width demands beyond that.
bool rtRoute3D::softPadHit(int z, const cdb::Rect& r) const
{
    // Before the first pad there are no bins, and the clamp in bin would get an upper bound of -1.
    if (m_softPads.empty() || z < m_grid->m_zlo || z > m_grid->m_zhi)
        return false;
    const rtLayer& l = m_tech->m_layers[size_t(z)];
    cdb::Rect q = r;
    if (m_options.tableSoft && m_options.tableMode && !l.m_tableWidths.empty()) {
        const int64_t side = std::min(int64_t(r.x2) - r.x1, int64_t(r.y2) - r.y1);
        // If the table asks for 300 at this width and the base spacing is 100, the query grows by
        // 200; a table value at or below the base leaves it as it is.
        const int64_t extra = int64_t(l.spacingFor(int(std::clamp<int64_t>(side, 0, INT_MAX)), INT_MAX)) - l.m_spacing;
        if (extra > 0)
            q = grownBy(r, extra);
    }
    const cdb::Rect& window = m_grid->m_window;
    auto bin = [&](int64_t c, int64_t low, int n) {
        return int(std::clamp<int64_t>((c - low) / m_softStep, 0, n - 1));
    };
    const int x0 = bin(q.x1, window.x1, m_softNx), x1 = bin(q.x2, window.x1, m_softNx);
    const int y0 = bin(q.y1, window.y1, m_softNy), y1 = bin(q.y2, window.y1, m_softNy);
    const size_t slot = size_t(z - m_grid->m_zlo);
    // A pad that spans several bins may be tested more than once, which changes nothing, as the
    // first overlap ends the search.
    for (int iy = y0; iy <= y1; ++iy)
        for (int ix = x0; ix <= x1; ++ix)
            for (int pad : m_softBins[size_t(ix) + size_t(m_softNx) * (size_t(iy) + size_t(m_softNy) * slot)])
                if (rtOverlapsOpen(m_softPads[size_t(pad)], q))
                    return true;
    return false;
}

// Replays a collected list the way addRects would have added it, including the cost above foreign
// pins, but without own-net, guide or soft tests: whatever is in the list blocks.
void rtRoute3D::addShapesOnly(rtGrid3D& grid, const rtGridShapes& shapes, const Costs& costs, const Options& options)
{
    for (const rtGridShapes::Metal& m : shapes.metal) {
        grid.addMetalObstacle(m.layer, m.box, m.minWidth);
        if (m.flag && !options.pinAreas && costs.overPin > 0 && m.layer < grid.m_zhi)
            grid.blockRange(m.layer + 1, m.box.x1, m.box.x2, m.box.y1, m.box.y2, rtGrid3D::Costed, nullptr);
    }
    for (const auto& [cut, r] : shapes.cuts)
        grid.addCutObstacle(cut, r);
    if (options.pinAreas && (costs.overPin > 0 || options.pinAreasHard))
        for (const auto& [z, r] : shapes.keepClear) {
            // Reservations may name layers beyond this lattice, so they are checked one by one.
            if (z < grid.m_zlo || z > grid.m_zhi)
                continue;
            if (options.pinAreasHard)
                grid.addMetalObstacle(z, r, false);
            else
                grid.blockRange(z, r.x1, r.x2, r.y1, r.y2, rtGrid3D::Costed, nullptr);
        }
}

void rtRoute3D::addShapes(rtGrid3D& grid, const rtGridShapes& shapes, const Costs& costs, const Options& options,
                          bool keepouts)
{
    addShapesOnly(grid, shapes, costs, options);
    if (keepouts && options.eolKeepouts) {
        // New metal changes where line ends are blocked. The four lists describe the old state
        // together and are emptied together, so that no earlier keepout remains beside the new
        // ones.
        grid.m_eolKeepouts.clear();
        grid.m_eolBuckets.clear();
        grid.m_eolTail.clear();
        grid.m_eolFlags.clear();
        grid.addEolKeepouts();
    }
    if (options.mergedWide)
        grid.addMergedWide();
}

// Takes every object given, whatever its net, and adds to out without clearing it. The entries
// carry no pin flag, so addShapesOnly will not put a cost above them.
void rtRoute3D::objectShapes(const rtTech& tech, const std::vector<cdb::dbObj*>& objects, const cdb::Rect& window,
                             rtGridShapes& out)
{
    std::vector<cdb::Rect> rects;
    for (const cdb::dbObj* obj : objects) {
        if (!obj)
            continue;
        if (obj->objType() == s_obstacleViaInstType) {
            const auto* vi = static_cast<const cdb::viaInst*>(obj);
            const cdb::via* v = vi->getVia();
            if (!v)
                continue;
            for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
                // The objects are read as belonging to the view itself, hence the identity
                // placement.
                const cdb::Rect r = viaRect(e->m_rect, vi->origin(), vi->orient(), cdb::transform());
                if (!rtOverlapsOpen(r, window))
                    continue;
                int z, cut;
                viaLayer(tech, e->m_layer, z, cut);
                if (z >= 0)
                    out.metal.push_back(rtGridShapes::Metal{z, r, 0, 0});
                else if (cut >= 0)
                    out.cuts.emplace_back(cut, r);
            }
            continue;
        }
        // An object other than a via instance is taken only on a router layer; one drawn on a cut
        // layer is skipped.
        const int z = tech.layerIndex(obj->layer());
        if (z < 0)
            continue;
        rtShapeRects(obj, cdb::transform(), rects);
        for (const cdb::Rect& r : rects)
            if (rtOverlapsOpen(r, window))
                out.metal.push_back(rtGridShapes::Metal{z, r, 0, 0});
    }
}
