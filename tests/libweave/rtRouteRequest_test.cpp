// The routing request's steps around the detail route: the refusals of a
// technology without routing layers and of a global route with nothing to
// detail route, a guide file in place of the built guides, and the second
// pass that routes the design again when the first pass stops.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_Techfile.h"
#include "grRoute.h"
#include "rtFlowMarkers.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rtRouteDesign.h"
#include "rt_detaildesign.h"
#include "rt_flowlog.h"
#include "test_Name.h"
#include "../libvault/db_testlog.h"

namespace {

void requestDesign(rtDetailDesign& d, const char* prefix, int nets, bool route = false)
{
    static int s_count = 0;
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.route = route;
    rtMakeDetailDesign(d, testName(prefix, ++s_count).c_str(), spec);
}

rtFlowOptions requestOptions()
{
    rtFlowOptions o;
    o.gcellTracksX = 10;
    o.detailRoute = true;
    o.deleteExisting = true;
    o.globalOptions.m_threads = 2;
    o.detailOptions.profile = false;
    o.detailOptions.threads = 2;
    return o;
}

// The log with the wrapping of long lines undone.
std::string requestFlat(const messageLog& log)
{
    std::string text = log.all(), out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && text.compare(i + 1, 4, "    ") == 0) {
            out += ' ';
            i += 4;
            while (i + 1 < text.size() && text[i + 1] == ' ')
                ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

// A wire of an ordinary net, which deleteExisting takes once the request
// gets that far.
cdb::path* requestWire(rtDetailDesign& d)
{
    cdb::net* n = d.top->dbCreateNet("existingWire");
    cdb::Point pts[2] = {cdb::Point(1000, 1000), cdb::Point(3000, 1000)};
    cdb::path* wire = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
    wire->setNet(n, false);
    return wire;
}

std::string requestFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A guide file's blocks: per net name, its guide lines.
std::map<std::string, std::vector<std::string>> requestGuideBlocks(const std::string& text)
{
    std::map<std::string, std::vector<std::string>> blocks;
    std::istringstream in(text);
    std::string name, line;
    std::vector<std::string>* block = nullptr;
    while (std::getline(in, line)) {
        if (line == "(")
            block = &blocks[name];
        else if (line == ")")
            block = nullptr;
        else if (block)
            block->push_back(line);
        else
            name = line;
    }
    return blocks;
}

// The box that the guide lines of a block span.
cdb::Rect requestGuideSpan(const std::vector<std::string>& block)
{
    cdb::Rect span(0, 0, -1, -1);
    for (const std::string& g : block) {
        std::istringstream in(g);
        cdb::Rect b;
        if (!(in >> b.x1 >> b.y1 >> b.x2 >> b.y2))
            continue;
        span = span.x1 > span.x2 ? b
                                 : cdb::Rect(std::min(span.x1, b.x1), std::min(span.y1, b.y1), std::max(span.x2, b.x2),
                                             std::max(span.y2, b.y2));
    }
    return span;
}

} // namespace

// A technology without routing layers, and a global route that leaves the
// detail route nothing: each refused with its message and false; the first
// before anything is deleted or globally routed.
TEST(rtRouteRequest, refusesNoRoutingLayersAndNoGlobalRoutes)
{
    messageLog log;
    {
        rtDetailDesign d;
        requestDesign(d, "rtRouteRequestNoLayers", 10);
        cdb::path* wire = requestWire(d);
        cdb::net* owner = wire->getNet();
        for (const rtLayer& l : d.tech.m_layers)
            d.lib->tech()->setLayerType(l.m_num, NONE);
        log.clear();
        rtFlowResult r;
        grRoute* kept = nullptr;
        EXPECT_FALSE(rtRouteDesign(d.top, requestOptions(), r, &kept));
        EXPECT_EQ(rtFlowErrors(log), "# ERROR: Route: no routing layers found in the technology\n") << log.all();
        EXPECT_EQ(kept, nullptr);
        EXPECT_FALSE(r.globalRouted);
        EXPECT_EQ(r.globalStats.m_netsRouted, 0);
        EXPECT_EQ(wire->getNet(), owner) << "nothing deleted";
    }
    {
        // Only special nets: the global route succeeds with no net routed.
        rtDetailDesign d;
        requestDesign(d, "rtRouteRequestNoRoutes", 10);
        cdb::dbNameForEach(d.top->netTable(), [](cdb::net* n) { n->setSpecial(true); });
        log.clear();
        rtFlowResult r;
        grRoute* kept = nullptr;
        EXPECT_FALSE(rtRouteDesign(d.top, requestOptions(), r, &kept));
        EXPECT_EQ(rtFlowErrors(log), "# ERROR: Route: no global routes to detail route\n") << log.all();
        EXPECT_TRUE(r.globalRouted);
        EXPECT_FALSE(r.detailRouted);
        EXPECT_EQ(r.detailStats.nets, 0);
        ASSERT_NE(kept, nullptr) << "the global route itself succeeded";
        delete kept;
    }
}

// The technology view's warnings come once per request: the global route's
// via-pad table reads the request's view rather than building its own.
TEST(rtRouteRequest, technologyWarningsOncePerRequest)
{
    messageLog log;
    rtDetailDesign d;
    requestDesign(d, "rtRouteRequestTechOnce", 10);
    const rtLayer& m2 = d.tech.m_layers[1];
    const std::string tracks = std::string(m2.m_horizontal ? "Y " : "X ") + "0 DO 40 STEP " +
                               std::to_string(2 * m2.m_pitch) + " LAYER " + m2.m_name;
    d.top->dbAddProp("TRACK_M2", tracks.c_str());
    rtFlowOptions o = requestOptions();
    o.detailRoute = false;
    log.clear();
    rtFlowResult r;
    EXPECT_TRUE(rtRouteDesign(d.top, o, r));
    const std::string text = log.all();
    const std::string warning = "track step " + std::to_string(2 * m2.m_pitch) + " differs from its pitch";
    const size_t first = text.find(warning);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(warning, first + 1), std::string::npos) << text;
    EXPECT_GT(r.globalStats.m_netsRouted, 0);
}

