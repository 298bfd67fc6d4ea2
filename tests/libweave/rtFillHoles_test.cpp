// Filling holes enclosed by one net's metal on M1 (width 60, spacing 70):
// which holes qualify, where the wires go, what stops a fill, the grid
// limit, find mode, and random rings checked by Boost.Polygon.

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtFixedShapes.h"
#include "rt_checkbrute.h"
#include "rt_connectivity.h"
#include "rt_fillnet.h"
#include "rt_filldesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;
using WireList = std::vector<std::pair<Point, Point>>;

class rtFillHoles : public rtFillDesign {
protected:
    // The net's drawn metal on M1: its pieces' wires and its pin shapes.
    std::vector<Rect> metal(const std::vector<Rect>& pins) const
    {
        std::vector<Rect> out = rtFillDrawn(rt, ns, 0);
        out.insert(out.end(), pins.begin(), pins.end());
        return out;
    }
};

// The four sides of a ring of wires on the centre lines of (x0, y0, x1, y1):
// bottom, right, top, left.
WireList ringWires(int x0, int y0, int x1, int y1)
{
    return {{Point(x0, y0), Point(x1, y0)},
            {Point(x1, y0), Point(x1, y1)},
            {Point(x1, y1), Point(x0, y1)},
            {Point(x0, y1), Point(x0, y0)}};
}

WireList joined(WireList a, const WireList& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace

TEST_F(rtFillHoles, cases)
{
    struct Case {
        const char* name;
        WireList wires;
        std::vector<Rect> pins;
        std::vector<Rect> others;
        bool anyHole;
        int filled;
        int left;
        int receiver; // the piece that gains the wires
    };
    // An L-shaped hole: the outline runs around an L 40 wide in both arms.
    const WireList lRing = {{Point(0, 0), Point(400, 0)},     {Point(400, 0), Point(400, 100)},
                            {Point(400, 100), Point(100, 100)}, {Point(100, 100), Point(100, 300)},
                            {Point(100, 300), Point(0, 300)},   {Point(0, 300), Point(0, 0)}};
    const std::vector<Case> cases = {
        // The inside is 40 by 240: narrower than the spacing of 70.
        {"narrow ring", ringWires(0, 0, 100, 300), {}, {}, false, 1, 0, 3},
        {"ring wider than the spacing", ringWires(0, 0, 300, 300), {}, {}, false, 0, 0, -1},
        {"any hole fills a wide ring", ringWires(0, 0, 300, 300), {}, {}, true, 1, 0, 3},
        {"ring of pin shapes",
         {{Point(1000, 0), Point(2000, 0)}},
         {Rect(0, 0, 160, 60), Rect(100, 0, 160, 300), Rect(0, 240, 160, 300), Rect(0, 0, 60, 300)},
         {},
         false,
         0,
         0,
         -1},
        {"pin ring joined by a wire",
         {{Point(190, 30), Point(600, 30)}},
         {Rect(0, 0, 160, 60), Rect(100, 0, 160, 300), Rect(0, 240, 160, 300), Rect(0, 0, 60, 300)},
         {},
         false,
         0,
         0,
         -1},
        {"other net inside", ringWires(0, 0, 100, 300), {}, {Rect(40, 100, 60, 200)}, false, 0, 1, -1},
        {"other net in a wide hole", ringWires(0, 0, 300, 300), {}, {Rect(140, 140, 160, 160)}, true, 0, 1, -1},
        {"L-shaped hole", lRing, {}, {}, false, 1, 0, 5},
        {"two holes of one ring", joined(ringWires(0, 0, 100, 300), {{Point(0, 150), Point(100, 150)}}), {}, {}, false, 2, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase(c.others, c.pins);
        Router r(cv, rt, &db.db);
        r.m_options.fillAnyHole = c.anyHole;
        ns.pieces.clear();
        for (const auto& w : c.wires)
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        const std::vector<Rect> before = metal(c.pins);
        const Router::NetState saved = ns;

        int left = 0;
        t_FillFind = true;
        EXPECT_EQ(r.fillNetHoles(ns, left, false), c.filled + c.left > 0 ? 1 : 0);
        t_FillFind = false;
        EXPECT_EQ(left, 0);
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            EXPECT_TRUE(samePath(ns.pieces[k].path, saved.pieces[k].path));

        EXPECT_EQ(r.fillNetHoles(ns, left, false), c.filled);
        EXPECT_EQ(left, c.left);
        const std::vector<Rect> after = metal(c.pins);
        EXPECT_TRUE(rtFillGrewOnly(before, after));
        EXPECT_EQ(rtFillHoleBoxes(after).size() + size_t(c.filled), rtFillHoleBoxes(before).size());
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            const bool receives = int(k) == c.receiver;
            EXPECT_EQ(ns.pieces[k].path.wires.size() > saved.pieces[k].path.wires.size(), receives) << k;
            EXPECT_EQ(ns.pieces[k].path.fillCount, receives ? c.filled : 0) << k;
        }
        dropCase();
    }
}

// The L-shaped hole is cut into row strips merged upward: the long bottom
// strip gets a horizontal wire, the upright arm a vertical one.
TEST_F(rtFillHoles, lShapedHoleGetsOneStackPerRectangle)
{
    Router r(cv, rt, &db.db);
    for (const auto& w : WireList{{Point(0, 0), Point(400, 0)},
                                  {Point(400, 0), Point(400, 100)},
                                  {Point(400, 100), Point(100, 100)},
                                  {Point(100, 100), Point(100, 300)},
                                  {Point(100, 300), Point(0, 300)},
                                  {Point(0, 300), Point(0, 0)}})
        ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
    int left = 0;
    ASSERT_EQ(r.fillNetHoles(ns, left, false), 1);
    const std::vector<rtRoutedPath::Wire>& got = ns.pieces[5].path.wires;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].points, (std::vector<Point>{Point(60, 50), Point(340, 50)}));
    EXPECT_EQ(got[2].points, (std::vector<Point>{Point(50, 100), Point(50, 240)}));
}

