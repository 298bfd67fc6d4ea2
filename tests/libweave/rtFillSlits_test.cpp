// Slits the per-net fills leave between one another, and same-net gaps they
// leave open, as a rule deck sees them: the whole fill pass (holes, gaps,
// line ends, necks and the fill check) over one routed net, on layouts taken
// from routed designs of the generated cell library, moved near the origin.
// The deck judges the design afterwards.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "judge_RuleDeck.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rt_fillnet.h"
#include "rt_filldesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtFillSlits : public rtFillDesign {
protected:
    struct Case {
        const char* name;
        std::vector<std::pair<Point, Point>> wires;
        std::vector<Rect> pins;
        std::vector<Rect> others;
        // Off where wires stand in for via pads, whose ends no trim moves.
        bool trimEnds = true;
    };

    // M1 with the rules of one of the library's layers, on a grid of 10:
    // with a table, its M2 (140 wide, the spacing table alone: 140, and 200
    // for a run of 440 or more; end of line 180 within 50); else its M1
    // (130 wide, drawn 140, plain spacing 130).
    void useRules(bool table)
    {
        tech->m_mfgGrid = 10.0 / double(lib->m_dbuPerUU);
        if (table) {
            tech->setLayerWidth(m1, 140);
            tech->setLayerSpacing(m1, 0);
            tech->setLayerSpacingTable(m1, {0, 440}, {0, 140}, {140, 140, 140, 200});
            tech->setLayerEolSpacing(m1, 180, 180, 50);
        } else {
            tech->setLayerWidth(m1, 130);
            tech->setLayerSpacing(m1, 130);
        }
        buildTech();
    }

    // The whole fill pass, as the routing flow runs it, over the case's net
    // (its wires one piece each on M1), then the deck's verdict.
    judge::DeckResult fillAndJudge(const Case& c)
    {
        makeCase(c.others, c.pins);
        Router r(cv, rt, &db.db);
        r.m_options.threads = 1;
        r.m_options.fillCheck = true;
        r.m_options.trimLineEnds = c.trimEnds;
        Router::NetState s;
        s.net = net;
        for (const auto& w : c.wires)
            s.pieces.push_back(rtFillPiece(0, w.first, w.second));
        r.m_nets.push_back(s);
        r.m_netIndex[net] = 0;
        r.commitNet(r.m_nets[0]);
        r.fillAllHoles();
        cv->update(false);
        const judge::DeckResult deck = judge::checkRoutedView(cv);
        for (Router::Piece& p : r.m_nets[0].pieces)
            for (cdb::dbObj* o : p.objects)
                r.deleteObject(o);
        dropCase();
        return deck;
    }
};

} // namespace

