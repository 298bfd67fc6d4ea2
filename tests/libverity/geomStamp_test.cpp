// Stamping and antenna checks: nets stamped by the largest group (ties by
// name), each stamping modifier with its markers, part areas against
// Boost.Geometry, antenna ratios with gateMin, gateMax, diodes,
// greaterorequal and figB, totals across calls, and the error limit.

#include "extract_support.h"

#include <iterator>

#include "drcModifiers.h"
#include "drcPartHelpers.h"

namespace {

// Base fixture for both stamping and antenna tests. It compares only the markers a single call
// adds, so cases can share one cellview without clearing it in between.
class stampTest : public extractFixture {
protected:
    // The error limit is set through a free function and outlives a test, so it is put back to 0
    // here. Otherwise the limit of 2 from errorLimit would cut down the markers later tests count.
    ~stampTest() override { geomSetErrorLimit(0, false); }
    // The reasons of the markers the call adds.
    template <class Call>
    std::multiset<std::string> newMarkers(Call call)
    {
        std::multiset<std::string> before = markerReasons(cv);
        call();
        std::multiset<std::string> after = markerReasons(cv), added;
        // Multisets keep repeated reasons and iterate in sorted order, which set_difference needs.
        // If a reason stood once before the call and three times after it, it comes out twice.
        std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                            std::inserter(added, added.end()));
        return added;
    }
};

// Target part 0 touches two stamp parts of A and one of B, part 1 touches
// nothing, part 2 one of B and one of A (a tie: A sorts first).
TEST_F(stampTest, stampModifiers)
{
    drcEdgeFile* target = netFile({boxPart(0, 0, 100, 100), boxPart(200, 0, 300, 100), boxPart(400, 0, 500, 100)}, 1);
    // The last A box runs past the right edge of target part 2 (450 to 520 against 500), so a
    // partial overlap has to count as a touch for the tie to arise.
    drcEdgeFile* stamp = netFile({boxPart(10, 10, 20, 20, "A"), boxPart(30, 30, 40, 40, "A"),
                                  boxPart(60, 60, 70, 70, "B"), boxPart(410, 10, 420, 20, "B"),
                                  boxPart(450, 50, 520, 60, "A")},
                                 2);
    using names = std::map<int, std::string>;
    using reasons = std::multiset<std::string>;
    const struct {
        long long modifiers;
        const char* rule;
        // Names by part number. Part 1 expects n1 and not n0, although part 0 takes A: the
        // generated numbers follow the part's position and are not saved up for the unstamped
        // parts.
        names expected;
        reasons markers;
    } cases[] = {
        {0, nullptr, {{0, "A"}, {1, "n1"}, {2, "A"}}, {}},
        {multStamp, nullptr, {{0, "A"}, {1, "n1"}, {2, "A"}},
         {"Has multiple stamped connections.", "Has multiple stamped connections."}},
        {multConnect, "S.1", {{0, "A"}, {1, "n1"}, {2, "A"}},
         {"S.1: Causes multiple stamped connections.", "S.1: Causes multiple stamped connections."}},
        {floatMultiStamp, nullptr, {{0, "n0"}, {1, "n1"}, {2, "n2"}}, {}},
        {floating, nullptr, {{0, "A"}, {1, "n1"}, {2, "A"}}, {"No stamped connections."}},
        {stampErrors, nullptr, {{0, "A"}, {1, "n1"}, {2, "A"}},
         {"Has multiple stamped connections.", "Has multiple stamped connections.",
          "Causes multiple stamped connections.", "Causes multiple stamped connections.",
          "No stamped connections."}},
    };
    for (const auto& c : cases) {
        // Generated names come from this global counter. Without the reset, the second case would
        // no longer get n1 for part 1.
        g_netId = 0;
        drcEdgeFile* result = nullptr;
        auto markers = newMarkers([&] { result = geomStamp(target, stamp, c.modifiers, c.rule); });
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(partNames(result), c.expected) << std::hex << c.modifiers;
        EXPECT_EQ(markers, c.markers) << std::hex << c.modifiers;
        // The count belongs to the last call alone: it must be 0 again for floatMultiStamp, right
        // after a case with two markers, and 5 for stampErrors (2 + 2 + 1).
        EXPECT_EQ(g_numshapes, int(c.markers.size()));
    }
    // The inputs are not changed.
    EXPECT_EQ(partNames(target), (names{{0, ""}, {1, ""}, {2, ""}}));
}

