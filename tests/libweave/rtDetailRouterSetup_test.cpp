#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <tuple>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtDetailRouter.h"
#include "rtUtils.h"
#include "rtMessages.h"
#include "rt_child.h"
#include "rt_detaildesign.h"
#include "../libvault/db_testlog.h"

namespace {

using Router = rtDetailRouter;
using Terminal = Router::Terminal;

std::string uniqueName(const char* prefix)
{
    static int s_count = 0;
    return prefix + std::to_string(++s_count);
}

// A master point placed by an instance, worked out here: the orientation's
// turn or mirror, the magnification, the origin, truncated toward zero.
cdb::Point placedByInstance(const cdb::inst* inst, cdb::Point p)
{
    const double x = p.x, y = p.y;
    double u = x, v = y;
    switch (inst->orient()) {
    case R0: u = x, v = y; break;
    case R90: u = -y, v = x; break;
    case R180: u = -x, v = -y; break;
    case R270: u = y, v = -x; break;
    case MX: u = x, v = -y; break;
    case MXR90: u = y, v = x; break;
    case MY: u = -x, v = y; break;
    case MYR90: u = -y, v = -x; break;
    default: break;
    }
    const double m = inst->mag();
    return cdb::Point(int(std::trunc(inst->origin().x + m * u)), int(std::trunc(inst->origin().y + m * v)));
}

bool known(const std::vector<Terminal>& ts, cdb::Point p, int z)
{
    for (const Terminal& t : ts)
        if (t.point == p && t.layer == z)
            return true;
    return false;
}

// The terminals a net should have, found independently of the router.
// The nearest point on the manufacturing grid to p inside box (spanned to p
// when p lies outside it); an axis with no grid line there keeps p's value.
cdb::Point onGridInside(const cdb::Point& p, const cdb::Rect& box, int grid)
{
    int64_t x = p.x, y = p.y;
    if (!rtGridSnapIn(p.x, std::min(box.x1, p.x), std::max(box.x2, p.x), grid, x))
        x = p.x;
    if (!rtGridSnapIn(p.y, std::min(box.y1, p.y), std::max(box.y2, p.y), grid, y))
        y = p.y;
    return cdb::Point(int(x), int(y));
}

std::vector<Terminal> expectedTerminals(const Router& r, cdb::net* net)
{
    std::vector<Terminal> out;
    std::vector<rtAccessPoint> pts;
    if (net->instPins())
        for (cdb::instPin* ip : *net->instPins()) {
        cdb::pin* mp = ip->masterPin();
        cdb::inst* inst = ip->getInst();
        if ((net->isSpecial() && (ip->m_flags & 1)) || !mp || !inst || !mp->ports() || mp->ports()->empty())
            continue;
        if (r.m_options.usePinAccess && r.m_pinAccess.points(ip, pts)) {
            const cdb::Point at(pts[0].x, pts[0].y);
            if (pts[0].z >= 0 && !known(out, at, pts[0].z))
                out.push_back(Terminal{at, pts[0].z, {}, -1, -1});
            if (!out.empty() && out.back().access.empty() && out.back().point == at) {
                bool anyClean = pts[0].clean;
                for (const rtAccessPoint& a : pts)
                    if (a.clean || !anyClean)
                        out.back().access.push_back(rtPoint3{a.x, a.y, a.z});
            }
            continue;
        }
        cdb::shape* port = *mp->ports()->begin();
        const cdb::Rect b = port->bBox();
        const cdb::Point centre(b.x1 + (b.x2 - b.x1) / 2, b.y1 + (b.y2 - b.y1) / 2);
        const cdb::Point a = placedByInstance(inst, cdb::Point(b.x1, b.y1));
        const cdb::Point c = placedByInstance(inst, cdb::Point(b.x2, b.y2));
        const cdb::Rect placed(std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y));
        const cdb::Point at = onGridInside(placedByInstance(inst, centre), placed, r.m_tech->m_grid);
        const int z = r.m_tech->layerIndex(port->layer());
        if (z >= 0 && !known(out, at, z))
            out.push_back(Terminal{at, z, {}, -1, -1});
    }
    if (net->pins())
        for (cdb::pin* p : *net->pins()) {
            if (!p->ports() || p->ports()->empty())
                continue;
            cdb::shape* port = *p->ports()->begin();
            const cdb::Rect b = port->bBox();
            const cdb::Point at = onGridInside(cdb::Point(b.x1 + (b.x2 - b.x1) / 2, b.y1 + (b.y2 - b.y1) / 2), b,
                                               r.m_tech->m_grid);
            const int z = r.m_tech->layerIndex(port->layer());
            if (z >= 0 && !known(out, at, z))
                out.push_back(Terminal{at, z, {}, -1, -1});
        }
    // A pin's point outside the net's guides: its first access point inside
    // them that no other terminal holds.
    const int at = r.m_routeDb && net->name() ? r.m_routeDb->findNet(net->name()) : -1;
    std::vector<rtGuide> guides;
    if (at >= 0)
        r.m_routeDb->guides(size_t(at), guides, false);
    const auto inside = [&guides](int x, int y) {
        return std::any_of(guides.begin(), guides.end(), [&](const rtGuide& g) {
            return g.box.x1 <= x && x <= g.box.x2 && g.box.y1 <= y && y <= g.box.y2;
        });
    };
    for (Terminal& t : out) {
        if (guides.empty() || t.access.empty() || inside(t.point.x, t.point.y))
            continue;
        for (const rtPoint3& a : t.access)
            if (a.z >= 0 && inside(a.x, a.y) && !known(out, cdb::Point(a.x, a.y), a.z)) {
                t.point = cdb::Point(a.x, a.y);
                t.layer = a.z;
                break;
            }
    }
    return out;
}

