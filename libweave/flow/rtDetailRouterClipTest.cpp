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
#include <functional>
#include <set>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtApLines.h"
#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtNetGeometry.h"
#include "rtDetailRouter.h"
#include "rtHeapTrim.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtTrEngine.h"
#include "rtTrClip.h"
#include "rtTrGrid.h"
#include "rtTrackAccess.h"
#include "rtUtils.h"

namespace {

// An integer switch read from its leading digits; unset gives def.
long ctEnv(const char* name, long def)
{
    // Set but without leading digits gives 0, not def: an empty value or "yes" switches off a
    // switch whose default is 1.
    const char* v = std::getenv(name);
    return v ? std::strtol(v, nullptr, 10) : def;
}

// Ends the process at once, as the test paths do by design: no exit
// handlers, the output streams flushed first. A heap trim that the engine
// pass's last join of its workers started may still be a thread of ours, one
// that nothing would join after this: it is waited for (no trim of its own).
[[noreturn]] void ctEnd()
{
    std::fflush(stdout);
    std::fflush(stderr);
    rtWaitHeapTrim();
    _exit(0);
}

// Whether v lies on the layer's preferred tracks (across its direction).
bool ctOnTracks(const rtLayer& l, const rtPoint3& p)
{
    const rtTracks& t = l.m_tracks[0];
    if (t.step <= 0 || t.count <= 0)
        return false;
    // Tracks of a horizontal layer differ in y, those of a vertical one in x, so only that
    // coordinate is tested.
    const int64_t v = l.m_horizontal ? p.y : p.x;
    const int64_t d = v - t.start;
    // With start 100, step 200 and 5 tracks, v 500 gives d 400 and track 2, which is on; v 1100
    // gives index 5, past the last. The sign is tested first, because a negative multiple of the
    // step would pass the remainder test.
    return d >= 0 && d % t.step == 0 && d / t.step < t.count;
}

// Callers add their margins in 64 bits and the result is cut to the coordinate range here, so a
// box near the limit cannot wrap. The corners may come in any order.
cdb::Rect ctBox(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return cdb::Rect(rtClampCoord(std::min(x1, x2)), rtClampCoord(std::min(y1, y2)), rtClampCoord(std::max(x1, x2)),
                     rtClampCoord(std::max(y1, y2)));
}

// Points on the border count as inside.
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
    // The overlap query can also find vias that only reach into the box with their metal; the
    // origin test drops those. Type 10 is the one cast to viaInst, type 8 further down the one
    // cast to path.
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
            // Written as i + 1 < nPoints() because the count is unsigned: with no points,
            // nPoints() - 1 would wrap and the loop would run on.
            for (unsigned i = 0; pts && i + 1 < p->nPoints(); ++i) {
                // For a box from x 0 to 1000, a segment from -300,200 to 400,200 is cut to 0..400
                // and adds 400. A segment that misses the box ends up with a low end above its
                // high end and adds nothing, even if another part of the same path is inside.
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
    // A marker of another type is in the total but in none of the five counts.
    for (const rtMarker& m : markers)
        if (m.type >= 0 && m.type < 5)
            ++k[m.type];
    char text[160];
    std::snprintf(text, sizeof text, "%zu: short %d spacing %d table %d eol %d area %d", markers.size(), k[3], k[4],
                  k[2], k[1], k[0]);
    return text;
}

// "area A eol E table T short S spacing P".
std::string ctMarkerKinds(const std::vector<rtMarker>& markers)
{
    // Indexed by the marker type, so the text runs from type 0 to type 4; unlike ctMarkerCounts it
    // gives no total.
    int k[5] = {};
    for (const rtMarker& m : markers)
        if (m.type >= 0 && m.type < 5)
            ++k[m.type];
    char text[160];
    std::snprintf(text, sizeof text, "area %d eol %d table %d short %d spacing %d", k[0], k[1], k[2], k[3], k[4]);
    return text;
}

// A marker as text, to compare marker lists as sets.
std::string ctMarkerKey(const rtMarker& m)
{
    char text[128];
    // The nets are left out of the key, so two markers of one type, layer and box compare as equal
    // whichever nets they name.
    std::snprintf(text, sizeof text, "%d z%d %d,%d %d,%d", m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2);
    return text;
}

// A shared edge is no overlap: 0..100 and 100..200 give false here but true in ctTouch.
bool ctOverlap(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 < b.x2 && a.x2 > b.x1 && a.y1 < b.y2 && a.y2 > b.y1;
}

bool ctTouch(const cdb::Rect& a, const cdb::Rect& b)
{
    return a.x1 <= b.x2 && a.x2 >= b.x1 && a.y1 <= b.y2 && a.y2 >= b.y1;
}

// Wire length (x plus y extent) of grid segments.
long long ctSegWire(const std::vector<rtTrGrid::Seg>& segs)
{
    long long w = 0;
    // Widened before the subtraction, since the difference of two int coordinates may not fit an
    // int.
    for (const rtTrGrid::Seg& s : segs)
        w += std::llabs(static_cast<long long>(s.x2) - s.x1) + std::llabs(static_cast<long long>(s.y2) - s.y1);
    return w;
}

std::string ctRectsText(const std::vector<cdb::Rect>& rects)
{
    std::string t;
    for (const cdb::Rect& r : rects) {
        // Formatted, not concatenated: GCC 12 warns of an overlapping copy in
        // a chained concatenation (a false positive).
        char one[64];
        std::snprintf(one, sizeof one, " %d,%d %d,%d", r.x1, r.y1, r.x2, r.y2);
        t += one;
    }
    return t;
}

// One path segment kept when the design is cut at a box.
struct CtKeptSeg {
    cdb::net* net = nullptr;
    short layer = 0;
    int width = 0;
    // The two end points, held as separate x and y arrays because dbCreatePath takes them that
    // way.
    int xs[2] = {}, ys[2] = {};
    int beginExt = 0, endExt = 0;
};

// The segments of path p whose rectangles lie wholly outside box, not
// touching it, with the extensions their rectangles reach beyond their ends.
void ctKeptSegs(cdb::path* p, const cdb::Rect& box, std::vector<CtKeptSeg>& out)
{
    const cdb::Point* pts = p->points();
    for (unsigned k = 0; pts && k + 1 < p->nPoints(); ++k) {
        // The segment's rectangle as drawn, with its width and end extensions, so a wire whose
        // centre line stays clear of the box but whose edge touches it is not kept.
        const cdb::Rect r(p->rectXLo(k), p->rectYLo(k), p->rectXHi(k), p->rectYHi(k));
        if (ctTouch(r, box))
            continue;
        const cdb::Point a = pts[k], b = pts[k + 1];
        CtKeptSeg s;
        s.net = p->getNet();
        s.layer = p->layer();
        s.width = p->width();
        s.xs[0] = a.x, s.ys[0] = a.y, s.xs[1] = b.x, s.ys[1] = b.y;
        // The extensions are read back from the rectangle. A wire from 0,0 to 500,0 with a
        // rectangle from x -50 to 550 has 50 at both ends. When the segment runs the other way,
        // its begin lies at the high side and the two sides swap.
        if (a.y == b.y && a.x != b.x) {
            s.beginExt = a.x < b.x ? a.x - r.x1 : r.x2 - a.x;
            s.endExt = a.x < b.x ? r.x2 - b.x : b.x - r.x1;
        } else {
            s.beginExt = a.y <= b.y ? a.y - r.y1 : r.y2 - a.y;
            s.endExt = a.y <= b.y ? r.y2 - b.y : b.y - r.y1;
        }
        out.push_back(s);
    }
}

} // namespace

