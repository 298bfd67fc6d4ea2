// The work of one search-and-repair clip on a worker: whether it needs work,
// its nets and pins, its clip grid, a rule-check snapshot of its
// surroundings, the route-and-check queue, and the decision to write it back
// or put it back. Reads the design and the router only.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <unordered_map>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ViaInst.h"
#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtTech.h"
#include "rtTrClip.h"
#include "rtTrClipPins.h"
#include "rtTrClipWork.h"
#include "rtTrGridEnv.h"
#include "rtUtils.h"

namespace {

// Strict on both axes, so rectangles that merely share an edge do not overlap: x ranges 0..100 and
// 100..200 give max 100 < min 100, which is false. A rectangle of zero width or height overlaps
// nothing.
bool cwOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return std::max(a.x1, b.x1) < std::min(a.x2, b.x2) && std::max(a.y1, b.y1) < std::min(a.y2, b.y2);
}

cdb::Rect cwGrow(const cdb::Rect& r, int64_t g)
{
    // The sums are made in 64 bits, so a box close to the end of the coordinate range cannot wrap
    // before it is clamped.
    return rtClampRect(int64_t(r.x1) - g, int64_t(r.y1) - g, int64_t(r.x2) + g, int64_t(r.y2) + g);
}

// The closed counterpart of cwOverlap: a shared edge or corner counts. A net whose pins just reach
// the border of the halo is therefore still looked at.
bool cwTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}

bool cwInClip(const cdb::Point& p, const cdb::Rect& b, bool halfOpen)
{
    if (p.x < b.x1 || p.x > b.x2 || p.y < b.y1 || p.y > b.y2)
        return false;
    // With halfOpen a point on the right or top border is outside, so two clips that abut do not
    // both claim it. For a box from x 0 to 3000, x = 0 is inside and x = 3000 is not.
    return !halfOpen || (p.x != b.x2 && p.y != b.y2);
}

double cwSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

const rtTrWorkSettings& rtTrWorkSettings::fromEnv()
{
    // A function-local static is initialised once, even when several workers arrive together.
    // Changes to the environment after the first call have no effect.
    static const rtTrWorkSettings s = [] {
        rtTrWorkSettings v;
        v.earlySkip = rtTrEnvLong("ZEVOZEDAR_TRPASS_EARLYSKIP", 1) != 0;
        v.denseAt = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_DENSE", 20));
        v.as1 = rtTrEnvLong("ZEVOZEDAR_TRPASS_DENSEAS1", 1) != 0;
        v.openWhole = rtTrEnvLong("ZEVOZEDAR_TRPASS_OPENWHOLE", 1) != 0;
        v.gapAllPins = rtTrEnvLong("ZEVOZEDAR_TRPASS_GAPALLPINS", 0) != 0;
        v.allAps = rtTrEnvLong("ZEVOZEDAR_TRPASS_ALLAPS", 0) != 0;
        v.apVia = rtTrEnvLong("ZEVOZEDAR_TRPASS_APVIA", 1) != 0;
        v.noEdgeRuns = rtTrEnvLong("ZEVOZEDAR_TRPASS_NOEDGERUN", 0) != 0;
        v.blockSupply = rtTrEnvLong("ZEVOZEDAR_TRGRID_BLOCKSUPPLY", 1) != 0;
        v.reserveOut = rtTrEnvLong("ZEVOZEDAR_TRPASS_RESERVEOUT", 1) != 0;
        v.pinAreaFree = rtTrEnvLong("ZEVOZEDAR_TRPASS_PINAREAFREE", 1) != 0;
        v.exactGuides = rtTrEnvLong("ZEVOZEDAR_TRPASS_EXACTGUIDES", 0) != 0;
        v.gapGuideHard = rtTrEnvLong("ZEVOZEDAR_TRPASS_GAPGUIDEHARD", 1) != 0;
        v.gapGuideGrow = int(rtTrEnvLong("ZEVOZEDAR_TRPASS_GAPGUIDEGROW", 2));
        v.giveUpOn = rtTrEnvLong("ZEVOZEDAR_TRPASS_GIVEUP", 1) != 0;
        // At least 1, because the stop callback takes the route count modulo this value and 0
        // would divide by zero.
        v.progressEvery = int(std::max<long>(1, rtTrEnvLong("ZEVOZEDAR_TRPASS_GIVEUPEVERY", 100)));
        // Only the presence of the variable counts here, so setting it to 0 also turns the log on.
        // The same holds for keepAll and clipLog.
        v.progressLog = std::getenv("ZEVOZEDAR_TRPASS_PROGRESS") != nullptr;
        v.keepBest = rtTrEnvLong("ZEVOZEDAR_TRPASS_KEEPBEST", 1) != 0;
        v.keepBestOver = int(std::max<long>(0, rtTrEnvLong("ZEVOZEDAR_TRPASS_KEEPBESTOVER", 20)));
        v.keepAll = std::getenv("ZEVOZEDAR_TRPASS_KEEPALL") != nullptr;
        // A factor of at least 1 keeps trPutBack from holding a ripAll clip that had markers to
        // fewer than it started with.
        v.raKeep = int(std::max<long>(1, rtTrEnvLong("ZEVOZEDAR_TRPASS_RAKEEP", 5)));
        v.clipLog = std::getenv("ZEVOZEDAR_TRPASS_CLIPLOG") != nullptr;
        return v;
    }();
    return s;
}

