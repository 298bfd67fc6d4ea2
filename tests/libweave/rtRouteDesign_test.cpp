#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_KdTree.h"
#include "db_NameTable.h"
#include "db_Lpp.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Pin.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "db_ViaInst.h"
#include "grRoute.h"
#include "rtAdoptedRouting.h"
#include "rtDetailRouter.h"
#include "rtFlowMarkers.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rtPlaceholderMetal.h"
#include "rtPlaceholderSweep.h"
#include "rtRouteDesign.h"
#include "rt_detaildesign.h"
#include "rt_flowlog.h"
#include "../libvault/db_testlog.h"

namespace {

std::string designName(const char* tag)
{
    static int s_count = 0;
    return std::string("rtRouteDesign") + tag + std::to_string(++s_count);
}

// A generated design of nets nets with no global route yet.
void makeDesign(rtDetailDesign& d, const char* tag, int nets = 40)
{
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.route = false;
    rtMakeDetailDesign(d, designName(tag).c_str(), spec);
}

rtFlowOptions globalOnly()
{
    rtFlowOptions o;
    o.gcellTracksX = 10;
    o.detailRoute = false;
    o.detailOptions.profile = false;
    o.detailOptions.threads = 2;
    return o;
}

} // namespace

// A null view fails quietly and leaves the result reset.
TEST(rtRouteDesign, nullView)
{
    rtFlowResult r;
    r.deletedObjects = 7;
    r.failedNets = {{"x", 1}};
    r.detailStats.nets = 5;
    grRoute* kept = reinterpret_cast<grRoute*>(&r);
    messageLog log;
    EXPECT_FALSE(rtRouteDesign(nullptr, globalOnly(), r, &kept));
    EXPECT_EQ(log.all(), "");
    EXPECT_EQ(kept, nullptr);
    EXPECT_EQ(r.deletedObjects, 0);
    EXPECT_TRUE(r.failedNets.empty());
    EXPECT_EQ(r.detailStats.nets, 0);
    EXPECT_GE(r.totalSeconds, 0.0);
}

// The global route alone: its success is the value; keep receives the
// created router (the caller's to delete), or without keep it is deleted;
// a refused global route is deleted and keep stays null.
TEST(rtRouteDesign, globalOnlyAndKeep)
{
    messageLog quiet;
    rtDetailDesign d;
    makeDesign(d, "Global");
    rtFlowResult r;
    EXPECT_TRUE(rtRouteDesign(d.top, globalOnly(), r));
    EXPECT_TRUE(r.globalRouted);
    EXPECT_FALSE(r.existingGlobal);
    EXPECT_FALSE(r.detailRouted);
    EXPECT_GT(r.globalStats.m_netsRouted, 0);

    grRoute* kept = nullptr;
    EXPECT_TRUE(rtRouteDesign(d.top, globalOnly(), r, &kept));
    ASSERT_NE(kept, nullptr);
    std::unique_ptr<grRoute> owned(kept);
    EXPECT_EQ(owned->m_cellView, d.top);
    EXPECT_EQ(owned->m_options.m_pass, 1);

    rtFlowOptions refused = globalOnly();
    refused.gcellTracksX = 0;
    kept = owned.get();
    EXPECT_FALSE(rtRouteDesign(d.top, refused, r, &kept));
    EXPECT_EQ(kept, nullptr);
    EXPECT_FALSE(r.globalRouted);
}

// Mode 2 routes in a nested run whose global route has at least two
// whole-net rounds (wholeNetRounds 0); the nested run deals with keep and
// the seconds cover the outer call.
TEST(rtRouteDesign, modeTwoNestsWithWholeNetRounds)
{
    messageLog quiet;
    rtDetailDesign d;
    makeDesign(d, "Mode");
    rtFlowOptions o = globalOnly();
    o.mode = 2;
    rtFlowResult r;
    grRoute* kept = nullptr;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r, &kept));
    ASSERT_NE(kept, nullptr);
    std::unique_ptr<grRoute> owned(kept);
    EXPECT_GE(owned->m_options.m_wholeNetRounds, 2);
    EXPECT_GE(r.totalSeconds, r.globalStats.m_seconds);
    o.wholeNetRounds = 3;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r, &kept));
    owned.reset(kept);
    EXPECT_GE(owned->m_options.m_wholeNetRounds, 3);
}

