// The lines a traced net gets when its wide attempt found no route: its start
// shapes, the design's objects on the layer above the start, the search
// grid's keep-outs and obstacles near the start with why each obstacle is
// there, the lattice flags around both ends and the pin's failure. They go
// through say() and change nothing.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_ViaInst.h"
#include "rtConnectCall.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtHierObjs.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// The lines of the lattice node flags around a point on layer z: columns
// from 5 left to 5 right of its lattice column, rows from 3 above to 3 below.
std::vector<std::string> traceFlagLines(const rtGrid3D& g, int z, const cdb::Point& at, const char* head)
{
    std::vector<std::string> out;
    if (z < g.m_zlo || z > g.m_zhi || g.nx() == 0 || g.ny() == 0)
        return out;
    const int cx = g.nearestX(at.x), cy = g.nearestY(at.y);
    const int x0 = std::max(cx - 5, 0), x1 = std::min(cx + 5, int(g.nx()) - 1);
    const int y0 = std::max(cy - 3, 0), y1 = std::min(cy + 3, int(g.ny()) - 1);
    char buf[160];
    std::snprintf(buf, sizeof buf, "    %s %d flags around %d,%d (rows top down, x %d..):\n", head, z, at.x, at.y,
                  g.m_xs[size_t(x0)]);
    out.push_back(buf);
    std::string line = "     x:";
    for (int x = x0; x <= x1; ++x) {
        std::snprintf(buf, sizeof buf, " %d", g.m_xs[size_t(x)]);
        line += buf;
    }
    out.push_back(line + "\n");
    for (int y = y1; y >= y0; --y) {
        std::snprintf(buf, sizeof buf, "     y %d:", g.m_ys[size_t(y)]);
        line = buf;
        for (int x = x0; x <= x1; ++x) {
            std::snprintf(buf, sizeof buf, " %02x", g.flagsAt(g.node(x, y, z), 0));
            line += buf;
        }
        out.push_back(line + "\n");
    }
    return out;
}

const char* traceNetName(const cdb::net* net)
{
    return net ? net->name() : "-";
}

} // namespace

void rtDetailRouter::tracedNoRouteLines(const ConnectCall& c, const rtRoute3D& search,
                                        const rtRoute3D::Options& o) const
{
    const Terminal& from = c.from;
    const Terminal& to = c.dest.to;
    const char* name = c.net.net ? c.net.net->name() : "";
    const int n = int(m_tech->m_layers.size());
    say("  DEBUG net %s: no route from %d,%d L%d to %d,%d L%d: %s%s\n", name, from.point.x, from.point.y, from.layer,
        to.point.x, to.point.y, to.layer, search.m_failure.c_str(), "");
    for (const cdb::Rect& r : search.m_fromShapes)
        say("    start shape %d,%d %d,%d\n", r.x1, r.y1, r.x2, r.y2);
    tracedAboveLines(c);
    if (search.m_grid) {
        const rtGrid3D& g = *search.m_grid;
        if (from.layer >= 0 && from.layer < n) {
            const cdb::Rect near = rtClampRect(int64_t(from.point.x) - 1500, int64_t(from.point.y) - 1000,
                                               int64_t(from.point.x) + 1500, int64_t(from.point.y) + 1000);
            std::vector<cdb::Rect> metal, keepouts;
            g.obstaclesNear(from.layer, near, metal, keepouts);
            for (const cdb::Rect& r : keepouts)
                say("    keepout z%d %d,%d %d,%d\n", from.layer, r.x1, r.y1, r.x2, r.y2);
            for (const cdb::Rect& r : metal) {
                say("    obstacle z%d %d,%d %d,%d\n", from.layer, r.x1, r.y1, r.x2, r.y2);
                tracedObstacleLines(from.layer, r, near, o);
            }
        }
        std::vector<std::string> flagLines = traceFlagLines(g, from.layer, from.point, "layer");
        for (const std::string& l : traceFlagLines(g, from.layer + 1, from.point, "layer"))
            flagLines.push_back(l);
        for (int z = to.layer; z <= g.m_zhi; ++z)
            for (const std::string& l : traceFlagLines(g, z, to.point, "target layer"))
                flagLines.push_back(l);
        for (const std::string& l : flagLines)
            say("%s", l.c_str());
    }
    if (m_options.report)
        say("  net %s: pin at %d,%d (%s): %s\n", name, from.point.x, from.point.y,
            from.layer >= 0 && from.layer < n ? m_tech->m_layers[size_t(from.layer)].m_name.c_str() : "?",
            search.m_failure.c_str());
}

