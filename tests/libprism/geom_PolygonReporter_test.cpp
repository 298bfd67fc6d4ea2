#include "geom_Boolean.h"
#include "geom_PolygonReporter.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

using namespace prism_test;

namespace {

// Two parts, the first with a hole, ids 7 and 3, part 3 on a net.
struct Fixture {
    geom_EdgeLayer layer{5, 4096, nullptr};
    geom_Net* net = new geom_Net(1);
    Fixture()
    {
        addPart(layer, 7, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}, {{{2, 2}, {2, 4}, {4, 4}, {4, 2}}});
        layer.AddRect(20, 0, 30, 10, 3);
        net->setName("GND");
        layer.addPartToNet(3, net);
    }
    ~Fixture()
    {
        layer.nets.clear();
        geom_Net::collect();
    }
};

} // namespace

// The collector's numbering: renumbered from firstPart, carried ids, or
// every ring a part; nets follow their parts; outer rings counted.
TEST(geom_PolygonReporter, NumberingTable)
{
    struct Case {
        const char* name;
        bool renumber;
        int firstPart;
        bool ringsAsParts;
        std::vector<int> ringIds;
        unsigned collected;
    };
    const std::vector<Case> cases = {
        {"renumbered", true, 10, false, {10, 10, 11}, 2},
        {"carried", false, 0, false, {7, 7, 3}, 2},
        {"rings as parts", true, 0, true, {0, 1, 2}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        geom_PolygonReporter collector(9, c.renumber, c.firstPart, c.ringsAsParts);
        geom_Boolean().FeedThru(&f.layer, &collector, true);
        std::unique_ptr<geom_EdgeLayer> out(collector.getBaseLayer());
        EXPECT_EQ(out->layer, 9);
        EXPECT_EQ(collector.numPolygonsCollected(), c.collected);
        std::vector<int> ids;
        for (const auto& r : out->rings())
            ids.push_back(r.part);
        EXPECT_EQ(ids, c.ringIds);
        EXPECT_EQ(out->x, f.layer.x);
        EXPECT_EQ(out->netOf(ids.back()), f.net);
        out->nets.clear();
    }
}

// FeedThru hands over stored rings in storage order with pointers into the
// layer; the edge form gives n edges per ring of n >= 3 points, one for 2.
TEST(geom_PolygonReporter, FeedThruStorageOrderAndEdges)
{
    Fixture f;
    f.layer.StartPoly(12);
    f.layer.AddPoint(50, 50);
    f.layer.AddPoint(60, 50);
    struct Rings : geom_PartitionReporter {
        const geom_EdgeLayer* layer;
        std::vector<std::tuple<long, unsigned, bool, geom_Net*, int>> seen;
        void operator()(const int* x, const int*, const int* parts, unsigned n, bool hole, geom_Net* net) override
        {
            seen.emplace_back(x - layer->x.data(), n, hole, net, parts[0]);
        }
    } rings;
    rings.layer = &f.layer;
    geom_Boolean().FeedThru(&f.layer, &rings, true);
    using T = std::tuple<long, unsigned, bool, geom_Net*, int>;
    EXPECT_EQ(rings.seen, (std::vector<T>{{0, 4, false, nullptr, ~7}, {4, 4, true, nullptr, ~7},
                                          {8, 4, false, f.net, ~3}, {12, 2, false, nullptr, ~12}}));
    rings.seen.clear();
    geom_Boolean().FeedThru(&f.layer, &rings, false);
    EXPECT_EQ(std::get<3>(rings.seen[2]), nullptr);

    struct Edges : geom_EdgeReporter {
        std::vector<std::array<int, 5>> seen;
        void operator()(int part, int x1, int y1, int x2, int y2) override { seen.push_back({part, x1, y1, x2, y2}); }
    } edges;
    geom_Boolean().FeedThru(&f.layer, &edges);
    ASSERT_EQ(edges.seen.size(), 13u);
    EXPECT_EQ(edges.seen[3], (std::array<int, 5>{7, 0, 10, 0, 0}));
    EXPECT_EQ(edges.seen[12], (std::array<int, 5>{12, 50, 50, 60, 50}));
}

// A result layer handed over outlives its collector; one never handed over
// dies with it (LeakSanitizer watches both).
TEST(geom_PolygonReporter, BaseLayerOwnership)
{
    Fixture f;
    geom_EdgeLayer* kept;
    {
        geom_PolygonReporter collector(-1, true, 0, false);
        geom_Boolean().Merge(&f.layer, &collector, true);
        kept = collector.getBaseLayer();
        EXPECT_EQ(collector.getBaseLayer(), kept);
    }
    EXPECT_EQ(kept->numPolys, 3u);
    delete kept;
    {
        geom_PolygonReporter dropped(-1, true, 0, false);
        geom_Boolean().Merge(&f.layer, &dropped, true);
    }
    EXPECT_THROW(geom_PolygonReporter(-1, true, -1, false), std::invalid_argument);
}

// Pieces that carry one id (a part cut in two, or parts of one id brought
// together) stay parts of their own in a collector that keeps ids: a ring of
// the last part's id would be read back as that part's hole, losing its area.
TEST(geom_PolygonReporter, PiecesOfOneIdStayApart)
{
    geom_EdgeLayer a{1, 4096, nullptr}, bar{2, 4096, nullptr};
    a.AddRect(0, 0, 30, 10, 5);
    geom_Net* net = new geom_Net(5);
    net->setName("VDD");
    a.addPartToNet(5, net);
    bar.AddRect(10, -5, 20, 15, 0);
    geom_PolygonReporter collector(-1, false, 0, false);
    geom_Boolean().Subtract(&a, &bar, &collector, true, false);
    std::unique_ptr<geom_EdgeLayer> out(collector.getBaseLayer());
    ASSERT_EQ(out->parts().size(), 2u);
    EXPECT_EQ(out->parts()[0].id, 5);
    EXPECT_NE(out->parts()[1].id, 5);
    for (const auto& part : out->parts()) {
        EXPECT_EQ(part.firstRing, part.lastRing);
        EXPECT_FALSE(out->rings()[part.firstRing].hole);
        EXPECT_EQ(out->netOf(part.id), net);
    }

    // Fed by hand: three outer rings of one id, then a hole of the last.
    geom_PolygonReporter hand(-1, false, 0, false);
    const int ids[] = {~9, 1, 2, 3};
    const int x[] = {0, 4, 4, 0}, y[] = {0, 0, 4, 4}, hx[] = {1, 1, 2, 2}, hy[] = {1, 2, 2, 1};
    for (int k = 0; k < 3; ++k)
        hand(x, y, ids, 4, false, nullptr);
    hand(hx, hy, ids, 4, true, nullptr);
    std::unique_ptr<geom_EdgeLayer> fed(hand.getBaseLayer());
    ASSERT_EQ(fed->parts().size(), 3u);
    EXPECT_EQ(fed->parts()[0].id, 9);
    EXPECT_EQ(fed->parts()[2].id, 9);
    EXPECT_NE(fed->parts()[1].id, 9);
    EXPECT_EQ(fed->parts()[2].lastRing, fed->parts()[2].firstRing + 1);
    a.nets.clear();
    geom_Net::collect();
}

// Rings handed over at once (their points written on 8 threads) make the
// layer, numbering and nets the calls one by one make: renumbered, every
// ring a part, ids carried (one by one inside), and ids running past the
// 32-bit range (the rings before kept, then the same error).
TEST(geom_PolygonReporter, RingsAtOnceGiveWhatOneByOneGives)
{
    std::vector<geom_Net*> nets;
    for (int k = 0; k < 3; ++k)
        nets.push_back(new geom_Net(k + 1));
    std::vector<geom_RingOf> rings;
    for (int k = 0; k < 30000; ++k) {
        const bool hole = k % 5 == 1 || k % 5 == 2;
        rings.push_back({unsigned(3 + k % 4), hole ? rings.back().id : k, hole, k % 7 == 0 ? nets[k % 3] : nullptr});
    }
    auto fill = [](std::size_t k, int* xs, int* ys) {
        for (unsigned i = 0; i < 3 + k % 4; ++i)
            xs[i] = int(k) * 10 + int(i), ys[i] = int(i * i);
    };
    struct Case {
        const char* name;
        bool renumber;
        int firstPart;
        bool ringsAsParts;
        bool overflows;
    };
    const Case cases[] = {
        {"renumbered", true, 3, false, false},
        {"rings as parts", true, 0, true, false},
        {"carried", false, 0, false, false},
        {"past INT_MAX", true, INT_MAX - 100, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> states;
        for (bool atOnce : {false, true}) {
            geom_PolygonReporter collector(-1, c.renumber, c.firstPart, c.ringsAsParts);
            auto feed = [&] {
                if (atOnce) {
                    collector.rings(rings.size(), rings.data(), fill, 8);
                    return;
                }
                std::vector<int> xs(6), ys(6), ids(6);
                for (std::size_t k = 0; k < rings.size(); ++k) {
                    fill(k, xs.data(), ys.data());
                    std::fill(ids.begin(), ids.end(), rings[k].id);
                    ids[0] = ~rings[k].id;
                    collector(xs.data(), ys.data(), ids.data(), rings[k].count, rings[k].hole, rings[k].net);
                }
            };
            if (c.overflows)
                EXPECT_THROW(feed(), std::overflow_error);
            else
                feed();
            std::unique_ptr<geom_EdgeLayer> out(collector.getBaseLayer());
            std::string s = std::to_string(collector.numPolygonsCollected()) + ":";
            for (unsigned i = 0; i < out->numEdges; ++i)
                s += std::to_string(out->x[i]) + "," + std::to_string(out->y[i]) + "," +
                     std::to_string(out->partition[i]) + ";";
            for (const auto& p : out->parts()) {
                const geom_Net* net = out->netOf(p.id);
                s += "P" + std::to_string(p.id) + "-" + std::to_string(p.lastRing - p.firstRing) + "n" +
                     std::to_string(net ? net->id : 0);
            }
            states.push_back(s);
            out->nets.clear();
        }
        EXPECT_EQ(states[0], states[1]);
    }
    geom_Net::collect();
}
