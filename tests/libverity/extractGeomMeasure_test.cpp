// Device measurement: the twelve kinds on small fixtures (a frame with a
// hole, a second ring, devices inside the hole, across both rings and
// abutting one), the shape kinds of bent outlines, where the values go, the
// search range of "distance" however large, and the source/drain
// properties of a diffusion shared by two gates.

#include "verity_support.h"

#include <cmath>
#include <map>
#include <set>

#include "db_Rectangle.h"
#include "extractGeom.h"
#include "extractedDevice.h"
#include "geom_Boolean.h"
#include "measureParam.h"
#include "measure_support.h"

namespace {

class measureDeviceTest : public sessionFixture {
protected:
    measureDeviceTest()
    {
        // A 100 x 100 frame around a 60 x 60 hole, and a 100 x 100 box
        // beside it, loaded and merged as the recognisers load a layer.
        file = storedLayer({{0, boxPts(0, 0, 100, 100)}, {0, boxPts(20, 20, 80, 80)}, {1, boxPts(200, 0, 300, 100)}},
                           7);
        geom_EdgeLayer loaded(-1, 4096, nullptr);
        EXPECT_TRUE(file->load(&loaded, false));
        geom_Boolean engine;
        engine.Merge(&loaded, &layer, false);
        layer.finish();
    }

    // Every value the list stores for the device outline, by name: the
    // parameters, then the instance properties with a leading '@'.
    std::map<std::string, double> measure(const std::vector<measureParam>& list, const pts& outline)
    {
        extractedDevice device(cv, lib, "dev", "dev", "x0", cdb::Point(0, 0), "");
        const std::vector<int> x = xsOf(outline), y = ysOf(outline);
        cdb::Rect box;
        for (auto [px, py] : outline)
            box.unionWith(cdb::Rect(px, py, px, py));
        box = cdb::Rect(box.x1 - 1, box.y1 - 1, box.x2 + 1, box.y2 + 1);
        extractGeom::measureDevice(device, cv, list, x.data(), y.data(), unsigned(x.size()), box);
        std::map<std::string, double> out;
        for (const auto& v : device.params())
            out[v.name] = v.doubleValue;
        for (const auto& v : device.instProps())
            out["@" + v.name] = v.doubleValue;
        ints.clear();
        for (const auto& v : device.params())
            if (v.isInt)
                ints.insert(v.name);
        return out;
    }

    measureParam on(const char* kind, double range = 0)
    {
        return measureParam{kind, kind, file, range, false, &layer};
    }

