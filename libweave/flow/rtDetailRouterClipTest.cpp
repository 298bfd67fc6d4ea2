// The router's own debugging entry points into the search-and-repair engine,
// taken when the design rule clip passes are entered: one whole engine pass
// over the design, or the clip grid of one box built from the design,
// reported and written out. Both end the process when done.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_Path.h"
#include "db_ViaInst.h"
#include "rtApLines.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtTrEngine.h"
#include "rtTrGrid.h"
#include "rtTrackAccess.h"
#include "rtUtils.h"

namespace {

// An integer switch read from its leading digits; unset gives def.
long ctEnv(const char* name, long def)
{
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : def;
}

// Ends the process at once, as the test paths do by design: no exit
// handlers, the output streams flushed first.
[[noreturn]] void ctEnd()
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
}

// Whether v lies on the layer's preferred tracks (across its direction).
bool ctOnTracks(const rtLayer& l, const rtPoint3& p)
{
    const rtTracks& t = l.m_tracks[0];
    if (t.step <= 0 || t.count <= 0)
        return false;
    const int64_t v = l.m_horizontal ? p.y : p.x;
    const int64_t d = v - t.start;
    return d >= 0 && d % t.step == 0 && d / t.step < t.count;
}

cdb::Rect ctBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return cdb::Rect(rtClampCoord(std::min(x1, x2)), rtClampCoord(std::min(y1, y2)), rtClampCoord(std::max(x1, x2)),
                     rtClampCoord(std::max(y1, y2)));
}

bool ctInside(const cdb::Rect& r, const cdb::Point& p)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

// The via instances of the nets with their origin in box (borders
// included), and the wire length of the nets' paths inside box: each
// segment's x plus y extent after cutting its span to the box.
void ctBoxViasAndWire(cdb::cellView* view, const rtTech& tech, const cdb::Rect& box,
                      const std::unordered_set<const cdb::net*>& nets, int& vias, long long& wire)
{
    vias = 0;
    wire = 0;
    if (!view)
        return;
    dbObjList<cdb::dbObj> found;
    view->dbGetOverlaps(found, box, cdb::viaInst::viaInstLayer, false, false, false);
    for (cdb::dbObj* o = found.first(); o; o = found.next())
        if (o->objType() == 10 && nets.count(o->getNet())
            && ctInside(box, static_cast<cdb::viaInst*>(o)->origin()))
            ++vias;
    for (const rtLayer& l : tech.m_layers) {
        found.clear();
        view->dbGetOverlaps(found, box, l.m_num, false, false, false);
        for (cdb::dbObj* o = found.first(); o; o = found.next()) {
            if (o->objType() != 8 || !nets.count(o->getNet()))
                continue;
            const auto* p = static_cast<const cdb::path*>(o);
            const cdb::Point* pts = p->points();
            for (unsigned i = 0; pts && i + 1 < p->nPoints(); ++i) {
                const int64_t xlo = std::max<int64_t>(std::min(pts[i].x, pts[i + 1].x), box.x1);
                const int64_t xhi = std::min<int64_t>(std::max(pts[i].x, pts[i + 1].x), box.x2);
                const int64_t ylo = std::max<int64_t>(std::min(pts[i].y, pts[i + 1].y), box.y1);
                const int64_t yhi = std::min<int64_t>(std::max(pts[i].y, pts[i + 1].y), box.y2);
                if (xlo <= xhi && ylo <= yhi)
                    wire += (xhi - xlo) + (yhi - ylo);
            }
        }
    }
}

// "count: short S spacing P table T eol E area A".
std::string ctMarkerCounts(const std::vector<rtMarker>& markers)
{
    int k[5] = {};
    for (const rtMarker& m : markers)
        if (m.type >= 0 && m.type < 5)
            ++k[m.type];
    char text[160];
    std::snprintf(text, sizeof text, "%zu: short %d spacing %d table %d eol %d area %d", markers.size(), k[3], k[4],
                  k[2], k[1], k[0]);
    return text;
}

} // namespace

