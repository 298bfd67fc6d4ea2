#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "grRoute.h"
#include "rtFlowGlobalSetup.h"
#include "rtFlowOptions.h"
#include "rtMessages.h"
#include "rtPinAccess.h"
#include "rt_routedesign.h"

namespace {

// The fixture's design with a 20,000-unit die box and M2's pitch 200.
class rtFlowGlobalSetup : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        tech->setLayerPitch(m2, 200);
        die = cv->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), cdb::cellView::boundaryLayer, false);
        buildTech();
        options.detailRoute = true;
        options.gcellTracksX = 10;
    }
    std::unique_ptr<grRoute> setup()
    {
        padsCounted = false;
        store = rtPinAccess();
        return flowGlobalSetup(cv, options, rt, store, padsCounted);
    }
    static std::vector<cdb::Rect> zones(const grRoute& gr)
    {
        std::vector<cdb::Rect> out;
        for (const grRouteOptions::PadBox& z : gr.m_options.m_padBoxes)
            out.push_back(z.m_box);
        return out;
    }

    cdb::rectangle* die = nullptr;
    rtFlowOptions options;
    rtPinAccess store;
    bool padsCounted = false;
};

} // namespace

// Tracks per gcell, the grid switch, threads and the pass number.
TEST_F(rtFlowGlobalSetup, routerSettings)
{
    struct Case {
        int tracksY;
        int threads;
        int wantY;
        int wantThreads;
    } cases[] = {{0, 0, 10, 1}, {-3, 1, 10, 1}, {7, 8, 7, 8}, {12, 2, 12, 2}};
    for (const Case& c : cases) {
        options.gcellTracksY = c.tracksY;
        options.detailOptions.threads = c.threads;
        options.useGcellGrid = c.threads > 4;
        options.maxLayers = c.threads;
        const auto gr = setup();
        EXPECT_EQ(gr->m_cellView, cv);
        EXPECT_EQ(gr->m_tracksPerGcellX, 10);
        EXPECT_EQ(gr->m_tracksPerGcellY, c.wantY);
        EXPECT_EQ(gr->m_useDefGcellGrid, c.threads > 4);
        EXPECT_EQ(gr->m_options.m_threads, c.wantThreads);
        EXPECT_EQ(gr->m_options.m_maxLayers, c.threads);
        EXPECT_EQ(gr->m_options.m_pass, 1);
    }
}

// The layer target is switched on (2.0 when unset) only for a detail route
// with the fast flow and without the environment's veto.
TEST_F(rtFlowGlobalSetup, layerTarget)
{
    options.globalOptions.m_layerTargetOn = false;
    options.globalOptions.m_congestionRatioWeight = 0.0;
    options.detailOptions.fastFlow = false;
    EXPECT_FALSE(setup()->m_options.m_layerTargetOn);
    options.detailOptions.fastFlow = true;
    auto gr = setup();
    EXPECT_TRUE(gr->m_options.m_layerTargetOn);
    EXPECT_EQ(gr->m_options.m_congestionRatioWeight, 2.0);
    options.globalOptions.m_congestionRatioWeight = 3.5;
    EXPECT_EQ(setup()->m_options.m_congestionRatioWeight, 3.5);
    setenv("ZEVOZEDAR_GR_LAYERTARGET", "0", 1);
    EXPECT_FALSE(setup()->m_options.m_layerTargetOn);
    unsetenv("ZEVOZEDAR_GR_LAYERTARGET");
    options.detailRoute = false;
    EXPECT_FALSE(setup()->m_options.m_layerTargetOn);
}

// Via crowding turns via-pad counting on; with a margin of 2 gcells of 10
// tracks of 200 the four zones are 4000 units wide along the die's edges.
// Without counting, a margin, a scale or a boundary there are none.
TEST_F(rtFlowGlobalSetup, dieEdgeZones)
{
    options.padMargin = 2;
    options.globalOptions.m_countViaPads = false;
    EXPECT_TRUE(zones(*setup()).empty());
    options.viaCrowding = 0.5;
    auto gr = setup();
    EXPECT_TRUE(gr->m_options.m_countViaPads);
    EXPECT_EQ(zones(*gr), (std::vector<cdb::Rect>{{0, 16000, 20000, 20000}, {0, 0, 20000, 4000},
                                                  {0, 0, 4000, 20000}, {16000, 0, 20000, 20000}}));
    options.globalOptions.m_viaPadScale = 0.0;
    EXPECT_TRUE(zones(*setup()).empty());
    options.globalOptions.m_viaPadScale = 1.0;
    options.padMargin = 0;
    EXPECT_TRUE(zones(*setup()).empty());
    // A margin past 32 bits covers the die rather than wrapping around.
    options.padMargin = 5000;
    options.gcellTracksX = 5000;
    EXPECT_EQ(zones(*setup()), std::vector<cdb::Rect>(4, cdb::Rect(0, 0, 20000, 20000)));
}

