#include <gtest/gtest.h>

#include <array>
#include <set>

#include "drcModifiers.h"
#include "verity_support.h"

namespace {

using box = std::array<int, 4>;
using selectFn = drcEdgeFile* (*)(drcEdgeFile*, drcEdgeFile*, long long, int);

// The boxes of a layer's outer rings.
std::set<box> boxSetOf(drcEdgeFile* file)
{
    geom_EdgeLayer layer(-1, 4096, nullptr);
    EXPECT_TRUE(file->load(&layer, true));
    std::set<box> out;
    for (const auto& r : layer.rings()) {
        if (r.hole)
            continue;
        box b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (unsigned i = r.first; i <= r.last; ++i)
            b = {std::min(b[0], layer.x[i]), std::min(b[1], layer.y[i]), std::max(b[2], layer.x[i]),
                 std::max(b[3], layer.y[i])};
        out.insert(b);
    }
    return out;
}

class selectTest : public sessionFixture {
protected:
    drcEdgeFile* boxes(std::vector<box> list, short layerNum = 3)
    {
        std::vector<ringData> rings;
        for (auto b : list)
            rings.push_back({g_id++, {{b[0], b[1]}, {b[2], b[1]}, {b[2], b[3]}, {b[0], b[3]}}});
        return storedLayer(rings, layerNum);
    }
};

// One polygon of the second layer in a known relation to a 100 x 100 square
// of the first, beside one far away that relates to nothing: the plain form
// selects the related one exactly when the relation holds, and its
// complement gives the rest of the layer. Twins that the rule deck names
// differently give the same polygons.
TEST_F(selectTest, relationTableWithComplements)
{
    const box far{500, 500, 600, 600};
    const box overlapping{50, 50, 150, 150}, inside{20, 20, 40, 40}, butting{100, 0, 200, 50},
        coincident{0, 20, 10, 40}, containing{-10, -10, 110, 110}, corner{-50, -50, 0, 0};
    struct Case {
        const char* name;
        selectFn plain;
        selectFn complement;
        box related;
        long long modifiers;
        bool selected;
    } cases[] = {
        {"intersecting", geomIntersecting, geomNotIntersecting, overlapping, 0, true},
        {"intersecting apart", geomIntersecting, geomNotIntersecting, butting, 0, false},
        {"inside", geomInside, geomNotInside, inside, 0, true},
        {"inside overlapping", geomInside, geomNotInside, overlapping, 0, false},
        {"overlapping", geomOverlapping, geomNotOverlapping, overlapping, 0, true},
        {"overlapping inside", geomOverlapping, geomNotOverlapping, inside, 0, true},
        {"not outside", geomNotOutside, geomOutside, inside, 0, true},
        {"touching", geomTouching, geomNotTouching, butting, 0, true},
        {"touching overlapping", geomTouching, geomNotTouching, overlapping, 0, false},
        {"coincident", geomCoincident, geomNotCoincident, coincident, 0, true},
        {"butting", geomButting, geomNotButting, butting, 0, true},
        {"butting coincident", geomButting, geomNotButting, coincident, 0, false},
        {"butt or coin", geomButtOrCoin, geomNotButtOrCoin, coincident, 0, true},
        {"butt or coin butting", geomButtOrCoin, geomNotButtOrCoin, butting, 0, true},
        {"contains", geomContains, nullptr, containing, 0, true},
        {"contains inside", geomContains, nullptr, inside, 0, false},
        {"interacts", geomInteracts, geomNotInteracts, overlapping, 0, true},
        {"interacts corner", geomInteracts, geomNotInteracts, corner, 0, true},
        {"interacts corner not_singular", geomInteracts, geomNotInteracts, corner, not_singular, false},
        {"avoiding corner", geomInteracts, geomAvoiding, corner, 0, true},
        {"avoiding corner not_singular", geomInteracts, geomAvoiding, corner, not_singular, false},
    };
    drcEdgeFile* a = boxes({{0, 0, 100, 100}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drcEdgeFile* b = boxes({c.related, far});
        drcEdgeFile* chosen = c.plain(a, b, c.modifiers, 0);
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(boxSetOf(chosen), (c.selected ? std::set<box>{c.related} : std::set<box>{}));
        EXPECT_EQ(geomGetCount(), c.selected ? 1 : 0);
        if (!c.complement)
            continue;
        drcEdgeFile* rest = c.complement(a, b, c.modifiers, 0);
        ASSERT_NE(rest, nullptr);
        EXPECT_EQ(boxSetOf(rest), (c.selected ? std::set<box>{far} : std::set<box>{c.related, far}));
        EXPECT_EQ(geomGetCount(), c.selected ? 1 : 2);
    }
    // Named twins.
    drcEdgeFile* b = boxes({overlapping, far, inside});
    EXPECT_EQ(boxSetOf(geomOutside(a, b, 0, 0)), boxSetOf(geomNotOverlapping(a, b, 0, 0)));
    EXPECT_EQ(boxSetOf(geomNotOutside(a, b, 0, 0)), boxSetOf(geomOverlapping(a, b, 0, 0)));
    EXPECT_EQ(boxSetOf(geomAvoiding(a, b, 0, 0)), boxSetOf(geomNotInteracts(a, b, 0, 0)));
    EXPECT_EQ(takePyError(), "");
}

// layer1 selects from the first input; the complement's leftovers are
// merged (two overlapping unselected polygons become one); the count
// reaches the engine's collector.
TEST_F(selectTest, layer1MergedComplementAndCount)
{
    drcEdgeFile* a = boxes({{0, 0, 100, 100}, {300, 0, 400, 100}, {350, 50, 450, 150}});
    drcEdgeFile* b = boxes({{90, 90, 200, 200}, {-20, -20, 10, 10}, {1000, 0, 1100, 100}});
    EXPECT_EQ(boxSetOf(geomTouching(a, b, 0, 0)), std::set<box>{});
    EXPECT_EQ(boxSetOf(geomOverlapping(a, b, 0, 0)), (std::set<box>{{90, 90, 200, 200}, {-20, -20, 10, 10}}));
    EXPECT_EQ(boxSetOf(geomOverlapping(a, b, layer1, 0)), (std::set<box>{{0, 0, 100, 100}}));
    // The leftovers of a: the two overlapping boxes, merged into one polygon.
    drcEdgeFile* rest = geomNotOverlapping(a, b, layer1, 0);
    EXPECT_EQ(boxSetOf(rest), (std::set<box>{{300, 0, 450, 150}}));
    EXPECT_EQ(geomGetCount(), 1);
    // Count: the square overlaps two polygons of b; with equals 1 it is not
    // chosen, with equals 2 it is.
    EXPECT_EQ(boxSetOf(geomOverlapping(a, b, layer1 | equals, 1)), std::set<box>{});
    EXPECT_EQ(boxSetOf(geomOverlapping(a, b, layer1 | equals, 2)), (std::set<box>{{0, 0, 100, 100}}));
}

TEST_F(selectTest, inputsNullEdgeAndUnloadable)
{
    drcEdgeFile* a = boxes({{0, 0, 100, 100}});
    EXPECT_EQ(geomSelectOr(a, nullptr), nullptr);
    EXPECT_EQ(geomInteracts(nullptr, a, 0, 0), nullptr);
    EXPECT_EQ(takePyError(), "");
    // An edge layer is loaded and handed over unrefused.
    drcEdgeFile* edges = storedLayer({{0, {{0, 50}, {100, 50}, {100, 60}, {0, 60}}}}, 3, efUndirectedEdges);
    EXPECT_NE(geomInteracts(edges, a, 0, 0), nullptr);
    EXPECT_EQ(takePyError(), "");
    // A cut spill file cannot be loaded.
    drcEdgeFile* empty = boxes({{0, 0, 10, 10}, {20, 20, 30, 30}});
    QFile::resize(QFile::decodeName(empty->fileName()), 30);
    EXPECT_EQ(geomTouching(a, empty, 0, 0), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomTouching!");
    EXPECT_EQ(geomSelectOr(empty, a), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomSelectOr!");
}

// geomSelectOr: the interacting polygons of both layers, merged.
TEST_F(selectTest, selectOrUnitesInteractingPolygonsOfBoth)
{
    drcEdgeFile* a = boxes({{0, 0, 100, 100}, {500, 0, 600, 100}});
    drcEdgeFile* b = boxes({{100, 0, 200, 100}, {900, 0, 1000, 100}});
    drcEdgeFile* r = geomSelectOr(a, b);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(boxSetOf(r), (std::set<box>{{0, 0, 200, 100}}));
    EXPECT_EQ(geomGetCount(), 1);
}

} // namespace
