/*
 * These tests pin down the bucket index that finds obstacles by position. A build cuts an area
 * into square cells whose side is a power of two and writes one flat entry list, with cellStarts
 * marking where each cell's slice begins. The first three tests build such an index directly and
 * read it back through cell(), while the last drives a whole grid, where obstacles added after the
 * main index was built are gathered in a second, tail index.
 */
#include <gtest/gtest.h>

#include <random>

#include "rt_gridtech.h"

namespace {

using cdb::Rect;
using B = rtGrid3D::Buckets;

// Cells are numbered row by row, and a cell's entries run from its own start up to the start of
// the next cell. Nothing checks the range, so col and row must lie within countX and countY.
std::vector<uint32_t> cell(const B& b, int col, int row)
{
    size_t c = size_t(row) * size_t(b.countX) + size_t(col);
    return std::vector<uint32_t>(b.entries.begin() + b.cellStarts[c], b.entries.begin() + b.cellStarts[c + 1]);
}

// The shift is the largest power of two not above the size, with size 0 treated like 1, and each
// count is the extent shifted down plus one. Size 5 gives shift 2, and 10 >> 2 is 2, so 3 columns.
TEST(rtGrid3DIndex, geometry)
{
    struct Case {
        int size;
        Rect area;
        int shift, countX, countY;
    } cases[] = {
        {0, Rect(0, 0, 10, 10), 0, 11, 11},
        {1, Rect(0, 0, 10, 10), 0, 11, 11},
        {5, Rect(0, 0, 10, 10), 2, 3, 3},
        {8, Rect(-100, 0, 100, 3), 3, 26, 1}, // narrower than one bucket in y
        {400, Rect(0, 0, 1000, 100), 8, 4, 1},
        {400, Rect(), 8, 1, 1},               // an empty area
    };
    for (const Case& c : cases) {
        B b;
        b.build({}, c.area, c.size, nullptr);
        EXPECT_EQ(b.shift, c.shift) << c.size;
        EXPECT_EQ(b.countX, c.countX) << c.size;
        EXPECT_EQ(b.countY, c.countY) << c.size;
        // The extra element closes the last cell, which lets cell() read c + 1 without a special
        // case.
        EXPECT_EQ(b.cellStarts.size(), size_t(c.countX) * size_t(c.countY) + 1);
        EXPECT_EQ(b.count, 0);
    }
}

TEST(rtGrid3DIndex, cellsListTheRectanglesThatTouchThem)
{
    std::mt19937 rng(31);
    Rect area(-500, 200, 1500, 1700);
    for (int round = 0; round < 20; ++round) {
        std::vector<Rect> rects;
        std::vector<int> groups;
        for (int k = 0; k < 200; ++k) {
            // Corners fall from -1000 to 1999 in x and -600 to 2399 in y, so some rectangles lie
            // beyond each side of the area and exercise the border cells.
            int x = int(rng() % 3000) - 1000, y = int(rng() % 3000) - 600;
            rects.emplace_back(x, y, x + int(rng() % 400), y + int(rng() % 400));
            groups.push_back(int(rng() % 5) - 2);
        }
        B b;
        b.build(rects, area, 128, round % 2 ? &groups : nullptr);
        ASSERT_EQ(b.count, 200);
        for (int row = 0; row < b.countY; ++row)
            for (int col = 0; col < b.countX; ++col) {
                // Cell bounds, the border cells reaching out to everything beyond.
                int64_t x1 = col == 0 ? INT64_MIN : area.x1 + (int64_t(col) << b.shift);
                // Touching bounds are inclusive, hence the -1: a rectangle starting on the next
                // cell's first unit belongs to that cell alone.
                int64_t x2 = col == b.countX - 1 ? INT64_MAX : area.x1 + (int64_t(col + 1) << b.shift) - 1;
                int64_t y1 = row == 0 ? INT64_MIN : area.y1 + (int64_t(row) << b.shift);
                int64_t y2 = row == b.countY - 1 ? INT64_MAX : area.y1 + (int64_t(row + 1) << b.shift) - 1;
                std::vector<uint32_t> want;
                for (uint32_t k = 0; k < rects.size(); ++k)
                    if (rects[k].x1 <= x2 && rects[k].x2 >= x1 && rects[k].y1 <= y2 && rects[k].y2 >= y1)
                        want.push_back(k);
                std::vector<uint32_t> got = cell(b, col, row);
                if (round % 2) {
                    // Ordered by group, then index; the groups run beside.
                    std::stable_sort(want.begin(), want.end(),
                                     [&](uint32_t a, uint32_t c) { return groups[a] < groups[c]; });
                    size_t start = b.cellStarts[size_t(row) * size_t(b.countX) + size_t(col)];
                    for (size_t e = 0; e < got.size(); ++e)
                        ASSERT_EQ(b.groups[start + e], groups[got[e]]);
                } else {
                    ASSERT_TRUE(b.groups.empty());
                }
                ASSERT_EQ(got, want) << "cell " << col << ", " << row;
            }
        B copy(b);
        EXPECT_EQ(copy.entries, b.entries);
        EXPECT_EQ(copy.cellStarts, b.cellStarts);
        EXPECT_EQ(copy.groups, b.groups);
    }
}

TEST(rtGrid3DIndex, groupsOrderACell)
{
    B b;
    std::vector<int> groups{7, 3};
    // Size 64 gives 2 by 2 cells and both rectangles fall in the first, so group 3 puts index 1
    // ahead of index 0.
    b.build({Rect(10, 10, 20, 20), Rect(12, 12, 14, 14)}, Rect(0, 0, 100, 100), 64, &groups);
    EXPECT_EQ(cell(b, 0, 0), (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(b.groups, (std::vector<int>{3, 7}));
    // A rectangle left of the area is listed in column 0; one across the
    // whole area in every column of its rows.
    b.build({Rect(-500, 10, -400, 20), Rect(-10, 70, 500, 80)}, Rect(0, 0, 100, 100), 32, nullptr);
    EXPECT_EQ(cell(b, 0, 0), std::vector<uint32_t>{0});
    for (int col = 0; col < b.countX; ++col)
        EXPECT_EQ(cell(b, col, 2), std::vector<uint32_t>{1});
    std::vector<int> out;
    // Positions 1 to 5 are asked for, so -2 is skipped. 65537 and 196608 give 1 and 3, their
    // multiples of 65536, and positions past the list's end give -1.
    rtGrid3D::groupsOf({{-2, -1, 65537, 196608}}, 0, 1, 6, out);
    EXPECT_EQ(out, (std::vector<int>{-1, 1, 3, -1, -1}));
}

TEST(rtGrid3DIndex, tailsFollowWhatTheMainIndexMisses)
{
    rtGridTech g;
    rtGrid3D grid(g.tech, Rect(0, 0, 2000, 2000), 0, 2, {}, 0, false, nullptr);
    for (int k = 0; k < 10; ++k)
        grid.addMetalObstacle(0, Rect(k * 100, 0, k * 100 + 50, 50), false);
    grid.indexObstacles();
    EXPECT_EQ(grid.m_metalBuckets[0].count, 10);
    grid.beginOwner(65536);
    for (int k = 0; k < 32; ++k)
        grid.addMetalObstacle(0, Rect(k * 50, 500, k * 50 + 20, 520), false);
    grid.endOwner(false, false);
    ASSERT_EQ(grid.m_metalTail.size(), 3u);
    // 32 unindexed obstacles still leave the tail empty; the 33rd, added below, makes it get
    // built.
    EXPECT_EQ(grid.m_metalTail[0].count, 0);
    grid.beginOwner(131072);
    grid.addMetalObstacle(0, Rect(1900, 1900, 1950, 1950), false);
    grid.endOwner(false, false);
    EXPECT_EQ(grid.m_metalTail[0].count, 33);
    EXPECT_EQ(grid.m_metalTail[0].groups.size(), grid.m_metalTail[0].entries.size());
    // The tail's entries count from the main index's end; its groups are the owners'.
    std::vector<uint32_t> last = cell(grid.m_metalTail[0], grid.m_metalTail[0].countX - 1,
                                      grid.m_metalTail[0].countY - 1);
    EXPECT_EQ(last, std::vector<uint32_t>{32});
    // Rebuilding the main index starts the tail afresh.
    grid.buildIndex(0);
    EXPECT_EQ(grid.m_metalBuckets[0].count, 43);
    EXPECT_EQ(grid.m_metalTail[0].count, 0);
}

} // namespace
