// Closing notches between two boxes of one net: which pairs are gaps, how
// they are bridged, what stops a fill, find mode and the recommit.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "judge_RuleDeck.h"
#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rtFillRules.h"
#include "rtNetGeometry.h"
#include "rt_fillnet.h"
#include "rt_filldesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtFillGaps : public rtFillDesign {
protected:
    void SetUp() override
    {
        rtFillDesign::SetUp();
        rt.m_layers[0].m_spacing = 100;
    }
};

} // namespace

// Pairs on M1 (width 60, spacing 100): which are gaps and what comes of them.
TEST_F(rtFillGaps, cases)
{
    struct Case {
        const char* name;
        std::vector<std::pair<Point, Point>> wires;
        std::vector<Rect> others;
        int spacing;
        int filled;
        int left;
        Rect gap;
    };
    const std::vector<Case> cases = {
        {"parallel 80 apart", {{Point(0, 0), Point(1000, 0)}, {Point(0, 140), Point(1000, 140)}}, {}, 100, 1, 0, Rect(-30, 30, 1030, 110)},
        {"end to end",
         {{Point(0, 0), Point(1000, 0)}, {Point(1100, 0), Point(2000, 0)}},
         {},
         100,
         1,
         0,
         Rect(1030, -30, 1070, 30)},
        {"exactly the spacing", {{Point(0, 0), Point(1000, 0)}, {Point(0, 160), Point(1000, 160)}}, {}, 100, 0, 0, Rect()},
        {"diagonal", {{Point(0, 0), Point(1000, 0)}, {Point(1100, 100), Point(2000, 100)}}, {}, 100, 0, 0, Rect()},
        {"no spacing rule", {{Point(0, 0), Point(1000, 0)}, {Point(0, 140), Point(1000, 140)}}, {}, 0, 0, 0, Rect()},
        {"twice the same gap",
         {{Point(0, 0), Point(1000, 0)}, {Point(0, 140), Point(1000, 140)}, {Point(0, 140), Point(1000, 140)}},
         {},
         100,
         1,
         0,
         Rect(-30, 30, 1030, 110)},
        {"other net near",
         {{Point(0, 0), Point(1000, 0)}, {Point(0, 140), Point(1000, 140)}},
         {Rect(1100, 50, 1200, 90)},
         100,
         0,
         1,
         Rect()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeCase(c.others, {});
        rt.m_layers[0].m_spacing = c.spacing;
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        for (const auto& w : c.wires)
            ns.pieces.push_back(rtFillPiece(0, w.first, w.second));
        const std::vector<Rect> before = rtFillDrawn(rt, ns, 0);
        int left = 0;
        EXPECT_EQ(r.fillNetGaps(ns, left, false), c.filled);
        EXPECT_EQ(left, c.left);
        const std::vector<Rect> after = rtFillDrawn(rt, ns, 0);
        EXPECT_TRUE(rtFillGrewOnly(before, after));
        // Only the first piece receives fills.
        for (size_t k = 1; k < ns.pieces.size(); ++k)
            EXPECT_EQ(ns.pieces[k].path.wires.size(), 1u);
        if (c.filled) {
            EXPECT_TRUE(rtFillInside(c.gap, after));
            EXPECT_FALSE(rtFillInside(c.gap, before));
            EXPECT_EQ(ns.pieces[0].path.fillCount, 0);
        } else {
            EXPECT_EQ(after.size(), before.size());
        }
        dropCase();
    }
}

// Two pin boxes of the net facing across a small gap are no pair to fill.
TEST_F(rtFillGaps, pinBoxesAloneAreLeft)
{
    cdb::pin* p = cv->dbCreatePin("T", net, INOUT);
    cv->dbCreatePort(p, cv->dbCreateRect(Rect(0, 0, 100, 100), pin1, false));
    cdb::pin* q = cv->dbCreatePin("U", net, INOUT);
    cv->dbCreatePort(q, cv->dbCreateRect(Rect(150, 0, 250, 100), pin1, false));
    cv->update(false);
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(0, Point(0, 5000), Point(1000, 5000)));
    int left = 0;
    EXPECT_EQ(r.fillNetGaps(ns, left, false), 0);
    EXPECT_EQ(left, 0);
}

