// The clip grid: gcell edges from the route database or the design box, the
// clip holding a point and a clip's box, and the gap clips of failed nets.

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rt_gridtech.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtDetailRouterClipGrid : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
    }

    // A cell view of its own holding one rectangle; for the empty box none,
    // and its box not yet counted (the empty box).
    cdb::cellView* view(const Rect& box)
    {
        static int s_count = 0;
        cdb::cell* c = lib->dbCreateCell(("box" + std::to_string(++s_count)).c_str());
        auto* v = new cdb::cellView;
        v->lib(lib);
        v->setCell(c);
        c->addCellView(v);
        if (!box.isEmpty()) {
            v->dbCreateRect(box, 4079, false);
            v->update(false);
        }
        return v;
    }

    // The edges on axis of a design box whose first routing layer has pitch.
    std::vector<int> edgesOf(const Rect& box, int pitch, int axis)
    {
        rtTech t = rt;
        t.m_layers[0].m_pitch = pitch;
        Router router(view(box), t, nullptr);
        router.gcellEdges();
        return router.m_gcellEdges[axis];
    }
};

// The gcell of v by a scan of the gcells: left of the first edge the first,
// right of the last the last.
int scanGcell(const std::vector<int>& e, int v)
{
    for (size_t j = 0; j + 1 < e.size(); ++j)
        if (e[j] <= v && v < e[j + 1])
            return int(j);
    return v < e.front() ? 0 : int(e.size()) - 2;
}

// The clip of gcell g: the first c whose range ends past g.
int scanClip(int g, int size, int offset)
{
    int c = 0;
    while ((c + 1) * size + offset <= g)
        ++c;
    return c;
}

// The span of the edges whose index lies in the clip's range.
void scanSpan(const std::vector<int>& e, int c, int size, int offset, int& lo, int& hi)
{
    lo = INT_MAX;
    hi = INT_MIN;
    for (int i = c * size + offset; i <= c * size + offset + size; ++i)
        if (i >= 0 && size_t(i) < e.size()) {
            lo = std::min(lo, e[size_t(i)]);
            hi = std::max(hi, e[size_t(i)]);
        }
}

} // namespace