std::vector<cdb::net*> netTableOrder(cdb::cellView* cv)
{
    std::vector<cdb::net*> nets;
    cdb::dbNameForEach(cv->netTable(), [&](cdb::net* n) { nets.push_back(n); });
    return nets;
}

// The generated design with a few hand-made cases added: two instances on
// one spot (one terminal for their two pins), a net on a layer nobody
// routes, and the route database naming one net twice.
class rtDetailRouterSetup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_design = new rtDetailDesign;
        rtDetailDesign& d = *s_design;
        messageLog quiet;
        rtMakeDetailDesign(d, uniqueName("rtDetailSetup").c_str(), rtDetailDesignSpec{});
        ASSERT_GT(d.routeDb.m_nets.size(), 0u) << quiet.all();
        cdb::cellView* top = d.top;
        const cdb::Rect die = top->bBox();
        cdb::inst* a = top->dbCreateInst(d.lib, "NAND2", "layout", cdb::Point(die.x2 - 1600, die.y2 - 2000), R0,
                                         1.0, "dupA");
        cdb::inst* b = top->dbCreateInst(d.lib, "NAND2", "layout", a->origin(), R0, 1.0, "dupB");
        cdb::net* dup = top->dbCreateNet("dup");
        dup->dbCreateInstPin(a, "A");
        dup->dbCreateInstPin(b, "A");
        dup->dbCreateInstPin(b, "Y");
        // A big net: forty pins on twenty spots, each spot twice.
        cdb::net* big = top->dbCreateNet("bigNet");
        for (int k = 0; k < 40; ++k) {
            const cdb::Point at(die.x1 + 1600 * (k % 20), die.y2 - 2000);
            cdb::inst* i = top->dbCreateInst(d.lib, "NAND2", "layout", at, R0, 1.0, ("big" + std::to_string(k)).c_str());
            big->dbCreateInstPin(i, "B");
        }
        cdb::net* off = top->dbCreateNet("offLayer");
        for (int k = 0; k < 2; ++k) {
            cdb::pin* p = top->dbCreatePin(k ? "OFF1" : "OFF0", off, INOUT);
            top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(
                                     top->dbCreateRect(cdb::Rect(1000 * k, 0, 1000 * k + 100, 100), 61, false)));
        }
        top->update(false);
        // A second entry of an early net, at the end.
        ASSERT_GT(d.routeDb.m_nets.size(), 3u);
        d.routeDb.m_nets.push_back(d.routeDb.m_nets[2]);
    }
    static void TearDownTestSuite()
    {
        delete s_design;
        s_design = nullptr;
    }

    static rtDetailDesign* s_design;
};
rtDetailDesign* rtDetailRouterSetup::s_design = nullptr;

