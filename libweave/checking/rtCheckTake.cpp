// Copies of the design for the rule check: the objects near an area per
// routing layer with their groups, one net's metal per layer, and the
// snapshots that bundle both.

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "grRoute.h"
#include "rtCheckSnapshot.h"
#include "rtCheckTimers.h"
#include "rtNetGeometry.h"
#include "rtNetPinIndex.h"
#include "rtHierObjs.h"
#include "rtNetCheck.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

double takeSecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Both sides must be strictly longer than zero, so a rectangle from x 10 to x 10 fails, and so
// does one whose corners are swapped.
bool solidRect(const cdb::Rect& r) { return r.x1 < r.x2 && r.y1 < r.y2; }

// Empty rectangles take no part in any check.
void dropEmptyRects(std::vector<cdb::Rect>& rects)
{
    rects.erase(std::remove_if(rects.begin(), rects.end(), [](const cdb::Rect& r) { return !solidRect(r); }),
                rects.end());
}

// The tests run from the pin outwards to the port list of its master pin. Once this is true,
// checkTakeNet follows the same pointers without testing them again.
bool resolvedPin(const cdb::instPin* ip)
{
    return ip && ip->isResolved() && ip->getInst() && ip->masterPin() && ip->masterPin()->ports();
}

// Appends one nearby object to out for every object the hierarchical search
// finds in window on the layer number that has rectangles (rectsOf(object,
// placement, rects)). isVia: the number is the via instances'; boundary:
// the layer's boundary purpose, where objects without a net inside
// instances are blockages.
template <class F>
void takeHits(cdb::cellView* view, const cdb::Rect& window, short number, bool isVia, bool boundary, F&& rectsOf,
              std::vector<rtCheckObj>& out)
{
    rtHierObjs hits;
    // This is a borrowed scratch vector. rectsOf refills it for each hit, and the record below
    // copies it instead of moving it, so its storage stays available for the next hit.
    std::vector<cdb::Rect>& rects = checkScratchRects();
    auto t0 = std::chrono::steady_clock::now();
    view->dbGetHierOverlaps(hits, window, number, false, 99, 0);
    t_CheckQuerySeconds += takeSecondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
        cdb::dbObj* obj = hit->m_obj;
        if (!obj)
            continue;
        rectsOf(obj, hit->m_transform, rects);
        dropEmptyRects(rects);
        // The search for via instances does not depend on the routing layer, so a via instance can
        // turn up for a layer on which it has no metal. It is dropped here, because a record
        // without rectangles would have no box to measure.
        if (rects.empty())
            continue;
        rtCheckObj o;
        o.top = hit->m_cellView == view;
        o.isVia = isVia;
        o.net = obj->getNet();
        o.reportNet = o.top ? o.net : nullptr;
        // Missing nets make a blockage only inside an instance and only in the boundary search. A
        // shape without a net in the checked view itself is never marked as one.
        o.blockage = !o.top && boundary && !o.net;
        o.holder = hit->m_cellView;
        // Objects of the view itself get the default transform, so all those of one net yield the
        // same group key in checkTakeNear.
        o.placement = o.top ? cdb::transform() : hit->m_transform;
        o.objType = obj->objType();
        o.object = obj;
        // The box bounds just the rectangles on this layer, not the whole object, which can reach
        // further on other layers.
        for (const cdb::Rect& r : rects)
            o.box.unionWith(r);
        o.rects = rects;
        out.push_back(std::move(o));
    }
    t_CheckBuildSeconds += takeSecondsSince(t0);
    t0 = std::chrono::steady_clock::now();
    // Released by hand so that the cost lands in its own timer instead of vanishing into the
    // destructor. The records do not point into the result list, they hold copies and the design's
    // own object pointers.
    hits.release();
    t_CheckFreeSeconds += takeSecondsSince(t0);
}

} // namespace

// Own metal is recognised by comparing placements coefficient by coefficient, so they have to come
// from this one function. Working a placement out in another way could differ in a rounding and
// make a net's own pin look foreign.
cdb::transform rtCheckOwn::placementOf(const cdb::inst* in)
{
    return rtInstPlacement(in);
}

