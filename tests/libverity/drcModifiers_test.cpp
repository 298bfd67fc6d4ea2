/*
 * Pins the flag words that tune a rule check, from their bit values to what they do to layers.
 * Flags are first tested for contradictions by badModifiers, which logs one reason. setEdgeOutput
 * then turns flags and input layers into the kind, source and merged state of a result. A directed
 * edge layer made that way can be checked again: loadCheckLayer follows its source back to the
 * polygons and hands the edges over as a restriction.
 */
#include <gtest/gtest.h>

#include "drcModifiers.h"
#include "geom_SegmentSet.h"
#include "verity_support.h"

namespace {

using modifierTest = sessionFixture;

TEST(modifierValues, theRuleDeckInterface)
{
    // The numbers are written out because rule decks depend on them. Some names share bits on
    // purpose: figA equals layer1 (0x4000), figB equals layer2 (0x8000), and fig is both, 0xc000.
    // stampErrors, 0x700000000000, is likewise floating, multStamp and multConnect together. none
    // and lessthan are both 0, so a flag word can't tell them apart.
    const std::pair<long long, unsigned long long> values[] = {
        {none, 0x0}, {lessthan, 0x0}, {samenet, 0x1}, {diffnet, 0x2}, {vertical, 0x4}, {horizontal, 0x8},
        {diagonal, 0x10}, {project, 0x20}, {parallel, 0x40}, {abut, 0x80}, {not_equal, 0x100},
        {equals, 0x200}, {greaterthan, 0x400}, {edges, 0x800}, {output_only, 0x1000}, {opposite, 0x2000},
        {layer1, 0x4000}, {layer2, 0x8000}, {butting, 0x10000}, {coincident, 0x20000}, {outside, 0x40000},
        {inside, 0x80000}, {over, 0x100000}, {not_over, 0x200000}, {greaterorequal, 0x400000},
        {lessorequal, 0x800000}, {not_singular, 0x1000000}, {inner, 0x2000000}, {whole_edge, 0x4000000},
        {figA, 0x4000}, {figB, 0x8000}, {fig, 0xc000}, {with_perp, 0x8000000}, {only_perp, 0x10000000},
        {shielded, 0x20000000}, {shieldedA, 0x40000000}, {shieldedB, 0x80000000}, {shieldCoin, 0x100000000},
        {corner, 0x200000000}, {cornerA, 0x400000000}, {cornerB, 0x800000000}, {cornerToCorner, 0x1000000000},
        {cornerToCorner45, 0x2000000000}, {cornerToCornerNot45, 0x4000000000}, {cornerToEdge, 0x8000000000},
        {cornerToEdgeA, 0x10000000000}, {cornerToEdgeB, 0x20000000000}, {notCorner, 0x40000000000},
        {floatMultiStamp, 0x80000000000}, {floating, 0x100000000000}, {multStamp, 0x200000000000},
        {multConnect, 0x400000000000}, {stampErrors, 0x700000000000}, {notParallel, 0x800000000000},
        {appLimit, 0x1000000000000}, {lengthLimit, 0x2000000000000}, {lengthLimitA, 0x4000000000000},
        {lengthLimitB, 0x8000000000000}, {oppositeA, 0x10000000000000}, {oppositeB, 0x20000000000000},
        {edgesA, 0x40000000000000}, {edgesB, 0x80000000000000}, {wholeEdges, 0x100000000000000},
        {wholeEdgesA, 0x200000000000000}, {wholeEdgesB, 0x400000000000000}, {gateMin, 0x800000000000000},
        {gateMax, 0x1000000000000000},
    };
    // A row added to or dropped from the table must change this count too, so no entry disappears
    // unnoticed.
    EXPECT_EQ(std::size(values), 67u);
    // Comparing as unsigned 64-bit values exposes sign extension: a shieldedB held in a 32-bit int
    // would widen to 0xffffffff80000000 and fail against 0x80000000.
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ((unsigned long long)values[i].first, values[i].second) << "entry " << i;
}

TEST_F(modifierTest, badModifiersInOrder)
{
    // The row with corner, cornerA, shieldedA and shieldedB breaks two rules but expects only the
    // corner message, which fixes the order of the tests. The last row shows what passes: edgesA
    // with edgesB, and bit 62, which lies above gateMax (bit 60) and has no name in the table
    // above.
    struct Case {
        long long flags;
        const char* reason; // null: accepted
    } cases[] = {
        {corner, nullptr},
        {corner | cornerA, "only one corner modifier may be given"},
        {corner | cornerA | shieldedA | shieldedB, "only one corner modifier may be given"},
        {shielded | shieldCoin, nullptr},
        {shieldedA | shieldedB, "only one of shielded, shieldedA and shieldedB may be given"},
        {with_perp | only_perp, "with_perp and only_perp can't both be given"},
        {opposite | oppositeB, "only one of opposite, oppositeA and oppositeB may be given"},
        {parallel | notParallel, "parallel and notParallel can't both be given"},
        {appLimit, "appLimit needs a range from geomSetAppLimit"},
        {lengthLimitB, "lengthLimit needs a range from geomSetLengthLimit"},
        {edges | fig, "the edge output flags and figA, figB and fig can't both be given"},
        {wholeEdgesB | figA, "the edge output flags and figA, figB and fig can't both be given"},
        {edgesA | wholeEdgesB, "edges and wholeEdges flags can't both be given"},
        {edgesA | edgesB | samenet | (1LL << 62), nullptr},
    };
    // The log is emptied for each row and compared whole, so a second message for the same flags
    // would fail as well.
    for (const Case& c : cases) {
        log.clear();
        EXPECT_EQ(badModifiers(c.flags, "geomSpace"), c.reason != nullptr) << std::hex << c.flags;
        EXPECT_EQ(log.all(), c.reason ? std::string("geomSpace: ") + c.reason + "\n" : "");
    }
    // These ranges must be set after the loop, whose appLimit and lengthLimitB rows expect a
    // refusal for want of one. Once set, the same kinds of flag are accepted.
    ASSERT_TRUE(geomSetAppLimit("value > 1"));
    ASSERT_TRUE(geomSetLengthLimit("value < 1"));
    EXPECT_FALSE(badModifiers(appLimit | lengthLimitA, "geomSpace"));
}

TEST_F(modifierTest, setEdgeOutputSources)
{
    drcEdgeFile* a = storedLayer({{0, {{0, 0}, {10, 0}, {10, 10}}}});
    drcEdgeFile* b = storedLayer({{0, {{0, 0}, {10, 0}, {10, 10}}}});
    // This layer stands for edges taken from b, so a result derived from it must name b as its
    // source and not the edge layer itself.
    drcEdgeFile* directed = storedLayer({{0, {{0, 0}, {10, 0}}}}, -1, efDirectedEdges);
    directed->setSource(b);
    // The source is the one polygon layer the edges come from. With edges, or edgesA and edgesB
    // together, both a and b contribute, so it is null. With edgesB and no second layer, a takes
    // the place of b.
    struct Case {
        long long flags;
        drcEdgeFile* a;
        drcEdgeFile* b;
        efType kind;
        drcEdgeFile* source;
    } cases[] = {
        {figA, a, b, efPolygons, nullptr},
        {edgesB, a, nullptr, efDirectedEdges, a},
        {edgesA, a, b, efDirectedEdges, a},
        {wholeEdgesB, a, b, efDirectedEdges, b},
        {edges, a, b, efDirectedEdges, nullptr},
        {edgesA | edgesB, a, b, efDirectedEdges, nullptr},
        {wholeEdges, directed, nullptr, efDirectedEdges, b},
        {edgesB, a, directed, efDirectedEdges, b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flags));
        drcEdgeFile result(uniqueName(), efPolygons);
        // Starting from false makes the change visible: a directed edge result ends up merged,
        // while the figA row leaves the flag as it was.
        result.setMerged(false);
        setEdgeOutput(&result, c.flags, c.a, c.b);
        EXPECT_EQ(result.kind(), c.kind);
        EXPECT_EQ(result.source(), c.source);
        EXPECT_EQ(result.merged(), c.kind == efDirectedEdges ? true : false);
    }
}

