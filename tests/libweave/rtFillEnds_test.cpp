// Removing line ends that face the net's own metal on M1 (width 60, spacing
// 70, end-of-line space 100 below width 70 within 20): trims back to a pad,
// fills up to facing metal, what stops a fill, the second round, find mode,
// and random stubs checked on a raster of the net's metal.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rt_checkbrute.h"
#include "rt_connectivity.h"
#include "rt_fillnet.h"
#include "rt_rasterends.h"
#include "rt_filldesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;
using WireList = std::vector<std::pair<Point, Point>>;

void eolRule(rtLayer& l, int space)
{
    l.m_eolSpace = space;
    l.m_eolWidth = 70;
    l.m_eolWithin = 20;
}

class rtFillEnds : public rtFillDesign {
protected:
    void SetUp() override
    {
        rtFillDesign::SetUp();
        eolRule(rt.m_layers[0], 100);
    }
};

std::vector<Rect> shiftedAll(std::vector<Rect> rects, int dx, int dy)
{
    for (Rect& r : rects)
        r = Rect(r.x1 + dx, r.y1 + dy, r.x2 + dx, r.y2 + dy);
    return rects;
}

std::vector<Rect> plus(std::vector<Rect> a, const std::vector<Rect>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(rtFillEnds, cases)
{
    // A vertical wire from (0, 0) to (0, 500): its drawn end is the edge
    // y = 530 over x -30..30.
    const std::pair<Point, Point> up{Point(0, 0), Point(0, 500)};
    const Rect padAbove(-200, 590, 200, 700);
    // A pad the wire's end overshoots by 10, and own metal 70 beyond.
    const Rect padUnder(-100, 400, 100, 520), beyond(-200, 600, 200, 700);
    struct Case {
        const char* name;
        WireList wires;
        std::vector<Rect> pins;
        std::vector<Rect> others;
        int eolSpace;
        bool trim;
        int removed;
        int left;
        Rect filled;   // a box the net's metal covers after, not before
        Rect lost;     // where metal may go (a trimmed stub)
        int endPoint;  // the wire's last y after, when trimmed
    };
    const std::vector<Case> cases = {
        {"no end-of-line rule", {up}, {padAbove}, {}, 0, true, 0, 0, Rect(), Rect(), 500},
        {"end 60 below own pad", {up}, {padAbove}, {}, 100, true, 1, 0, Rect(-30, 530, 30, 590), Rect(), 500},
        {"end overshooting a pad is trimmed",
         {up},
         {padUnder, beyond},
         {},
         100,
         true,
         1,
         0,
         Rect(),
         Rect(-30, 520, 30, 530),
         490},
        {"without trimming the overshoot is filled",
         {up},
         {padUnder, beyond},
         {},
         100,
         false,
         1,
         0,
         Rect(-30, 530, 30, 600),
         Rect(),
         500},
        {"a trim past the other point is a fill",
         {{Point(0, 495), Point(0, 500)}},
         {padUnder, beyond},
         {},
         100,
         true,
         1,
         0,
         Rect(-30, 530, 30, 600),
         Rect(),
         500},
        // The pad reaches the end's line 10 to its side: the notch between
        // them is filled down to where the wire's metal is deep enough.
        {"own pad beside the end",
         {{Point(0, 0), Point(0, 470)}},
         {Rect(40, 300, 150, 600)},
         {},
         100,
         true,
         1,
         0,
         Rect(30, 310, 40, 500),
         Rect(),
         470},
        // Both ends face each other: the second fill is already covered.
        {"two ends facing each other",
         {up, {Point(0, 620), Point(0, 1000)}},
         {},
         {},
         100,
         true,
         1,
         0,
         Rect(-30, 530, 30, 590),
         Rect(),
         500},
        {"other net near", {up}, {padAbove}, {Rect(90, 540, 200, 580)}, 100, true, 0, 1, Rect(), Rect(), 500},
        // One end is filled in the first round and the other blocked in
        // both: only the second round's leftover counts.
        {"second round",
         {up, {Point(1000, 0), Point(1000, 500)}},
         {padAbove, Rect(800, 590, 1200, 700)},
         {Rect(1090, 540, 1200, 580)},
         100,
         true,
         1,
         1,
         Rect(-30, 530, 30, 590),
         Rect(),
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase(c.others, c.pins);
        eolRule(rt.m_layers[0], c.eolSpace);
        Router r(cv, rt, &db.db);
        r.m_options.trimLineEnds = c.trim;
        ns.pieces.clear();
        for (const auto& w : c.wires)
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        const std::vector<Rect> before = plus(rtFillDrawn(rt, ns, 0), c.pins);
        const Router::NetState saved = ns;

        int left = 0;
        t_FillFind = true;
        EXPECT_EQ(r.fillNetEnds(ns, left, false), c.removed + c.left > 0 ? 1 : 0);
        t_FillFind = false;
        EXPECT_EQ(left, 0);
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            EXPECT_TRUE(samePath(ns.pieces[k].path, saved.pieces[k].path));

        EXPECT_EQ(r.fillNetEnds(ns, left, false), c.removed);
        EXPECT_EQ(left, c.left);
        const std::vector<Rect> after = plus(rtFillDrawn(rt, ns, 0), c.pins);
        // Metal goes only where a trimmed stub was.
        EXPECT_EQ(judge::area(judge::difference(judge::difference(rtFillUnion(before), rtFillUnion(after)),
                                                rtFillUnion({c.lost}))),
                  0.0);
        if (c.lost.x1 < c.lost.x2) {
            EXPECT_FALSE(rtFillInside(c.lost, after));
        }
        if (c.filled.x1 < c.filled.x2) {
            EXPECT_TRUE(rtFillInside(c.filled, after));
            EXPECT_FALSE(rtFillInside(c.filled, before));
        }
        EXPECT_EQ(ns.pieces[0].path.wires[0].points.back().y, c.endPoint);
        // The raster of the metal keeps exactly the ends left.
        rtLayer l = rt.m_layers[0];
        if (c.eolSpace > 0) {
            EXPECT_EQ(rtRasterEnds(l, shiftedAll(after, 500, 500), 2000).size(), size_t(c.left));
        }
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            EXPECT_EQ(ns.pieces[k].path.fillCount, 0);
        dropCase();
    }
}

// A layer whose metal is all pin shapes gets nothing; commit writes the
// net again after a trim.
TEST_F(rtFillEnds, pinsAloneAndCommit)
{
    for (const Rect& p : {Rect(-30, 0, 30, 530), Rect(-200, 590, 200, 700)}) {
        cdb::pin* pin = cv->dbCreatePin(std::to_string(p.x1).c_str(), net, INOUT);
        cv->dbCreatePort(pin, cv->dbCreateRect(p, pin1, false));
    }
    cv->update(false);
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(1, Point(5000, 0), Point(5000, 500)));
    int left = 0;
    EXPECT_EQ(r.fillNetEnds(ns, left, true), 0);
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(ns.pieces[0].objects.empty());

    ns.pieces.push_back(rtFillPiece(0, Point(0, 500), Point(0, 540)));
    EXPECT_EQ(r.fillNetEnds(ns, left, true), 1);
    EXPECT_EQ(left, 0);
    for (const Router::Piece& p : ns.pieces)
        EXPECT_FALSE(p.objects.empty());
}

// Random rows of stubs: below a spine, stubs whose ends stop short of it
// (filled up to it), and above it, stubs overshooting a pad (pulled back).
// Other nets' blocks are kept clean of the net. Every end the raster sees
// is removed or left; nothing new appears; metal is lost only in the
// overshoots; the layout stays clean between nets; pins stay joined.
TEST_F(rtFillEnds, randomStubsAgainstRaster)
{
    std::mt19937 rng(5316);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int removedTotal = 0, leftTotal = 0;
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        Layout lay;
        ASSERT_NO_FATAL_FAILURE(freshLayout("TOP" + std::to_string(round), lay));
        cdb::cellView* top = lay.top;
        cdb::net *n = lay.net, *o = lay.other;
        rtTech& tech = lay.tech;
        eolRule(tech.m_layers[0], 100);
        Router::NetState state;
        state.net = n;
        std::vector<Rect> pinRects, overshoots, nearBlocks;
        std::vector<std::pair<Rect, Point>> padWires;
        int ends = 0, pairs = 0, trims = 0, x = 100;
        const int stubs = uni(2, 7);
        for (int k = 0; k < stubs; ++k, x += 220) {
            if (uni(0, 1) == 0) {
                // Below the spine: a wire hanging from it (drawn down to
                // y -130) and a stub from below whose end stops d short of
                // it. Both ends face each other; one fill removes both.
                const int d = uni(60, 140);
                state.pieces.push_back(rtFillPiece(0, Point(x, 0), Point(x, -100)));
                state.pieces.push_back(rtFillPiece(0, Point(x, -700), Point(x, -160 - d)));
                if (d < 100) {
                    ends += 2;
                    ++pairs;
                }
                // Beside a deep gap, another net's strip 55 from the fill
                // box but 70 from the metal (diagonally): the pair is left.
                if (d >= 90 && d < 100 && uni(0, 1) == 0)
                    nearBlocks.emplace_back(x + 85, -131 - d / 2, x + 105, -129 - d / 2);
            } else {
                // Above: a pad g above the spine's top (y 30), the wire's
                // drawn end o below the pad.
                const int g = uni(40, 95), o = uni(1, 29);
                const Rect pad(x - 100, 30 + g, x + 100, 30 + g + 120);
                pinRects.push_back(pad);
                state.pieces.push_back(rtFillPiece(0, Point(x, 30 + g + 400), Point(x, 30 + g - o + 30)));
                overshoots.emplace_back(x - 30, pad.y1 - o, x + 30, pad.y1);
                padWires.emplace_back(pad, Point(x, 30 + g + 300));
                ends += 1;
                ++trims;
            }
        }
        state.pieces.insert(state.pieces.begin(), rtFillPiece(0, Point(0, 0), Point(x, 0)));
        pinRects.emplace_back(-100, -40, 0, 40);
        pinRects.emplace_back(x, -40, x + 100, 40);
        for (size_t k = 0; k < pinRects.size(); ++k) {
            cdb::pin* p = top->dbCreatePin(("P" + std::to_string(k)).c_str(), n, INOUT);
            top->dbCreatePort(p, top->dbCreateRect(pinRects[k], pin1, false));
        }
        const std::vector<Rect> before = plus(rtFillDrawn(tech, state, 0), pinRects);
        // Other nets' blocks: random ones a spacing away from the net's
        // metal in both axes (never near a fill), and the strips beside deep
        // gaps when they are a spacing away (Euclidean).
        auto apart = [&](const Rect& b, bool euclid) {
            return std::all_of(before.begin(), before.end(), [&](const Rect& m) {
                const int64_t dx = std::max({0, m.x1 - b.x2, b.x1 - m.x2});
                const int64_t dy = std::max({0, m.y1 - b.y2, b.y1 - m.y2});
                return euclid ? dx * dx + dy * dy >= 70 * 70 : std::max(dx, dy) >= 70;
            });
        };
        for (int tries = 0; tries < 40; ++tries) {
            const int bx = uni(-300, x + 300), by = uni(-800, 700);
            const Rect b(bx, by, bx + uni(20, 200), by + uni(20, 200));
            if (apart(b, false))
                rect(top, b, m1, o);
        }
        int blocked = 0;
        for (const Rect& b : nearBlocks)
            if (apart(b, true)) {
                rect(top, b, m1, o);
                ++blocked;
            }
        top->update(false);

        rtRouteDBSetup rdb;
        Router r(top, tech, &rdb.db);
        r.commitNet(state);
        const rtLayer& l = tech.m_layers[0];
        const std::vector<rtRasterEndKey> endsBefore = rtRasterEnds(l, shiftedAll(before, 500, 1000), 2400);
        ASSERT_EQ(endsBefore.size(), size_t(ends));
        ASSERT_TRUE(rtBruteShortsAndSpacing(tech, rtBruteShapes(tech, {n, o})).empty());

        int left = 0;
        const int removed = r.fillNetEnds(state, left, true);
        // One fill removes both ends of a pair; a blocked pair leaves both.
        EXPECT_EQ(removed, pairs - blocked + trims);
        EXPECT_EQ(left, 2 * blocked);
        const std::vector<Rect> after = plus(rtFillDrawn(tech, state, 0), pinRects);
        const std::vector<rtRasterEndKey> endsAfter = rtRasterEnds(l, shiftedAll(after, 500, 1000), 2400);
        EXPECT_EQ(endsAfter.size(), size_t(left));
        for (const rtRasterEndKey& e : endsAfter)
            EXPECT_NE(std::find(endsBefore.begin(), endsBefore.end(), e), endsBefore.end());
        EXPECT_EQ(judge::area(judge::difference(judge::difference(rtFillUnion(before), rtFillUnion(after)),
                                                rtFillUnion(overshoots))),
                  0.0);
        EXPECT_TRUE(rtBruteShortsAndSpacing(tech, rtBruteShapes(tech, {n, o})).empty());
        rtNetConnectivity conn(top, tech, n);
        EXPECT_TRUE(conn.joined(0, Point(-50, 0), 0, Point(x + 50, 0)));
        for (const auto& pw : padWires)
            EXPECT_TRUE(conn.joined(0, Point(pw.first.x1 + 10, pw.first.y1 + 10), 0, pw.second));
        removedTotal += removed;
        leftTotal += left;
    }
    EXPECT_GT(removedTotal, 20);
    EXPECT_GT(leftTotal, 2);
}
