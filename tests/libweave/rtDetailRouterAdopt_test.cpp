// Adopted routing as the router's first pass: captured wires and vias become
// a graph, each net's terminals are matched to it and joined nearest first,
// one committed piece per join. Small hand-made nets for the graph, the via
// choices, the matching distances and the pin shapes (a magnified instance
// among them); a generated design routed, captured and adopted again, its
// pins joined as before (union-find over the design's wires and over the
// pieces' links).

#include <gtest/gtest.h>

#include <boost/pending/disjoint_sets.hpp>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "db_Path.h"
#include "db_ViaInst.h"
#include "rtAdoptedRouting.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtMicrons.h"
#include "rt_child.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_pinaccessdesign.h"
#include "rt_routedb.h"
#include "test_Name.h"

namespace {

using Router = rtDetailRouter;

// The messages with the router's line wrapping undone.
std::string flat(std::string text)
{
    for (size_t at; (at = text.find("\n    ")) != std::string::npos;)
        text.replace(at, 5, " ");
    return text;
}

// A wire on router layer z (-1: on the cut layer V1, no routing layer).
struct AdoptWire {
    int z = 0;
    std::vector<cdb::Point> points;
};
// A via of the fixture's kinds (below) at (x, y).
enum AdoptViaKind { viaVA, viaVW, viaVW2, viaVX, viaNull, viaTopOnly, viaCutOnly };
struct AdoptVia {
    AdoptViaKind kind = viaVA;
    int x = 0;
    int y = 0;
};
// A piece as expected: links, lattice point count and the variant of its
// first via (-1 without vias).
struct AdoptPiece {
    int fromPin = -1;
    int toPin = -1;
    int toPiece = -1;
    size_t points = 0;
    int firstVariant = -1;
};

class rtAdopt : public rtPinAccessDesign {
protected:
    void SetUp() override
    {
        rtPinAccessDesign::SetUp();
        prepare();
        // Cut 0 offers VA and a wide variant VW; VW2 draws what VW draws
        // under another name, VX matches none; VT reaches M3 only, VC no
        // routing layer at all.
        vw = addVia("VW", m1, cdb::Rect(-80, -30, 80, 30), v1, cdb::Rect(-20, -20, 20, 20), m2,
                    cdb::Rect(-30, -80, 30, 80), false);
        vw2 = addVia("VW2", m1, cdb::Rect(-80, -30, 80, 30), v1, cdb::Rect(-20, -20, 20, 20), m2,
                     cdb::Rect(-30, -80, 30, 80), false);
        vx = addVia("VX", m1, cdb::Rect(-90, -90, 90, 90), v1, cdb::Rect(-20, -20, 20, 20), m2,
                    cdb::Rect(-90, -90, 90, 90), false);
        vt = new cdb::via("VT");
        vt->addViaLayer(m3, cdb::Rect(-50, -50, 50, 50));
        vt->addViaLayer(v2, cdb::Rect(-20, -20, 20, 20));
        lib->addVia(vt, true);
        vc = new cdb::via("VC");
        vc->addViaLayer(v1, cdb::Rect(-20, -20, 20, 20));
        lib->addVia(vc, true);
        ASSERT_FALSE(rt.m_cuts[0].vias.empty());
        va = rt.m_cuts[0].vias[0];
        rt.m_cuts[0].vias = {va, vw};
    }

    cdb::via* viaOf(AdoptViaKind k) const
    {
        switch (k) {
        case viaVA: return va;
        case viaVW: return vw;
        case viaVW2: return vw2;
        case viaVX: return vx;
        case viaNull: return nullptr;
        case viaTopOnly: return vt;
        case viaCutOnly: return vc;
        }
        return nullptr;
    }

    // A net state for a new net of that name (none for null) with the
    // terminals (x, y, router layer).
    Router::NetState& addState(Router& r, const char* name, const std::vector<rtPoint3>& terminals)
    {
        r.m_nets.reserve(8);
        r.m_nets.emplace_back();
        Router::NetState& ns = r.m_nets.back();
        if (name) {
            ns.net = cv->dbFindNetByName(name);
            if (!ns.net)
                ns.net = cv->dbCreateNet(name);
            r.m_netIndex[ns.net] = r.m_nets.size() - 1;
        }
        for (const rtPoint3& p : terminals) {
            Router::Terminal t;
            t.point = cdb::Point(p.x, p.y);
            t.layer = p.z;
            t.index = int(ns.terminals.size());
            ns.terminals.push_back(t);
        }
        return ns;
    }