    drcEdgeFile* file = nullptr;
    measureLayer layer;
    std::set<std::string> ints;
};

// dbuPerUU 1000: lengths divide by 1e9, areas by 1e18.
constexpr double um = 1e9, um2 = 1e18;

TEST_F(measureDeviceTest, layerKindsOnTheFixtures)
{
    std::vector<measureParam> all;
    for (const char* kind : {"area", "perimeter", "count", "inside", "coincident", "butting", "edgeinside",
                             "edgeoutside"})
        all.push_back(on(kind));
    const struct {
        const char* what;
        pts outline;
        double area, perimeter, count, inside, coincident, butting, edgeinside, edgeoutside;
    } cases[] = {
        {"in the hole, apart", boxPts(40, 40, 60, 60), 0, 0, 0, 0, 0, 0, 0, 80},
        {"in the hole, on its edge", boxPts(20, 40, 40, 60), 6400, 640, 1, 0, 20, 20, 0, 60},
        {"half over the hole", boxPts(10, 40, 30, 60), 6400, 640, 1, 200, 0, 0, 40, 40},
        {"across both rings", boxPts(90, 40, 210, 60), 16400, 1040, 2, 400, 0, 0, 80, 200},
        {"abutting the box", boxPts(300, 40, 320, 60), 10000, 400, 1, 0, 20, 20, 0, 60},
        {"inside the frame", boxPts(0, 0, 10, 10), 6400, 640, 1, 100, 20, 0, 20, 0},
    };
    for (const auto& c : cases) {
        auto v = measure(all, c.outline);
        EXPECT_DOUBLE_EQ(v["area"] * um2, c.area) << c.what;
        EXPECT_DOUBLE_EQ(v["perimeter"] * um, c.perimeter) << c.what;
        EXPECT_EQ(v["count"], c.count) << c.what;
        EXPECT_TRUE(ints.count("count")) << c.what;
        EXPECT_NEAR(v["inside"] * um2, c.inside, 1e-9) << c.what;
        EXPECT_GE(v["inside"], 0) << c.what;
        EXPECT_DOUBLE_EQ(v["coincident"] * um, c.coincident) << c.what;
        EXPECT_DOUBLE_EQ(v["butting"] * um, c.butting) << c.what;
        EXPECT_DOUBLE_EQ(v["edgeinside"] * um, c.edgeinside) << c.what;
        EXPECT_DOUBLE_EQ(v["edgeoutside"] * um, c.edgeoutside) << c.what;
        EXPECT_EQ(ints.count("area"), 0u) << c.what;
    }
}

TEST_F(measureDeviceTest, distanceWithinItsRange)
{
    const pts apart = boxPts(400, 0, 410, 10);
    const struct {
        const char* what;
        pts outline;
        double range, metres;
    } cases[] = {
        {"nothing in range stores the range", apart, 0.05, 50 / um},
        {"the box 100 away", apart, 0.2, 100 / um},
        {"touching", boxPts(300, 40, 320, 60), 0.2, 0},
        {"in the hole: the gap to its edge", boxPts(40, 40, 60, 60), 1, 20 / um},
        // A range far beyond the coordinate plane searches all of it.
        {"a range of ten metres", apart, 1e7, 100 / um},
    };
    for (const auto& c : cases) {
        auto v = measure({on("distance", c.range)}, c.outline);
        EXPECT_DOUBLE_EQ(v["distance"], c.metres) << c.what;
    }
    // A range that is not above 0 has no distance to cap: nothing is stored
    // (a negative one used to come back as a negative distance, and NaN grew
    // the query box by an undefined amount).
    for (double range : {0.0, -0.2, -1e30, std::nan("")})
        EXPECT_TRUE(measure({on("distance", range)}, boxPts(300, 40, 320, 60)).empty()) << range;
}

TEST_F(measureDeviceTest, shapeKindsAndWhereValuesGo)
{
    const struct {
        const char* what;
        pts outline;
        int bends, corners, concave;
        double area, perimeter;
    } cases[] = {
        {"rectangle", boxPts(0, 0, 30, 10), 0, 4, 0, 300, 80},
        {"L", {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, 1, 6, 1, 300, 80},
        {"U", {{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, 2, 8, 2, 500, 120},
        {"triangle", {{0, 0}, {30, 0}, {0, 40}}, 0, 3, 0, 600, 120},
        {"rectangle with a midpoint", {{0, 0}, {15, 0}, {30, 0}, {30, 10}, {0, 10}}, 0, 4, 0, 300, 80},
    };
    std::vector<measureParam> list;
    for (const char* kind : {"bends", "corners", "concave", "area", "perimeter"})
        list.push_back(measureParam{kind, kind, nullptr, 0, false, nullptr});
    // The shape kinds ignore a layer; area and perimeter need a loaded one.
    list.push_back(measureParam{"bendsOnLayer", "bends", file, 0, false, &layer});
    list.push_back(measureParam{"areaUnloaded", "area", file, 0, false, nullptr});
    list.push_back(measureParam{"perimeterProp", "perimeter", nullptr, 0, true, nullptr});
    for (const auto& c : cases) {
        auto v = measure(list, c.outline);
        EXPECT_EQ(v["bends"], c.bends) << c.what;
        EXPECT_EQ(v["bendsOnLayer"], c.bends) << c.what;
        EXPECT_EQ(v["corners"], c.corners) << c.what;
        EXPECT_EQ(v["concave"], c.concave) << c.what;
        EXPECT_EQ(ints, (std::set<std::string>{"bends", "bendsOnLayer", "corners", "concave"})) << c.what;
        EXPECT_DOUBLE_EQ(v["area"] * um2, c.area) << c.what;
        EXPECT_DOUBLE_EQ(v["areaUnloaded"] * um2, c.area) << c.what;
        EXPECT_DOUBLE_EQ(v["@perimeterProp"] * um, c.perimeter) << c.what;
        EXPECT_EQ(v.count("perimeterProp"), 0u) << c.what;
    }
    EXPECT_TRUE(measure(list, {{0, 0}, {10, 0}}).empty());
    EXPECT_TRUE(measure({}, boxPts(0, 0, 1, 1)).empty());
}

TEST_F(measureDeviceTest, sourceDrainProperties)
{
    cdb::shape* diffusion = cv->dbCreateRect(cdb::Rect(0, 0, 40, 20), 3, false);
    measureLayer gates;
    report(gates, boxPts(-10, 5, 0, 15));
    report(gates, boxPts(40, -5, 50, 25));
    gates.finish();
    const pts shared = boxPts(-10, 5, 0, 15), apart = boxPts(0, 30, 40, 40);
    const struct {
        const char* what;
        pts gate;
        double width;
        double area, perimeter;
        bool squares;
    } cases[] = {
        {"a third of the shared edges", shared, 10, 800.0 / 3, 30, true},
        {"no width, no squares", shared, 0, 800.0 / 3, 30, false},
        {"apart: half the area, perimeter less the width", apart, 10, 400, 110, true},
    };
    for (const auto& c : cases) {
        extractedDevice device(cv, lib, "nmos", "mos", "M0", cdb::Point(0, 0), "");
        const std::vector<int> x = xsOf(c.gate), y = ysOf(c.gate);
        extractGeom::setSDProps(device, cv, diffusion, "as", "ps", "nrs", x.data(), y.data(), 4, &gates, 2, c.width);
        std::map<std::string, double> v;
        for (const auto& p : device.instProps())
            v[p.name] = p.doubleValue;
        EXPECT_TRUE(device.params().empty());
        EXPECT_DOUBLE_EQ(v["as"] * um2, c.area) << c.what;
        EXPECT_DOUBLE_EQ(v["ps"] * um, c.perimeter) << c.what;
        EXPECT_EQ(v.count("nrs"), c.squares ? 1u : 0u) << c.what;
        if (c.squares) {
            EXPECT_DOUBLE_EQ(v["nrs"], c.area / c.width / c.width) << c.what;
        }
    }
    extractedDevice untouched(cv, lib, "nmos", "mos", "M1", cdb::Point(0, 0), "");
    const std::vector<int> x = xsOf(shared), y = ysOf(shared);
    extractGeom::setSDProps(untouched, cv, nullptr, "as", "ps", "nrs", x.data(), y.data(), 4, &gates, 1, 10);
    EXPECT_TRUE(untouched.instProps().empty());
}

} // namespace
