// Notches of a net's own metal in the router's rule check, on a layout taken
// from a routed design of the generated cell library (moved near the
// origin): the check with own ends reports the notches the fill pass cannot
// close, so that repair routes the net again, and only those; the rule
// deck judges what the fills leave.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "judge_RuleDeck.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rt_filldesign.h"
#include "rt_fillnet.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtNetCheckNotches : public rtFillDesign {
protected:
    // M1 with the library's M2 rules on a grid of 10: 140 wide, the spacing
    // table alone (140, and 200 for metal wider than 200 over a run of 440
    // or more), end of line 180 within 50.
    void SetUp() override
    {
        rtFillDesign::SetUp();
        tech->m_mfgGrid = 10.0 / double(lib->m_dbuPerUU);
        tech->setLayerWidth(m1, 140);
        tech->setLayerSpacing(m1, 0);
        tech->setLayerSpacingTable(m1, {0, 440}, {0, 200}, {140, 140, 140, 200});
        tech->setLayerEolSpacing(m1, 180, 180, 50);
        buildTech();
    }

    // The net's same-net notch markers, found on the design and within an
    // area (as repair checks a clip); the two must agree.
    std::vector<Rect> notches()
    {
        std::vector<cdb::net*> nets{net};
        std::vector<rtMarker> whole, inArea;
        const Rect area(-5000, -5000, 5000, 5000);
        rtCheckRules(cv, rt, true, true, true, whole, false, &nets, nullptr, 1, true, true, 2);
        rtCheckRules(cv, rt, true, true, true, inArea, false, &nets, &area, 1, true, true, 2);
        auto own = [](const std::vector<rtMarker>& v) {
            std::vector<Rect> out;
            for (const rtMarker& m : v)
                if (m.sameNet && (m.type == 2 || m.type == 4))
                    out.push_back(m.box);
            return out;
        };
        EXPECT_EQ(own(whole), own(inArea));
        return own(whole);
    }
};

} // namespace

// A pin's via pad and the wire up from it run 80 beside a wire of the net
// that ends in a jog joining them from above: a slot 80 wide. Closing it
// makes a block 360 wide and 490 long. With another net 170 beside that
// block along its length (the table asks 200), no fill may close the slot
// whole, and the fill pass leaves a notch: the check reports it before the
// fills, so that the net is routed again, and after them. With the
// neighbour 210 away the fills close the slot, and the check leaves it to
// them.
TEST_F(rtNetCheckNotches, slotTheFillsCannotClose)
{
    const std::vector<std::pair<Point, Point>> wires = {
        {Point(1120, 1630), Point(1120, 1770)}, // the pin's via pad
        {Point(1120, 1700), Point(1120, 1980)},
        {Point(1120, 1980), Point(1340, 1980)},
        {Point(1340, 1980), Point(1340, 2820)},
        {Point(1340, -820), Point(1340, 1910)},
        {Point(1340, 2750), Point(1340, 2890)}, // the via pad above
    };
    struct Row {
        int shift;
        bool stays;
        bool many; // the net holds many more boxes, found another way
    };
    for (const Row& row : {Row{0, true, false}, Row{40, false, false}, Row{0, true, true}, Row{40, false, true}}) {
        SCOPED_TRACE("neighbour " + std::to_string(170 + row.shift) + " away" + (row.many ? ", many boxes" : ""));
        const int d = row.shift;
        makeCase({Rect(1580 + d, 1560, 1720 + d, 1840), Rect(1580 + d, 1630, 1720 + d, 2330),
                  Rect(1550 + d, 2190, 1720 + d, 2330), Rect(1550 + d, 2190, 1690 + d, 4530),
                  Rect(430, 1690, 570, 2270)},
                 {});
        Router r(cv, rt, &db.db);
        r.m_options.threads = 1;
        r.m_options.fillCheck = true;
        r.m_options.trimLineEnds = false;
        Router::NetState s;
        s.net = net;
        for (const auto& w : wires)
            s.pieces.push_back(rtFillPiece(0, w.first, w.second));
        if (row.many)
            for (int k = 0; k < 300; ++k)
                s.pieces.push_back(rtFillPiece(0, Point(-3000, 400 * k - 4000), Point(-3000, 400 * k - 3700)));
        r.m_nets.push_back(s);
        r.m_netIndex[net] = 0;
        r.commitNet(r.m_nets[0]);
        cv->update(false);

        const std::vector<Rect> before = notches();
        EXPECT_EQ(!before.empty(), row.stays);
        // Reported in the slot, nowhere else.
        for (const Rect& b : before)
            EXPECT_TRUE(b.x1 >= 1190 && b.x2 <= 1270 && b.y1 >= 1560 && b.y2 <= 1980)
                << b.x1 << "," << b.y1 << " " << b.x2 << "," << b.y2;

        r.fillAllHoles();
        cv->update(false);
        const judge::DeckResult deck = judge::checkRoutedView(cv);
        EXPECT_EQ(deck.count(judge::DeckKind::notch) > 0, row.stays) << deck.summary();
        EXPECT_EQ(deck.count(judge::DeckKind::table), 0) << deck.summary();
        EXPECT_EQ(!notches().empty(), row.stays);

        for (Router::Piece& p : r.m_nets[0].pieces)
            for (cdb::dbObj* o : p.objects)
                r.deleteObject(o);
        dropCase();
    }
}
