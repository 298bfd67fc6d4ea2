// Minimum-area patching of routed nets of a generated design: spots reach
// the minimum area or count as left, patch metal stays in its window and
// clear of other nets, commits and change lists; the threaded pass against
// one thread, the serial pass, the marker-driven pass and group scores.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/polygon/polygon.hpp>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "../libvault/db_testlog.h"
#include "db_Net.h"
#include "db_ObjList.h"
#include "rtCheckPass.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rt_checkbrute.h"
#include "rt_connectivity.h"
#include "rt_detailroute.h"
#include "rt_routedesign.h"

namespace {

namespace bp = boost::polygon;
using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

struct PatchDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    messageLog quiet;

    PatchDesign(unsigned seed, int nets, int threads)
    {
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        rtMakeDetailDesign(d, rtRoutedLibName("rtPatch").c_str(), spec);
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = threads;
        rtRouteAllNets(*r, d.tech, 4.0);
    }
};

// A spot as the test finds it: a wire (or via pads alone) of a piece whose
// own metal is below the layer's minimum area.
struct TestSpot {
    size_t piece;
    int layer;
    Point anchor;
    Rect box;
};

bool onWire(const Point& p, const rtRoutedPath::Wire& w)
{
    for (size_t j = 1; j < w.points.size(); ++j) {
        const Point& a = w.points[j - 1];
        const Point& b = w.points[j];
        if (p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y)
            && p.y <= std::max(a.y, b.y))
            return true;
    }
    return false;
}

int64_t unionArea(const std::vector<Rect>& boxes)
{
    bp::polygon_90_set_data<int> set;
    for (const Rect& b : boxes)
        set.insert(bp::rectangle_data<int>(b.x1, b.y1, b.x2, b.y2));
    return int64_t(bp::area(set));
}

Rect bounds(const std::vector<Rect>& boxes)
{
    Rect b = boxes.front();
    for (const Rect& r : boxes)
        b = Rect(std::min(b.x1, r.x1), std::min(b.y1, r.y1), std::max(b.x2, r.x2), std::max(b.y2, r.y2));
    return b;
}

std::vector<TestSpot> findSpots(const Router& r, const rtTech& tech, const Router::NetState& ns)
{
    std::vector<Router::NetMetal> M;
    r.netMetal(ns, M, false);
    std::vector<TestSpot> out;
    for (size_t a = 0; a < ns.pieces.size(); ++a) {
        const rtRoutedPath& path = ns.pieces[a].path;
        for (size_t i = 0; i < path.wires.size(); ++i) {
            const rtRoutedPath::Wire& w = path.wires[i];
            if (w.points.size() < 2 || tech.m_layers[size_t(w.layer)].m_minArea <= 0)
                continue;
            std::vector<Rect> boxes;
            for (const Router::NetMetal& m : M)
                if (m.piece == int64_t(a) && m.layer == w.layer
                    && (m.wire == int(i) || (m.wire == -1 && onWire(m.viaPoint, w))))
                    boxes.push_back(m.box);
            if (unionArea(boxes) < tech.m_layers[size_t(w.layer)].m_minArea)
                out.push_back({a, w.layer, w.points.front(), bounds(boxes)});
        }
        for (const rtRoutedPath::Via& v : path.vias)
            for (int L : {v.layer, v.layer + 1}) {
                if (L >= int(tech.m_layers.size()) || tech.m_layers[size_t(L)].m_minArea <= 0)
                    continue;
                if (std::any_of(path.wires.begin(), path.wires.end(),
                                [&](const auto& w) { return w.layer == L && w.points.size() >= 2 && onWire(v.at, w); }))
                    continue;
                std::vector<Rect> boxes;
                for (const Router::NetMetal& m : M)
                    if (m.piece == int64_t(a) && m.layer == L && m.wire == -1 && m.viaPoint == v.at)
                        boxes.push_back(m.box);
                if (!boxes.empty() && unionArea(boxes) < tech.m_layers[size_t(L)].m_minArea
                    && std::none_of(out.begin(), out.end(), [&](const TestSpot& s) {
                           return s.piece == a && s.layer == L && s.anchor == v.at;
                       }))
                    out.push_back({a, L, v.at, bounds(boxes)});
            }
    }
    return out;
}