// An existing global route: checked against the design (another design,
// no results, a net gone: the message, false, nothing deleted, no global
// route run), or accepted and used as it is, never deleted nor kept.
TEST(rtRouteDesign, existingGlobalRoute)
{
    messageLog log;
    rtDetailDesign d, other;
    makeDesign(d, "Existing");
    makeDesign(other, "Other");
    rtFlowOptions o = globalOnly();
    o.deleteExisting = true;
    // A wire of an ordinary net, which a run past the checks would delete.
    cdb::net* n = d.top->dbCreateNet("existingWire");
    cdb::Point pts[2] = {cdb::Point(1000, 1000), cdb::Point(3000, 1000)};
    cdb::path* wire = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
    wire->setNet(n, false);

    grRoute unrouted(d.top);
    grRoute foreign(other.top);
    foreign.m_tracksPerGcellX = foreign.m_tracksPerGcellY = 10;
    ASSERT_TRUE(foreign.route());
    std::unique_ptr<grRoute> gone(new grRoute(d.top));
    gone->m_tracksPerGcellX = gone->m_tracksPerGcellY = 10;
    ASSERT_TRUE(gone->route());
    std::vector<grNetResult> results;
    gone->results(results);
    ASSERT_FALSE(results.empty());

    struct Case {
        grRoute* existing;
        const char* message;
    } cases[] = {{&foreign, "the existing global route is of another design - run Global Route first"},
                 {&unrouted, "the existing global route has no results - run Global Route first"}};
    for (const Case& c : cases) {
        log.clear();
        rtFlowResult r;
        grRoute* kept = nullptr;
        EXPECT_FALSE(rtRouteDesign(d.top, o, r, &kept, c.existing));
        EXPECT_EQ(rtFlowErrors(log), std::string("# ERROR: Route: ") + c.message + "\n") << log.all();
        EXPECT_EQ(kept, nullptr);
        EXPECT_FALSE(r.existingGlobal);
        EXPECT_EQ(wire->getNet(), n) << "nothing deleted";
    }

    // Accepted: used as it is, never deleted (ASan) nor handed out.
    log.clear();
    rtFlowResult r;
    grRoute* kept = nullptr;
    o.deleteExisting = false;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r, &kept, gone.get()));
    EXPECT_TRUE(r.existingGlobal);
    EXPECT_FALSE(r.globalRouted);
    EXPECT_EQ(r.globalStats.m_totalOverflow, gone->m_totalOverflow);
    EXPECT_EQ(kept, nullptr);

    // A net of its results no longer in the design.
    ASSERT_TRUE(d.top->dbDeleteObj(results.front().m_net, true));
    log.clear();
    o.deleteExisting = true;
    EXPECT_FALSE(rtRouteDesign(d.top, o, r, &kept, gone.get()));
    EXPECT_EQ(rtFlowErrors(log), "# ERROR: Route: the existing global route has nets no longer in the design - run Global "
                           "Route again\n");
    EXPECT_EQ(wire->getNet(), n);
}

namespace {

// An ordinary net with routing that capture takes (a path and a via) and a
// plain rectangle it does not take.
struct capturedNet {
    cdb::net* net = nullptr;
    cdb::path* wire = nullptr;
    cdb::viaInst* via = nullptr;
    cdb::rectangle* plain = nullptr;

    explicit capturedNet(rtDetailDesign& d)
    {
        net = d.top->dbCreateNet("capturedNet");
        cdb::Point pts[2] = {cdb::Point(1000, 1000), cdb::Point(3000, 1000)};
        wire = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
        wire->setNet(net, false);
        cdb::via* v = d.tech.m_cuts[0].via;
        via = d.top->dbCreateViaInst(v->getViaName(), cdb::Point(1000, 1000), R0);
        via->setNet(net, false);
        plain = d.top->dbCreateRect(cdb::Rect(5000, 5000, 5200, 5200), d.tech.m_layers[0].m_num, false);
        plain->setNet(net, false);
    }
    // Every object back in the view's containers and on the net.
    void expectInPlace(cdb::cellView* view) const
    {
        for (cdb::dbObj* obj : {static_cast<cdb::dbObj*>(wire), static_cast<cdb::dbObj*>(via),
                                static_cast<cdb::dbObj*>(plain)}) {
            EXPECT_EQ(obj->getNet(), net);
            bool listed = false;
            for (cdb::dbObj* s : *net->shapes())
                listed = listed || s == obj;
            EXPECT_TRUE(listed);
            dbObjList<cdb::dbObj> found;
            const short layer = obj == via ? short(4093) : obj->layer();
            view->dbGetOverlaps(found, obj->bBox(), layer, false, false, obj == via);
            bool indexed = false;
            for (cdb::dbObj* f : found)
                indexed = indexed || f == obj;
            EXPECT_TRUE(indexed);
        }
    }
};

} // namespace

