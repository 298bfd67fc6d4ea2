// Writing routed paths into the cell view: what the design holds afterwards
// is exactly the metal and cuts the router takes the paths to be.

#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "db_ObjList.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rt_routedesign.h"
#include "test_Name.h"

namespace {

using cdb::Point;
using cdb::Rect;
namespace bp = boost::polygon;
using Region = bp::polygon_90_set_data<int>;

void addRect(Region& r, const Rect& b) { r.insert(bp::rectangle_data<int>(b.x1, b.y1, b.x2, b.y2)); }

bool sameRegion(const Region& a, const Region& b)
{
    using namespace bp::operators;
    Region d = a;
    d ^= b;
    return bp::area(d) == 0;
}

class rtCommitPathTest : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        // Variants 1 and 2 of cut 0: smaller pads either way.
        cdb::via* chosen = rt.m_cuts[0].variant(0);
        cdb::via* a = addVia(testName("VAX", 0).c_str(), m1, Rect(-35, -30, 35, 30), v1, Rect(-15, -15, 15, 15), m2,
                             Rect(-35, -35, 35, 35), false);
        cdb::via* b = addVia(testName("VAY", 0).c_str(), m1, Rect(-45, -45, 45, 45), v1, Rect(-20, -20, 20, 20), m2,
                             Rect(-30, -60, 30, 60), false);
        rt.m_cuts[0].vias = {chosen, a, b};
    }

    // Per router layer (cuts as -1 - cut) the region the design's objects
    // cover, read back from the view.
    std::map<int, Region> designRegions()
    {
        cv->update(false);
        std::map<int, Region> out;
        const Rect all(-100000, -100000, 100000, 100000);
        std::vector<Rect> rects;
        const cdb::transform id;
        for (short layer : {m1, m2, m3, cdb::cellView::viaInstLayer}) {
            dbObjList<cdb::dbObj> list;
            cv->dbGetOverlaps(list, all, layer, false, false, false);
            for (cdb::dbObj* obj : list) {
                for (int z = 0; z < 3; ++z) {
                    objRects(obj, id, rt, z, rects);
                    for (const Rect& r : rects)
                        addRect(out[z], r);
                }
                if (obj->objType() != 10)
                    continue;
                const auto* vi = static_cast<const cdb::viaInst*>(obj);
                for (const cdb::via::layerEntry* e = vi->getVia()->layers(); e; e = e->m_next)
                    for (size_t c = 0; c < rt.m_cuts.size(); ++c)
                        if (rt.m_cuts[c].layer == e->m_layer)
                            addRect(out[-1 - int(c)], Rect(e->m_rect.x1 + vi->origin().x, e->m_rect.y1 + vi->origin().y,
                                                           e->m_rect.x2 + vi->origin().x,
                                                           e->m_rect.y2 + vi->origin().y));
            }
        }
        return out;
    }
};

std::map<int, Region> shapeRegions(const rtGridShapes& s)
{
    std::map<int, Region> out;
    for (const auto& m : s.metal)
        addRect(out[m.layer], m.box);
    for (const auto& [c, r] : s.cuts)
        addRect(out[-1 - c], r);
    return out;
}

// A random Manhattan wire walk with vias between its layers, flush ends at
// random and via variants of every kind (chosen, each variant, -1, past the
// list).
rtRoutedPath randomPath(std::mt19937& rng)
{
    rtRoutedPath p;
    std::uniform_int_distribution<int> coord(1000, 19000), step(-8, 8), layerOf(0, 2), variant(-1, 4);
    Point at(coord(rng) / 10 * 10, coord(rng) / 10 * 10);
    int z = layerOf(rng);
    const int wires = 1 + int(rng() % 3);
    for (int k = 0; k < wires; ++k) {
        rtRoutedPath::Wire w;
        w.layer = z;
        w.points.push_back(at);
        const int segments = 1 + int(rng() % 4);
        for (int s = 0; s < segments; ++s) {
            int d = step(rng) * 50;
            if (d == 0)
                d = 70;
            Point next = at;
            (s % 2 == (z % 2) ? next.x : next.y) += d;
            w.points.push_back(next);
            at = next;
        }
        w.flushFirst = rng() % 2;
        w.flushLast = rng() % 2;
        p.wires.push_back(w);
        const int up = z == 0 ? 1 : z == 2 ? -1 : (rng() % 2 ? 1 : -1);
        p.vias.push_back({std::min(z, z + up), at, variant(rng)});
        z += up;
    }
    return p;
}

} // namespace