// Refused and warned inputs.
TEST_F(stampTest, stampInputs)
{
    drcEdgeFile* target = netFile({boxPart(0, 0, 10, 10)}, 1);
    drcEdgeFile* unnamed = netFile({boxPart(0, 0, 10, 10)}, 2);
    EXPECT_EQ(geomStamp(nullptr, unnamed, 0, nullptr), nullptr);
    // A stamp layer without names only draws a warning in the log, and a result still comes back.
    // The refusals below return null and leave a Python error instead.
    drcEdgeFile* result = geomStamp(target, unnamed, 0, nullptr);
    ASSERT_NE(result, nullptr);
    EXPECT_NE(log.all().find("geomStamp: the stamp layer has no nets; connect it with geomConnect first\n"),
              std::string::npos);
    drcEdgeFile* edges = netFile({boxPart(0, 0, 10, 10)}, 3);
    edges->setKind(efUndirectedEdges);
    EXPECT_EQ(geomStamp(target, edges, 0, nullptr), nullptr);
    EXPECT_EQ(takePyError(), "geomStamp: edge layers are not supported by this check");
    // The object stays but its file on disk is gone, so the load inside geomStamp fails. This has
    // to come after the calls that still read the layer.
    QFile::remove(QFile::decodeName(unnamed->fileName()));
    EXPECT_EQ(geomStamp(target, unnamed, 0, nullptr), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomStamp!");
}

// Part areas: the outer ring less its holes, against Boost.Geometry.
TEST_F(stampTest, shapeAreasMatchBoostGeometry)
{
    // By hand: 100 for the box; 1000000 - 40000 - 18750 = 941250 for the square with a square and
    // a triangular hole; 3000 for the triangle.
    std::vector<namedPart> parts = {
        boxPart(0, 0, 10, 10),
        {{boxRing(0, 0, 1000, 1000), {{200, 200}, {200, 400}, {400, 400}, {400, 200}},
          {{600, 600}, {650, 800}, {800, 650}}},
         ""},
        {{{{0, 0}, {70, 10}, {30, 90}}}, ""},
    };
    std::unique_ptr<geom_EdgeLayer> layer(namedLayer(parts, 1));
    judge::MultiPolygon judged = regionOf(*layer);
    auto areas = shapeAreas(layer.get());
    ASSERT_EQ(areas.size(), judged.size());
    // The areas are looked up by part number and the judged polygons by position, so this relies
    // on regionOf keeping the order of the parts. A missing part makes at() throw.
    for (std::size_t i = 0; i < judged.size(); ++i)
        EXPECT_DOUBLE_EQ(areas.at(unsigned(i)), judge::area(judge::MultiPolygon{judged[i]})) << i;
}

class antennaTest : public stampTest {
protected:
    antennaTest()
    {
        // Gate areas are 100 and 200 on N1 and 100 on N2. The fourth gate has no net name and
        // turns up in none of the expected markers.
        gates = netFile({boxPart(0, 0, 10, 10, "N1"), boxPart(20, 0, 40, 10, "N1"), boxPart(50, 0, 60, 10, "N2"),
                         boxPart(70, 0, 80, 10)},
                        1);
        // N1: 2000 less a hole of 100; N2: 500.
        antennas = netFile({{{boxRing(0, 100, 100, 120), {{10, 105}, {10, 115}, {20, 115}, {20, 105}}}, "N1"},
                            boxPart(0, 200, 50, 210, "N2")},
                           2);
        diodes = netFile({boxPart(0, 300, 5, 305, "N2")}, 3);
    }
    // Runs the check on the fixture's layers without a rule name, so the markers begin with
    // "antenna". Without withDiodes the diode list is passed as null, not as an empty list.
    drcEdgeFile* run(double ratio, long long modifiers, bool withDiodes = false, double diodeRatio = 0,
                     const char* totalsKey = nullptr)
    {
        // A layerList is a begin and end pointer pair; the address of one member and the address
        // after it make a list of one layer.
        layerList g{&gates, &gates + 1}, a{&antennas, &antennas + 1}, d{&diodes, &diodes + 1};
        return geomAntenna(&g, &a, ratio, modifiers, withDiodes ? &d : nullptr, diodeRatio, totalsKey, nullptr);
    }
    drcEdgeFile* gates;
    drcEdgeFile* antennas;
    drcEdgeFile* diodes;
};

// N1's ratio: 1900 over 300 (sum), 100 (gateMin) or 200 (gateMax); N2's 500
// over 100. Each failing gate part is a result part with a marker.
TEST_F(antennaTest, ratios)
{
    using reasons = std::multiset<std::string>;
    // N2 has a single gate shape, so its ratio is 500 / 100 = 5.00 whether areas are summed or the
    // smallest or largest is taken. N1's number varies and is appended in each case.
    const std::string n1 = "antenna net N1 ratio ", n2 = "antenna net N2 ratio 5.00";
    // Limit 5 sits exactly on N2's ratio: it passes by default and fails with greaterorequal. A
    // diode with diodeRatio 0 exempts N2 even then, while diodeRatio 4 makes it fail at 5.00. N1
    // has no diode and fails at 6.33 throughout. Under gateMax, 1900 / 200 = 9.5 stays below 10.
    const struct {
        long long modifiers;
        double limit;
        bool diodes;
        double diodeRatio;
        reasons markers;
        // Counts rings, not shapes: the figB case has one marker but two rings, the outline of
        // N1's antenna and its hole.
        std::size_t resultRings;
    } cases[] = {
        {0, 6, false, 0, {n1 + "6.33", n1 + "6.33"}, 2},
        {gateMin, 10, false, 0, {n1 + "19.00", n1 + "19.00"}, 2},
        {gateMax, 10, false, 0, {}, 0},
        {0, 5, false, 0, {n1 + "6.33", n1 + "6.33"}, 2},
        {greaterorequal, 5, false, 0, {n1 + "6.33", n1 + "6.33", n2}, 3},
        {greaterorequal, 5, true, 0, {n1 + "6.33", n1 + "6.33"}, 2},
        {0, 5, true, 4, {n1 + "6.33", n1 + "6.33", n2}, 3},
        // The antenna shapes of failing nets instead, with their holes.
        {figB, 6, false, 0, {n1 + "6.33"}, 2},
    };
    for (const auto& c : cases) {
        drcEdgeFile* result = nullptr;
        auto markers = newMarkers([&] { result = run(c.limit, c.modifiers, c.diodes, c.diodeRatio); });
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(markers, c.markers) << std::hex << c.modifiers << " " << c.limit;
        EXPECT_EQ(ringsOf(result).size(), c.resultRings) << std::hex << c.modifiers << " " << c.limit;
    }
}

// Totals add a gate shape's ratios across calls under one key; a diode net
// with diodeRatio 0 never fails.
TEST_F(antennaTest, totalsAcrossCalls)
{
    using reasons = std::multiset<std::string>;
    // The first call only stores 1900 / 300 = 6.33, below the limit of 10. The same call again
    // brings the total to 12.67, so the order of these two calls matters.
    EXPECT_EQ(newMarkers([&] { run(10, 0, true, 0, "K"); }), reasons{});
    EXPECT_EQ(newMarkers([&] { run(10, 0, true, 0, "K"); }),
              (reasons{"antenna net N1 ratio 12.67", "antenna net N1 ratio 12.67"}));
    // Unlike in stampModifiers, this is not the number of markers: two were added, both on net N1,
    // and the count is 1.
    EXPECT_EQ(g_numshapes, 1);
    // Three entries for four gate shapes, as many as have a net name.
    EXPECT_EQ(g_antennaTotals.at("K").size(), 3u);
    // Another key starts afresh.
    EXPECT_EQ(newMarkers([&] { run(10, 0, true, 0, "L"); }), reasons{});
}

// Five failing shapes with an error limit of 2: five result shapes, two
// markers, and the rest counted.
TEST_F(antennaTest, errorLimit)
{
    // Five gates of 100 on one net give 1900 / 500 = 3.80 for each shape, well over the limit of 1
    // used below.
    drcEdgeFile* five = netFile({boxPart(0, 0, 10, 10, "N1"), boxPart(20, 0, 30, 10, "N1"),
                                 boxPart(40, 0, 50, 10, "N1"), boxPart(60, 0, 70, 10, "N1"),
                                 boxPart(80, 0, 90, 10, "N1")},
                                1);
    geomSetErrorLimit(2, false);
    layerList g{&five, &five + 1}, a{&antennas, &antennas + 1};
    drcEdgeFile* result = nullptr;
    // A rule name takes the place of the word "antenna" at the start of the marker text.
    auto markers = newMarkers([&] { result = geomAntenna(&g, &a, 1, 0, nullptr, 0, nullptr, "ANT.1"); });
    ASSERT_NE(result, nullptr);
    // The limit holds back markers only; the result layer still receives all five shapes.
    EXPECT_EQ(ringsOf(result).size(), 5u);
    EXPECT_EQ(markers, (std::multiset<std::string>{"ANT.1: net N1 ratio 3.80", "ANT.1: net N1 ratio 3.80"}));
    EXPECT_NE(log.all().find("geomAntenna: error limit of 2 reached, 3 more not marked\n"), std::string::npos)
        << log.all();
}

TEST_F(antennaTest, refusedInputs)
{
    // Begin equal to end makes a list that is present but holds no layer. It is refused with the
    // same message as a null list.
    layerList g{&gates, &gates + 1}, empty{&gates, &gates};
    EXPECT_EQ(geomAntenna(&g, &empty, 1, 0, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(takePyError(), "geomAntenna: give a gate layer and an antenna layer");
    EXPECT_EQ(geomAntenna(nullptr, &g, 1, 0, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_EQ(takePyError(), "geomAntenna: give a gate layer and an antenna layer");
    // This conflict is reported in the log, whereas the missing layers above raise a Python error.
    EXPECT_EQ(geomAntenna(&g, &g, 1, gateMin | gateMax, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(log.all().find("geomAntenna: gateMin and gateMax can't both be given\n"), std::string::npos);
    drcEdgeFile* unnamed = netFile({boxPart(0, 0, 10, 10)}, 4);
    layerList u{&unnamed, &unnamed + 1};
    // The named gates serve as the antenna layer here, so the warning can only come from the
    // unnamed gate layer. As with geomStamp, a result is still returned.
    EXPECT_NE(geomAntenna(&u, &g, 1, 0, nullptr, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(log.all().find("geomAntenna: a gate layer has no nets; connect it with geomConnect (gates: "
                             "geomStamp) first\n"),
              std::string::npos);
}

} // namespace