// Capturing with a global route that fails: the captured path and via come
// back into the view and onto their net; the plain rectangle, which capture
// never took, was never deleted.
TEST(rtRouteDesign, captureGivesBackOnFailure)
{
    rtDetailDesign d;
    makeDesign(d, "Capture");
    capturedNet c(d);
    rtAdoptedRouting probe;
    rtCaptureRouting(d.top, probe);
    rtFlowOptions o = globalOnly();
    o.detailRoute = true;
    o.captureExisting = true;
    // The host cancels the global route.
    o.globalOptions.m_progress = [](const char*, int, int) { return false; };
    messageLog log;
    rtFlowResult r;
    EXPECT_FALSE(rtRouteDesign(d.top, o, r));
    char taken[160];
    std::snprintf(taken, sizeof taken, "Route: the routing of %zu nets taken as the first pass (%d other shapes not)\n",
                  probe.nets.size(), int(probe.skipped));
    EXPECT_EQ(probe.nets.size(), 1u);
    EXPECT_NE(log.all().find(rtWrap(taken, 80, 0)), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("Route: deleted 2 existing routing objects\n"), std::string::npos) << log.all();
    EXPECT_EQ(r.deletedObjects, 2);
    c.expectInPlace(d.top);
}

// A callee that throws (the host's status callback here): the exception
// reaches the caller, the created global router is freed (ASan) and the
// captured routing is back.
TEST(rtRouteDesign, throwingCalleeFreesAndGivesBack)
{
    messageLog quiet;
    rtDetailDesign d;
    makeDesign(d, "Throw");
    capturedNet c(d);
    rtFlowOptions o = globalOnly();
    o.detailRoute = true;
    o.captureExisting = true;
    o.detailOptions.status = [](const char* text) {
        if (std::string(text) == "Global routing pass 1")
            throw std::runtime_error("host says stop");
    };
    rtFlowResult r;
    grRoute* kept = nullptr;
    EXPECT_THROW(rtRouteDesign(d.top, o, r, &kept), std::runtime_error);
    EXPECT_EQ(kept, nullptr);
    c.expectInPlace(d.top);
}

namespace {

// The paths and via instances without a net on the design's routing layers.
int netlessMetal(rtDetailDesign& d)
{
    int count = 0;
    for (const rtLayer& l : d.tech.m_layers)
        for (short num : {l.m_num, short(4093)}) {
            cdb::lpp* layer = d.top->getLpp(num);
            if (!layer || !layer->m_tree)
                continue;
            cdb::kdtree::iterator it(layer->m_tree);
            for (cdb::dbObj* o; (o = it.next()) != nullptr;)
                if (!o->getNet() && (o->objType() == 8 || o->objType() == 10))
                    ++count;
        }
    return count;
}

rtFlowOptions detailed()
{
    rtFlowOptions o = globalOnly();
    o.detailRoute = true;
    o.deleteExisting = true;
    o.detailOptions.trackAssignOn = o.detailOptions.taCommitPieces = true;
    return o;
}

} // namespace

