#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>

#include "db_Lpp.h"
#include "drcModifiers.h"
#include "drcTileDensity.h"
#include "verity_support.h"

namespace {

using box = std::array<int, 4>;

// The markers of the view: box and reason.
std::map<box, std::string> markersByBox(cdb::cellView* view)
{
    std::map<box, std::string> out;
    if (cdb::lpp* container = view->getLpp(short(4082))) {
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            cdb::Rect b = obj->bBox();
            const char* why = obj->dbGetStringProp("drcWhy");
            out[{b.x1, b.y1, b.x2, b.y2}] = why ? why : "<null>";
        }
    }
    return out;
}

class densityTest : public sessionFixture {
protected:
    // The view's box: 0..side in both directions.
    void viewBox(int side)
    {
        short l = lib->tech()->createLayer("BND", "drawing", false);
        cv->dbCreateRect(cdb::Rect(0, 0, side, side), l, false);
        cv->update(false);
    }
    void clearMarkers()
    {
        if (cdb::lpp* container = cv->getLpp(short(4082)))
            if (cv->deleteLpp(container))
                delete container;
    }
};

TEST_F(densityTest, totalDensity)
{
    viewBox(1000);
    drcEdgeFile* layer = storedLayer({{0, {{0, 0}, {400, 0}, {400, 1000}, {0, 1000}}}});
    EXPECT_DOUBLE_EQ(geomMaxDensity(layer, 30, nullptr), 40.0);
    EXPECT_EQ(markersByBox(cv), (std::map<box, std::string>{{{0, 0, 1000, 1000}, "max density > 30.000"}}));
    EXPECT_EQ(geomGetCount(), 0);
    clearMarkers();
    EXPECT_DOUBLE_EQ(geomMinDensity(layer, 50, "M1.D.1"), 40.0);
    EXPECT_EQ(markersByBox(cv), (std::map<box, std::string>{{{0, 0, 1000, 1000}, "M1.D.1"}}));
    clearMarkers();
    EXPECT_DOUBLE_EQ(geomMinDensity(layer, 30, nullptr), 40.0);
    EXPECT_TRUE(markersByBox(cv).empty());
    // Marker reporting off and no rule text: the marker's reason is null.
    geomReportMarkers(false);
    EXPECT_DOUBLE_EQ(geomMaxDensity(layer, 30, nullptr), 40.0);
    EXPECT_EQ(markersByBox(cv), (std::map<box, std::string>{{{0, 0, 1000, 1000}, "<null>"}}));
    geomReportMarkers(true);
    clearMarkers();

    log.clear();
    EXPECT_EQ(geomMinDensity(layer, 0, nullptr), 0.0);
    EXPECT_NE(log.all().find("geomMinDensity: Invalid min density 0.000000"), std::string::npos) << log.all();
    EXPECT_EQ(geomMaxDensity(nullptr, 30, nullptr), 0.0);
    EXPECT_NE(log.all().find("geomMaxDensity: a layer it needs is missing (did an earlier operation fail?)"),
              std::string::npos);
    drcEdgeFile* edges = storedLayer({{0, {{0, 0}, {400, 0}, {400, 1000}, {0, 1000}}}}, -1, efUndirectedEdges);
    EXPECT_EQ(geomMaxDensity(edges, 30, nullptr), 0.0);
    EXPECT_EQ(takePyError(), "geomMaxDensity: edge layers are not supported by this check");
    EXPECT_TRUE(markersByBox(cv).empty());
}

// An empty view has no area: a message and 0, no marker, for both forms.
TEST_F(densityTest, emptyViewIsRefused)
{
    cv->update(false);
    drcEdgeFile* layer = storedLayer({{0, {{0, 0}, {400, 0}, {400, 1000}, {0, 1000}}}});
    log.clear();
    EXPECT_EQ(geomMaxDensity(layer, 30, nullptr), 0.0);
    EXPECT_EQ(geomDensity(layer, 1, 1, 0, 0, 30, 0, nullptr), nullptr);
    EXPECT_EQ(geomGetCount(), 0);
    EXPECT_TRUE(markersByBox(cv).empty());
    EXPECT_NE(log.all().find("geomDensity: the cell view has no area"), std::string::npos) << log.all();
    // A view never updated keeps the empty box, whose extent overflows.
    cv->m_bBox = cdb::Rect();
    log.clear();
    EXPECT_EQ(geomDensity(layer, 1, 1, 0, 0, 30, 0, nullptr), nullptr);
    EXPECT_NE(log.all().find("geomDensity: the cell view has no area"), std::string::npos) << log.all();
    EXPECT_TRUE(markersByBox(cv).empty());
}

