// Deleting and capturing the routing that stands in a cell view: which nets
// and which objects each switch of the deletion takes, and what a capture
// records, on a hand-made view with an ordinary, a special signal and a
// supply net.

#include <gtest/gtest.h>

#include <boost/pending/disjoint_sets.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "db_HSeg.h"
#include "db_Label.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_ViaInst.h"
#include "rtAdoptedRouting.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "rtPinAccess.h"
#include "rtUtils.h"
#include "rt_connectivity.h"
#include "rt_routedrig.h"
#include "rt_techfixture.h"
#include "test_Name.h"

namespace {

// One net's objects by kind; the special ones carry the special flag.
struct SceneNet {
    cdb::net* net = nullptr;
    cdb::dbObj* path = nullptr;
    cdb::dbObj* specialPath = nullptr;
    cdb::dbObj* via = nullptr;
    cdb::dbObj* seg = nullptr;
    cdb::dbObj* rect = nullptr;
    cdb::dbObj* port = nullptr;
    cdb::dbObj* label = nullptr;
};

class AdoptedRoutingTest : public rtTechFixture {
protected:
    void SetUp() override
    {
        rtTechFixture::SetUp();
        viaDef = addVia(testName("VA", 0).c_str(), m1, cdb::Rect(-35, -30, 35, 30), v1, cdb::Rect(-15, -15, 15, 15), m2,
                        cdb::Rect(-30, -35, 30, 35));
    }

    // A fresh view holding nets "a" (ordinary), "s" (special signal) and
    // "vdd" (special, power use), each with every kind of object.
    cdb::cellView* scene(SceneNet& a, SceneNet& s, SceneNet& p)
    {
        static int s_views = 0;
        cdb::cell* c = lib->dbCreateCell(("scene" + std::to_string(++s_views)).c_str());
        auto* view = new cdb::cellView;
        view->lib(lib);
        view->setCell(c);
        c->addCellView(view);
        fill(view, "a", false, 0, a, 0);
        fill(view, "s", true, 0, s, 10000);
        fill(view, "vdd", true, 4, p, 20000);
        return view;
    }

    void fill(cdb::cellView* view, const char* name, bool special, int use, SceneNet& out, int y)
    {
        out.net = view->dbCreateNet(name);
        out.net->setSpecial(special);
        out.net->setUse(use);
        cdb::Point pts[3] = {{0, y}, {1000, y}, {1000, y + 800}};
        out.path = view->dbCreatePath(pts, 3, m1, 60, PATH_EXTEND, 0, 0);
        out.path->setNet(out.net, true);
        cdb::Point sp[2] = {{0, y + 400}, {1000, y + 400}};
        out.specialPath = view->dbCreatePath(sp, 2, m1, 60, PATH_EXTEND, 0, 0);
        out.specialPath->setNet(out.net, true);
        out.specialPath->setSpecial(true);
        out.via = view->dbCreateViaInst(viaDef->getViaName(), cdb::Point(1000, y), R0);
        out.via->setNet(out.net, true);
        out.seg = view->dbCreateHSeg(2000, y, 2000, y, m2, out.net, 70, PATH_EXTEND, true, 0, 0);
        out.rect = view->dbCreateRect(cdb::Rect(3000, y, 3100, y + 100), m1, false);
        out.rect->setNet(out.net, true);
        cdb::pin* pin = view->dbCreatePin(name, out.net, INOUT);
        cdb::rectangle* port = view->dbCreateRect(cdb::Rect(4000, y, 4100, y + 100), m1, false);
        view->dbCreatePort(pin, port);
        out.port = port;
        out.label = view->dbCreateLabel(cdb::Point(5000, y), name, R0, 0.1, centreCentre, m1);
        out.label->setNet(out.net, true);
    }

    static bool onNet(const SceneNet& n, const cdb::dbObj* obj)
    {
        if (!n.net->shapes())
            return false;
        for (cdb::dbObj* o : *n.net->shapes())
            if (o == obj)
                return true;
        return false;
    }