// A group whose compressed grid has more than 4,194,304 cells is skipped;
// the same ring with fewer edges around it is filled.
TEST_F(rtFillHoles, gridLimit)
{
    for (int stubs : {900, 1100}) {
        SCOPED_TRACE(stubs);
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        const int width = 3 * stubs + 400;
        for (const auto& w : ringWires(0, 0, width, 100))
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        // Stubs hanging off the ring, each adding two x and one y edges.
        for (int i = 0; i < stubs; ++i) {
            const int x = 100 + 3 * i;
            ns.pieces.push_back(rtFillPiece(0, Point(x, -1), Point(x, -100 - 2 * i)));
            ns.pieces.push_back(rtFillPiece(0, Point(x + 1, 101), Point(x + 1, 200 + 2 * i)));
        }
        int left = 0;
        EXPECT_EQ(r.fillNetHoles(ns, left, false), stubs < 1000 ? 1 : 0);
        EXPECT_EQ(left, 0);
    }
}

// With the index of fixed shapes, any shape inside an instance that the
// hole would cover stops the fill, the net's own terminal included; without
// the index the hierarchy is searched and the own terminal does not count.
TEST_F(rtFillHoles, shapesInsideInstances)
{
    cdb::cellView* tiny = master("tiny");
    cdb::net* a = tiny->dbCreateNet("A");
    cdb::pin* p = tiny->dbCreatePin("A", a, INPUT);
    tiny->dbCreatePort(p, tiny->dbCreateRect(Rect(0, 0, 20, 100), pin1, false));
    tiny->update(false);
    cdb::inst* in = cv->dbCreateInst(lib, "tiny", "layout", Point(40, 100), R0, 1.0, "I0");
    ASSERT_NE(in, nullptr);
    for (bool own : {false, true}) {
        if (own) {
            ASSERT_NE(net->dbCreateInstPin(in, "A"), nullptr);
        }
        cv->update(false);
        for (bool indexed : {true, false}) {
            SCOPED_TRACE(std::string(indexed ? "index" : "hierarchy") + (own ? ", own pin" : ", other pin"));
            Router r(cv, rt, &db.db);
            r.m_options.fixedShapes = indexed;
            if (indexed)
                r.m_fixed = std::make_unique<rtFixedShapes>(cv, rt);
            ns.pieces.clear();
            for (const auto& w : ringWires(0, 0, 100, 300))
                ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
            int left = 0;
            const bool blocked = indexed || !own;
            EXPECT_EQ(r.fillNetHoles(ns, left, false), blocked ? 0 : 1);
            EXPECT_EQ(left, blocked ? 1 : 0);
        }
    }
}

