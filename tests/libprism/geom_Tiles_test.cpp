/*
 * Compares the ring areas that a grid of windows reports with areas clipped independently by the
 * judge, then pins the skip codes and the refused arguments. Rings are added first, and
 * TileBoolean then calls back into the Areas log once per reported window. Because the log keeps
 * call order, the tests also fix the sequence of windows: rows run fastest, inside each column.
 */
#include "geom_Tiles.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace prism_test;

namespace {

struct Areas : geom_TilePolygonReporter {
    struct Call {
        int x1, y1, x2, y2;
        unsigned col, row;
        double area;
    };
    std::vector<Call> calls;
    void tileArea(int x1, int y1, int x2, int y2, unsigned col, unsigned row, double area) override
    {
        calls.push_back({x1, y1, x2, y2, col, row, area});
    }
};

} // namespace

// Unmerged rings counted with their orientation's sign, clipped per window,
// against unit cells (axis-parallel) and Boost.Geometry (slanted).
TEST(geom_Tiles, WindowAreasAgreeWithCellsAndBoostGeometry)
{
    for (int seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        geom_EdgeLayer layer;
        randomLayout(layer, rng, seed % 2 ? Kind::manhattan : Kind::any, 6, 40, 0);
        // The grid spans x from -2 to 42 and y from -1 to 44, so it encloses the layout's 0 to 40
        // and the border windows reach past it.
        const int cols = 4, rows = 3, w = 11, h = 15, x0 = -2, y0 = -1;
        // Far from the origin the sums must stay exact as well.
        for (auto [threads, far] : {std::pair{1, 0}, {4, 0}, {1, 1000000000}}) {
            geom_Tiles tiles(cols, rows, x0 + far, y0 + far, w, h);
            tiles.setLargeInput(threads > 1);
            tiles.setThreads(threads);
            for (const auto& r : layer.rings()) {
                // A ring's last index is inclusive, so the end pointer is one past it.
                std::vector<int> xs(&layer.x[r.first], &layer.x[r.last] + 1), ys(&layer.y[r.first], &layer.y[r.last] + 1);
                for (std::size_t i = 0; i < xs.size(); ++i)
                    xs[i] += far, ys[i] += far;
                tiles.AddPolygon(xs.data(), ys.data(), unsigned(xs.size()), r.part, r.hole);
            }
            Areas got;
            tiles.TileBoolean(nullptr, 7, &got, true, true, true, 0);
            ASSERT_EQ(got.calls.size(), std::size_t(cols * rows));
            std::size_t k = 0;
            for (int c = 0; c < cols; ++c)
                for (int r = 0; r < rows; ++r, ++k) {
                    const auto& call = got.calls[k];
                    EXPECT_EQ(call.col, unsigned(c));
                    EXPECT_EQ(call.row, unsigned(r));
                    EXPECT_EQ(call.x1, x0 + far + c * w);
                    EXPECT_EQ(call.y2, y0 + far + (r + 1) * h);
                    // The shift is taken off again so that the judge clips in small coordinates,
                    // whatever offset the tiles were given.
                    double wx1 = call.x1 - far, wy1 = call.y1 - far, wx2 = call.x2 - far, wy2 = call.y2 - far;
                    judge::Polygon window{{{wx1, wy1}, {wx2, wy1}, {wx2, wy2}, {wx1, wy2}}, {}};
                    double want = 0;
                    for (const auto& ring : layer.rings()) {
                        Ring pts;
                        for (unsigned i = ring.first; i <= ring.last; ++i)
                            pts.push_back({layer.x[i], layer.y[i]});
                        // Twice the signed area of the ring. Only its sign is used: a clockwise
                        // ring subtracts its clipped area, be it an outer ring or a hole.
                        long long s = 0;
                        for (std::size_t i = 0; i < pts.size(); ++i)
                            s += (long long)pts[i].x * pts[(i + 1) % pts.size()].y -
                                 (long long)pts[(i + 1) % pts.size()].x * pts[i].y;
                        if (s == 0)
                            continue; // covers nothing (the judge takes such rings for garbage)
                        judge::MultiPolygon clipped = judge::intersection({judge::Polygon{toJudge(pts), {}}}, {window});
                        want += (s > 0 ? 1 : -1) * judge::area(clipped);
                    }
                    EXPECT_NEAR(call.area, want, 1e-6) << "window " << c << "," << r;
                }
        }
    }
}

TEST(geom_Tiles, SkipCodesAndRefusals)
{
    // Expected outcome of a skip code on a 4 by 3 grid. Code 1 leaves out the first column and the
    // first row, 3 * 2 = 6 calls from (1, 1); code 2 only the column, 3 * 3 = 9; code 3 only the
    // row, 4 * 2 = 8.
    struct Case {
        int skip;
        std::size_t calls;
        unsigned firstCol, firstRow;
    };
    for (const Case& c : {Case{0, 12, 0, 0}, Case{1, 6, 1, 1}, Case{2, 9, 1, 0}, Case{3, 8, 0, 1}}) {
        geom_Tiles tiles(4, 3, 0, 0, 10, 10);
        // The box fills the grid exactly, so every 10 by 10 window must report 100.
        int x[] = {0, 40, 40, 0}, y[] = {0, 0, 30, 30};
        tiles.AddPolygon(x, y, 4);
        Areas got;
        tiles.TileBoolean(nullptr, 7, &got, true, true, true, c.skip);
        ASSERT_EQ(got.calls.size(), c.calls) << "skip " << c.skip;
        EXPECT_EQ(got.calls[0].col, c.firstCol);
        EXPECT_EQ(got.calls[0].row, c.firstRow);
        for (const auto& call : got.calls)
            EXPECT_DOUBLE_EQ(call.area, 100);
    }
    Areas sink;
    geom_Tiles tiles(2, 2, 0, 0, 5, 5);
    EXPECT_THROW(tiles.TileBoolean(nullptr, 3, &sink, true, true, true, 0), std::invalid_argument);
    EXPECT_THROW(tiles.TileBoolean(nullptr, 7, nullptr, true, true, true, 0), std::invalid_argument);
    EXPECT_THROW(geom_Tiles(100000, 100000, 0, 0, 1, 1), std::length_error);
    EXPECT_THROW(geom_Tiles(2, 2, 0, 0, 0, 5), std::invalid_argument);
    // The right end would be 2000000000 + 3 * 1000000000, beyond the range of int.
    EXPECT_THROW(geom_Tiles(3, 1, 2000000000, 0, 1000000000, 5), std::range_error);
}
