/*
 * Checks which polygon edges the selections geomGetLength, geomGetLengthRange and geomGetEdge
 * return, and which calls they refuse with which Python error. Inputs are outlines stored on layer
 * 5, and results are read back as directed point runs and sorted, so the order of storing does not
 * matter but the direction of an edge does. Lengths are passed in user units: 0.5 matches an edge
 * of 500 database units. geomGetEdge also needs the polygon layer its edges came from, so several
 * cases turn on source().
 */
#include <gtest/gtest.h>

#include <functional>

#include "drcModifiers.h"
#include "verity_support.h"

namespace {

class edgesTest : public sessionFixture {
protected:
    using seg = std::vector<std::pair<int, int>>;
    // Every stored run, sorted.
    static std::vector<seg> runs(drcEdgeFile* f)
    {
        std::vector<seg> s;
        for (const ringData& r : ringsOf(f))
            s.push_back(r.points);
        std::sort(s.begin(), s.end());
        return s;
    }
    drcEdgeFile* rect(int x1, int y1, int x2, int y2)
    {
        // The corners run counter-clockwise, so the bottom edge points right, the right edge up,
        // the top edge left and the left edge down. Expected segments must be written in those
        // directions.
        return storedLayer({{g_id++, {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}}}, 5);
    }
};

TEST_F(edgesTest, refusals)
{
    drcEdgeFile* p = rect(0, 0, 500, 200);
    drcEdgeFile* d = geomGetLength(p, 1.0, 0);
    drcEdgeFile* q = rect(0, 0, 500, 200);
    // The two edge layers come from different polygon layers, p and q, so their union has no
    // single source to report.
    drcEdgeFile* orphan = geomOr(d, geomGetLength(q, 1.0, 0));
    ASSERT_TRUE(d && orphan);
    ASSERT_EQ(orphan->source(), nullptr);
    cv->dbCreateRect(cdb::Rect(0, 0, 10, 10), lib->tech()->createLayer("M1", "drawing", false), false);
    cv->update(false);
    drcEdgeFile* undirected = geomGetEdges("M1", "drawing", false, false);
    // Clears whatever error the setup left, so that the first case compares only its own message.
    takePyError();

    const std::string exactlyOne =
        "geomGetEdge: give exactly one of inside, outside, coincident, butting, over, not_over";
    struct Case {
        // The calls are wrapped so that they run in the loop, after the file count has been taken.
        std::function<drcEdgeFile*()> call;
        std::string text;
    } cases[] = {
        {[&] { return geomGetEdge(p, q, inside | outside); }, exactlyOne},
        {[&] { return geomGetEdge(p, q, 0); }, exactlyOne},
        {[&] { return geomGetEdge(p, d, inside); }, "geomGetEdge: the second layer must be a polygon layer"},
        {[&] { return geomGetEdge(undirected, q, inside); },
         "geomGetEdge: undirected edge layer; use a polygon layer or geomGetEdge output"},
        {[&] { return geomGetEdge(orphan, q, inside); },
         "geomGetEdge: edge layer has no single source polygon layer"},
        {[&] { return geomGetLength(p, -1, 0); }, "geomGetLength: length must be >= 0"},
        {[&] { return geomGetLengthRange(p, 0.3, 0.2, 0); }, "geomGetLengthRange: need 0 <= min <= max"},
    };
    // A refused call must not leave a new entry in g_edgeFiles.
    size_t files = g_edgeFiles.size();
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), nullptr);
        EXPECT_EQ(takePyError(), c.text);
    }
    EXPECT_EQ(g_edgeFiles.size(), files);
    // A null layer gives a null result without raising an error of its own.
    EXPECT_EQ(geomGetEdge(nullptr, q, inside), nullptr);
    EXPECT_EQ(takePyError(), "");
    // A layer without a source still passes a length selection; the result has none.
    drcEdgeFile* l = geomGetLength(orphan, 1.0, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->source(), nullptr);
}