// A view of exactly 2 x 2 windows: a quarter-covered first window and the
// three empty ones fail "< 30"; the windows beyond the box are never marked.
TEST_F(densityTest, twoByTwoWindowsAndHoledSquare)
{
    viewBox(200000);
    drcEdgeFile* quarter = storedLayer({{0, {{0, 0}, {50000, 0}, {50000, 50000}, {0, 50000}}}});
    log.clear();
    EXPECT_EQ(geomDensity(quarter, 100, 100, 0, 0, 30, 0, nullptr), nullptr);
    const std::string why = "Local density < 30.000000";
    EXPECT_EQ(markersByBox(cv), (std::map<box, std::string>{{{0, 0, 100000, 100000}, why},
                                                          {{0, 100000, 100000, 200000}, why},
                                                          {{100000, 0, 200000, 100000}, why},
                                                          {{100000, 100000, 200000, 200000}, why}}));
    EXPECT_EQ(geomGetCount(), 4);
    EXPECT_EQ(log.all().find("window positions"), std::string::npos);
    clearMarkers();

    // A square with a square hole: the hole counts as uncovered (75 %).
    drcEdgeFile* holed = storedLayer({{0, {{0, 0}, {100000, 0}, {100000, 100000}, {0, 100000}}},
                                      {0, {{0, 0}, {0, 50000}, {50000, 50000}, {50000, 0}}}});
    geomDensity(holed, 100, 100, 0, 0, 80, greaterthan, nullptr);
    EXPECT_TRUE(markersByBox(cv).empty());
    geomDensity(holed, 100, 100, 0, 0, 75, equals, "exact");
    EXPECT_EQ(markersByBox(cv), (std::map<box, std::string>{{{0, 0, 100000, 100000}, "exact"}}));
}

TEST_F(densityTest, windowAndStepRounding)
{
    viewBox(200000);
    drcEdgeFile* layer = storedLayer({{0, {{0, 0}, {50000, 0}, {50000, 50000}, {0, 50000}}}});
    log.clear();
    geomDensity(layer, 0.002, 0.002, 0, 0, 30, greaterthan, nullptr);
    EXPECT_NE(log.all().find("geomDensity: window 0.002 x 0.002 is too small"), std::string::npos) << log.all();
    log.clear();
    geomDensity(layer, 3e9, 100, 0, 0, 30, greaterthan, nullptr);
    EXPECT_NE(log.all().find("is too large"), std::string::npos) << log.all();
    log.clear();
    geomDensity(layer, 0.003, 0.003, 0, 0, 30, greaterthan, nullptr);
    EXPECT_EQ(log.all().find("too small"), std::string::npos) << "0.003 rounds to 5 units";
    log.clear();
    geomDensity(layer, 100, 100, 0, 0, 0, 0, nullptr);
    EXPECT_NE(log.all().find("geomDensity: Invalid density bound"), std::string::npos) << log.all();
    log.clear();
    geomDensity(layer, 100, 100, 1, 1, 100, greaterthan, nullptr);
    EXPECT_NE(log.all().find("geomDensity: 10000 window positions per window; a larger step is faster"),
              std::string::npos)
        << log.all();
    EXPECT_EQ(geomGetCount(), 0);
    log.clear();
    geomDensity(nullptr, 100, 100, 0, 0, 30, 0, nullptr);
    EXPECT_NE(log.all().find("geomDensity: a layer it needs is missing"), std::string::npos);
}