// Track assignment draws its segments as net-less placeholders. However a
// request ends - finished, cancelled at any report, a throwing progress or
// status callback, a refused checkpoint - none of them is left in the view,
// while the user's own net-less wire stays.
TEST(rtRouteDesign, noNetlessRouterMetalOnAnyWayOut)
{
    messageLog quiet;
    rtDetailDesign d;
    makeDesign(d, "Stray");
    cdb::Point pts[2] = {cdb::Point(500, 500), cdb::Point(900, 500)};
    cdb::path* own = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
    const int before = netlessMetal(d);
    ASSERT_GE(before, 1);

    // A whole run first: how many reports it makes, and that it leaves none.
    int reports = 0;
    rtFlowOptions o = detailed();
    o.detailOptions.progress = [&reports](int, int, int) { return ++reports > 0; };
    rtFlowResult r;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r));
    EXPECT_EQ(netlessMetal(d), before);
    ASSERT_GE(reports, 3);

    enum Way { Cancel, ProgressThrows, StatusThrows, RefusedCheckpoint };
    struct Case {
        Way way;
        int at;
    } cases[] = {{Cancel, 1}, {Cancel, reports / 2}, {Cancel, reports}, {ProgressThrows, 1},
                 {ProgressThrows, reports / 2}, {StatusThrows, 0}, {RefusedCheckpoint, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "way " << int(c.way) << " at " << c.at);
        rtFlowOptions w = detailed();
        int calls = 0;
        if (c.way == Cancel || c.way == ProgressThrows)
            w.detailOptions.progress = [&calls, c](int, int, int) {
                if (++calls < c.at)
                    return true;
                if (c.way == ProgressThrows)
                    throw std::runtime_error("host stops");
                return false;
            };
        if (c.way == StatusThrows)
            w.detailOptions.status = [](const char* text) {
                if (std::string(text) == "Detail route: first pass")
                    throw std::runtime_error("host stops");
            };
        if (c.way == RefusedCheckpoint)
            w.detailOptions.checkpointLoad = "/nonexistent/rtRouteDesign.checkpoint";
        rtFlowResult cut;
        if (c.way == ProgressThrows || c.way == StatusThrows)
            EXPECT_THROW(rtRouteDesign(d.top, w, cut), std::runtime_error);
        else if (c.way == RefusedCheckpoint)
            EXPECT_FALSE(rtRouteDesign(d.top, w, cut));
        else
            rtRouteDesign(d.top, w, cut);
        EXPECT_EQ(netlessMetal(d), before);
        EXPECT_EQ(own->getNet(), nullptr);
    }
}

// Run by hand, once (--gtest_also_run_disabled_tests): a generated design
// of TORVO_STRAY_NETS nets (1,500) cancelled at TORVO_STRAY_POINTS points
// (100) spread over the progress reports of a whole run; prints the
// net-less objects each cancelled request leaves beside the user's own.
TEST(rtRouteDesign, DISABLED_cancelPointsOnALargeDesign)
{
    const char* netsEnv = std::getenv("TORVO_STRAY_NETS");
    const char* pointsEnv = std::getenv("TORVO_STRAY_POINTS");
    const int nets = netsEnv ? std::atoi(netsEnv) : 1500;
    const int points = pointsEnv ? std::atoi(pointsEnv) : 100;
    rtDetailDesign d;
    {
        messageLog quiet;
        makeDesign(d, "CancelPoints", nets);
    }
    cdb::Point pts[2] = {cdb::Point(500, 500), cdb::Point(900, 500)};
    const cdb::dbObj* own = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
    const int before = netlessMetal(d);
    int reports = 0;
    rtFlowOptions o = detailed();
    o.detailOptions.threads = 4;
    o.detailOptions.progress = [&reports](int, int, int) { return ++reports > 0; };
    rtFlowResult r;
    {
        messageLog quiet;
        rtRouteDesign(d.top, o, r);
    }
    int left = 0, cutsLeaving = 0, worst = 0;
    for (int k = 1; k <= points; ++k) {
        const int at = std::max(1, int(int64_t(k) * reports / points));
        int calls = 0;
        o.detailOptions.progress = [&calls, at](int, int, int) { return ++calls < at; };
        {
            messageLog quiet;
            rtRouteDesign(d.top, o, r);
        }
        const int now = netlessMetal(d) - before;
        left += now;
        cutsLeaving += now > 0 ? 1 : 0;
        worst = std::max(worst, now);
        std::printf("cancel point %d (report %d of %d): %d net-less objects left\n", k, at, reports, now);
        // Each cut counted alone: whatever it left goes before the next.
        std::vector<cdb::dbObj*> strays;
        for (const rtLayer& l : d.tech.m_layers)
            if (cdb::lpp* layer = d.top->getLpp(l.m_num)) {
                cdb::kdtree::iterator it(layer->m_tree);
                for (cdb::dbObj* obj; (obj = it.next()) != nullptr;)
                    if (!obj->getNet() && obj->objType() == 8 && obj != own)
                        strays.push_back(obj);
            }
        for (cdb::dbObj* obj : strays)
            d.top->dbDeleteObj(obj, true, true);
    }
    std::printf("%d nets, %d cancel points: %d left net-less objects, %d in all, at most %d\n", nets, points,
                cutsLeaving, left, worst);
    EXPECT_EQ(left, 0);
}