    rtAdoptedRouting::Net routing(const std::vector<AdoptWire>& wires, const std::vector<AdoptVia>& vias) const
    {
        rtAdoptedRouting::Net n;
        for (const AdoptWire& w : wires)
            n.wires.push_back({w.z < 0 ? v1 : rt.m_layers[size_t(w.z)].m_num, w.points});
        for (const AdoptVia& v : vias)
            n.vias.push_back({viaOf(v.kind), v.x, v.y});
        return n;
    }

    // Runs the adoption; returns its summary line.
    std::string adopt(Router& r, std::shared_ptr<rtAdoptedRouting> record, std::vector<unsigned char>& loaded)
    {
        r.m_options.adopted = std::move(record);
        messageLog log;
        r.adoptRouting(loaded);
        last = flat(log.all());
        const size_t at = last.rfind("Adopted routing: ");
        return at == std::string::npos ? std::string() : last.substr(at);
    }

    static std::string summary(const std::vector<long long>& v)
    {
        char text[512];
        std::snprintf(text, sizeof text,
                      "Adopted routing: %lld nets, %lld pieces; %lld pins matched to no routing, %lld the routing "
                      "doesn't reach, %lld on the tree already; %lld wires off the layers or not straight, %lld "
                      "vias of no cut, %lld vias not the tech's (its default used); wire kept %lld of %lld um\n",
                      v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
        return text;
    }

    static std::vector<AdoptPiece> pieces(const Router::NetState& ns)
    {
        std::vector<AdoptPiece> out;
        for (const Router::Piece& p : ns.pieces)
            out.push_back({p.links.fromPin, p.links.toPin, p.links.toPiece, p.path.points3.size(),
                           p.path.vias.empty() ? -1 : p.path.vias.front().variant});
        return out;
    }

    cdb::via* va = nullptr;
    cdb::via* vw = nullptr;
    cdb::via* vw2 = nullptr;
    cdb::via* vx = nullptr;
    cdb::via* vt = nullptr;
    cdb::via* vc = nullptr;
    std::string last;
};

bool operator==(const AdoptPiece& a, const AdoptPiece& b)
{
    return std::tie(a.fromPin, a.toPin, a.toPiece, a.points, a.firstVariant)
        == std::tie(b.fromPin, b.toPin, b.toPiece, b.points, b.firstVariant);
}

void PrintTo(const AdoptPiece& p, std::ostream* os)
{
    *os << "{from " << p.fromPin << " to " << p.toPin << " piece " << p.toPiece << " points " << p.points
        << " variant " << p.firstVariant << "}";
}

} // namespace

// One net per case, adopted alone: the summary's counts, the pieces' links in
// join order, and the failed terminals.
TEST_F(rtAdopt, casesGiveTheirPiecesCountsAndFailedPins)
{
    using P = cdb::Point;
    struct Case {
        const char* name;
        std::vector<AdoptWire> wires;
        std::vector<AdoptVia> vias;
        std::vector<rtPoint3> terminals;
        std::vector<long long> counts;
        std::vector<AdoptPiece> pieces;
        std::vector<int> failed;
        bool noNet = false;
    };
    const std::vector<Case> cases = {
        {"one straight wire between two pins",
         {{0, {P(1000, 1000), P(9000, 1000)}}},
         {},
         {{1000, 1000, 0}, {9000, 1000, 0}},
         {1, 1, 0, 0, 0, 0, 0, 0, 8, 8},
         {{1, 0, -1, 2, -1}},
         {}},
        {"below and left of the origin, 4000 away",
         {{0, {P(-9000, -1000), P(-1000, -1000)}}},
         {},
         {{-9000, -1000, 0}, {-1000, -5000, 0}},
         {1, 1, 0, 0, 0, 0, 0, 0, 8, 8},
         {{1, 0, -1, 2, -1}},
         {}},
        {"off the layers once per wire, diagonals per segment, zero length and single points not at all",
         {{-1, {P(0, 0), P(1000, 0), P(2000, 0), P(3000, 0)}},
          {0, {P(0, 0), P(1000, 1000), P(2000, 2000)}},
          {0, {P(500, 500), P(500, 500)}},
          {0, {P(7000, 7000)}}},
         {},
         {{1000, 1000, 0}, {9000, 9000, 0}},
         {1, 0, 1, 0, 0, 3, 0, 0, 0, 0},
         {},
         {1}},
        {"via choices: a candidate kept, the same shapes take it, a stranger takes the default",
         {{0, {P(1000, 1000), P(4000, 1000)}}},
         {{viaVA, 1000, 1000},
          {viaVW, 2000, 1000},
          {viaVW2, 3000, 1000},
          {viaVX, 4000, 1000},
          {viaNull, 5000, 1000},
          {viaTopOnly, 6000, 1000},
          {viaCutOnly, 7000, 1000}},
         {{1000, 1000, 1}, {2000, 1000, 1}, {3000, 1000, 1}, {4000, 1000, 1}},
         {1, 3, 0, 0, 0, 0, 3, 1, 3, 3},
         {{1, 0, -1, 4, 1}, {2, -1, 0, 3, 1}, {3, -1, 1, 3, 0}},
         {}},
        {"a T-junction joins through the node where one wire ends on the other",
         {{0, {P(1000, 1000), P(9000, 1000)}}, {0, {P(5000, 1000), P(5000, 8000)}}},
         {},
         {{1000, 1000, 0}, {9000, 1000, 0}, {5000, 8000, 0}},
         {1, 2, 0, 0, 0, 0, 0, 0, 15, 15},
         {{1, 0, -1, 2, -1}, {2, -1, 0, 2, -1}},
         {}},
        {"a wire split by other wires' ends is still one wire of two points",
         {{0, {P(1000, 1000), P(9000, 1000)}},
          {0, {P(3000, 1000), P(3000, 3000)}},
          {0, {P(6000, 1000), P(6000, 3000)}}},
         {},
         {{1000, 1000, 0}, {9000, 1000, 0}},
         {1, 1, 0, 0, 0, 0, 0, 0, 8, 12},
         {{1, 0, -1, 2, -1}},
         {}},
        {"a pin on another island is not reached",
         {{0, {P(1000, 1000), P(5000, 1000)}}, {0, {P(1000, 9000), P(5000, 9000)}}},
         {},
         {{1000, 1000, 0}, {5000, 1000, 0}, {5000, 9000, 0}},
         {1, 1, 0, 1, 0, 0, 0, 0, 4, 8},
         {{1, 0, -1, 2, -1}},
         {2}},
        {"nearest by hops joins first, not by terminal order",
         {{0, {P(1000, 1000), P(9000, 1000)}},
          {0, {P(5000, 1000), P(5000, 3000)}},
          {0, {P(7000, 1000), P(7000, 2000)}}},
         {},
         {{1000, 1000, 0}, {9000, 1000, 0}, {5000, 3000, 0}},
         {1, 2, 0, 0, 0, 0, 0, 0, 10, 11},
         {{2, 0, -1, 3, -1}, {1, -1, 0, 2, -1}},
         {}},
        {"a net state without a database net fails all terminals but the first",
         {},
         {},
         {{1000, 1000, 0}, {3000, 1000, 0}, {5000, 1000, 0}},
         {0, 0, 2, 0, 0, 0, 0, 0, 0, 0},
         {},
         {1, 2},
         true},
        {"one terminal makes no piece",
         {{0, {P(1000, 1000), P(9000, 1000)}}},
         {},
         {{1000, 1000, 0}},
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 8},
         {},
         {}},
        {"4000 away on its own layer: matched before a nearer node on another layer",
         {{0, {P(1000, 1000), P(9000, 1000)}}, {1, {P(8900, 5000), P(8900, 6000)}}},
         {},
         {{1000, 1000, 0}, {9000, 5000, 0}},
         {1, 1, 0, 0, 0, 0, 0, 0, 8, 9},
         {{1, 0, -1, 2, -1}},
         {}},
        {"4001 away: the nearer node on another layer wins, on an island",
         {{0, {P(1000, 1000), P(9000, 1000)}}, {1, {P(8900, 5001), P(8900, 6001)}}},
         {},
         {{1000, 1000, 0}, {9000, 5001, 0}},
         {1, 0, 0, 1, 0, 0, 0, 0, 0, 9},
         {},
         {1}},
        {"4001 away and alone: matched in the widest attempt",
         {{0, {P(1000, 1000), P(9000, 1000)}}},
         {},
         {{1000, 1000, 0}, {9000, 5001, 0}},
         {1, 1, 0, 0, 0, 0, 0, 0, 8, 8},
         {{1, 0, -1, 2, -1}},
         {}},
        {"beyond 20000 from every node: matched to nothing",
         {{0, {P(1000, 1000), P(9000, 1000)}}},
         {},
         {{1000, 1000, 0}, {9000, 21001, 0}},
         {1, 0, 1, 0, 0, 0, 0, 0, 0, 8},
         {},
         {1}},
        {"a wire end wins over a node inside the routing at the same distance",
         {{0, {P(1000, 1000), P(9000, 1000)}}, {0, {P(9000, 1000), P(17000, 1000)}}, {0, {P(9000, 5000), P(9000, 9000)}}},
         {},
         {{1000, 1000, 0}, {9000, 3000, 0}},
         {1, 0, 0, 1, 0, 0, 0, 0, 0, 20},
         {},
         {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Router r(cv, rt, nullptr);
        const std::string name = testName("n", int(&c - cases.data()));
        Router::NetState& ns = addState(r, c.noNet ? nullptr : name.c_str(), c.terminals);
        auto record = std::make_shared<rtAdoptedRouting>();
        record->nets[name] = routing(c.wires, c.vias);
        std::vector<unsigned char> loaded(1, 0);
        EXPECT_EQ(adopt(r, record, loaded), summary(c.counts)) << last;
        EXPECT_EQ(pieces(ns), c.pieces);
        std::vector<int> failed;
        for (const Router::Terminal& t : ns.failedTerminals)
            failed.push_back(t.index);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(ns.failedPins, int(c.failed.size()));
        ASSERT_EQ(ns.failBoxes.size(), c.failed.size());
        for (size_t k = 0; k < c.failed.size(); ++k) {
            const cdb::Point& p = c.terminals.empty() ? cdb::Point(0, 0)
                                                      : cdb::Point(c.terminals[size_t(c.failed[k])].x,
                                                                   c.terminals[size_t(c.failed[k])].y);
            EXPECT_EQ(ns.failBoxes[k], cdb::Rect(p.x - 1000, p.y - 1000, p.x + 1000, p.y + 1000));
        }
        EXPECT_EQ(loaded, std::vector<unsigned char>(1, 1));
        int64_t length = 0;
        int vias = 0;
        for (const Router::Piece& p : ns.pieces) {
            length += p.path.wireLength;
            vias += int(p.path.vias.size());
        }
        EXPECT_EQ(ns.wireLength, length);
        EXPECT_EQ(ns.viaCount, vias);
    }
}

// The committed vias are the cut's vias of the chosen variants, on the net.
TEST_F(rtAdopt, viaChoicesAreCommittedAsTheCutsVias)
{
    using P = cdb::Point;
    Router r(cv, rt, nullptr);
    Router::NetState& ns = addState(r, "vianet", {{1000, 1000, 1}, {2000, 1000, 1}, {4000, 1000, 1}});
    auto record = std::make_shared<rtAdoptedRouting>();
    record->nets["vianet"] =
        routing({{0, {P(1000, 1000), P(4000, 1000)}}}, {{viaVA, 1000, 1000}, {viaVW2, 2000, 1000}, {viaVX, 4000, 1000}});
    std::vector<unsigned char> loaded(1, 0);
    adopt(r, record, loaded);
    std::vector<std::string> made;
    for (const Router::Piece& p : ns.pieces)
        for (cdb::dbObj* o : p.objects) {
            EXPECT_EQ(o->getNet(), ns.net);
            if (auto* v = dynamic_cast<cdb::viaInst*>(o))
                made.push_back(std::string(v->getVia() == va ? "VA" : v->getVia() == vw ? "VW" : "other") + "@"
                               + std::to_string(v->origin().x));
        }
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{"VA@1000", "VA@4000", "VW@2000"}));
}

