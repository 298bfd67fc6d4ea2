// The routing request's global route feedback passes on a generated design
// with a band of blocked metal, which the trial track assignment cannot
// cross: which global route the request goes on with (the new one, or the
// one before when the new one is worse), the restart with whole nets
// rerouted, a re-route the host cancels, and the pin access that the trial
// router builds coming back to the request. The detail route that follows
// is cancelled at its first report: only the global routes matter here.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "grRoute.h"
#include "rtAdoptedRouting.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rtRouteDesign.h"
#include "rt_detaildesign.h"
#include "test_Name.h"
#include "../libvault/db_testlog.h"

namespace {

// A design with no global route yet and metal of no net over a band of the
// die on every layer but the lowest: runs through it find no track.
void feedbackDesign(rtDetailDesign& d, const char* prefix, int nets = 150)
{
    static int s_count = 0;
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.seed = 2;
    spec.route = false;
    rtMakeDetailDesign(d, testName(prefix, ++s_count).c_str(), spec);
    const cdb::Rect die = d.top->bBox();
    const int w = die.x2 - die.x1, h = die.y2 - die.y1;
    for (size_t z = 1; z < d.tech.m_layers.size(); ++z)
        d.top->dbCreateRect(cdb::Rect(die.x1 + w / 3, die.y1 + h / 3, die.x1 + w / 2, die.y1 + 2 * h / 3),
                            d.tech.m_layers[z].m_num, false);
    d.top->update(false);
}

// One feedback pass. Every end gcell of a run is crowded, so the pass
// always routes globally again. With keepBetterPass the new global route
// gives up once its overflow is still above the first route's after one
// round of rip-up and reroute (the first needs several): it comes out worse.
rtFlowOptions feedbackOptions()
{
    rtFlowOptions o;
    o.gcellTracksX = 10;
    o.detailRoute = true;
    o.feedbackPasses = 1;
    o.derateFactor = 0.5;
    o.viaCrowding = 1e-6;
    o.globalOptions.m_overflowCapAfter = 1;
    o.globalOptions.m_threads = 2;
    o.detailOptions.profile = false;
    o.detailOptions.threads = 2;
    // The trial track assignment goes on; the detail route stops.
    auto detail = std::make_shared<bool>(false);
    o.detailOptions.status = [detail](const char* text) {
        *detail = *detail || std::string(text) == "Building the route database";
    };
    o.detailOptions.progress = [detail](int, int, int) { return !*detail; };
    return o;
}

// A request that must hand its global router out; null when it did not.
std::unique_ptr<grRoute> feedbackRoute(rtDetailDesign& d, const rtFlowOptions& o, rtFlowResult& r)
{
    grRoute* kept = nullptr;
    rtRouteDesign(d.top, o, r, &kept);
    return std::unique_ptr<grRoute>(kept);
}

bool feedbackSaid(const messageLog& log, const std::string& line)
{
    return log.all().find(rtWrap(line, 80, 0)) != std::string::npos;
}

} // namespace

// Which global route the request goes on with after a pass: the new one
// with keepBetterPass off; the first one, with the message and no more
// passes, when the new one overflows more; with restartOnWorse a nested
// request from the request's own options (no derates) with whole nets
// rerouted, but never with adopted routing.
TEST(rtRouteFeedback, worsePassDiscardedOrRestarted)
{
    enum Outcome { NewKept, FirstKept, Restarted };
    struct Case {
        const char* name;
        bool keepBetter, restart, adopted;
        Outcome outcome;
    } cases[] = {
        {"new pass kept", false, false, false, NewKept},
        {"worse pass discarded", true, false, false, FirstKept},
        {"restart", true, true, false, Restarted},
        {"no restart with adopted routing", true, true, true, FirstKept},
    };
    rtDetailDesign d;
    feedbackDesign(d, "rtRouteFeedbackWorse");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtFlowOptions o = feedbackOptions();
        o.feedbackPasses = 3;
        o.keepBetterPass = c.keepBetter;
        o.restartOnWorse = c.restart;
        o.wholeNetRounds = 2;
        o.detailOptions.firstPassMarkerLimit = 0.5;
        if (c.adopted)
            o.adopted = std::make_shared<rtAdoptedRouting>();
        int firstPasses = 0;
        // The options' own status still stops the detail route: what is judged here comes before it.
        o.detailOptions.status = [&firstPasses, stop = o.detailOptions.status](const char* text) {
            stop(text);
            firstPasses += std::string(text) == "Global routing pass 1" ? 1 : 0;
        };
        messageLog log;
        rtFlowResult r;
        const std::unique_ptr<grRoute> owned = feedbackRoute(d, o, r);
        ASSERT_NE(owned, nullptr) << log.all();
        EXPECT_TRUE(r.globalRouted);
        EXPECT_NE(log.all().find("Global route feedback pass 1: trial track assignment found no free track for "),
                  std::string::npos)
            << log.all();
        EXPECT_EQ(r.globalStats.m_totalOverflow, owned->m_totalOverflow);
        const bool restarted = feedbackSaid(log, "Route: the design routed from a global route with 2 rounds of whole nets "
                                         "rerouted, with no first pass on this one\n");
        EXPECT_EQ(restarted, c.outcome == Restarted) << log.all();
        EXPECT_EQ(firstPasses, c.outcome == Restarted ? 2 : 1) << "a restart is a request of its own";
        switch (c.outcome) {
        case NewKept:
            EXPECT_GE(owned->m_options.m_pass, 2);
            EXPECT_FALSE(owned->m_options.m_padBoxes.empty());
            break;
        case FirstKept: {
            EXPECT_EQ(owned->m_options.m_pass, 1);
            EXPECT_TRUE(owned->m_options.m_derates.empty() && owned->m_options.m_padBoxes.empty());
            const size_t at = log.all().find("Global route pass 2 overflows ");
            ASSERT_NE(at, std::string::npos) << log.all();
            EXPECT_NE(log.all().find("against pass 1's", at), std::string::npos) << log.all();
            EXPECT_EQ(log.all().find("Global route feedback pass 2:"), std::string::npos) << "no more passes";
            break;
        }
        case Restarted:
            EXPECT_GE(owned->m_options.m_wholeNetRounds, 2);
            break;
        }
    }
}

