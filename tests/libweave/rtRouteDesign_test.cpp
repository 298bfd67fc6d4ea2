#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "db_ViaInst.h"
#include "grRoute.h"
#include "rtAdoptedRouting.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rtRouteDesign.h"
#include "rt_detaildesign.h"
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

std::string errors(const messageLog& log)
{
    std::string out;
    for (const std::string& l : messageLog::lines())
        if (l.rfind("# ERROR: ", 0) == 0)
            out += l;
    (void)log;
    return out;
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
        EXPECT_EQ(errors(log), std::string("# ERROR: Route: ") + c.message + "\n") << log.all();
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
    EXPECT_EQ(errors(log), "# ERROR: Route: the existing global route has nets no longer in the design - run Global "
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