// A gap fill between two wires and line-end fills at the ends of the
// shorter one, or a wire's end beside a via pad and the turn of a wire of
// its net: the fills leave slits 10 or 20 wide between one another, closed
// all round by the net's metal (the check takes wires out of a stack,
// fills meet side by side), which the deck reports as notches of the
// spacing table's first value. The holes are filled after the other fills.
TEST_F(rtFillSlits, holesBetweenFills)
{
    useRules(true);
    const std::vector<Case> cases = {
        {"gap and end fills beside a via pad",
         {{Point(780, -3420), Point(780, 1340)}, {Point(940, 560), Point(940, 1000)}},
         {Rect(870, 640, 1010, 920), Rect(710, 1200, 850, 1480)},
         {Rect(430, -690, 570, 3650), Rect(1270, 770, 1410, 1350)}},
        {"end fill below a turn",
         {{Point(860, -420), Point(860, 2800)},
          {Point(860, 2800), Point(580, 2800)},
          {Point(700, 2160), Point(700, 2600)}},
         {Rect(510, 2660, 650, 2940)},
         {Rect(1050, 3150, 1210, 5250), Rect(440, 630, 580, 1330), Rect(230, 1190, 370, 4970)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const judge::DeckResult deck = fillAndJudge(c);
        for (judge::DeckKind k : {judge::DeckKind::notch, judge::DeckKind::width, judge::DeckKind::offGrid})
            EXPECT_EQ(deck.count(k), 0) << deck.summary();
    }
}

// Two boxes of the net apart corner to corner, about 120 against a spacing
// of 130: a wire's turn and a pin's arm, a via pad and another pin's arm.
// No edges face each other, so no gap fill closes them; a bar over the space
// between the corners does, meeting both boxes along whole sides.
TEST_F(rtFillSlits, cornerToCorner)
{
    useRules(false);
    const std::vector<Case> cases = {
        {"turn and pin arm",
         {{Point(960, 620), Point(1800, 620)}, {Point(960, 620), Point(960, 900)}, {Point(960, 900), Point(540, 900)}},
         {Rect(1100, 1070, 1360, 1200), Rect(1230, -800, 1360, 1200), Rect(1700, 490, 1980, 630),
          Rect(400, 830, 680, 970)},
         {Rect(420, 1430, 3080, 1770), Rect(570, -500, 700, 700)}},
        {"via pad and pin arm",
         {{Point(1130, 980), Point(1340, 980)}, {Point(1340, 1260), Point(1480, 1260)}},
         {Rect(1350, 900, 1480, 2100), Rect(930, 1420, 1190, 1550), Rect(1350, 1170, 1610, 1300),
          Rect(930, 900, 1060, 2100)},
         {Rect(1880, 1170, 2150, 1300)}},
        // A bar over the space between a wire and the arm of a pin must
        // not leave a new one between itself and the other pin's arm.
        {"wire and the arms of two pins",
         {{Point(1310, 780), Point(1450, 780)}, {Point(1310, 1340), Point(1590, 1340)}},
         {Rect(1110, 700, 1240, 1900), Rect(1530, 700, 1660, 1900), Rect(1110, 1220, 1370, 1350),
          Rect(1530, 970, 1790, 1100)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const judge::DeckResult deck = fillAndJudge(c);
        for (judge::DeckKind k : {judge::DeckKind::notch, judge::DeckKind::width, judge::DeckKind::spacing,
                                  judge::DeckKind::offGrid})
            EXPECT_EQ(deck.count(k), 0) << deck.summary();
    }
}

// A gap narrower than a wire both ways between a via pad and the end of a
// wire of the net: the one bridging wire sticks out past the gap on both
// sides, and the part beyond the pad faces the turn of the pad's own wire
// 60 below, a notch. The bridge lies where it sticks out over the net's
// metal alone.
TEST_F(rtFillSlits, bridgeBesideOwnTurn)
{
    useRules(true);
    const std::vector<Case> cases = {
        {"pad below a wire's end, beside the pad's turn",
         {{Point(1180, 920), Point(1180, 1360)},
          {Point(1180, 1070), Point(1180, 1210)},
          {Point(1380, -3340), Point(1380, 580)},
          {Point(1100, 580), Point(1380, 580)},
          {Point(1100, 510), Point(1100, 650)}},
         {},
         {Rect(610, 850, 750, 1430), Rect(1870, -890, 2010, 3730)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const judge::DeckResult deck = fillAndJudge(c);
        for (judge::DeckKind k : {judge::DeckKind::notch, judge::DeckKind::width, judge::DeckKind::spacing,
                                  judge::DeckKind::table, judge::DeckKind::endOfLine, judge::DeckKind::offGrid})
            EXPECT_EQ(deck.count(k), 0) << deck.summary();
    }
}

// A gap between a wire and a wire beside it that ends on a via pad: closing
// all of it joins them into a block wider than the table's width, as long
// as the pad reaches. Such a block needs the wide spacing only from metal
// that runs beside it further than the table's length: a neighbour at the
// plain spacing over a shorter run does not stop the fill, and the gap
// closes whole (left partly open, the stub of the pad below the filled part
// was a notch, and the pad's end an end of line facing the other wire).
// A neighbour drawn in two boxes that together run beside the block further
// than that does stop it: no table violation is made.
TEST_F(rtFillSlits, wideFillByParallelRun)
{
    useRules(true);
    struct Row {
        Case c;
        bool clean;
    };
    const std::vector<Row> rows = {
        {{"neighbour beside the block over a short run",
          {{Point(1240, 1300), Point(1240, 1580)},
           {Point(1240, 1580), Point(1340, 1580)},
           {Point(1340, 1580), Point(1340, 1860)},
           {Point(1340, 1860), Point(1620, 1860)},
           {Point(1620, 1860), Point(1620, 2700)},
           {Point(1060, -940), Point(1060, 1580)},
           {Point(1060, 1580), Point(1270, 1580)}},
          {Rect(1170, 1160, 1310, 1440)},
          {Rect(710, 1010, 850, 1590), Rect(1590, 450, 1730, 1030), Rect(430, 2630, 850, 2770),
           Rect(430, -1570, 570, 2770)}},
         true},
        {{"neighbour of two boxes beside the block over a long run",
          {{Point(1120, 700), Point(1120, 980)},
           {Point(1120, 980), Point(1340, 980)},
           {Point(1340, 980), Point(1340, 1820)},
           {Point(1340, -1820), Point(1340, 910)}},
          {Rect(1050, 560, 1190, 840)},
          {Rect(1580, 560, 1720, 840), Rect(1580, 630, 1720, 1330), Rect(1550, 1190, 1690, 5530)}},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.c.name);
        const judge::DeckResult deck = fillAndJudge(row.c);
        for (judge::DeckKind k : {judge::DeckKind::table, judge::DeckKind::spacing, judge::DeckKind::width,
                                  judge::DeckKind::offGrid})
            EXPECT_EQ(deck.count(k), 0) << deck.summary();
        if (row.clean) {
            for (judge::DeckKind k : {judge::DeckKind::notch, judge::DeckKind::endOfLine})
                EXPECT_EQ(deck.count(k), 0) << deck.summary();
        }
    }
}

// A via pad's end facing the pad of another via of the net 140 below it,
// the two apart side by side, meeting at a corner: an end of line. Filled
// up to the lower pad and widened along into it, the fill left a slit 70
// high between its part over the lower pad and the turn of a wire above,
// which could not be filled either (the metal around would have run wide
// beside another net for longer than the table's length). The fill runs
// down the upper pad's own width to the lower pad's far end instead.
TEST_F(rtFillSlits, endFillBesidePadCorner)
{
    useRules(true);
    Case c{"via pads meeting at a corner below a turn",
           {{Point(1020, -3340), Point(1020, 1000)},
            {Point(1020, 1000), Point(740, 1000)},
            {Point(740, 930), Point(740, 1070)},
            {Point(880, 510), Point(880, 650)}},
           {},
           {Rect(1230, -2430, 1370, 930), Rect(1230, 720, 1370, 1000), Rect(1510, -1170, 1650, 3170)}};
    c.trimEnds = false;
    const judge::DeckResult deck = fillAndJudge(c);
    for (judge::DeckKind k : {judge::DeckKind::notch, judge::DeckKind::endOfLine, judge::DeckKind::table,
                              judge::DeckKind::spacing, judge::DeckKind::width, judge::DeckKind::offGrid})
        EXPECT_EQ(deck.count(k), 0) << deck.summary();
}
