/*
 * Checks the selections by holes and by shape against one layer of six polygons, comparing part
 * ids, outer boxes, hole counts and the layer number of each result. The fixture stores the layer,
 * the checks write new edge files, and partsOf loads those back. Further tests cover the filling
 * of holes, refused input, and a net that must follow its polygon to a new part id.
 */
#include <gtest/gtest.h>

#include <array>

#include "drcModifiers.h"
#include "verity_support.h"

namespace {

using ring = std::vector<std::pair<int, int>>;

ring square(int x1, int y1, int x2, int y2)
{
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}
// A hole runs clockwise.
ring hole(int x1, int y1, int x2, int y2)
{
    return {{x1, y1}, {x1, y2}, {x2, y2}, {x2, y1}};
}

// Per part of the result: its id, the box of its outer ring and its hole count.
struct partInfo {
    int id;
    std::array<int, 4> box;
    int holes;
    // The defaulted comparison lets a whole vector of parts be compared member by member in one
    // EXPECT_EQ.
    bool operator==(const partInfo&) const = default;
};
std::vector<partInfo> partsOf(drcEdgeFile* file, short& layerNum)
{
    // The layer starts with number -1; the number handed back through layerNum is read after the
    // load.
    geom_EdgeLayer layer(-1, 4096, nullptr);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns one.
    EXPECT_TRUE(file->load(&layer, true));
    layerNum = layer.layer;
    std::vector<partInfo> out;
    for (const auto& p : layer.parts()) {
        const auto& r = layer.rings()[p.firstRing];
        // Starting from the opposite limits lets the first point set all four sides.
        std::array<int, 4> b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (unsigned i = r.first; i <= r.last; ++i)
            b = {std::min(b[0], layer.x[i]), std::min(b[1], layer.y[i]), std::max(b[2], layer.x[i]),
                 std::max(b[3], layer.y[i])};
        // The first ring of a part is its outline and the rest are holes. lastRing is inclusive,
        // so rings 3 to 5 mean two holes.
        out.push_back({p.id, b, int(p.lastRing - p.firstRing)});
    }
    return out;
}

// Six polygons: one hole; two holes; plain square; right triangle; a
// polygon with a slope off 45 degrees; a square whose only slanted edge lies
// on its triangular hole.
class holesTest : public sessionFixture {
protected:
    holesTest()
    {
        // Entries with the same id form one polygon, the outline first and its holes after it.
        layer = storedLayer(
            {
                {0, square(0, 0, 100, 100)},
                {0, hole(10, 10, 20, 20)},
                {1, square(200, 0, 300, 100)},
                {1, hole(210, 10, 230, 30)},
                {1, hole(250, 50, 260, 60)},
                {2, square(400, 0, 500, 100)},
                {3, {{600, 0}, {700, 0}, {600, 100}}},
                {4, {{800, 0}, {900, 0}, {900, 30}}},
                {5, square(1200, 0, 1300, 100)},
                {5, {{1220, 20}, {1220, 40}, {1240, 20}}},
            },
            7);
    }
    drcEdgeFile* layer = nullptr;
};

TEST_F(holesTest, holeAndShapeSelectionsTable)
{
    using B = std::array<int, 4>;
    const B p1{0, 0, 100, 100}, p2{200, 0, 300, 100}, p3{400, 0, 500, 100}, p4{600, 0, 700, 100},
        p5{800, 0, 900, 30}, p6{1200, 0, 1300, 100};
    // h6 is only the box of a triangular hole. Its slanted edge spans 20 by 20, so that polygon
    // counts as non90 but not as non45, and its three points do not count for geomGetVertices,
    // which goes by the four of the outline. h1 and h2b both have area 100, and inner returns just
    // the first.
    const B h1{10, 10, 20, 20}, h2a{210, 10, 230, 30}, h2b{250, 50, 260, 60}, h6{1220, 20, 1240, 40};
    // Every check runs while this table is being built, so the loop only reads result files. With
    // modifiers 0 a count works as an upper limit that is not included: 2 takes polygons with one
    // hole, and 4 takes outlines of three points.
    struct Case {
        const char* name;
        drcEdgeFile* result;
        std::vector<partInfo> expected;
        short layerNum;
    } cases[] = {
        // Hole operations number their polygons from 1 and keep the layer.
        {"holes", geomHoles(layer, 0, 0), {{1, h1, 0}, {2, h2a, 0}, {3, h2b, 0}, {4, h6, 0}}, 7},
        {"holes of polygons with fewer than 2", geomHoles(layer, 0, 2), {{1, h1, 0}, {2, h6, 0}}, 7},
        {"holes equals 2", geomHoles(layer, equals, 2), {{1, h2a, 0}, {2, h2b, 0}}, 7},
        {"inner: least hole area", geomHoles(layer, inner, 0), {{1, h1, 0}}, 7},
        {"get holes", geomGetHoles(layer, greaterorequal, 2), {{1, h2a, 0}, {2, h2b, 0}}, 7},
        {"get holes equals 0", geomGetHoles(layer, equals, 0), {}, 7},
        {"holed equals 0", geomGetHoled(layer, equals, 0), {{1, p3, 0}, {2, p4, 0}, {3, p5, 0}}, 7},
        {"holed", geomGetHoled(layer, 0, 0), {{1, p1, 0}, {2, p2, 0}, {3, p6, 0}}, 7},
        // Shape kinds number from 0 on layer -1, holes under their polygon.
        {"rectangles", geomGetRectangles(layer), {{0, p3, 0}}, -1},
        {"polygons", geomGetPolygons(layer), {{0, p1, 1}, {1, p2, 2}, {2, p4, 0}, {3, p5, 0}, {4, p6, 1}}, -1},
        {"non90", geomGetNon90(layer), {{0, p4, 0}, {1, p5, 0}, {2, p6, 1}}, -1},
        {"non45", geomGetNon45(layer), {{0, p5, 0}}, -1},
        {"fewer than 4 vertices", geomGetVertices(layer, 4, 0), {{0, p4, 0}, {1, p5, 0}}, -1},
        {"exactly 4 vertices", geomGetVertices(layer, 4, equals),
         {{0, p1, 1}, {1, p2, 2}, {2, p3, 0}, {3, p6, 1}}, -1},
        {"combined modifiers take nothing", geomGetVertices(layer, 4, equals | greaterthan), {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // partsOf calls through the pointer, so a null result has to end the test here.
        ASSERT_NE(c.result, nullptr);
        short n = 0;
        EXPECT_EQ(partsOf(c.result, n), c.expected);
        EXPECT_EQ(n, c.layerNum);
    }
    // A hole comes out last point first: an ordinary (counter-clockwise) polygon.
    EXPECT_EQ(ringsOf(geomHoles(layer, inner, 0)),
              (std::vector<ringData>{{1, {{20, 10}, {20, 20}, {10, 20}, {10, 10}}}}));
    EXPECT_EQ(takePyError(), "");
}

TEST_F(holesTest, noHolesFillsAndMergesWhateverTheModifiers)
{
    // The squares overlap between x = 50 and 100, so they merge into one box from 0 to 150, and
    // the hole of the first is filled.
    drcEdgeFile* over = storedLayer({{0, square(0, 0, 100, 100)}, {0, hole(10, 10, 20, 20)},
                                     {1, square(50, 0, 150, 100)}},
                                    7);
    // No polygon here has 5 holes, yet the call still fills and merges: the modifiers do not
    // select.
    drcEdgeFile* filled = geomNoHoles(over, equals, 5);
    ASSERT_NE(filled, nullptr);
    short n = 0;
    EXPECT_EQ(partsOf(filled, n), (std::vector<partInfo>{{0, {0, 0, 150, 100}, 0}}));
    EXPECT_EQ(n, 7);
    EXPECT_EQ(geomGetCount(), 1);
    // The six polygons of the fixture do not touch, so merging leaves six.
    EXPECT_EQ(partsOf(geomNoHoles(layer, 0, 0), n).size(), 6u);
    EXPECT_EQ(geomGetCount(), 6);
}

TEST_F(holesTest, refusalsAndNets)
{
    EXPECT_EQ(geomHoles(nullptr, 0, 0), nullptr);
    EXPECT_EQ(takePyError(), "");
    drcEdgeFile* edges = storedLayer({{0, square(0, 0, 10, 10)}}, 7, efUndirectedEdges);
    EXPECT_EQ(geomGetRectangles(edges), nullptr);
    EXPECT_EQ(takePyError(), "geomGetRectangles: edge layers are not supported by this check");
    // Cutting the stored file to 30 bytes makes its load fail. The layer is of no use after this,
    // so the test goes on with one of its own.
    QFile::resize(QFile::decodeName(layer->fileName()), 30);
    EXPECT_EQ(geomGetHoled(layer, 0, 0), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomGetHoled!");

    // A selected polygon keeps its net, under its new part id.
    auto* named = new geom_EdgeLayer(7, 4096, nullptr);
    named->AddRect(0, 0, 10, 10, 0);
    named->AddRect(20, 0, 30, 10, 1);
    named->StartPoly(2);
    for (auto [x, y] : ring{{40, 0}, {50, 0}, {40, 10}})
        named->AddPoint(x, y);
    auto* net = new geom_Net(1);
    net->setName("VDD");
    named->addPartToNet(2, net);
    auto* file = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(file);
    file->store(named);
    drcEdgeFile* tri = geomGetVertices(file, 3, equals);
    geom_EdgeLayer loaded(-1, 4096, nullptr);
    ASSERT_TRUE(tri->load(&loaded, false));
    ASSERT_EQ(loaded.parts().size(), 1u);
    // Stops before the name is read through a null net.
    ASSERT_NE(loaded.netOf(0), nullptr);
    EXPECT_STREQ(loaded.netOf(0)->name, "VDD");
}

} // namespace
