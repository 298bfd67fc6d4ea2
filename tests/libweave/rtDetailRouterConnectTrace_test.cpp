// The lines of a traced net's connections: the found connection, the first
// try, and the no-route block of the wide attempt with the design above the
// start, the grid's obstacles near it and why each is there.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_connectscene.h"

namespace {

std::vector<std::string> traceLines(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

} // namespace

// A traced net's lines: the found connection with its vias, start shapes and
// wires; a failed one's first try and its "no route" block with the flags
// around the start; untraced nets say nothing.
TEST_F(rtConnectScene, tracedNetLines)
{
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    auto lines = [&](const char* names, bool fenced) {
        std::vector<cdb::dbObj*> made;
        if (fenced)
            for (short l : {m1, m2, m3})
                for (const Rect& b : {Rect(1200, 1200, 2800, 1320), Rect(1200, 2680, 2800, 2800),
                                      Rect(1200, 1200, 1320, 2800), Rect(2680, 1200, 2800, 2800)})
                    made.push_back(rect(cv, b, l, other));
        auto r = router();
        r->m_options.debugNets = names;
        r->m_options.report = true;
        r->m_batchMode = true;
        Router::NetState ns = state();
        std::vector<rtTarget> targets;
        std::string log;
        t_Log = &log;
        r->connect(ns, ns.terminals[0], targets, {ns.terminals[1]});
        t_Log = nullptr;
        for (cdb::dbObj* o : made)
            cv->dbDeleteObj(o, true, true);
        return traceLines(log);
    };
    const std::vector<std::string> found = lines("X,N", false);
    ASSERT_GE(found.size(), 3u);
    EXPECT_EQ(found[0].rfind("  DEBUG net N: 2000,2000 L0 to 8000,6000 L0, ", 0), 0u) << found[0];
    EXPECT_NE(std::find(found.begin(), found.end(), "    start shape 1900,1970 2100,2030"), found.end());
    EXPECT_EQ(found.back().rfind("    wire L", 0), 0u);
    EXPECT_TRUE(lines("nothing", false).empty());

    const std::vector<std::string> failed = lines("N", true);
    ASSERT_GE(failed.size(), 4u);
    EXPECT_EQ(failed[0].rfind("  DEBUG net N: first try from 2000,2000 L0 to 8000,6000 L0 failed: ", 0), 0u)
        << failed[0];
    EXPECT_EQ(failed[1].rfind("  DEBUG net N: no route from 2000,2000 L0 to 8000,6000 L0: ", 0), 0u) << failed[1];
    EXPECT_NE(std::find(failed.begin(), failed.end(), "    layer 0 flags around 2000,2000 (rows top down, x 1100..):"),
              failed.end());
    EXPECT_EQ(failed.back().rfind("  net N: pin at 2000,2000 (M1): ", 0), 0u) << failed.back();
}

// The no-route block of a traced net on a scene that has one of each: on the
// layer above the start a router net's wire, a ripped-up net's via, a pin of
// a net the router does not route and a blockage inside a placed cell; on
// the start's layer obstacles that are a clip net's routing, a clip net's
// fixed pin, metal in a clip net's reservation, another net's reservation
// and the design's other metal. A clip net's shape or reservation explains
// an obstacle before a reservation that also overlaps it. Among parallel
// workers the pieces of nets the thread does not hold are not looked into.
TEST_F(rtConnectScene, noRouteBlockExplainsTheDesignNearTheStart)
{
    pinAt(2000, 2000);
    pinAt(8000, 6000);
    auto netNamed = [&](const char* name) { return cv->dbCreateNet(name); };
    cdb::net *a = netNamed("A"), *b = netNamed("B"), *c = netNamed("C"), *d = netNamed("D"), *q = netNamed("Q"),
             *p = netNamed("P");
    // Start layer M1.
    rect(cv, Rect(2400, 2370, 2900, 2430), m1, a);
    rect(cv, Rect(2400, 1570, 2900, 1630), m1, b);
    rect(cv, Rect(1000, 2370, 1400, 2430), m1, c);
    cdb::dbObj* otherWire = rect(cv, Rect(1000, 2770, 1400, 2830), m1, other);
    // The layer above: M2 of net O, an M2 pin of P, a blockage in a cell.
    rect(cv, Rect(1800, 1800, 1860, 2200), m2, other);
    rect(cv, Rect(2150, 1800, 2210, 1900), pin2, p);
    cdb::cellView* blockCell = master("blockCell");
    rect(blockCell, Rect(0, 0, 100, 100), blk2, nullptr);
    blockCell->update(false);
    ASSERT_NE(cv->dbCreateInst(lib, "blockCell", "layout", Point(1900, 2100), R0, 1.0, "blk"), nullptr);
    cdb::viaInst* qVia = via(cv, "VA", Point(2100, 2150), R0, q);
    ASSERT_NE(qVia, nullptr);
    const int rectType = otherWire->objType(), viaType = qVia->objType();

    auto r = router();
    r->m_options.debugNets = "N";
    r->m_options.nodeLimit = 1;
    // Nets 0 N, 1 A, 2 B, 3 C, 4 D, 5 O (written), 6 Q (ripped up).
    r->m_nets.push_back(state());
    for (cdb::net* n : {a, b, c, d, other, q}) {
        Router::NetState s;
        s.net = n;
        r->m_nets.push_back(s);
    }
    r->m_nets[5].pieces.resize(1);
    r->m_nets[5].pieces[0].objects = {otherWire};
    r->m_nets[6].pieces.resize(1);
    for (size_t i = 0; i < r->m_nets.size(); ++i)
        r->m_netIndex[r->m_nets[i].net] = i;
    // A clip over A, B and C: A's routing, B's pin, C's reservation, which
    // also covers part of A's wire.
    r->m_region = std::make_unique<Router::Region>();
    Router::Region& R = *r->m_region;
    R.box = R.zone = Rect(0, 0, 20000, 20000);
    R.nets = {1, 2, 3};
    R.baseShapes.resize(3);
    R.countedShapes.resize(3);
    R.countedShapes[0].metal.push_back({0, Rect(2400, 2370, 2900, 2430), 0, 0});
    R.baseShapes[1].metal.push_back({0, Rect(2400, 1570, 2900, 1630), 1, 0});
    R.baseShapes[2].keepClear.push_back({0, Rect(1300, 2300, 2500, 2500)});
    // D's unfinished track end, kept clear for it in the first pass; it
    // overlaps B's pin too.
    r->m_firstPass = true;
    r->m_taEnds = {{0, Rect(1000, 1600, 2450, 1700), 4}};
    r->m_taEndMaxWidth = 1450;

    auto block = [&](bool worker) {
        clearConnectThread();
        rtDetailStats stats;
        if (worker) {
            t_Stats = &stats;
            t_Wide = true;
        }
        std::string log;
        t_Log = &log;
        std::vector<rtTarget> targets;
        Router::NetState& ns = r->m_nets[0];
        EXPECT_FALSE(r->connect(ns, ns.terminals[0], targets, {ns.terminals[1]}));
        t_Log = nullptr;
        clearConnectThread();
        return traceLines(log);
    };
    const std::string base = "      not a clip net's (the clip's base: the design's other metal)";
    auto design = [](int type, const char* net, const char* box) {
        return "        design object type " + std::to_string(type) + " net " + net + ": " + box;
    };
    auto above = [](int layer, int type, const char* rest) {
        return "    above: layer " + std::to_string(layer) + " type " + std::to_string(type) + " net " + rest;
    };
    for (bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "a parallel worker" : "alone");
        const std::vector<std::string> lines = block(worker);
        const auto head = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.rfind("  DEBUG net N: no route from 2000,2000 L0 to 8000,6000 L0: ", 0) == 0;
        });
        ASSERT_NE(head, lines.end());
        ASSERT_EQ(*(head + 1), "    start shape 1900,1970 2100,2030");

        // The layer above, searched on M2, its pin and boundary purposes and
        // the via instances, in that order.
        std::vector<std::string> aboveLines;
        auto it = head + 2;
        for (; it != lines.end() && it->rfind("    above: ", 0) == 0; ++it)
            aboveLines.push_back(*it);
        const char* ripped = worker ? "Q (top) bbox 2050,2100 2150,2200" : "Q (top) (ripped up) bbox 2050,2100 2150,2200";
        std::vector<std::string> wantAbove = {
            above(m2, rectType, "O (top) bbox 1800,1800 1860,2200"),
            above(m2, viaType, ripped),
            above(pin2, rectType, "P (top) (not a router net) bbox 2150,1800 2210,1900"),
            above(blk2, rectType, "- (in cell) (not a router net) bbox 1900,2100 2000,2200"),
            above(4093, viaType, ripped),
        };
        // Within one layer number the design's order is its own.
        auto byLayer = [](const std::string& x, const std::string& y) {
            return std::stoi(x.substr(17)) < std::stoi(y.substr(17));
        };
        EXPECT_TRUE(std::is_sorted(aboveLines.begin(), aboveLines.end(), byLayer));
        std::sort(aboveLines.begin(), aboveLines.end());
        std::sort(wantAbove.begin(), wantAbove.end());
        EXPECT_EQ(aboveLines, wantAbove);

        // The obstacles on M1 around the start, each with its explanation.
        std::map<std::string, std::vector<std::string>> groups;
        std::string at;
        for (; it != lines.end() && it->rfind("    layer ", 0) != 0; ++it) {
            if (it->rfind("    obstacle ", 0) == 0)
                groups[at = *it];
            else if (it->rfind("    keepout ", 0) != 0)
                groups[at].push_back(*it);
        }
        const std::map<std::string, std::vector<std::string>> want = {
            {"    obstacle z0 2400,2370 2900,2430", {"      the clip's net A (routed)"}},
            {"    obstacle z0 2400,1570 2900,1630", {"      the clip's net B (fixed, a pin)"}},
            {"    obstacle z0 1000,2370 1400,2430",
             {"      overlaps a reservation of the clip's net C: 1300,2300 2500,2500"}},
            {"    obstacle z0 1000,1600 2450,1700",
             {"      overlaps a reservation of another net: 1000,1600 2450,1700"}},
            {"    obstacle z0 1000,2770 1400,2830", {base, design(rectType, "O", "1000,2770 1400,2830")}},
            {"    obstacle z0 2050,2120 2150,2180", {base, design(viaType, "Q", "2050,2100 2150,2200")}},
        };
        EXPECT_EQ(groups, want);
        ASSERT_NE(it, lines.end());
        EXPECT_EQ(it->rfind("    layer 0 flags around 2000,2000 (rows top down, x ", 0), 0u) << *it;
    }
}
