// The clearance tests and shared pieces of the per-net fills: the wire
// stack, coverage, other metal near a box (design objects, via instances by
// orientation, shapes inside instances with and without the fixed-shape
// index, own terminals at any placement) and the wide and line-end test of a
// fill merged into the net's metal.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtFixedShapes.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtFillClear : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(-20000, -20000, 20000, 20000), 4079, false);
        blk = master("blk");
        cdb::net* a = blk->dbCreateNet("A");
        cdb::pin* p = blk->dbCreatePin("A", a, INPUT);
        blk->dbCreatePort(p, blk->dbCreateRect(Rect(0, 0, 100, 200), pin1, false));
        blk->update(false);
        buildTech();
        net = cv->dbCreateNet("N");
        other = cv->dbCreateNet("O");
        ns.net = net;
    }

    cdb::inst* place(orient_t o, double mag, Point origin, bool onNet)
    {
        cdb::inst* i = cv->dbCreateInst(lib, "blk", "layout", origin, o, mag, ("I" + std::to_string(++count)).c_str());
        EXPECT_NE(i, nullptr);
        if (i && onNet) {
            EXPECT_NE(net->dbCreateInstPin(i, "A"), nullptr);
        }
        return i;
    }

    // The master's pin box placed by the instance's own transform.
    static Rect placedPin(const cdb::inst* in)
    {
        const cdb::transform t(in->orient(), in->mag(), in->origin());
        const cdb::PointF a = t.map(0, 0), b = t.map(100, 200);
        return Rect(int(std::min(a.x, b.x)), int(std::min(a.y, b.y)), int(std::max(a.x, b.x)),
                    int(std::max(a.y, b.y)));
    }

    cdb::cellView* blk = nullptr;
    cdb::net* net = nullptr;
    cdb::net* other = nullptr;
    Router::NetState ns;
    rtRouteDBSetup db;
    int count = 0;
};

bool overlapsQ(const Rect& r, const Rect& box, int margin)
{
    const Rect q(box.x1 - margin, box.y1 - margin, box.x2 + margin, box.y2 + margin);
    return r.x1 < q.x2 && q.x1 < r.x2 && r.y1 < q.y2 && q.y1 < r.y2;
}

} // namespace

// The stack over a rectangle: the worked examples along both axes, and a
// bridge 1 mm wide of ten thousand wires whose spread needs 64 bits.
TEST(rtFillStack, examplesAndWideBridges)
{
    std::vector<rtFillWire> w;
    rtFillStack(Rect(0, 0, 1000, 300), true, 100, w);
    ASSERT_EQ(w.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(w[k].from, Point(50, 50 + 100 * int(k)));
        EXPECT_EQ(w[k].to, Point(950, 50 + 100 * int(k)));
        EXPECT_EQ(w[k].box, Rect(0, 100 * int(k), 1000, 100 * int(k) + 100));
    }
    rtFillStack(Rect(0, 0, 60, 60), true, 100, w);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].from, Point(30, 30));
    EXPECT_EQ(w[0].to, Point(31, 30));
    rtFillStack(Rect(0, 0, 300, 1000), false, 100, w);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[2].from, Point(250, 50));
    EXPECT_EQ(w[2].to, Point(250, 950));

    // Two wires 80 apart bridged over 1 mm: the last centre sits half a
    // width inside the far edge, and the centres climb evenly.
    rtFillStack(Rect(0, 0, 80, 1000000), true, 100, w);
    ASSERT_EQ(w.size(), 10000u);
    EXPECT_EQ(w.front().from.y, 50);
    EXPECT_EQ(w.back().from.y, 1000000 - 50);
    for (size_t k = 1; k < w.size(); ++k)
        ASSERT_GT(w[k].from.y, w[k - 1].from.y) << k;
    EXPECT_EQ(w[5000].from.y, 50 + int64_t(5000) * (1000000 - 100) / 9999);
}