void checkTerminals(const Router& r, const std::vector<cdb::net*>& order)
{
    for (const Router::NetState& ns : r.m_nets) {
        const std::vector<Terminal> want = expectedTerminals(r, ns.net);
        ASSERT_EQ(ns.terminals.size(), want.size()) << ns.net->name();
        for (size_t i = 0; i < want.size(); ++i) {
            const Terminal& t = ns.terminals[i];
            EXPECT_EQ(t.point, want[i].point) << ns.net->name() << " " << i;
            EXPECT_EQ(t.layer, want[i].layer) << ns.net->name() << " " << i;
            EXPECT_EQ(t.access, want[i].access) << ns.net->name() << " " << i;
            EXPECT_EQ(t.index, int(i));
            EXPECT_EQ(t.piece, -1);
        }
    }
    // Every routable net with two terminals has a state, in order.
    std::map<const cdb::net*, size_t> tablePos;
    for (size_t i = 0; i < order.size(); ++i)
        tablePos[order[i]] = i;
    size_t expected = 0;
    for (cdb::net* n : order) {
        if (n->isSpecial() && (!r.m_options.routeSpecialNets || grRoute::isSupplyNet(n)))
            continue;
        expected += expectedTerminals(r, n).size() >= 2;
    }
    EXPECT_EQ(r.m_nets.size(), expected);
    for (size_t i = 1; i < r.m_nets.size(); ++i) {
        const Router::NetState &a = r.m_nets[i - 1], &b = r.m_nets[i];
        const auto ka = std::make_tuple(a.halfPerimeter, a.terminals.size(), tablePos[a.net]);
        const auto kb = std::make_tuple(b.halfPerimeter, b.terminals.size(), tablePos[b.net]);
        EXPECT_LT(ka, kb) << a.net->name() << " before " << b.net->name();
    }
    ASSERT_EQ(r.m_netIndex.size(), r.m_nets.size());
    for (size_t i = 0; i < r.m_nets.size(); ++i) {
        EXPECT_EQ(r.m_netIndex.at(r.m_nets[i].net), i);
        int64_t xlo = INT64_MAX, xhi = INT64_MIN, ylo = INT64_MAX, yhi = INT64_MIN;
        for (const Terminal& t : r.m_nets[i].terminals) {
            xlo = std::min<int64_t>(xlo, t.point.x);
            xhi = std::max<int64_t>(xhi, t.point.x);
            ylo = std::min<int64_t>(ylo, t.point.y);
            yhi = std::max<int64_t>(yhi, t.point.y);
        }
        EXPECT_EQ(r.m_nets[i].halfPerimeter, xhi - xlo + yhi - ylo);
    }
}

