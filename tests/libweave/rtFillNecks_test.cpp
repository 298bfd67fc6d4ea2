// Widening necks between two boxes of one net on M1 (width 60): which
// pairs are necks, where the bar goes, what stops it, find mode.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "judge_RuleDeck.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtNetGeometry.h"
#include "rt_fillnet.h"
#include "rt_filldesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

using rtFillNecks = rtFillDesign;

} // namespace

TEST_F(rtFillNecks, cases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Point, Point>> wires;
        std::vector<Rect> pins;
        std::vector<Rect> others;
        int filled;
        int left;
        Rect contact;
    };
    const std::pair<Point, Point> a(Point(0, 0), Point(1000, 0));
    const std::vector<Case> cases = {
        {"corner point only", {a, {Point(1060, 60), Point(1060, 1000)}}, {}, {}, 0, 0, Rect()},
        {"thin overlap", {a, {Point(1050, 30), Point(1050, 1000)}}, {}, {}, 1, 0, Rect(1020, 0, 1030, 30)},
        {"shared edge", {a, {Point(1060, 30), Point(1060, 1000)}}, {}, {}, 1, 0, Rect(1030, 0, 1030, 30)},
        {"crossing wires", {a, {Point(500, -500), Point(500, 500)}}, {}, {}, 0, 0, Rect()},
        {"box inside another", {a, {Point(100, 0), Point(200, 0)}}, {}, {}, 0, 0, Rect()},
        {"bar already covered",
         {a, {Point(1050, 30), Point(1050, 1000)}},
         {Rect(980, -30, 1080, 60)},
         {},
         0,
         0,
         Rect()},
        {"other net near",
         {a, {Point(1050, 30), Point(1050, 1000)}},
         {},
         {Rect(1100, -100, 1150, -60), Rect(880, 100, 940, 160)},
         0,
         1,
         Rect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase(c.others, c.pins);
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        for (const auto& w : c.wires)
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        const std::vector<Rect> before = rtFillDrawn(rt, ns, 0);
        int left = 0;
        EXPECT_EQ(r.fillNetNecks(ns, left, false), c.filled);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(ns.pieces[1].path.wires.size(), 1u);
        const std::vector<Rect> after = rtFillDrawn(rt, ns, 0);
        EXPECT_TRUE(rtFillGrewOnly(before, after));
        EXPECT_EQ(after.size(), before.size() + size_t(c.filled));
        if (c.filled) {
            // The contact lies inside one bar a wire width wide.
            const Rect bar = after.back();
            EXPECT_EQ(std::min(bar.x2 - bar.x1, bar.y2 - bar.y1), 60);
            EXPECT_TRUE(bar.x1 <= c.contact.x1 && bar.y1 <= c.contact.y1 && c.contact.x2 <= bar.x2
                        && c.contact.y2 <= bar.y2);
        }
        dropCase();
    }
}

// A bar of one wire width square: the wire cannot be centred, so it runs to
// the bar's far end drawn flush there.
TEST_F(rtFillNecks, shortBarEndsFlush)
{
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(0, Point(0, 0), Point(1000, 0)));
    ns.pieces.push_back(rtFillPiece(0, Point(1060, 10), Point(1060, 1000)));
    int left = 0;
    ASSERT_EQ(r.fillNetNecks(ns, left, false), 1);
    ASSERT_EQ(ns.pieces[0].path.wires.size(), 2u);
    const rtRoutedPath::Wire& w = ns.pieces[0].path.wires[1];
    EXPECT_EQ(w.points, (std::vector<Point>{Point(1030, 5), Point(1030, 35)}));
    EXPECT_FALSE(w.flushFirst);
    EXPECT_TRUE(w.flushLast);
}

TEST_F(rtFillNecks, findModeChangesNothing)
{
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(0, Point(0, 0), Point(1000, 0)));
    ns.pieces.push_back(rtFillPiece(0, Point(1050, 30), Point(1050, 1000)));
    const Router::NetState saved = ns;
    int left = 0;
    t_FillFind = true;
    EXPECT_EQ(r.fillNetNecks(ns, left, true), 1);
    t_FillFind = false;
    EXPECT_EQ(left, 0);
    for (size_t k = 0; k < ns.pieces.size(); ++k) {
        EXPECT_TRUE(samePath(ns.pieces[k].path, saved.pieces[k].path));
        EXPECT_TRUE(ns.pieces[k].objects.empty());
    }
}

