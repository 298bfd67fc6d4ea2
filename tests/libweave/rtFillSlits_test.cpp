// Slits the per-net fills leave between one another, as a rule deck sees
// them: the whole fill pass (holes, gaps,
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
    };

    // M1 with the rules of the library's M2, on a grid of 10: 140 wide, the
    // spacing table alone (140, and 200 for a run of 440 or more), end of
    // line 180 within 50.
    void useRules()
    {
        tech->m_mfgGrid = 10.0 / double(lib->m_dbuPerUU);
        tech->setLayerWidth(m1, 140);
        tech->setLayerSpacing(m1, 0);
        tech->setLayerSpacingTable(m1, {0, 440}, {0, 140}, {140, 140, 140, 200});
        tech->setLayerEolSpacing(m1, 180, 180, 50);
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
    useRules();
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