// On a manufacturing grid every point of the stack lies on it and the
// wires still cover the rectangle: the steps between centres round down
// (250 across in 80-wide wires: centres 40, 90, 150, 210 where the even
// spread puts 96 and 153), and a short wire is one grid step long.
TEST(rtFillStack, onTheManufacturingGrid)
{
    const struct {
        Rect f;
        bool alongX;
        int bu;
    } cases[] = {{Rect(0, 0, 1000, 250), true, 80}, {Rect(0, 0, 250, 1000), false, 80}, {Rect(0, 0, 60, 60), true, 100},
                 {Rect(0, 0, 2000, 80 * 37 + 30), true, 80},
                 // Wires of odd half width: no centre on the grid meets
                 // both sides of the rectangle, and two wires whose centres
                 // moved outward would leave a slit between them.
                 {Rect(0, 0, 130, 1000), false, 130}, {Rect(13870, 0, 14130, 1000), false, 130}};
    std::vector<rtFillWire> w;
    for (const auto& c : cases) {
        rtFillStack(c.f, c.alongX, c.bu, w, 10);
        std::vector<Rect> boxes;
        for (const rtFillWire& x : w) {
            EXPECT_TRUE(x.from.x % 10 == 0 && x.from.y % 10 == 0 && x.to.x % 10 == 0 && x.to.y % 10 == 0)
                << x.from.x << "," << x.from.y << " " << x.to.x << "," << x.to.y;
            EXPECT_NE(x.from, x.to);
            boxes.push_back(x.box);
        }
        EXPECT_TRUE(rtFillCovered(c.f, boxes)) << c.f.x2 << "x" << c.f.y2;
    }
    rtFillStack(Rect(0, 0, 1000, 250), true, 80, w, 10);
    ASSERT_EQ(w.size(), 4u);
    EXPECT_EQ(w[1].from.y, 90);
    EXPECT_EQ(w[2].from.y, 150);
}

TEST(rtFillStack, coverage)
{
    const std::vector<Rect> two = {Rect(0, 0, 50, 100), Rect(40, 0, 100, 100)};
    EXPECT_TRUE(rtFillCovered(Rect(0, 0, 100, 100), two));
    EXPECT_FALSE(rtFillCovered(Rect(0, 0, 101, 100), two));
    EXPECT_FALSE(rtFillCovered(Rect(0, 0, 100, 100), {Rect(0, 0, 50, 100), Rect(51, 0, 100, 100)}));
    // Rectangles far outside the box do not count toward its area.
    EXPECT_FALSE(rtFillCovered(Rect(0, 0, 10, 10), {Rect(0, 0, 10, 5), Rect(100, 100, 300, 300)}));
    // Areas past 32 bits.
    EXPECT_TRUE(rtFillCovered(Rect(0, 0, 1000000, 1000000), {Rect(-5, -5, 1000000, 1000005)}));
}

// Design objects: the net's own shapes never count; a path counts by its
// segments, not its box; a via instance by its shapes turned as it is
// placed; a margin of 0 asks for overlap with the box itself.
TEST_F(rtFillClear, designObjects)
{
    wire(cv, Point(0, 0), Point(1000, 0), m1, 60, net);
    cdb::Point pts[3] = {Point(3000, 0), Point(4000, 0), Point(4000, 1000)};
    cdb::path* l = cv->dbCreatePath(pts, 3, m1, 60, PATH_FLUSH, 0, 0);
    l->setNet(other, false);
    via(cv, "VA", Point(6000, 1000), R90, other);
    rect(cv, Rect(8000, 0, 8100, 100), m1, other);
    cv->update(false);
    Router r(cv, rt, &db.db);
    struct Case {
        Rect box;
        int margin;
        bool near;
    };
    const Case cases[] = {
        {Rect(100, -10, 200, 10), 50, false},    // own wire
        {Rect(3400, 400, 3500, 500), 10, false}, // inside the L's box only
        {Rect(3400, 0, 3500, 10), 0, true},      // on its first segment
        {Rect(3980, 600, 3990, 610), 0, true},   // on its second segment
        {Rect(6035, 1000, 6045, 1005), 0, false}, // beside the turned pad
        {Rect(6000, 1035, 6005, 1045), 0, true}, // on the turned pad
        {Rect(8100, 0, 8200, 100), 0, false},    // abutting only
        {Rect(8110, 0, 8200, 100), 11, true},    // within the margin
        {Rect(8110, 0, 8200, 100), 10, false},   // margin reaching the edge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.box.x1 << "," << c.box.y1 << " m" << c.margin);
        EXPECT_EQ(r.otherMetalNear(ns, 0, c.box, c.margin), c.near);
    }
}