// Without pin access: port centres through each instance's whole placement,
// turned, mirrored and magnified ones included.
TEST_F(rtDetailRouterSetup, terminalsFromPortLocations)
{
    rtDetailDesign& d = *s_design;
    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.usePinAccess = false;
    r.m_options.profile = false;
    r.setup();
    EXPECT_FALSE(r.m_pinAccessBuilt);
    EXPECT_TRUE(r.m_pinAccess.m_classes.empty());
    const std::vector<cdb::net*> order = netTableOrder(d.top);
    checkTerminals(r, order);

    // A magnified instance's pins are where its magnification puts them, not
    // where orientation and origin alone would.
    ASSERT_FALSE(d.magnified.empty());
    int magnifiedSeen = 0;
    for (const Router::NetState& ns : r.m_nets) {
        if (!ns.net->instPins())
            continue;
        for (cdb::instPin* ip : *ns.net->instPins()) {
            cdb::inst* inst = ip->getInst();
            if (inst->mag() == 1.0f || !ip->masterPin())
                continue;
            const cdb::Point loc = ip->getPortLoc();
            const cdb::Point noMag = rtPlacePoint(loc, inst->orientAndOrigin());
            const cdb::Point want = placedByInstance(inst, loc);
            ASSERT_NE(noMag, want);
            EXPECT_FALSE(known(ns.terminals, noMag, 0)) << ns.net->name();
            EXPECT_TRUE(known(ns.terminals, want, 0)) << ns.net->name();
            ++magnifiedSeen;
        }
    }
    EXPECT_GT(magnifiedSeen, 0);
    std::set<int> orients;
    for (cdb::inst* i : d.turned)
        orients.insert(int(i->orient()));
    EXPECT_EQ(orients.size(), 8u);

    // Two pins on one spot give one terminal; a net on an unrouted layer,
    // the supply net and (without the switch) the special net get none.
    const auto stateOf = [&](const char* name) -> const Router::NetState* {
        for (const Router::NetState& ns : r.m_nets)
            if (std::string(ns.net->name()) == name)
                return &ns;
        return nullptr;
    };
    ASSERT_TRUE(stateOf("dup"));
    EXPECT_EQ(stateOf("dup")->terminals.size(), 2u);
    ASSERT_TRUE(stateOf("bigNet"));
    EXPECT_EQ(stateOf("bigNet")->terminals.size(), 20u);
    EXPECT_FALSE(stateOf("offLayer"));
    EXPECT_FALSE(stateOf("VDD"));
    EXPECT_FALSE(stateOf("spec0"));

    // Route database entries: the lowest index of a name, guides both ways.
    for (const Router::NetState& ns : r.m_nets) {
        const int want = d.routeDb.findNet(ns.net->name());
        EXPECT_EQ(ns.dbIndex, want) << ns.net->name();
        if (want < 0)
            continue;
        std::vector<rtGuide> wide, exact;
        d.routeDb.guides(size_t(want), wide, true);
        d.routeDb.guides(size_t(want), exact, false);
        ASSERT_EQ(ns.guides.size(), wide.size());
        ASSERT_EQ(ns.exactGuides.size(), exact.size());
        for (size_t i = 0; i < wide.size(); ++i) {
            EXPECT_EQ(ns.guides[i].box, wide[i].box);
            EXPECT_EQ(ns.guides[i].zlo, wide[i].zlo);
            EXPECT_EQ(ns.exactGuides[i].zhi, exact[i].zhi);
        }
    }
    const char* twice = d.routeDb.m_nets.back().net->name();
    ASSERT_TRUE(stateOf(twice));
    EXPECT_EQ(stateOf(twice)->dbIndex, 2);

    // A second set-up changes nothing.
    r.m_nets[0].failedPins = 77;
    const size_t count = r.m_nets.size();
    r.setup();
    EXPECT_EQ(r.m_nets.size(), count);
    EXPECT_EQ(r.m_nets[0].failedPins, 77);
}

// With pin access: the best point gives the terminal, the clean points its
// access list (all points when the best is not clean); special nets routed
// on request, supply nets never.
TEST_F(rtDetailRouterSetup, terminalsFromPinAccess)
{
    rtDetailDesign& d = *s_design;
    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.routeSpecialNets = true;
    r.m_options.profile = false;
    {
        messageLog quiet;
        r.setup();
    }
    EXPECT_TRUE(r.m_pinAccessBuilt);
    EXPECT_FALSE(r.m_pinAccess.m_classes.empty());
    checkTerminals(r, netTableOrder(d.top));
    bool special = false, supply = false, withAccess = false;
    for (const Router::NetState& ns : r.m_nets) {
        special |= std::string(ns.net->name()) == "spec0";
        supply |= std::string(ns.net->name()) == "VDD";
        for (const Terminal& t : ns.terminals)
            withAccess |= !t.access.empty();
    }
    EXPECT_TRUE(special);
    EXPECT_FALSE(supply);
    EXPECT_TRUE(withAccess);
}