void rtDetailRouter::tracedAboveLines(const ConnectCall& c) const
{
    const Terminal& from = c.from;
    if (!m_view || from.layer < 0 || size_t(from.layer) + 1 >= m_tech->m_layers.size())
        return;
    const rtLayer& above = m_tech->m_layers[size_t(from.layer) + 1];
    const cdb::Rect box = rtClampRect(int64_t(from.point.x) - above.m_pitch, int64_t(from.point.y) - above.m_pitch,
                                      int64_t(from.point.x) + above.m_pitch, int64_t(from.point.y) + above.m_pitch);
    const Region* R = rg();
    const size_t regionNets = R ? regionNetCount(*R) : 0;
    // What the router knows of an object's net. Another worker may be
    // changing the pieces of a net it was handed, so among parallel workers
    // (t_Stats set) only the nets this thread holds are looked into.
    auto routerMark = [&](const cdb::net* net) -> const char* {
        const NetState* state = nullptr;
        if (net && net == c.net.net)
            state = &c.net;
        for (size_t i = 0; net && !state && i < regionNets; ++i)
            if (regionNet(i).net == net)
                state = &regionNet(i);
        if (net && !state) {
            auto it = m_netIndex.find(net);
            if (it == m_netIndex.end() || it->second >= m_nets.size())
                return " (not a router net)";
            if (t_Stats)
                return "";
            state = &m_nets[it->second];
        }
        if (!state)
            return " (not a router net)";
        for (const Piece& p : state->pieces)
            if (!p.objects.empty())
                return "";
        return " (ripped up)";
    };
    const short numbers[4] = {above.m_num, above.m_pinNum, above.m_boundaryNum, cdb::viaInst::viaInstLayer};
    rtHierObjs hits;
    for (short number : numbers) {
        if (number < 0)
            continue;
        m_view->dbGetHierOverlaps(hits, box, number, false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
            if (!hit->m_obj)
                continue;
            const cdb::net* net = hit->m_obj->getNet();
            const cdb::Rect b = rtPlaceRect(hit->m_obj->bBox(), hit->m_transform);
            say("    above: layer %d type %d net %s%s%s bbox %d,%d %d,%d\n", number, int(hit->m_obj->objType()),
                traceNetName(net), hit->m_cellView == m_view ? " (top)" : " (in cell)", routerMark(net), b.x1, b.y1,
                b.x2, b.y2);
        }
        hits.release();
    }
}

void rtDetailRouter::tracedObstacleLines(int z, const cdb::Rect& obstacle, const cdb::Rect& near,
                                         const rtRoute3D::Options& o) const
{
    // A shape of one of the clip's nets: its routing in the clip, else its
    // fixed shapes (pins, metal outside the clip).
    const Region* R = rg();
    const size_t regionNets = R ? regionNetCount(*R) : 0;
    for (size_t i = 0; i < regionNets; ++i) {
        for (const bool routed : {true, false}) {
            const std::vector<rtGridShapes>& lists = routed ? R->countedShapes : R->baseShapes;
            if (i >= lists.size())
                continue;
            for (const rtGridShapes::Metal& m : lists[i].metal)
                if (m.layer == z && m.box == obstacle) {
                    say("      the clip's net %s (%s%s)\n", traceNetName(regionNet(i).net), routed ? "routed" : "fixed",
                        m.flag ? ", a pin" : "");
                    return;
                }
        }
    }
    // Reservations kept clear as obstacles: the clip's nets' own, then those
    // the search kept for other nets.
    for (size_t i = 0; i < regionNets && i < R->baseShapes.size(); ++i)
        for (const auto& [layer, r] : R->baseShapes[i].keepClear)
            if (layer == z && rtOverlapsOpen(r, obstacle)) {
                say("      overlaps a reservation of the clip's net %s: %d,%d %d,%d\n",
                    traceNetName(regionNet(i).net), r.x1, r.y1, r.x2, r.y2);
                return;
            }
    for (const auto& [layer, r] : o.pinAreaList)
        if (layer == z && rtOverlapsOpen(r, obstacle)) {
            say("      overlaps a reservation of another net: %d,%d %d,%d\n", r.x1, r.y1, r.x2, r.y2);
            return;
        }
    say("      not a clip net's (the clip's base: the design's other metal)\n");
    if (!m_view || z < 0 || size_t(z) >= m_tech->m_layers.size())
        return;
    // The design's objects on the layer there, looked for only inside the
    // box around the start: a rail across the die would otherwise list every
    // via and pin along it.
    const cdb::Rect q(std::max(obstacle.x1, near.x1), std::max(obstacle.y1, near.y1),
                      std::min(obstacle.x2, near.x2), std::min(obstacle.y2, near.y2));
    if (q.x1 >= q.x2 || q.y1 >= q.y2)
        return;
    const rtLayer& l = m_tech->m_layers[size_t(z)];
    const short numbers[3] = {l.m_num, l.m_pinNum, l.m_boundaryNum};
    rtHierObjs hits;
    for (int k = 0; k < 3; ++k) {
        if (numbers[k] < 0 || std::find(numbers, numbers + k, numbers[k]) != numbers + k)
            continue;
        m_view->dbGetHierOverlaps(hits, q, numbers[k], false, 99, 0);
        for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
            if (!hit->m_obj)
                continue;
            const cdb::Rect b = rtPlaceRect(hit->m_obj->bBox(), hit->m_transform);
            if (rtOverlapsOpen(b, q))
                say("        design object type %d net %s: %d,%d %d,%d\n", int(hit->m_obj->objType()),
                    traceNetName(hit->m_obj->getNet()), b.x1, b.y1, b.x2, b.y2);
        }
        hits.release();
    }
}