TEST_F(edgesTest, lengths)
{
    drcEdgeFile* p = rect(0, 0, 500, 200);
    // Both slanted sides span 300 by 400, so they are exactly 500 long and can be matched by
    // equality. They are not at 45 degrees, so adding diagonal takes neither.
    drcEdgeFile* t = storedLayer({{g_id++, {{1000, 0}, {1600, 0}, {1300, 400}}}}, 5);
    const seg bottom{{0, 0}, {500, 0}}, right{{500, 0}, {500, 200}}, top{{500, 200}, {0, 200}},
        left{{0, 200}, {0, 0}};
    auto sorted = [](std::vector<seg> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    // With modifiers 0 the limits are strict: length 0.5 takes the 200 sides but not the 500 ones,
    // and the range 0.2 to 0.2 takes nothing until both ends are included.
    struct Case {
        const char* name;
        std::function<drcEdgeFile*()> call;
        std::vector<seg> expected;
    } cases[] = {
        {"shorter than 0.5", [&] { return geomGetLength(p, 0.5, 0); }, sorted({right, left})},
        {"equal to 0.5", [&] { return geomGetLength(p, 0.5, equals); }, sorted({bottom, top})},
        {"not equal", [&] { return geomGetLength(p, 0.5, not_equal); }, sorted({right, left})},
        {"at least 0.5", [&] { return geomGetLength(p, 0.5, greaterorequal); }, sorted({bottom, top})},
        {"exactly 0.2 by range", [&] { return geomGetLengthRange(p, 0.2, 0.2, greaterorequal | lessorequal); },
         sorted({right, left})},
        {"open range", [&] { return geomGetLengthRange(p, 0.2, 0.2, 0); }, {}},
        {"vertical only", [&] { return geomGetLength(p, 1.0, vertical); }, sorted({right, left})},
        {"slanted 500", [&] { return geomGetLength(t, 0.5, equals); },
         sorted({{{1600, 0}, {1300, 400}}, {{1300, 400}, {1000, 0}}})},
        {"slanted, not at 45 degrees", [&] { return geomGetLength(t, 0.5, equals | diagonal); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        drcEdgeFile* r = c.call();
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(runs(r), c.expected);
        EXPECT_EQ(r->kind(), efDirectedEdges);
        EXPECT_EQ(r->layerNum(), 5);
        EXPECT_EQ(geomGetCount(), int(c.expected.size()));
    }
}

TEST_F(edgesTest, edgesByRelation)
{
    drcEdgeFile* p = rect(0, 0, 500, 200);
    drcEdgeFile* b = rect(-100, -100, 300, 100); // covers the left part of the bottom edge
    // The edges are cut where they leave b: the bottom one at x = 300, and the left one, which
    // runs down, starts at y = 100.
    drcEdgeFile* inside_ = geomGetEdge(p, b, inside);
    ASSERT_NE(inside_, nullptr);
    EXPECT_EQ(inside_->source(), p);
    EXPECT_EQ(runs(inside_), (std::vector<seg>{{{0, 0}, {300, 0}}, {{0, 100}, {0, 0}}}));
    // Only 300 of the bottom edge's 500 units lie in b, yet whole_edge returns all of it;
    // horizontal drops the left edge.
    drcEdgeFile* whole = geomGetEdge(p, b, inside | whole_edge | horizontal);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(runs(whole), (std::vector<seg>{{{0, 0}, {500, 0}}}));
    // An edge layer from a length selection serves as first input. Both horizontal edges pass it,
    // then the bottom loses its part up to x = 300 and the top stays whole.
    drcEdgeFile* fromEdges = geomGetEdge(geomGetLength(p, 1.0, horizontal), b, outside);
    ASSERT_NE(fromEdges, nullptr);
    EXPECT_EQ(runs(fromEdges), (std::vector<seg>{{{300, 0}, {500, 0}}, {{500, 200}, {0, 200}}}));
}

} // namespace
