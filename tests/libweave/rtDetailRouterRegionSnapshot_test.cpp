// Clip regions worked on privately: the snapshot's grid and serials on a
// generated routed design, the clash test between job nets at the spacing
// edge, taking back what a net gained, and the minimum-area room and metal
// queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

#include "../libvault/db_testlog.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtGrid3D.h"
#include "rtHierObjs.h"
#include "rtNetGeometry.h"
#include "rtRoute3D.h"
#include "rtSplitPath.h"
#include "rtTech.h"
#include "rt_detaildesign.h"
#include "rt_firstconnections.h"
#include "rt_regionfixture.h"
#include "test_Name.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

std::string snapshotLibName()
{
    static std::atomic<int> s_count{0};
    return testName("rtRegionSnapshot", ++s_count);
}

struct SnapshotDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    Rect clip;

    explicit SnapshotDesign(unsigned seed)
    {
        RegionFixture::resetThread();
        rtDetailDesignSpec spec;
        spec.nets = 30;
        spec.seed = seed;
        messageLog quiet;
        rtMakeDetailDesign(d, snapshotLibName().c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->setup();
        rtConnectFromFirstTerminals(*r);
        const Rect die = d.top->bBox();
        const int w = die.x2 - die.x1, h = die.y2 - die.y1;
        clip = Rect(die.x1 + w / 3, die.y1 + h / 3, die.x2 - w / 3, die.y2 - h / 3);
    }
    ~SnapshotDesign() { RegionFixture::resetThread(); }

    Router::Region& region(const std::vector<size_t>& nets)
    {
        r->m_region = std::make_unique<Router::Region>();
        Router::Region& R = *r->m_region;
        R.box = clip;
        R.nets = nets;
        R.held.assign(nets.size(), 0);
        return R;
    }
};

} // namespace

// The grid is what the grid builder makes of the inputs written out here;
// every snapshot takes a new serial; a region without nets still gets a grid.
TEST(rtDetailRouterRegionSnapshot, gridFromWrittenInputsAndSerials)
{
    SnapshotDesign g(7);
    const std::vector<size_t> nets{0, 3, 5, 8};
    Router::Region& R = g.region(nets);
    g.r->regionSnapshot();
    ASSERT_TRUE(R.baseGrid);
    const int64_t first = R.baseVersion;
    ASSERT_EQ(R.baseShapes.size(), nets.size());
    ASSERT_EQ(R.countedShapes.size(), nets.size());
    ASSERT_EQ(R.searchOptions.leftNets.size(), nets.size());

    std::vector<Rect> terms;
    std::vector<int> layers;
    auto in = [&](const cdb::Point& p) { return p.x >= g.clip.x1 && p.x <= g.clip.x2 && p.y >= g.clip.y1 && p.y <= g.clip.y2; };
    for (size_t i = 0; i < nets.size(); ++i) {
        const Router::NetState& ns = g.r->m_nets[nets[i]];
        EXPECT_EQ(R.searchOptions.leftNets[i], ns.net);
        EXPECT_EQ(R.firstPiece[i], ns.pieces.size());
        EXPECT_TRUE(R.countedShapes[i].metal.empty());
        for (const Router::Terminal& t : ns.terminals) {
            if (!in(t.point))
                continue;
            terms.emplace_back(t.point.x, t.point.y, t.point.x, t.point.y);
            layers.push_back(t.layer);
            for (const rtPoint3& a : t.access) {
                terms.emplace_back(a.x, a.y, a.x, a.y);
                layers.push_back(a.z);
            }
        }
        for (const rtGridShapes::Metal& m : R.baseShapes[i].metal)
            if (m.flag) {
                terms.push_back(m.box);
                layers.push_back(m.layer);
            }
    }
    EXPECT_EQ(R.searchOptions.terminalLayerList, layers);
    const int top = int(g.d.tech.m_layers.size()) - 1;
    auto expect = rtRoute3D::buildGrid(g.d.top, g.d.tech, g.clip, 0, top, terms, g.r->m_options.costs, R.searchOptions);
    std::string why;
    EXPECT_TRUE(R.baseGrid->sameAs(*expect, &why)) << why;

    Router::Region& E = g.region({});
    g.r->regionSnapshot();
    ASSERT_TRUE(E.baseGrid);
    EXPECT_NE(E.baseVersion, first);
}