// The sums are made in 64 bits and clamped afterwards, so growing a box near the end of the
// coordinate range cannot wrap around. Growing (100,100)-(200,200) by 30 gives (70,70)-(230,230).
cdb::Rect rtCheckGrown(const cdb::Rect& r, int64_t g)
{
    return rtClampRect(int64_t(r.x1) - g, int64_t(r.y1) - g, int64_t(r.x2) + g, int64_t(r.y2) + g);
}

void checkNetPins(const rtTech& tech, const cdb::net* net, int layer, const cdb::Rect& box,
                  std::vector<cdb::Rect>& out, const rtNetPinIndex* index)
{
    if (index)
        index->netPins(tech, net, layer, box, out);
    else
        rtNetPinsScan(tech, net, layer, box, out);
}

bool checkNetCheckable(cdb::net* net, bool specialNets)
{
    // A net that has pins but a null shape list is turned away here too, so rtCheckSnapshotTake
    // records it as skipped.
    if (!net || !net->shapes())
        return false;
    return !net->isSpecial() || (specialNets && !grRoute::isSupplyNet(net));
}

// Pins and the own list are taken whole even when area is given; the window limits just the net's
// shapes and their cuts. The field skip is not touched, so the caller sets it.
void checkTakeNet(const rtTech& tech, cdb::net* net, const cdb::Rect* area, bool spacingTable,
                  bool shortsAndSpacing, rtCheckNetMetal& out)
{
    const size_t n = tech.m_layers.size();
    out.net = net;
    // Resizing and then clearing, instead of assigning new vectors, lets a caller reuse one record
    // for many nets and keep the memory of the inner lists.
    out.pins.resize(n);
    out.routed.resize(n);
    for (size_t z = 0; z < n; ++z) {
        out.pins[z].clear();
        out.routed[z].clear();
    }
    out.own.clear();
    // Cuts are spaced as part of shorts and spacing.
    const size_t cuts = shortsAndSpacing ? tech.m_cuts.size() : 0;
    out.cuts.resize(cuts);
    for (std::vector<cdb::Rect>& c : out.cuts)
        c.clear();
    // A null net still leaves a record with one empty list per layer, so it can be indexed like
    // the others.
    if (!net)
        return;

    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!resolvedPin(ip))
                continue;
            const cdb::inst* in = ip->getInst();
            rtCheckOwn own;
            own.master = in->master();
            own.placement = rtCheckOwn::placementOf(in);
            own.masterNet = ip->masterPin()->getNet();
            // Recorded before the shapes are looked at, so a pin with no metal on a router layer
            // still identifies its instance's metal as the net's own.
            out.own.push_back(own);
            for (const cdb::shape* s : *ip->masterPin()->ports()) {
                const int z = s ? tech.layerIndex(s->layer()) : -1;
                // A pin shape counts as its placed bounding box, whatever its outline. It uses the
                // placement just stored in own, so both describe the same position.
                const cdb::Rect placed = z >= 0 ? rtPlaceRect(s->bBox(), own.placement) : cdb::Rect();
                if (z >= 0 && size_t(z) < n && solidRect(placed))
                    out.pins[size_t(z)].push_back(placed);
            }
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins())
            if (p && p->ports())
                for (const cdb::shape* s : *p->ports()) {
                    const int z = s ? tech.layerIndex(s->layer()) : -1;
                    if (z >= 0 && size_t(z) < n && solidRect(s->bBox()))
                        out.pins[size_t(z)].push_back(s->bBox());
                }

    cdb::Rect window;
    if (area) {
        int64_t margin = 0;
        // One window serves all layers, because an object such as a via instance has metal on
        // several of them. The margin is therefore the largest that one layer asks for.
        for (const rtLayer& l : tech.m_layers) {
            int64_t m = std::max<int64_t>(spacingTable && !l.m_tableWidths.empty() ? l.maxSpacing() : 0,
                                          int64_t(l.m_eolWithin) + l.m_eolSpace);
            m = std::max<int64_t>(m, shortsAndSpacing ? l.m_spacing : 0);
            // The quotient is the length at which a wire of width m_width reaches the minimum
            // area. With area 40000, width 100, pitch 200 and a largest rule distance of 200, m
            // becomes 200 + 400 + 400 = 1000. A width below 1 would divide by zero, so it adds
            // nothing.
            m += (l.m_width >= 1 ? l.m_minArea / l.m_width : 0) + 2 * int64_t(l.m_pitch);
            margin = std::max(margin, m);
        }
        for (size_t c = 0; c < cuts; ++c)
            margin = std::max<int64_t>(margin, tech.m_cuts[c].spacing);
        window = rtCheckGrown(*area, margin);
    }
    if (!net->shapes())
        return;
    std::vector<cdb::Rect>& rects = checkScratchRects();
    for (const cdb::dbObj* obj : *net->shapes()) {
        if (!obj)
            continue;
        const int type = obj->objType();
        // Type 5 objects that are ports stay out of the routed metal; port shapes of the net's own
        // pins were put into pins above.
        const bool rect = type == 5 && !static_cast<const cdb::shape*>(obj)->isPort();
        if (!(type == 8 || type == 10 || type == 16 || type == 17 || rect))
            continue;
        if (area && !rtOverlapsOpen(obj->bBox(), window))
            continue;
        for (size_t z = 0; z < n; ++z) {
            objRects(obj, cdb::transform(), tech, int(z), rects);
            dropEmptyRects(rects);
            out.routed[z].insert(out.routed[z].end(), rects.begin(), rects.end());
        }
        for (size_t c = 0; c < cuts; ++c) {
            checkCutRects(obj, cdb::transform(), tech, c, rects);
            dropEmptyRects(rects);
            out.cuts[c].insert(out.cuts[c].end(), rects.begin(), rects.end());
        }
    }
}