// Narrows a pin's access points in steps: those on the tracks of both their own layer and a
// neighbouring one if there are any, else those on either, else the whole list. A non-empty input
// therefore gives a non-empty result. Of four points with one on both tracks, just that one comes
// back. Lists of fewer than two points are returned unchanged, as there is nothing to choose.
std::vector<rtPoint3> rtTrackAccess(const rtTech& tech, const std::vector<rtPoint3>& points)
{
    if (ctEnv("ZEVOZEDAR_TRGRID_APTRACK", 1) == 0 || points.size() < 2)
        return points;
    const int top = int(tech.m_layers.size()) - 1;
    std::vector<rtPoint3> both, one;
    for (const rtPoint3& p : points) {
        // A point on no known layer takes no part in the choice, but it is still in the full list
        // returned when no other point qualifies.
        if (p.z < 0 || p.z > top)
            continue;
        // The neighbour is the layer above, or the one below for the top layer. With a single
        // layer that gives -1, which the test two lines on catches.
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

// Returns to the clip passes only when neither test is asked for, the box text is incomplete or
// there is no technology. Otherwise it ends the process: either after a whole engine pass, or
// after building the grid of one box, writing it to the named file and running the clip test or
// the route test if they are switched on. Both tests change the design as they go.
void rtDetailRouter::clipTestPaths()
{
    // Tested first, so with both switches set the engine pass runs and the box is not looked at.
    if (ctEnv("ZEVOZEDAR_TRPASS", 0) != 0) {
        trEnginePass();
        // The hook has to run before ctEnd, because _exit calls no exit handlers that could do its
        // work later.
        if (rtTrPassDoneHook)
            rtTrPassDoneHook(m_view);
        ctEnd();
    }
    const char* spec = std::getenv("ZEVOZEDAR_TRGRID");
    int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    char file[1024] = {};
    // Needs four numbers and a file name separated by commas. The name ends at the first white
    // space, and 1023 characters leave room for the closing zero in file.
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
                // A net is near when the bounding box of one of its objects overlaps the outer
                // box; touching the edge is not enough.
                const cdb::Rect b = obj->bBox();
                near = near || (b.x1 < O.x2 && b.x2 > O.x1 && b.y1 < O.y2 && b.y2 > O.y1);
            }
        bool any = false;
        for (const Terminal& t : ns.terminals) {
            if (!ctInside(R, t.point))
                continue;
            // Set before the near test, so a net with a terminal in the route box has its pin
            // access read below even if none of its routing is near. Its terminals add no extra
            // points, though.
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
    // The order matters: the records below are made by walking this list, one record per point in
    // the same order.
    std::vector<rtPoint3> extra = own;
    extra.insert(extra.end(), narrowed.begin(), narrowed.end());

    // Given access-point records from the pin access of the box's nets.
    std::vector<rtTrGrid::ApInfo> records;
    const bool withRecords = m_options.usePinAccess && m_pinAccessBuilt && ctEnv("ZEVOZEDAR_TRGRID_APINFO", 1) != 0;
    if (withRecords) {
        static const bool keepDirs = ctEnv("ZEVOZEDAR_TRGRID_APDIRS", 0) != 0;
        // Keyed by position and layer so that the extra points can be looked up. When two pins
        // offer the same spot, emplace keeps the first.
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
            // Starting values for a point the pin access does not know. On layer 0 such a point
            // loses its directions and keeps only the via up.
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
                // The cut with index z joins layers z and z + 1, so the top layer has none to take
                // a via from.
                if (p.z >= 0 && p.z < top && size_t(p.z) < tech.m_cuts.size())
                    rec.via = tech.m_cuts[size_t(p.z)].variant(a.variant);
            }
            records.push_back(rec);
        }
    }

    // Points read from a file instead.
    if (const char* aps = std::getenv("ZEVOZEDAR_TRGRID_APS"))
        if (std::FILE* f = std::fopen(aps, "r")) {
            // Read into a list of its own and swapped in only on success, so a file that cannot be
            // used leaves the points gathered above in place.
            std::vector<rtPoint3> read;
            if (rtReadApLines(f, read))
                extra.swap(read);
            std::fclose(f);
        }

    // The route test compares new routes with the ones the grid recorded, so the grid must be
    // built with the nets' routing still in it; each net is ripped up later, just before its turn.
    const bool routeTest = ctEnv("ZEVOZEDAR_TRGRID_ROUTE", 0) >= 1;
    const bool ripUp = !routeTest && ctEnv("ZEVOZEDAR_TRGRID_RIPUP", 1) != 0;
    rtTrGrid grid(tech);
    const auto t0 = std::chrono::steady_clock::now();
    // The halo of 2000 is the margin of the outer box O, so the grid's record of routing outside
    // and the cut in the design refer to the same area.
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
        // fclose stands first so that the file is closed even after a failed write. Its own result
        // counts too, because the last buffered bytes are written there.
        if (std::fclose(f) == 0 && !failed)
            rtMsg("ZEVOZEDAR_TRGRID written %s\n", file);
        else
            rtMsg("ZEVOZEDAR_TRGRID NOT written %s\n", file);
    }

    // The box's nets that the router has; each grid net's router index.
    const cdb::Rect C = ctBox(int64_t(R.x1) - 500, int64_t(R.y1) - 500, int64_t(R.x2) + 500, int64_t(R.y2) + 500);
    const size_t gn = grid.nets.size();
    // Stays -1 for a grid net the router has no state for. Such a net has no pins or guides to
    // offer, and the steps below test for it before using the index.
    std::vector<int> stateOf(gn, -1);
    std::vector<size_t> clipNets;
    std::unordered_set<const cdb::net*> netSet;
    for (size_t g = 0; g < gn; ++g) {
        const auto it = m_netIndex.find(grid.nets[g].net);
        if (it == m_netIndex.end())
            continue;
        stateOf[g] = int(it->second);
        clipNets.push_back(it->second);
        netSet.insert(grid.nets[g].net);
    }

    // Pins of a net: per terminal inside the route box, its point when it
    // has no access points, else its access points on tracks.
    auto pinsOf = [&](size_t state) {
        rtTrGrid::NetPins pins;
        // Each terminal in the box becomes one pin, a list of points that can stand for it, so the
        // number of pins is the number of terminals to connect.
        for (const Terminal& t : m_nets[state].terminals) {
            if (!ctInside(R, t.point))
                continue;
            if (t.access.empty())
                pins.push_back({{t.point.x, t.point.y, t.layer}});
            else
                pins.push_back(rtTrackAccess(tech, t.access));
        }
        return pins;
    };

    // Cuts the design at the outer box for the grid nets `cut`: their
    // routing objects there (and `collected`) go, the segments of their
    // paths that lie wholly outside come back, their pieces' object lists
    // are emptied and the grid's record of their routing outside the box
    // is made again in the design.
    auto cutAtBox = [&](const std::vector<size_t>& cut, std::vector<cdb::dbObj*> collected) {
        std::unordered_set<const cdb::net*> nets;
        for (size_t g : cut)
            nets.insert(grid.nets[g].net);
        // Seeded with the caller's objects, so one that the query finds again is not listed twice;
        // a second dbDeleteObj would get an object that is already gone.
        std::unordered_set<const cdb::dbObj*> seen(collected.begin(), collected.end());
        for (short num : trLayerList(tech)) {
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, O, num, false, false, false);
            for (cdb::dbObj* o = found.first(); o; o = found.next())
                if (nets.count(o->getNet()) && trRoutingObject(o, nullptr) && seen.insert(o).second)
                    collected.push_back(o);
        }
        // The geometry is copied out before anything is deleted, because the paths it comes from
        // do not outlive the next loop.
        std::vector<CtKeptSeg> kept;
        for (cdb::dbObj* o : collected)
            if (o->objType() == 8)
                ctKeptSegs(static_cast<cdb::path*>(o), O, kept);
        for (cdb::dbObj* o : collected)
            m_view->dbDeleteObj(o, true, true);
        for (CtKeptSeg& k : kept)
            if (cdb::path* p = m_view->dbCreatePath(k.xs, k.ys, 2, k.layer, k.width, PATH_VARIABLE, k.beginExt,
                                                    k.endExt))
                p->setNet(k.net, false);
        for (size_t g : cut) {
            if (stateOf[g] < 0)
                continue;
            // The lists still hold pointers to the objects just deleted, so they must be emptied
            // before anything walks the pieces again.
            for (Piece& piece : m_nets[size_t(stateOf[g])].pieces)
                piece.objects.clear();
            const rtTrGrid::Net& n = grid.nets[g];
            cdb::net* net = const_cast<cdb::net*>(n.net);
            for (const rtTrGrid::Seg& sg : n.extSegs) {
                if (sg.z < 0 || size_t(sg.z) >= tech.m_layers.size())
                    continue;
                // The grid stores half widths and the path takes the full one: a halfWidth of 50
                // gives a wire 100 wide.
                int xs[2] = {sg.x1, sg.x2}, ys[2] = {sg.y1, sg.y2};
                if (cdb::path* p = m_view->dbCreatePath(xs, ys, 2, tech.m_layers[size_t(sg.z)].m_num,
                                                        2 * sg.halfWidth, PATH_VARIABLE, sg.beginExt, sg.endExt))
                    p->setNet(net, false);
            }
            for (const rtTrGrid::Via& v : n.extVias)
                if (v.via)
                    if (cdb::viaInst* vi = m_view->dbCreateViaInst(v.via->getViaName(), cdb::Point(v.x, v.y), R0))
                        vi->setNet(net, false);
            for (const auto& [z, r] : n.extPatches)
                if (z >= 0 && size_t(z) < tech.m_layers.size())
                    if (cdb::rectangle* rc = m_view->dbCreateRect(r, tech.m_layers[size_t(z)].m_num, true))
                        rc->setNet(net, false);
        }
    };

    const long clipMode = ctEnv("ZEVOZEDAR_TRGRID_CLIP", 0);
    // Any value from 1 up reports the markers, vias and wire of the box; only exactly 1 goes on to
    // reroute it, so 2 measures without touching the design.
    if (clipMode >= 1) {
        std::vector<rtMarker> before;
        // Has to be measured ahead of cutAtBox, which takes the old routing away.
        clipMarkers(C, clipNets, &before);
        int vias = 0;
        long long wire = 0;
        ctBoxViasAndWire(m_view, tech, R, netSet, vias, wire);
        rtMsg("TRGRID clip: %zu nets; before: markers %s; vias %d, wire %lld\n", clipNets.size(),
              ctMarkerCounts(before).c_str(), vias, wire);
    }

    // The clip test: the box's nets rerouted together through the grid's
    // route-and-check queue, each route written into the design at once.
    if (clipMode == 1) {
        std::vector<size_t> all(gn);
        for (size_t g = 0; g < gn; ++g)
            all[g] = g;
        // The whole box is emptied first, so the first net routed does not have to work around the
        // old wires of the others.
        cutAtBox(all, {});
        std::vector<rtTrGrid::NetPins> pins(gn);
        // Pointers, not copies: they reach into m_nets, so that vector must not grow or shrink
        // until the queue is done.
        std::vector<const std::vector<rtGuide>*> guides(gn);
        // Nets without a router state point at this empty list, so no entry is null when
        // routeQueue gets them.
        static const std::vector<rtGuide> noGuides;
        for (size_t g = 0; g < gn; ++g) {
            guides[g] = &noGuides;
            if (stateOf[g] < 0)
                continue;
            pins[g] = pinsOf(size_t(stateOf[g]));
            guides[g] = &m_nets[size_t(stateOf[g])].guides;
        }
        // Chooses how a new route is checked: against the design itself, or by default against a
        // snapshot that is kept in step with each route. compare runs the design check beside the
        // snapshot check and reports where they differ.
        const bool designCheck = ctEnv("ZEVOZEDAR_TRGRID_DESIGNCHECK", 0) != 0;
        const bool compare = std::getenv("ZEVOZEDAR_TRGRID_CHECKCMP") != nullptr;
        const Options& o = m_options;
        rtCheckSnapshot snap;
        std::vector<cdb::net*> snapNets;
        // Gives a net's place in snapNets. The snapshot's metal, baseRouted and baseNear use the
        // same numbering, so one index k serves them all.
        std::unordered_map<const cdb::net*, size_t> snapIndex;
        for (size_t g = 0; g < gn; ++g)
            if (stateOf[g] >= 0 && snapIndex.emplace(grid.nets[g].net, snapNets.size()).second)
                snapNets.push_back(const_cast<cdb::net*>(grid.nets[g].net));
        // Each snapshot net's metal as the cut left it, its routing outside.
        std::vector<std::vector<std::vector<cdb::Rect>>> baseRouted;
        std::vector<std::vector<std::vector<rtCheckObj>>> baseNear;
        if (!designCheck) {
            // A rule is only asked for when some layer has it; spacing tables also need both of
            // their options.
            bool minArea = false, eol = false, table = false;
            for (const rtLayer& l : tech.m_layers) {
                minArea = minArea || l.m_minArea > 0;
                eol = eol || l.m_eolSpace > 0;
                table = table || !l.m_tableWidths.empty();
            }
            table = table && o.spacingTables && o.checkTables;
            // Taken after the cut, so the nets' metal in it is just what stays outside the box.
            // That makes it the base to which each new route is added.
            rtCheckSnapshotTake(m_view, tech, minArea, eol, table, o.routeSpecialNets, snapNets, C,
                                o.checkShortsAndSpacing, snap, pinIndex());
            // The grid's routes replace the nets' metal below, without cuts.
            rtCheckSnapshotDropCuts(snap);
            for (const rtCheckNetMetal& m : snap.metal)
                baseRouted.push_back(m.routed);
            // For each net and layer, the nearby objects it had before routing. Objects of kind 1
            // are left out here, because they are not removed from the snapshot when a net is
            // routed again.
            baseNear.assign(snapNets.size(), std::vector<std::vector<rtCheckObj>>(snap.near.size()));
            for (size_t z = 0; z < snap.near.size(); ++z)
                for (const rtCheckObj& c : snap.near[z]) {
                    const auto it = snapIndex.find(c.net);
                    if (it != snapIndex.end() && c.kind != 1)
                        baseNear[it->second][z].push_back(c);
                }
        }
        grid.drcCostFactor = 8;
        grid.markerCostFactor = 8;
        const int rounds = int(ctEnv("ZEVOZEDAR_TRGRID_MAZEEND", 3));

        // The design objects that stand for the latest route of each grid net, kept so the next
        // route of that net can replace them.
        std::vector<std::vector<cdb::dbObj*>> made(gn);
        // Called by the queue with a net's index after it is routed. It swaps the net's old
        // objects in the design for new ones and, unless the design is checked directly, brings
        // the snapshot up to date, so that the check that follows sees this route and not the one
        // before.
        std::function<void(size_t)> routed = [&](size_t g) {
            if (g >= gn)
                return;
            for (cdb::dbObj* obj : made[g])
                m_view->dbDeleteObj(obj, true, true);
            made[g].clear();
            if (stateOf[g] < 0)
                return;
            const rtTrGrid::Net& n = grid.nets[g];
            cdb::net* net = const_cast<cdb::net*>(n.net);
            trCommitRoute(m_view, tech, n.segs, n.vias, n.patches, net, &made[g]);
            if (designCheck)
                return;
            // Cannot miss: a net with a router state was entered in snapIndex above, and the
            // others have already returned.
            const size_t k = snapIndex.at(n.net);
            // Starts again from the metal outside the box, not from the last route. Otherwise a
            // net routed three times would carry the metal of all three.
            std::vector<std::vector<cdb::Rect>> metal = baseRouted[k];
            metal.resize(tech.m_layers.size());
            for (size_t z = 0; z < snap.near.size(); ++z) {
                std::vector<rtCheckObj>& list = snap.near[z];
                // Takes out what earlier routes of this net added, then puts its base objects
                // back. Kind 1 objects stay, as they were not saved in baseNear.
                list.erase(std::remove_if(list.begin(), list.end(),
                                          [&](const rtCheckObj& c) { return c.net == net && c.kind != 1; }),
                           list.end());
                list.insert(list.end(), baseNear[k][z].begin(), baseNear[k][z].end());
            }
            std::vector<cdb::Rect> rects;
            for (const cdb::dbObj* obj : made[g])
                for (size_t z = 0; z < tech.m_layers.size(); ++z) {
                    rects.clear();
                    objRects(obj, cdb::transform(), tech, int(z), rects);
                    for (const cdb::Rect& r : rects) {
                        // The same rectangle goes into two lists: the net's own metal, which is
                        // tested when this net is checked, and the nearby objects of the layer,
                        // against which the other nets are tested.
                        metal[z].push_back(r);
                        if (z < snap.near.size())
                            snap.near[z].push_back(rtCheckObj::newMetal(net, m_view, r));
                    }
                }
            snap.metal[k].routed = std::move(metal);
        };

        int checks = 0, differ = 0;
        const int ownEnds = o.checkOwnEnds ? 2 : 0;
        // Turns a marker's net pointers into grid indices, with -1 for a net the grid does not
        // hold. A marker between grid net 4 and a foreign net becomes -1, 4 after sorting.
        auto toGrid = [&](const rtMarker& m) {
            rtTrGrid::Marker out;
            out.layer = m.layer;
            out.box = m.box;
            for (const cdb::net* n : m.nets) {
                bool found = false;
                for (size_t g = 0; g < gn; ++g)
                    if (grid.nets[g].net == n) {
                        out.nets.push_back(int(g));
                        found = true;
                    }
                if (!found)
                    out.nets.push_back(-1);
            }
            std::sort(out.nets.begin(), out.nets.end());
            return out;
        };
        // The net's routed rectangles on layer z near box, from the design.
        auto designRects = [&](const cdb::net* net, int z, const cdb::Rect& near) {
            std::vector<cdb::Rect> out, rects;
            if (z < 0 || size_t(z) >= tech.m_layers.size())
                return out;
            dbObjList<cdb::dbObj> found;
            m_view->dbGetOverlaps(found, near, tech.m_layers[size_t(z)].m_num, false, false, false);
            for (cdb::dbObj* obj = found.first(); obj; obj = found.next())
                if (obj->getNet() == net) {
                    rects.clear();
                    objRects(obj, cdb::transform(), tech, z, rects);
                    for (const cdb::Rect& r : rects)
                        if (ctTouch(r, near))
                            out.push_back(r);
                }
            return out;
        };
        // Called by the queue to get the markers of one net. It answers with an empty list for an
        // index out of range or a net without a router state.
        std::function<void(size_t, std::vector<rtTrGrid::Marker>&)> check =
            [&](size_t g, std::vector<rtTrGrid::Marker>& out) {
                out.clear();
                if (g >= gn || stateOf[g] < 0)
                    return;
                std::vector<rtMarker> found;
                if (designCheck) {
                    clipMarkers(C, {size_t(stateOf[g])}, &found);
                    for (const rtMarker& m : found)
                        out.push_back(toGrid(m));
                    return;
                }
                const size_t k = snapIndex.at(grid.nets[g].net);
                // Limits the rule check to net k by marking the others to be skipped: with three
                // nets and k at 1 the flags become 1, 0, 1. The old flags are put back right
                // after, so the next check starts from the snapshot's own.
                std::vector<uint8_t> skip(snap.metal.size());
                for (size_t j = 0; j < snap.metal.size(); ++j) {
                    skip[j] = snap.metal[j].skip;
                    snap.metal[j].skip = j != k;
                }
                std::vector<rtMarker> all;
                rtCheckRules(snap, tech, all, 1, o.checkWideMetal, ownEnds);
                for (size_t j = 0; j < snap.metal.size(); ++j)
                    snap.metal[j].skip = skip[j];
                // Only markers that overlap the marker box and name this net are passed on, so
                // that the snapshot's answer covers what clipMarkers is asked for.
                for (const rtMarker& m : all)
                    if (ctOverlap(m.box, C) && std::find(m.nets.begin(), m.nets.end(), snapNets[k]) != m.nets.end())
                        found.push_back(m);
                if (compare) {
                    std::vector<rtMarker> design;
                    clipMarkers(C, {size_t(stateOf[g])}, &design);
                    ++checks;
                    // Compared as sets of text, so neither the order of the markers nor a repeated
                    // one counts as a difference.
                    std::set<std::string> inDesign, inSnap;
                    for (const rtMarker& m : design)
                        inDesign.insert(ctMarkerKey(m));
                    for (const rtMarker& m : found)
                        inSnap.insert(ctMarkerKey(m));
                    if (inDesign != inSnap) {
                        std::string onlyDesign, onlySnap;
                        for (const std::string& key : inDesign)
                            if (!inSnap.count(key))
                                onlyDesign.append(" ").append(key);
                        for (const std::string& key : inSnap)
                            if (!inDesign.count(key))
                                onlySnap.append(" ").append(key);
                        rtMsg("TRGRID checkcmp %s: design only%s; snapshot only%s\n", grid.nets[g].net->name(),
                              onlyDesign.c_str(), onlySnap.c_str());
                        // Shapes are printed for the first three differing checks only, around the
                        // first marker the design check found.
                        if (differ < 3 && !design.empty()) {
                            const rtMarker& m = design.front();
                            const cdb::Rect near(m.box.x1 - 400, m.box.y1 - 400, m.box.x2 + 400, m.box.y2 + 400);
                            std::vector<cdb::Rect> fromSnap;
                            if (m.layer >= 0 && size_t(m.layer) < snap.metal[k].routed.size())
                                for (const cdb::Rect& r : snap.metal[k].routed[size_t(m.layer)])
                                    if (ctTouch(r, near))
                                        fromSnap.push_back(r);
                            rtMsg("  snapshot routed z%d:%s\n  design net shapes:%s\n", m.layer,
                                  ctRectsText(fromSnap).c_str(),
                                  ctRectsText(designRects(grid.nets[g].net, m.layer, near)).c_str());
                        }
                        ++differ;
                    }
                }
                for (const rtMarker& m : found)
                    out.push_back(toGrid(m));
            };

        rtTrGrid::QueueStats stats;
        double timers[9];
        // These timers run on through the whole process, so their values are kept here and
        // subtracted after the queue: 5.0 s before and 7.5 s after means 2.5 s spent in it.
        std::copy(std::begin(m_passState.areaSeconds), std::end(m_passState.areaSeconds), timers);
        const auto q0 = std::chrono::steady_clock::now();
        // Calls back into routed and check, which hold the snapshot, the lists of made objects and
        // the counters by reference; all of them must outlive this call.
        grid.routeQueue(pins, guides, rounds, routed, check, stats, nullptr, nullptr, nullptr);
        const double queueSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - q0).count();
        double grew[9];
        for (int i = 0; i < 9; ++i)
            grew[i] = m_passState.areaSeconds[i] - timers[i];

        std::vector<rtMarker> after;
        clipMarkers(C, clipNets, &after);
        int vias = 0;
        long long wire = 0;
        ctBoxViasAndWire(m_view, tech, R, netSet, vias, wire);
        if (compare)
            rtMsg("TRGRID checkcmp: %d checks, %d differ\n", checks, differ);
        rtMsg("TRGRID clip: queue %.3f s (routing %.3f s, checks %.3f s): %d routes (%d failed), %d checks, %d "
              "searches, %lld nodes (%.0f a search)\n",
              queueSeconds, stats.routeSeconds, stats.checkSeconds, stats.routes, stats.failedRoutes, stats.checks,
              stats.searches, static_cast<long long>(stats.nodes),
              stats.searches ? double(stats.nodes) / stats.searches : 0.0);
        rtMsg("TRGRID clip: check parts: near %.3f s (queries %.3f, objects %.3f, freed %.3f), nets %.3f, outlines "
              "%.3f (pins %.3f)\n",
              grew[2], grew[3], grew[5], grew[6], grew[4], grew[7], grew[8]);
        if (std::getenv("ZEVOZEDAR_TRGRID_MARKERDUMP"))
            for (const rtMarker& m : after) {
                std::string names;
                for (const cdb::net* n : m.nets)
                    names.append(" ").append(n && n->name() && *n->name() ? n->name() : "-");
                rtMsg("TRGRID marker type %d z%d %d,%d %d,%d end %d,%d %d,%d%s nets%s\n", m.type, m.layer, m.box.x1,
                      m.box.y1, m.box.x2, m.box.y2, m.end.x1, m.end.y1, m.end.x2, m.end.y2,
                      m.sameNet ? " sameNet" : "", names.c_str());
                // Prints what the marker's nets have within 300 units of it, on its own layer.
                const cdb::Rect W(m.box.x1 - 300, m.box.y1 - 300, m.box.x2 + 300, m.box.y2 + 300);
                for (const cdb::net* mn : m.nets)
                    for (const rtTrGrid::Net& n : grid.nets) {
                        if (!mn || n.net != mn)
                            continue;
                        for (const rtTrGrid::Seg& sg : n.segs)
                            if (sg.z == m.layer && ctOverlap(sg.box(), W))
                                rtMsg("    %s wire z%d %d,%d %d,%d ext %d %d\n", mn->name(), sg.z, sg.x1, sg.y1,
                                      sg.x2, sg.y2, sg.beginExt, sg.endExt);
                        for (const rtTrGrid::Via& v : n.vias)
                            if ((v.z == m.layer || v.z == m.layer - 1) && ctInside(W, cdb::Point(v.x, v.y)))
                                rtMsg("    %s via cut%d %d,%d\n", mn->name(), v.z, v.x, v.y);
                        for (const auto& [z, r] : n.patches)
                            if (z == m.layer && ctOverlap(r, W))
                                rtMsg("    %s patch z%d %d,%d %d,%d\n", mn->name(), z, r.x1, r.y1, r.x2, r.y2);
                    }
            }
        rtMsg("TRGRID clip: after: markers %s; vias %d, wire %lld\n", ctMarkerCounts(after).c_str(), vias, wire);
    }

    // The route test: each net of the box ripped up and rerouted alone.
    if (routeTest) {
        grid.drcCostFactor = 8;
        grid.markerCostFactor = 8;
        const bool inside = std::getenv("ZEVOZEDAR_TRGRID_ROUTEINSIDE") != nullptr;
        const bool dump = std::getenv("ZEVOZEDAR_TRGRID_ROUTEDUMP") != nullptr;
        int skipNone = 0, skipOutside = 0, skipUnrouted = 0, skipPins = 0;
        int routedNets = 0, failed = 0, searches = 0, viasBefore = 0, viasAfter = 0, weightBefore = 0,
            weightAfter = 0;
        long long nodes = 0, wireBefore = 0, wireAfter = 0;
        double seconds = 0;
        for (size_t g = 0; g < gn; ++g) {
            const rtTrGrid::Net& n = grid.nets[g];
            // Without wires or vias in the box there is no old result to compare with.
            if (n.segs.empty() && n.vias.empty()) {
                ++skipNone;
                continue;
            }
            // With the switch set, only nets lying wholly in the box are taken, so that their wire
            // and via figures cover the entire net.
            if (inside && (!n.extSegs.empty() || !n.extVias.empty() || !n.extPatches.empty() || !n.aps.empty())) {
                ++skipOutside;
                continue;
            }
            if (stateOf[g] < 0) {
                ++skipUnrouted;
                continue;
            }
            const size_t state = size_t(stateOf[g]);
            const rtTrGrid::NetPins pins = pinsOf(state);
            // A route needs two ends. Points where the net already enters the grid count as well,
            // so one pin in the box and one entry in aps are enough.
            if (pins.size() + n.aps.size() < 2) {
                ++skipPins;
                continue;
            }
            std::vector<rtMarker> before, after;
            // The old figures are added only after the tests above, so the totals before and after
            // cover the same nets. They must also be read before the cut, which removes this
            // routing.
            weightBefore += clipMarkers(C, {state}, &before);
            wireBefore += ctSegWire(n.segs);
            viasBefore += int(n.vias.size());

            std::vector<cdb::dbObj*> own;
            // The net's own objects go along with what the query finds near the box, since a piece
            // may hold objects that the query does not reach.
            for (const Piece& piece : m_nets[state].pieces)
                own.insert(own.end(), piece.objects.begin(), piece.objects.end());
            cutAtBox({g}, own);

            // The design has lost the old route by now; the grid has to drop it as well, or the
            // net would be searched with its former wires still recorded.
            grid.ripUp(g);
            rtTrGrid::Route route;
            const auto r0 = std::chrono::steady_clock::now();
            const bool ok = grid.routeNet(g, pins, m_nets[state].guides, route);
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
            cdb::net* net = m_nets[state].net;
            // Written whether or not the route is complete, so the markers and the wire counted
            // for a failed net are those of the part that was found.
            trCommitRoute(m_view, tech, route.segs, route.vias, route.patches, net, nullptr);
            weightAfter += clipMarkers(C, {state}, &after);

            ++routedNets;
            failed += ok ? 0 : 1;
            searches += route.searches;
            nodes += route.searchNodes;
            wireAfter += ctSegWire(route.segs);
            viasAfter += int(route.vias.size());
            if (dump) {
                for (const std::vector<rtPoint3>& pin : pins) {
                    std::string text;
                    for (const rtPoint3& p : pin) {
                        char one[64];
                        std::snprintf(one, sizeof one, " %d,%d,z%d", p.x, p.y, p.z);
                        text += one;
                    }
                    rtMsg("  pin:%s\n", text.c_str());
                }
                for (const rtTrGrid::Seg& sg : route.segs)
                    rtMsg("  wire z%d %d,%d %d,%d ext %d %d\n", sg.z, sg.x1, sg.y1, sg.x2, sg.y2, sg.beginExt,
                          sg.endExt);
                for (const rtTrGrid::Via& v : route.vias)
                    rtMsg("  via cut%d %d,%d\n", v.z, v.x, v.y);
                for (const auto& [z, r] : route.patches)
                    rtMsg("  patch z%d %d,%d %d,%d\n", z, r.x1, r.y1, r.x2, r.y2);
                for (const rtMarker& m : after)
                    rtMsg("  marker type %d z%d %d,%d %d,%d\n", m.type, m.layer, m.box.x1, m.box.y1, m.box.x2,
                          m.box.y2);
            }
            rtMsg("TRGRID route %s: %zu pins, %s, %d searches, %lld nodes (%.0f a search), %zu wires %zu vias %zu "
                  "patches, %d DRC cost runs; markers before %s, after %s\n",
                  net->name(), pins.size(), ok ? "routed" : "FAILED", route.searches,
                  static_cast<long long>(route.searchNodes),
                  route.searches ? double(route.searchNodes) / route.searches : 0.0, route.segs.size(),
                  route.vias.size(), route.patches.size(), route.blockedPaths, ctMarkerKinds(before).c_str(),
                  ctMarkerKinds(after).c_str());
        }
        rtMsg("TRGRID route: skipped %d with no routing in the box, %d with routing outside it, %d not routed nets, "
              "%d with pins outside it or under 2\n",
              skipNone, skipOutside, skipUnrouted, skipPins);
        rtMsg("TRGRID route: %d nets, %d failed, %d searches, %lld nodes (%.0f a search), %.3f s; vias %d -> %d, wire "
              "%lld -> %lld; marker weight before %d, after %d\n",
              routedNets, failed, searches, nodes, searches ? double(nodes) / searches : 0.0, seconds, viasBefore,
              viasAfter, wireBefore, wireAfter, weightBefore, weightAfter);
    }
    // Reached for any valid box, even with both tests off; then writing the grid was the whole
    // job.
    ctEnd();
}
