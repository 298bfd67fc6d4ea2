#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Mpp.h"
#include "db_Via.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "drcApiSupport.h"
#include "drcBase.h"
#include "verity_support.h"

namespace {

// drcBase opens its own sessions: the fixture's is closed first.
class drcBaseTest : public sessionFixture {
protected:
    drcBaseTest()
    {
        geomEnd();
        m1 = lib->tech()->createLayer("M1", "drawing", false);
        m1pin = lib->tech()->createLayer("M1", "pin", false);
        m2 = lib->tech()->createLayer("M2", "drawing", false);
    }
    cdb::shape* rect(cdb::cellView* view, int x1, int y1, int x2, int y2, short layer, cdb::net* n = nullptr)
    {
        cdb::shape* s = view->dbCreateRect(cdb::Rect(x1, y1, x2, y2), layer, false);
        if (n)
            s->setNet(n, false);
        return s;
    }
    short m1 = -1, m1pin = -1, m2 = -1;
};

TEST_F(drcBaseTest, addShapesSkipsZeroAreaFiguresAndGoesOn)
{
    rect(cv, 0, 0, 10, 10, m1);
    rect(cv, 20, 20, 20, 20, m1);
    rect(cv, 40, 0, 40, 50, m1);
    int xs[3] = {100, 200, 100}, ys[3] = {0, 0, 100};
    cv->dbCreatePolygon(xs, ys, 3, m1, false);
    cv->update(false);
    drcBase base(cv);
    geom_EdgeLayer target(-1, 4096, nullptr);
    log.clear();
    EXPECT_EQ(base.addShapes(m1, target), 2u);
    EXPECT_EQ(target.parts().size(), 2u);
    EXPECT_EQ(target.parts()[0].id, 0);
    EXPECT_EQ(target.parts()[1].id, 1);
    const std::string all = log.all();
    EXPECT_EQ(std::count(log.lines().begin(), log.lines().end(), "# WARNING: Skipping shape with zero area!\n"), 1)
        << all;
    EXPECT_NE(all.find("Skipping zero width/height rectangle at (40 0)!"), std::string::npos) << all;
    EXPECT_EQ(base.addShapes(m2, target), 0u);
}

// The counting checks, each in a session of its own: two narrow rectangles
// at the top and one inside a placement. minWidth descends (3), minEnc reads
// flat (the placement's short enclosure is not seen); a layer drawn in both
// "drawing" and "pin" is checked as their merge; a deck's open session
// refuses them and survives.
TEST_F(drcBaseTest, countingChecks)
{
    const short v1 = lib->tech()->createLayer("V1", "drawing", false);
    const short m3 = lib->tech()->createLayer("M3", "drawing", false);
    const short m3pin = lib->tech()->createLayer("M3", "pin", false);
    cdb::cellView* leaf = makeLibCellView(lib, "leaf");
    rect(leaf, 0, 0, 50, 1000, m1);
    rect(leaf, 0, 2000, 300, 2300, m2);
    rect(leaf, 10, 2100, 110, 2200, v1);
    leaf->update(false);
    cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(10000, 0), orient_t(0), 1, "I1");
    rect(cv, 0, 0, 50, 1000, m1);
    rect(cv, 1000, 0, 1050, 1000, m1);
    rect(cv, 2000, 0, 3000, 1000, m1);
    rect(cv, 0, 2000, 300, 2300, m2);
    rect(cv, 10, 2100, 110, 2200, v1);
    rect(cv, 5000, 0, 5100, 1000, m3);
    rect(cv, 5100, 0, 5200, 1000, m3pin);
    cv->update(false);
    drcBase base(cv);
    const struct {
        const char* what;
        std::function<unsigned()> run;
        unsigned count;
    } cases[] = {
        {"minWidth descends", [&] { return base.minWidth(m1, 0.1); }, 3},
        {"minSpacing", [&] { return base.minSpacing(m1, 1.0); }, 2},
        {"minSpacing of two layers", [&] { return base.minSpacing(m1, m3, 2.5); }, 1},
        {"minArea counts polygons", [&] { return base.minArea(m1, 0.06); }, 3},
        {"minEnc reads flat", [&] { return base.minEnc(v1, m2, 0.05); }, 1},
        {"drawing and pin merged", [&] { return base.minWidth(m3, 0.15); }, 0},
        {"the merge is one polygon", [&] { return base.minWidth(m3, 0.25); }, 1},
        {"a layer the technology lacks", [&] { return base.minWidth(short(77), 0.1); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.run(), c.count);
        EXPECT_EQ(g_workspace, nullptr) << "the session is closed";
    }

    geomBegin(cv);
    drcEdgeFile* deck = geomGetShapes("M1", "drawing", false, false);
    ASSERT_NE(deck, nullptr);
    log.clear();
    EXPECT_EQ(base.minWidth(m1, 0.1), 0u);
    EXPECT_NE(log.all().find("minWidth: a check session is already open"), std::string::npos) << log.all();
    EXPECT_NE(g_workspace, nullptr);
    EXPECT_GT(deck->numShapes(), 0);
    geomEnd();
}

// A multi-part path of any length: a staircase of 6,000 steps makes one
// outline far beyond 8,192 points, added whole; other layers add nothing.
TEST_F(drcBaseTest, multiPartPathsOfAnyLength)
{
    cdb::mppLayer solid{};
    solid.m_layer = m1;
    solid.m_width = 10;
    ASSERT_TRUE(lib->addMPPLayer("wire", solid));
    std::vector<int> xs, ys;
    for (int i = 0; i < 3000; ++i) {
        xs.push_back(100 * i), ys.push_back(100 * i);
        xs.push_back(100 * i + 100), ys.push_back(100 * i);
    }
    ASSERT_NE(cv->dbCreateMPP("wire", xs.data(), ys.data(), unsigned(xs.size())), nullptr);
    cv->update(false);
    drcBase base(cv);
    geom_EdgeLayer target(-1, 4096, nullptr);
    EXPECT_EQ(base.addMPPShapes(cv, m2, target), 0u);
    EXPECT_EQ(base.addMPPShapes(cv, short(-1), target), 0u);
    ASSERT_EQ(base.addMPPShapes(cv, m1, target), 1u);
    ASSERT_EQ(target.rings().size(), 1u);
    EXPECT_GT(target.rings()[0].last - target.rings()[0].first + 1, 8192u);
}

// Via instances add their definition's rectangles on the layer, moved by
// the instance's origin and never turned.
TEST_F(drcBaseTest, viaInstancesAddTheirRectangles)
{
    auto* v = new cdb::via("V12");
    v->addViaLayer(m1, cdb::Rect(-50, -20, 50, 20));
    v->addViaLayer(m2, cdb::Rect(-10, -10, 10, 10));
    lib->addVia(v, true);
    ASSERT_NE(cv->dbCreateViaInst("V12", cdb::Point(100, 200), R0), nullptr);
    ASSERT_NE(cv->dbCreateViaInst("V12", cdb::Point(1000, 0), R90), nullptr);
    cv->update(false);
    drcBase base(cv);
    geom_EdgeLayer target(-1, 4096, nullptr);
    EXPECT_EQ(base.addViaInstShapes(cv, short(-1), target), 0u);
    EXPECT_EQ(base.addViaInstShapes(makeLibCellView(lib, "novias"), m1, target), 0u);
    ASSERT_EQ(base.addViaInstShapes(cv, m1, target), 2u);
    std::set<std::array<int, 4>> boxes;
    for (const auto& r : ringsOf(target)) {
        ASSERT_EQ(r.points.size(), 4u);
        boxes.insert({r.points[0].first, r.points[0].second, r.points[2].first, r.points[2].second});
    }
    EXPECT_EQ(boxes, (std::set<std::array<int, 4>>{{50, 180, 150, 220}, {950, -20, 1050, 20}}));
}

// Boxes of polygons below an area, and of holes below an area; a limit of 0
// opens no session, so a rule deck's open session survives it; a check is
// refused while a deck's session is open.
TEST_F(drcBaseTest, areaBoxesAndSessions)
{
    rect(cv, 0, 0, 10, 10, m1);
    rect(cv, 100, 0, 200, 100, m1);
    rect(cv, 300, 0, 320, 5, m2);
    // A frame of four rectangles around a 20 x 20 hole.
    rect(cv, 500, 0, 560, 20, m1);
    rect(cv, 500, 40, 560, 60, m1);
    rect(cv, 500, 20, 520, 40, m1);
    rect(cv, 540, 20, 560, 40, m1);
    cv->update(false);
    drcBase base(cv);
    std::vector<cdb::Rect> boxes;
    EXPECT_EQ(base.minArea({m1, m2}, 150, boxes), 2u);
    std::set<std::array<int, 4>> found;
    for (auto& b : boxes)
        found.insert({b.x1, b.y1, b.x2, b.y2});
    EXPECT_EQ(found, (std::set<std::array<int, 4>>{{0, 0, 10, 10}, {300, 0, 320, 5}}));
    EXPECT_EQ(g_workspace, nullptr) << "the session is closed";

    std::vector<cdb::Rect> holes;
    std::vector<long long> areas;
    EXPECT_EQ(base.minHoleArea({m1}, 401, holes, areas), 1u);
    ASSERT_EQ(holes.size(), 1u);
    EXPECT_EQ(holes[0], cdb::Rect(520, 20, 540, 40));
    EXPECT_EQ(areas, std::vector<long long>{400});
    EXPECT_EQ(base.minHoleArea({m1}, 400, holes, areas), 0u);

    geomBegin(cv);
    drcEdgeFile* deck = geomGetShapes("M1", "drawing", false, false);
    ASSERT_NE(deck, nullptr);
    const size_t files = g_edgeFiles.size();
    const int deckShapes = deck->numShapes();
    ASSERT_GT(deckShapes, 0);
    boxes.clear();
    EXPECT_EQ(base.minArea({m1}, 0, boxes), 0u);
    EXPECT_TRUE(boxes.empty());
    log.clear();
    EXPECT_EQ(base.minArea({m1}, 150, boxes), 0u);
    EXPECT_NE(log.all().find("minArea: a check session is already open"), std::string::npos) << log.all();
    EXPECT_EQ(g_edgeFiles.size(), files);
    EXPECT_NE(g_workspace, nullptr);
    EXPECT_EQ(deck->numShapes(), deckShapes);
    geomEnd();
}

// What the engine throws is reported naming drcBase's handler, and the
// session is closed all the same.
TEST_F(drcBaseTest, exceptionClosesTheSession)
{
    rect(cv, 0, 0, 10, 10, m1);
    rect(cv, (1 << 30) + 10, 0, (1 << 30) + 20, 10, m1);
    cv->update(false);
    drcBase base(cv);
    std::vector<cdb::Rect> boxes;
    log.clear();
    // With a user interface the session also holds the drawing back: the
    // hold goes with the session.
    db::m_hasGui = true;
    const int held = db::renderHoldCount();
    EXPECT_EQ(base.minArea({m1}, 1000, boxes), 0u);
    EXPECT_EQ(db::renderHoldCount(), held);
    db::m_hasGui = false;
    EXPECT_NE(log.all().find("System exception"), std::string::npos) << log.all();
    EXPECT_EQ(g_workspace, nullptr);
    log.clear();
    EXPECT_EQ(base.minEolSpacing(m1, 1e10, 0.1, 0.1, boxes), 0u);
    EXPECT_NE(log.all().find("minEolSpacing: a value does not fit in database units"), std::string::npos) << log.all();
    EXPECT_EQ(g_workspace, nullptr);
}

// Each reported exception ends its line: two reports never run together.
TEST_F(drcBaseTest, reportedExceptionsEndTheirLines)
{
    log.clear();
    drcReportException(std::make_exception_ptr(std::runtime_error("first")), __LINE__);
    drcReportException(std::make_exception_ptr(std::runtime_error("second")), __LINE__);
    EXPECT_NE(log.all().find("first\n"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("second\n"), std::string::npos) << log.all();
}

// Markers over a hierarchy: a master with a net X reaching pin A and a
// shape without a net; one placement whose pin A joins the top's net T.
TEST_F(drcBaseTest, filterMarkers)
{
    cdb::cellView* leaf = makeLibCellView(lib, "leaf");
    cdb::net* x = leaf->dbCreateNet("X");
    cdb::pin* a = leaf->dbCreatePin("A", x, db_PinDirection(1));
    leaf->dbCreatePort(a, rect(leaf, 0, 0, 100, 100, m1, x));
    rect(leaf, 300, 0, 400, 100, m1);
    leaf->update(false);

    cdb::inst* i1 = cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(1000, 0), orient_t(0), 1, "I1");
    cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(0, 2000), orient_t(0), 1, "I2");
    cv->dbCreateInst(lib, "leaf", "layout", cdb::Point(100, 2000), orient_t(0), 1, "I3");
    cdb::net* t = cv->dbCreateNet("T");
    cdb::net* u = cv->dbCreateNet("U");
    cdb::net* w = cv->dbCreateNet("W");
    i1->dbCreateInstPin(t, "A", false);
    rect(cv, 1100, 0, 1200, 100, m1pin, t);
    rect(cv, 2000, 0, 2100, 100, m1, u);
    rect(cv, 2200, 0, 2300, 100, m1, t);
    rect(cv, 3000, 0, 3100, 100, m1, w);
    rect(cv, 3200, 0, 3300, 100, m1, w);
    auto marker = [&](int x1, int y1, int x2, int y2) {
        return static_cast<cdb::dbObj*>(cv->dbCreateRect(cdb::Rect(x1, y1, x2, y2), short(4082), false));
    };
    cdb::dbObj* throughPin = marker(1050, 40, 1150, 60); // X inside I1 = T, and T at the top
    cdb::dbObj* twoNets = marker(2050, 40, 2250, 60);    // U and T
    cdb::dbObj* netless = marker(1310, 40, 1390, 60);    // I1's shape without a net only
    cdb::dbObj* nothing = marker(5000, 5000, 5010, 5010);
    cdb::dbObj* abutting = marker(2100, 40, 2150, 60);   // touches U's edge only
    cdb::dbObj* kept = marker(2050, 40, 2060, 60);
    cdb::dbObj* sameTop = marker(3050, 40, 3250, 60);    // W twice
    cdb::dbObj* twoPlacements = marker(50, 2040, 150, 2060); // X in I2 and X in I3
    cv->update(false);
    drcBase base(cv);
    EXPECT_EQ(base.markers().size(), 8u);