// Windows whose grid would reach past the 32-bit coordinates (here, a view
// from -1e9 to 1e9 and windows of 1.9e9 units) are refused: their boxes
// would wrap round into backwards markers.
TEST_F(densityTest, windowsPastTheCoordinateRangeAreRefused)
{
    short l = lib->tech()->createLayer("BND", "drawing", false);
    cv->dbCreateRect(cdb::Rect(-1000000000, -1000000000, -999999000, -999999000), l, false);
    cv->dbCreateRect(cdb::Rect(999999000, 999999000, 1000000000, 1000000000), l, false);
    cv->update(false);
    drcEdgeFile* layer = storedLayer({{0, {{0, 0}, {1000, 0}, {1000, 1000}, {0, 1000}}}});
    log.clear();
    EXPECT_EQ(geomDensity(layer, 1.9e6, 1.9e6, 0, 0, 30, 0, nullptr), nullptr);
    EXPECT_NE(log.all().find("geomDensity: window 1.9e+06 x 1.9e+06 is too large"), std::string::npos) << log.all();
    EXPECT_TRUE(markersByBox(cv).empty());
    EXPECT_EQ(geomGetCount(), 0);
    // A window that fits still runs: the first window lies inside the view.
    geomDensity(layer, 1.0e6, 1.0e6, 0, 0, 30, 0, nullptr);
    EXPECT_EQ(geomGetCount(), 4);
}

// Stepped windows on an axis-parallel layer (measured here) and on a
// slanted one (the engine's tiles) mark exactly the window positions whose
// Boost.Geometry clip fails the bound, each once.
TEST_F(densityTest, steppedWindowsMatchBoostGeometryClips)
{
    const int side = 100000, W = 20000, step = 5000;
    viewBox(side);
    const std::vector<ringData> rectilinear = {
        {0, {{0, 0}, {30000, 0}, {30000, 10000}, {10000, 10000}, {10000, 40000}, {0, 40000}}},
        {1, {{50000, 50000}, {90000, 50000}, {90000, 70000}, {50000, 70000}}},
        {2, {{20000, 80000}, {35000, 80000}, {35000, 100000}, {20000, 100000}}}};
    const std::vector<ringData> slanted = {
        {0, {{0, 0}, {40000, 0}, {0, 40000}}}, {1, {{60000, 20000}, {90000, 50000}, {60000, 80000}}}};
    for (const auto* rings : {&rectilinear, &slanted}) {
        clearMarkers();
        drcEdgeFile* layer = storedLayer(*rings);
        const judge::MultiPolygon region = regionOf(layer);
        std::set<box> expected;
        for (int x = 0; x + W <= side; x += step)
            for (int y = 0; y + W <= side; y += step) {
                double covered = judge::area(judge::intersection(region, {boxPolygon(x, y, x + W, y + W)}));
                if (covered / (double(W) * W) * 100 < 20)
                    expected.insert({x, y, x + W, y + W});
            }
        geomDensity(layer, 20, 20, 5, 5, 20, 0, nullptr);
        std::set<box> marked;
        for (auto& [b, why] : markersByBox(cv))
            marked.insert(b);
        EXPECT_EQ(marked, expected) << (rings == &slanted ? "slanted" : "rectilinear");
        EXPECT_EQ(geomGetCount(), int(expected.size()));
    }
}

// Above 50,000 rings the table is summed on threads: the same as on one.
TEST(tileAreasTest, threadedEqualsSerial)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pos(-500, 100500), size(1, 3000);
    long long total = 0;
    for (int i = 0; i < 60000; ++i) {
        int x = pos(random), y = pos(random), w = size(random), h = size(random);
        if (i % 3 == 0) {
            // An L of six points: clipped, not boxed.
            layer.StartPoly(i);
            for (auto [px, py] : std::vector<std::pair<int, int>>{
                     {x, y}, {x + w, y}, {x + w, y + h / 2 + 1}, {x + w / 2, y + h / 2 + 1}, {x + w / 2, y + h}, {x, y + h}})
                layer.AddPoint(px, py);
        } else {
            layer.AddRect(x, y, x + w, y + h, i);
            total += 2LL * w * h;
        }
    }
    std::vector<long long> one, many;
    ASSERT_TRUE(tileAreas(layer, 0, 0, 7000, 9000, 15, 12, one, 1));
    ASSERT_TRUE(tileAreas(layer, 0, 0, 7000, 9000, 15, 12, many, 8));
    EXPECT_EQ(one, many);
    EXPECT_GT(total, 0);
    // A slanted edge is left to the engine.
    geom_EdgeLayer slanted(-1, 4096, nullptr);
    slanted.StartPoly(0);
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {10, 0}, {0, 10}})
        slanted.AddPoint(x, y);
    EXPECT_FALSE(tileAreas(slanted, 0, 0, 5, 5, 2, 2, one, 1));
}

} // namespace
