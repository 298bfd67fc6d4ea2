// Committing a clip's routing of one net: the new pieces become the net's,
// their links are translated, and each boundary point is fixed, moved or
// lost at the first commit that touches it.

#include <gtest/gtest.h>

#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rt_clipnets.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

// One net and one boundary point on the vertical edge line x = 1000 at
// (1000, 500) on M1; the net's own state starts with one piece.
class rtDetailRouterClipCommit : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(-1000, -1000, 30000, 30000), 4079, false);
        buildTech();
        router = std::make_unique<Router>(cv, rt, nullptr);
        net = cv->dbCreateNet("N1");
        reset();
    }
    // The net with its one piece, the point unfixed and untouched.
    void reset()
    {
        router->m_nets.clear();
        router->m_boundaryPoints.points.clear();
        Router::NetState ns;
        ns.net = net;
        ns.pieces.push_back(rtPieceThrough({{0, 0, 0}, {200, 0, 0}}));
        router->m_nets.push_back(ns);
        Router::BoundaryPoint p;
        p.net = 0;
        p.layer = 0;
        p.vertical = 1;
        p.x = 1000;
        p.y = 500;
        p.onTrack = 1;
        router->m_boundaryPoints.points.push_back(p);
        router->m_boundaryPoints.pointTouches.assign(1, 0);
        pointPiece.assign(1, -1);
    }
    // A clip net with a real pin (net terminal 3) and the point as terminal
    // 1, whose access points are the point and one track above it; pieces
    // given (each a given piece with its net piece and stub point) then new.
    Router::ClipNet clipNet(std::vector<Router::Piece> given, std::vector<int> pieceOf, std::vector<int> stubOf,
                            std::vector<Router::Piece> fresh)
    {
        Router::ClipNet cn;
        cn.net = 0;
        cn.state.net = router->m_nets[0].net;
        cn.state.terminals.push_back(Router::Terminal{Point(600, 500), 0, {{600, 500, 0}}, 0, -1});
        cn.state.terminals.push_back(
            Router::Terminal{Point(1000, 500), 0, {{1000, 500, 0}, {1000, 700, 0}}, 1, -1});
        cn.pinOf = {3, -1};
        cn.pointOf = {-1, 0};
        cn.givenPieces = given.size();
        for (Router::Piece& p : given) {
            p.trackAssigned = true;
            cn.state.pieces.push_back(std::move(p));
        }
        cn.pieceOf = std::move(pieceOf);
        cn.stubPointOf = std::move(stubOf);
        for (Router::Piece& p : fresh) {
            p.commitPending = true;
            cn.state.pieces.push_back(std::move(p));
        }
        return cn;
    }
    Router::BoundaryPoint& point() { return router->m_boundaryPoints.points[0]; }
    std::unique_ptr<Router> router;
    cdb::net* net = nullptr;
    std::vector<int> pointPiece;
};

} // namespace