// Placeholders that an earlier router left behind (dropped here without
// its request) go with deleteExisting; the user's own net-less wire and
// rectangle stay.
TEST(rtRouteDesign, deleteExistingTakesEarlierRouterStrays)
{
    messageLog quiet;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 40;
    rtMakeDetailDesign(d, designName("Earlier").c_str(), spec);
    cdb::Point pts[2] = {cdb::Point(500, 500), cdb::Point(900, 500)};
    d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
    d.top->dbCreateRect(cdb::Rect(500, 700, 900, 800), d.tech.m_layers[0].m_num, false);
    const int own = netlessMetal(d);
    {
        rtDetailRouter earlier(d.top, d.tech, &d.routeDb);
        earlier.m_options.profile = false;
        earlier.setup();
        earlier.trackAssign();
        earlier.taCommit();
    }
    const int strays = netlessMetal(d) - own;
    ASSERT_GT(strays, 0);

    rtFlowOptions o = globalOnly();
    rtFlowResult r;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r));
    EXPECT_EQ(netlessMetal(d), own + strays) << "kept without deleteExisting";
    o.deleteExisting = true;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r));
    EXPECT_EQ(netlessMetal(d), own);
    EXPECT_GE(r.deletedObjects, strays);
    bool rectangle = false;
    if (cdb::lpp* l = d.top->getLpp(d.tech.m_layers[0].m_num)) {
        cdb::kdtree::iterator it(l->m_tree);
        for (cdb::dbObj* o2; (o2 = it.next()) != nullptr;)
            rectangle = rectangle || (!o2->getNet() && o2->bBox() == cdb::Rect(500, 700, 900, 800));
    }
    EXPECT_TRUE(rectangle);
}

namespace {

// A net of top pins, each a square port of side 80 centred on its point.
cdb::net* pinnedNet(rtDetailDesign& d, const char* name, short layer, const std::vector<cdb::Point>& at)
{
    cdb::net* n = d.top->dbCreateNet(name);
    for (size_t k = 0; k < at.size(); ++k) {
        const std::string pin = std::string("P_") + name + "_" + std::to_string(k);
        cdb::pin* p = d.top->dbCreatePin(pin.c_str(), n, INOUT);
        const cdb::Rect box(at[k].x - 40, at[k].y - 40, at[k].x + 40, at[k].y + 40);
        d.top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(d.top->dbCreateRect(box, layer, false)));
    }
    return n;
}

} // namespace