// A wire ending on the corner of another (M1 width 60, spacing 100): the
// join is thin, and the cheapest bars are all one price. A third box of the
// net decides which bar may be drawn: one that already makes the join wide
// leaves nothing to fill, and one below the corner rules out every bar whose
// new lower edge would face it closer than the spacing. That one lies nearer
// than the spacing to the wire corner to corner itself; the bar closing
// that space runs down into it and over the thin join, whose inner corners
// it covers: one bar mends both.
TEST_F(rtFillNecks, ownMetalAround)
{
    struct Case {
        const char* name;
        std::vector<Rect> pins;
        int filled;
        int left;
    };
    const std::vector<Case> cases = {
        {"join already wide", {Rect(970, 30, 1030, 60)}, 0, 0},
        {"own metal below the corner", {Rect(1035, -150, 1100, -100)}, 1, 0},
    };
    rt.m_layers[0].m_spacing = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase({}, c.pins);
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        ns.pieces.push_back(rtFillPiece(0, Point(0, 0), Point(1000, 0)));
        ns.pieces.push_back(rtFillPiece(0, Point(1050, 30), Point(1050, 1000)));
        const std::vector<Rect> before = rtFillDrawn(rt, ns, 0);
        int left = 0;
        EXPECT_EQ(r.fillNetNecks(ns, left, false), c.filled);
        EXPECT_EQ(left, c.left);
        const std::vector<Rect> after = rtFillDrawn(rt, ns, 0);
        EXPECT_EQ(after.size(), before.size() + size_t(c.filled));
        for (const Rect& bar : after) {
            if (std::find(before.begin(), before.end(), bar) != before.end())
                continue;
            // The bar meets the wires along the contact and stays clear of
            // the pin below or joins it.
            EXPECT_TRUE(bar.x1 <= 1030 && bar.y1 <= 0 && 1030 <= bar.x2 && 30 <= bar.y2);
            for (const Rect& p : c.pins)
                EXPECT_TRUE(bar.x2 <= p.x1 || p.x2 <= bar.x1 || bar.y1 - p.y2 >= 100 || bar.y1 < p.y2)
                    << bar.x1 << "," << bar.y1 << " " << bar.x2 << "," << bar.y2;
        }
        dropCase();
    }
}

// A wire ending just inside the lower corner of a pin of its net (M1 width
// 60): the cheapest bar over the thin contact would meet the pin, or the
// wire, corner to corner through a join whose inner corners lie closer than
// the width, a new neck a rule deck measures straight across. The bar drawn
// meets every box of the net either along a whole side or through a join at
// least a width across.
TEST_F(rtFillNecks, barMakesNoNewNeck)
{
    const Rect pin(1020, 10, 1080, 600);
    makeCase({}, {pin});
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(0, Point(0, 0), Point(1000, 0)));
    const std::vector<Rect> before = rtFillDrawn(rt, ns, 0);
    int left = 0;
    ASSERT_EQ(r.fillNetNecks(ns, left, false), 1);
    EXPECT_EQ(left, 0);
    const std::vector<Rect> after = rtFillDrawn(rt, ns, 0);
    ASSERT_EQ(after.size(), before.size() + 1);
    const Rect bar = after.back();
    EXPECT_TRUE(bar.x1 <= 1020 && bar.y1 <= 10 && 1030 <= bar.x2 && 30 <= bar.y2);
    std::vector<Rect> own = before;
    own.push_back(pin);
    auto holds = [](int a1, int a2, int b1, int b2) { return (a1 <= b1 && b2 <= a2) || (b1 <= a1 && a2 <= b2); };
    for (const Rect& o : own) {
        const long long dx = std::min(bar.x2, o.x2) - std::max(bar.x1, o.x1);
        const long long dy = std::min(bar.y2, o.y2) - std::max(bar.y1, o.y1);
        if (dx < 0 || dy < 0 || holds(bar.x1, bar.x2, o.x1, o.x2) || holds(bar.y1, bar.y2, o.y1, o.y2))
            continue;
        EXPECT_GE(dx * dx + dy * dy, 60LL * 60) << "bar " << bar.x1 << "," << bar.y1 << " " << bar.x2 << ","
                                                 << bar.y2 << " meets " << o.x1 << "," << o.y1 << " " << o.x2
                                                 << "," << o.y2;
    }
    dropCase();
}