// Committed paths read back from the view cover, layer by layer and cut by
// cut, exactly the union of the shapes the router gives the same pieces.
TEST_F(rtCommitPathTest, designHoldsThePieceShapes)
{
    rtDetailRouter router(cv, rt, nullptr);
    cdb::net* net = cv->dbCreateNet("N");
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::mt19937 rng(seed);
        rtDetailRouter::NetState ns;
        std::vector<cdb::dbObj*> objects;
        int made = 0;
        size_t expected = 0;
        for (int k = 0; k < 25; ++k) {
            ns.pieces.emplace_back();
            ns.pieces.back().path = randomPath(rng);
            made += rtCommitPath(cv, rt, ns.pieces.back().path, net, &objects);
            expected += ns.pieces.back().path.wires.size() + ns.pieces.back().path.vias.size();
        }
        EXPECT_EQ(size_t(made), expected);
        EXPECT_EQ(objects.size(), expected);
        for (cdb::dbObj* o : objects)
            EXPECT_EQ(o->getNet(), net);
        rtGridShapes shapes;
        router.pieceShapes(ns, shapes);
        std::map<int, Region> want = shapeRegions(shapes), got = designRegions();
        ASSERT_EQ(got.size(), want.size()) << "seed " << seed;
        for (auto& [layer, region] : want)
            EXPECT_TRUE(sameRegion(region, got[layer])) << "seed " << seed << " layer " << layer;
        for (cdb::dbObj* o : objects)
            cv->dbDeleteObj(o, true, true);
    }
}

// One-point wires make nothing; a wire with only its last point flush gets
// variable extensions (half the width, then 0); a variant of -1 or past the
// list places the chosen via; refused objects are neither listed nor counted,
// and the rest of the path is still made.
TEST_F(rtCommitPathTest, wireEndsViaChoiceAndRefusals)
{
    rtRoutedPath dot;
    dot.wires.push_back({0, {Point(500, 500)}, 0, 0});
    std::vector<cdb::dbObj*> objects;
    EXPECT_EQ(rtCommitPath(cv, rt, dot, nullptr, &objects), 0);
    EXPECT_TRUE(objects.empty());

    rtRoutedPath p;
    p.wires.push_back({1, {Point(1000, 1000), Point(1000, 3000)}, 0, 1});
    p.wires.push_back({0, {Point(1000, 1000), Point(3000, 1000)}, 0, 0});
    p.vias = {{0, Point(1000, 1000), -1}, {0, Point(3000, 1000), 3}, {0, Point(5000, 1000), 2}};
    ASSERT_EQ(rtCommitPath(cv, rt, p, nullptr, &objects), 5);
    ASSERT_EQ(objects.size(), 5u);
    const auto* endFlush = static_cast<const cdb::path*>(objects[0]);
    EXPECT_EQ(endFlush->style(), PATH_VARIABLE);
    EXPECT_EQ(endFlush->beginExt(), 35);
    EXPECT_EQ(endFlush->endExt(), 0);
    EXPECT_EQ(endFlush->width(), 70);
    EXPECT_EQ(endFlush->layer(), m2);
    const auto* plain = static_cast<const cdb::path*>(objects[1]);
    EXPECT_EQ(plain->style(), PATH_EXTEND);
    EXPECT_EQ(plain->beginExt(), 30);
    EXPECT_EQ(plain->endExt(), 30);
    const char* chosen = rt.m_cuts[0].variant(0)->getViaName();
    EXPECT_STREQ(static_cast<const cdb::viaInst*>(objects[2])->viaName(), chosen);
    EXPECT_STREQ(static_cast<const cdb::viaInst*>(objects[3])->viaName(), chosen);
    EXPECT_STREQ(static_cast<const cdb::viaInst*>(objects[4])->viaName(), rt.m_cuts[0].vias[2]->getViaName());
    for (size_t k = 2; k < 5; ++k)
        EXPECT_EQ(static_cast<const cdb::viaInst*>(objects[k])->orient(), R0);

    // A layer the view refuses (no layer number), a cut out of range and a
    // layer out of range make nothing; the objects around them are made.
    rtTech broken = rt;
    broken.m_layers[2].m_num = -1;
    rtRoutedPath q;
    q.wires.push_back({2, {Point(0, 0), Point(500, 0)}, 0, 0});
    q.wires.push_back({7, {Point(0, 0), Point(500, 0)}, 0, 0});
    q.wires.push_back({0, {Point(0, 0), Point(500, 0)}, 0, 0});
    q.vias = {{5, Point(0, 0), 0}, {-1, Point(0, 0), 0}, {1, Point(0, 0), 0}};
    objects.clear();
    messageLog log;
    EXPECT_EQ(rtCommitPath(cv, broken, q, nullptr, &objects), 2);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0]->layer(), m1);
    EXPECT_EQ(objects[1]->objType(), 10);
    EXPECT_EQ(rtCommitPath(nullptr, rt, q, nullptr, &objects), 0);
    // Neither net nor list: still counted.
    EXPECT_EQ(rtCommitPath(cv, rt, q, nullptr, nullptr), 3);
}

