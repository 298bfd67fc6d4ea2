// The private surroundings of one clip: a search grid over the clip box, the
// shapes each clip net owns there and the reservations other nets hold, so
// that many clips can be routed at once without touching the design.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <unordered_map>
#include <utility>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtHitCache.h"
#include "rtRoute3D.h"
#include "rtTech.h"

namespace {

// Every snapshot takes the next value; a grid cached for an older serial is
// never mistaken for the new one.
std::atomic<int64_t> s_BaseSerial{0};

int snapshotClamp(int64_t v)
{
    return int(std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

bool snapshotInside(const cdb::Point& p, const cdb::Rect& r)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

// The point of the reservation diagnostics ("%d,%d" in dbu), read once;
// false when unset or unreadable.
bool snapshotDebugPoint(cdb::Point& at)
{
    static const std::pair<bool, cdb::Point> s_point = [] {
        const char* v = std::getenv("ZEVOZEDAR_DR_BPDEBUG");
        int x = 0, y = 0;
        if (!v || std::sscanf(v, "%d,%d", &x, &y) != 2)
            return std::make_pair(false, cdb::Point(0, 0));
        return std::make_pair(true, cdb::Point(x, y));
    }();
    at = s_point.second;
    return s_point.first;
}

// Whether r comes closer than 3000 dbu to p on every side.
bool snapshotNear(const cdb::Rect& r, const cdb::Point& p)
{
    return int64_t(r.x1) - 3000 < p.x && int64_t(r.x2) + 3000 > p.x && int64_t(r.y1) - 3000 < p.y &&
           int64_t(r.y2) + 3000 > p.y;
}

} // namespace

double rtDetailRouter::regionSnapshot()
{
    const auto start = std::chrono::steady_clock::now();
    Region& R = *rg();
    rtRoute3D::Options& so = R.searchOptions;

    // 1. The per-search switches; the region nets stay out of the obstacles.
    searchRuleSwitches(so);
    const size_t count = regionNetCount(R);
    for (size_t i = 0; i < count; ++i)
        so.leftNets.push_back(regionNet(i).net);

    // 2. Other nets' access points as shared reservations.
    auto isRegionNet = [&](const cdb::net* n) {
        for (size_t i = 0; i < count; ++i)
            if (regionNet(i).net == n)
                return true;
        return false;
    };
    const bool reserve = m_options.usePinAccess && m_options.pinReserve;
    if (reserve) {
        so.pinAreas = true;
        so.pinAreasHard = m_options.pinReserveHard;
        m_pinAccess.reservedIf(R.box, [&](const cdb::net* n) { return !isRegionNet(n); }, so.pinAreaList);
    }

    // 3. Per-net shape sets and piece counts.
    R.baseShapes.resize(R.nets.size());
    R.countedShapes.resize(R.nets.size());
    R.firstPiece.resize(R.nets.size());

    // 4. The halo box.
    int64_t halo = 0;
    for (const rtLayer& l : m_tech->m_layers)
        halo = std::max(halo, int64_t(l.maxSpacing()) + 2 * int64_t(l.m_pitch));
    const cdb::Rect haloBox(snapshotClamp(int64_t(R.box.x1) - halo), snapshotClamp(int64_t(R.box.y1) - halo),
                            snapshotClamp(int64_t(R.box.x2) + halo), snapshotClamp(int64_t(R.box.y2) + halo));

    // 5. Options for collecting one net's own shapes.
    rtRoute3D::Options local = so;
    local.pinAreaList.clear();
    local.leftNets.clear();
    // Every net's collection below searches the same areas of the design,
    // which the read lock keeps as it is: the hits are found once.
    rtHitCache hitCache;
    local.hitCache = &hitCache;
    rtRoute3D::Options noWires = local;
    noWires.collectWires = false;

    const int top = int(m_tech->m_layers.size()) - 1;
    const bool pointers = !R.states.empty();
    std::vector<cdb::Rect> terminalBoxes;
    std::vector<int> terminalLayers;
    auto terminalAt = [&](const cdb::Point& p, int layer) {
        terminalBoxes.emplace_back(p.x, p.y, p.x, p.y);
        terminalLayers.push_back(layer);
    };

    // 6. Each region net's shapes, reservations and terminal boxes.
    for (size_t i = 0; i < count; ++i) {
        const NetState& ns = regionNet(i);
        R.firstPiece[i] = ns.pieces.size();
        rtGridShapes& own = R.baseShapes[i];
        const std::vector<cdb::net*> only{ns.net};
        const bool held = i < R.held.size() && R.held[i];
        if (held) {
            rtRoute3D::collectShapes(m_view, *m_tech, R.box, 0, top, only, m_options.costs, noWires, own);
            R.firstPiece[i] = 0;
            regionUpdate(ns);
        } else if (t_ClipJob) {
            // The job's design may still hold objects it deleted: its own
            // pieces say what the net has.
            rtRoute3D::collectShapes(m_view, *m_tech, R.box, 0, top, only, m_options.costs, noWires, own);
            pathShapes(ns, 0, haloBox, own, false);
        } else {
            rtRoute3D::collectShapes(m_view, *m_tech, pointers ? haloBox : R.box, 0, top, only, m_options.costs,
                                     local, own);
        }
        if (so.pinAreas)
            m_pinAccess.reservedIf(R.box, [&](const cdb::net* n) { return n == ns.net; }, own.keepClear);

        for (const Terminal& t : ns.terminals) {
            if (!snapshotInside(t.point, R.box))
                continue;
            terminalAt(t.point, t.layer);
            for (const rtPoint3& a : t.access)
                terminalAt(cdb::Point(a.x, a.y), a.z);
        }
        if (i < R.junctions.size())
            for (const Junction& j : R.junctions[i])
                terminalAt(cdb::Point(j.point.x, j.point.y), j.point.z);
        for (const rtGridShapes::Metal& m : own.metal)
            if (m.flag) {
                terminalBoxes.push_back(m.box);
                terminalLayers.push_back(m.layer);
            }
    }

    // 7. Boundary points of the clip first pass: a clip net's own points
    // only keep room in its own shape set, other nets' points are shared
    // reservations.
    if (pointers && !m_clipPoints.perClip.empty()) {
        if (!so.pinAreas) {
            so.pinAreas = true;
            so.pinAreasHard = true;
        }
        std::unordered_map<const cdb::net*, size_t> position;
        for (size_t i = 0; i < count; ++i)
            position.emplace(regionNet(i).net, i);
        cdb::Point dbg;
        const bool debug = snapshotDebugPoint(dbg) && snapshotInside(dbg, R.box);
        if (debug)
            for (const auto& [layer, r] : so.pinAreaList)
                if (snapshotNear(r, dbg))
                    std::fprintf(stderr, "BPDEBUG clip %d,%d %d,%d: access reservation z%d %d,%d %d,%d\n", R.box.x1,
                                 R.box.y1, R.box.x2, R.box.y2, layer, r.x1, r.y1, r.x2, r.y2);
        bpReserved(haloBox, [&](const BoundaryPoint& p, const cdb::Rect& r) {
            const cdb::net* net = p.net < m_nets.size() ? m_nets[p.net].net : nullptr;
            auto it = net ? position.find(net) : position.end();
            if (it != position.end())
                R.baseShapes[it->second].keepClear.emplace_back(p.layer, r);
            else
                so.pinAreaList.emplace_back(p.layer, r);
            if (debug && snapshotNear(r, dbg))
                std::fprintf(stderr, "BPDEBUG clip %d,%d: boundary point stub of %s%s z%d %d,%d %d,%d\n", R.box.x1,
                             R.box.y1, net ? net->name() : "-",
                             it != position.end() ? " (a clip net)" : " (not the clip's)", p.layer, r.x1, r.y1, r.x2,
                             r.y2);
        });
    }

    // 8. The grid and its serial.
    so.terminalLayerList = terminalLayers;
    R.baseGrid.reset();
    R.baseGrid = rtRoute3D::buildGrid(m_view, *m_tech, R.box, 0, top, terminalBoxes, m_options.costs, so);
    R.baseVersion = s_BaseSerial.fetch_add(1) + 1;

    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