// Between job nets the spacing test is strict: a gap equal to the spacing is
// no clash, one unit less is, and only a net with new shapes is flagged
// (the other too when the shape it meets is new).
TEST(rtDetailRouterRegionSnapshot, clashAtTheSpacingEdge)
{
    struct Case {
        int gapLess;
        bool otherNew;
        std::vector<size_t> want;
    };
    const Case cases[] = {{0, false, {}}, {1, false, {0}}, {1, true, {0, 1}}, {0, true, {}}};
    for (const Case& k : cases) {
        RegionFixture f(3, 2);
        f.router.m_options.eolKeepouts = false;
        const rtLayer& l = f.t.tech.m_layers[0];
        ASSERT_TRUE(l.m_horizontal);
        const Rect s = f.wire(0, 100, 100, 400);
        const Rect t = f.wire(0, 100, s.y2 + l.m_spacing - k.gapLess, 400);
        f.R->countedShapes[0].metal.push_back({0, s, 0, 0});
        (k.otherNew ? f.R->countedShapes[1] : f.R->baseShapes[1]).metal.push_back({0, t, 0, 0});
        std::vector<size_t> out;
        std::vector<rtRoute3D::CostBox> boxes;
        f.router.regionConflicts(out, &boxes);
        EXPECT_EQ(out, k.want) << k.gapLess << " " << k.otherNew;
        // One box per clashing pair of shapes, seen from each side that is new.
        EXPECT_EQ(boxes.size(), k.want.size());
        // A held net makes no clash of its own, but a new shape of another
        // net that meets it still flags both.
        f.R->held = {1, 0};
        f.router.regionConflicts(out, nullptr);
        const std::vector<size_t> heldWant = k.otherNew && k.gapLess ? std::vector<size_t>{0, 1} : std::vector<size_t>{};
        EXPECT_EQ(out, heldWant);
    }
}

// The room of a minimum-area patch: along the layer, a marker already long
// enough grows by the spacing only, a short one by half what it lacks more;
// across, by the width the two-wire patch adds and the spacing, or by
// nothing without that patch. A layer with only a spacing table takes the
// table's value.
TEST(rtDetailRouterRegionSnapshot, areaRoomAndMetal)
{
    RegionFixture f(5, 1);
    rtLayer& l = f.t.tech.m_layers[0];
    l.m_minArea = int64_t(l.m_width) * 1000;
    rtMarker m;
    m.layer = 0;
    m.box = Rect(0, 0, 1200, l.m_width);
    const int w = l.m_width >= 2 ? l.m_width : 1;
    const int s = l.m_spacing;
    const int a = w + s;
    EXPECT_EQ(f.router.areaRoom(m), Rect(-s, -a, 1200 + s, l.m_width + a));
    m.box = Rect(0, 0, 400, l.m_width);
    const int d = int((l.m_minArea / w - 400) / 2) + s;
    EXPECT_EQ(f.router.areaRoom(m), Rect(-d, -a, 400 + d, l.m_width + a));
    f.router.m_options.widePatch = false;
    EXPECT_EQ(f.router.areaRoom(m), Rect(-d, 0, 400 + d, l.m_width));
    f.router.m_options.widePatch = true;
    // Only a table, whose first wide row is narrower than twice the width.
    l.m_spacing = 0;
    l.m_tableLengths = {0};
    l.m_tableWidths = {0, w + 10};
    l.m_tableSpacings = {s + 5, 3 * s};
    const int dt = int((l.m_minArea / w - 400) / 2) + s + 5;
    EXPECT_EQ(f.router.areaRoom(m), Rect(-dt, -(10 + s + 5), 400 + dt, l.m_width + 10 + s + 5));
    l.m_spacing = s;
    l.m_tableWidths.clear();
    l.m_tableLengths.clear();
    l.m_tableSpacings.clear();

    Router::NetState ns;
    Router::Piece p;
    p.path.points3 = {{0, 0, 0}, {1000, 0, 0}, {1000, 0, 1}, {1000, 800, 1}};
    ns.pieces.push_back(p);
    const int h = std::max(1, l.m_width / 2);
    EXPECT_TRUE(f.router.netMetalIn(ns, 0, Rect(500, h - 1, 600, 900)));
    EXPECT_FALSE(f.router.netMetalIn(ns, 0, Rect(500, h, 600, 900)));
    EXPECT_TRUE(f.router.netMetalIn(ns, 1, Rect(1000, 400, 1001, 401)));
    EXPECT_FALSE(f.router.netMetalIn(ns, 2, Rect(-9999, -9999, 9999, 9999)));
}