void checkCutRects(const cdb::dbObj* obj, const cdb::transform& xf, const rtTech& tech, size_t cut,
                   std::vector<cdb::Rect>& out)
{
    // Cleared before the early returns, because callers pass the same vector again and again: a
    // cut without a layer must not hand back the rectangles of the cut before it.
    out.clear();
    if (!obj || cut >= tech.m_cuts.size() || tech.m_cuts[cut].layer < 0)
        return;
    const short number = tech.m_cuts[cut].layer;
    // A via instance carries shapes on several layers, so its shapes are filtered by layer number
    // instead of comparing the layer of the instance itself.
    if (obj->objType() == 10) {
        viaInstRects(static_cast<const cdb::viaInst*>(obj), xf, [number](short n) { return n == number; }, out);
        return;
    }
    if (obj->layer() != number || (obj->objType() == 8 && obj->nPoints() < 2))
        return;
    rtShapeRects(obj, xf, out);
}

// Appends without clearing. Two searches are needed, as cuts come either as shapes drawn on the
// cut's layer or inside via instances. The records get neither a blockage mark nor groupRects,
// which checkTakeNear alone fills in.
void checkFindCuts(cdb::cellView* view, const rtTech& tech, size_t cut, const cdb::Rect& window,
                   std::vector<rtCheckObj>& out)
{
    if (!view || cut >= tech.m_cuts.size() || tech.m_cuts[cut].layer < 0)
        return;
    auto rectsOf = [&](const cdb::dbObj* obj, const cdb::transform& xf, std::vector<cdb::Rect>& rects) {
        checkCutRects(obj, xf, tech, cut, rects);
    };
    takeHits(view, window, tech.m_cuts[cut].layer, false, false, rectsOf, out);
    takeHits(view, window, 4093, true, false, rectsOf, out);
}

void checkTakeNearCuts(cdb::cellView* view, const rtTech& tech, const cdb::Rect& area,
                       std::vector<std::vector<rtCheckObj>>& out)
{
    out.resize(tech.m_cuts.size());
    for (auto& l : out)
        l.clear();
    // A cut without a spacing rule keeps its empty list, so that index c means the same cut in out
    // and in m_cuts. A spacing of 70 searches 72 units around area.
    for (size_t c = 0; c < tech.m_cuts.size(); ++c)
        if (tech.m_cuts[c].spacing > 0)
            checkFindCuts(view, tech, c, rtCheckGrown(area, int64_t(tech.m_cuts[c].spacing) + 2), out[c]);
}