// Find mode answers 1 and changes nothing; commit writes the net again.
TEST_F(rtFillGaps, findModeAndCommit)
{
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(0, Point(0, 0), Point(1000, 0)));
    ns.pieces.push_back(rtFillPiece(0, Point(0, 140), Point(1000, 140)));
    const Router::NetState saved = ns;
    int left = 0;
    t_FillFind = true;
    EXPECT_EQ(r.fillNetGaps(ns, left, true), 1);
    t_FillFind = false;
    EXPECT_EQ(left, 0);
    for (size_t k = 0; k < ns.pieces.size(); ++k)
        EXPECT_TRUE(samePath(ns.pieces[k].path, saved.pieces[k].path));
    EXPECT_TRUE(ns.pieces[0].objects.empty());

    EXPECT_EQ(r.fillNetGaps(ns, left, true), 1);
    for (const Router::Piece& p : ns.pieces)
        EXPECT_FALSE(p.objects.empty());
    EXPECT_GT(ns.pieces[0].path.wires.size(), 1u);
}

// A layer given only a spacing table (no plain spacing) closes gaps below
// the table's value for the pair's run: two parallel wires 80 apart, the
// table asking 60 up to a run of 500 and 100 beyond.
TEST_F(rtFillGaps, spacingTableAlone)
{
    rtLayer& l = rt.m_layers[0];
    l.m_spacing = 0;
    l.m_tableLengths = {0, 500};
    l.m_tableWidths = {0};
    l.m_tableSpacings = {60, 100};
    const struct {
        const char* name;
        int length;
        int filled;
    } cases[] = {{"long run", 1000, 1}, {"short run", 400, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Router r(cv, rt, &db.db);
        ns.pieces.clear();
        ns.pieces.push_back(rtFillPiece(0, Point(0, 0), Point(c.length, 0)));
        ns.pieces.push_back(rtFillPiece(0, Point(0, 140), Point(c.length, 140)));
        int left = 0;
        EXPECT_EQ(r.fillNetGaps(ns, left, false), c.filled);
        EXPECT_EQ(left, 0);
        if (c.filled) {
            EXPECT_TRUE(rtFillInside(Rect(-30, 30, c.length + 30, 110), rtFillDrawn(rt, ns, 0)));
        }
    }
}

// A via pad and a wire of the net offset across the gap between them, as a
// routed standard-cell design left them on M2: the pad stands on a leg of
// its wire running off to the right, and the wire above starts 50 over the
// pad, 35 to its right, overlapping it by 25 across. The lone bridge, moved
// flush with the pad so that it faces the leg along the pad alone, reaches
// 6 into the wire: a join 25 by 6, a neck the rule deck counts as a width
// fault and the router's own neck test finds. The bridge runs on into the
// wire until the join is a width across.
TEST_F(rtFillGaps, loneBridgeMakesNoNeck)
{
    makeCase({}, {});
    Router r(cv, rt, &db.db);
    ns.pieces.push_back(rtFillPiece(0, Point(30, -90), Point(30, -30)));
    ns.pieces.push_back(rtFillPiece(0, Point(30, -90), Point(270, -90)));
    ns.pieces.push_back(rtFillPiece(0, Point(65, 80), Point(65, 370)));
    const std::vector<Rect> before = rtFillDrawn(rt, ns, 0);
    int left = 0;
    ASSERT_EQ(r.fillNetGaps(ns, left, false), 1);
    EXPECT_EQ(left, 0);
    const std::vector<Rect> after = rtFillDrawn(rt, ns, 0);
    ASSERT_EQ(after.size(), before.size() + 1);
    std::vector<cdb::dbObj*> drawn;
    for (const Rect& b : after)
        drawn.push_back(rect(cv, b, m1, net));
    cv->update(false);
    const judge::DeckResult deck = judge::checkRoutedView(cv);
    EXPECT_EQ(deck.count(judge::DeckKind::width), 0) << deck.summary();
    EXPECT_EQ(deck.count(judge::DeckKind::notch), 0) << deck.summary();
    for (cdb::dbObj* o : drawn)
        cv->dbDeleteObj(o, true, true);
    cv->update(false);
    // The router's own neck test on the bridge agrees.
    for (const Rect& bridge : after) {
        if (std::find(before.begin(), before.end(), bridge) == before.end()) {
            EXPECT_FALSE(rtFillMakesNeck(bridge, before, 60));
        }
    }
    dropCase();
}