TEST_F(modifierTest, loadCheckLayer)
{
    drcEdgeFile* p = storedLayer({{0, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}}}, 3);
    // One side of the square p, linked to p as its source; the orphan below has the same edge but
    // no link.
    drcEdgeFile* bottom = storedLayer({{0, {{0, 0}, {100, 0}}}}, 3, efDirectedEdges);
    bottom->setSource(p);
    drcEdgeFile* orphan = storedLayer({{0, {{0, 0}, {100, 0}}}}, 3, efDirectedEdges);
    drcEdgeFile* undirected = storedLayer({{0, {{0, 0}, {100, 0}, {100, 100}}}}, 3, efUndirectedEdges);

    std::unique_ptr<geom_SegmentSet> restriction;
    geom_EdgeLayer layer(-1, 4096, nullptr);
    EXPECT_TRUE(loadCheckLayer(p, layer, restriction));
    EXPECT_EQ(restriction, nullptr);
    EXPECT_EQ(layer.numEdges, 4u);

    // Loading the single bottom edge yields the four edges of its source p, and the restriction
    // holds the one edge that was asked for.
    geom_EdgeLayer polygons(-1, 4096, nullptr);
    ASSERT_TRUE(loadCheckLayer(bottom, polygons, restriction));
    ASSERT_NE(restriction, nullptr);
    EXPECT_EQ(restriction->size(), 1u);
    EXPECT_EQ(polygons.numEdges, 4u); // the source's polygons

    // Both loads below are refused for different reasons, and each Python error is taken straight
    // after its call so that it is matched to the right one.
    geom_EdgeLayer unused(-1, 4096, nullptr);
    EXPECT_FALSE(loadCheckLayer(orphan, unused, restriction));
    EXPECT_EQ(takePyError(), "Edge layer has no single source polygon layer to check");
    EXPECT_FALSE(loadCheckLayer(undirected, unused, restriction));
    EXPECT_EQ(takePyError(), "Edge layers from geomGetEdges can't be checked; use a directed edge layer");
}

} // namespace