// The area of the net's merged metal on the layer that holds p (the search
// counts the net's own shapes the spot touches as part of it).
int64_t areaAt(const Router& r, const Router::NetState& ns, int layer, const Point& p)
{
    std::vector<Router::NetMetal> M;
    r.netMetal(ns, M, false);
    bp::polygon_90_set_data<int> set;
    for (const Router::NetMetal& m : M)
        if (m.layer == layer)
            set.insert(bp::rectangle_data<int>(m.box.x1, m.box.y1, m.box.x2, m.box.y2));
    std::vector<bp::polygon_90_with_holes_data<int>> polys;
    set.get(polys);
    for (const auto& poly : polys)
        if (bp::contains(poly, bp::point_data<int>(p.x, p.y), true))
            return int64_t(bp::area(poly));
    return 0;
}

// The routed metal of every net as the design holds it, per net name.
std::map<std::string, std::multiset<std::tuple<int, int, int, int, int>>> designMetal(const Router& r,
                                                                                     const rtTech& tech)
{
    std::map<std::string, std::multiset<std::tuple<int, int, int, int, int>>> out;
    std::vector<Rect> rects;
    for (const Router::NetState& ns : r.m_nets)
        for (const Router::Piece& p : ns.pieces)
            for (const cdb::dbObj* o : p.objects)
                for (int z = 0; z < int(tech.m_layers.size()); ++z) {
                    objRects(o, cdb::transform(), tech, z, rects);
                    for (const Rect& b : rects)
                        out[ns.net->name()].insert({z, b.x1, b.y1, b.x2, b.y2});
                }
    return out;
}

// Per net, whether each terminal joins terminal 0 in the design.
std::vector<std::vector<bool>> joinedTerminals(const Router& r, const rtDetailDesign& d)
{
    std::vector<std::vector<bool>> out;
    for (const Router::NetState& ns : r.m_nets) {
        out.emplace_back();
        if (ns.terminals.empty())
            continue;
        rtNetConnectivity conn(d.top, d.tech, ns.net);
        for (const Router::Terminal& t : ns.terminals)
            out.back().push_back(
                conn.joined(t.layer, t.point, ns.terminals[0].layer, ns.terminals[0].point));
    }
    return out;
}

// A small design with a net of the router's technology and a minimum area
// on M2 (vertical, 70 wide) only.
class rtPatchWritten : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        rt.m_layers[1].m_minArea = 40000;
        net = cv->dbCreateNet("N");
    }

    // The centre-line length of the net's paths in the design.
    int64_t designLength() const
    {
        int64_t n = 0;
        for (cdb::dbObj* o : *net->shapes())
            if (const auto* p = dynamic_cast<const cdb::path*>(o))
                for (unsigned i = 1; i < p->nPoints(); ++i)
                    n += std::abs(int64_t(p->points()[i].x) - p->points()[i - 1].x)
                        + std::abs(int64_t(p->points()[i].y) - p->points()[i - 1].y);
        return n;
    }

    // The area of the net's metal on M2.
    static int64_t m2Area(const Router& r, const Router::NetState& ns)
    {
        std::vector<Router::NetMetal> M;
        r.netMetal(ns, M, false);
        std::vector<Rect> m2;
        for (const Router::NetMetal& m : M)
            if (m.layer == 1)
                m2.push_back(m.box);
        return unionArea(m2);
    }

    cdb::net* net = nullptr;
};

} // namespace