// Shapes inside instances, with the fixed-shape index and without it (the
// hierarchy then): the net's own terminal at any orientation and
// magnification is never near; another instance of the same master is.
TEST_F(rtFillClear, instanceShapesAndOwnTerminals)
{
    cdb::inst* mine = place(R90, 2.0, Point(5000, 5000), true);
    cdb::inst* theirs = place(MX, 2.0, Point(9000, 5000), false);
    cv->update(false);
    const Rect pm = placedPin(mine), pt = placedPin(theirs);
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed);
        Router r(cv, rt, &db.db);
        r.m_options.fixedShapes = indexed;
        if (indexed)
            r.m_fixed = std::make_unique<rtFixedShapes>(cv, rt);
        EXPECT_FALSE(r.otherMetalNear(ns, 0, pm, 0));
        EXPECT_TRUE(r.otherMetalNear(ns, 0, pt, 0));
        Router::NetState o;
        o.net = other;
        EXPECT_TRUE(r.otherMetalNear(o, 0, pm, 0));
        // Another router layer sees neither.
        EXPECT_FALSE(r.otherMetalNear(o, 1, pm, 0));
    }
}

// Random layouts against a brute force over every placed shape: netted
// rectangles of both nets and instances in all eight orientations at
// magnifications 1 and 2, some on the net.
TEST_F(rtFillClear, randomLayoutsAgainstBruteForce)
{
    std::mt19937 rng(53);
    std::uniform_int_distribution<int> pos(-8000, 8000), size(20, 600);
    struct Shape {
        Rect r;
        bool own;
    };
    std::vector<Shape> shapes;
    const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    for (int k = 0; k < 40; ++k) {
        const bool own = rng() % 2;
        const int x = pos(rng), y = pos(rng);
        const Rect b(x, y, x + size(rng), y + size(rng));
        rect(cv, b, rng() % 2 ? m1 : pin1, own ? net : other);
        shapes.push_back({b, own});
    }
    for (int k = 0; k < 24; ++k) {
        const bool own = rng() % 3 == 0;
        cdb::inst* in = place(orients[k % 8], k % 2 ? 2.0 : 1.0, Point(pos(rng), pos(rng)), own);
        shapes.push_back({placedPin(in), own});
    }
    cv->update(false);
    for (bool indexed : {true, false}) {
        SCOPED_TRACE(indexed);
        Router r(cv, rt, &db.db);
        if (indexed)
            r.m_fixed = std::make_unique<rtFixedShapes>(cv, rt);
        int near = 0;
        for (int q = 0; q < 400; ++q) {
            const int x = pos(rng), y = pos(rng);
            const Rect box(x, y, x + size(rng), y + size(rng));
            const int margin = int(rng() % 300);
            bool expect = false;
            for (const Shape& s : shapes)
                expect = expect || (!s.own && overlapsQ(s.r, box, margin));
            near += expect;
            ASSERT_EQ(r.otherMetalNear(ns, 0, box, margin), expect) << q;
        }
        EXPECT_GT(near, 20);
    }
}