    cdb::via* viaDef = nullptr;
};

// Every switch combination the routing flow and the host use, as one table:
// which objects of which nets go, and the count returned. Port rectangles
// and labels never go.
TEST_F(AdoptedRoutingTest, DeleteSwitchesChooseNetsAndObjects)
{
    // Per net: plain routing goes, special routing goes.
    struct Row {
        bool sw[4];
        bool plain[3];
        bool special[3];
    };
    const Row rows[] = {
        // nets:                  a      s      vdd           a      s      vdd
        {{false, false, false, false}, {true, false, false}, {false, false, false}},
        {{true, false, false, false}, {true, true, true}, {true, true, true}},
        {{false, true, false, false}, {true, true, false}, {false, false, false}},
        {{false, false, true, false}, {true, true, true}, {false, false, false}},
        {{false, false, false, true}, {true, true, false}, {false, true, false}},
        {{false, true, false, true}, {true, true, false}, {false, true, false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.sw[0] << row.sw[1] << row.sw[2] << row.sw[3]);
        SceneNet nets[3];
        cdb::cellView* view = scene(nets[0], nets[1], nets[2]);
        int expected = 0;
        for (int k = 0; k < 3; ++k)
            expected += (row.plain[k] ? 4 : 0) + (row.special[k] ? 1 : 0);
        EXPECT_EQ(rtDeleteRouting(view, row.sw[0], row.sw[1], row.sw[2], row.sw[3]), expected);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(nets[k].net->name());
            for (const cdb::dbObj* o : {nets[k].path, nets[k].via, nets[k].seg, nets[k].rect})
                EXPECT_EQ(onNet(nets[k], o), !row.plain[k]);
            EXPECT_EQ(onNet(nets[k], nets[k].specialPath), !row.special[k]);
            EXPECT_TRUE(onNet(nets[k], nets[k].port));
            EXPECT_TRUE(onNet(nets[k], nets[k].label));
        }
    }
    EXPECT_EQ(rtDeleteRouting(nullptr, true, true, true, true), 0);
}

// A capture takes the ordinary nets' paths, routed segments and vias in the
// net's order, leaves out special objects and special nets, counts the rest
// as skipped; a second capture appends; a net of pin geometry gets no entry.
TEST_F(AdoptedRoutingTest, CaptureTakesOrdinaryNetsRouting)
{
    SceneNet nets[3];
    cdb::cellView* view = scene(nets[0], nets[1], nets[2]);
    cdb::net* bare = view->dbCreateNet("bare");
    cdb::pin* pin = view->dbCreatePin("bare", bare, INOUT);
    view->dbCreatePort(pin, view->dbCreateRect(cdb::Rect(0, 50000, 100, 50100), m1, false));
    view->dbCreateLabel(cdb::Point(0, 50000), "bare", R0, 0.1, centreCentre, m1)->setNet(bare, true);

    rtAdoptedRouting record;
    rtCaptureRouting(view, record);
    ASSERT_EQ(record.nets.size(), 1u);
    ASSERT_TRUE(record.nets.count("a"));
    const rtAdoptedRouting::Net& a = record.nets.at("a");
    // The net's order: newest first, as the database lists its figures.
    std::vector<std::vector<cdb::Point>> expected;
    for (cdb::dbObj* o : *nets[0].net->shapes()) {
        if (o == nets[0].path)
            expected.push_back({{0, 0}, {1000, 0}, {1000, 800}});
        else if (o == nets[0].seg)
            expected.push_back({{2000, 0}, {2000, 0}});
    }
    ASSERT_EQ(a.wires.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(a.wires[i].layer, expected[i].size() == 3 ? m1 : m2);
        EXPECT_EQ(a.wires[i].points, expected[i]);
    }
    ASSERT_EQ(a.vias.size(), 1u);
    EXPECT_EQ(a.vias[0].via, viaDef);
    EXPECT_EQ(a.vias[0].x, 1000);
    EXPECT_EQ(a.vias[0].y, 0);
    // Net a: its plain rectangle, its port and its label; bare: port and label.
    EXPECT_EQ(record.skipped, 5);
    EXPECT_LE(record.nets.max_load_factor(), 1.0f);

    rtCaptureRouting(view, record);
    EXPECT_EQ(record.nets.at("a").wires.size(), 2 * expected.size());
    EXPECT_EQ(record.nets.at("a").vias.size(), 2u);
    EXPECT_EQ(record.nets.at("a").wires[expected.size()].points, expected[0]);
    EXPECT_EQ(record.skipped, 10);

    rtCaptureRouting(nullptr, record);
    EXPECT_EQ(record.skipped, 10);
}

// How many groups the captured wires and vias of one net join its terminals
// into, by union-find over shapes: wire segments are their centre lines
// grown by half the layer's width, the net's pin shapes are the ports of its
// instance pins (placed) and top-level pins; shapes of one layer join when
// they touch, a via joins what holds its origin on its two layers and the
// vias stacked on it, and a terminal joins what holds its point.
size_t capturedGroups(const rtTech& tech, const cdb::net* net, const rtAdoptedRouting::Net& captured,
                      const std::vector<rtDetailRouter::Terminal>& terminals)
{
    struct Item {
        int layer = -1;
        cdb::Rect box;
    };
    std::vector<Item> shapes;
    for (const rtAdoptedRouting::Wire& w : captured.wires) {
        const int z = tech.layerIndex(w.layer);
        if (z < 0)
            continue;
        const int half = tech.m_layers[size_t(z)].m_width / 2;
        for (size_t i = 0; i + 1 < w.points.size(); ++i) {
            const cdb::Point& a = w.points[i];
            const cdb::Point& b = w.points[i + 1];
            shapes.push_back({z, cdb::Rect(std::min(a.x, b.x) - half, std::min(a.y, b.y) - half,
                                           std::max(a.x, b.x) + half, std::max(a.y, b.y) + half)});
        }
    }
    if (net->instPins())
        for (cdb::instPin* ip : *net->instPins()) {
            const cdb::inst* inst = ip ? ip->getInst() : nullptr;
            const cdb::pin* master = ip ? ip->masterPin() : nullptr;
            if (!inst || !master || !master->ports())
                continue;
            const cdb::transform xf = rtPinAccess::placementOf(inst);
            for (cdb::shape* sh : *master->ports())
                if (tech.layerIndex(sh->layer()) >= 0)
                    shapes.push_back({tech.layerIndex(sh->layer()), rtPlaceRect(sh->bBox(), xf)});
        }
    if (net->pins())
        for (cdb::pin* p : *net->pins())
            if (p && p->ports())
                for (cdb::shape* sh : *p->ports())
                    if (tech.layerIndex(sh->layer()) >= 0)
                        shapes.push_back({tech.layerIndex(sh->layer()), sh->bBox()});

    auto holds = [](const cdb::Rect& r, int x, int y) { return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2; };
    auto touch = [](const cdb::Rect& a, const cdb::Rect& b) {
        return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
    };
    const size_t viaBase = shapes.size();
    const size_t pinBase = viaBase + captured.vias.size();
    const size_t n = pinBase + terminals.size();
    std::vector<size_t> rank(n), parent(n);
    boost::disjoint_sets<size_t*, size_t*> sets(rank.data(), parent.data());
    for (size_t i = 0; i < n; ++i)
        sets.make_set(i);
    for (size_t i = 0; i < shapes.size(); ++i)
        for (size_t j = i + 1; j < shapes.size(); ++j)
            if (shapes[i].layer == shapes[j].layer && touch(shapes[i].box, shapes[j].box))
                sets.union_set(i, j);
    // The cut a via sits in: the one whose choices hold its definition.
    auto cutOf = [&](const cdb::via* v) {
        for (size_t c = 0; c < tech.m_cuts.size(); ++c) {
            const rtCut& cut = tech.m_cuts[c];
            if (cut.via == v || std::find(cut.vias.begin(), cut.vias.end(), v) != cut.vias.end())
                return int(c);
        }
        return -1;
    };
    for (size_t v = 0; v < captured.vias.size(); ++v) {
        const rtAdoptedRouting::Via& via = captured.vias[v];
        const int c = cutOf(via.via);
        // Stacked vias share the pad of their common layer.
        for (size_t u = 0; u < v; ++u) {
            const int d = cutOf(captured.vias[u].via);
            if (captured.vias[u].x == via.x && captured.vias[u].y == via.y && d >= c - 1 && d <= c + 1)
                sets.union_set(viaBase + u, viaBase + v);
        }
        for (size_t i = 0; i < shapes.size(); ++i)
            if ((shapes[i].layer == c || shapes[i].layer == c + 1) && holds(shapes[i].box, via.x, via.y))
                sets.union_set(viaBase + v, i);
    }
    for (size_t t = 0; t < terminals.size(); ++t)
        for (size_t i = 0; i < shapes.size(); ++i)
            if (shapes[i].layer == terminals[t].layer &&
                holds(shapes[i].box, terminals[t].point.x, terminals[t].point.y))
                sets.union_set(pinBase + t, i);
    std::set<size_t> groups;
    for (size_t t = 0; t < terminals.size(); ++t)
        groups.insert(sets.find_set(pinBase + t));
    return groups.size();
}

// The groups the design itself joins the net's terminals into.
size_t countDesignGroups(cdb::cellView* view, const rtTech& tech, const rtDetailRouter::NetState& ns)
{
    rtNetConnectivity conn(view, tech, ns.net);
    std::set<int> groups;
    int lone = 0;
    for (const rtDetailRouter::Terminal& t : ns.terminals) {
        const int g = conn.groupAt(t.layer, t.point);
        if (g < 0)
            ++lone;
        else
            groups.insert(g);
    }
    return groups.size() + size_t(lone);
}

// Route, capture, delete: the captured wires and vias join every routed
// net's terminals into the groups the routing in the design joined them into
// (one group for a net without failed pins); the deletion then takes exactly
// the captured objects, so that a second capture finds nothing.
TEST(rtAdoptedRoutingRouted, capturedRoutingJoinsWhatTheRouteJoined)
{
    messageLog log;
    rtRoutedRig rig(60, 7, "rtCaptureRouted");
    const rtDetailRouter& r = *rig.r;
    rtAdoptedRouting record;
    rtCaptureRouting(rig.d.top, record);
    size_t joined = 0, captured = 0;
    for (const rtDetailRouter::NetState& ns : r.m_nets) {
        if (!ns.net || ns.net->isSpecial() || ns.terminals.size() < 2)
            continue;
        SCOPED_TRACE(ns.net->name());
        auto it = record.nets.find(ns.net->name());
        const rtAdoptedRouting::Net none;
        const size_t groups = capturedGroups(rig.d.tech, ns.net, it == record.nets.end() ? none : it->second,
                                             ns.terminals);
        EXPECT_EQ(groups, countDesignGroups(rig.d.top, rig.d.tech, ns));
        if (ns.failedPins == 0) {
            EXPECT_EQ(groups, 1u);
            ++joined;
        }
    }
    EXPECT_GT(joined, 30u);
    for (const auto& [name, net] : record.nets)
        captured += net.wires.size() + net.vias.size();

    EXPECT_EQ(size_t(rtDeleteRouting(rig.d.top, false, false, false, false)), captured);
    rtAdoptedRouting after;
    rtCaptureRouting(rig.d.top, after);
    EXPECT_TRUE(after.nets.empty());
}

} // namespace