// A pin whose best access point lies outside its net's guides takes its best
// point inside them; without guides inside it keeps the best of all.
TEST_F(rtDetailRouterSetup, terminalsInsideTheGuides)
{
    rtDetailDesign& d = *s_design;
    Router probe(d.top, d.tech, &d.routeDb);
    probe.m_options.profile = false;
    {
        messageLog quiet;
        probe.setup();
    }
    // A pin with a second clean point away from its best one.
    cdb::net* net = nullptr;
    rtAccessPoint best, other;
    std::vector<rtAccessPoint> pts;
    for (cdb::net* n : netTableOrder(d.top)) {
        if (net || !n->instPins() || n->isSpecial() || n->instPins()->count() != 2)
            continue;
        for (cdb::instPin* ip : *n->instPins())
            if (!net && probe.m_pinAccess.points(ip, pts) && pts[0].clean && pts[0].z >= 0)
                for (const rtAccessPoint& a : pts)
                    if (a.clean && a.z >= 0 && (a.x != pts[0].x || a.y != pts[0].y)) {
                        net = n, best = pts[0], other = a;
                        break;
                    }
    }
    ASSERT_NE(net, nullptr);
    // The net's guide: one gcell around the other point that leaves the
    // best one out; no other net has guides.
    rtRouteDB db = d.routeDb;
    for (rtNetRoute& n : db.m_nets)
        n.gnodes.clear();
    const int side = std::max(std::abs(best.x - other.x), std::abs(best.y - other.y));
    db.m_gcellW = db.m_gcellH = side;
    db.m_originX = other.x - side / 2;
    db.m_originY = other.y - side / 2;
    // Not the last column or row, which would run on to the die's edge.
    db.m_cols = db.m_rows = 4;
    db.m_links.assign(16, {});
    rtGnode g;
    g.zhi = uint8_t(d.tech.m_layers.size() - 1);
    g.flags = rtGnode::pin;
    const int at = db.findNet(net->name());
    ASSERT_GE(at, 0);
    db.m_nets[size_t(at)].gnodes = {g};
    const cdb::Rect box = db.gcellBox(0, 0);
    ASSERT_FALSE(box.x1 <= best.x && best.x <= box.x2 && box.y1 <= best.y && best.y <= box.y2);

    Router r(d.top, d.tech, &db);
    r.m_options.profile = false;
    {
        messageLog quiet;
        r.setup();
    }
    const auto it = r.m_netIndex.find(net);
    ASSERT_NE(it, r.m_netIndex.end());
    const std::vector<Terminal>& ts = r.m_nets[it->second].terminals;
    EXPECT_TRUE(known(ts, cdb::Point(other.x, other.y), other.z));
    EXPECT_FALSE(known(ts, cdb::Point(best.x, best.y), best.z));
    // The access list stays the pin's, best first.
    for (const Terminal& t : ts) {
        if (t.point == cdb::Point(other.x, other.y)) {
            ASSERT_FALSE(t.access.empty());
            EXPECT_EQ(t.access.front(), (rtPoint3{best.x, best.y, best.z}));
        }
    }
}