// A guide file replaces the built guides of the nets it names, and no
// feedback pass runs with one.
TEST(rtRouteRequest, guideFileReplacesTheBuiltGuides)
{
    messageLog log;
    rtDetailDesign d;
    requestDesign(d, "rtRouteRequestGuides", 30, true);
    const std::string base = testing::TempDir() + "rtRouteRequestGuides." + std::to_string(::getpid());
    const std::string built = base + ".built", given = base + ".given", used = base + ".used";
    ASSERT_TRUE(d.routeDb.writeGuides(built.c_str()));
    // A net whose built guides span less than half the die gets one box
    // over the whole die on M2.
    const cdb::Rect die = d.top->bBox();
    std::string net;
    for (const auto& [name, block] : requestGuideBlocks(requestFile(built))) {
        const cdb::Rect span = requestGuideSpan(block);
        if (net.empty() && !block.empty() && span.x2 - span.x1 < (die.x2 - die.x1) / 2)
            net = name;
    }
    ASSERT_FALSE(net.empty());
    {
        std::ofstream out(given);
        out << net << "\n(\n" << die.x1 << ' ' << die.y1 << ' ' << die.x2 << ' ' << die.y2 << " M2\n)\n";
    }
    rtFlowOptions o = requestOptions();
    o.guideFile = given;
    o.feedbackPasses = 2;
    o.detailOptions.progress = [](int, int, int) { return false; };
    log.clear();
    rtFlowResult r;
    ::setenv("ZEVOZEDAR_FLOW_GUIDES", used.c_str(), 1);
    rtRouteDesign(d.top, o, r);
    ::unsetenv("ZEVOZEDAR_FLOW_GUIDES");
    const std::string said = requestFlat(log);
    EXPECT_NE(said.find("Route guides " + given + ": "), std::string::npos) << said;
    EXPECT_NE(said.find("Route: guides written to " + used), std::string::npos) << said;
    EXPECT_EQ(said.find("Global route feedback pass"), std::string::npos) << said;
    const std::vector<std::string> block = requestGuideBlocks(requestFile(used))[net];
    ASSERT_FALSE(block.empty()) << requestFile(used);
    const cdb::Rect span = requestGuideSpan(block);
    EXPECT_GE(span.x2 - span.x1, (die.x2 - die.x1) * 9 / 10) << net;
    EXPECT_GE(span.y2 - span.y1, (die.y2 - die.y1) * 9 / 10) << net;
    for (const std::string& f : {built, given, used})
        std::remove(f.c_str());
}