// Changes the clip's mode when at least denseAt repair areas overlap the box grown by 500, and
// returns whether it did. Only clips from iteration 3 on that are not gap clips and have ripAll or
// early set are considered; a denseAt below 1 turns the rule off.
bool trDenseRule(rtDetailRouter::TrClip& clip, const std::vector<cdb::Rect>& repairAreas, const rtTrWorkSettings& s)
{
    if (s.denseAt < 1 || clip.iteration < 3 || clip.gapNet || !(clip.ripAll || clip.early))
        return false;
    const cdb::Rect check = cwGrow(clip.box, 500);
    int count = 0;
    // Counting stops at the threshold, as the exact number beyond it does not matter.
    for (const cdb::Rect& r : repairAreas)
        if (cwOverlap(r, check) && ++count >= s.denseAt)
            break;
    if (count < s.denseAt)
        return false;
    // The two kinds of clip move in opposite directions. One that already had ripAll loses it, so
    // its queue starts from the markers and only changed nets are handed back; an early one
    // becomes dense and gains ripAll.
    if (clip.ripAll) {
        clip.ripAll = false;
        return true;
    }
    clip.dense = true;
    clip.ripAll = true;
    if (s.as1) {
        clip.guided = true;
        clip.rounds = 3;
        clip.drcCost = 8;
        clip.markerCost = 8;
    }
    return true;
}

// Tells whether the clip's new routes are to be refused, from the marker counts before and after.
// Both counts must be final, including the swap to the best state seen during the queue.
bool trPutBack(const rtDetailRouter::TrClip& clip, const rtTrWorkSettings& s)
{
    if (s.keepAll || clip.gapNet)
        return false;
    // Tested before ripAll because trDenseRule sets both flags, and a dense clip must not get the
    // looser raKeep limit below.
    if (clip.dense)
        return clip.markersAfter > clip.markersBefore;
    // A full reroute may end with up to raKeep times the markers it began with. Before iteration 2
    // a start of 0 counts as 1: with raKeep 5, five markers are kept and six are put back. From
    // iteration 2 on, a start of 0 allows none. The product is made in 64 bits so a large factor
    // cannot overflow.
    if (clip.ripAll)
        return int64_t(clip.markersAfter)
               > int64_t(std::max(clip.markersBefore, clip.iteration < 2 ? 1 : 0)) * s.raKeep;
    return clip.markersAfter > clip.markersBefore;
}