void checkTakeNear(cdb::cellView* view, const rtTech& tech, bool endOfLine, bool spacingTable,
                   bool shortsAndSpacing, const cdb::Rect& area, std::vector<std::vector<rtCheckObj>>& out,
                   const rtNetPinIndex* pins)
{
    const size_t n = tech.m_layers.size();
    out.resize(n);
    for (auto& l : out)
        l.clear();
    // Returning after the resize leaves one empty list per layer instead of results from an
    // earlier call.
    if (!view)
        return;
    for (size_t z = 0; z < n; ++z) {
        const rtLayer& layer = tech.m_layers[z];
        const bool eolOn = endOfLine && layer.m_eolSpace > 0;
        const bool tableOn = spacingTable && !layer.m_tableWidths.empty();
        if (!shortsAndSpacing && !eolOn && !tableOn)
            continue;
        // The margin is the largest that a rule in force needs, not their sum, since each rule
        // looks from the area on its own. With m_eolWithin 50, m_eolSpace 100, a table spacing of
        // 200 and m_spacing 100 the candidates are 302, 202 and 102, so the window grows by 302.
        int64_t margin = eolOn ? 2 * int64_t(layer.m_eolWithin) + 2 * int64_t(layer.m_eolSpace) + 2 : 0;
        margin = std::max<int64_t>(margin, tableOn ? int64_t(layer.maxSpacing()) + 2 : 0);
        margin = std::max<int64_t>(margin, shortsAndSpacing ? int64_t(layer.m_spacing) + 2 : 0);
        const cdb::Rect window = rtCheckGrown(area, margin);
        std::vector<rtCheckObj>& list = out[z];

        // The position decides how the hits are marked: index 2 is the boundary search and index 3
        // the via instances. With {15, 15, -1, 4093} the second entry is skipped as a repeat and
        // the third as unset, which leaves two searches.
        const short numbers[4] = {layer.m_num, layer.m_pinNum, layer.m_boundaryNum, 4093};
        for (int k = 0; k < 4; ++k) {
            const short number = numbers[k];
            // A layer number met before would find the same objects again.
            if (number < 0 || std::find(numbers, numbers + k, number) != numbers + k)
                continue;
            takeHits(view, window, number, k == 3, k == 2,
                     [&](const cdb::dbObj* obj, const cdb::transform& xf, std::vector<cdb::Rect>& rects) {
                         objRects(obj, xf, tech, int(z), rects);
                     },
                     list);
        }

        // Groups: the objects of one net in one placement are measured as
        // one body.
        auto t0 = std::chrono::steady_clock::now();
        using GroupKey = std::tuple<const cdb::cellView*, const cdb::net*, int, int, int, int>;
        std::map<GroupKey, std::vector<size_t>> groups;
        for (size_t i = 0; i < list.size(); ++i) {
            rtCheckObj& o = list[i];
            // Top-level objects without a net and via instances inside instances stand alone.
            // Objects without a net inside an instance are grouped, so the blockages of one placed
            // master form one body.
            const bool grouped = (o.top && o.net) || (!o.top && !o.isVia);
            if (!grouped) {
                o.groupRects = o.rects;
                continue;
            }
            const cdb::Point a = rtPlacePoint(cdb::Point(0, 0), o.placement);
            // Two placed points stand in for the whole placement in the key. The first gives the
            // offset; the second has unequal coordinates, so each rotation and mirroring sends it
            // elsewhere. At offset (500,500) it lands on (1500,2500) unrotated and on (-1500,1500)
            // after a quarter turn.
            const cdb::Point b = rtPlacePoint(cdb::Point(1000, 2000), o.placement);
            groups[GroupKey(o.holder, o.net, a.x, a.y, b.x, b.y)].push_back(i);
        }
        // Top-level objects with a net by low x, for the groups inside
        // instances that take the top-level metal over them.
        std::vector<size_t> tops;
        int topWidth = 0;
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].top && list[i].net) {
                tops.push_back(i);
                topWidth = std::max(topWidth, rtClampCoord(int64_t(list[i].box.x2) - list[i].box.x1));
            }
        // Sorting touches the indices and not list, because groups already refers to positions in
        // list.
        std::stable_sort(tops.begin(), tops.end(), [&](size_t a, size_t b) { return list[a].box.x1 < list[b].box.x1; });
        std::vector<cdb::Rect> extra, all;
        for (const auto& [key, members] : groups) {
            // Holder, net and placement are part of the key, so the first member answers for all
            // of them whether the group is top level and which net it has.
            const rtCheckObj& f = list[members.front()];
            extra.clear();
            // The pins of the net join its top-level group, as a wire and the pin it lands on are
            // one piece of metal. They can repeat rectangles the search found, so the areas in
            // groupRects cannot simply be added up.
            if (f.top) {
                const auto tp = std::chrono::steady_clock::now();
                checkNetPins(tech, f.net, int(z), window, extra, pins);
                t_CheckPinsSeconds += takeSecondsSince(tp);
            } else if (f.net) {
                cdb::Rect bound;
                for (size_t m : members)
                    bound.unionWith(list[m].box);
                // No top-level object is wider than topWidth, so one starting further left cannot
                // reach the group. With bound starting at 1000 and topWidth 400, the scan begins
                // at x 600; an object starting at 599 ends at 999 at the latest.
                const int64_t from = int64_t(bound.x1) - topWidth;
                auto first = std::partition_point(tops.begin(), tops.end(),
                                                  [&](size_t i) { return list[i].box.x1 < from; });
                for (auto it = first; it != tops.end() && list[*it].box.x1 <= bound.x2; ++it) {
                    const rtCheckObj& c = list[*it];
                    if (!rtOverlapsOpen(c.box, bound))
                        continue;
                    for (const cdb::Rect& r : c.rects)
                        for (size_t m : members)
                            if (std::any_of(list[m].rects.begin(), list[m].rects.end(),
                                            [&](const cdb::Rect& g) { return rtOverlapsOpen(r, g); })) {
                                extra.push_back(r);
                                // Leaves the loop over members only, so a rectangle is added once
                                // even when it lies over several of them.
                                break;
                            }
                }
            }
            all.clear();
            for (size_t m : members)
                all.insert(all.end(), list[m].rects.begin(), list[m].rects.end());
            all.insert(all.end(), extra.begin(), extra.end());
            // Each member gets its own full copy, which lets a record be read alone on another
            // thread, at the price of memory that grows with members times rectangles.
            for (size_t m : members)
                list[m].groupRects = all;
        }
        // This time includes the pin lookups, which t_CheckPinsSeconds counts as well, so the two
        // must not be added.
        t_CheckGroupSeconds += takeSecondsSince(t0);
    }
}