// A via whose name no open library holds is skipped like a refused object,
// with one warning per name however often it comes; the rest of the path
// is made.
TEST_F(rtCommitPathTest, unknownViaIsSkippedAndWarnedOnce)
{
    static int s_runs = 0;
    const std::string ghostName = testName("GHOST", ++s_runs);
    auto ghost = std::make_unique<cdb::via>(ghostName.c_str());
    ghost->addViaLayer(m1, Rect(-40, -40, 40, 40));
    rt.m_cuts[1].vias = {rt.m_cuts[1].variant(0), ghost.get()};
    rtRoutedPath p;
    p.wires.push_back({1, {Point(1000, 1000), Point(1000, 3000)}, 0, 0});
    p.vias = {{1, Point(1000, 1000), 1}, {1, Point(1000, 3000), 0}, {1, Point(1000, 2000), 1}};
    cdb::net* net = cv->dbCreateNet("N");
    messageLog log;
    std::vector<cdb::dbObj*> objects;
    EXPECT_EQ(rtCommitPath(cv, rt, p, net, &objects), 2);
    EXPECT_EQ(rtCommitPath(cv, rt, p, net, &objects), 2);
    ASSERT_EQ(objects.size(), 4u);
    EXPECT_EQ(objects[1]->objType(), 10);
    EXPECT_EQ(cv->getNumViaInsts(), 2);
    size_t warnings = 0;
    for (const std::string& line : log.lines())
        warnings += line.find(ghostName) != std::string::npos;
    EXPECT_EQ(warnings, 1u) << log.all();
    EXPECT_NE(log.all().find("Routed vias of " + ghostName + " are left out: Via not found: " + ghostName),
              std::string::npos)
        << log.all();

    // Each routing request warns of the via once again, on its own thread
    // too, while commits outside a request still keep quiet.
    auto warningsOf = [&](const std::function<void()>& commit) {
        messageLog requestLog;
        commit();
        size_t n = 0;
        for (const std::string& line : requestLog.lines())
            n += line.find(ghostName) != std::string::npos;
        return n;
    };
    auto request = [&] {
        rtCommitReports reports;
        rtCommitPath(cv, rt, p, net, &objects);
        rtCommitPath(cv, rt, p, net, &objects);
    };
    EXPECT_EQ(warningsOf(request), 1u);
    EXPECT_EQ(warningsOf(request), 1u);
    EXPECT_EQ(warningsOf([&] { std::thread(request).join(); }), 1u);
    EXPECT_EQ(warningsOf([&] { rtCommitPath(cv, rt, p, net, &objects); }), 0u);
}