// A fill that widens a wire to twice its width next to another net at the
// narrow spacing breaks the wider row of the table; a short stub ending in
// front of another net breaks the end-of-line rule unless that end runs
// into the net's own metal; without either rule, or with the check off,
// anything passes. The wider row holds only where the other net runs
// beside the wide metal for the table's length.
TEST_F(rtFillClear, wideAndLineEndChecks)
{
    rect(cv, Rect(0, 190, 1000, 250), m1, other);
    rect(cv, Rect(2000, 190, 2300, 250), m1, other);
    rect(cv, Rect(-80, 370, -40, 420), m1, other);
    cv->update(false);
    Router r(cv, rt, &db.db);
    rtLayer& l = rt.m_layers[0];
    const std::vector<Rect> wire = {Rect(0, 0, 1000, 60)};
    const Rect widen(0, 60, 1000, 120);
    const Rect stub(0, 300, 200, 360);
    const std::vector<Rect> ownLeft = {Rect(-300, 300, 0, 360)};
    // No rules on the layer: nothing to check.
    EXPECT_TRUE(r.fillWideClear(ns, 0, wire, widen));
    EXPECT_TRUE(r.fillWideClear(ns, 0, {}, stub));

    l.m_tableWidths = {0, 100};
    l.m_tableLengths = {0, 400};
    l.m_tableSpacings = {70, 70, 70, 200};
    EXPECT_FALSE(r.fillWideClear(ns, 0, wire, widen));
    // The fill alone is only one wire wide.
    EXPECT_TRUE(r.fillWideClear(ns, 0, {}, widen));
    // The same merge away from the other net.
    EXPECT_TRUE(r.fillWideClear(ns, 0, {Rect(0, -400, 1000, -340)}, Rect(0, -340, 1000, -280)));
    // 1000 of wide metal, but the other net runs beside 300 of it: 70 holds.
    EXPECT_TRUE(r.fillWideClear(ns, 0, {Rect(2000, 0, 3000, 60)}, Rect(2000, 60, 3000, 120)));
    r.m_options.spacingTables = false;
    EXPECT_TRUE(r.fillWideClear(ns, 0, wire, widen));
    r.m_options.spacingTables = true;
    r.m_options.fillRuleCheck = false;
    EXPECT_TRUE(r.fillWideClear(ns, 0, wire, widen));
    r.m_options.fillRuleCheck = true;
    l.m_tableWidths.clear();

    l.m_eolSpace = 100;
    l.m_eolWidth = 80;
    l.m_eolWithin = 20;
    EXPECT_FALSE(r.fillWideClear(ns, 0, {}, stub));
    EXPECT_TRUE(r.fillWideClear(ns, 0, ownLeft, stub));
    // The far end of the stub is still tested.
    EXPECT_FALSE(r.fillWideClear(ns, 0, {Rect(200, 300, 500, 360)}, stub));
    r.m_options.eolKeepouts = false;
    EXPECT_TRUE(r.fillWideClear(ns, 0, {}, stub));
    r.m_options.eolKeepouts = true;
    EXPECT_TRUE(r.fillWideClear(ns, 0, {}, Rect(0, 300, 0, 360)));
}

// The neck test of a new box against the net's metal, as a rule deck
// measures width (straight across, corner to corner): a join thinner than
// the width is a neck, a point where the box meets the metal corner to
// corner alone is one of no width, and a third box that fills the join's
// corner takes the neck away.
TEST(rtFillNeck, joinsAsTheDeckMeasuresThem)
{
    struct Case {
        const char* name;
        Rect box;
        std::vector<Rect> rects;
        bool neck;
    };
    const std::vector<Case> cases = {
        {"thin join corner to corner", Rect(0, 0, 100, 100), {Rect(90, 90, 200, 200)}, true},
        {"join a width across", Rect(0, 0, 100, 100), {Rect(30, 30, 200, 200)}, false},
        {"meeting at a corner alone", Rect(0, 0, 100, 100), {Rect(100, 100, 200, 200)}, true},
        {"meeting at a corner another box fills",
         Rect(0, 0, 100, 100),
         {Rect(100, 100, 200, 200), Rect(0, 0, 200, 200)},
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtFillMakesNeck(c.box, c.rects, 60), c.neck) << c.name;
}
