// Finishing a net routed piece by piece: touching pieces linked, end
// segments on one line merged into butt joints, failed pins recounted.

#include <gtest/gtest.h>

#include <vector>

#include "rtDetailRouter.h"
#include "rtSplitPath.h"
#include "rt_clipnets.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtDetailRouterJoints : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(-1000, -1000, 30000, 30000), 4079, false);
        buildTech();
        router = std::make_unique<Router>(cv, rt, nullptr);
    }
    Router::NetState netOf(std::vector<Router::Piece> pieces, std::vector<Router::Terminal> terminals = {})
    {
        Router::NetState ns;
        ns.net = cv->dbCreateNet(("N" + std::to_string(++nets)).c_str());
        ns.pieces = std::move(pieces);
        ns.terminals = std::move(terminals);
        for (const Router::Piece& p : ns.pieces)
            ns.wireLength += p.path.wireLength;
        return ns;
    }
    std::unique_ptr<Router> router;
    int nets = 0;
};

} // namespace

// d runs (0,0)-(100,0) on M1; e ends at w with its next point at b on the
// same line. Merged only with w in [0, 100] and b beyond 100, never when e
// is a lone two-point segment, never at a via, a terminal or an access point.
TEST_F(rtDetailRouterJoints, mergeJoints)
{
    struct Case {
        const char* what;
        int w, b;
        bool eVia;
        int terminalAt; // 0 none, 1 at e's end, 2 access point at d's end
        int merged;
    } cases[] = {
        {"inside", 80, 250, true, 0, 1},
        {"at d's end", 100, 250, true, 0, 1},
        {"at d's start", 0, 250, true, 0, 1},
        {"before d", -10, 250, true, 0, 0},
        {"beyond d", 110, 250, true, 0, 0},
        {"b at v", 80, 100, true, 0, 0},
        {"b short of v", 80, 90, true, 0, 0},
        {"lone segment", 80, 250, false, 0, 0},
        {"terminal at e's end", 80, 250, true, 1, 0},
        {"access at d's end", 80, 250, true, 2, 0},
    };
    for (const Case& c : cases) {
        std::vector<rtPoint3> e{{c.b, 0, 0}, {c.w, 0, 0}};
        if (c.eVia)
            e.insert(e.begin(), rtPoint3{c.b, 0, 1});
        std::vector<Router::Terminal> terms{Router::Terminal{Point(5000, 5000), 0, {}, 0, -1}};
        if (c.terminalAt == 1)
            terms.push_back(Router::Terminal{Point(c.w, 0), 0, {}, 1, -1});
        if (c.terminalAt == 2)
            terms[0].access.push_back({100, 0, 0});
        Router::NetState ns = netOf({rtPieceThrough({{0, 0, 0}, {100, 0, 0}}), rtPieceThrough(e)}, terms);
        const int64_t length = ns.wireLength;
        std::vector<unsigned char> changed{0};
        EXPECT_EQ(router->mergeJoints(ns, &changed), c.merged) << c.what;
        ASSERT_EQ(changed.size(), 2u);
        EXPECT_EQ(changed, (std::vector<unsigned char>(2, c.merged))) << c.what;
        if (!c.merged)
            continue;
        EXPECT_EQ(ns.pieces[0].path.points3.back(), (rtPoint3{c.b, 0, 0})) << c.what;
        EXPECT_EQ(ns.pieces[0].path.wires[0].points.back(), Point(c.b, 0));
        EXPECT_EQ(ns.pieces[1].path.points3.size(), 2u);
        EXPECT_TRUE(ns.pieces[1].path.wires.empty());
        EXPECT_EQ(ns.wireLength, length + std::abs(c.b - 100) - std::abs(c.w - c.b));
        EXPECT_EQ(ns.pieces[0].path.wireLength + ns.pieces[1].path.wireLength, ns.wireLength);
    }
}