    unsigned offTop = 99, single = 99;
    EXPECT_EQ(base.filterMarkers({m1}, {kept}, false, true, offTop, single), 3u);
    EXPECT_EQ(offTop, 0u);
    EXPECT_EQ(single, 4u);
    std::vector<cdb::dbObj*> left = base.markers();
    std::set<cdb::dbObj*> now(left.begin(), left.end());
    EXPECT_EQ(now, (std::set<cdb::dbObj*>{twoNets, nothing, kept, twoPlacements}));
    (void)throughPin, (void)netless, (void)abutting, (void)sameTop;

    EXPECT_EQ(base.filterMarkers({m1}, {kept}, true, false, offTop, single), 1u);
    EXPECT_EQ(offTop, 2u);
    EXPECT_EQ(single, 0u);
    left = base.markers();
    now = std::set<cdb::dbObj*>(left.begin(), left.end());
    EXPECT_EQ(now, (std::set<cdb::dbObj*>{twoNets, kept}));

    drcBase empty(makeLibCellView(lib, "bare"));
    EXPECT_TRUE(empty.markers().empty());
    EXPECT_EQ(empty.filterMarkers({m1}, {}, true, true, offTop, single), 0u);
    EXPECT_EQ(offTop + single, 0u);
}

// A via instance is a hit only when its definition draws on a layer of one
// of the given names: the marker over a via drawn on M2 alone is off the top
// for M1.
TEST_F(drcBaseTest, viaInstancesCountWhenTheyDrawOnTheLayers)
{
    auto* onM1 = new cdb::via("VA");
    onM1->addViaLayer(m1pin, cdb::Rect(-10, -10, 10, 10));
    lib->addVia(onM1, true);
    auto* onM2 = new cdb::via("VB");
    onM2->addViaLayer(m2, cdb::Rect(-10, -10, 10, 10));
    lib->addVia(onM2, true);
    ASSERT_NE(cv->dbCreateViaInst("VA", cdb::Point(0, 0), R0), nullptr);
    ASSERT_NE(cv->dbCreateViaInst("VB", cdb::Point(1000, 0), R0), nullptr);
    cdb::dbObj* overA = cv->dbCreateRect(cdb::Rect(-5, -5, 5, 5), short(4082), false);
    cv->dbCreateRect(cdb::Rect(995, -5, 1005, 5), short(4082), false);
    cv->update(false);
    drcBase base(cv);
    unsigned offTop = 0, single = 0;
    EXPECT_EQ(base.filterMarkers({m1}, {}, true, false, offTop, single), 1u);
    EXPECT_EQ(offTop, 1u);
    EXPECT_EQ(base.markers(), std::vector<cdb::dbObj*>{overA});
}

} // namespace
