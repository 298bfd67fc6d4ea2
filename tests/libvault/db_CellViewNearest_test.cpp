#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "db_Array.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Polygon.h"
#include "db_Segment.h"
#include "db_Techfile.h"
#include "db_Vertex.h"
#include "db_testhier.h"

using cdb::cellView;
using cdb::dbObj;
using cdb::Point;
using cdb::Rect;

namespace {

int truncDist(double d)
{
    return d >= double(INT_MAX) ? INT_MAX : int(d);
}

// Distance from p to the edge a-b by the database's own measure (to the
// foot point on the integer grid), so that the walk, the windows and the
// placements are what the brute force judges.
double segDistance(const Point& p, const Point& a, const Point& b)
{
    return cdb::segment(a, b).DistanceToPoint(p);
}

// The test's own placement: integer matrix and translation.
struct place {
    int a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0; // x' = a·x + c·y + tx, y' = b·x + d·y + ty

    static place of(orient_t o, int ox, int oy)
    {
        const testOrient m = testOrientOf(o);
        return {m.m0, m.m1, m.m2, m.m3, ox, oy};
    }
    place then(const place& k) const // this ∘ k
    {
        return {a * k.a + c * k.b, b * k.a + d * k.b, a * k.c + c * k.d,
                b * k.c + d * k.d, a * k.tx + c * k.ty + tx, b * k.tx + d * k.ty + ty};
    }
    Point map(const Point& p) const { return Point(a * p.x + c * p.y + tx, b * p.x + d * p.y + ty); }
};

// A figure as the test built it: its ring of corners.
struct builtFigure {
    dbObj* obj;
    std::vector<Point> ring;
};

// A flattened figure: its corners placed into the top view, and its depth.
struct flatFigure {
    dbObj* obj;
    std::vector<Point> ring;
    int depth;
};

Rect ringBox(const std::vector<Point>& ring)
{
    Rect r(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    for (const Point& p : ring)
        r = Rect(std::min(r.x1, p.x), std::min(r.y1, p.y), std::max(r.x2, p.x), std::max(r.y2, p.y));
    return r;
}

class nearestFixture : public hierFixture {
protected:
    // A rectangle and its ring in the rectangle's own edge order.
    builtFigure rect(cellView* cv, const Rect& r, short layer)
    {
        dbObj* o = cv->dbCreateRect(r, layer, false);
        return {o, {Point(r.x1, r.y1), Point(r.x2, r.y1), Point(r.x2, r.y2), Point(r.x1, r.y2)}};
    }
    builtFigure poly(cellView* cv, std::vector<Point> pts, short layer)
    {
        dbObj* o = cv->dbCreatePolygon(pts.data(), unsigned(pts.size()), layer, true);
        return {o, pts};
    }
    cdb::techFile* tech() { return lib->tech(); }
};

TEST_F(nearestFixture, FlatQueriesMeasureTiesAndLayerRules)
{
    cellView* cv = view("top");
    const builtFigure square = rect(cv, Rect(0, 0, 100, 100), 1);
    // Two figures 20 from (300, 50) on layers 2 and 1, and one more on 2.
    rect(cv, Rect(320, 0, 340, 100), 2);
    rect(cv, Rect(200, 0, 280, 100), 1);
    rect(cv, Rect(250, 70, 400, 120), 2);
    const builtFigure hidden = rect(cv, Rect(1000, 0, 1100, 100), 3);
    const builtFigure unpickable = rect(cv, Rect(2000, 0, 2100, 100), 4);
    cv->update(false);
    tech()->layerTable(3).m_visible = false;
    tech()->layerTable(4).m_selectable = false;

    int radius = 60;
    EXPECT_EQ(cv->getNearestObj(Point(50, 50), radius), square.obj);
    EXPECT_EQ(radius, 50);

    // Ties keep the first met: the flat search's order (layer order, then
    // index order) is the order of competition.
    radius = 30;
    dbObj* nearest = cv->getNearestObj(Point(300, 50), radius);
    EXPECT_EQ(radius, 20);
    dbObjList<dbObj> order;
    cv->dbGetOverlaps(order, Rect(270, 20, 330, 80), 0, true, false, false);
    dbObj* firstAt20 = nullptr;
    cdb::segment scratch;
    for (dbObj* o : order)
        if (!firstAt20 && o->getNearestEdge(Point(300, 50), scratch, false, true) == 20)
            firstAt20 = o;
    EXPECT_EQ(nearest, firstAt20);
    cdb::segment seg;
    EXPECT_EQ(cv->getNearestEdge(Point(300, 50), seg, 30), 20);
    EXPECT_EQ(seg.m_owner, firstAt20);

    // Visible but not selectable: edges only. Invisible: nothing.
    radius = 10;
    EXPECT_EQ(cv->getNearestObj(Point(2050, 95), radius), nullptr);
    EXPECT_EQ(radius, INT_MAX);
    EXPECT_EQ(cv->getNearestEdge(Point(2050, 95), seg, 10), 5);
    EXPECT_EQ(seg.m_owner, unpickable.obj);
    EXPECT_EQ(std::make_tuple(seg.m_p1.x, seg.m_p1.y, seg.m_p2.x, seg.m_p2.y),
              std::make_tuple(2100, 100, 2000, 100));
    radius = 10;
    EXPECT_EQ(cv->getNearestSeg(Point(2050, 95), radius, 0).m_owner, unpickable.obj);
    EXPECT_EQ(radius, 5);
    radius = 10;
    EXPECT_EQ(cv->getNearestSeg(Point(1050, 95), radius, 0).m_owner, nullptr);
    EXPECT_EQ(radius, INT_MAX);
    EXPECT_EQ(cv->getNearestEdge(Point(1050, 95), seg, 10), INT_MAX);
    EXPECT_EQ(seg.m_owner, nullptr);
    radius = 10;
    EXPECT_EQ(cv->getNearestObj(Point(1050, 95), radius), nullptr);
    (void)hidden;

    // A radius of 0 still measures figures whose boxes touch the point.
    radius = 0;
    EXPECT_EQ(cv->getNearestObj(Point(100, 40), radius), square.obj);
    EXPECT_EQ(radius, 0);
    // Nothing in the window.
    radius = 5;
    EXPECT_EQ(cv->getNearestObj(Point(5000, 5000), radius), nullptr);
    EXPECT_EQ(radius, INT_MAX);
}

TEST_F(nearestFixture, LevelsAndRotatedMaster)
{
    cellView* m = makeLibCellView(lib, "leaf");
    const builtFigure leafRect = rect(m, Rect(10, 20, 30, 40), 1);
    m->update(false);
    cellView* top = view("top");
    top->dbCreateInst(lib, "leaf", "layout", Point(100, 0), R90, 1.0, "I0");
    top->update(false);

    // The master's rectangle lands at x' = 100 − y, y' = x: (60..80, 10..30).
    for (unsigned levels : {0u, 1u, 5u}) {
        int radius = 50;
        const cdb::segment s = top->getNearestSeg(Point(70, 5), radius, levels);
        const cdb::vertex v = top->getNearestVertex(Point(58, 8), radius = 50, levels);
        if (levels == 0) {
            EXPECT_EQ(s.m_owner, nullptr);
            EXPECT_EQ(v.m_owner, nullptr);
            EXPECT_EQ(radius, INT_MAX);
            continue;
        }
        EXPECT_EQ(s.m_owner, leafRect.obj);
        // The placed box's bottom, y' = 10, is the master's left edge x = 10.
        const Point a = s.m_p1, b = s.m_p2;
        EXPECT_EQ(std::min(a.y, b.y), 10);
        EXPECT_EQ(std::max(a.y, b.y), 10);
        EXPECT_EQ(std::set<int>({a.x, b.x}), std::set<int>({60, 80}));
        // Master corner (10, 40) lands at (60, 10).
        EXPECT_EQ(v.m_owner, leafRect.obj);
        EXPECT_EQ(std::make_pair(v.m_point.x, v.m_point.y), std::make_pair(60, 10));
        EXPECT_EQ(radius, 2);
    }
}

// Distances are those of the querying view whatever the magnification, and
// the path edges offered follow the querying view's flag bits; the masters'
// flags stay as they were.
TEST_F(nearestFixture, MagnifiedMastersAndFlagBits)
{
    cellView* m = makeLibCellView(lib, "leaf");
    const builtFigure leafRect = rect(m, Rect(0, 0, 100, 100), 1);
    Point centre[2] = {Point(0, 300), Point(200, 300)};
    cdb::path* leafPath = m->dbCreatePath(centre, 2, 1, 40, db_PathStyle(0), 0, 0);
    m->update(false);
    m->m_flags = uint8_t(m->m_flags & ~(cellView::flagNearestFirst | cellView::flagNearestSecond));
    const uint8_t masterFlags = m->m_flags;

    cellView* top = view("top");
    top->dbCreateInst(lib, "leaf", "layout", Point(0, 0), R0, 2.0, "I0");
    // The master's right edge lands at x = 200; a top edge at x = 260.
    const builtFigure own = rect(top, Rect(260, 0, 400, 100), 1);
    top->update(false);

    struct magCase {
        Point p;
        int distance;
        const dbObj* owner;
    };
    // (230, 50): 30 from the placed master edge (15 in the master's units),
    // 30 from the top edge: the first met (the top view's) wins. (222, 50):
    // 22 against 38, the master's edge wins with its placed distance.
    // (236, 50): 36 (18 in the master's units) against 24: the top edge.
    const magCase cases[] = {
        {Point(230, 50), 30, own.obj},
        {Point(222, 50), 22, leafRect.obj},
        {Point(236, 50), 24, own.obj},
    };
    for (const magCase& c : cases) {
        int radius = 100;
        const cdb::segment s = top->getNearestSeg(c.p, radius, 1);
        EXPECT_EQ(radius, c.distance) << c.p.x;
        EXPECT_EQ(s.m_owner, c.owner) << c.p.x;
    }
    int radius = 100;
    const cdb::segment right = top->getNearestSeg(Point(222, 50), radius, 1);
    EXPECT_EQ(std::set<int>({right.m_p1.x, right.m_p2.x}), std::set<int>({200}));
    EXPECT_EQ(std::set<int>({right.m_p1.y, right.m_p2.y}), std::set<int>({0, 200}));

    // The placed path runs along y = 600 from x 0 to 400, 80 wide. Outline
    // only (the default bits): the nearest edge of (200, 610) is the top
    // side, 30 away; centre line only: 10 away.
    top->m_flags = uint8_t((top->m_flags & ~cellView::flagNearestFirst) | cellView::flagNearestSecond);
    radius = 100;
    cdb::segment s = top->getNearestSeg(Point(200, 610), radius, 1);
    EXPECT_EQ(s.m_owner, leafPath);
    EXPECT_EQ(radius, 30);
    top->m_flags = uint8_t((top->m_flags | cellView::flagNearestFirst) & ~cellView::flagNearestSecond);
    radius = 100;
    s = top->getNearestSeg(Point(200, 610), radius, 1);
    EXPECT_EQ(s.m_owner, leafPath);
    EXPECT_EQ(radius, 10);
    EXPECT_EQ(std::make_pair(s.m_p1.y, s.m_p2.y), std::make_pair(600, 600));
    EXPECT_EQ(m->m_flags, masterFlags);
}

// getNearestSeg and getNearestVertex against the flattened edges and
// corners, over every orientation, arrays and three levels.
TEST_F(nearestFixture, HierarchicalMatchesFlattenedBruteForce)
{
    std::vector<flatFigure> flat;
    cellView* leaf = makeLibCellView(lib, "leaf");
    std::vector<builtFigure> leafFigs = {
        rect(leaf, Rect(0, 0, 40, 10), 1),
        rect(leaf, Rect(50, 5, 60, 45), 2),
        poly(leaf, {Point(0, 20), Point(30, 20), Point(30, 30), Point(15, 30), Point(15, 50), Point(0, 50)}, 1),
        poly(leaf, {Point(35, 25), Point(45, 45), Point(35, 55)}, 2),
    };
    leaf->update(false);

    cellView* mid = makeLibCellView(lib, "mid");
    std::vector<builtFigure> midFigs = {rect(mid, Rect(-20, -20, 0, 200), 1)};
    std::vector<place> midPlaces;
    for (int o = 0; o < 8; ++o) {
        mid->dbCreateInst(lib, "leaf", "layout", Point(100 * o, 100), orient_t(o), 1.0, nullptr);
        midPlaces.push_back(place::of(orient_t(o), 100 * o, 100));
    }
    // A 3 x 4 array placed MXR90, with row and column steps that skew.
    mid->dbCreateArray(lib, "leaf", "layout", Point(0, 400), MXR90, 1.0, 3, 4, 70, 90, 10, -15, nullptr);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            midPlaces.push_back(place::of(MXR90, r * 10 + c * 70, 400 + r * 90 + c * -15));
    mid->update(false);

    cellView* top = view("top");
    std::vector<builtFigure> topFigs = {rect(top, Rect(-100, -100, -50, 1500), 2)};
    std::vector<place> topPlaces;
    for (int o = 0; o < 8; ++o) {
        top->dbCreateInst(lib, "mid", "layout", Point(1200 * (o % 4), 1200 * (o / 4)), orient_t(o), 1.0, nullptr);
        topPlaces.push_back(place::of(orient_t(o), 1200 * (o % 4), 1200 * (o / 4)));
    }
    top->dbCreateArray(lib, "mid", "layout", Point(0, -1500), R270, 1.0, 2, 2, 1100, 1300, nullptr);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 2; ++c)
            topPlaces.push_back(place::of(R270, c * 1300, -1500 + r * 1100));
    top->update(false);

    auto addFlat = [&flat](const builtFigure& f, const place& t, int depth) {
        flatFigure g{f.obj, {}, depth};
        for (const Point& p : f.ring)
            g.ring.push_back(t.map(p));
        flat.push_back(g);
    };
    for (const builtFigure& f : topFigs)
        addFlat(f, place{}, -1);
    for (const place& tp : topPlaces) {
        for (const builtFigure& f : midFigs)
            addFlat(f, tp, 0);
        for (const place& mp : midPlaces)
            for (const builtFigure& f : leafFigs)
                addFlat(f, tp.then(mp), 1);
    }
    ASSERT_EQ(flat.size(), 1u + 12u * (1u + 20u * 4u));

    std::mt19937 rng(17);
    // Points beside random flattened figures, so that most windows hold some.
    std::uniform_int_distribution<size_t> pick(0, flat.size() - 1);
    std::uniform_int_distribution<int> jitter(-60, 60), rad(0, 120);
    int found = 0;
    for (int q = 0; q < 400; ++q) {
        const Point at = flat[pick(rng)].ring[0];
        const Point p(at.x + jitter(rng), at.y + jitter(rng));
        const int radius = rad(rng);
        const Rect window(p.x - radius, p.y - radius, p.x + radius, p.y + radius);
        for (unsigned levels : {0u, 1u, 2u, 99u}) {
            int bestEdge = INT_MAX, bestVertex = INT_MAX;
            for (const flatFigure& f : flat) {
                const Rect b = ringBox(f.ring);
                if (f.depth >= int(levels) || b.x1 > window.x2 || window.x1 > b.x2 || b.y1 > window.y2 ||
                    window.y1 > b.y2)
                    continue;
                for (size_t i = 0; i < f.ring.size(); ++i) {
                    const Point& a = f.ring[i];
                    const Point& z = f.ring[(i + 1) % f.ring.size()];
                    bestEdge = std::min(bestEdge, truncDist(segDistance(p, a, z)));
                    bestVertex = std::min(bestVertex, truncDist(segDistance(p, a, a)));
                }
            }
            int r = radius;
            const cdb::segment s = top->getNearestSeg(p, r, levels);
            ASSERT_EQ(r, bestEdge) << p.x << "," << p.y << " radius " << radius << " levels " << levels;
            int rv = radius;
            const cdb::vertex v = top->getNearestVertex(p, rv, levels);
            ASSERT_EQ(rv, bestVertex) << p.x << "," << p.y << " radius " << radius << " levels " << levels;
            if (bestEdge == INT_MAX) {
                EXPECT_EQ(s.m_owner, nullptr);
                continue;
            }
            ++found;
            // The reported edge is an edge of its owner, placed, at that
            // distance; the vertex a corner of its owner.
            bool edgeMatches = false, vertexMatches = false;
            for (const flatFigure& f : flat) {
                for (size_t i = 0; i < f.ring.size(); ++i) {
                    const Point& a = f.ring[i];
                    const Point& z = f.ring[(i + 1) % f.ring.size()];
                    const bool same = (a == s.m_p1 && z == s.m_p2) || (a == s.m_p2 && z == s.m_p1);
                    edgeMatches = edgeMatches || (f.obj == s.m_owner && same &&
                                                  truncDist(segDistance(p, a, z)) == bestEdge);
                    vertexMatches = vertexMatches || (f.obj == v.m_owner && a == v.m_point &&
                                                      truncDist(segDistance(p, a, a)) == bestVertex);
                }
            }
            EXPECT_TRUE(edgeMatches) << p.x << "," << p.y << " levels " << levels;
            EXPECT_TRUE(vertexMatches) << p.x << "," << p.y << " levels " << levels;
        }
    }
    EXPECT_GT(found, 600);
}

TEST_F(nearestFixture, EdgesAndVerticesInRectangle)
{
    cellView* cv = view("top");
    // An L: (0,0) (100,0) (100,40) (40,40) (40,100) (0,100).
    const builtFigure ell =
        poly(cv, {Point(0, 0), Point(100, 0), Point(100, 40), Point(40, 40), Point(40, 100), Point(0, 100)}, 1);
    const builtFigure box = rect(cv, Rect(200, 0, 300, 50), 1);
    cv->dbCreateHSeg(0, 500, 300, 500, 1, nullptr, 20, db_PathStyle(0), false, 0, 0);
    cv->update(false);

    struct rectCase {
        Rect r;
        std::set<std::pair<int, int>> segEnds; // edges as (index of first, index of second) of the L
        std::set<int> verts;                   // corner indices of the L
        int boxSegs, boxVerts;
    };
    const rectCase cases[] = {
        // Encloses everything: nothing from anyone (the routed segment is
        // never asked).
        {Rect(-10, -10, 400, 600), {}, {}, 0, 0},
        // Cuts the L's foot and the box's left half.
        {Rect(-5, -5, 250, 55), {{0, 1}, {1, 2}, {2, 3}}, {0, 1, 2, 3}, 1, 2},
        // Cuts only the routed segment, which is never asked.
        {Rect(-5, 480, 100, 520), {}, {}, 0, 0},
        // Cuts the L's upright only.
        {Rect(-5, 35, 45, 105), {{3, 4}, {4, 5}}, {3, 4, 5}, 0, 0},
        // Misses everything.
        {Rect(500, 500, 600, 600), {}, {}, 0, 0},
    };
    for (const rectCase& c : cases) {
        dbObjList<cdb::segment> segs;
        dbObjList<cdb::vertex> verts;
        cv->getSegsInRect(c.r, &segs);
        cv->getVertsInRect(c.r, &verts);
        std::set<std::pair<int, int>> ellSegs;
        std::set<int> ellVerts;
        int boxSegs = 0, boxVerts = 0;
        auto index = [&](const Point& p) {
            return int(std::find(ell.ring.begin(), ell.ring.end(), p) - ell.ring.begin());
        };
        for (cdb::segment* s : segs) {
            if (s->m_owner == ell.obj) {
                const int i = index(s->m_p1), j = index(s->m_p2);
                ellSegs.insert({std::min(i, j), std::max(i, j)});
            } else {
                EXPECT_EQ(s->m_owner, box.obj);
                ++boxSegs;
            }
            delete s;
        }
        for (cdb::vertex* v : verts) {
            if (v->m_owner == ell.obj) {
                ellVerts.insert(index(v->m_point));
            } else {
                EXPECT_EQ(v->m_owner, box.obj);
                ++boxVerts;
            }
            delete v;
        }
        EXPECT_EQ(ellSegs, c.segEnds) << c.r.x1 << "," << c.r.y1;
        EXPECT_EQ(ellVerts, c.verts) << c.r.x1 << "," << c.r.y1;
        EXPECT_EQ(boxSegs, c.boxSegs);
        EXPECT_EQ(boxVerts, c.boxVerts);
    }
}

} // namespace
