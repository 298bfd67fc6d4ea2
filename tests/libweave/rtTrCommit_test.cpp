// Search-and-repair commit: a rerouted net's wire crossing the clip comes
// back as its outside pieces with their own width and extensions, a via on
// the clip's border goes and leaves its edge stub, a slanted path stays, and
// clips that are put back, skipped or without routes change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Rectangle.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtTrClip.h"
#include "rt_trdesign.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

struct CommitScene {
    rtTrRouted t;
    cdb::net* net = nullptr;
    cdb::net* other = nullptr;
    // Far from the generated design's own routing.
    Rect box{400000, 400000, 402000, 402000};

    CommitScene()
    {
        rtTrRoute(t, "trCommit", 6, 1, 0);
        net = t.d.top->dbCreateNet("tcRerouted");
        other = t.d.top->dbCreateNet("tcKept");
    }
    std::vector<cdb::dbObj*> objects(const cdb::net* n) const
    {
        std::vector<cdb::dbObj*> out;
        if (n->shapes())
            for (cdb::dbObj* o : *n->shapes())
                out.push_back(o);
        return out;
    }
    cdb::path* path(int x1, int y1, int x2, int y2, int width, cdb::net* n, int layer = 1)
    {
        int xs[2] = {x1, x2}, ys[2] = {y1, y2};
        cdb::path* p = t.d.top->dbCreatePath(xs, ys, 2, t.d.tech.m_layers[size_t(layer)].m_num, width, PATH_EXTEND,
                                             0, 0);
        p->setNet(n, false);
        return p;
    }
    Router::TrClip clip() const
    {
        Router::TrClip c;
        c.box = box;
        Router::TrClip::NetRoute r;
        r.net = net;
        c.routes.push_back(r);
        return c;
    }
};

} // namespace

// A wire crossing the whole clip returns as its two outside pieces, each a
// two-point path of style 4 with the wire's own width (odd: twice the half
// width would lose a unit at every cut) and the cut end extended by half the
// layer width; a wire of a net not rerouted stays.
TEST(rtTrCommit, crossingWireComesBackAsItsOutsidePieces)
{
    for (int width : {101, 100}) {
        SCOPED_TRACE(width);
        CommitScene s;
        s.path(399000, 401000, 403000, 401000, width, s.net);
        s.path(399000, 401200, 403000, 401200, width, s.other);
        Router::TrClip c = s.clip();
        s.t.r->trClipCommit(c);
        std::vector<cdb::dbObj*> objs = s.objects(s.net);
        ASSERT_EQ(objs.size(), 2u);
        std::vector<std::pair<int, int>> spans;
        const int half = s.t.d.tech.m_layers[1].m_width / 2;
        for (const cdb::dbObj* o : objs) {
            ASSERT_EQ(o->objType(), 8);
            const auto* p = static_cast<const cdb::path*>(o);
            EXPECT_EQ(p->nPoints(), 2u);
            EXPECT_EQ(p->width(), width);
            EXPECT_EQ(p->style(), PATH_VARIABLE);
            spans.emplace_back(p->points()[0].x, p->points()[1].x);
            if (p->points()[0].x == 399000) {
                EXPECT_EQ(p->beginExt(), width / 2);
                EXPECT_EQ(p->endExt(), half);
            } else {
                EXPECT_EQ(p->beginExt(), half);
                EXPECT_EQ(p->endExt(), width / 2);
            }
        }
        std::sort(spans.begin(), spans.end());
        EXPECT_EQ(spans, (std::vector<std::pair<int, int>>{{399000, 400000}, {402000, 403000}}));
        EXPECT_EQ(s.objects(s.other).size(), 1u);
    }
}

// A via on the clip's right border belongs to the closed clip: it goes, and
// the clip's edge stub at its origin comes back as a rectangle of its net;
// a slanted path is neither cut nor removed.
TEST(rtTrCommit, borderViaLeavesItsStubAndSlantedPathsStay)
{
    CommitScene s;
    const rtTech& tech = s.t.d.tech;
    ASSERT_NE(tech.m_cuts[0].via, nullptr);
    cdb::viaInst* v = s.t.d.top->dbCreateViaInst(tech.m_cuts[0].via->m_name, cdb::Point(402000, 401000), R0);
    ASSERT_NE(v, nullptr);
    v->setNet(s.net, false);
    int xs[3] = {400500, 401000, 401500}, ys[3] = {400500, 401000, 401000};
    cdb::path* slanted = s.t.d.top->dbCreatePath(xs, ys, 3, tech.m_layers[0].m_num, 100, PATH_EXTEND, 0, 0);
    slanted->setNet(s.net, false);
    Router::TrClip c = s.clip();
    rtTrGrid::EdgeStub stub;
    stub.net = s.net;
    stub.x = 402000;
    stub.y = 401000;
    stub.z = 1;
    stub.box = Rect(401950, 400950, 402300, 401050);
    c.stubs.push_back(stub);
    s.t.r->trClipCommit(c);
    int vias = 0, rects = 0, paths = 0;
    for (const cdb::dbObj* o : s.objects(s.net)) {
        vias += o->objType() == 10;
        paths += o->objType() == 8;
        if (o->objType() == 5) {
            ++rects;
            EXPECT_EQ(o->bBox(), stub.box);
            EXPECT_EQ(o->layer(), tech.m_layers[1].m_num);
        }
    }
    if (trHalfOpen()) {
        EXPECT_EQ(vias, 1);
        EXPECT_EQ(rects, 0);
    } else {
        EXPECT_EQ(vias, 0);
        EXPECT_EQ(rects, 1);
    }
    EXPECT_EQ(paths, 1);
}

// Put back, skipped or route-less clips change nothing; new routing is
// written as paths, vias and patches of the net.
TEST(rtTrCommit, outcomesThatWriteNothingAndNewRouting)
{
    for (int outcome = 0; outcome < 3; ++outcome) {
        CommitScene s;
        const Rect before = s.path(399000, 401000, 403000, 401000, 100, s.net)->bBox();
        Router::TrClip c = s.clip();
        if (outcome == 0)
            c.putBack = true;
        else if (outcome == 1)
            c.skipped = true;
        else
            c.routes.clear();
        s.t.r->trClipCommit(c);
        ASSERT_EQ(s.objects(s.net).size(), 1u) << outcome;
        EXPECT_EQ(s.objects(s.net)[0]->bBox(), before);
    }
    CommitScene s;
    Router::TrClip c = s.clip();
    rtTrGrid::Seg seg;
    seg.z = 0;
    seg.x1 = 400200;
    seg.y1 = 400300;
    seg.x2 = 401000;
    seg.y2 = 400300;
    seg.halfWidth = 50;
    seg.beginExt = 0;
    seg.endExt = 50;
    c.routes[0].segs.push_back(seg);
    c.routes[0].vias.push_back({0, 401000, 400300, s.t.d.tech.m_cuts[0].via});
    c.routes[0].patches.push_back({1, Rect(400900, 400200, 401100, 400600)});
    s.t.r->trClipCommit(c);
    int vias = 0, rects = 0, paths = 0;
    for (const cdb::dbObj* o : s.objects(s.net)) {
        vias += o->objType() == 10;
        rects += o->objType() == 5;
        if (o->objType() == 8) {
            ++paths;
            const auto* p = static_cast<const cdb::path*>(o);
            EXPECT_EQ(p->bBox().x1, 400200) << "a flush start";
        }
    }
    EXPECT_EQ(vias, 1);
    EXPECT_EQ(rects, 1);
    EXPECT_EQ(paths, 1);
}