// Random rows of rings, some split by bars, on a spine between two pins,
// with other nets kept clear: every hole narrower than the spacing is filled
// (Boost sees it gone), wider ones stay, the net only grows, the layout
// stays clean between nets and the pins stay joined.
TEST_F(rtFillHoles, randomRingsAgainstBoost)
{
    std::mt19937 rng(5313);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int filledTotal = 0, keptTotal = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        Layout lay;
        ASSERT_NO_FATAL_FAILURE(freshLayout("TOP" + std::to_string(round), lay));
        cdb::cellView* top = lay.top;
        cdb::net *n = lay.net, *o = lay.other;
        const rtTech& tech = lay.tech;
        Router::NetState state;
        state.net = n;
        int x = 0;
        const int rings = uni(3, 8);
        for (int k = 0; k < rings; ++k) {
            const int w = uni(65, 280), h = uni(65, 280);
            for (const auto& wire : ringWires(x, 0, x + w, h))
                state.pieces.push_back(rtFillPiece(0, wire.first, wire.second));
            // A bar across some tall rings splits the hole in two.
            if (h >= 200 && uni(0, 2) == 0) {
                const int y = uni(90, h - 90);
                state.pieces.push_back(rtFillPiece(0, Point(x, y), Point(x + w, y)));
            }
            // Another net's block above the ring, at the spacing or more
            // from the tallest ring.
            rect(top, Rect(x, 310 + 70 + uni(0, 50), x + w, 700), m1, o);
            x += w + uni(0, 200);
        }
        state.pieces.push_back(rtFillPiece(0, Point(-300, 0), Point(x + 300, 0)));
        cdb::pin* pa = top->dbCreatePin("A", n, INOUT);
        top->dbCreatePort(pa, top->dbCreateRect(Rect(-400, -40, -300, 40), pin1, false));
        cdb::pin* pb = top->dbCreatePin("B", n, INOUT);
        top->dbCreatePort(pb, top->dbCreateRect(Rect(x + 300, -40, x + 400, 40), pin1, false));
        top->update(false);

        rtRouteDBSetup rdb;
        Router r(top, tech, &rdb.db);
        r.commitNet(state);
        const std::vector<Rect> before = rtFillDrawn(tech, state, 0);
        const std::vector<Rect> holes = rtFillHoleBoxes(before);
        const int sp = tech.m_layers[0].spacingFor(60, INT_MAX);
        int narrow = 0;
        for (const Rect& h : holes)
            narrow += std::min(h.x2 - h.x1, h.y2 - h.y1) < sp ? 1 : 0;
        ASSERT_TRUE(rtBruteShortsAndSpacing(tech, rtBruteShapes(tech, {n, o})).empty());

        int left = 0;
        const int filled = r.fillNetHoles(state, left, true);
        EXPECT_EQ(filled, narrow);
        EXPECT_EQ(left, 0);
        const std::vector<Rect> after = rtFillDrawn(tech, state, 0);
        EXPECT_TRUE(rtFillGrewOnly(before, after));
        const std::vector<Rect> still = rtFillHoleBoxes(after);
        EXPECT_EQ(still.size(), holes.size() - size_t(narrow));
        for (const Rect& h : still)
            EXPECT_GE(std::min(h.x2 - h.x1, h.y2 - h.y1), sp);
        EXPECT_TRUE(rtBruteShortsAndSpacing(tech, rtBruteShapes(tech, {n, o})).empty());
        rtNetConnectivity conn(top, tech, n);
        EXPECT_TRUE(conn.joined(0, Point(-350, 0), 0, Point(x + 350, 0)));
        filledTotal += filled;
        keptTotal += int(still.size());
    }
    EXPECT_GT(filledTotal, 10);
    EXPECT_GT(keptTotal, 10);
}