// Guides read from a file keep the file's layers: widened, as the global
// route's own are, a wire on the layer above them counted as inside and the
// search laid a third of its outside wire there. Nets the file leaves out
// keep their widened guides.
TEST_F(rtDetailRouterSetup, guidesFromAFileKeepTheirLayers)
{
    rtDetailDesign& d = *s_design;
    // The file names every net but the first with guides.
    const std::string path = testing::TempDir() + uniqueName("rtSetupFileGuides") + ".guides";
    ASSERT_TRUE(d.routeDb.writeGuides(path.c_str()));
    std::string kept;
    {
        std::ifstream in(path);
        std::string line, first;
        bool skipping = false;
        while (std::getline(in, line)) {
            if (first.empty() && line != "(" && line != ")") {
                const int at = d.routeDb.findNet(line.c_str());
                if (at >= 0 && !d.routeDb.m_nets[size_t(at)].gnodes.empty())
                    first = line, skipping = true;
            }
            if (!skipping)
                kept += line + "\n";
            if (skipping && line == ")")
                skipping = false;
        }
        ASSERT_FALSE(first.empty());
    }
    {
        std::ofstream out(path);
        out << kept;
    }
    rtRouteDB db = d.routeDb;
    std::string summary;
    ASSERT_TRUE(db.loadGuides(path.c_str(), summary)) << summary;
    std::remove(path.c_str());

    Router r(d.top, d.tech, &db);
    r.m_options.profile = false;
    {
        messageLog quiet;
        r.setup();
    }
    int fromFile = 0, built = 0, narrower = 0;
    for (const Router::NetState& ns : r.m_nets) {
        if (ns.dbIndex < 0)
            continue;
        const bool file = db.m_nets[size_t(ns.dbIndex)].fromFile;
        std::vector<rtGuide> want;
        db.guides(size_t(ns.dbIndex), want, !file);
        ASSERT_EQ(ns.guides.size(), want.size()) << ns.net->name();
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(ns.guides[i].box, want[i].box) << ns.net->name();
            EXPECT_EQ(ns.guides[i].zlo, want[i].zlo) << ns.net->name();
            EXPECT_EQ(ns.guides[i].zhi, want[i].zhi) << ns.net->name();
        }
        std::vector<rtGuide> widened;
        db.guides(size_t(ns.dbIndex), widened, true);
        for (size_t i = 0; i < widened.size(); ++i)
            narrower += file && widened[i].zhi > ns.guides[i].zhi ? 1 : 0;
        ++(file ? fromFile : built);
    }
    EXPECT_GT(fromFile, 0);
    EXPECT_GT(built, 0);
    EXPECT_GT(narrower, 0);
}

// The four access flags reach the pin access in their order before it is
// built; a built pin access is not built again.
TEST_F(rtDetailRouterSetup, accessFlagsInOrder)
{
    rtDetailDesign& d = *s_design;
    for (int k = 0; k < 4; ++k) {
        Router r(d.top, d.tech, &d.routeDb);
        r.m_options.profile = false;
        for (int j = 0; j < 4; ++j)
            r.m_options.accessFlags[j] = j == k;
        messageLog quiet;
        r.setup();
        const bool got[4] = {r.m_pinAccess.m_areaPads, r.m_pinAccess.m_patterns, r.m_pinAccess.m_edgePins,
                             r.m_pinAccess.m_onePerLayer};
        for (int j = 0; j < 4; ++j)
            EXPECT_EQ(got[j], j == k) << k << " " << j;
    }
    Router r(d.top, d.tech, &d.routeDb);
    r.m_options.profile = false;
    r.m_pinAccessBuilt = true;
    r.setup();
    EXPECT_TRUE(r.m_pinAccess.m_classes.empty());
}

// The small design that the access-dump test and its child build alike.
struct dumpDesign {
    rtDetailDesign design;
    std::unique_ptr<Router> router;
    dumpDesign()
    {
        rtDetailDesignSpec spec;
        spec.nets = 12;
        spec.route = false;
        rtMakeDetailDesign(design, uniqueName("rtAccessDump").c_str(), spec);
        router = std::make_unique<Router>(design.top, design.tech, nullptr);
        router->m_options.profile = false;
    }
};

// The access dump, in a verbose child: one header line, the placed port
// shapes, the points.
TEST(rtDetailRouterSetupChild, accessDump)
{
    const char* out = std::getenv("RT_TEST_OUT");
    if (!out)
        GTEST_SKIP() << "runs as a child of rtDetailRouterAccessDump.dumpsOnePin";
    dumpDesign dd;
    messageLog log;
    dd.router->setup();
    std::ofstream(out) << log.all();
}

