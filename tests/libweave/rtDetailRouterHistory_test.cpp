// The repair history: decay, equal boxes raised, second boxes of own line
// ends, minimum-area room boxes; the hashed look-up against a plain list.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "rtDetailRouter.h"
#include "rt_gridtech.h"
#include "rt_history.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

rtMarker marker(int type, int layer, Rect box, Rect end = Rect(0, 0, 1, 1))
{
    rtMarker m;
    m.type = type;
    m.layer = layer;
    m.box = box;
    m.end = end;
    return m;
}

bool sameBoxes(const std::vector<rtRoute3D::CostBox>& a, const std::vector<rtRoute3D::CostBox>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].layer != b[i].layer || a[i].box != b[i].box || a[i].weight != b[i].weight
            || a[i].fromObstacle != b[i].fromObstacle)
            return false;
    return true;
}

} // namespace

TEST(rtDetailRouterHistory, cases)
{
    rtGridTech t;
    // M1 horizontal, width 40, spacing 40; M2 vertical, width 50, spacing 45.
    t.tech.m_layers[0].m_minArea = 40 * 400;
    t.tech.m_layers[1].m_minArea = 50 * 300;
    Router r(nullptr, t.tech, nullptr);
    const Rect a(0, 0, 100, 40);
    r.m_markers = {marker(3, 0, a), marker(4, 0, a), marker(3, 1, a), marker(2, 0, a)};
    r.updateHistory();
    // Two clashes on one box raise one box by 4 each; the same box on
    // another layer is a box of its own; another kind adds 1.
    ASSERT_EQ(r.m_history.size(), 2u);
    EXPECT_EQ(r.m_history[0].weight, 9.0);
    EXPECT_EQ(r.m_history[1].layer, 1);
    EXPECT_EQ(r.m_history[1].weight, 4.0);
    EXPECT_FALSE(r.m_history[0].fromObstacle);

    // Decay halves; a box of weight 1 is gone at the fourth update.
    r.m_markers.clear();
    r.m_history = {{0, a, 1.0, false}, {1, a, 8.0, false}};
    for (double w : {0.5, 0.25, 0.125}) {
        r.updateHistory();
        EXPECT_EQ(r.m_history[0].weight, w);
    }
    r.updateHistory();
    ASSERT_EQ(r.m_history.size(), 1u);
    EXPECT_EQ(r.m_history[0].weight, 0.5);
    r.m_options.historyDecay = 0.9;
    r.updateHistory();
    EXPECT_DOUBLE_EQ(r.m_history[0].weight, 0.45);

    // Second boxes: only a real end box, only with the switch on, never
    // merged with an equal one.
    const Rect end(10, 10, 30, 30);
    r.m_history.clear();
    r.m_markers = {marker(1, 0, a, end), marker(1, 0, a, end), marker(1, 0, a), marker(1, 0, a, Rect())};
    r.updateHistory();
    ASSERT_EQ(r.m_history.size(), 3u);
    EXPECT_EQ(r.m_history[0].weight, 4.0);
    EXPECT_EQ(r.m_history[1].box, end);
    EXPECT_EQ(r.m_history[2].box, end);
    r.m_history.clear();
    r.m_options.historyFlag = false;
    r.updateHistory();
    EXPECT_EQ(r.m_history.size(), 1u);

    // Minimum area: room for the whole area along the layer plus spacing,
    // at both ends; a box already long enough still grows by the spacing.
    r.m_history.clear();
    r.m_markers = {marker(0, 0, Rect(1000, 0, 1100, 40)), marker(0, 1, Rect(0, 1000, 50, 1100)),
                   marker(0, 0, Rect(0, 500, 600, 540)), marker(0, 7, a)};
    r.updateHistory();
    ASSERT_EQ(r.m_history.size(), 7u);
    EXPECT_EQ(r.m_history[1].box, Rect(1000 - 190, 0, 1100 + 190, 40));
    EXPECT_EQ(r.m_history[3].box, Rect(0, 1000 - 145, 50, 1100 + 145));
    EXPECT_EQ(r.m_history[5].box, Rect(-40, 500, 640, 540));
    EXPECT_EQ(r.m_history[6].layer, 7);
}

// Random marker runs: the hashed look-up gives the boxes, weights and order
// of the plain list search, update after update, also when boxes made by
// earlier markers of the same update are met again.
TEST(rtDetailRouterHistory, sameAsAPlainList)
{
    rtGridTech t;
    for (rtLayer& l : t.tech.m_layers)
        l.m_minArea = 30000;
    Router r(nullptr, t.tech, nullptr);
    std::vector<rtRoute3D::CostBox> plain;
    std::mt19937 rng(5);
    for (int round = 0; round < 12; ++round) {
        r.m_markers = randomMarkers(rng, size_t(50 + 40 * round), 4);
        // Markers on the grown boxes of earlier ones.
        for (size_t i = 0; i + 1 < r.m_history.size() && i < 20; i += 3)
            r.m_markers.push_back(marker(4, r.m_history[i].layer, r.m_history[i].box));
        r.m_options.historyFlag = round % 3 != 2;
        r.updateHistory();
        plainUpdateHistory(plain, r.m_markers, t.tech, r.m_options);
        ASSERT_TRUE(sameBoxes(r.m_history, plain)) << round;
    }
    EXPECT_GT(plain.size(), 100u);
}