// The summary's lengths are whole microns of the view's own units.
TEST_F(rtAdopt, summaryLengthsFollowTheViewsUnits)
{
    using P = cdb::Point;
    for (int dbu : {1000, 2000, 100}) {
        SCOPED_TRACE(dbu);
        cv->m_dbuPerUU = dbu;
        Router r(cv, rt, nullptr);
        const std::string name = testName("units", dbu);
        addState(r, name.c_str(), {{1000, 1000, 0}, {4999, 1000, 0}});
        auto record = std::make_shared<rtAdoptedRouting>();
        record->nets[name] = routing({{0, {P(1000, 1000), P(4999, 1000)}}}, {});
        std::vector<unsigned char> loaded(1, 0);
        const long long um = 3999 / dbu;
        EXPECT_EQ(adopt(r, record, loaded), summary({1, 1, 0, 0, 0, 0, 0, 0, um, um}));
        EXPECT_EQ(rtMicrons(3999, cv), um);
    }
    EXPECT_EQ(rtDbuPerMicron(nullptr), 1000);
    cv->m_dbuPerUU = 0;
    EXPECT_EQ(rtDbuPerMicron(cv), 1000);
    cv->m_dbuPerUU = 1000;
}

// Terminals on pin shapes: a node under the shape counts as distance 0
// wherever the terminal's point is. Shapes of instance pins are placed by
// the instance's whole placement, so a magnified cell's pin is as large as
// it is drawn; a further node under a pin shape joins the tree where an
// earlier piece passes.
TEST_F(rtAdopt, pinShapesAreMatchedWherePlaced)
{
    using P = cdb::Point;
    cdb::cellView* cell = master("padcell");
    port(cell, "A", m1, cdb::Rect(0, 0, 1000, 100));
    cell->update(false);
    struct Case {
        const char* name;
        orient_t orient;
        double mag;
        cdb::Point origin;
        cdb::Point node;
    };
    // Root terminal at (500, 50) on the pin; the far wire end lies under the
    // placed pin shape only, more than 20000 from the terminal's point.
    const Case cases[] = {
        {"magnified by 30", R0, 30.0, P(0, 0), P(29000, 2000)},
        {"turned a quarter, magnification 1", R90, 1.0, P(30000, 0), P(29950, 900)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cdb::inst* i = place("padcell", c.origin, c.orient, c.mag);
        const std::string name = testName("pinnet", int(&c - cases));
        connect(name.c_str(), i, "A");
        Router r(cv, rt, nullptr);
        // The terminal's point is on the pin shape's first corner (placed),
        // the other terminal far along a wire.
        const cdb::Rect placed = rtPlaceRect(cdb::Rect(0, 0, 1000, 100), rtPinAccess::placementOf(i));
        const cdb::Point at(placed.x1, placed.y1);
        Router::NetState& ns = addState(r, name.c_str(), {{at.x, at.y, 0}, {c.node.x, 30000, 0}});
        auto record = std::make_shared<rtAdoptedRouting>();
        record->nets[name] = routing({{0, {c.node, P(c.node.x, 30000)}}}, {});
        std::vector<unsigned char> loaded(1, 0);
        adopt(r, record, loaded);
        EXPECT_EQ(ns.failedPins, 0) << last;
        ASSERT_EQ(ns.pieces.size(), 1u) << last;
        EXPECT_EQ(ns.pieces[0].links.toPin, 0);
    }
}

// A node under a pin shape beside an earlier piece's path: the terminal is
// on the tree already and gets an empty piece linked to that piece.
TEST_F(rtAdopt, pinOnAnEarlierPieceGetsAnEmptyLinkedPiece)
{
    using P = cdb::Point;
    Router r(cv, rt, nullptr);
    cdb::net* n = cv->dbCreateNet("shared");
    cdb::pin* p = cv->dbCreatePin("P_shared", n, INOUT);
    // The pin covers the end of a long branch and a node on the main wire.
    cv->dbCreatePort(p, rect(cv, cdb::Rect(4900, 900, 5100, 1100), m1, n));
    cv->dbCreatePort(p, rect(cv, cdb::Rect(20000, 900, 20200, 1100), m1, n));
    Router::NetState& ns = addState(r, "shared", {{1000, 1000, 0}, {9000, 1000, 0}, {20100, 1000, 0}});
    auto record = std::make_shared<rtAdoptedRouting>();
    record->nets["shared"] = routing({{0, {P(1000, 1000), P(9000, 1000)}},
                                      {0, {P(5000, 1000), P(5000, 1010)}},
                                      {0, {P(20100, 1000), P(20100, 8000), P(14000, 8000), P(14000, 9000)}}},
                                     {});
    // Terminal 2's pin reaches its own island through one box; its other
    // box holds the stub's nodes, (5000, 1000) among them, which the first
    // piece's path passes.
    std::vector<unsigned char> loaded(1, 0);
    adopt(r, record, loaded);
    const std::vector<AdoptPiece> want = {{1, 0, -1, 2, -1}, {2, -1, 0, 1, -1}};
    EXPECT_EQ(pieces(ns), want) << last;
    ASSERT_EQ(ns.pieces.size(), 2u);
    EXPECT_TRUE(ns.pieces[1].path.wires.empty());
    EXPECT_TRUE(ns.pieces[1].objects.empty());
    EXPECT_NE(last.find("1 on the tree already"), std::string::npos) << last;
}

// A junction on the pin against a cheaper wire end off it: the pin's node is
// matched, so a terminal at that wire end is joined by the wire between
// them instead of an empty piece on a node the pin never reaches.
TEST_F(rtAdopt, nodeOnThePinBeatsACheaperWireEndOffIt)
{
    using P = cdb::Point;
    Router r(cv, rt, nullptr);
    cdb::net* n = cv->dbCreateNet("onpin");
    cdb::pin* p = cv->dbCreatePin("P_onpin", n, INOUT);
    cv->dbCreatePort(p, rect(cv, cdb::Rect(8300, 4650, 8500, 4750), m1, n));
    Router::NetState& ns = addState(r, "onpin", {{8300, 4700, 0}, {8500, 8000, 1}, {9140, 4700, 0}});
    auto record = std::make_shared<rtAdoptedRouting>();
    record->nets["onpin"] = routing({{0, {P(9140, 4700), P(8500, 4700)}}, {1, {P(8500, 4700), P(8500, 8000)}}},
                                    {{viaVA, 8500, 4700}});
    std::vector<unsigned char> loaded(1, 0);
    adopt(r, record, loaded);
    const std::vector<AdoptPiece> want = {{2, 0, -1, 2, -1}, {1, 0, -1, 3, 0}};
    EXPECT_EQ(pieces(ns), want) << last;
    EXPECT_EQ(ns.wireLength, 640 + 3300);
}

// The call replaces the router's routing: earlier pieces leave the design,
// placeholders no piece lists stay there and are reported, every net is
// marked done, the marker store empties and the route database holds the
// adopted points.
TEST_F(rtAdopt, replacesRoutingAndReportsStrayPlaceholders)
{
    using P = cdb::Point;
    rtRouteDBSetup db(3);
    db.addNet("old");
    db.addNet("fresh");
    Router r(cv, rt, &db.db);
    Router::NetState& old = addState(r, "old", {{1000, 1000, 0}, {3000, 1000, 0}});
    old.dbIndex = 0;
    Router::NetState& fresh = addState(r, "fresh", {{1000, 3000, 0}, {4000, 3000, 0}});
    fresh.dbIndex = 1;
    Router::Piece was;
    was.path.wires.push_back({0, {P(1000, 1000), P(3000, 1000)}, 0, 0});
    was.path.points3 = {{1000, 1000, 0}, {3000, 1000, 0}};
    r.commitPiece(old, was);
    ASSERT_FALSE(was.objects.empty());
    r.m_placeholders.insert(was.objects.front());
    old.pieces.push_back(was);
    cdb::path* stray = wire(cv, P(8000, 8000), P(9000, 8000), m1, 60, nullptr);
    r.m_placeholders.insert(stray);
    r.m_markers.push_back(rtMarker{});
    r.m_passState.storeCurrent = true;
    r.m_passState.markersFromClips = true;

    auto record = std::make_shared<rtAdoptedRouting>();
    record->nets["fresh"] = routing({{0, {P(1000, 3000), P(4000, 3000)}}}, {});
    std::vector<unsigned char> loaded(2, 0);
    adopt(r, record, loaded);
    EXPECT_NE(last.find("Adopted routing: 1 unjoined segment objects in no piece, left in the design\n"),
              std::string::npos)
        << last;
    EXPECT_TRUE(r.m_placeholders.empty());
    EXPECT_EQ(loaded, (std::vector<unsigned char>{1, 1}));
    EXPECT_TRUE(r.m_markers.empty());
    EXPECT_FALSE(r.m_passState.storeCurrent);
    EXPECT_FALSE(r.m_passState.markersFromClips);
    EXPECT_TRUE(old.pieces.empty());
    EXPECT_EQ(old.failedPins, 1);
    ASSERT_EQ(fresh.pieces.size(), 1u);

    // What the design holds: the stray placeholder and the new wire only.
    std::vector<cdb::Rect> paths;
    dbObjList<cdb::dbObj> found;
    cv->dbGetOverlaps(found, cdb::Rect(0, 0, 40000, 40000), m1, false, false, false);
    for (cdb::dbObj* o : found)
        if (dynamic_cast<cdb::path*>(o))
            paths.push_back(o->bBox());
    std::sort(paths.begin(), paths.end(),
              [](const cdb::Rect& a, const cdb::Rect& b) { return std::tie(a.x1, a.y1) < std::tie(b.x1, b.y1); });
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_EQ(paths[0].y1, 3000 - 30);
    EXPECT_EQ(paths[1], stray->bBox());
    EXPECT_EQ(fresh.pieces[0].objects.front()->getNet(), fresh.net);

    ASSERT_EQ(db.db.m_nets[0].gnodes.size(), 0u);
    ASSERT_EQ(db.db.m_nets[1].gnodes.size(), 1u);
    std::vector<rtPoint3> chain;
    db.db.chain(1, 0, chain);
    EXPECT_EQ(chain, fresh.pieces[0].path.points3);
}

// The traces, switched on for the life of a process: run in a child.
TEST_F(rtAdopt, tracesChild)
{
    const char* out = std::getenv("RT_ADOPT_OUT");
    if (!out)
        GTEST_SKIP() << "run by tracesNameUnmatchedPinsAndJoins";
    using P = cdb::Point;
    Router r(cv, rt, nullptr);
    addState(r, "tr", {{1000, 1000, 0}, {5000, 3000, 0}, {30000, 30000, 0}});
    auto record = std::make_shared<rtAdoptedRouting>();
    record->nets["tr"] = routing({{0, {P(1000, 1000), P(5000, 1000), P(5000, 3000)}}}, {});
    std::vector<unsigned char> loaded(1, 0);
    adopt(r, record, loaded);
    if (std::FILE* f = std::fopen(out, "w")) {
        std::fputs(last.c_str(), f);
        std::fclose(f);
    }
}

TEST_F(rtAdopt, tracesNameUnmatchedPinsAndJoins)
{
    const std::string out = ::testing::TempDir() + "rtAdoptTraces.txt";
    std::remove(out.c_str());
    ASSERT_EQ(runChild("TORVO_ROUTE_VERBOSE=1 ZEVOZEDAR_DR_ADOPTDEBUG=1 ZEVOZEDAR_DR_ADOPTNET=tr RT_ADOPT_OUT='" + out
                           + "'",
                       "rtAdopt.tracesChild"),
              0);
    std::string text;
    if (std::FILE* f = std::fopen(out.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
            text.append(buf, n);
        std::fclose(f);
    }
    std::remove(out.c_str());
    EXPECT_NE(text.find("ADOPTDEBUG net tr pin 2 at 30000,30000 z0 (0 access points): nearest routing 5000,3000 z0, "
                        "52000 away; 3 nodes\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ADOPTNET tr pin 1 -> node 1000,1000,z0 (tree -1): 5000,3000,z0 5000,1000,z0 1000,1000,z0; 1 "
                        "wires, 0 vias\n"),
              std::string::npos)
        << text;
}

namespace {

std::string adoptLib(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

// The terminal partition of a net: per terminal, its representative among
// the terminals, from the design's shapes (rtNetConnectivity) or -1 for a
// terminal on no shape.
std::vector<int> designGroups(rtDetailDesign& d, const Router::NetState& ns)
{
    rtNetConnectivity conn(d.top, d.tech, ns.net);
    std::vector<int> group;
    for (const Router::Terminal& t : ns.terminals)
        group.push_back(conn.groupAt(t.layer, t.point));
    std::vector<int> out(group.size(), -1);
    for (size_t i = 0; i < group.size(); ++i)
        for (size_t j = 0; j <= i; ++j)
            if (group[i] >= 0 && group[j] == group[i]) {
                out[i] = int(j);
                break;
            }
    return out;
}

// The same partition from the pieces' links alone, by Boost's disjoint sets
// over terminals and pieces: a piece joins its from-pin, its to-pin and the
// piece it reached.
std::vector<int> linkGroups(const Router::NetState& ns)
{
    const size_t t = ns.terminals.size();
    const size_t n = t + ns.pieces.size();
    std::vector<size_t> rank(n), parent(n);
    boost::disjoint_sets<size_t*, size_t*> sets(rank.data(), parent.data());
    for (size_t i = 0; i < n; ++i)
        sets.make_set(i);
    for (size_t k = 0; k < ns.pieces.size(); ++k) {
        const rtPieceLink& l = ns.pieces[k].links;
        if (l.fromPin >= 0 && size_t(l.fromPin) < t)
            sets.union_set(t + k, size_t(l.fromPin));
        if (l.toPin >= 0 && size_t(l.toPin) < t)
            sets.union_set(t + k, size_t(l.toPin));
        if (l.toPiece >= 0 && size_t(l.toPiece) < ns.pieces.size())
            sets.union_set(t + k, t + size_t(l.toPiece));
    }
    std::vector<int> out(t, -1);
    for (size_t i = 0; i < t; ++i)
        for (size_t j = 0; j <= i; ++j)
            if (sets.find_set(i) == sets.find_set(j)) {
                out[i] = int(j);
                break;
            }
    return out;
}

// Terminals that share a group in a but not in b.
int lostJoins(const std::vector<int>& a, const std::vector<int>& b)
{
    int lost = 0;
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (a[i] >= 0 && a[i] == a[j] && (b[i] < 0 || b[i] != b[j]))
                ++lost;
    return lost;
}

} // namespace

// A generated design (orientations, magnified cells, top pins) routed by the
// first pass, its routing captured and adopted by a fresh router: every net
// joins the terminals it joined before in the design, or reports them as
// failed pins; the pieces' links join only what the design joins.
TEST(rtAdoptDesign, adoptedNetsJoinThePinsTheyJoined)
{
    messageLog log;
    rtDetailDesignSpec spec;
    spec.nets = 60;
    spec.seed = 3;
    rtDetailDesign d;
    rtMakeDetailDesign(d, adoptLib("rtAdoptDesign").c_str(), spec);
    ASSERT_FALSE(d.magnified.empty());

    auto first = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
    first->m_options.profile = false;
    first->m_options.threads = 2;
    first->setup();
    first->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
    first->m_firstPass = true;
    first->trackAssign();
    first->taCommit();
    std::vector<size_t> nets;
    for (size_t i = 0; i < first->m_nets.size(); ++i)
        if (!first->m_nets[i].terminals.empty())
            nets.push_back(i);
    std::vector<unsigned char> done(first->m_nets.size(), 0);
    d.top->dbPrepareSearch();
    first->m_batchMode = true;
    ASSERT_TRUE(first->routeConnOrdered(nets, done, [](size_t) { return true; }));
    first->m_batchMode = false;

    // The routing as the design holds it, per net: paths and via instances.
    auto record = std::make_shared<rtAdoptedRouting>();
    std::vector<std::vector<int>> before(first->m_nets.size());
    int joinedBefore = 0;
    for (size_t i : nets) {
        const Router::NetState& ns = first->m_nets[i];
        before[i] = designGroups(d, ns);
        for (size_t k = 1; k < before[i].size(); ++k)
            joinedBefore += before[i][k] >= 0 && before[i][k] != int(k);
        for (const Router::Piece& p : ns.pieces)
            for (cdb::dbObj* o : p.objects) {
                rtAdoptedRouting::Net& n = record->nets[ns.net->name()];
                if (auto* path = dynamic_cast<cdb::path*>(o))
                    n.wires.push_back({path->layer(), std::vector<cdb::Point>(path->points(),
                                                                              path->points() + path->nPoints())});
                else if (auto* v = dynamic_cast<cdb::viaInst*>(o))
                    n.vias.push_back({v->getVia(), v->origin().x, v->origin().y});
            }
    }
    ASSERT_GT(joinedBefore, 100);
    // The routing goes; a fresh router over the bare design adopts it.
    for (Router::NetState& ns : first->m_nets)
        first->ripup(ns);
    for (const cdb::dbObj* o : first->m_placeholders)
        d.top->dbDeleteObj(const_cast<cdb::dbObj*>(o), true, true);
    first->m_placeholders.clear();
    first.reset();

    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.profile = false;
    r.setup();
    r.m_options.adopted = record;
    std::vector<unsigned char> loaded(r.m_nets.size(), 0);
    log.clear();
    r.adoptRouting(loaded);
    const std::string text = flat(log.all());
    long long counts[10] = {};
    const size_t at = text.find("Adopted routing: ");
    ASSERT_NE(at, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + at,
                          "Adopted routing: %lld nets, %lld pieces; %lld pins matched to no routing, %lld the routing "
                          "doesn't reach, %lld on the tree already; %lld wires off the layers or not straight, %lld "
                          "vias of no cut, %lld vias not the tech's (its default used); wire kept %lld of %lld um",
                          &counts[0], &counts[1], &counts[2], &counts[3], &counts[4], &counts[5], &counts[6],
                          &counts[7], &counts[8], &counts[9]),
              10)
        << text;
    EXPECT_EQ(counts[5], 0) << text;
    EXPECT_EQ(counts[6], 0) << text;
    EXPECT_EQ(counts[7], 0) << text;
    EXPECT_LE(counts[8], counts[9]) << text;

    ASSERT_EQ(r.m_nets.size(), before.size());
    int lostInDesign = 0, linksDiffer = 0, silent = 0;
    for (size_t i : nets) {
        const Router::NetState& ns = r.m_nets[i];
        SCOPED_TRACE(ns.net->name());
        const std::vector<int> after = designGroups(d, ns);
        lostInDesign += lostJoins(before[i], after);
        // A terminal the adoption lost is a failed pin, for the later passes.
        std::vector<int> seen = after;
        for (const Router::Terminal& t : ns.failedTerminals)
            if (t.index >= 0 && size_t(t.index) < seen.size())
                seen[size_t(t.index)] = before[i][size_t(t.index)];
        silent += lostJoins(before[i], seen);
        // Every pair of routed pins the links join is joined in the design.
        // (A pin the first pass left unjoined may be matched to routing
        // within the matching distance, across a gap; it is left out.)
        std::vector<int> links = linkGroups(ns);
        for (size_t t = 0; t < links.size(); ++t)
            if (std::count(before[i].begin(), before[i].end(), before[i][t]) < 2)
                links[t] = -1;
        linksDiffer += lostJoins(links, after);
        EXPECT_EQ(ns.failedPins, int(ns.failedTerminals.size()));
    }
    // Joins the first pass made by metal overlapping off the centre lines
    // are not in the graph: those pins fail and are routed again later.
    EXPECT_LT(lostInDesign, joinedBefore / 2) << text;
    EXPECT_EQ(silent, 0) << text;
    EXPECT_EQ(linksDiffer, 0) << text;
    EXPECT_EQ(loaded, std::vector<unsigned char>(r.m_nets.size(), 1));
}