// Without a changed list the merged pieces are made again in the design.
TEST_F(rtDetailRouterJoints, mergeJointsRemakesTheDesign)
{
    Router::NetState ns = netOf({rtPieceThrough({{0, 0, 0}, {100, 0, 0}}), rtPieceThrough({{250, 0, 1}, {250, 0, 0}, {80, 0, 0}})});
    for (Router::Piece& p : ns.pieces)
        router->commitPiece(ns, p);
    EXPECT_EQ(router->mergeJoints(ns, nullptr), 1);
    ASSERT_EQ(ns.pieces[0].objects.size(), 1u);
    EXPECT_EQ(cv->getNumShapes(m1), 1);
    EXPECT_EQ(cv->getNumViaInsts(), 1);
    EXPECT_EQ(ns.pieces[0].objects[0]->bBox(), Rect(-30, -30, 280, 30));
}

// Links only between pieces whose metal meets on one layer; a piece linked
// at both ends is never given another link.
TEST_F(rtDetailRouterJoints, joinTouching)
{
    const std::vector<Router::Terminal> terms{Router::Terminal{Point(0, 0), 0, {}, 0, -1},
                                              Router::Terminal{Point(300, 0), 0, {}, 1, -1}};
    struct Case {
        const char* what;
        std::vector<rtPoint3> second;
        rtPieceLink links;
        int fromPiece;
    } cases[] = {
        // The first piece's M1 metal ends at x = 130.
        {"edge touch", {{160, 0, 0}, {300, 0, 0}}, {-1, 1, -1, -1}, 0},
        {"other layer", {{50, 0, 2}, {300, 0, 2}}, {-1, 1, -1, -1}, -1},
        {"apart", {{161, 0, 0}, {300, 0, 0}}, {-1, 1, -1, -1}, -1},
        {"linked both ends", {{160, 0, 0}, {300, 0, 0}}, {-1, 1, -1, 5}, 5},
    };
    for (const Case& c : cases) {
        Router::NetState ns = netOf({rtPieceThrough({{0, 0, 0}, {100, 0, 0}}, {0, -1, -1, -1}), rtPieceThrough(c.second, c.links)},
                                    terms);
        const int before = router->m_stats.clipFirstCounters.touchJoins;
        router->joinTouching(ns);
        EXPECT_EQ(ns.pieces[1].links.fromPiece, c.fromPiece) << c.what;
        EXPECT_EQ(ns.pieces[0].links.toPiece, -1) << c.what;
        EXPECT_EQ(router->m_stats.clipFirstCounters.touchJoins - before, c.fromPiece == 0 ? 1 : 0) << c.what;
    }
    Router::NetState one = netOf({rtPieceThrough({{0, 0, 0}, {100, 0, 0}})}, terms);
    router->joinTouching(one);
    EXPECT_EQ(one.pieces[0].links.fromPiece, -1);
}

// Pins outside the main part fail, with squares of 3 largest pitches.
TEST_F(rtDetailRouterJoints, netFailures)
{
    std::vector<Router::Terminal> terms;
    for (int t = 0; t < 3; ++t)
        terms.push_back(Router::Terminal{Point(1000 * t, 0), 0, {}, t, -1});
    Router::NetState ns = netOf({}, terms);
    ns.failBoxes = {Rect(0, 0, 1, 1)};
    router->netFailures(ns);
    EXPECT_EQ(ns.failedPins, 2);
    EXPECT_EQ(ns.failedRuns, 1);
    ASSERT_EQ(ns.failBoxes.size(), 2u);
    EXPECT_EQ(ns.failBoxes[0], Rect(1000 - 1200, -1200, 1000 + 1200, 1200));
    EXPECT_EQ(ns.failedTerminals[1].point, Point(2000, 0));

    ns.pieces.push_back(rtPieceThrough({{0, 0, 0}, {1000, 0, 0}}, {0, 1, -1, -1}));
    ns.pieces.push_back(rtPieceThrough({{1000, 0, 0}, {2000, 0, 0}}, {2, -1, 0, -1}));
    router->netFailures(ns);
    EXPECT_EQ(ns.failedPins, 0);
    EXPECT_TRUE(ns.failBoxes.empty());
    EXPECT_EQ(ns.failedRuns, 1);
}
