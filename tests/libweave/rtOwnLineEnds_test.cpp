// Own line ends of a net: wire ends facing the net's own metal, ends that
// merge into a pad's edge or sit beside a pad, new metal and ties, the
// origin; random layouts against a raster of their union. Wide parts of a
// net's connected pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "rtOwnLineEnds.h"
#include "rtTech.h"
#include "rtWideRects.h"
#include "rt_rasterends.h"

using cdb::Rect;

namespace {

rtLayer eolLayer(int space = 100, int width = 60, int within = 20)
{
    rtLayer l;
    l.m_width = 40;
    l.m_spacing = 40;
    l.m_eolSpace = space;
    l.m_eolWidth = width;
    l.m_eolWithin = within;
    return l;
}

Rect shifted(Rect r, int dx, int dy) { return Rect(r.x1 + dx, r.y1 + dy, r.x2 + dx, r.y2 + dy); }

std::vector<rtOwnEnd> ends(const rtLayer& l, const std::vector<Rect>& rects, size_t firstNew)
{
    std::vector<rtOwnEnd> out{rtOwnEnd()};
    rtOwnLineEnds(l, rects, firstNew, out);
    return out;
}

// A vertical wire whose top end stops 50 below a horizontal wire of the net.
const Rect kWire(0, 0, 40, 500);
const Rect kAcross(-200, 550, 300, 590);

TEST(rtOwnLineEnds, wireEndFacingOwnWire)
{
    for (auto [dx, dy] : {std::pair{0, 0}, {-20, -520}, {-1000, -3000}, {7000, 123}}) {
        SCOPED_TRACE(std::to_string(dx) + "," + std::to_string(dy));
        const std::vector<Rect> rects{shifted(kWire, dx, dy), shifted(kAcross, dx, dy)};
        for (size_t firstNew : {0, 1}) {
            const std::vector<rtOwnEnd> got = ends(eolLayer(), rects, firstNew);
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].side, 2);
            EXPECT_EQ(got[0].edge, shifted(Rect(0, 500, 40, 500), dx, dy));
            EXPECT_EQ(got[0].zone, shifted(Rect(-20, 500, 60, 600), dx, dy));
            EXPECT_EQ(got[0].endIndex, 0u);
            EXPECT_EQ(got[0].facingIndex, 1u);
            EXPECT_EQ(got[0].distance, 50);
        }
        EXPECT_TRUE(ends(eolLayer(), rects, 2).empty());
    }
}