namespace {

// Two nets with pins at one point: a short no routing avoids, so the first
// pass always leaves a marker.
void requestCoincidingPins(rtDetailDesign& d)
{
    const short m4 = d.tech.m_layers[3].m_num;
    const std::vector<cdb::Point> at[2] = {{cdb::Point(5100, 6100), cdb::Point(5100, 9100)},
                                          {cdb::Point(5100, 6100), cdb::Point(7100, 6100)}};
    rtAddCoincidingPinNets(d, m4, at);
}

int requestMarkers(cdb::cellView* view)
{
    int count = 0;
    if (cdb::lpp* l = view->getLpp(rtMarkerLayer)) {
        cdb::kdtree::iterator it(l->m_tree);
        for (cdb::dbObj* m; (m = it.next()) != nullptr;)
            ++count;
    }
    return count;
}

} // namespace

// A first pass that leaves more markers than its limit stops, and the
// request routes the design again from a global route with whole nets
// rerouted; not when wholeNetRounds is 0 or the global route is the
// caller's: then the stopped pass's markers are written.
TEST(rtRouteRequest, secondPassAfterTheFirstPassStops)
{
    messageLog log;
    rtDetailDesign d;
    requestDesign(d, "rtRouteRequestSecond", 20, true);
    requestCoincidingPins(d);
    struct Case {
        const char* name;
        int rounds;
        bool existing;
        bool again;
    } cases[] = {{"second pass", 1, false, true}, {"no whole-net rounds", 0, false, false},
                 {"existing global route", 1, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtFlowOptions o = requestOptions();
        o.wholeNetRounds = c.rounds;
        o.markViolations = true;
        o.detailOptions.checkShortsAndSpacing = true;
        o.detailOptions.firstPassMarkerLimit = 0.001;
        // The nested run's detail route is cancelled at once: its global
        // route is what shows the second pass.
        bool deleting = false;
        o.detailOptions.status = [&deleting](const char* text) {
            deleting = deleting || std::string(text) == "Deleting the first pass's routing";
        };
        o.detailOptions.progress = [&deleting](int, int, int) { return !deleting; };
        log.clear();
        rtFlowResult r;
        grRoute* kept = nullptr;
        rtRouteDesign(d.top, o, r, &kept, c.existing ? d.gr.get() : nullptr);
        std::unique_ptr<grRoute> owned(kept);
        const std::string said = requestFlat(log);
        EXPECT_NE(said.find("for the design to be routed again from a global route with whole nets rerouted"), std::string::npos)
            << said;
        const bool again = said.find("routing objects deleted; the design routed again with 1 rounds of whole nets "
                                     "rerouted in the global route\n")
                        != std::string::npos;
        EXPECT_EQ(again, c.again) << said;
        EXPECT_EQ(deleting, c.again);
        if (c.again) {
            ASSERT_NE(owned, nullptr);
            EXPECT_GE(owned->m_options.m_wholeNetRounds, 1);
            EXPECT_FALSE(r.detailStats.firstPassStopped) << "the nested run's statistics";
        } else {
            EXPECT_TRUE(r.detailStats.firstPassStopped);
            EXPECT_GT(requestMarkers(d.top), 0);
        }
    }
}