// Necks the short bars cannot mend: every bar of the contact's own length
// opens a notch, meets a box corner to corner or comes too near another
// net, and a bar past them mends the neck. The rule deck judges the net's
// metal afterwards: no width, notch or spacing fault on M1. Wires are drawn
// 70 wide, above the rule's 60, as the router draws a layer whose rule width
// is an odd number of grid steps.
TEST_F(rtFillNecks, barsPastTheShortOnes)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Point, Point>> wires;
        std::vector<Rect> pins;
        std::vector<Rect> others;
    };
    const std::vector<Case> cases = {
        // The wire ends 10 into the top of a pin, whose arm runs under the
        // wire a spacing below it: a bar reaching lower faces the arm too
        // closely, one as low as the wire meets the pin at its corner.
        {"pin arm below the wire",
         {{Point(0, 0), Point(1000, 0)}},
         {Rect(-85, -600, -25, 0), Rect(-85, -165, 100, -105)},
         {}},
        // A wire ending 10 into a pin's side: the cheapest bars, as drawn on
        // the grid, come closer than the spacing to another net's metal
        // below, and a dearer one keeps clear.
        {"other net below the cheapest bars",
         {{Point(0, 0), Point(1000, 0)}},
         {Rect(-85, -20, -25, 600)},
         {Rect(-215, -165, -75, -95)}},
        // A jog by one wire width: a wire and the via pad above its end
        // touch the next wire, which holds a via pad of its own, along less
        // than the width. The short bars meet the wire's end or the upper
        // pad corner to corner; one across both wires does not.
        {"jog by one wire width",
         {{Point(35, -1000), Point(35, 100)}, {Point(105, 150), Point(105, 360)}},
         {Rect(0, 30, 70, 170), Rect(70, 180, 140, 320)},
         {}},
    };
    rt.m_layers[0].m_width = 70;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase(c.others, c.pins);
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        for (const auto& w : c.wires)
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        int left = 0;
        EXPECT_EQ(r.fillNetNecks(ns, left, false), 1);
        EXPECT_EQ(left, 0);
        std::vector<cdb::dbObj*> drawn;
        for (const Rect& b : rtFillDrawn(rt, ns, 0))
            drawn.push_back(rect(cv, b, m1, net));
        cv->update(false);
        const judge::DeckResult deck = judge::checkRoutedView(cv);
        for (judge::DeckKind k : {judge::DeckKind::width, judge::DeckKind::notch, judge::DeckKind::spacing})
            EXPECT_EQ(deck.count(k), 0) << deck.summary();
        for (cdb::dbObj* o : drawn)
            cv->dbDeleteObj(o, true, true);
        dropCase();
    }
}

// A neck that a third box of the net shapes, as a routed standard-cell
// design left it (its M1 halved: rule width 60, wires drawn 70): a wire
// ends 10 inside a pin's lower corner and a via pad sits on the wire's
// upper side. The short bars over the wire's join with the pin are all
// metal already, yet the pin's corner under the wire's end and the pad's
// corner above it lie 57 apart across the wire. The rule deck finds a width
// fault in the metal as routed, and the fill's own search finds a neck
// there; after the fill the deck finds none.
TEST_F(rtFillNecks, necksAThirdBoxShapes)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Point, Point>> wires;
        std::vector<Rect> pins;
    };
    const std::vector<Case> cases = {
        {"pin corner and via pad across a wire end",
         {{Point(90, 0), Point(300, 0)}},
         {Rect(0, 0, 65, 600), Rect(-40, 35, 100, 105)}},
    };
    rt.m_layers[0].m_width = 70;
    // The rule deck's verdict on the net's metal: its drawn wires and pins.
    auto deckOf = [&](const std::vector<Rect>& wires) {
        std::vector<cdb::dbObj*> drawn;
        for (const Rect& b : wires)
            drawn.push_back(rect(cv, b, m1, net));
        cv->update(false);
        const judge::DeckResult deck = judge::checkRoutedView(cv);
        for (cdb::dbObj* o : drawn)
            cv->dbDeleteObj(o, true, true);
        cv->update(false);
        return deck;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase({}, c.pins);
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        for (const auto& w : c.wires)
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        EXPECT_GT(deckOf(rtFillDrawn(rt, ns, 0)).count(judge::DeckKind::width), 0);
        int left = 0;
        t_FillFind = true;
        EXPECT_EQ(r.fillNetNecks(ns, left, false), 1);
        t_FillFind = false;
        left = 0;
        EXPECT_GE(r.fillNetNecks(ns, left, false), 1);
        EXPECT_EQ(left, 0);
        const judge::DeckResult deck = deckOf(rtFillDrawn(rt, ns, 0));
        for (judge::DeckKind k : {judge::DeckKind::width, judge::DeckKind::notch, judge::DeckKind::spacing})
            EXPECT_EQ(deck.count(k), 0) << deck.summary();
        dropCase();
    }
}
