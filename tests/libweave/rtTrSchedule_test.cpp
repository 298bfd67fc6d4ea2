// The search-and-repair pass schedule: its golden table, the base clip size,
// pass geometry with its overrides held in range, pass counts and labels,
// the stuck-marker bookkeeping and the box switches.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtTrSchedule.h"

namespace {

using P = rtTrPassParams;

void expectSame(const P& got, const P& want, int iteration)
{
    EXPECT_EQ(got.factor, want.factor) << "iteration " << iteration;
    EXPECT_EQ(got.offset, want.offset) << "iteration " << iteration;
    EXPECT_EQ(got.rounds, want.rounds) << "iteration " << iteration;
    EXPECT_EQ(got.drcCost, want.drcCost) << "iteration " << iteration;
    EXPECT_EQ(got.markerCost, want.markerCost) << "iteration " << iteration;
    EXPECT_EQ(got.ripAll, want.ripAll) << "iteration " << iteration;
    EXPECT_EQ(got.guided, want.guided) << "iteration " << iteration;
}

} // namespace

// Written out row by row as the schedule is published, not from its runs.
TEST(rtTrSchedule, goldenTableOfIterations1To64)
{
    std::vector<P> want(65);
    want[1] = {7, -2, 3, 8, 8, true, true};
    want[2] = {7, -5, 3, 8, 8, true, true};
    const struct {
        int from, to, rounds, shape, marker;
    } runs[] = {{3, 9, 8, 8, 32},      {10, 16, 8, 16, 32},    {18, 24, 8, 32, 32},   {26, 32, 8, 64, 64},
                {34, 40, 8, 128, 128}, {42, 48, 16, 128, 128}, {50, 56, 32, 256, 256}, {58, 64, 64, 512, 512}};
    for (const auto& r : runs)
        for (int it = r.from; it <= r.to; ++it)
            want[size_t(it)] = {7, -(it - r.from), r.rounds, r.shape, r.marker, false, false};
    want[17] = {7, -3, 8, 8, 32, true, false};
    want[25] = {5, -2, 8, 8, 32, true, false};
    want[33] = {3, -1, 8, 8, 32, true, false};
    want[41] = {3, -2, 8, 8, 32, true, false};
    want[49] = {3, 0, 8, 8, 32, true, false};
    want[57] = {3, -1, 8, 8, 32, true, false};
    for (int it = 1; it <= 64; ++it)
        expectSame(rtTrScheduleAt(it), want[size_t(it)], it);
    // Past the table the last run goes on at offset -6.
    expectSame(rtTrScheduleAt(65), {7, -6, 64, 512, 512, false, false}, 65);
    expectSame(rtTrScheduleAt(1000), {7, -6, 64, 512, 512, false, false}, 1000);
    expectSame(rtTrScheduleAt(0), want[1], 0);

    EXPECT_TRUE(rtTrSameKind(rtTrScheduleAt(3), rtTrScheduleAt(9)));
    EXPECT_FALSE(rtTrSameKind(rtTrScheduleAt(9), rtTrScheduleAt(10)));
    EXPECT_FALSE(rtTrSameKind(rtTrScheduleAt(16), rtTrScheduleAt(17)));
}

TEST(rtTrSchedule, baseSizeAndGcellWidth)
{
    EXPECT_EQ(rtTrGcellWidth({0, 100, 300, 600}), 200);
    EXPECT_EQ(rtTrGcellWidth({0, 100}), 1);
    EXPECT_EQ(rtTrGcellWidth({}), 1);
    EXPECT_EQ(rtTrGcellWidth({0, 0, 0}), 1);
    EXPECT_EQ(rtTrGcellWidth({-2000000000, 0, 2000000000}), 2000000000);

    const struct {
        int pitch, w, base;
    } cases[] = {{200, 2000, 11}, {190, 2000, 10}, {19, 2000, 1}, {30, 2000, 2}, {0, 2000, 1}, {100, 1, 10500}};
    for (const auto& c : cases)
        EXPECT_EQ(rtTrBaseSize(c.pitch, c.w), c.base) << c.pitch << " / " << c.w;
    EXPECT_EQ(rtTrBaseSize(2000000000, 1), 2147483647);
}