// Taking back a net's gains: a held net is cut at the zone instead, a net
// that gained pieces loses exactly those, one that gained none keeps all.
TEST(rtDetailRouterRegionSnapshot, ripNewHeldGainedAndNone)
{
    SnapshotDesign g(11);
    size_t crossing = g.r->m_nets.size();
    std::vector<rtPathPart> parts;
    for (size_t i = 0; i < g.r->m_nets.size() && crossing == g.r->m_nets.size(); ++i)
        for (const Router::Piece& p : g.r->m_nets[i].pieces) {
            rtSplitPath(p.path.points3, g.clip, parts, false);
            bool cut = false;
            for (const rtPathPart& part : parts)
                cut = cut || part.startsAtCut || part.endsAtCut;
            if (cut) {
                crossing = i;
                break;
            }
        }
    ASSERT_LT(crossing, g.r->m_nets.size());
    Router::NetState& ns = g.r->m_nets[crossing];

    Router::Region& H = g.region({crossing});
    H.zone = g.clip;
    H.held = {1};
    g.r->regionSnapshot();
    g.r->regionRipNew(0);
    EXPECT_EQ(H.held[0], 0);
    EXPECT_FALSE(H.junctions[0].empty());

    Router::Region& R = g.region({crossing});
    R.zone = g.clip;
    g.r->regionSnapshot();
    const size_t first = ns.pieces.size();
    ASSERT_EQ(R.firstPiece[0], first);
    g.r->regionRipNew(0);
    EXPECT_EQ(ns.pieces.size(), first);
    ASSERT_FALSE(ns.pieces.empty());
    Router::Piece gained = ns.pieces.back();
    gained.objects.clear();
    gained.commitPending = true;
    ns.pieces.push_back(gained);
    ns.pieces.push_back(gained);
    g.r->regionRipNew(0);
    EXPECT_EQ(ns.pieces.size(), first);
    EXPECT_TRUE(R.countedShapes[0].metal.empty());
}

// The line-end probe against the design: another net's wire in the zone
// beyond a new shape's end flags the net, unless the job ignores that wire
// or the net owns an identical shape; an end covered by the net's own
// metal is no line end.
TEST(rtDetailRouterRegionSnapshot, lineEndProbe)
{
    SnapshotDesign g(9);
    g.r->m_options.clipParamN = 1;
    g.r->m_options.eolKeepouts = true;
    const rtTech& tech = g.d.tech;
    // Find another net's wire whose zone beyond a new wire ending 50 units
    // before it holds only objects of that net.
    for (size_t j = 0; j < g.r->m_nets.size(); ++j) {
        std::unordered_set<const cdb::dbObj*> own;
        for (const Router::Piece& p : g.r->m_nets[j].pieces)
            own.insert(p.objects.begin(), p.objects.end());
        for (const cdb::dbObj* obj : own) {
            for (size_t z = 0; z < tech.m_layers.size(); ++z) {
                rtLayer& l = g.d.tech.m_layers[z];
                if (!l.m_horizontal)
                    continue;
                std::vector<Rect> rects;
                objRects(obj, cdb::transform(), tech, int(z), rects);
                if (rects.empty())
                    continue;
                const Rect o = rects[0];
                const int saved[3] = {l.m_eolSpace, l.m_eolWidth, l.m_eolWithin};
                l.m_eolSpace = 100;
                l.m_eolWidth = l.m_width + 1;
                l.m_eolWithin = 20;
                const Rect s(o.x1 - 250, o.y1, o.x1 - 50, o.y1 + l.m_width);
                Rect zone;
                ASSERT_TRUE(rtGrid3D::eolZone(l, s, 0, zone));
                rtHierObjs hits;
                bool onlyJ = true;
                const short numbers[3] = {l.m_num, l.m_pinNum, 4093};
                for (short num : numbers) {
                    if (num < 0)
                        continue;
                    g.d.top->dbGetHierOverlaps(hits, zone, num, false, 99, 0);
                    for (cdb::dbHierObj* h = hits.first(); h; h = hits.next())
                        onlyJ = onlyJ && h->m_obj && own.count(h->m_obj);
                    hits.release();
                }
                const size_t i = j == 0 ? 1 : 0;
                if (!onlyJ || g.r->m_nets[i].net == g.r->m_nets[j].net) {
                    l.m_eolSpace = saved[0], l.m_eolWidth = saved[1], l.m_eolWithin = saved[2];
                    continue;
                }
                Router::Region& R = g.region({i});
                R.baseShapes.resize(1);
                R.countedShapes.resize(1);
                R.countedShapes[0].metal.push_back({int(z), s, 0, 0});
                // The other end is covered by the net's own metal.
                R.baseShapes[0].metal.push_back({int(z), Rect(s.x1 - 10, s.y1, s.x1, s.y2), 0, 0});
                std::vector<size_t> out;
                std::vector<rtRoute3D::CostBox> boxes;
                g.r->regionConflicts(out, &boxes);
                EXPECT_EQ(out, std::vector<size_t>{0});
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].box, zone);

                std::unordered_set<const cdb::dbObj*> ignored(own.begin(), own.end());
                t_Ignore = &ignored;
                g.r->regionConflicts(out, nullptr);
                t_Ignore = nullptr;
                EXPECT_TRUE(out.empty());

                g.r->m_options.clipParamN = 0;
                g.r->regionConflicts(out, nullptr);
                EXPECT_TRUE(out.empty());
                l.m_eolSpace = saved[0], l.m_eolWidth = saved[1], l.m_eolWithin = saved[2];
                return;
            }
        }
    }
    FAIL() << "no wire with a clear line-end zone";
}