std::vector<rtPoint3> rtTrackAccess(const rtTech& tech, const std::vector<rtPoint3>& points)
{
    if (ctEnv("ZEVOZEDAR_TRGRID_APTRACK", 1) == 0 || points.size() < 2)
        return points;
    const int top = int(tech.m_layers.size()) - 1;
    std::vector<rtPoint3> both, one;
    for (const rtPoint3& p : points) {
        if (p.z < 0 || p.z > top)
            continue;
        const int other = p.z < top ? p.z + 1 : p.z - 1;
        const bool own = ctOnTracks(tech.m_layers[size_t(p.z)], p);
        const bool adj = other >= 0 && ctOnTracks(tech.m_layers[size_t(other)], p);
        if (own && adj)
            both.push_back(p);
        if (own || adj)
            one.push_back(p);
    }
    if (!both.empty())
        return both;
    if (!one.empty())
        return one;
    return points;
}

void rtDetailRouter::clipTestPaths()
{
    if (ctEnv("ZEVOZEDAR_TRPASS", 0) != 0) {
        trEnginePass();
        if (rtTrPassDoneHook)
            rtTrPassDoneHook(m_view);
        ctEnd();
    }
    const char* spec = std::getenv("ZEVOZEDAR_TRGRID");
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    char file[1024] = {};
    if (!spec || std::sscanf(spec, "%d,%d,%d,%d,%1023s", &x1, &y1, &x2, &y2, file) != 5 || !m_tech)
        return;

    // The route box, and the outer box the grid's halo reaches (the corners
    // taken in any order).
    const cdb::Rect R = ctBox(x1, y1, x2, y2);
    const cdb::Rect O = ctBox(int64_t(R.x1) - 2000, int64_t(R.y1) - 2000, int64_t(R.x2) + 2000, int64_t(R.y2) + 2000);
    const rtTech& tech = *m_tech;

    // Extra points: the terminals inside the box of the nets routed near it,
    // their own points first, then their access points on tracks.
    std::vector<rtPoint3> own, narrowed;
    std::vector<size_t> inBox;
    for (size_t i = 0; i < m_nets.size(); ++i) {
        const NetState& ns = m_nets[i];
        bool near = false;
        for (const Piece& p : ns.pieces)
            for (cdb::dbObj* obj : p.objects) {
                const cdb::Rect b = obj->bBox();
                near = near || (b.x1 < O.x2 && b.x2 > O.x1 && b.y1 < O.y2 && b.y2 > O.y1);
            }
        bool any = false;
        for (const Terminal& t : ns.terminals) {
            if (!ctInside(R, t.point))
                continue;
            any = true;
            if (!near)
                continue;
            if (t.access.empty())
                own.push_back({t.point.x, t.point.y, t.layer});
            else
                for (const rtPoint3& p : rtTrackAccess(tech, t.access))
                    narrowed.push_back(p);
        }
        if (any)
            inBox.push_back(i);
    }
    std::vector<rtPoint3> extra = own;
    extra.insert(extra.end(), narrowed.begin(), narrowed.end());

    // Given access-point records from the pin access of the box's nets.
    std::vector<rtTrGrid::ApInfo> records;
    const bool withRecords = m_options.usePinAccess && m_pinAccessBuilt && ctEnv("ZEVOZEDAR_TRGRID_APINFO", 1) != 0;
    if (withRecords) {
        static const bool keepDirs = ctEnv("ZEVOZEDAR_TRGRID_APDIRS", 0) != 0;
        std::map<std::tuple<int, int, int>, rtAccessPoint> aps;
        std::vector<rtAccessPoint> points;
        for (size_t i : inBox) {
            const cdb::net* net = m_nets[i].net;
            if (!net || !net->instPins())
                continue;
            for (cdb::instPin* ip : *net->instPins())
                if (ip && m_pinAccess.points(ip, points))
                    for (const rtAccessPoint& a : points)
                        aps.emplace(std::make_tuple(a.x, a.y, a.z), a);
        }
        const int top = int(tech.m_layers.size()) - 1;
        for (const rtPoint3& p : extra) {
            rtTrGrid::ApInfo rec;
            rec.dirs = 0x0f;
            rec.viaUp = 1;
            const auto it = aps.find(std::make_tuple(p.x, p.y, p.z));
            if (it == aps.end()) {
                if (p.z == 0)
                    rec.dirs = 0;
            } else {
                const rtAccessPoint& a = it->second;
                rec.dirs = a.dirs;
                rec.viaUp = a.viaUp;
                // Left only by a via.
                if (!keepDirs && p.z == 0 && a.viaUp)
                    rec.dirs = 0;
                if (p.z >= 0 && p.z < top && size_t(p.z) < tech.m_cuts.size())
                    rec.via = tech.m_cuts[size_t(p.z)].variant(a.variant);
            }
            records.push_back(rec);
        }
    }

    // Points read from a file instead.
    if (const char* aps = std::getenv("ZEVOZEDAR_TRGRID_APS"))
        if (std::FILE* f = std::fopen(aps, "r")) {
            std::vector<rtPoint3> read;
            if (rtReadApLines(f, read))
                extra.swap(read);
            std::fclose(f);
        }

    const bool routeTest = ctEnv("ZEVOZEDAR_TRGRID_ROUTE", 0) >= 1;
    const bool ripUp = !routeTest && ctEnv("ZEVOZEDAR_TRGRID_RIPUP", 1) != 0;
    rtTrGrid grid(tech);
    const auto t0 = std::chrono::steady_clock::now();
    grid.build(m_view, m_fixed.get(), R, 2000, extra, ripUp, withRecords ? &records : nullptr, nullptr);
    const double buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::array<int, 11>& c = grid.buildStats;
    rtMsg("ZEVOZEDAR_TRGRID: %dx%dx%d nodes in %.3f s; %d nets (%d wires, %d vias, %d patches, %d boundary pins), %zu "
          "access points; %d blockages, %d instance pins, %d top level pins, %d special shapes, %d special vias, %d "
          "fixed vias\n",
          grid.nx(), grid.ny(), grid.nz(), buildSeconds, c[0], c[1], c[2], c[3], c[4], extra.size(), c[5], c[6], c[7],
          c[8], c[9], c[10]);
    if (std::FILE* f = std::fopen(file, "w")) {
        grid.dump(f, 2);
        // A full disk must not pass for a written grid.
        const bool failed = std::ferror(f) != 0;
        if (std::fclose(f) == 0 && !failed)
            rtMsg("ZEVOZEDAR_TRGRID written %s\n", file);
        else
            rtMsg("ZEVOZEDAR_TRGRID NOT written %s\n", file);
    }

    // Clip statistics: the box's nets that the router has, their markers in
    // the check box and their vias and wire in the route box.
    if (ctEnv("ZEVOZEDAR_TRGRID_CLIP", 0) >= 1) {
        const cdb::Rect C = ctBox(int64_t(R.x1) - 500, int64_t(R.y1) - 500, int64_t(R.x2) + 500, int64_t(R.y2) + 500);
        std::vector<size_t> clipNets;
        std::unordered_set<const cdb::net*> netSet;
        for (const rtTrGrid::Net& n : grid.nets) {
            const auto it = m_netIndex.find(n.net);
            if (it == m_netIndex.end())
                continue;
            clipNets.push_back(it->second);
            netSet.insert(n.net);
        }
        std::vector<rtMarker> before;
        clipMarkers(C, clipNets, &before);
        int vias = 0;
        long long wire = 0;
        ctBoxViasAndWire(m_view, tech, R, netSet, vias, wire);
        rtMsg("TRGRID clip: %zu nets; before: markers %s; vias %d, wire %lld\n", clipNets.size(),
              ctMarkerCounts(before).c_str(), vias, wire);
    }
    ctEnd();
}