// Offsets in sevenths round to the nearest gcell; a factor-3 clip of base 2
// is one gcell; overrides never give a size below 1 nor an offset at or
// below minus the size (an endless clip loop and edges below 0 before).
TEST(rtTrSchedule, passGeometryAndOverrides)
{
    const struct {
        int iteration, base;
        std::optional<long> size, offset;
        int wantSize, wantOffset;
    } cases[] = {
        {3, 11, {}, {}, 11, 0},    {5, 11, {}, {}, 11, -3},    {6, 11, {}, {}, 11, -5},
        {9, 11, {}, {}, 11, -9},   {25, 11, {}, {}, 8, -3},    {33, 2, {}, {}, 1, 0},     {33, 11, {}, {}, 5, -2},
        {49, 2, {}, {}, 1, 0},     {4, 1, {}, {}, 1, 0},       {9, 1, {}, {}, 1, -1},
        {3, 11, 4L, {}, 4, 0},     {5, 11, 0L, {}, 1, 0},      {5, 11, -7L, {}, 1, 0},
        {33, 11, 0L, {}, 1, 0},    {3, 11, {}, -4L, 11, -4},   {3, 11, {}, -11L, 11, -10},
        {3, 11, {}, -50L, 11, -10}, {3, 11, {}, 5L, 11, 0},    {3, 11, 0L, -3L, 1, 0},
        {3, 11, 9000000000L, {}, 2147483647, 0},
    };
    for (const auto& c : cases) {
        int size = -99, offset = 99;
        rtTrPassGeometry(rtTrScheduleAt(c.iteration), c.base, c.size, c.offset, size, offset);
        EXPECT_EQ(size, c.wantSize) << "iteration " << c.iteration << " base " << c.base;
        EXPECT_EQ(offset, c.wantOffset) << "iteration " << c.iteration << " base " << c.base;
        EXPECT_GE(size, 1);
        if (c.size || c.offset) {
            EXPECT_GT(offset, -size);
            EXPECT_LE(offset, 0);
        }
    }
}

TEST(rtTrSchedule, passCountsAndLabels)
{
    EXPECT_EQ(rtTrFirstIteration(false, {}), 3);
    EXPECT_EQ(rtTrFirstIteration(true, {}), 1);
    EXPECT_EQ(rtTrFirstIteration(true, 5L), 5);
    EXPECT_EQ(rtTrFirstIteration(false, 0L), 1);
    EXPECT_EQ(rtTrFirstIteration(false, -9L), 1);

    EXPECT_EQ(rtTrPassCount(3, true, {}), 62);
    EXPECT_EQ(rtTrPassCount(1, true, {}), 64);
    EXPECT_EQ(rtTrPassCount(80, true, {}), 1);
    EXPECT_EQ(rtTrPassCount(3, false, {}), 1);
    EXPECT_EQ(rtTrPassCount(3, true, 1L), 1);
    EXPECT_EQ(rtTrPassCount(3, true, -4L), 1);
    EXPECT_EQ(rtTrPassCount(3, false, 7L), 7);

    EXPECT_EQ(rtTrPassLabel(0, 1), "after");
    EXPECT_EQ(rtTrPassLabel(0, 3), "pass1");
    EXPECT_EQ(rtTrPassLabel(1, 3), "pass2");
    EXPECT_EQ(rtTrPassLabel(2, 3), "after");
}

// Put-back keys not written back gain a pass; written keys are dropped,
// also when they were put back by another clip of the pass.
TEST(rtTrSchedule, stuckMarkers)
{
    const rtTrMarkerKey a{0, 1, 1, 2, 2}, b{1, 1, 1, 2, 2}, c{0, 5, 5, 6, 6}, d{2, 0, 0, 9, 9};
    std::map<rtTrMarkerKey, int> stuck{{a, 1}, {b, 2}};
    rtTrUpdateStuck(stuck, {a, c, d}, {b, d});
    EXPECT_EQ(stuck, (std::map<rtTrMarkerKey, int>{{a, 2}, {c, 1}}));
    rtTrUpdateStuck(stuck, {}, {});
    EXPECT_EQ(stuck.size(), 2u);
    rtTrUpdateStuck(stuck, {c}, {a});
    EXPECT_EQ(stuck, (std::map<rtTrMarkerKey, int>{{c, 2}}));
}

// Boxes without four numbers are ignored; a list stops at the first.
TEST(rtTrSchedule, boxSwitches)
{
    cdb::Rect r(7, 7, 7, 7);
    EXPECT_TRUE(rtTrParseBox("1,-2,3,4", r));
    EXPECT_EQ(r, cdb::Rect(1, -2, 3, 4));
    for (const char* bad : std::vector<const char*>{"1,2,3", "", "a,b,c,d", "1;2;3;4", "1,2,3,99999999999", nullptr}) {
        cdb::Rect keep(7, 7, 7, 7);
        EXPECT_FALSE(rtTrParseBox(bad, keep)) << (bad ? bad : "null");
        EXPECT_EQ(keep, cdb::Rect(7, 7, 7, 7));
    }
    EXPECT_EQ(rtTrParseBoxes("1,2,3,4;5,6,7,8;x;9,9,9,9"),
              (std::vector<cdb::Rect>{cdb::Rect(1, 2, 3, 4), cdb::Rect(5, 6, 7, 8)}));
    EXPECT_TRUE(rtTrParseBoxes("").empty());
    EXPECT_TRUE(rtTrParseBoxes(nullptr).empty());
}