// Leaves its whole result in clip; the design is read but not changed here. The steps build on
// each other: pins feed the grid, the grid's nets number the snapshot, and the queue's callbacks
// keep the snapshot equal to the grid's routes so that markers can be counted at any point. Clips
// that need no work return early with skipped set.
void rtDetailRouter::trClipWork(TrClip& clip)
{
    const auto t0 = std::chrono::steady_clock::now();
    const rtTrWorkSettings& S = rtTrWorkSettings::fromEnv();
    const rtTech& tech = *m_tech;
    const Options& o = m_options;
    const bool halfOpen = trHalfOpen();
    const cdb::Rect box = clip.box;
    // Markers are counted up to 500 outside the clip, since a route inside can break a rule
    // against metal just beyond the border.
    const cdb::Rect checkBox = cwGrow(box, 500);
    const cdb::Rect haloBox = cwGrow(box, 2000);
    const bool gap = clip.gapNet != nullptr;
    auto finish = [&] { clip.seconds = cwSince(t0); };

    // 1. Quiet clips.
    if (S.earlySkip && clip.iteration >= 2) {
        // From iteration 2 on, a clip with no listed area within 500 of its box is left before any
        // pin, grid or snapshot work is done.
        bool near = false;
        for (const cdb::Rect& r : m_trList)
            if (cwOverlap(r, checkBox)) {
                near = true;
                break;
            }
        if (!near) {
            clip.skipped = true;
            finish();
            return;
        }
    }
    // 2. Dense clips.
    trDenseRule(clip, m_trList, S);

    const std::vector<short> layers = trLayerList(tech);
    // 3. Where the nets' routing ends inside the clip.
    std::unordered_map<const cdb::net*, std::vector<rtPoint3>> endPoints;
    {
        // One object can be found on several layers; this set lets it add its end points once.
        std::set<const cdb::dbObj*> seen;
        std::vector<std::pair<int, cdb::Rect>> metal;
        std::vector<rtTrGrid::Seg> out, in;
        for (short num : layers) {
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, box, num, false, false, false);
            for (cdb::dbObj* obj : found) {
                if (!trRoutingObject(obj, nullptr) || !seen.insert(obj).second)
                    continue;
                const int type = obj->objType();
                std::vector<rtPoint3>& pts = endPoints[obj->getNet()];
                if (type == 10) {
                    // A via ends routing on each metal layer it has, so its origin is added once
                    // per layer. A via whose metal reaches into the box while its origin lies
                    // outside adds nothing.
                    const cdb::Point at = static_cast<const cdb::viaInst*>(obj)->origin();
                    if (!cwInClip(at, box, halfOpen))
                        continue;
                    objMetal(obj, tech, metal);
                    for (const auto& [z, r] : metal)
                        pts.push_back({at.x, at.y, z});
                } else if (type != 5) {
                    // Other routing is cut at the box, and both ends of each inner piece are
                    // taken. A wire crossing the whole clip thus gives the two points where it
                    // meets the border.
                    cutObject(m_view, obj, tech, box, out, &in, halfOpen);
                    for (const rtTrGrid::Seg& s : in) {
                        pts.push_back({s.x1, s.y1, s.z});
                        pts.push_back({s.x2, s.y2, s.z});
                    }
                }
            }
            found.clear();
        }
    }
    // 4. The clip's nets.
    std::vector<const cdb::net*> clipNets;
    {
        // The set only removes duplicates. The vector keeps the order in which the search meets
        // the nets, so pins and grid points do not follow net addresses.
        std::set<const cdb::net*> listed;
        for (short num : layers) {
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, haloBox, num, false, false, false);
            for (cdb::dbObj* obj : found)
                if (trRoutingObject(obj, nullptr) && m_netIndex.count(obj->getNet())
                    && listed.insert(obj->getNet()).second)
                    clipNets.push_back(obj->getNet());
            found.clear();
        }
    }
    // Collects access points over all clipPins calls made on it. Steps 5 to 7 read apMap, allAps
    // and outsideAps, so the pins have to be gathered first.
    rtTrClipPins cp(tech, o.usePinAccess ? &m_pinAccess : nullptr, box, rtTrPinSettings::fromEnv());
    std::unordered_map<const cdb::net*, std::vector<std::vector<rtPoint3>>> netPins;
    std::unordered_map<const cdb::net*, std::vector<rtTrClipPins::PinShapes>> netShapes;
    // clipPins takes the routing ends from a member, so they must be set for this net before each
    // call; otherwise the previous net's ends would be used. The netPins entry it creates, even an
    // empty one, marks the net as done for step 5.
    auto pinsOf = [&](const cdb::net* net) {
        auto it = endPoints.find(net);
        cp.endPoints = it == endPoints.end() ? std::vector<rtPoint3>() : it->second;
        cp.clipPins(net, netPins[net], &netShapes[net]);
    };
    if (S.openWhole) {
        std::set<const cdb::net*> listed(clipNets.begin(), clipNets.end());
        // In a batch only the open nets whose pins come near the clip: the
        // others would add nothing, and on a large design every clip would
        // walk every net.
        std::vector<size_t> open;
        if (m_trOpenReachMade) {
            for (const auto& [i, reach] : m_trOpenReach)
                if (cwTouch(reach, cp.halo))
                    open.push_back(i);
        } else {
            // Without prepared reach boxes each net in m_trNets is a candidate, and those that
            // turn out to have no pin in the clip are dropped below.
            for (size_t i = 0; i < m_nets.size(); ++i)
                if (m_nets[i].net && m_trNets.count(m_nets[i].net))
                    open.push_back(i);
        }
        for (size_t i : open) {
            const NetState& ns = m_nets[i];
            if (listed.count(ns.net))
                continue;
            pinsOf(ns.net);
            if (!netPins[ns.net].empty())
                clipNets.push_back(ns.net);
            else {
                // Removes the empty entries pinsOf made. Access points that the call noted in cp
                // stay, so a pin just outside the clip still has its via place reserved in step 7.
                netPins.erase(ns.net);
                netShapes.erase(ns.net);
            }
        }
    }
    // 5. Pins, extra points and the given pin shapes.
    std::vector<rtPoint3> extra;
    // Runs parallel to extra: the number of the pin a point belongs to, counted over all nets, or
    // -1 for a point of no pin. Both lists must grow together.
    std::vector<int> pinNo;
    rtTrGrid::Given given;
    int pinCount = 0;
    for (const cdb::net* net : clipNets) {
        // In a gap clip the other nets give no points unless gapAllPins is set; step 13 fetches
        // their pins later where the grid needs them.
        if (gap && !S.gapAllPins && net != clip.gapNet)
            continue;
        if (!netPins.count(net))
            pinsOf(net);
        const auto& pins = netPins[net];
        const auto& shapes = netShapes[net];
        for (size_t p = 0; p < pins.size(); ++p) {
            for (const rtPoint3& pt : pins[p]) {
                extra.push_back(pt);
                pinNo.push_back(pinCount);
            }
            ++pinCount;
            // Shapes go in by pin order, the same order as netPins[net], because step 13 uses the
            // grid's part numbers as indexes into that list.
            if (p < shapes.size())
                given[net].push_back(shapes[p]);
        }
    }
    if (S.allAps) {
        // Starts with the pin points so that an access point at the same x, y and layer is not
        // added a second time without its pin number.
        std::set<rtTrClipPins::Key> have;
        for (const rtPoint3& p : extra)
            have.insert({p.x, p.y, p.z});
        for (const rtPoint3& p : cp.allAps)
            if (have.insert({p.x, p.y, p.z}).second) {
                extra.push_back(p);
                pinNo.push_back(-1);
            }
    }
    // 6. How each point may be left.
    auto viaOf = [&](int z, int variant) -> const cdb::via* {
        // Gives null where no cut layer starts at z, as for a negative layer or the topmost one.
        if (z < 0 || size_t(z) >= tech.m_cuts.size())
            return nullptr;
        return tech.m_cuts[size_t(z)].variant(variant);
    };
    // Entry i describes extra[i]; the grid receives both and relies on the matching order.
    std::vector<rtTrGrid::ApInfo> apInfo(extra.size());
    for (size_t i = 0; i < extra.size(); ++i) {
        const rtPoint3& p = extra[i];
        rtTrGrid::ApInfo& a = apInfo[i];
        auto it = cp.apMap.find({p.x, p.y, p.z});
        if (it != cp.apMap.end()) {
            const rtAccessPoint& ap = it->second;
            a.dirs = ap.dirs;
            a.viaUp = ap.viaUp;
            // A layer-0 point that allows a via up may be left only that way: its planar
            // directions are cleared.
            if (p.z == 0 && ap.viaUp) {
                a.dirs = 0;
                a.viaUp = 1;
            }
            if (S.apVia && size_t(p.z) + 1 < tech.m_layers.size())
                a.via = viaOf(p.z, ap.variant);
        } else {
            // Points without a known access point, such as shape centres and made points, get a
            // default: a via up is allowed, with no direction bits on layer 0 and all four low
            // bits on higher layers.
            a.dirs = p.z == 0 ? 0 : 15;
            a.viaUp = 1;
        }
        a.group = pinNo[i];
    }
    // 7. The grid.
    rtTrGrid grid(tech);
    grid.halfOpen = halfOpen;
    grid.noEdgeRuns = S.noEdgeRuns;
    grid.blockSupply = S.blockSupply && !o.routeSpecialNets;
    grid.pinArea = clip.areaStage;
    if (S.openWhole)
        grid.wholeNets = &m_trOpenSet;
    // The margin of 2000 is that of haloBox, from which the clip's nets were collected. The stubs
    // copied next are what step 12 puts back for vias cut at the border.
    grid.build(m_view, m_fixed.get(), box, 2000, extra, clip.ripAll, &apInfo, &given);
    clip.stubs = grid.stubs;
    grid.drcCostFactor = clip.drcCost;
    grid.markerCostFactor = clip.markerCost;
    // Raises the cost of a via at the access point of each pin just outside, so that routes in
    // this clip tend to leave room for it. A point on the grid's top layer is passed over, as no
    // via can go up from there.
    if (S.reserveOut)
        for (const rtAccessPoint& ap : cp.outsideAps)
            if (ap.z + 1 < grid.nz()) {
                rtTrGrid::Via v;
                v.z = ap.z;
                v.x = ap.x;
                v.y = ap.y;
                v.via = viaOf(ap.z, ap.variant);
                grid.modPathCost(v, rtTrGrid::drcAdd);
            }
    // Multiplied in 64 bits and capped, because the node count of a large grid may not fit an int.
    clip.gridNodes = int(std::min<int64_t>(int64_t(grid.nx()) * grid.ny() * grid.nz(), INT32_MAX));
    clip.gridSeconds = cwSince(t0);

    // 8. Net indexes.
    const size_t gn = grid.nets.size();
    // Two maps from a grid net: stateOf leads to m_nets and snapOf to the snapshot, with -1 for no
    // entry. One database net can be several grid nets, so its snapshot slot is shared.
    std::vector<int> stateOf(gn, -1), snapOf(gn, -1);
    std::vector<cdb::net*> snapNets;
    std::vector<std::vector<size_t>> gridNetsOf;
    std::unordered_map<const cdb::net*, int> snapIndex;
    for (size_t i = 0; i < gn; ++i) {
        const cdb::net* net = grid.nets[i].net;
        auto it = m_netIndex.find(net);
        stateOf[i] = it == m_netIndex.end() ? -1 : int(it->second);
        if (!net)
            continue;
        // An existing net keeps its first number. Grid nets of A, B, A give snapOf 0, 1, 0, and
        // gridNetsOf[0] holds 0 and 2.
        auto [si, added] = snapIndex.emplace(net, int(snapNets.size()));
        if (added) {
            snapNets.push_back(const_cast<cdb::net*>(net));
            gridNetsOf.emplace_back();
        }
        snapOf[i] = si->second;
        gridNetsOf[size_t(si->second)].push_back(i);
    }
    // 9. The snapshot.
    rtCheckSnapshot snap;
    // The snapshot gathers data for a kind of rule only when at least one layer has such a rule.
    bool minArea = false, eol = false, table = false;
    for (const rtLayer& l : tech.m_layers) {
        minArea = minArea || l.m_minArea > 0;
        eol = eol || l.m_eolSpace > 0;
        table = table || !l.m_tableWidths.empty();
    }
    table = table && o.spacingTables && o.checkTables;
    // Gap clips are not rule-checked, but the metal list still needs one slot per net, because the
    // routed callback writes to it for them too.
    if (gap)
        snap.metal.assign(snapNets.size(), rtCheckNetMetal());
    else
        rtCheckSnapshotTake(m_view, tech, minArea, eol, table, o.routeSpecialNets, snapNets, checkBox,
                            o.checkShortsAndSpacing, snap, pinIndex());
    // The grid's routes replace the nets' metal below, without cuts.
    rtCheckSnapshotDropCuts(snap);
    const int ownEnds = o.checkOwnEnds ? 2 : 0;

    // Appends every grid net of a database net, or -1 when it has none in this clip, so a marker
    // still shows that another net takes part.
    auto gridNetsOfNet = [&](const cdb::net* net, std::vector<int>& out) {
        auto it = snapIndex.find(net);
        if (it == snapIndex.end()) {
            out.push_back(-1);
            return;
        }
        for (size_t g : gridNetsOf[size_t(it->second)])
            out.push_back(int(g));
    };
    // A minimum-area marker lying on a fixed pin's own shape.
    auto onPin = [&](const rtMarker& m) {
        if (m.type != 0 || !m_fixed || m.layer < 0 || size_t(m.layer) >= m_fixed->m_layers.size())
            return false;
        bool hit = false;
        m_fixed->visit(m_fixed->m_layers[size_t(m.layer)], m.box, [&](const rtFixedShapes::Shape& s) {
            // Blockages and shapes without a net are not pins, and once one part has matched the
            // remaining shapes are passed over.
            if (hit || s.blockage || !s.net)
                return;
            for (uint32_t k = 0; k < s.numParts && !hit; ++k) {
                const rtFixedShapes::Part& p = m_fixed->m_parts[s.firstPart + k];
                hit = p.layer == m.layer && cwOverlap(p.rect, m.box);
            }
        });
        return hit;
    };
    auto toGrid = [&](const rtMarker& m, bool atPin) {
        rtTrGrid::Marker g;
        g.layer = m.layer;
        g.box = m.box;
        for (const cdb::net* n : m.nets)
            gridNetsOfNet(n, g.nets);
        // The checker lists a pair's nets by address; the queue requeues
        // them in this order, which must not change from run to run.
        std::sort(g.nets.begin(), g.nets.end());
        g.atPin = atPin;
        return g;
    };
    // 17. The markers of the clip on the snapshot.
    auto countMarkers = [&](std::vector<rtTrGrid::Marker>* list) {
        if (list)
            list->clear();
        if (gap)
            return 0;
        std::vector<rtMarker> found;
        rtCheckRules(snap, tech, found, 1, o.checkWideMetal, ownEnds);
        int count = 0;
        for (const rtMarker& m : found) {
            if (!cwOverlap(m.box, checkBox))
                continue;
            const bool atPin = onPin(m);
            // Minimum-area markers on pins count only in the area stage. Otherwise they would keep
            // clips busy with something the routing is not asked to mend.
            if (atPin && S.pinAreaFree && !clip.areaStage)
                continue;
            ++count;
            if (list)
                list->push_back(toGrid(m, atPin));
        }
        return count;
    };

    // 10. Markers before.
    std::vector<rtTrGrid::Marker> initial;
    // Has to be taken before step 12 removes the routing inside the box from the snapshot.
    clip.markersBefore = countMarkers(&initial);
    if (gap) {
        initial.clear();
        // A gap clip has no rule marker to start from, so one covering the whole box is made that
        // names all grid nets of the gap net. If that net is not in the grid, the list stays
        // empty.
        rtTrGrid::Marker m;
        m.layer = -1;
        m.box = box;
        auto it = snapIndex.find(clip.gapNet);
        if (it != snapIndex.end()) {
            for (size_t g : gridNetsOf[size_t(it->second)])
                m.nets.push_back(int(g));
            initial.push_back(m);
        }
    }
    // The first test went by listed areas; this one goes by the markers actually counted, so a
    // clip with a nearby area but no marker of its own also ends here.
    if (clip.iteration >= 2 && clip.markersBefore == 0) {
        clip.skipped = true;
        finish();
        return;
    }
    // 11. Stuck markers.
    if (clip.iteration >= 3 && m_trCounts[1] >= 1 && !clip.ripAll && !clip.dense && !gap) {
        // A clip is stuck when each of its markers, known by layer and box, has a history count of
        // at least m_trCounts[1]. With a limit of 2, one marker seen once is enough to have the
        // clip worked. The list is not empty here, since a count of 0 has already returned.
        bool allStuck = true;
        for (const rtTrGrid::Marker& m : initial) {
            clip.markerKeys.emplace_back(m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
            auto it = m_trHistory.find(clip.markerKeys.back());
            allStuck = allStuck && it != m_trHistory.end() && it->second >= m_trCounts[1];
        }
        if (allStuck) {
            clip.skipped = true;
            clip.allStuck = true;
            finish();
            return;
        }
    }
    // 12. The snapshot as the commit will leave the routing outside.
    std::vector<std::vector<std::vector<cdb::Rect>>> outsideMetal(snap.metal.size());
    for (size_t k = 0; k < snap.metal.size(); ++k)
        outsideMetal[k] = snap.metal[k].routed;
    if (!gap) {
        std::set<const cdb::dbObj*> seen;
        std::vector<std::pair<int, cdb::Rect>> metal;
        std::vector<rtTrGrid::Seg> out;
        for (short num : layers) {
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, box, num, false, false, false);
            for (cdb::dbObj* obj : found) {
                if (!trRoutingObject(obj, nullptr) || !snapIndex.count(obj->getNet()) || !seen.insert(obj).second)
                    continue;
                // An object the clip does not cut stays in the snapshot as it is.
                if (!cutObject(m_view, obj, tech, box, out, nullptr, halfOpen))
                    continue;
                auto& copy = outsideMetal[size_t(snapIndex[obj->getNet()])];
                for (auto& list : snap.near)
                    list.erase(std::remove_if(list.begin(), list.end(),
                                              [&](const rtCheckObj& c) { return c.object == obj; }),
                               list.end());
                objMetal(obj, tech, metal);
                for (const auto& [z, r] : metal)
                    if (size_t(z) < copy.size()) {
                        // Erases a single match, so an equal rectangle that belongs to another
                        // object of the same net survives.
                        auto it = std::find(copy[size_t(z)].begin(), copy[size_t(z)].end(), r);
                        if (it != copy[size_t(z)].end())
                            copy[size_t(z)].erase(it);
                    }
                // The pieces beyond the border go back in, since the clip replaces only what lies
                // inside.
                for (const rtTrGrid::Seg& s : out)
                    if (size_t(s.z) < copy.size())
                        copy[size_t(s.z)].push_back(s.box());
                // A via is removed whole, so the metal the grid keeps for it at the border,
                // matched by net and origin, is put back here.
                if (obj->objType() == 10) {
                    const cdb::Point at = static_cast<const cdb::viaInst*>(obj)->origin();
                    for (const rtTrGrid::EdgeStub& st : clip.stubs)
                        if (st.net == obj->getNet() && st.x == at.x && st.y == at.y && size_t(st.z) < copy.size())
                            copy[size_t(st.z)].push_back(st.box);
                }
            }
            found.clear();
        }
        for (size_t k = 0; k < snap.metal.size(); ++k)
            snap.metal[k].routed = outsideMetal[k];
    }

    // 13. Pins and guides per grid net.
    std::vector<rtTrGrid::NetPins> pins(gn);
    std::vector<const std::vector<rtGuide>*> guides(gn, nullptr);
    for (size_t i = 0; i < gn; ++i) {
        if (stateOf[i] < 0)
            continue;
        const cdb::net* net = grid.nets[i].net;
        auto it = netPins.find(net);
        // The grid may split a net into parts; each part number picks its pin from the list
        // gathered in step 5.
        if (it != netPins.end() && !it->second.empty()) {
            for (int part : grid.nets[i].parts)
                if (part >= 0 && size_t(part) < it->second.size())
                    pins[i].push_back(it->second[size_t(part)]);
        } else {
            // Nets without gathered pins are asked now. The grid is already built, so their points
            // no longer add tracks to it.
            auto e = endPoints.find(net);
            cp.endPoints = e == endPoints.end() ? std::vector<rtPoint3>() : e->second;
            cp.clipPins(net, pins[i], nullptr);
        }
        if (clip.guided) {
            const NetState& ns = m_nets[size_t(stateOf[i])];
            guides[i] = S.exactGuides ? &ns.exactGuides : &ns.guides;
        }
    }
    // 14. Guide settings.
    grid.hardGuides = S.gapGuideHard && gap && clip.guided;
    {
        const std::vector<int>& xe = m_gcellEdges[0];
        // Takes the width of a middle cell as typical: edges 0, 3000, 6000, 9000, 12000 give 6000
        // - 3000 = 3000, and a grow of 2 makes the margin 6000. With fewer than three edges 3000
        // is assumed.
        const int gw = xe.size() >= 3 ? std::max(1, xe[xe.size() / 2] - xe[xe.size() / 2 - 1]) : 3000;
        grid.guideMargin = S.gapGuideGrow * gw;
    }
    // 15, 16. The queue.
    const int limit = clip.markersBefore + std::max(40, clip.markersBefore / 2);
    // Starting from the count before means that a state is saved only when it beats the routing
    // the clip came with.
    int best = clip.markersBefore, most = 0;
    bool bestSaved = false;
    std::vector<TrClip::NetRoute> bestRoutes;
    std::vector<cdb::Rect> bestAreas;
    std::string progress;
    std::vector<uint8_t> changed;
    // Copies the grid's present routes. A ripAll clip returns each net the router knows; otherwise
    // only changed nets are returned, so untouched ones are not rewritten. The size test covers a
    // changed list that is shorter than the net list.
    auto makeRoutes = [&](std::vector<TrClip::NetRoute>& out) {
        out.clear();
        for (size_t i = 0; i < gn; ++i) {
            if (stateOf[i] < 0 || !(clip.ripAll || (i < changed.size() && changed[i])))
                continue;
            TrClip::NetRoute r;
            r.net = const_cast<cdb::net*>(grid.nets[i].net);
            r.segs = grid.nets[i].segs;
            r.vias = grid.nets[i].vias;
            r.patches = grid.nets[i].patches;
            out.push_back(std::move(r));
        }
    };
    // Called by the queue after a grid net is routed: rebuilds the snapshot's metal for the whole
    // database net, so the next check sees the new routes.
    auto routed = [&](size_t i) {
        if (i >= gn || snapOf[i] < 0)
            return;
        const size_t k = size_t(snapOf[i]);
        cdb::net* net = snapNets[k];
        // Drops the net's earlier route metal before the new is added; entries of kind 1 are kept.
        for (auto& list : snap.near)
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](const rtCheckObj& c) { return c.net == net && c.kind != 1; }),
                       list.end());
        std::vector<std::vector<cdb::Rect>> metal = outsideMetal[k];
        auto add = [&](int z, const cdb::Rect& r) {
            if (z < 0 || size_t(z) >= metal.size() || r.isEmpty())
                return;
            metal[size_t(z)].push_back(r);
            if (size_t(z) < snap.near.size())
                snap.near[size_t(z)].push_back(rtCheckObj::newMetal(net, m_view, r));
        };
        // Goes over all grid nets of the database net, not just i. They share one snapshot slot,
        // and routing one part must not make the others vanish.
        for (size_t g : gridNetsOf[k]) {
            const rtTrGrid::Net& n = grid.nets[g];
            for (const rtTrGrid::Seg& s : n.segs)
                add(s.z, s.box());
            for (const rtTrGrid::Via& v : n.vias) {
                cdb::Rect bottom, top;
                grid.viaShapes(v.via, v.z, cdb::Point(v.x, v.y), bottom, top, nullptr);
                add(v.z, bottom);
                add(v.z + 1, top);
            }
            for (const auto& [z, r] : n.patches)
                add(z, r);
        }
        snap.metal[k].routed = metal;
        // Done last, because each entry of the net needs the complete list for its layer, which
        // exists only after the loops above.
        for (size_t z = 0; z < snap.near.size() && z < metal.size(); ++z)
            for (rtCheckObj& c : snap.near[z])
                if (c.net == net)
                    c.groupRects = metal[z];
    };
    // Gives the queue the markers of one net. The skip flags of the other nets are set for the
    // run, and markers that do not name the net are dropped. Unlike countMarkers, markers on pins
    // are passed on, flagged atPin.
    auto check = [&](size_t i, std::vector<rtTrGrid::Marker>& out) {
        out.clear();
        if (gap || i >= gn || snapOf[i] < 0)
            return;
        const size_t k = size_t(snapOf[i]);
        std::vector<uint8_t> flags(snap.metal.size());
        for (size_t j = 0; j < snap.metal.size(); ++j) {
            flags[j] = snap.metal[j].skip;
            if (j != k)
                snap.metal[j].skip = true;
        }
        std::vector<rtMarker> found;
        rtCheckRules(snap, tech, found, 1, o.checkWideMetal, ownEnds);
        // The old flags must come back, since countMarkers uses the same snapshot and needs the
        // nets unskipped.
        for (size_t j = 0; j < snap.metal.size(); ++j)
            snap.metal[j].skip = flags[j];
        for (const rtMarker& m : found)
            if (cwOverlap(m.box, checkBox) && std::find(m.nets.begin(), m.nets.end(), snapNets[k]) != m.nets.end())
                out.push_back(toGrid(m, onPin(m)));
    };
    std::vector<rtTrGrid::Marker> now;
    // Returns true to let the queue go on and false to end it. A full count costs a rule check of
    // the whole snapshot, so it is made only at multiples of progressEvery: with 100, at route 300
    // but not at 250.
    std::function<bool(const rtTrGrid::QueueStats&)> stop = [&](const rtTrGrid::QueueStats& st) {
        if (st.routes % S.progressEvery != 0)
            return true;
        const int count = countMarkers(S.keepBest ? &now : nullptr);
        most = std::max(most, count);
        if (S.progressLog) {
            // Appended piece by piece: GCC 12 warns of an overlapping copy in
            // a chained concatenation here (a false positive).
            progress += ' ';
            progress += std::to_string(st.routes);
            progress += ':';
            progress += std::to_string(count);
        }
        // With keepBest the queue ends once the count drifts too far above the best seen: at a
        // best of 40 and keepBestOver 20 it goes on at 60 and ends at 61, while a best of 200
        // allows 250. The fixed limit is then not consulted.
        if (S.keepBest) {
            if (count < best) {
                best = count;
                bestSaved = true;
                makeRoutes(bestRoutes);
                bestAreas.clear();
                for (const rtTrGrid::Marker& m : now)
                    bestAreas.push_back(m.box);
            } else if (count > best + std::max(S.keepBestOver, best / 4)) {
                clip.givenUp = true;
                return false;
            }
        } else if (S.giveUpOn && count > limit) {
            clip.givenUp = true;
            return false;
        }
        return true;
    };
    const bool useStop = (S.giveUpOn || S.keepBest || S.progressLog) && !clip.ripAll && !gap && !clip.dense;
    // A ripAll clip passes no markers to start from. The callbacks hold references to the grid,
    // snapshot and changed list, which stay alive until the queue returns.
    grid.routeQueue(pins, guides, clip.rounds, routed, check, clip.stats, clip.ripAll ? nullptr : &initial, &changed,
                    useStop ? &stop : nullptr);

    // 18. Markers after.
    std::vector<rtTrGrid::Marker> finalMarkers;
    clip.markersAfter = countMarkers(&finalMarkers);
    // The saved state wins only when strictly better; on a tie the final routes are used. Count,
    // areas and routes are replaced together so that they describe the same state.
    if (useStop && S.keepBest && bestSaved && best < clip.markersAfter) {
        clip.markersAfter = best;
        clip.markerAreas = bestAreas;
        clip.bestKept = true;
        clip.routes = std::move(bestRoutes);
    } else {
        for (const rtTrGrid::Marker& m : finalMarkers)
            clip.markerAreas.push_back(m.box);
        makeRoutes(clip.routes);
    }
    // 19. Logs.
    if (const char* q = std::getenv("ZEVOZEDAR_TRGRID_QLOG")) {
        int qx = 0, qy = 0;
        if (std::sscanf(q, "%d,%d", &qx, &qy) == 2 && cwInClip(cdb::Point(qx, qy), box, halfOpen)) {
            std::string text = "ENGQ end " + std::to_string(clip.markersAfter) + " markers\n";
            for (const rtTrGrid::Marker& m : finalMarkers) {
                char line[160];
                // Layers are printed as 2 * layer + 2, so layer 0 appears as L2 and layer 1 as L4.
                std::snprintf(line, sizeof line, "ENGQ   marker L%d %d,%d %d,%d", 2 * m.layer + 2, m.box.x1, m.box.y1,
                              m.box.x2, m.box.y2);
                text += line;
                for (int g : m.nets) {
                    text += ' ';
                    text += g >= 0 && size_t(g) < gn && grid.nets[size_t(g)].net ? grid.nets[size_t(g)].net->name()
                                                                                 : "other";
                }
                text += '\n';
            }
            std::fputs(text.c_str(), stderr);
        }
    }
    // 20. Put back or write back.
    clip.putBack = trPutBack(clip, S);
    clip.seconds = cwSince(t0);
    if (S.progressLog && !progress.empty())
        std::fprintf(stderr, "PROGRESS iter %d clip %d,%d: before %d, after %d, most %d, %d routes%s, %.2f s;%s\n",
                     clip.iteration, box.x1, box.y1, clip.markersBefore, clip.markersAfter, most, clip.stats.routes,
                     clip.bestKept ? " (best kept)" : clip.givenUp ? " (gave up)" : "", clip.seconds,
                     progress.c_str());
    if (S.clipLog && (clip.markersBefore >= 1 || clip.markersAfter >= 1))
        std::fprintf(stderr, "CLIPLOG iter %d clip %d,%d: markers %d -> %d%s, %d routes, %d checks, %zu nets\n",
                     clip.iteration, box.x1, box.y1, clip.markersBefore, clip.markersAfter,
                     clip.putBack ? " (put back)" : "", clip.stats.routes, clip.stats.checks, gn);
}
