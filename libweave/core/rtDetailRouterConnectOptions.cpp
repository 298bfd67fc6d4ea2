// The search options of one attempt of a connection: window and limits,
// soft weights, own shapes, guides, destinations, spacing-table switches,
// reservations of other nets, cost boxes and the other nets' new routing.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rtRunIndex.h"
#include "rtTech.h"

namespace {

// The box of a and b grown by g on every side, clamped to the int range.
cdb::Rect optionsBox(const cdb::Point& a, const cdb::Point& b, int64_t g)
{
    auto c = [](int64_t v) {
        return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    };
    return cdb::Rect(c(int64_t(std::min(a.x, b.x)) - g), c(int64_t(std::min(a.y, b.y)) - g),
                     c(int64_t(std::max(a.x, b.x)) + g), c(int64_t(std::max(a.y, b.y)) + g));
}

bool optionsOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

bool optionsInside(const cdb::Point& p, const cdb::Rect& r)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

cdb::Rect optionsIntersect(const cdb::Rect& a, const cdb::Rect& b)
{
    cdb::Rect r(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
    if (r.x1 > r.x2)
        std::swap(r.x1, r.x2);
    if (r.y1 > r.y2)
        std::swap(r.y1, r.y2);
    return r;
}

} // namespace

void rtDetailRouter::connectOptions(ConnectCall& c, rtRoute3D::Options& o)
{
    const Options& opt = m_options;
    const Terminal& from = c.from;
    const Terminal& to = c.dest.to;
    const int n = int(m_tech->m_layers.size());
    const int64_t P = maxPitch();
    const bool onClip = c.onClip;
    const bool wide = c.attempt == 1;
    const int clipPass = m_clipPass[0];
    const double boxWeight = opt.costs.softPad;
    const int64_t dx = std::llabs(int64_t(from.point.x) - to.point.x);
    const int64_t dy = std::llabs(int64_t(from.point.y) - to.point.y);
    c.softRetry = wide && onClip && opt.softCost > 0 && boxWeight > 0;
    const bool softRetryZone = c.softRetry && (opt.reservations != 1 || clipPass < 0);
    Region* R = rg();
    const bool privateRegion = R && !R->states.empty();

    // 1. Window and limits.
    int H = (!wide || c.softRetry) ? opt.halo : opt.wideHalo;
    if (onClip && clipPass >= 0 && opt.haloOverride > 0 && (!wide || c.softRetry))
        H = opt.haloOverride;
    int64_t nodeLimit = std::max<int64_t>(opt.nodeLimit, 0);
    if (onClip && opt.nodeLimit2 > 0 && (opt.nodeLimit2 < opt.nodeLimit || opt.nodeLimit < 1))
        nodeLimit = opt.nodeLimit2;
    o.stackWeight = opt.eolCost;
    double seconds = opt.secondsLimit;
    if (opt.spanDivisor > 0) {
        const int p0 = n > 0 && m_tech->m_layers[0].m_pitch >= 2 ? m_tech->m_layers[0].m_pitch : 1;
        const double r = double(dx + dy) / (double(opt.spanDivisor) * p0);
        const double f = std::min(std::max(opt.spanCap, 1.0), std::max(r, 1.0));
        const double scaled = std::floor(f * double(nodeLimit));
        if (scaled >= 9.2e18)
            nodeLimit = std::numeric_limits<int64_t>::max();
        else if (scaled >= 0)
            nodeLimit = int64_t(scaled);
        seconds = f * seconds;
    }
    o.cancel = &cancelled;
    o.boxHistory = opt.searchFlagF;
    o.softCount = opt.searchFlagG;
    o.softEdges = opt.searchFlagH;
    o.boxViaScale = onClip && clipPass >= 0 && (t_TrJob || opt.heldCuts);
    o.softWeight = o.boxViaScale ? opt.regionCost : 0.0;
    if (wide)
        o.layersAbove = n;
    else
        o.layersAbove = onClip && clipPass >= 0 && opt.searchParamB > 0 ? opt.searchParamB : opt.layersAbove;
    // A net of many pins passes the search only the targets, own areas, vias
    // and guides near its window, which are all the search reads of the
    // whole lists; a region grid's search takes them all. The near guides
    // are chosen at the end, the first standing for them until then.
    const bool nearOnly = c.index && c.index->holds(c.targets) && !(c.attempt == 0 && c.ri >= 0);
    if (!nearOnly)
        o.guides = c.net.guides;
    else if (!c.net.guides.empty())
        o.guides.assign(1, c.net.guides.front());
    if (m_ripMode) {
        o.guides.clear();
        o.layersAbove = n;
        H = opt.wideHalo;
    }
    o.halo = H;
    c.halo = H;
    o.ignored = t_Ignore;
    o.extraShapes = t_Other;
    if (t_SoftCosts)
        o.costBoxes = *t_SoftCosts;

    // 2. Soft weight.
    if (m_softWeight > 0 && boxWeight > 0) {
        o.softPartWeight = m_softWeight * (wide && opt.attemptFactor > 0 ? opt.attemptFactor : 1.0) / boxWeight;
        o.softObjects = &m_placeholders;
    } else if (wide && (softRetryZone || m_firstPass)) {
        if (opt.softCost > 0 && boxWeight > 0 && (!opt.keepOffBoundary || m_boundaryPoints.points.empty())) {
            o.softPartWeight = opt.softCost / boxWeight;
            o.softObjects = &m_placeholders;
        }
        if (softRetryZone && opt.reservations >= 2 && clipPass >= 0 && R) {
            o.softInArea = true;
            o.softArea = R->zone;
            o.hardDesign = opt.reservations == 3;
        }
    }
    if (o.softPartWeight > 0 && m_firstPass) {
        nodeLimit = std::max<int64_t>(opt.searchInt64, 0);
        seconds = 0.0;
    }

    // 3. Own shapes in batch mode: the net's pieces are not in the design yet.
    // A net of many pins takes its track pieces near the window at the end.
    auto ownPiece = [&](size_t k, std::vector<std::pair<int, cdb::Rect>>& areas, const cdb::Rect* near) {
        const Piece& pc = c.net.pieces[k];
        if (!pc.trackAssigned || !(pc.taPendingNet || int(k) == from.piece))
            return;
        o.ownObjects.insert(o.ownObjects.end(), pc.objects.begin(), pc.objects.end());
        for (const rtRoutedPath::Wire& w : pc.path.wires) {
            if (w.layer < 0 || w.layer >= n)
                continue;
            const int half = m_tech->m_layers[size_t(w.layer)].m_width / 2;
            for (size_t i = 1; i < w.points.size(); ++i) {
                const cdb::Rect r = wireRect(w, i, half);
                if (!near || (r.x1 <= near->x2 && near->x1 <= r.x2 && r.y1 <= near->y2 && near->y1 <= r.y2))
                    areas.emplace_back(w.layer, r);
            }
        }
    };
    if (m_batchMode && !nearOnly) {
        for (const rtTarget& t : c.targets)
            if (t.piece >= 0)
                o.ownAreas.emplace_back(t.layer, t.box);
        for (size_t k = 0; k < c.net.pieces.size(); ++k)
            ownPiece(k, o.ownAreas, nullptr);
    }

    // 4. Guide margin.
    if (wide || (opt.passFrom >= 1 && clipPass + 1 >= opt.passFrom)) {
        if (wide && t_Wide && opt.guidePitches >= 0 && opt.wideGuides)
            o.guideMargin = int(std::min<int64_t>(P * std::max(opt.guidePitches, opt.wideHalo),
                                                  std::numeric_limits<int>::max()));
    } else if ((m_firstPass || opt.guideMarginOn || m_keepTa) && opt.guidePitches >= 0) {
        o.guideMargin = int(std::min<int64_t>(int64_t(opt.guidePitches) * layerPitch(opt.pitchLayer),
                                              std::numeric_limits<int>::max()));
        if (opt.shortSpan >= 1 && from.piece < 0 && opt.shortSpan * P >= std::max(dx, dy))
            o.guideRects.push_back(optionsBox(from.point, to.point, 0));
    }

    // 5. Destinations.
    if (!nearOnly)
        o.targets = c.targets;
    if (opt.useAccessPoints) {
        o.fromAccess = from.access;
        if (c.dest.toIsTerminal)
            o.toAccess = to.access;
    }

    // 6. Spacing-table switches.
    searchRuleSwitches(o);
    o.retryUnblocked = wide || opt.tableRetry == 0 || (from.piece >= 0 && opt.searchFlagB && opt.tableRetry < 2);

    // 7. Own vias.
    o.viaSpacing = opt.pointRecords;
    if (o.viaSpacing && !nearOnly)
        for (const Piece& pc : c.net.pieces)
            for (const rtRoutedPath::Via& v : pc.path.vias)
                o.existingVias.push_back(rtPoint3{v.at.x, v.at.y, v.layer});

    // 8. Fixed shapes and terminal flags; a net of many pins lists its own
    // pins once.
    if (c.index)
        o.ownPins = &c.index->ownPins();
    o.fixedShapes = m_fixed.get();
    o.patchArea = false;

    // 9. Pin-access reservations of other nets.
    const cdb::Rect reserveBox = optionsBox(from.point, to.point, P * (H < 2 ? 4 : int64_t(H) + 3));
    c.pinBoxKept = false;
    if (opt.usePinAccess && opt.pinReserve) {
        o.pinAreas = true;
        o.pinAreasHard = opt.pinReserveHard;
        if (c.ri < 0) {
            m_pinAccess.reserved(reserveBox, c.net.net, o.pinAreaList);
        } else {
            c.pinBoxKept = true;
            c.pinBox = reserveBox;
        }
    }

    // 10. Via landing boxes of other nets' unfinished track-assigned pieces
    // (m_taEnds is kept sorted by the boxes' low x).
    if (m_firstPass && !m_taEnds.empty()) {
        const int64_t lowest = int64_t(reserveBox.x1) - m_taEndMaxWidth;
        auto it = std::lower_bound(m_taEnds.begin(), m_taEnds.end(), lowest,
                                   [](const TaEnd& e, int64_t v) { return int64_t(e.box.x1) < v; });
        for (; it != m_taEnds.end() && it->box.x1 <= reserveBox.x2; ++it) {
            if (it->net >= m_nets.size() || &m_nets[size_t(it->net)] == &c.net || m_nets[size_t(it->net)].taFinished)
                continue;
            if (!optionsOverlap(it->box, reserveBox))
                continue;
            o.pinAreaList.emplace_back(it->layer, it->box);
            if (!o.pinAreas) {
                o.pinAreas = true;
                o.pinAreasHard = true;
            }
        }
    }

    // 11. Other nets' boundary points keep their track clear while the clips
    // are routed (nothing is listed outside the clip first pass). The net may
    // be a clip's private copy: its design net says which points are its own.
    if (!m_clipPoints.perClip.empty()) {
        bpReserved(reserveBox, [&](const BoundaryPoint& p, const cdb::Rect& r) {
            if (p.net < m_nets.size() && m_nets[p.net].net == c.net.net)
                return;
            o.pinAreaList.emplace_back(p.layer, r);
            if (!o.pinAreas) {
                o.pinAreas = true;
                o.pinAreasHard = true;
            }
        });
    }

    // 12. History boxes.
    if (m_useHistory && !m_history.empty()) {
        const cdb::Rect B = optionsBox(from.point, to.point, P * (H < 2 ? 2 : int64_t(H) + 1));
        for (const rtRoute3D::CostBox& h : m_history) {
            if (!optionsOverlap(h.box, B))
                continue;
            rtRoute3D::CostBox b = h;
            b.weight *= m_historyWeight;
            o.costBoxes.push_back(b);
        }
    }

    // 13. Region soft costs.
    const cdb::Rect wideBox = optionsBox(from.point, to.point, P * (H < 2 ? 5 : int64_t(H) + 4));
    if (privateRegion && c.ri < 0 && R->soft) {
        if (opt.regionSoftWeight && boxWeight > 0)
            o.softPartWeight = R->softWeight / boxWeight;
        const double w = boxWeight > 0 ? R->softWeight / boxWeight : 0.0;
        for (size_t i = 0; i < R->nets.size() && i < R->countedShapes.size(); ++i) {
            if (&regionNet(i) == &c.net)
                continue;
            for (const rtGridShapes::Metal& m : R->countedShapes[i].metal) {
                if (!optionsOverlap(m.box, wideBox) || m.layer < 0 || m.layer >= n)
                    continue;
                const int s = m_tech->m_layers[size_t(m.layer)].m_spacing;
                const cdb::Rect g(m.box.x1 - s, m.box.y1 - s, m.box.x2 + s, m.box.y2 + s);
                o.costBoxes.push_back(rtRoute3D::CostBox{m.layer, g, w, false});
            }
        }
        for (const rtRoute3D::CostBox& b : R->softBoxes)
            if (optionsOverlap(b.box, wideBox))
                o.costBoxes.push_back(b);
    }

    // 14. The other nets' new routing, as obstacles of a search outside the
    // region.
    c.othersBuilt = false;
    if (c.ri < 0 && (privateRegion || onClip) && !(t_ClipLocal && ((wide && !c.softRetry) || !opt.clipFlagK))) {
        bool build = true;
        cdb::Rect A;
        if (privateRegion) {
            A = optionsBox(from.point, to.point, 0);
        } else {
            A = t_ClipReach;
            build = optionsInside(from.point, A) && optionsInside(to.point, A);
        }
        if (build) {
            const int64_t g = P * (H < 2 ? 5 : int64_t(H) + 4);
            const cdb::Rect B = optionsBox(cdb::Point(A.x1, A.y1), cdb::Point(A.x2, A.y2), g);
            c.others = std::make_unique<rtGridShapes>();
            if (R)
                for (size_t i = 0; i < R->nets.size(); ++i)
                    if (&regionNet(i) != &c.net)
                        pathShapes(regionNet(i), 0, B, *c.others, true);
            o.extraShapes = c.others.get();
            c.othersBuilt = true;
            st().otherShapeLists += 1;
        }
    }

    // 15. Fixed window.
    if (privateRegion && R->fixedWindow) {
        o.useWindow = true;
        o.window = optionsIntersect(R->fixedBox, optionsBox(from.point, to.point, P * std::max(H, 1)));
    }

    // 16. Region grid: the search area.
    if (c.attempt == 0 && c.ri >= 0 && R) {
        const int zMin = std::min(from.layer, to.layer), zMax = std::max(from.layer, to.layer);
        const int above = std::max(o.layersAbove, 0);
        if (opt.windowedGrid) {
            int zLo = 0, zHi = n - 1;
            if (opt.layerFloor) {
                zLo = zMin;
                zHi = std::min(zMax + above, n - 1);
            }
            int p = 0;
            for (int z = std::max(zLo, 0); z <= zHi && z < n; ++z)
                p = std::max(p, m_tech->m_layers[size_t(z)].m_pitch);
            if (opt.clipPitchFlag && t_ClipPitch > 0 && t_ClipPitch < p)
                p = t_ClipPitch;
            o.useArea = true;
            o.area = optionsBox(from.point, to.point, int64_t(p) * std::max(H, 1));
            o.lowestSearchLayer = zMin;
            o.highestSearchLayer = zMax + above;
        }
        if ((t_TrJob || opt.heldCuts) && onClip && clipPass >= 0) {
            if (!o.useArea) {
                o.useArea = true;
                o.area = R->zone;
                o.lowestSearchLayer = 0;
                o.highestSearchLayer = n - 1;
            } else {
                o.area = optionsIntersect(o.area, R->zone);
            }
        }
        if (c.gridAgain) {
            o.useArea = clipPass >= 0;
            o.area = R->zone;
            o.lowestSearchLayer = 0;
            o.highestSearchLayer = n - 1;
            o.layersAbove = n;
            o.guideMargin = -1;
            o.guideRects.clear();
            nodeLimit = (t_TrJob || opt.heldCuts) && clipPass >= 0 ? 0 : std::max<int64_t>(opt.nodeLimitClip, 0);
            seconds = 0.0;
            st().clipCounters.gridAgainSearches += 1;
        }
    }
    o.maxExpansions = uint64_t(std::max<int64_t>(nodeLimit, 0));
    o.timeLimit = seconds;

    // 17. The near lists: the search's window (as it makes it, with the
    // largest pitch) grown by two pitches for the terminal halo.
    if (nearOnly) {
        cdb::Rect w = optionsBox(from.point, to.point, P * std::max(o.halo, 1));
        if (o.useWindow)
            w = cdb::Rect(std::min({o.window.x1, from.point.x, to.point.x}),
                          std::min({o.window.y1, from.point.y, to.point.y}),
                          std::max({o.window.x2, from.point.x, to.point.x}),
                          std::max({o.window.y2, from.point.y, to.point.y}));
        const cdb::Rect near = optionsBox(cdb::Point(w.x1, w.y1), cdb::Point(w.x2, w.y2), 2 * P);
        std::vector<uint32_t> ids;
        c.index->targetsFor(near, ids);
        o.targets.reserve(ids.size());
        for (uint32_t k : ids)
            o.targets.push_back(c.targets[k]);
        int64_t reach = 0;
        for (const rtLayer& l : m_tech->m_layers)
            reach = std::max(reach, int64_t(l.maxSpacing()) + 2 * int64_t(l.m_pitch));
        if (m_batchMode) {
            std::vector<std::pair<int, cdb::Rect>> areas;
            for (const rtTarget& t : o.targets)
                if (t.piece >= 0)
                    areas.emplace_back(t.layer, t.box);
            // The segments' wires as well, those that reach the near box:
            // the search marks own areas only on its lattice and finds its
            // end points in them, all inside that box, and a clock net's
            // wires would otherwise each be placed on every search's grid.
            // Own objects only decide whether what the search meets in the
            // design is the net's, and it looks no further than its window
            // grown by a spacing and two pitches: the segments whose objects
            // lie beyond that need not be listed.
            c.index->syncPieces(c.net);
            std::vector<int> close;
            const cdb::Point lo(near.x1, near.y1), hi(near.x2, near.y2);
            c.index->trackPiecesNear(optionsBox(lo, hi, reach + 2 * P), close);
            for (int k : close)
                ownPiece(size_t(k), areas, &near);
            o.ownAreas.swap(areas);
        }
        if (o.viaSpacing) {
            c.index->syncPieces(c.net);
            c.index->viasIn(near, o.existingVias);
        }
        // The guides a guide box of the search may come from: grown by the
        // margin and the widest layer's reach.
        if (!o.guides.empty() && o.guideMargin >= 0) {
            std::vector<rtGuide> kept;
            c.index->guidesNear(c.net, near, int64_t(o.guideMargin) + reach, kept);
            o.guides.swap(kept);
        }
    }

    // 18. Workspace outside regions (the region grid's is set with the grid).
    if (!o.markHolder && !(c.attempt == 0 && c.ri >= 0))
        o.markHolder = t_Workspace;
}

void rtDetailRouter::searchRuleSwitches(rtRoute3D::Options& o) const
{
    const Options& opt = m_options;
    o.eolKeepouts = opt.eolKeepouts;
    o.tableMode = opt.spacingTables;
    o.tableBlock = opt.tableBlocking >= 2 || (opt.tableBlocking == 1 && m_firstPass);
    o.wideBlock = opt.wideTables;
    o.tableSoft = opt.searchFlags[0];
    o.mergedWide = opt.searchFlags[1];
    o.ownWide = opt.searchFlags[2];
    o.ownVariants = opt.accessFlagB;
    o.ownGapCost = opt.searchFlagI;
    o.flushEnds = opt.searchFlagJ;
    o.ownBuckets = opt.searchParamC;
    o.ownCorridors = opt.searchFlagC;
    o.searchSwitch = opt.searchFlagD;
    o.wirePoints = opt.searchFlagE;
}