// The dump's lines for one instance pin, worked out here.
std::vector<std::string> expectedDump(const Router& r, const char* instName, const char* term)
{
    std::vector<std::string> out;
    char line[512];
    cdb::dbNameForEach(r.m_view->netTable(), [&](cdb::net* net) {
        if (!net->instPins())
            return;
        for (cdb::instPin* ip : *net->instPins()) {
            cdb::inst* inst = ip->getInst();
            if (std::string(inst->name()) != instName || std::string(ip->name()) != term)
                continue;
            std::snprintf(line, sizeof line, "ACCESSDUMP %s/%s net %s, instance at %d,%d orient %d", instName, term,
                          net->name(), inst->origin().x, inst->origin().y, int(inst->orient()));
            out.push_back(line);
            for (cdb::shape* s : *ip->masterPin()->ports()) {
                const cdb::Rect b = s->bBox();
                const cdb::Point p = placedByInstance(inst, cdb::Point(b.x1, b.y1)), q = placedByInstance(inst, cdb::Point(b.x2, b.y2));
                std::snprintf(line, sizeof line, "ACCESSDUMP   shape z%d %d,%d %d,%d", r.m_tech->layerIndex(s->layer()),
                              std::min(p.x, q.x), std::min(p.y, q.y), std::max(p.x, q.x), std::max(p.y, q.y));
                out.push_back(line);
            }
            std::vector<rtAccessPoint> pts;
            r.m_pinAccess.points(ip, pts);
            for (const rtAccessPoint& a : pts) {
                std::snprintf(line, sizeof line, "ACCESSDUMP   point z%d %d,%d dirs %x viaUp %d clean %d cost %.2f", a.z,
                              a.x, a.y, unsigned(a.dirs), int(a.viaUp), int(a.clean), double(a.cost));
                out.push_back(line);
            }
        }
    });
    return out;
}

// The dump places a magnified or turned instance's shapes by its whole
// placement. Without a comma the terminal name is empty and matches no pin.
TEST(rtDetailRouterAccessDump, dumpsOnePin)
{
    dumpDesign dd;
    rtDetailDesign& d = dd.design;
    const Router& r = *dd.router;
    {
        messageLog quiet;
        dd.router->setup();
    }
    // One connected pin of a magnified instance and one of a turned one.
    std::string magPin[2], turnPin[2];
    cdb::dbNameForEach(d.top->netTable(), [&](cdb::net* net) {
        if (!net->instPins())
            return;
        for (cdb::instPin* ip : *net->instPins()) {
            cdb::inst* i = ip->getInst();
            if (i->mag() != 1.0f && magPin[0].empty())
                magPin[0] = i->name(), magPin[1] = ip->name();
            if (i->orient() != R0 && i->mag() == 1.0f && turnPin[0].empty())
                turnPin[0] = i->name(), turnPin[1] = ip->name();
        }
    });
    ASSERT_FALSE(magPin[0].empty());
    ASSERT_FALSE(turnPin[0].empty());
    const std::string magSpec = magPin[0] + "," + magPin[1], turnSpec = turnPin[0] + "," + turnPin[1];
    const std::string out = testing::TempDir() + "/rtAccessDump.txt";
    struct Case {
        const char* spec;
        const char* inst;
        const char* term;
    } cases[] = {{magSpec.c_str(), magPin[0].c_str(), magPin[1].c_str()},
                 {turnSpec.c_str(), turnPin[0].c_str(), turnPin[1].c_str()},
                 {magPin[0].c_str(), nullptr, nullptr},
                 {"nobody,A", nullptr, nullptr}};
    for (const Case& c : cases) {
        std::remove(out.c_str());
        ASSERT_EQ(runChild(std::string("TORVO_ROUTE_VERBOSE=1 ZEVOZEDAR_ACCESSDUMP='") + c.spec + "' RT_TEST_OUT='"
                               + out + "'",
                           "rtDetailRouterSetupChild.accessDump"),
                  0);
        std::ifstream in(out);
        std::vector<std::string> dump;
        for (std::string l; std::getline(in, l);)
            if (l.rfind("ACCESSDUMP", 0) == 0)
                dump.push_back(l);
        if (!c.inst) {
            EXPECT_TRUE(dump.empty()) << c.spec;
            continue;
        }
        const std::vector<std::string> want = expectedDump(r, c.inst, c.term);
        ASSERT_GE(want.size(), 3u) << c.spec;
        EXPECT_EQ(dump, want) << c.spec;
    }
}

} // namespace