// A written piece: an M2 wire between a via from M1 and one to M3, below the
// area, with room all round. The design's copy of the wire lies under both
// its ends, yet the wire grows; the piece, the net and the design all count
// the growth.
TEST_F(rtPatchWritten, writtenWireGrowsAndItsLengthCounts)
{
    Router r(cv, rt, nullptr);
    r.m_options.profile = false;
    Router::NetState ns;
    ns.net = net;
    ns.pieces.emplace_back();
    rtRoutedPath& path = ns.pieces[0].path;
    path.wires.push_back({1, {Point(5000, 5000), Point(5000, 5100)}, 0, 0});
    path.vias = {{0, Point(5000, 5000), 0}, {1, Point(5000, 5100), 0}};
    path.wireLength = 100;
    r.commitPiece(ns, ns.pieces[0]);
    ASSERT_EQ(ns.wireLength, 100);
    ASSERT_EQ(designLength(), 100);

    EXPECT_TRUE(r.patchNet(ns, true, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(path.patched, 1);
    EXPECT_EQ(path.unpatched, 0);
    EXPECT_GE(m2Area(r, ns), 40000);
    int64_t length = 0;
    for (const rtRoutedPath::Wire& w : path.wires)
        for (size_t i = 1; i < w.points.size(); ++i)
            length += std::abs(int64_t(w.points[i].x) - w.points[i - 1].x)
                + std::abs(int64_t(w.points[i].y) - w.points[i - 1].y);
    EXPECT_GT(length, 100);
    EXPECT_EQ(path.wireLength, length);
    EXPECT_EQ(ns.wireLength, length);
    EXPECT_EQ(designLength(), length);
}

// A via stack from M1 to M3 whose M2 pads are boxed in by another net's
// bars on all four sides, 440 of room each way where one wire needs 572:
// with the router's default options the patch of two wires side by side
// mends it, clear of the bars; without it the spot was left below the area
// (a rule deck's minimum-area fault).
TEST_F(rtPatchWritten, boxedStackTakesAFatPatchByDefault)
{
    cdb::net* o = cv->dbCreateNet("O");
    for (const Rect& b : {Rect(4600, 5300, 5400, 5350), Rect(4600, 4650, 5400, 4700), Rect(4650, 4600, 4700, 5400),
                          Rect(5300, 4600, 5350, 5400)})
        rect(cv, b, m2, o);
    cv->update(false);
    Router r(cv, rt, nullptr);
    r.m_options.profile = false;
    Router::NetState ns;
    ns.net = net;
    ns.pieces.emplace_back();
    rtRoutedPath& path = ns.pieces[0].path;
    path.vias = {{0, Point(5000, 5000), 0}, {1, Point(5000, 5000), 0}};
    r.commitPiece(ns, ns.pieces[0]);

    EXPECT_TRUE(r.patchNet(ns, true, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(path.patched, 1);
    EXPECT_EQ(path.unpatched, 0);
    EXPECT_GE(m2Area(r, ns), 40000);
    EXPECT_TRUE(rtBruteShortsAndSpacing(rt, rtBruteShapes(rt, {net, o})).empty());
}

// Every spot of a net reaches the minimum area afterwards or its piece's
// left count grew; the patch metal stays in the spot's window and makes no
// new short or spacing fault; without commit the design keeps its objects
// and the change list marks exactly the changed pieces.
TEST(rtPatchNet, spotsReachTheAreaOrCountAsLeft)
{
    PatchDesign p(11, 30, 2);
    Router& r = *p.r;
    const rtTech& tech = p.d.tech;
    std::vector<cdb::net*> nets;
    for (const Router::NetState& ns : r.m_nets)
        nets.push_back(ns.net);
    const std::vector<rtMarker> bruteBefore = rtBruteShortsAndSpacing(tech, rtBruteShapes(tech, nets));
    int spotsSeen = 0, patchedSeen = 0;
    std::vector<std::pair<int, Rect>> allPatches;
    for (Router::NetState& ns : r.m_nets) {
        const std::vector<TestSpot> spots = findSpots(r, tech, ns);
        spotsSeen += int(spots.size());
        const Router::NetState before = ns;
        const auto designBefore = designMetal(r, tech);
        std::vector<std::pair<int, Rect>> patches;
        std::vector<unsigned char> changed = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
        const bool any = r.patchNet(ns, false, &patches, nullptr, &changed, 0);
        ASSERT_EQ(changed.size(), ns.pieces.size());
        bool anyChanged = false;
        for (size_t a = 0; a < ns.pieces.size(); ++a) {
            const bool differs = !samePath(ns.pieces[a].path, before.pieces[a].path);
            EXPECT_EQ(bool(changed[a]), differs) << ns.net->name() << " piece " << a;
            EXPECT_EQ(ns.pieces[a].objects, before.pieces[a].objects);
            anyChanged = anyChanged || differs;
        }
        EXPECT_EQ(any, anyChanged);
        EXPECT_EQ(any, !patches.empty());
        if (any)
            ++patchedSeen;
        for (const TestSpot& s : spots) {
            const rtLayer& l = tech.m_layers[size_t(s.layer)];
            const bool left = ns.pieces[s.piece].path.unpatched > before.pieces[s.piece].path.unpatched;
            EXPECT_TRUE(left || areaAt(r, ns, s.layer, s.anchor) >= l.m_minArea)
                << ns.net->name() << " piece " << s.piece << " z" << s.layer << " at " << s.anchor.x << ","
                << s.anchor.y;
        }
        // New wires lie inside the window of one of the piece's spots.
        for (size_t a = 0; a < ns.pieces.size(); ++a)
            for (size_t i = before.pieces[a].path.wires.size(); i < ns.pieces[a].path.wires.size(); ++i) {
                const rtRoutedPath::Wire& w = ns.pieces[a].path.wires[i];
                const int half = tech.m_layers[size_t(w.layer)].m_width / 2;
                bool inside = false;
                for (const TestSpot& s : spots) {
                    const rtLayer& l = tech.m_layers[size_t(s.layer)];
                    const int64_t m = l.m_minArea / std::max(1, l.m_width) + 3 * int64_t(l.m_pitch);
                    bool all = s.piece == a && s.layer == w.layer;
                    for (size_t k = 1; all && k < w.points.size(); ++k) {
                        const Rect b = wireRect(w, k, half);
                        all = b.x1 >= s.box.x1 - m && b.y1 >= s.box.y1 - m && b.x2 <= s.box.x2 + m
                            && b.y2 <= s.box.y2 + m;
                    }
                    inside = inside || all;
                }
                EXPECT_TRUE(inside) << ns.net->name() << " piece " << a << " wire " << i;
            }
        allPatches.insert(allPatches.end(), patches.begin(), patches.end());
        // Untouched until written; written, the next nets see the patches.
        EXPECT_EQ(designMetal(r, tech), designBefore);
        if (any)
            r.commitNet(ns);
    }
    EXPECT_GT(spotsSeen, 10);
    EXPECT_GT(patchedSeen, 3);

    // The patches make no short or spacing fault that was not there before.
    std::vector<rtMarker> bruteAfter = rtBruteShortsAndSpacing(tech, rtBruteShapes(tech, nets));
    std::set<std::tuple<int, int, int, int, int, int>> old;
    for (const rtMarker& m : bruteBefore)
        old.insert({m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2});
    for (const rtMarker& m : bruteAfter) {
        if (old.count({m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2}))
            continue;
        for (const auto& [z, b] : allPatches)
            EXPECT_FALSE(z == m.layer && m.box.x1 < b.x2 && b.x1 < m.box.x2 && m.box.y1 < b.y2 && b.y1 < m.box.y2)
                << "new fault type " << m.type << " on z" << m.layer << " at " << m.box.x1 << "," << m.box.y1;
    }
}

// The area limit, the first piece and commit; patchWithOthers puts the
// thread's other shapes back.
TEST(rtPatchNet, areaFirstPieceCommitAndOthers)
{
    PatchDesign p(12, 20, 2);
    Router& r = *p.r;
    Router::NetState* target = nullptr;
    for (Router::NetState& ns : r.m_nets)
        if (ns.pieces.size() >= 2 && !findSpots(r, p.d.tech, ns).empty()) {
            target = &ns;
            break;
        }
    ASSERT_NE(target, nullptr);
    const Router::NetState saved = *target;
    std::vector<unsigned char> changed;
    const Rect nowhere(-1000000, -1000000, -999000, -999000);
    EXPECT_FALSE(r.patchNet(*target, false, nullptr, &nowhere, &changed, 0));
    EXPECT_EQ(changed, std::vector<unsigned char>(target->pieces.size(), 0));
    EXPECT_FALSE(r.patchNet(*target, false, nullptr, nullptr, &changed, target->pieces.size()));
    for (size_t a = 0; a < target->pieces.size(); ++a)
        EXPECT_TRUE(samePath(target->pieces[a].path, saved.pieces[a].path));

    rtGridShapes mine, others, none;
    others.metal.push_back(rtGridShapes::Metal{0, Rect(-5, -5, -1, -1), 0, 0});
    t_Other = &mine;
    r.patchWithOthers(*target, 0, others);
    EXPECT_EQ(t_Other, &mine);
    r.patchWithOthers(*target, 0, none);
    EXPECT_EQ(t_Other, &mine);
    t_Other = nullptr;

    // With commit every piece is written again and the design follows.
    *target = saved;
    const bool any = r.patchNet(*target, true, nullptr, nullptr, nullptr, 0);
    if (any) {
        for (size_t a = 0; a < target->pieces.size(); ++a)
            EXPECT_NE(target->pieces[a].objects, saved.pieces[a].objects);
    }
    for (const Router::Piece& pc : target->pieces)
        for (cdb::dbObj* o : pc.objects)
            EXPECT_NE(o, nullptr);
}

// The threaded pass gives one thread's pieces, design objects and totals on
// eight; the pins stay joined; no minimum area means no pass at all.
TEST(rtPatchAll, eightThreadsGiveTheResultsOfOne)
{
    PatchDesign one(21, 40, 1), eight(21, 40, 8), serial(21, 40, 0);
    const auto joined = joinedTerminals(*one.r, one.d);
    ASSERT_EQ(joinedTerminals(*eight.r, eight.d), joined);
    one.r->patchAll();
    eight.r->patchAll();
    serial.r->patchAll();
    ASSERT_EQ(one.r->m_nets.size(), eight.r->m_nets.size());
    for (size_t i = 0; i < one.r->m_nets.size(); ++i) {
        const Router::NetState& a = one.r->m_nets[i];
        const Router::NetState& b = eight.r->m_nets[i];
        ASSERT_EQ(a.pieces.size(), b.pieces.size());
        for (size_t k = 0; k < a.pieces.size(); ++k)
            EXPECT_TRUE(samePath(a.pieces[k].path, b.pieces[k].path)) << a.net->name() << " piece " << k;
    }
    EXPECT_EQ(designMetal(*one.r, one.d.tech), designMetal(*eight.r, eight.d.tech));
    EXPECT_GT(one.r->m_stats.minAreaPatched, 0);
    EXPECT_EQ(one.r->m_stats.minAreaPatched, eight.r->m_stats.minAreaPatched);
    EXPECT_EQ(one.r->m_stats.minAreaLeft, eight.r->m_stats.minAreaLeft);
    EXPECT_GT(serial.r->m_stats.minAreaPatched, 0);
    EXPECT_EQ(joinedTerminals(*one.r, one.d), joined);
    EXPECT_EQ(joinedTerminals(*eight.r, eight.d), joined);
    EXPECT_EQ(joinedTerminals(*serial.r, serial.d), joined);

    for (rtLayer& l : one.d.tech.m_layers)
        l.m_minArea = 0;
    const auto metal = designMetal(*one.r, one.d.tech);
    one.r->m_options.profile = true;
    messageLog log;
    const char* status = nullptr;
    one.r->m_options.status = [&](const char* s) { status = s; };
    one.r->patchAll();
    EXPECT_STREQ(status, "Detail route: minimum area patches");
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(designMetal(*one.r, one.d.tech), metal);
}

// The marker-driven pass patches each named, known net once; the group score
// counts failed pins and the checker's markers on the group.
TEST(rtPatchAreaNets, namedNetsAndGroupScores)
{
    PatchDesign p(31, 24, 2);
    Router& r = *p.r;
    r.runChecks(false);
    std::vector<size_t> named;
    for (const rtMarker& m : r.m_markers)
        if (m.type == 0)
            for (const cdb::net* n : m.nets)
                named.push_back(r.m_netIndex.at(n));
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    ASSERT_FALSE(named.empty());
    cdb::net* stranger = p.d.top->dbCreateNet("stranger");
    rtMarker dup = *std::find_if(r.m_markers.begin(), r.m_markers.end(), [](const rtMarker& m) { return m.type == 0; });
    r.m_markers.push_back(dup);
    rtMarker unknown;
    unknown.nets = {stranger};
    r.m_markers.push_back(unknown);
    r.m_options.snapshotChecks = true;
    r.m_changedNets.clear();
    size_t considered = 0;
    const unsigned patched = r.patchAreaNets(considered);
    EXPECT_EQ(considered, named.size());
    EXPECT_GT(patched, 0u);
    EXPECT_EQ(r.m_changedNets.size(), patched);
    EXPECT_EQ(r.m_recheckNets, r.m_changedNets);
    for (size_t i : r.m_changedNets)
        EXPECT_TRUE(std::binary_search(named.begin(), named.end(), i));

    // Group scores against the checker itself.
    r.m_nets[named[0]].failedPins = 3;
    for (const std::vector<size_t>& group : {std::vector<size_t>{}, std::vector<size_t>{named[0]}, named}) {
        int failed = -1, markers = -1;
        r.groupScore(group, failed, markers);
        std::vector<cdb::net*> nets;
        int expectFailed = 0;
        for (size_t i : group) {
            nets.push_back(r.m_nets[i].net);
            expectFailed += r.m_nets[i].failedPins;
        }
        bool a = false, e = false, t = false;
        rtCheckKinds(p.d.tech, r.m_options, a, e, t);
        std::vector<rtMarker> direct;
        checkRules(p.d.top, p.d.tech, a, e, t, direct, false, nets, &nets, nullptr, 1, true, false, 2, nullptr);
        EXPECT_EQ(failed, expectFailed);
        EXPECT_EQ(markers, int(direct.size()));
        if (group.empty()) {
            EXPECT_EQ(markers, 0);
        }
    }
}