// A design the router cannot work on is refused before any work, with the
// reason: a pin far outside the die (a connection's search grid would span
// the distance) or a shape past the router's coordinate range (sums and
// midpoints overflow). Nothing is deleted and no global route is run.
TEST(rtRouteDesign, refusesPinsOutsideTheDieAndCoordinatesOutOfRange)
{
    messageLog log;
    struct Case {
        const char* tag;
        cdb::Point far;
        bool pin;
        const char* message;
    } cases[] = {
        {"FarPin", cdb::Point(900000000, 900000000), true, "pins farther from the die 0,0 "},
        {"FarShape", cdb::Point((1 << 30) + 1000, 500), false, "past the router's range of 1073741824 database units"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        rtDetailDesign d;
        makeDesign(d, c.tag, 10);
        const short m2 = d.tech.m_layers[1].m_num;
        if (c.pin)
            pinnedNet(d, "farNet", m2, {cdb::Point(2100, 2100), c.far});
        else
            d.top->dbCreateRect(cdb::Rect(c.far.x, c.far.y, c.far.x + 100, c.far.y + 100), m2, false);
        cdb::net* n = d.top->dbCreateNet("existingWire");
        cdb::Point pts[2] = {cdb::Point(1000, 1000), cdb::Point(3000, 1000)};
        cdb::path* wire = d.top->dbCreatePath(pts, 2, m2, 100, PATH_FLUSH, 0, 0);
        wire->setNet(n, false);
        rtFlowOptions o = globalOnly();
        o.deleteExisting = true;
        log.clear();
        rtFlowResult r;
        EXPECT_FALSE(rtRouteDesign(d.top, o, r));
        const std::string said = rtFlowErrors(log);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        if (c.pin) {
            EXPECT_NE(said.find("P_farNet_1 at 899999960,899999960"), std::string::npos) << said;
        }
        EXPECT_FALSE(r.globalRouted);
        EXPECT_EQ(wire->getNet(), n);
    }
}

// Nothing passes in silence: a net whose pins lie on no routing layer is a
// failed net (counted, warned about, its pins marked, listed), as is one
// routed among its other pins while some lie on no routing layer (only
// those marked, listed by their number), and the pins of two nets at one
// point, a short no routing avoids, are marked as one.
TEST(rtRouteDesign, netsOnNoRoutingLayerAndCoincidentPinsReported)
{
    messageLog log;
    rtDetailDesign d;
    makeDesign(d, "Unroutable", 20);
    const short m4 = d.tech.m_layers[3].m_num;
    pinnedNet(d, "offLayer", 250, {cdb::Point(3100, 3100), cdb::Point(4100, 4100)});
    cdb::net* partly = pinnedNet(d, "partlyOff", m4, {cdb::Point(2100, 8100), cdb::Point(4100, 8100)});
    const std::vector<cdb::Point> offPins = {cdb::Point(6100, 8100), cdb::Point(8100, 8100)};
    for (size_t k = 0; k < offPins.size(); ++k) {
        const std::string name = "P_partlyOff_off" + std::to_string(k);
        cdb::pin* p = d.top->dbCreatePin(name.c_str(), partly, INOUT);
        const cdb::Rect box(offPins[k].x - 40, offPins[k].y - 40, offPins[k].x + 40, offPins[k].y + 40);
        d.top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(d.top->dbCreateRect(box, 250, false)));
    }
    // Pins whose first port lies on a layer nobody routes but whose second
    // is on M1: pin access reaches them there, so their net routes whole.
    cdb::cellView* twoPorts = compassExample::newCellView(d.lib, "TWOPORTS");
    twoPorts->dbCreateRect(cdb::Rect(0, 0, 1600, 2000), cdb::cellView::boundaryLayer, false);
    // A pin lists its ports newest first: the off-layer port, made last,
    // leads.
    cdb::pin* a = twoPorts->dbCreatePin("A", twoPorts->dbCreateNet("A"), INOUT);
    twoPorts->dbCreatePort(a, reinterpret_cast<cdb::shape*>(twoPorts->dbCreateRect(
                                  cdb::Rect(700, 900, 780, 1100), d.tech.m_layers[0].m_num, false)));
    twoPorts->dbCreatePort(a, reinterpret_cast<cdb::shape*>(
                                  twoPorts->dbCreateRect(cdb::Rect(300, 300, 380, 500), 250, false)));
    ASSERT_EQ((*a->ports()->begin())->layer(), 250);
    twoPorts->update(false);
    cdb::net* reached = d.top->dbCreateNet("twoPorts");
    for (int x : {1600, 6400})
        reached->dbCreateInstPin(d.top->dbCreateInst(d.lib, "TWOPORTS", "layout", cdb::Point(x, 10000), R0, 1.0,
                                                     ("two" + std::to_string(x)).c_str()),
                                 "A");
    // The same pins with their M1 port shut in by the cell's own metal on M1
    // and M2: pin access finds no point, the router falls back to the first
    // port alone, and that lies on no routing layer. Their net routes its
    // top pins; these two stay apart and must be told.
    cdb::cellView* shutPorts = compassExample::newCellView(d.lib, "SHUTPORTS");
    shutPorts->dbCreateRect(cdb::Rect(0, 0, 1600, 2000), cdb::cellView::boundaryLayer, false);
    cdb::pin* shutPin = shutPorts->dbCreatePin("A", shutPorts->dbCreateNet("A"), INOUT);
    shutPorts->dbCreatePort(shutPin, reinterpret_cast<cdb::shape*>(shutPorts->dbCreateRect(
                                         cdb::Rect(700, 900, 780, 1100), d.tech.m_layers[0].m_num, false)));
    shutPorts->dbCreatePort(shutPin, reinterpret_cast<cdb::shape*>(shutPorts->dbCreateRect(
                                         cdb::Rect(300, 300, 380, 500), 250, false)));
    for (size_t z : {0u, 1u})
        shutPorts->dbCreateRect(cdb::Rect(500, 700, 980, 1300), d.tech.m_layers[z].m_num, false);
    shutPorts->update(false);
    cdb::net* shut = d.top->dbCreateNet("shutPorts");
    for (int x : {3200, 8000})
        shut->dbCreateInstPin(d.top->dbCreateInst(d.lib, "SHUTPORTS", "layout", cdb::Point(x, 10000), R0, 1.0,
                                                  ("shut" + std::to_string(x)).c_str()),
                              "A");
    for (int x : {6100, 8100}) {
        cdb::pin* p = d.top->dbCreatePin(("P_shut_" + std::to_string(x)).c_str(), shut, INOUT);
        d.top->dbCreatePort(p, reinterpret_cast<cdb::shape*>(d.top->dbCreateRect(
                                   cdb::Rect(x - 40, 3060, x + 40, 3140), m4, false)));
    }
    pinnedNet(d, "coinA", m4, {cdb::Point(5100, 6100), cdb::Point(5100, 9100)});
    pinnedNet(d, "coinB", m4, {cdb::Point(5100, 6100), cdb::Point(7100, 6100)});
    rtFlowOptions o = detailed();
    o.markUnroutedPins = o.markViolations = o.listFailedNets = true;
    rtFlowResult r;
    rtRouteDesign(d.top, o, r);
    const rtDetailStats& s = r.detailStats;
    EXPECT_EQ(s.nets, s.netsRouted + s.netsFailed);
    EXPECT_GE(s.netsFailed, 1);
    EXPECT_GE(s.connectionsFailed, 1);
    int listed = 0;
    for (const rtFlowResult::FailedNet& f : r.failedNets)
        listed += (f.net == "offLayer" && f.pins == 1) || (f.net == "partlyOff" && f.pins == 2) ? 1 : 0;
    EXPECT_EQ(listed, 2);
    int shutListed = 0;
    for (const rtFlowResult::FailedNet& f : r.failedNets) {
        EXPECT_NE(f.net, "twoPorts");
        shutListed += f.net == "shutPorts" && f.pins == 2 ? 1 : 0;
    }
    EXPECT_EQ(shutListed, 1);
    EXPECT_NE(log.all().find("net shutPorts: 2 of its 4 pins with no access point"), std::string::npos) << log.all();
    EXPECT_EQ(log.all().find("net twoPorts"), std::string::npos) << log.all();
    int twoPortsWires = 0;
    for (const rtLayer& l : d.tech.m_layers)
        if (cdb::lpp* layer = d.top->getLpp(l.m_num); layer && layer->m_tree) {
            cdb::kdtree::iterator wires(layer->m_tree);
            for (cdb::dbObj* o; (o = wires.next()) != nullptr;)
                twoPortsWires += o->getNet() == reached ? 1 : 0;
        }
    EXPECT_GT(twoPortsWires, 0);
    EXPECT_NE(log.all().find("net offLayer not routed"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("net partlyOff: 2 of its 4 pins on no routing layer"), std::string::npos) << log.all();

    int unrouted = 0, partlyMarked = 0, shorts = 0, shutMarked = 0;
    cdb::lpp* markers = d.top->getLpp(rtMarkerLayer);
    ASSERT_NE(markers, nullptr);
    cdb::kdtree::iterator it(markers->m_tree);
    for (cdb::dbObj* m; (m = it.next()) != nullptr;) {
        const char* why = m->dbGetStringProp("drcWhy", true);
        const char* net = m->dbGetStringProp("net", true);
        const std::string nets = net ? net : "";
        if (why && std::string(why) == "Route: unrouted pin" && (nets == "offLayer" || nets == "twoPorts"))
            ++unrouted;
        shutMarked += why && std::string(why) == "Route: unrouted pin" && nets == "shutPorts" ? 1 : 0;
        if (why && std::string(why) == "Route: unrouted pin" && nets == "partlyOff")
            for (const cdb::Point& at : offPins)
                partlyMarked += m->bBox().x1 <= at.x && at.x <= m->bBox().x2 && m->bBox().y1 <= at.y
                                     && at.y <= m->bBox().y2
                              ? 1
                              : 0;
        if (why && std::string(why) == "Route: short on " + d.tech.m_layers[3].m_name
            && (nets == "coinA coinB" || nets == "coinB coinA") && m->bBox().x1 <= 5100 && 5100 <= m->bBox().x2
            && m->bBox().y1 <= 6100 && 6100 <= m->bBox().y2)
            ++shorts;
    }
    EXPECT_EQ(unrouted, 2);
    EXPECT_EQ(partlyMarked, 2);
    EXPECT_EQ(shutMarked, 2);
    EXPECT_GE(shorts, 1);
}

namespace {

// The paths, via instances and routed segments of the nets that are not
// special: what a capture takes.
std::vector<cdb::dbObj*> netRouting(cdb::cellView* view)
{
    std::vector<cdb::dbObj*> out;
    cdb::dbNameForEach(view->netTable(), [&out](cdb::net* n) {
        if (!n || n->isSpecial() || !n->shapes())
            return;
        for (cdb::dbObj* o : *n->shapes()) {
            const int t = o->objType();
            if (t == 8 || t == 10 || t == 16 || t == 17)
                out.push_back(o);
        }
    });
    return out;
}

// A design routed whole by a request, ready to be routed again with its
// routing captured.
void routedForCapture(rtDetailDesign& d, const char* tag)
{
    makeDesign(d, tag, 30);
    rtFlowResult r;
    ASSERT_TRUE(rtRouteDesign(d.top, detailed(), r));
    ASSERT_FALSE(netRouting(d.top).empty());
}

rtFlowOptions capturing()
{
    rtFlowOptions o = detailed();
    o.deleteExisting = false;
    o.captureExisting = true;
    o.detailOptions.trackAssignOn = o.detailOptions.taCommitPieces = false;
    return o;
}

} // namespace

// The router copies only the captured routing it adopts; what it makes no
// copy of stays the design's after the run: the objects of a net it has no
// state for (no pins) and a wire of a routed net on a layer it does not
// route (a cut layer).
TEST(rtRouteDesign, captureKeepsWhatTheRouterDidNotAdopt)
{
    messageLog log;
    rtDetailDesign d;
    routedForCapture(d, "Keep");
    capturedNet c(d);
    cdb::net* routed = netRouting(d.top).front()->getNet();
    cdb::Point pts[2] = {cdb::Point(1000, 2000), cdb::Point(3000, 2000)};
    cdb::path* cutWire = d.top->dbCreatePath(pts, 2, d.tech.m_cuts[0].layer, 100, PATH_FLUSH, 0, 0);
    cutWire->setNet(routed, false);

    log.clear();
    rtFlowResult r;
    rtRouteDesign(d.top, capturing(), r);
    ASSERT_NE(log.all().find("Adopted routing:"), std::string::npos) << log.all();
    c.expectInPlace(d.top);
    EXPECT_EQ(cutWire->getNet(), routed);
    bool listed = false;
    for (cdb::dbObj* s : *routed->shapes())
        listed = listed || s == cutWire;
    EXPECT_TRUE(listed);
}

// A host callback that throws after the router adopted the captured
// routing: the router's copies stay, as any routing does when a run throws,
// and the originals go, so that no net is routed twice.
TEST(rtRouteDesign, throwAfterAdoptionLeavesEachNetRoutedOnce)
{
    messageLog log;
    rtDetailDesign d;
    routedForCapture(d, "Twice");
    const std::vector<cdb::dbObj*> before = netRouting(d.top);
    const std::set<cdb::dbObj*> originals(before.begin(), before.end());

    log.clear();
    rtFlowOptions o = capturing();
    o.detailOptions.progress = [](int, int, int) -> bool { throw std::runtime_error("host stops"); };
    rtFlowResult r;
    EXPECT_THROW(rtRouteDesign(d.top, o, r), std::runtime_error);
    ASSERT_NE(log.all().find("Adopted routing:"), std::string::npos) << log.all();
    const std::vector<cdb::dbObj*> after = netRouting(d.top);
    EXPECT_FALSE(after.empty());
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](cdb::dbObj* o2) { return originals.count(o2) > 0; }), 0);
}

namespace {

// Sweeps one placeholder with a host log that throws for every line; ends
// the process with 0 once the sweep's destructor has returned.
[[noreturn]] void sweepWithThrowingLog()
{
    setenv("TORVO_ROUTE_VERBOSE", "1", 1);
    rtDetailDesign d;
    makeDesign(d, "Sweep", 4);
    cdb::Point pts[2] = {cdb::Point(500, 500), cdb::Point(900, 500)};
    cdb::path* stray = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
    rtMarkPlaceholder(stray);
    db::m_log = db::m_logNoPrompt = [](const char*) { throw std::runtime_error("host log fails"); };
    {
        rtPlaceholderSweep sweep(d.top);
        sweep.arm();
    }
    std::_Exit(rtVerbose() ? 0 : 2);
}

} // namespace

// The sweep at a request's end runs in a destructor, also while a throw
// unwinds: a host log that throws for its note, and again for the warning
// that says so, does not end the process.
TEST(rtRouteDesignDeathTest, sweepSurvivesAThrowingLog)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(sweepWithThrowingLog(), testing::ExitedWithCode(0), "");
}