TEST_F(rtFlowGlobalSetup, noZonesWithoutBoundary)
{
    ASSERT_TRUE(cv->dbDeleteObj(die, true, true));
    ASSERT_EQ(cv->getLpp(cdb::cellView::boundaryLayer)->m_count, 0);
    options.padMargin = 2;
    options.viaCrowding = 1.0;
    EXPECT_TRUE(zones(*setup()).empty());
}

// The via-pad table: filled when empty and the scale is on, kept as the
// host filled it. Track assignment's spacing: only layers whose table
// reaches past their minimum, and not with the exact spacing switch.
TEST_F(rtFlowGlobalSetup, padTracksAndTrackSpacing)
{
    auto gr = setup();
    EXPECT_EQ(gr->m_options.m_viaPadTracks, (std::map<std::string, int>{{"M1", 0}, {"M2", 0}, {"M3", 0}}));
    options.globalOptions.m_viaPadTracks = {{"M2", 7}};
    EXPECT_EQ(setup()->m_options.m_viaPadTracks, (std::map<std::string, int>{{"M2", 7}}));
    options.globalOptions.m_viaPadTracks.clear();
    options.globalOptions.m_viaPadScale = 0.0;
    EXPECT_TRUE(setup()->m_options.m_viaPadTracks.empty());

    rt.m_layers[1].m_tableWidths = {0};
    rt.m_layers[1].m_tableLengths = {0};
    rt.m_layers[1].m_tableSpacings = {150};
    EXPECT_TRUE(setup()->m_options.m_trackSpacing.empty());
    options.taSpacingCapacity = true;
    EXPECT_EQ(setup()->m_options.m_trackSpacing, (std::map<std::string, int>{{"M2", 150}}));
    options.detailOptions.exactObstacleSpacing = true;
    EXPECT_TRUE(setup()->m_options.m_trackSpacing.empty());
}

// Pin access before the first route: only with all four switches; the
// host's obstacles stay and count in the count-once switch.
TEST_F(rtFlowGlobalSetup, pinAccessFirst)
{
    grRouteOptions::Obstacle hostObstacle;
    hostObstacle.m_layer = 1;
    hostObstacle.m_box = cdb::Rect(0, 0, 100, 100);
    options.globalOptions.m_obstacles = {hostObstacle};
    options.pinAccessFirst = true;
    options.padsInCapacity = true;
    options.padsCountedOnce = true;
    options.detailOptions.usePinAccess = false;
    auto gr = setup();
    EXPECT_FALSE(padsCounted);
    EXPECT_EQ(gr->m_options.m_obstacles.size(), 1u);
    EXPECT_FALSE(gr->m_options.m_padsOnce);
    options.detailOptions.usePinAccess = true;
    gr = setup();
    EXPECT_TRUE(padsCounted);
    EXPECT_EQ(gr->m_options.m_obstacles.size(), 1u);
    EXPECT_TRUE(gr->m_options.m_padsOnce);
    options.padsCountedOnce = false;
    EXPECT_FALSE(setup()->m_options.m_padsOnce);
    options.padsInCapacity = false;
    gr = setup();
    EXPECT_FALSE(padsCounted);
}

// The notes, byte for byte (verbose mode is read once per process).
TEST_F(rtFlowGlobalSetup, notes)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto child = [&] {
        setenv("TORVO_ROUTE_VERBOSE", "1", 1);
        options.padMargin = 2;
        options.viaCrowding = 1.0;
        options.pinAccessFirst = options.padsInCapacity = options.padsCountedOnce = true;
        grRouteOptions::Obstacle o;
        options.globalOptions.m_obstacles = {o};
        options.taSpacingCapacity = true;
        rt.m_layers[1].m_tableWidths = {0};
        rt.m_layers[1].m_tableLengths = {0};
        rt.m_layers[1].m_tableSpacings = {150};
        messageLog log;
        (void)setup();
        std::string text = log.all();
        // The pin-access report's own lines come between.
        const std::string want[] = {
            rtWrap("Global route: via pads counted within 4000 dbu of the die's edges\n", 80, 0),
            rtWrap("Global route: 1 pin access via pads counted in the first route's capacity (not again in "
                   "layer assignment's via stacks)\n",
                   80, 0),
            // Read from the request's technology view, M2's table included.
            rtWrap("Global route: via pads take tracks besides their own (scale 1): M1 0 M2 2 M3 0\n", 80, 0),
            rtWrap("Global route: capacity by track assignment's spacing: M2 150\n", 80, 0)};
        size_t at = 0;
        bool ok = true;
        for (const std::string& w : want) {
            const size_t found = text.find(w, at);
            ok = ok && found != std::string::npos;
            at = found == std::string::npos ? at : found + w.size();
        }
        if (!ok)
            std::fprintf(stderr, "%s", text.c_str());
        std::fflush(stderr);
        _exit(ok ? 3 : 1);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(3), "");
}