void rtCheckSnapshotTake(cdb::cellView* view, const rtTech& tech, bool minArea, bool endOfLine, bool spacingTable,
                         bool specialNets, const std::vector<cdb::net*>& nets, const cdb::Rect& area,
                         bool shortsAndSpacing, rtCheckSnapshot& out, const rtNetPinIndex* pins)
{
    out.area = area;
    out.minArea = minArea;
    out.endOfLine = endOfLine;
    out.spacingTable = spacingTable;
    out.specialNets = specialNets;
    out.shortsAndSpacing = shortsAndSpacing;
    checkTakeNear(view, tech, endOfLine, spacingTable, shortsAndSpacing, area, out.near, pins);
    // A snapshot can be taken again into the same object, and without this the cuts of the earlier
    // one would survive when shorts and spacing are off.
    out.nearCuts.clear();
    if (shortsAndSpacing)
        checkTakeNearCuts(view, tech, area, out.nearCuts);
    // Entry i belongs to nets[i], including null and skipped nets.
    out.metal.assign(nets.size(), rtCheckNetMetal());
    for (size_t i = 0; i < nets.size(); ++i) {
        rtCheckNetMetal& m = out.metal[i];
        m.net = nets[i];
        // For a skipped net the per-layer lists stay without entries, not just empty per layer, so
        // a reader has to test skip before indexing them by layer.
        m.skip = !checkNetCheckable(nets[i], specialNets);
        if (!m.skip)
            checkTakeNet(tech, nets[i], &area, spacingTable, shortsAndSpacing, m);
    }
}

void rtCheckSnapshotDropCuts(rtCheckSnapshot& snapshot)
{
    // Both sides go together, the cuts nearby and those of each net. The flag shortsAndSpacing
    // keeps its value, so it does not tell whether cuts are present.
    snapshot.nearCuts.clear();
    for (rtCheckNetMetal& m : snapshot.metal)
        m.cuts.clear();
}