// The host cancels the second global route: the request skips the detail
// route, fails and hands out no global router, whether the pass routes the
// same router again or a new one.
TEST(rtRouteFeedback, cancelledRerouteSkipsTheDetailRoute)
{
    rtDetailDesign d;
    feedbackDesign(d, "rtRouteFeedbackCancel");
    for (bool again : {false, true}) {
        SCOPED_TRACE(again ? "routed again" : "a new router");
        rtFlowOptions o = feedbackOptions();
        o.feedbackRouteAgain = again;
        bool second = false, building = false;
        int asked = 0;
        o.detailOptions.status = [&second, &building](const char* text) {
            second = second || std::string(text) == "Global routing pass 2";
            building = building || std::string(text) == "Building the route database";
        };
        o.globalOptions.m_progress = [&second, &asked](const char*, int, int) {
            asked += second ? 1 : 0;
            return !second;
        };
        messageLog log;
        rtFlowResult r;
        grRoute* kept = reinterpret_cast<grRoute*>(&r);
        EXPECT_FALSE(rtRouteDesign(d.top, o, r, &kept));
        EXPECT_TRUE(second) << log.all();
        EXPECT_GT(asked, 0);
        EXPECT_FALSE(r.globalRouted);
        EXPECT_TRUE(r.globalStats.m_cancelled);
        EXPECT_EQ(kept, nullptr);
        EXPECT_EQ(r.detailStats.nets, 0) << "no detail route";
        EXPECT_FALSE(building);
    }
}

// The host cancels the trial track assignment: the request fails at once,
// with no second global route, no detail route and no global router handed
// out.
TEST(rtRouteFeedback, cancelledTrialEndsTheRequest)
{
    rtDetailDesign d;
    feedbackDesign(d, "rtRouteFeedbackTrial");
    rtFlowOptions o = feedbackOptions();
    std::vector<std::string> said;
    o.detailOptions.status = [&said](const char* text) { said.emplace_back(text); };
    int asked = 0;
    o.detailOptions.progress = [&asked](int, int, int) {
        ++asked;
        return false;
    };
    messageLog log;
    rtFlowResult r;
    grRoute* kept = reinterpret_cast<grRoute*>(&r);
    EXPECT_FALSE(rtRouteDesign(d.top, o, r, &kept));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(feedbackSaid(log, "Global route feedback pass 1 cancelled")) << log.all();
    EXPECT_TRUE(r.globalRouted);
    EXPECT_TRUE(r.detailStats.runCancelled);
    EXPECT_EQ(r.detailStats.nets, 0) << "no detail route";
    EXPECT_EQ(kept, nullptr);
    for (const char* phase : {"Global routing pass 2", "Building the route database"})
        EXPECT_EQ(std::count(said.begin(), said.end(), phase), 0) << phase;
}

// Pin access is not worked out before the first global route here: the
// trial router builds it, and it comes back to the request, whose second
// global route then counts its via pads in the capacity.
TEST(rtRouteFeedback, trialPinAccessComesBack)
{
    rtDetailDesign d;
    feedbackDesign(d, "rtRouteFeedbackPads");
    rtFlowOptions o = feedbackOptions();
    o.padsInCapacity = true;
    o.pinAccessFirst = false;
    messageLog log;
    rtFlowResult r;
    const std::unique_ptr<grRoute> owned = feedbackRoute(d, o, r);
    ASSERT_NE(owned, nullptr) << log.all();
    EXPECT_EQ(owned->m_options.m_pass, 2);
    EXPECT_FALSE(owned->m_options.m_obstacles.empty());
}