// Wires count half their width around the centre line, borders included;
// vias count by their master's shape on the layer, a variant out of range by
// the chosen via.
TEST_F(rtDetailRouterClipCommit, pieceCovers)
{
    Router::Piece wire = rtPieceThrough({{0, 0, 0}, {100, 0, 0}});
    Router::Piece via;
    via.path.vias.push_back(rtRoutedPath::Via{0, Point(500, 500), 7});
    struct Case {
        const char* what;
        const Router::Piece* piece;
        int layer;
        Point p;
        bool covers;
    } cases[] = {
        {"on the line", &wire, 0, Point(50, 0), true},
        {"half width above", &wire, 0, Point(50, 30), true},
        {"past half width", &wire, 0, Point(50, 31), false},
        {"beyond the end by half", &wire, 0, Point(130, 0), true},
        {"other layer", &wire, 1, Point(50, 0), false},
        {"via lower pad", &via, 0, Point(550, 530), true},
        {"via lower pad, outside", &via, 0, Point(551, 500), false},
        {"via upper pad", &via, 1, Point(530, 550), true},
        {"via upper pad is narrow", &via, 1, Point(550, 500), false},
        {"layer above the via", &via, 2, Point(500, 500), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(router->pieceCovers(*c.piece, c.layer, c.p), c.covers) << c.what;
}

TEST_F(rtDetailRouterClipCommit, piecesTouch)
{
    const Router::Piece a = rtPieceThrough({{0, 0, 0}, {100, 0, 0}});
    struct Case {
        const char* what;
        std::vector<rtPoint3> b;
        bool touch;
    } cases[] = {
        {"abutting ends", {{160, 0, 0}, {300, 0, 0}}, true},
        {"a gap of one", {{161, 0, 0}, {300, 0, 0}}, false},
        {"side by side, abutting", {{0, 60, 0}, {100, 60, 0}}, true},
        {"other layer", {{50, 0, 1}, {50, 300, 1}}, false},
        {"through a via pad", {{180, 0, 0}, {180, 0, 1}, {180, 300, 1}}, true},
        {"a via pad apart", {{181, 0, 0}, {181, 0, 1}, {181, 300, 1}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(router->piecesTouch(a, rtPieceThrough(c.b)), c.touch) << c.what;
}

// The first touching commit fixes the point: moved to the access point the
// routing covered on the edge line, lost when none, or with the nearest
// reach moved onto the routing. Pins map to the net's own terminals.
TEST_F(rtDetailRouterClipCommit, firstTouchFixesMovesOrLoses)
{
    struct Case {
        const char* what;
        std::vector<rtPoint3> route;
        bool nearest;
        bool lost;
        Point at;
    } cases[] = {
        {"reached one track up", {{600, 500, 0}, {600, 700, 0}, {1000, 700, 0}}, false, false, Point(1000, 700)},
        {"reached in place", {{600, 500, 0}, {1000, 500, 0}}, false, false, Point(1000, 500)},
        {"short of the line", {{600, 500, 0}, {900, 500, 0}}, false, true, Point(1000, 500)},
        {"short, nearest reach", {{600, 500, 0}, {900, 500, 0}}, true, false, Point(900, 500)},
    };
    for (const Case& c : cases) {
        reset();
        router->m_options.clipCommitFlagB = c.nearest;
        Router::ClipNet cn = clipNet({}, {}, {}, {rtPieceThrough(c.route, {0, 1, -1, -1})});
        router->clipCommit(cn, pointPiece);
        const Router::NetState& ns = router->m_nets[0];
        ASSERT_EQ(ns.pieces.size(), 2u) << c.what;
        const Router::Piece& p = ns.pieces[1];
        EXPECT_EQ(p.links.fromPin, 3) << c.what;
        EXPECT_EQ(p.links.toPin, -1) << c.what;
        EXPECT_FALSE(p.commitPending) << c.what;
        EXPECT_FALSE(p.objects.empty()) << c.what;
        EXPECT_EQ(ns.wireLength, p.path.wireLength) << c.what;
        EXPECT_EQ(point().fixed, 1) << c.what;
        EXPECT_EQ(point().lost, c.lost ? 1 : 0) << c.what;
        EXPECT_EQ(Point(point().x, point().y), c.at) << c.what;
        EXPECT_EQ(pointPiece[0], c.lost ? -1 : 1) << c.what;
        EXPECT_EQ(router->m_boundaryPoints.pointTouches[0], 1) << c.what;
    }
}

// Two new pieces at one unfixed point: the first fixes it, the second links
// to the recorded piece only when their metal touches.
TEST_F(rtDetailRouterClipCommit, secondPieceLinksOnlyWhenTouching)
{
    for (bool touching : {true, false}) {
        reset();
        const int end = touching ? 1000 : 1200;
        Router::ClipNet cn = clipNet({}, {}, {},
                                     {rtPieceThrough({{600, 500, 0}, {1000, 500, 0}}, {0, 1, -1, -1}),
                                      rtPieceThrough({{end, 900, 0}, {end, 500, 0}}, {-1, 1, -1, -1})});
        router->clipCommit(cn, pointPiece);
        const Router::NetState& ns = router->m_nets[0];
        ASSERT_EQ(ns.pieces.size(), 3u);
        EXPECT_EQ(pointPiece[0], 1);
        EXPECT_EQ(ns.pieces[2].links.toPin, -1);
        EXPECT_EQ(ns.pieces[2].links.toPiece, touching ? 1 : -1) << touching;
        EXPECT_EQ(router->m_boundaryPoints.pointTouches[0], 2);
    }
}

// The other side's clip gets the fixed point as a stub: joining it counts a
// second touch, a link to the stub or to a track-assigned part becomes a link
// to the net's piece it stands for, and a used part stays the net's routing.
TEST_F(rtDetailRouterClipCommit, joinedFromBothSides)
{
    Router::ClipNet first = clipNet({}, {}, {}, {rtPieceThrough({{600, 500, 0}, {1000, 500, 0}}, {0, 1, -1, -1})});
    router->clipCommit(first, pointPiece);
    ASSERT_EQ(pointPiece[0], 1);

    // The next clip: a stub at the point (given 0) and a part of the net's
    // track-assigned piece 0 (given 1); the point is no terminal there.
    Router::Piece stub = rtPieceThrough({{1000, 500, 0}, {1000, 500, 0}});
    stub.taPendingNet = true;
    Router::Piece part = rtPieceThrough({{1000, 0, 0}, {1200, 0, 0}});
    part.taPendingNet = true;
    Router::ClipNet second = clipNet({stub, part}, {1, 0}, {0, -1},
                                     {rtPieceThrough({{1400, 500, 0}, {1000, 500, 0}}, {0, -1, 0, -1}),
                                      rtPieceThrough({{1400, 500, 1}, {1400, 0, 1}}, {-1, -1, 1, 2})});
    second.pointOf = {-1, -1};
    router->clipCommit(second, pointPiece);
    const Router::NetState& ns = router->m_nets[0];
    ASSERT_EQ(ns.pieces.size(), 4u);
    EXPECT_EQ(router->m_boundaryPoints.pointTouches[0], 2);
    EXPECT_EQ(ns.pieces[2].links.toPiece, 1);
    EXPECT_EQ(ns.pieces[3].links.toPiece, 0);
    EXPECT_EQ(ns.pieces[3].links.fromPiece, 2);
    EXPECT_TRUE(ns.pieces[0].taPendingNet);
    EXPECT_EQ(pointPiece[0], 1);
    EXPECT_EQ(Point(point().x, point().y), Point(1000, 500));
}
