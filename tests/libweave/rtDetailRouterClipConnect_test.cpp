// Routing one net inside a clip: nearest connection first with ties to the
// terminal, boundary points pinned where the routing reached them, given
// pieces that cannot be joined left out of the failures, and the rescue of a
// stub from at most three pins, nearest first.

#include <gtest/gtest.h>

#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_clipnets.h"
#include "rt_connectscene.h"

namespace {

class rtDetailRouterClipConnect : public rtConnectScene {
protected:
    std::unique_ptr<Router> clipRouter()
    {
        auto r = router();
        r->m_batchMode = true;
        return r;
    }
    static Router::Piece given(const std::vector<rtPoint3>& pts)
    {
        Router::Piece p = rtPieceThrough(pts);
        p.trackAssigned = true;
        return p;
    }
};

} // namespace

// A lone terminal routes nothing; a lone given piece neither.
TEST_F(rtDetailRouterClipConnect, nothingToJoin)
{
    auto r = clipRouter();
    for (int pieces : {0, 1}) {
        Router::NetState ns;
        ns.net = net;
        if (pieces == 0)
            ns.terminals = {terminalAt(2000, 2000, 0, 0)};
        else
            ns.pieces = {given({{2000, 2000, 0}, {3000, 2000, 0}})};
        ns.failedPins = 5;
        r->clipConnect(ns, std::vector<unsigned char>(ns.terminals.size(), 0),
                       std::vector<unsigned char>(ns.pieces.size(), 0));
        EXPECT_EQ(ns.pieces.size(), size_t(pieces));
        EXPECT_EQ(ns.failedPins, 0);
    }
}

// A given piece exactly as near as a terminal waits for the terminal; a
// strictly nearer one goes first. Without terminals the first piece seeds
// the net and the second is joined to it.
TEST_F(rtDetailRouterClipConnect, orderOfJoins)
{
    pinAt(2000, 2000);
    pinAt(4000, 2000);
    // Terminal 1 lies 2000 from the seed terminal 0 at (2000, 2000); the
    // given M1 wire at height y (2000 to 2400, half width 30) lies y - 2030
    // from it.
    struct Case {
        const char* what;
        int y;
        bool pieceFirst;
    } cases[] = {
        {"tie: the terminal first", 4030, false},
        {"nearer piece first", 4029, true},
    };
    for (const Case& c : cases) {
        auto r = clipRouter();
        Router::NetState ns;
        ns.net = net;
        ns.terminals = {terminalAt(2000, 2000, 0, 0), terminalAt(4000, 2000, 0, 1)};
        ns.pieces = {given({{2000, c.y, 0}, {2400, c.y, 0}})};
        r->clipConnect(ns, {0, 0}, {0});
        ASSERT_GE(ns.pieces.size(), 3u) << c.what;
        EXPECT_EQ(ns.failedPins, 0) << c.what;
        // The first new piece starts at the terminal or at the given piece.
        EXPECT_EQ(ns.pieces[1].links.fromPin == 1, !c.pieceFirst) << c.what;
        EXPECT_EQ(ns.pieces[1].links.fromPiece == 0, c.pieceFirst) << c.what;
        EXPECT_TRUE(ns.pieces[0].taPendingNet) << c.what;
    }
}

// Without terminals: the first given piece seeds the net, the second joins.
TEST_F(rtDetailRouterClipConnect, piecesOnly)
{
    auto r = clipRouter();
    Router::NetState ns;
    ns.net = net;
    ns.pieces = {given({{2000, 2000, 0}, {3000, 2000, 0}}), given({{5000, 5000, 0}, {6000, 5000, 0}})};
    r->clipConnect(ns, {}, {0, 0});
    ASSERT_EQ(ns.pieces.size(), 3u);
    EXPECT_TRUE(ns.pieces[0].taPendingNet);
    EXPECT_TRUE(ns.pieces[1].taPendingNet);
    EXPECT_EQ(ns.pieces[2].links.fromPiece, 1);
    EXPECT_EQ(ns.pieces[2].links.toPiece, 0);
}

// A boundary point offering two access points is pinned to the one the
// route covers, and only it stays; with a single access point it is left.
TEST_F(rtDetailRouterClipConnect, reachedPointIsPinned)
{
    pinAt(2000, 2000);
    for (bool two : {true, false}) {
        auto r = clipRouter();
        Router::NetState ns;
        ns.net = net;
        Router::Terminal bp = terminalAt(6000, 2400, 0, 1);
        bp.access = {{6000, 2400, 0}};
        if (two)
            bp.access.push_back({6000, 2000, 0});
        ns.terminals = {terminalAt(2000, 2000, 0, 0), bp};
        r->clipConnect(ns, {0, 1}, {});
        ASSERT_EQ(ns.pieces.size(), 1u);
        const Router::Terminal& t = ns.terminals[1];
        ASSERT_EQ(t.access.size(), 1u) << two;
        const rtPoint3 a = t.access[0];
        EXPECT_EQ(t.point, Point(a.x, a.y));
        EXPECT_TRUE(r->pieceCovers(ns.pieces[0], a.z, t.point)) << two;
        if (!two) {
            EXPECT_EQ(t.point, Point(6000, 2400));
        }
    }
}

// A stub fenced in by another net's metal: its join fails without counting
// as a failed pin, and the rescue tries the three nearest real pins, nearest
// first (each failure lists its start), never a boundary point's terminal.
TEST_F(rtDetailRouterClipConnect, stubRescueTriesThreeNearestPins)
{
    fence(10000, 10000, 600);
    const int xs[5] = {6000, 2000, 4000, 5000, 3000};
    for (int x : xs)
        pinAt(x, 6000);
    auto r = clipRouter();
    Router::NetState ns;
    ns.net = net;
    std::vector<unsigned char> isPoint;
    for (int k = 0; k < 5; ++k) {
        ns.terminals.push_back(terminalAt(xs[k], 6000, 0, k));
        isPoint.push_back(0);
    }
    // A boundary point nearer the stub than any pin.
    ns.terminals.push_back(terminalAt(8000, 6000, 0, 5));
    isPoint.push_back(1);
    ns.pieces = {given({{9900, 10000, 0}, {10100, 10000, 0}})};
    const int before = r->st().clipFirstCounters.stubsNotJoined;
    r->clipConnect(ns, isPoint, {1});
    EXPECT_EQ(r->st().clipFirstCounters.stubsNotJoined - before, 1);
    EXPECT_EQ(r->st().clipFirstCounters.stubsJoinedFromPins, 0);
    EXPECT_FALSE(ns.pieces[0].taPendingNet);
    EXPECT_EQ(ns.failedPins, 0);
    // The pins joined each other; the rescue tried 6000, 5000, 4000.
    // Each failed try lists its start and the stub it aimed at.
    ASSERT_EQ(ns.failedTerminals.size(), 6u);
    EXPECT_EQ(ns.failedTerminals[0].point, Point(6000, 6000));
    EXPECT_EQ(ns.failedTerminals[2].point, Point(5000, 6000));
    EXPECT_EQ(ns.failedTerminals[4].point, Point(4000, 6000));
    for (size_t k = 1; k < 6; k += 2)
        EXPECT_EQ(ns.failedTerminals[k].piece, 0);
}
