// A net's metal boxes from pins (placed instances at any orientation and
// magnification) and routed pieces, and recommitting chosen pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "rtDetailRouter.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtNetMetal : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(-20000, -20000, 20000, 20000), 4079, false);
        blk = master("blk");
        cdb::net* a = blk->dbCreateNet("A");
        cdb::pin* p = blk->dbCreatePin("A", a, INPUT);
        blk->dbCreatePort(p, blk->dbCreateRect(Rect(0, 0, 10, 20), pin1, false));
        blk->update(false);
        buildTech();
        net = cv->dbCreateNet("N");
    }

    // An instance of blk on the net at origin.
    void place(orient_t o, double mag, Point origin)
    {
        static int s_count = 0;
        cdb::inst* i = cv->dbCreateInst(lib, "blk", "layout", origin, o, mag, ("I" + std::to_string(++s_count)).c_str());
        ASSERT_NE(i, nullptr);
        ASSERT_NE(net->dbCreateInstPin(i, "A"), nullptr);
    }

    std::vector<Router::NetMetal> metal(Router& r, const Router::NetState& ns, bool flush)
    {
        std::vector<Router::NetMetal> out = {Router::NetMetal{}};
        r.netMetal(ns, out, flush);
        return out;
    }

    cdb::cellView* blk = nullptr;
    cdb::net* net = nullptr;
    rtRouteDBSetup db;
};

// The pin box placed by the transform itself, corners truncated.
Rect placedBy(const cdb::transform& t, const Rect& r)
{
    const cdb::PointF a = t.map(r.x1, r.y1), b = t.map(r.x2, r.y2);
    return Rect(int(std::min(a.x, b.x)), int(std::min(a.y, b.y)), int(std::max(a.x, b.x)), int(std::max(a.y, b.y)));
}

} // namespace

// An instance pin's box follows its instance's whole placement: the
// documented R90 example, every orientation at magnification 2 (against the
// database's own transform), and R0 at magnification 1 taken as drawn.
TEST_F(rtNetMetal, instancePinsFollowTheWholePlacement)
{
    struct Case {
        orient_t o;
        double mag;
        Point at;
    };
    std::vector<Case> cases = {{R90, 1.0, Point(1000, 0)}, {R0, 1.0, Point(0, 0)}};
    for (orient_t o : {R0, R90, R180, R270, MX, MXR90, MY, MYR90})
        cases.push_back({o, 2.0, Point(3000, -500)});
    for (const Case& c : cases)
        place(c.o, c.mag, c.at);
    Router r(cv, rt, &db.db);
    Router::NetState ns;
    ns.net = net;
    const std::vector<Router::NetMetal> m = metal(r, ns, false);
    ASSERT_EQ(m.size(), cases.size());
    // In the net's instance-pin order, each by its own instance.
    size_t k = 0;
    for (const cdb::instPin* ip : *net->instPins()) {
        SCOPED_TRACE(k);
        const cdb::inst* in = ip->getInst();
        const Rect expect = placedBy(cdb::transform(in->orient(), in->mag(), in->origin()), Rect(0, 0, 10, 20));
        EXPECT_EQ(m[k].layer, 0);
        EXPECT_EQ(m[k].piece, -1);
        EXPECT_EQ(m[k].wire, -1);
        EXPECT_EQ(m[k].viaPoint, Point(0, 0));
        EXPECT_EQ(m[k].box, expect);
        // Magnified boxes are twice the drawn size; R0 at 1 is as drawn.
        const int w = m[k].box.x2 - m[k].box.x1, h = m[k].box.y2 - m[k].box.y1;
        EXPECT_EQ(std::max(w, h), in->mag() == 2.0f ? 40 : 20);
        if (in->mag() == 1.0f) {
            EXPECT_EQ(m[k].box, in->orient() == R90 ? Rect(980, 0, 1000, 10) : Rect(0, 0, 10, 20));
        }
        ++k;
    }
    EXPECT_EQ(k, cases.size());
}

