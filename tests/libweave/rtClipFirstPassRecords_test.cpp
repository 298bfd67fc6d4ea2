// The clip first pass's clip grid and records: clip counts, colours and
// order, the clip each boundary point is registered with, and the records'
// derived fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <type_traits>
#include <vector>

#include "db_CellView.h"
#include "rtClipFirstPassRecords.h"
#include "rtDetailRouter.h"
#include "rt_routedesign.h"

namespace {

using Router = rtDetailRouter;

class rtClipFirstPassRecords : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(cdb::Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
    }
};

} // namespace

static_assert(!std::is_copy_constructible_v<Router::ClipNet>, "a clip net is moved, never copied");
static_assert(std::is_move_constructible_v<Router::ClipNet>, "clip nets are moved into their run");

// C = (n + S - 2) / S: the gcells divided by S, rounded up; none for a grid
// without gcells or a size below 1.
TEST(rtClipGrid, clipCounts)
{
    struct Case {
        int edges, size, clips;
    } const cases[] = {{11, 3, 4}, {11, 5, 2}, {11, 10, 1}, {11, 11, 1}, {11, 1, 10}, {10, 3, 3},
                       {2, 3, 1},  {1, 3, 0},  {0, 1, 0},   {0, 3, 0},   {11, 0, 0}, {11, -2, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(rtClipCount(c.edges, c.size), c.clips) << c.edges << " edges, size " << c.size;
}

// Every clip once; colours 0 to 3 in turn, rows then columns ascending
// inside a colour; clips of one colour never share a side or a corner.
TEST(rtClipGrid, orderAndColours)
{
    for (int cols : {0, 1, 2, 3, 5})
        for (int rows : {0, 1, 4, 7}) {
            const auto order = rtClipOrder(cols, rows);
            ASSERT_EQ(order.size(), size_t(cols) * size_t(rows));
            std::set<std::pair<int, int>> seen(order.begin(), order.end());
            EXPECT_EQ(seen.size(), order.size());
            for (size_t i = 1; i < order.size(); ++i) {
                auto [c0, r0] = order[i - 1];
                auto [c1, r1] = order[i];
                const int k0 = rtClipColour(c0, r0), k1 = rtClipColour(c1, r1);
                EXPECT_TRUE(k0 < k1 || (k0 == k1 && (r0 < r1 || (r0 == r1 && c0 < c1)))) << i;
            }
            for (auto [ca, ra] : order)
                for (auto [cb, rb] : order)
                    if ((ca != cb || ra != rb) && std::abs(ca - cb) <= 1 && std::abs(ra - rb) <= 1) {
                        EXPECT_NE(rtClipColour(ca, ra), rtClipColour(cb, rb));
                    }
        }
    EXPECT_EQ(rtClipOrder(3, 2), (std::vector<std::pair<int, int>>{{0, 0}, {2, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 1}}));
}

// A point is registered with the clip left of its vertical line or below
// its horizontal one: that clip's box has the point on its right or top
// side. Points without a position and points on the grid's outer sides are
// not registered; the lists follow the point order.
TEST_F(rtClipFirstPassRecords, pointsRegisterWithTheClipLeftOrBelow)
{
    Router r(cv, rt, nullptr);
    r.m_gcellEdges[0] = {0, 100, 200, 300, 400, 500, 600, 700};
    r.m_gcellEdges[1] = {0, 150, 300, 450, 600, 750};
    const int S = 2;
    r.m_options.clipSize = S;
    const int C = rtClipCount(8, S), R = rtClipCount(6, S);
    ASSERT_EQ(C, 4);
    ASSERT_EQ(R, 3);
    auto point = [](uint8_t vertical, int edge, int gcell, int x, int y, uint8_t onTrack) {
        Router::BoundaryPoint p;
        p.vertical = vertical;
        p.edge = edge;
        p.gcell = gcell;
        p.x = x;
        p.y = y;
        p.onTrack = onTrack;
        return p;
    };
    r.m_boundaryPoints.points = {
        point(1, 2, 0, 200, 70, 1),  point(1, 4, 3, 400, 500, 1), point(0, 2, 5, 560, 300, 1),
        point(0, 4, 1, 130, 600, 1), point(1, 2, 4, 0, 0, 0),     point(1, 4, 4, 400, 620, 1),
        point(0, 0, 2, 250, 0, 1),
    };
    r.registerClipPoints(C, R);
    ASSERT_EQ(r.m_clipPoints.perClip.size(), size_t(C * R));
    EXPECT_EQ(r.m_clipPoints.columns, C);
    EXPECT_EQ(r.m_clipPoints.rows, R);
    EXPECT_EQ(r.m_clipPoints.sweep, -1);
    std::vector<int> registered;
    for (int row = 0; row < R; ++row)
        for (int col = 0; col < C; ++col)
            for (int i : r.m_clipPoints.perClip[size_t(row * C + col)]) {
                registered.push_back(i);
                const Router::BoundaryPoint& p = r.m_boundaryPoints.points[size_t(i)];
                const cdb::Rect b = r.clipBox(col, row, S, 0);
                if (p.vertical) {
                    EXPECT_EQ(b.x2, p.x) << i;
                    EXPECT_TRUE(b.y1 <= p.y && p.y <= b.y2) << i;
                } else {
                    EXPECT_EQ(b.y2, p.y) << i;
                    EXPECT_TRUE(b.x1 <= p.x && p.x <= b.x2) << i;
                }
            }
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, (std::vector<int>{0, 1, 2, 3, 5}));
    EXPECT_EQ(r.m_clipPoints.perClip[size_t(1 * C + 1)], (std::vector<int>{1}));
    EXPECT_EQ(r.m_clipPoints.perClip[size_t(2 * C + 1)], (std::vector<int>{5}));
    EXPECT_EQ(rtPointClip(r.m_boundaryPoints.points[2], S), std::make_pair(2, 0));
}

// The derived kinds follow the index lists; the run's store update carries
// its check box, nets and markers and leaves the run's lists empty.
TEST(rtClipRecords, kindsAndStoreUpdate)
{
    Router::ClipNet n;
    n.pointOf = {-1, 3, -1, 0};
    n.stubPointOf = {-1, 2};
    n.markKinds();
    EXPECT_EQ(n.isPointTerminal, (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(n.isStub, (std::vector<uint8_t>{0, 1}));

    Router::ClipRun run;
    run.nets.push_back(std::move(n));
    run.checkBox = cdb::Rect(1, 2, 30, 40);
    const cdb::net* a = reinterpret_cast<const cdb::net*>(&run); // only compared
    run.checkedNets = {a};
    rtMarker m;
    m.box = cdb::Rect(5, 5, 9, 9);
    run.markers = {m, m};
    Router::StoreUpdate u = run.takeUpdate();
    EXPECT_EQ(u.box, cdb::Rect(1, 2, 30, 40));
    EXPECT_EQ(u.nets, (std::vector<const cdb::net*>{a}));
    EXPECT_EQ(u.markers.size(), 2u);
    EXPECT_TRUE(run.checkedNets.empty());
    EXPECT_TRUE(run.markers.empty());
    EXPECT_EQ(run.nets.size(), 1u);
    EXPECT_EQ(run.nets[0].pointOf[1], 3);
}
