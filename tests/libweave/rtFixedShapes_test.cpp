/*
 * Checks the index of fixed metal against answers worked out another way: polygon arithmetic for
 * the corridors cut through blockages, a plain scan for the bin lookup, the database's
 * hierarchical search for pin placements, and literal rectangles traced by hand. The design tests
 * go one way throughout: draw masters, place them in the top, update both, build the technology,
 * then construct rtFixedShapes and read its layers, vias, parts and uncut rectangles. Shapes hold
 * only ranges into the shared part and uncut arrays, so the tests resolve them through the owning
 * object. The last test needs no design and fills a technology by hand to query via pads against a
 * spacing table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "db_Inst.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "db_View.h"
#include "db_ViaInst.h"
#include "judge_Regions.h"
#include "rtFixedShapes.h"
#include "rtHierObjs.h"
#include "rtRoute3D.h"
#include "rtTech.h"
#include "rt_techfixture.h"
#include "test_Name.h"

namespace {

using cdb::Rect;

// Gives the set of points the rectangles cover, so that two lists cut up differently can be
// compared by area. Rectangles without width or height are skipped because they cover nothing, and
// overlaps merge in the union, which is why overlap between pieces needs its own check.
judge::MultiPolygon region(const std::vector<Rect>& rects)
{
    std::vector<judge::Polygon> polygons;
    for (const Rect& r : rects)
        if (r.x1 < r.x2 && r.y1 < r.y2)
            polygons.push_back(judge::Polygon{{{double(r.x1), double(r.y1)},
                                               {double(r.x2), double(r.y1)},
                                               {double(r.x2), double(r.y2)},
                                               {double(r.x1), double(r.y2)}},
                                              {}});
    return judge::unionOf(polygons);
}

// Fixed cases pin down the choice of edge, the ties and the order of the pieces; random rounds
// then compare the carving with a corridor rebuilt here by the same rules.
TEST(rtFixedShapes, carveCorridorCases)
{
    const Rect block(0, 0, 1000, 600);
    const struct {
        const char* what;
        std::vector<Rect> obstacles;
        std::vector<Rect> terminals;
        // Widens the corridor on both sides across its run, not along it: with 10, a terminal from
        // y 200 to 300 whose corridor runs right clears y 190 to 310.
        int margin;
        // The expected return value, the number of corridors cut. A terminal that only touches an
        // obstacle has no overlap area and counts 0, while one that covers an obstacle whole
        // counts 1 although no piece is left.
        int count;
        // Compared element by element, so the order is part of the contract: untouched obstacles
        // first, then for a cut one the piece below the corridor, above it, left of it and right
        // of it, leaving out those that would be empty.
        std::vector<Rect> want;
    } cases[] = {
        {"no terminal", {block}, {}, 0, 0, {block}},
        {"nearest edge left", {block}, {Rect(100, 200, 200, 300)}, 0, 1,
         {Rect(0, 0, 1000, 200), Rect(0, 300, 1000, 600), Rect(200, 200, 1000, 300)}},
        {"equal above and below: up", {block}, {Rect(400, 250, 500, 350)}, 0, 1,
         {Rect(0, 0, 1000, 250), Rect(0, 250, 400, 600), Rect(500, 250, 1000, 600)}},
        {"equal left and right: left", {Rect(0, 0, 1000, 2000)}, {Rect(450, 900, 550, 1000)}, 0, 1,
         {Rect(0, 0, 1000, 900), Rect(0, 1000, 1000, 2000), Rect(550, 900, 1000, 1000)}},
        {"margin widens across", {block}, {Rect(800, 200, 900, 300)}, 10, 1,
         {Rect(0, 0, 1000, 190), Rect(0, 310, 1000, 600), Rect(0, 190, 800, 310)}},
        {"touching an edge only", {block}, {Rect(1000, 0, 1100, 100)}, 0, 0, {block}},
        {"all gaps 0: up", {Rect(0, 0, 100, 50)}, {Rect(0, 0, 100, 40)}, 0, 1, {Rect(0, 40, 100, 50)}},
        {"covered whole", {Rect(0, 0, 100, 50)}, {Rect(0, 0, 100, 50)}, 0, 1, {}},
        {"largest overlap decides", {Rect(0, 0, 100, 100), Rect(100, 0, 1000, 100)}, {Rect(50, 40, 500, 60)}, 0, 1,
         {Rect(0, 0, 100, 100), Rect(100, 0, 1000, 40), Rect(100, 60, 1000, 100), Rect(500, 40, 1000, 60)}},
    };
    // In the last case the terminal overlaps the obstacles by 50 x 20 = 1000 and 400 x 20 = 8000,
    // so the second is chosen. It sticks out of that one on the left, giving a gap of 50 - 100 =
    // -50, which beats 40 up and down; the corridor therefore runs left and clears x 100 to 500,
    // and the first obstacle stays whole.
    for (const auto& c : cases) {
        // The carving rewrites the list in place, so it gets a copy and the table stays as
        // written.
        std::vector<Rect> obstacles = c.obstacles;
        EXPECT_EQ(rtFixedShapes::carveCorridors(obstacles, c.terminals, c.margin), c.count) << c.what;
        EXPECT_EQ(obstacles, c.want) << c.what;
    }

    // One terminal at a time: the pieces are the obstacles less the corridor
    // and never overlap.
    std::mt19937 rng(3);
    // Sizes start at 1, so each obstacle has area; a margin of 0 is among those drawn.
    std::uniform_int_distribution<int> coord(0, 2000), size(1, 600), count(1, 6), margin(0, 30);
    for (int round = 0; round < 200; ++round) {
        std::vector<Rect> obstacles;
        for (int k = count(rng); k > 0; --k) {
            const int x = coord(rng), y = coord(rng);
            obstacles.push_back(Rect(x, y, x + size(rng), y + size(rng)));
        }
        // The terminal starts a third of the way into the host and is one unit more than a quarter
        // of its size, so it fits inside even a host 1 unit wide (0 to 1). It thus overlaps at
        // least one obstacle, which is what lets the count of exactly 1 be asserted and best be
        // dereferenced below.
        const Rect& host = obstacles[size_t(round) % obstacles.size()];
        const int tx = host.x1 + (host.x2 - host.x1) / 3, ty = host.y1 + (host.y2 - host.y1) / 3;
        const Rect t(tx, ty, tx + 1 + (host.x2 - host.x1) / 4, ty + 1 + (host.y2 - host.y1) / 4);
        const int m = margin(rng);
        std::vector<Rect> pieces = obstacles;
        ASSERT_EQ(rtFixedShapes::carveCorridors(pieces, {t}, m), 1) << round;
        // The corridor is the strip from the terminal to the nearest edge of
        // the obstacle it overlaps most; rebuild it from the result's gap.
        const Rect* best = nullptr;
        int64_t bestArea = 0;
        for (const Rect& b : obstacles) {
            const int64_t w = std::min(t.x2, b.x2) - std::max(t.x1, b.x1), h = std::min(t.y2, b.y2) - std::max(t.y1, b.y1);
            // The strict comparison keeps the first of several obstacles with equal overlap, as
            // happens when two of them contain the terminal. The rebuilt corridor matches only if
            // ties go the same way as in the carving.
            if (w > 0 && h > 0 && w * h > bestArea) {
                best = &b;
                bestArea = w * h;
            }
        }
        // The order up, down, left, right matters: min_element returns the first smallest gap,
        // which settles ties as the fixed cases expect, up before down and left before right.
        const int gaps[4] = {best->y2 - t.y2, t.y1 - best->y1, t.x1 - best->x1, best->x2 - t.x2};
        const int side = int(std::min_element(gaps, gaps + 4) - gaps);
        // The strip starts at the terminal's far side, so the terminal itself is cleared too, and
        // it ends at the edge of the chosen obstacle. The margin may carry it past that obstacle's
        // sides, where it also cuts neighbours.
        const Rect corridor = side == 0   ? Rect(t.x1 - m, t.y1, t.x2 + m, best->y2)
                              : side == 1 ? Rect(t.x1 - m, best->y1, t.x2 + m, t.y2)
                              : side == 2 ? Rect(best->x1, t.y1 - m, t.x2, t.y2 + m)
                                          : Rect(t.x1, t.y1 - m, best->x2, t.y2 + m);
        // The corridor is taken from all obstacles, not just the chosen one. The symmetric
        // difference has area 0 only if nothing is left over and nothing extra was removed.
        const judge::MultiPolygon want = judge::difference(region(obstacles), region({corridor}));
        EXPECT_NEAR(judge::area(judge::symDifference(region(pieces), want)), 0.0, 1e-6) << round;
        // Pieces of one obstacle never overlap each other.
        double sum = 0;
        // The union above cannot see pieces that lie on each other, so plain areas are added up
        // instead. Obstacles that overlap one another count twice in both sums, which leaves
        // overlap among the pieces of one obstacle as the thing that would make sum larger than
        // whole.
        for (const Rect& r : pieces)
            sum += double(r.x2 - r.x1) * double(r.y2 - r.y1);
        double whole = 0;
        for (size_t a = 0; a < obstacles.size(); ++a)
            whole += judge::area(judge::difference(region({obstacles[a]}), region({corridor})));
        EXPECT_NEAR(sum, whole, 1e-6) << round;
    }
}

// An index filled by hand over a 10 x 10 grid of 100-unit bins.
TEST(rtFixedShapes, visitHandsEachTouchingShapeOnce)
{
    rtTech tech;
    // There is no top cell to read, so the box and the bin grid are set by hand, and this has to
    // happen before bucket() sorts the shapes into that grid.
    rtFixedShapes f(nullptr, tech);
    f.m_box = Rect(0, 0, 999, 999);
    f.m_binSize = 100;
    f.m_binsX = f.m_binsY = 10;
    rtFixedShapes::Index index;
    std::mt19937 rng(5);
    // Positions from -200 to 1200 with sizes up to 400 put shapes partly or wholly outside the 0
    // to 999 box; the lookup must still find them. Size 0 adds shapes that are only a line or a
    // point.
    std::uniform_int_distribution<int> coord(-200, 1200), size(0, 400);
    for (int k = 0; k < 300; ++k) {
        rtFixedShapes::Shape s;
        const int x = coord(rng), y = coord(rng);
        s.box = Rect(x, y, x + size(rng), y + size(rng));
        rtFixedShapes::add(index, s);
    }
    f.bucket(index);
    // One start for each of the 100 bins and a closing one, so that a bin's entries end where the
    // next bin's begin.
    ASSERT_EQ(index.starts.size(), 101u);
    for (int q = 0; q < 500; ++q) {
        // Doubling spreads the left edge over -1200 to 1600, so that some queries miss the grid
        // altogether.
        const int x = coord(rng) * 2 - 800, y = coord(rng);
        const Rect r(x, y, x + size(rng), y + size(rng) / 4);
        // A multiset of addresses catches two errors at once: a shape lying in several bins that
        // is handed out twice, and a visit that hands out a copy instead of the stored element.
        std::multiset<const rtFixedShapes::Shape*> got;
        f.visit(index, r, [&](const rtFixedShapes::Shape& s) { got.insert(&s); });
        std::multiset<const rtFixedShapes::Shape*> want;
        // The comparisons include equality, so shapes that share just an edge or a corner with the
        // query count as touching.
        for (const rtFixedShapes::Shape& s : index.shapes)
            if (s.box.x2 >= r.x1 && s.box.y2 >= r.y1 && r.x2 >= s.box.x1 && r.y2 >= s.box.y1)
                want.insert(&s);
        ASSERT_EQ(got, want) << q;
    }
    // An index without shapes is not binned and visits nothing.
    rtFixedShapes::Index none;
    f.bucket(none);
    EXPECT_TRUE(none.starts.empty());
    int calls = 0;
    f.visit(none, f.m_box, [&](const rtFixedShapes::Shape&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

using rtFixedShapesDesign = rtTechFixture;

// A master with a pin inside a blockage and a turned via instance, placed
// twice; the top's own metal is left out.
TEST_F(rtFixedShapesDesign, collectsInstanceMetal)
{
    const short pin1 = tech->createLayer("M1", "pin", false);
    const short blk1 = tech->createLayer("M1", "boundary", false);
    tech->setLayerOffset(m1, 0);
    auto* v = new cdb::via("VX");
    v->addViaLayer(m1, Rect(-50, -20, 50, 20));
    v->addViaLayer(v1, Rect(-10, -10, 10, 10));
    v->addViaLayer(m2, Rect(-20, -50, 20, 50));
    v->addViaLayer(tech->createLayer("POLY", "drawing", false), Rect(-5, -5, 5, 5));
    lib->addVia(v, false);
    // The router's via between M1 and M2, which names the cut layer V1.
    addVia("VC", m1, Rect(-50, -20, 50, 20), v1, Rect(-10, -10, 10, 10), m2, Rect(-20, -50, 20, 50));

    cdb::cellView* blk = master("blk");
    cdb::net* a = blk->dbCreateNet("A");
    cdb::pin* p = blk->dbCreatePin("A", a, INPUT);
    p->setUse(4);
    cdb::rectangle* pinRect = blk->dbCreateRect(Rect(100, 100, 200, 150), pin1, false);
    pinRect->setNet(a, false);
    blk->dbCreateRect(Rect(0, 0, 1000, 400), blk1, false);
    ASSERT_NE(blk->dbCreateViaInst("VX", cdb::Point(500, 300), R90), nullptr);
    blk->update(false);

    // This rectangle stretches the top's box to 0 to 20000, which fixes the bin count checked
    // below: 20001 / 1600 + 1 = 13.
    cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
    cv->dbCreateRect(Rect(5000, 5000, 6000, 6000), m1, false); // the top's own
    ASSERT_NE(cv->dbCreateInst(lib, "blk", "layout", cdb::Point(1000, 2000), R0, 1.0, "I1"), nullptr);
    ASSERT_NE(cv->dbCreateInst(lib, "blk", "layout", cdb::Point(10000, 10000), R90, 1.0, "I2"), nullptr);
    cv->update(false);

    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    rtFixedShapes f(cv, t);
    EXPECT_EQ(f.m_box, cv->bBox());
    EXPECT_EQ(f.m_binSize, 8 * 200);
    EXPECT_EQ(f.m_binsX, 20001 / 1600 + 1);
    ASSERT_EQ(f.m_layers.size(), 3u);
    // Per placement one pin and one blockage on M1; the blockage is cut.
    ASSERT_EQ(f.m_layers[0].shapes.size(), 4u);
    EXPECT_EQ(f.m_corridors, 2);
    // A blockage that was cut keeps its original rectangle here, apart from the pieces in m_parts.
    EXPECT_EQ(f.m_uncut.size(), 2u);
    std::vector<Rect> blockage, pins;
    // The query reaches only the first placement, moved by (1000, 2000); the second lies near
    // (10000, 10000). It also touches the corner of the top's own rectangle at (5000, 5000), which
    // would fail the master check if it had been collected.
    f.visit(f.m_layers[0], Rect(0, 0, 5000, 5000), [&](const rtFixedShapes::Shape& s) {
        EXPECT_EQ(s.master, blk);
        if (s.blockage) {
            EXPECT_EQ(s.net, nullptr);
            EXPECT_EQ(s.numUncut, 1u);
            EXPECT_EQ(f.m_uncut[s.firstUncut], Rect(1000, 2000, 2000, 2400));
            for (uint32_t k = 0; k < s.numParts; ++k)
                blockage.push_back(f.m_parts[s.firstPart + k].rect);
        } else {
            EXPECT_EQ(s.net, a);
            EXPECT_TRUE(s.supply);
            pins.push_back(s.box);
        }
    });
    EXPECT_EQ(pins, std::vector<Rect>{Rect(1100, 2100, 1200, 2150)});
    // The pin's nearest blockage edge is below it: the corridor runs down.
    EXPECT_EQ(blockage, (std::vector<Rect>{Rect(1000, 2150, 2000, 2400), Rect(1000, 2000, 1100, 2150),
                                           Rect(1200, 2000, 2000, 2150)}));

    // Via instances: turned by their own orientation, then placed; the POLY
    // rectangle is on no routing or cut layer.
    ASSERT_EQ(f.m_vias.shapes.size(), 2u);
    const rtFixedShapes::Shape* first = nullptr;
    f.visit(f.m_vias, Rect(0, 0, 5000, 5000), [&](const rtFixedShapes::Shape& s) { first = &s; });
    ASSERT_NE(first, nullptr);
    const rtFixedShapes::Shape& vs = *first;
    ASSERT_EQ(vs.numParts, 3u);
    const rtFixedShapes::Part* parts = &f.m_parts[vs.firstPart];
    EXPECT_EQ(parts[0].rect, Rect(1480, 2250, 1520, 2350)); // M1 pad (-50,-20,50,20) turned R90 at (1500, 2300)
    EXPECT_EQ(parts[0].layer, 0);
    // A part on a cut layer carries an index in cut and -1 in layer, so code that uses layer as an
    // index must test it first.
    EXPECT_EQ(parts[1].cut, 0);
    EXPECT_EQ(parts[1].layer, -1);
    EXPECT_EQ(parts[2].rect, Rect(1450, 2280, 1550, 2320));
    EXPECT_EQ(parts[2].layer, 1);
    // The box is the union of the parts: the M1 pad gives the y range, the M2 pad the x range.
    EXPECT_EQ(vs.box, Rect(1450, 2250, 1550, 2350));
    // Four shapes on M1 and two via instances; a via counts once, however many parts it has.
    EXPECT_EQ(f.numShapes(), 6u);
}

// A blockage that its pin covers whole is dropped, its uncut rectangle kept;
// the shapes around it keep their own parts, and another placement's pin
// over a blockage cuts nothing.
TEST_F(rtFixedShapesDesign, coveredBlockageIsDropped)
{
    const short pin1 = tech->createLayer("M1", "pin", false);
    const short blk1 = tech->createLayer("M1", "boundary", false);
    cdb::cellView* m = master("covered");
    cdb::net* a = m->dbCreateNet("A");
    m->dbCreateRect(Rect(100, 100, 200, 150), pin1, false)->setNet(a, false);
    m->dbCreateRect(Rect(100, 100, 200, 150), blk1, false);
    m->dbCreateRect(Rect(0, 0, 1000, 400), blk1, false);
    m->dbCreateRect(Rect(2000, 0, 2100, 100), blk1, false); // apart from the pin
    m->update(false);
    // Another placement's pin over the large blockage cuts nothing; a via
    // on no routing or cut layer is listed without parts.
    auto* poly = new cdb::via("VP");
    poly->addViaLayer(tech->createLayer("POLY", "drawing", false), Rect(-5, -5, 5, 5));
    lib->addVia(poly, false);
    cdb::cellView* other = master("other");
    other->dbCreateRect(Rect(100, 100, 200, 150), pin1, false)->setNet(other->dbCreateNet("B"), false);
    ASSERT_NE(other->dbCreateViaInst("VP", cdb::Point(0, 0), R0), nullptr);
    other->update(false);
    cv->dbCreateRect(Rect(0, 0, 5000, 5000), 4079, false);
    ASSERT_NE(cv->dbCreateInst(lib, "covered", "layout", cdb::Point(1000, 1000), R0, 1.0, "I1"), nullptr);
    ASSERT_NE(cv->dbCreateInst(lib, "other", "layout", cdb::Point(1500, 1200), R0, 1.0, "I2"), nullptr);
    cv->update(false);
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    rtFixedShapes f(cv, t);

    // One pin cuts two corridors because each blockage over it is carved by itself. The small one
    // has gaps of 0 all round and vanishes; the large one is cut downwards.
    EXPECT_EQ(f.m_corridors, 2);
    // Five rectangles were drawn on M1 across the two masters; the covered blockage is the one
    // that is gone.
    EXPECT_EQ(f.m_layers[0].shapes.size(), 4u);
    ASSERT_EQ(f.m_vias.shapes.size(), 1u);
    EXPECT_EQ(f.m_vias.shapes[0].numParts, 0u);
    EXPECT_EQ(f.m_vias.shapes[0].box, Rect(1495, 1195, 1505, 1205));
    // Only the two blockages that were cut have an entry; the one at x 3000, apart from the pin,
    // has none. Sorting by width makes the check independent of the order of collection.
    std::vector<Rect> uncut(f.m_uncut.begin(), f.m_uncut.end());
    std::sort(uncut.begin(), uncut.end(), [](const Rect& p, const Rect& q) { return p.x2 - p.x1 < q.x2 - q.x1; });
    EXPECT_EQ(uncut, (std::vector<Rect>{Rect(1100, 1100, 1200, 1150), Rect(1000, 1000, 2000, 1400)}));
    // Grouped by the width of the shape's box: 100 for both pins and the separate blockage, 1000
    // for the large blockage, whose box still spans its full width after the cut.
    std::map<int, std::vector<Rect>> partsByWidth;
    for (const rtFixedShapes::Shape& s : f.m_layers[0].shapes) {
        for (uint32_t k = 0; k < s.numParts; ++k) {
            const rtFixedShapes::Part& p = f.m_parts[s.firstPart + k];
            EXPECT_EQ(p.layer, 0);
            EXPECT_TRUE(s.box.x1 <= p.rect.x1 && p.rect.x2 <= s.box.x2 && s.box.y1 <= p.rect.y1 && p.rect.y2 <= s.box.y2);
            partsByWidth[s.box.x2 - s.box.x1].push_back(p.rect);
        }
    }
    std::vector<Rect>& small = partsByWidth[100];
    std::sort(small.begin(), small.end(),
              [](const Rect& p, const Rect& q) { return std::tie(p.x1, p.y1, p.x2, p.y2) < std::tie(q.x1, q.y1, q.x2, q.y2); });
    EXPECT_EQ(small, (std::vector<Rect>{Rect(1100, 1100, 1200, 1150), Rect(1600, 1300, 1700, 1350),
                                                    Rect(3000, 1000, 3100, 1100)}));
    // The second placement's pin at (1600, 1300) lies on the upper piece, which is nevertheless
    // uncut: pins cut blockages of their own placement only.
    EXPECT_EQ(partsByWidth[1000], (std::vector<Rect>{Rect(1000, 1150, 2000, 1400), Rect(1000, 1000, 1100, 1150),
                                                     Rect(1200, 1000, 2000, 1150)}));
}

// Covers a top without shapes, then how the bin size grows with the box so that the grid stays
// within 250000 bins.
TEST_F(rtFixedShapesDesign, emptyTopAndBins)
{
    rtTech t;
    ASSERT_TRUE(t.build(cv, true));
    rtFixedShapes empty(cv, t);
    EXPECT_EQ(empty.numShapes(), 0u);
    EXPECT_EQ(empty.m_corridors, 0);
    for (const auto& index : empty.m_layers)
        EXPECT_TRUE(index.starts.empty());
    EXPECT_TRUE(empty.m_vias.starts.empty());
    EXPECT_GE(empty.m_binsX, 1);

    // The bin starts from 8 pitches and doubles until the grid fits. For pitch 100 over 1000000
    // units, 1600 gives 626 x 626 = 391876 bins, too many, and 3200 gives 313 x 313 = 97969. With
    // pitch 0, a bin of 2 gives 501 x 501 = 251001, just over, and 4 gives 251 x 251. The last box
    // is 4000000001 units wide, more than a 32-bit int holds, so its extent needs 64-bit
    // arithmetic.
    const struct {
        int pitch;
        Rect box;
        int bin, binsX;
    } cases[] = {
        {100, Rect(0, 0, 999999, 999999), 3200, 313},
        {0, Rect(0, 0, 999, 999), 4, 251},
        {1, Rect(-2000000000, -2000000000, 2000000000, 2000000000), 1 << 23, 477},
    };
    for (const auto& c : cases) {
        cdb::cellView* top = new cdb::cellView;
        top->lib(lib);
        // The cell is named after the expected bin size, so a new case needs a size not used yet
        // to get its own cell.
        cdb::cell* cell = lib->dbCreateCell(("bins" + std::to_string(c.bin)).c_str());
        top->setCell(cell);
        cell->addCellView(top);
        top->dbCreateRect(c.box, m1, false);
        top->update(false);
        rtTech one;
        one.m_layers.resize(1);
        one.m_layers[0].m_pitch = c.pitch;
        rtFixedShapes f(top, one);
        EXPECT_EQ(f.m_binSize, c.bin) << c.pitch;
        EXPECT_EQ(f.m_binsX, c.binsX) << c.pitch;
        EXPECT_LE(int64_t(f.m_binsX) * f.m_binsY, 250000);
    }
}

// A net's instance pins carry exactly the placement the hierarchical search
// gives their instance's shapes, in all eight orientations and magnified.
TEST_F(rtFixedShapesDesign, netPinsMatchTheHierarchicalSearch)
{
    const short pin1 = tech->createLayer("M1", "pin", false);
    cdb::cellView* cell = master("cell");
    cdb::net* a = cell->dbCreateNet("A");
    cdb::pin* ap = cell->dbCreatePin("A", a, INPUT);
    cdb::rectangle* port = cell->dbCreateRect(Rect(100, 40, 140, 80), pin1, false);
    port->setNet(a, false);
    cell->dbCreatePort(ap, reinterpret_cast<cdb::shape*>(port));
    // This pin's net has no shape, so a search by geometry cannot find it although the pin list
    // holds it.
    cell->dbCreatePin("B", cell->dbCreateNet("B"), INPUT);
    cell->update(false);

    cv->dbCreateRect(Rect(-100000, -100000, 100000, 100000), 4079, false);
    cdb::net* n = cv->dbCreateNet("N");
    const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    std::vector<cdb::inst*> placed;
    for (int k = 0; k < 10; ++k) {
        // The first eight instances take one orientation each at size 1; the last two repeat R0
        // and R90 at 1.5 and 2.5.
        const double mag = k < 8 ? 1.0 : 1.5 + k - 8;
        const std::string name = testName("I", k);
        // No x position is 0 (3000 * k - 7000 runs from -7000 to 20000), which lets the loop over
        // the hits tell these instances from the one at the origin by the offset alone.
        cdb::inst* i = cv->dbCreateInst(lib, "cell", "layout", cdb::Point(3000 * k - 7000, 1000 * k), orients[k % 8],
                                        mag, name.c_str());
        ASSERT_NE(i, nullptr);
        n->dbCreateInstPin(i, "A");
        placed.push_back(i);
    }
    n->dbCreateInstPin(placed[0], "B"); // a pin on another master net
    cdb::inst* origin = cv->dbCreateInst(lib, "cell", "layout", cdb::Point(0, 0), R0, 1.0, "O");
    cv->dbCreateNet("M")->dbCreateInstPin(origin, "A");
    cv->update(false);

    std::vector<rtRoute3D::OwnPin> pins;
    rtRoute3D::netPins(n, pins);
    // A null net adds nothing and leaves the list as it was; the count of 11 below depends on
    // both.
    rtRoute3D::netPins(nullptr, pins);
    rtHierObjs hits;
    cv->dbGetHierOverlaps(hits, cv->bBox(), pin1, false, 99, 0);
    size_t matched = 0;
    for (cdb::dbHierObj* hit = hits.first(); hit; hit = hits.next()) {
        rtRoute3D::OwnPin seen{hit->m_cellView, hit->m_transform, hit->m_obj->getNet()};
        // Exactly one entry must equal the hit in master, placement and net, so a pin listed twice
        // fails as well.
        const bool ours = std::count(pins.begin(), pins.end(), seen) == 1;
        const bool other = hit->m_transform.tx == 0 && hit->m_transform.ty == 0;
        // Each hit must belong either to net N or to the instance at the origin, not to both or
        // neither.
        EXPECT_NE(ours, other) << hit->m_transform.tx << "," << hit->m_transform.ty;
        matched += ours;
    }
    EXPECT_EQ(matched, 10u);
    // The pin "B" lies on master net B: listed, but no shape of it is found.
    EXPECT_EQ(pins.size(), 11u);
    std::vector<rtRoute3D::OwnPin> atOrigin;
    rtRoute3D::netPins(cv->dbFindNetByName("M"), atOrigin);
    ASSERT_EQ(atOrigin.size(), 1u);
    // An unturned, unscaled placement at (0, 0) has to be marked as identity.
    EXPECT_TRUE(atOrigin[0].placement.identity);
}

// The chosen via's pad against a wire on the next track: the table spacing
// for the pad's width and length decides.
TEST(rtRoute3DQueries, tableBlockLayer)
{
    rtTech tech;
    tech.m_layers.resize(3);
    for (int z = 0; z < 3; ++z) {
        rtLayer& l = tech.m_layers[size_t(z)];
        l.m_num = short(10 + 2 * z);
        l.m_horizontal = z != 1;
        l.m_pitch = 100;
        l.m_width = 40;
        l.m_spacing = 40;
    }
    // The track step of 120 differs from the pitch of 100 on purpose of the check: the gaps below
    // come out right only if the step is used.
    tech.m_layers[1].m_tracks[0] = rtTracks{0, 120, 10, true};
    cdb::via lower("V1"), upper("V2");
    lower.addViaLayer(10, Rect(-30, -20, 30, 20));
    lower.addViaLayer(12, Rect(-20, -40, 20, 40)); // on M2: reach 20 across x
    upper.addViaLayer(12, Rect(-35, -20, 35, 20)); // on M2: reach 35 across x, 70 wide
    upper.addViaLayer(14, Rect(-40, -20, 40, 20));
    // The layer in the middle has a via pad from the cut below and one from the cut above, and
    // either of them can block it.
    tech.m_cuts.resize(2);
    tech.m_cuts[0].via = &lower;
    tech.m_cuts[1].via = &upper;

    EXPECT_FALSE(rtRoute3D::tableBlockLayer(tech, 1)); // no table
    rtLayer& m2 = tech.m_layers[1];
    m2.m_tableLengths = {0, 50};
    m2.m_tableWidths = {0, 60};
    // gap: step 120 - reach - width / 2. Upper pad: 120 - 35 - 20 = 65, width
    // 40 (smaller side), length 40; lower pad: 120 - 20 - 20 = 80, width 40, length 80.
    const struct {
        // Row by row, a row for each width and a column for each length: widths 0 and 60, lengths
        // 0 and 50. Length is measured along the layer's direction, so the upper pad, 70 across
        // and 40 along, has length 40.
        std::vector<int> spacings;
        bool blocked;
    } cases[] = {
        {{60, 60, 60, 60}, false},
        {{66, 60, 60, 60}, true},  // width 40, length 40 -> row 0, column 0: 66 > 65
        {{60, 81, 90, 90}, true},  // lower pad: length 80 -> column 1: 81 > 80
        {{60, 80, 99, 99}, false}, // rows of wider wires do not apply
    };
    for (const auto& c : cases) {
        m2.m_tableSpacings = c.spacings;
        // A spacing equal to the gap does not block: the 80 in the last case just fits the lower
        // pad's gap of 80.
        EXPECT_EQ(rtRoute3D::tableBlockLayer(tech, 1), c.blocked) << c.spacings[0] << " " << c.spacings[1];
    }
    // Without tracks the pitch is the step: upper gap 100 - 35 - 20 = 45.
    m2.m_tracks[0] = rtTracks{};
    // 46 exceeds the upper pad's gap of 45 by one and blocks; 45 further down fits exactly. The
    // lower pad has 100 - 20 - 20 = 60 and needs 40, so it plays no part.
    m2.m_tableSpacings = {46, 40, 40, 40};
    EXPECT_TRUE(rtRoute3D::tableBlockLayer(tech, 1));
    m2.m_tableSpacings = {45, 40, 40, 40};
    EXPECT_FALSE(rtRoute3D::tableBlockLayer(tech, 1));
    // An index past the three layers answers false instead of reading beyond them.
    EXPECT_FALSE(rtRoute3D::tableBlockLayer(tech, 7));
}

} // namespace