// Routed boxes: top pins first, then per piece its wire segments (flush ends
// kept only when asked) and via pads on both layers; single-point wires and
// vias on the top cut give nothing.
TEST_F(rtNetMetal, piecesWiresAndViaPads)
{
    rt.m_layers[0].m_width = 100;
    Router r(cv, rt, &db.db);
    Router::NetState ns;
    EXPECT_TRUE(metal(r, ns, false).empty());
    ns.net = net;
    cdb::pin* top = cv->dbCreatePin("T", net, INOUT);
    cv->dbCreatePort(top, cv->dbCreateRect(Rect(5, 6, 70, 80), pin2, false));
    {
        const auto m = metal(r, ns, true);
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].layer, 1);
        EXPECT_EQ(m[0].box, Rect(5, 6, 70, 80));
    }
    Router::Piece p;
    p.path.wires.push_back({0, {Point(0, 0), Point(1000, 0)}, 1, 0});
    p.path.wires.push_back({1, {Point(500, 500)}, 0, 0});
    p.path.wires.push_back({1, {Point(0, 0), Point(0, 400), Point(300, 400)}, 0, 1});
    p.path.vias.push_back({0, Point(1000, 0), 0});
    p.path.vias.push_back({2, Point(0, 0), 0});
    ns.pieces.push_back(Router::Piece());
    ns.pieces.push_back(p);
    const std::vector<Router::NetMetal> plain = metal(r, ns, false);
    const std::vector<Router::NetMetal> flush = metal(r, ns, true);
    ASSERT_EQ(plain.size(), 6u);
    ASSERT_EQ(flush.size(), 6u);
    EXPECT_EQ(plain[1].box, Rect(-50, -50, 1050, 50));
    EXPECT_EQ(flush[1].box, Rect(0, -50, 1050, 50));
    EXPECT_EQ(plain[1].piece, 1);
    EXPECT_EQ(plain[1].wire, 0);
    EXPECT_EQ(plain[2].box, Rect(-35, -35, 35, 435));
    EXPECT_EQ(plain[3].box, Rect(-35, 365, 335, 435));
    EXPECT_EQ(flush[3].box, Rect(-35, 365, 300, 435));
    EXPECT_EQ(flush[2].box, Rect(-35, -35, 35, 435)) << "only the last segment ends flush";
    EXPECT_EQ(plain[3].wire, 2);
    // The via's pads, lower then upper, at its point.
    EXPECT_EQ(plain[4].layer, 0);
    EXPECT_EQ(plain[4].box, Rect(950, -30, 1050, 30));
    EXPECT_EQ(plain[5].layer, 1);
    EXPECT_EQ(plain[5].box, Rect(970, -50, 1030, 50));
    for (int k : {4, 5}) {
        EXPECT_EQ(plain[size_t(k)].wire, -1);
        EXPECT_EQ(plain[size_t(k)].viaPoint, Point(1000, 0));
    }
}

// Recommitting: only the marked pieces the list covers are replaced, with
// the tallies counting them; an all-zero list changes nothing.
TEST_F(rtNetMetal, commitPiecesRewritesOnlyMarkedPieces)
{
    Router r(cv, rt, &db.db);
    Router::NetState ns;
    ns.net = net;
    for (int k = 0; k < 3; ++k) {
        Router::Piece p;
        p.path.wires.push_back({0, {Point(0, 1000 * k), Point(1000, 1000 * k)}, 0, 0});
        p.path.vias.push_back({0, Point(1000, 1000 * k), 0});
        ns.pieces.push_back(p);
        r.commitPiece(ns, ns.pieces.back());
    }
    auto objects = [&]() {
        std::vector<std::vector<cdb::dbObj*>> o;
        for (const Router::Piece& p : ns.pieces)
            o.push_back(p.objects);
        return o;
    };
    const auto before = objects();
    const int64_t pieces0 = Router::s_CpPieces, deleted0 = Router::s_CpDeleted, created0 = Router::s_CpCreated;
    r.commitPieces(ns, {0, 0, 0, 0});
    EXPECT_EQ(objects(), before);
    EXPECT_EQ(Router::s_CpPieces, pieces0);
    EXPECT_EQ(Router::s_CpDeleted, deleted0);

    // Shorter than the pieces: piece 2 lies beyond the list.
    ns.pieces[1].path.wires[0].points[1] = Point(1500, 1000);
    r.commitPieces(ns, {0, 1});
    const auto after = objects();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[2], before[2]);
    ASSERT_EQ(after[1].size(), 2u);
    EXPECT_EQ(Router::s_CpPieces, pieces0 + 1);
    EXPECT_EQ(Router::s_CpDeleted, deleted0 + 2);
    EXPECT_EQ(Router::s_CpCreated, created0 + 2);
    EXPECT_EQ(cv->getNumShapes(m1), 3);
    bool longer = false;
    for (cdb::dbObj* o : after[1])
        longer = longer || (o->objType() == 8 && o->bBox().x2 >= 1500);
    EXPECT_TRUE(longer);
    EXPECT_GE(Router::s_CpDelete, 0.0);
    EXPECT_GE(Router::s_CpCreate, 0.0);
}