// Without a route database the design box is cut every 15 first-layer
// pitches from its low side, the last edge its high side; a pitch of 0 steps
// by 1; a box reaching the coordinate limit ends; an empty design has no
// edges.
TEST_F(rtDetailRouterClipGrid, edgesFromTheDesignBox)
{
    EXPECT_EQ(edgesOf(Rect(0, 0, 1000, 40), 10, 0), (std::vector<int>{0, 150, 300, 450, 600, 750, 900, 1000}));
    EXPECT_EQ(edgesOf(Rect(0, 0, 1000, 40), 10, 1), (std::vector<int>{0, 40}));
    EXPECT_EQ(edgesOf(Rect(0, 0, 1000, 3), 0, 1), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(edgesOf(Rect(INT_MAX - 400, 0, INT_MAX, 3), 10, 0),
              (std::vector<int>{INT_MAX - 400, INT_MAX - 250, INT_MAX - 100, INT_MAX}));

    Router empty(view(Rect()), rt, nullptr);
    empty.m_gcellEdges[0] = {1, 2};
    empty.gcellEdges();
    EXPECT_TRUE(empty.m_gcellEdges[0].empty());
    EXPECT_TRUE(empty.m_gcellEdges[1].empty());
    // Without a design either.
    Router none(nullptr, rt, nullptr);
    none.gcellEdges();
    EXPECT_TRUE(none.m_gcellEdges[0].empty());
}

// With a route database the edges are its gcells' sides; an empty gcell
// grid falls back to the design box.
TEST_F(rtDetailRouterClipGrid, edgesFromTheRouteDatabase)
{
    rtRouteDBSetup db(3, 4, 2);
    Router router(view(Rect(0, 0, 1000, 1000)), rt, &db.db);
    router.gcellEdges();
    EXPECT_EQ(router.m_gcellEdges[0], (std::vector<int>{-500, -400, -300, -200, -100}));
    EXPECT_EQ(router.m_gcellEdges[1], (std::vector<int>{200, 280, 360}));
    db.db.m_rows = 0;
    router.gcellEdges();
    EXPECT_EQ(router.m_gcellEdges[1].front(), 0);
    EXPECT_EQ(router.m_gcellEdges[1].back(), 1000);
}

// clipOf and clipBox against scans of random edge lists, for sizes 1 to 15
// and offsets in (-size, 0]; a point inside the grid lies in the box of its
// clip.
TEST(rtDetailRouterClipGridScan, clipOfAndClipBox)
{
    rtGridTech t;
    Router router(nullptr, t.tech, nullptr);
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> gap(1, 300), count(1, 40), sizeOf(1, 15);
    for (int trial = 0; trial < 300; ++trial) {
        for (std::vector<int>& e : router.m_gcellEdges) {
            e.assign(1, std::uniform_int_distribution<int>(-2000, 2000)(rng));
            for (int k = count(rng); k > 0; --k)
                e.push_back(e.back() + gap(rng));
        }
        const std::vector<int>& xs = router.m_gcellEdges[0];
        const std::vector<int>& ys = router.m_gcellEdges[1];
        const int size = sizeOf(rng);
        const int offset = -std::uniform_int_distribution<int>(0, size - 1)(rng);
        for (int k = 0; k < 20; ++k) {
            const Point p(std::uniform_int_distribution<int>(xs.front() - 100, xs.back() + 100)(rng),
                          std::uniform_int_distribution<int>(ys.front() - 100, ys.back() + 100)(rng));
            int column = -1, row = -1;
            router.clipOf(p, size, offset, column, row);
            ASSERT_EQ(column, scanClip(scanGcell(xs, p.x), size, offset)) << trial;
            ASSERT_EQ(row, scanClip(scanGcell(ys, p.y), size, offset)) << trial;
            Rect want;
            scanSpan(xs, column, size, offset, want.x1, want.x2);
            scanSpan(ys, row, size, offset, want.y1, want.y2);
            const Rect box = router.clipBox(column, row, size, offset);
            ASSERT_EQ(box, want) << trial;
            if (p.x >= xs.front() && p.x <= xs.back() && p.y >= ys.front() && p.y <= ys.back()) {
                ASSERT_LE(box.x1, p.x);
                ASSERT_GE(box.x2, p.x);
                ASSERT_LE(box.y1, p.y);
                ASSERT_GE(box.y2, p.y);
            }
        }
    }
    // The cases named: left of and below the grid, beyond it, a clip cut at
    // the low side by its offset.
    router.m_gcellEdges[0] = router.m_gcellEdges[1] = {0, 10, 20, 30, 40, 50, 60, 70};
    int column = 0, row = 0;
    router.clipOf(Point(-5, -5), 5, -2, column, row);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
    router.clipOf(Point(-5, -5), 3, 0, column, row);
    EXPECT_EQ(column, 0);
    router.clipOf(Point(500, 65), 3, 0, column, row);
    EXPECT_EQ(column, 2);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(router.clipBox(0, 0, 5, -2), Rect(0, 0, 30, 30));
    EXPECT_EQ(router.clipBox(1, 1, 5, -2), Rect(30, 30, 70, 70));
}

namespace {

// Gap clips over 30 x 30 gcells of 100: each net has its main part (two
// pins at one point joined by a piece) at m and lone pins at others, in
// gcell units (the points lie at the gcells' centres).
class rtDetailRouterGapClips : public ::testing::Test {
protected:
    void SetUp() override { grid(30, 30); }

    void grid(int cols, int rows)
    {
        for (int axis = 0; axis < 2; ++axis) {
            router.m_gcellEdges[axis].clear();
            for (int k = 0; k <= (axis ? rows : cols); ++k)
                router.m_gcellEdges[axis].push_back(100 * k);
        }
    }

    static Point at(Point g) { return Point(100 * g.x + 50, 100 * g.y + 50); }

    void addNet(Point m, const std::vector<Point>& lone, int failed = 1)
    {
        Router::NetState ns;
        for (int k = 0; k < 2; ++k) {
            ns.terminals.emplace_back();
            ns.terminals.back().point = at(m);
        }
        for (Point p : lone) {
            ns.terminals.emplace_back();
            ns.terminals.back().point = at(p);
        }
        Router::Piece piece;
        piece.links.fromPin = 0;
        piece.links.toPin = 1;
        piece.path.points3 = {{at(m).x, at(m).y, 0}};
        ns.pieces.push_back(piece);
        ns.failedPins = failed;
        router.m_nets.push_back(ns);
    }

    // The clips' gcell ranges (low column, low row, high column, high row).
    std::vector<std::vector<int>> ranges(int pass)
    {
        std::vector<std::pair<Rect, std::vector<size_t>>> out;
        router.gapClips(pass, out);
        std::vector<std::vector<int>> r;
        for (const auto& clip : out)
            r.push_back({clip.first.x1 / 100, clip.first.y1 / 100, clip.first.x2 / 100 - 1, clip.first.y2 / 100 - 1});
        return r;
    }

    rtGridTech t;
    Router router{nullptr, t.tech, nullptr};
};

} // namespace

// One gap per case: grown 2 gcells at both ends along the long axis (at most
// the length limit), widened across, shifted by the pass and slid inside the
// grid.
TEST_F(rtDetailRouterGapClips, oneGapPerCase)
{
    struct Case {
        const char* what;
        Point main, lone;
        int pass, limit, cols;
        std::vector<int> want;
    };
    const Case cases[] = {
        {"10 east, pass 1", {5, 10}, {15, 10}, 1, 0, 30, {3, 8, 17, 12}},
        {"pass 2 shifts up", {5, 10}, {15, 10}, 2, 0, 30, {4, 9, 18, 13}},
        {"pass 3 shifts down", {5, 10}, {15, 10}, 3, 0, 30, {2, 7, 16, 11}},
        {"pass 4 as pass 1", {5, 10}, {15, 10}, 4, 0, 30, {3, 8, 17, 12}},
        {"west is the same", {15, 10}, {5, 10}, 1, 0, 30, {3, 8, 17, 12}},
        {"40 long, capped at 15", {5, 10}, {45, 10}, 1, 0, 60, {3, 8, 17, 12}},
        {"a limit of 6", {5, 10}, {15, 10}, 1, 6, 30, {3, 8, 8, 12}},
        {"dx = dy: x is long", {5, 5}, {8, 8}, 1, 0, 30, {3, 4, 10, 9}},
        {"dy > dx: y is long", {5, 5}, {6, 12}, 1, 0, 30, {3, 3, 8, 14}},
        {"across span 2", {5, 10}, {15, 12}, 1, 0, 30, {3, 9, 17, 13}},
        {"across span 4 stays", {5, 10}, {15, 14}, 1, 0, 30, {3, 10, 17, 14}},
        {"low corner slides in", {0, 0}, {3, 0}, 1, 0, 30, {0, 0, 7, 4}},
        {"low corner, pass 3", {0, 0}, {3, 0}, 3, 0, 30, {0, 0, 7, 4}},
        {"high corner slides in", {27, 29}, {29, 29}, 2, 0, 30, {23, 25, 29, 29}},
        {"one gcell column", {0, 5}, {0, 9}, 1, 0, 1, {0, 3, 0, 11}},
    };
    for (const Case& c : cases) {
        router.m_nets.clear();
        router.m_options.gapClipParam = c.limit;
        grid(c.cols, 30);
        addNet(c.main, {c.lone});
        EXPECT_EQ(ranges(c.pass), std::vector<std::vector<int>>{c.want}) << c.what;
    }
}

// Nets whose gaps give the same gcells share a clip in net order; a net
// joined whole or without failures gives none; each other part of a net has
// its own gap, to the main part's nearest point; the clips come in the order
// of their gcell ranges; fewer than two edges on an axis give none.
TEST_F(rtDetailRouterGapClips, netsAndParts)
{
    addNet(Point(5, 10), {Point(15, 10)});
    addNet(Point(20, 20), {}, 3);
    addNet(Point(5, 10), {Point(15, 10)}, 0);
    addNet(Point(5, 10), {Point(15, 10), Point(2, 1)});
    // A second main point nearer the far part: the gap runs from there.
    Router::NetState& last = router.m_nets.back();
    last.pieces[0].path.points3.push_back({at(Point(3, 3)).x, at(Point(3, 3)).y, 0});
    std::vector<std::pair<Rect, std::vector<size_t>>> out;
    router.gapClips(1, out);
    ASSERT_EQ(out.size(), 2u);
    // Part (2,1) to main point (3,3): dy 2 > dx 1, rows -1..5 slid to 0..6,
    // columns 2..3 widened by 2: 0..5.
    EXPECT_EQ(out[0].first, Rect(0, 0, 600, 700));
    EXPECT_EQ(out[0].second, (std::vector<size_t>{3}));
    EXPECT_EQ(out[1].first, Rect(300, 800, 1800, 1300));
    EXPECT_EQ(out[1].second, (std::vector<size_t>{0, 3}));

    router.m_gcellEdges[1] = {0};
    router.gapClips(1, out);
    EXPECT_TRUE(out.empty());
}