// While the clip first pass lists its boundary points, a clip net's own point
// keeps room in its own shape set only and another net's point is a shared
// hard reservation; outside the pass, or over the router's own states, the
// points add nothing.
TEST(rtDetailRouterRegionSnapshot, boundaryPointReservations)
{
    SnapshotDesign g(7);
    Router& r = *g.r;
    r.m_options.clipSize = 1;
    r.m_options.usePinAccess = false;
    r.gcellEdges();
    const std::vector<int>& xs = r.m_gcellEdges[0];
    const std::vector<int>& ys = r.m_gcellEdges[1];
    ASSERT_GE(xs.size(), 4u);
    ASSERT_GE(ys.size(), 4u);
    // Two points on the gcell-edge line nearest the clip's middle.
    const int midX = (g.clip.x1 + g.clip.x2) / 2, midY = (g.clip.y1 + g.clip.y2) / 2;
    const int e = int(std::lower_bound(xs.begin(), xs.end(), midX) - xs.begin());
    const int row = int(std::upper_bound(ys.begin(), ys.end(), midY) - ys.begin()) - 1;
    ASSERT_GT(e, 0);
    ASSERT_GE(row, 0);
    auto point = [&](size_t net, int y) {
        Router::BoundaryPoint p;
        p.net = net;
        p.layer = 0;
        p.vertical = 1;
        p.edge = e;
        p.gcell = row;
        p.x = xs[size_t(e)];
        p.y = y;
        p.onTrack = 1;
        return p;
    };
    r.m_boundaryPoints.points = {point(0, midY), point(1, midY + 400)};
    const rtLayer& L = g.d.tech.m_layers[0];
    auto reserved = [&](int y) {
        return std::make_pair(0, Rect(xs[size_t(e)] - L.m_pitch, y - L.m_width / 2, xs[size_t(e)] + L.m_pitch,
                                      y + L.m_width / 2));
    };
    auto has = [](const std::vector<std::pair<int, Rect>>& list, const std::pair<int, Rect>& want) {
        return std::find(list.begin(), list.end(), want) != list.end();
    };
    const std::vector<size_t> nets{0, 3};
    auto snapshot = [&](bool pointers) -> Router::Region& {
        Router::Region& R = g.region(nets);
        if (pointers)
            for (size_t n : nets)
                R.states.push_back(&r.m_nets[n]);
        r.regionSnapshot();
        return R;
    };

    for (bool pointers : {false, true}) {
        Router::Region& R = snapshot(pointers);
        EXPECT_FALSE(has(R.baseShapes[0].keepClear, reserved(midY))) << "outside the pass";
        EXPECT_FALSE(has(R.searchOptions.pinAreaList, reserved(midY + 400))) << "outside the pass";
        EXPECT_FALSE(R.searchOptions.pinAreas);
    }

    r.registerClipPoints(int(xs.size()) - 1, int(ys.size()) - 1);
    {
        Router::Region& R = snapshot(false);
        EXPECT_FALSE(has(R.searchOptions.pinAreaList, reserved(midY + 400))) << "the router's own states";
    }
    Router::Region& R = snapshot(true);
    EXPECT_TRUE(R.searchOptions.pinAreas);
    EXPECT_TRUE(R.searchOptions.pinAreasHard);
    EXPECT_TRUE(has(R.baseShapes[0].keepClear, reserved(midY)));
    EXPECT_FALSE(has(R.searchOptions.pinAreaList, reserved(midY)));
    EXPECT_FALSE(has(R.baseShapes[1].keepClear, reserved(midY)));
    EXPECT_TRUE(has(R.searchOptions.pinAreaList, reserved(midY + 400)));
    EXPECT_FALSE(has(R.baseShapes[0].keepClear, reserved(midY + 400)));
}