TEST(rtOwnLineEnds, nothingToReport)
{
    const std::vector<Rect> pair{kWire, kAcross};
    struct Case {
        const char* what;
        rtLayer layer;
        std::vector<Rect> rects;
    };
    const std::vector<Case> cases = {
        {"no end-of-line space", eolLayer(0), pair},
        {"no end-of-line width", eolLayer(100, 0), pair},
        {"a single rectangle", eolLayer(), {kWire}},
        // The pad's top edge continues the wire's end edge on its line.
        {"end flush with a wider pad", eolLayer(), {kWire, Rect(-30, 400, 80, 500), Rect(-200, 550, -100, 650)}},
        // A corner beside the end lies inside the pad.
        {"end beside a taller pad", eolLayer(), {kWire, Rect(40, 300, 140, 600), Rect(-100, 550, -10, 650)}},
        {"empty rectangles take no part", eolLayer(), {kWire, Rect(0, 550, 0, 700), Rect(10, 560, 5, 600)}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(ends(c.layer, c.rects, 0).empty()) << c.what;
}

TEST(rtOwnLineEnds, newMetalWinsATie)
{
    // Two posts 50 above the wire's end, the second new; each post's own
    // bottom end faces the wire, reported only for the new post.
    const std::vector<Rect> rects{kWire, Rect(-10, 550, 10, 700), Rect(30, 550, 50, 700)};
    const std::vector<rtOwnEnd> got = ends(eolLayer(), rects, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].side, 2);
    EXPECT_EQ(got[0].facingIndex, 2u);
    EXPECT_EQ(got[0].distance, 50);
    EXPECT_EQ(got[1].side, 3);
    EXPECT_EQ(got[1].endIndex, 2u);
    EXPECT_EQ(got[1].facingIndex, 0u);
    EXPECT_EQ(got[1].distance, 50);
}

using EndKey = rtRasterEndKey;

TEST(rtOwnLineEnds, randomLayoutsMatchRaster)
{
    const int size = 256;
    const rtLayer l = eolLayer(15, 20, 5);
    std::mt19937 rng(5151);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int reported = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<Rect> rects;
        const int want = uni(2, 9);
        for (int tries = 0; tries < 200 && int(rects.size()) < want; ++tries) {
            const int w = uni(2, 60), h = uni(2, 60);
            const int x = uni(0, size - w - 1), y = uni(0, size - h - 1);
            const Rect r(x, y, x + w, y + h);
            // Rectangles overlap or stay apart: touching ones would make the
            // raster's union differ from the rectangles' outlines.
            const bool clean = std::all_of(rects.begin(), rects.end(), [&](const Rect& o) {
                const bool overlap = r.x1 < o.x2 && o.x1 < r.x2 && r.y1 < o.y2 && o.y1 < r.y2;
                const bool touch = r.x1 <= o.x2 && o.x1 <= r.x2 && r.y1 <= o.y2 && o.y1 <= r.y2;
                return overlap || !touch;
            });
            if (clean)
                rects.push_back(r);
        }
        std::vector<EndKey> got;
        for (const rtOwnEnd& e : ends(l, rects, 0)) {
            got.emplace_back(e.side, e.edge.x1, e.edge.y1, e.edge.x2, e.edge.y2, e.zone.x1, e.zone.y1, e.zone.x2,
                             e.zone.y2, e.distance);
            // The end's rectangle meets its edge (a run may join several
            // rectangles' sides); the facing one reaches into the zone.
            const Rect& own = rects.at(e.endIndex);
            const Rect& facing = rects.at(e.facingIndex);
            EXPECT_TRUE(own.x1 <= e.edge.x2 && e.edge.x1 <= own.x2 && own.y1 <= e.edge.y2 && e.edge.y1 <= own.y2);
            EXPECT_TRUE(facing.x1 < e.zone.x2 && e.zone.x1 < facing.x2 && facing.y1 < e.zone.y2 && e.zone.y1 < facing.y2);
        }
        std::sort(got.begin(), got.end());
        ASSERT_EQ(got, rtRasterEnds(l, rects, size)) << "round " << round;
        reported += int(got.size());
    }
    EXPECT_GT(reported, 50);
}

rtLayer tableLayer()
{
    rtLayer l;
    l.m_width = 100;
    l.m_spacing = 100;
    l.m_tableLengths = {0, 500};
    l.m_tableWidths = {0, 150, 400};
    l.m_tableSpacings.assign(6, 100);
    return l;
}

TEST(rtWideParts, partsAndRepeats)
{
    // Parts 3 and 5: two 100-wide strips side by side, 200 wide together,
    // wide above 150 from either strip. Part 7 is one rectangle; -1 is none.
    const std::vector<Rect> rects{Rect(0, 0, 100, 1000),        Rect(5000, 0, 5100, 1000), Rect(100, 0, 200, 1000),
                                  Rect(5100, 0, 5200, 1000),    Rect(9000, 0, 9500, 1000), Rect(100, 0, 150, 50)};
    std::vector<Rect> out{Rect()};
    std::vector<int> ids{99};
    rtWideParts(tableLayer(), rects, {5, 3, 5, 3, 7, -1}, out, ids);
    EXPECT_EQ(out, (std::vector<Rect>{Rect(5000, 0, 5200, 1000), Rect(0, 0, 200, 1000)}));
    EXPECT_EQ(ids, (std::vector<int>{3, 5}));

    rtWideParts(tableLayer(), rects, {-1, -1, -1, -1, -1, -1}, out, ids);
    EXPECT_TRUE(out.empty() && ids.empty());
    rtWideParts(tableLayer(), rects, {0, 1, 2, 3, 4, 5}, out, ids);
    EXPECT_TRUE(out.empty() && ids.empty());
}

} // namespace
