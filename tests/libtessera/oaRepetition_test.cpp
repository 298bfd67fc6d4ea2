/*
 * Feeds hand-built byte streams to the reader and compares the callbacks it makes, and the error
 * it ends with, against tables of expected lines. Two builders put a repetition after a complete
 * rectangle or placement record, so a table row spells out only the repetition bytes. Rectangles
 * come out as single elements, while placements may come out as one array callback. The later
 * tests cover a repetition reused by following records and repetitions the reader must reject.
 */
#include <gtest/gtest.h>

#include "oaReadTestSupport.h"

using namespace oatest;

namespace {
struct outcome {
    lines log;
    std::string error;
};

outcome run(const bytes& body)
{
    recorder r;
    std::string error = r.run(file(body.b));
    return {r.body(), error};
}

// A rectangle at (100, 200) carrying the repetition rep.
bytes repeatedRect(const bytes& rep)
{
    bytes b;
    // With info byte 0x7f the fields are layer 1, datatype 2, width 3, height 4, x and y, and the
    // repetition has to come last.
    b.u(14).str("TOP").u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(100).s(200).raw(rep.b);
    return b;
}

// A placement of S at (100, 200) carrying the repetition rep.
bytes repeatedPlacement(const bytes& rep)
{
    bytes b;
    b.u(14).str("TOP").u(17).byte(0xb8).str("S").s(100).s(200).raw(rep.b);
    return b;
}

// The pairs are offsets from the rectangle's own (100, 200), so {10, 20} becomes "rect 1 2 110 220
// 3 4".
lines rects(std::initializer_list<std::pair<int, int>> at)
{
    lines out{"cell TOP"};
    for (auto p : at)
        out.push_back("rect 1 2 " + std::to_string(100 + p.first) + " " + std::to_string(200 + p.second) + " 3 4");
    return out;
}
}  // namespace

TEST(oaRepetition, ElementsAreExpandedInOrder)
{
    struct row {
        const char* what;
        // Element counts are stored less two: in the first row u(0).u(1) means 2 columns by 3
        // rows, and in row 4 u(1) means 3 elements with the 2 spaces 2 and 3, giving x offsets 0,
        // 2 and 5.
        bytes rep;
        lines expect;
    } rows[] = {
        {"1: columns outer, rows inner", bytes().u(1).u(0).u(1).u(10).u(20),
         rects({{0, 0}, {0, 20}, {0, 40}, {10, 0}, {10, 20}, {10, 40}})},
        {"2", bytes().u(2).u(1).u(7), rects({{0, 0}, {7, 0}, {14, 0}})},
        {"3", bytes().u(3).u(0).u(9), rects({{0, 0}, {0, 9}})},
        {"4: running sums", bytes().u(4).u(1).u(2).u(3), rects({{0, 0}, {2, 0}, {5, 0}})},
        {"5: times the grid", bytes().u(5).u(1).u(10).u(2).u(3), rects({{0, 0}, {20, 0}, {50, 0}})},
        {"6", bytes().u(6).u(1).u(2).u(3), rects({{0, 0}, {0, 2}, {0, 5}})},
        {"7", bytes().u(7).u(0).u(4).u(5), rects({{0, 0}, {0, 20}})},
        {"8: n outer, m inner", bytes().u(8).u(0).u(0).g(3, 1).g(-1, 4),
         rects({{0, 0}, {-1, 4}, {3, 1}, {2, 5}})},
        {"9", bytes().u(9).u(1).g(3, 4), rects({{0, 0}, {3, 4}, {6, 8}})},
        {"10: running sums", bytes().u(10).u(1).g(1, 2).g(-3, 1), rects({{0, 0}, {1, 2}, {-2, 3}})},
        {"11: times the grid", bytes().u(11).u(0).u(5).g(1, -2), rects({{0, 0}, {5, -10}})},
    };
    for (auto& r : rows) {
        auto got = run(repeatedRect(r.rep));
        EXPECT_EQ(got.error, "") << r.what;
        EXPECT_EQ(got.log, r.expect) << r.what;
    }
}

TEST(oaRepetition, RegularPlacementGridsBecomeArrayCallbacks)
{
    struct row {
        const char* what;
        bytes rep;
        // In array lines the position is followed by columns, rows and spacing, then mirror, angle
        // and magnification; array2 carries both step vectors in full. A negative step arrives as
        // unsigned, so -5 is logged as 4294967296 - 5 = 4294967291.
        lines expect;
    } rows[] = {
        {"1", bytes().u(1).u(0).u(1).u(10).u(20), {"array S 100 200 2 3 10 20 0 0 1"}},
        {"2", bytes().u(2).u(1).u(7), {"array S 100 200 3 1 7 0 0 0 1"}},
        {"3", bytes().u(3).u(0).u(9), {"array S 100 200 1 2 0 9 0 0 1"}},
        {"8 along the axes", bytes().u(8).u(1).u(2).g(5, 0).g(0, 7), {"array S 100 200 3 4 5 7 0 0 1"}},
        {"8 along the axes, swapped", bytes().u(8).u(1).u(2).g(0, 7).g(5, 0), {"array S 100 200 4 3 5 7 0 0 1"}},
        {"8 skewed", bytes().u(8).u(1).u(2).g(3, 1).g(-1, 4), {"array2 S 100 200 3 4 3 1 -1 4 0 0 1"}},
        {"9 diagonal", bytes().u(9).u(1).g(3, 4), {"array2 S 100 200 3 1 3 4 3 4 0 0 1"}},
        {"9 on x, negative step", bytes().u(9).u(1).g(-5, 0), {"array S 100 200 3 1 4294967291 0 0 0 1"}},
        {"9 on y", bytes().u(9).u(1).g(0, 6), {"array S 100 200 1 3 0 6 0 0 1"}},
        {"4 places each", bytes().u(4).u(0).u(6), {"place S 100 200 0 0 1", "place S 106 200 0 0 1"}},
        {"10 places each", bytes().u(10).u(0).g(-1, -1), {"place S 100 200 0 0 1", "place S 99 199 0 0 1"}},
    };
    for (auto& r : rows) {
        auto got = run(repeatedPlacement(r.rep));
        lines expect{"cell TOP"};
        expect.insert(expect.end(), r.expect.begin(), r.expect.end());
        EXPECT_EQ(got.error, "") << r.what;
        EXPECT_EQ(got.log, expect) << r.what;
    }
    // Mirror, angle and magnification reach the array.
    bytes b;
    // The magnification 2 comes before the angle 90; the closing u(2).u(0).u(5) makes 2 columns 5
    // apart.
    b.u(14).str("TOP").u(18).byte(0xbf).str("S").real64(2).real64(90).s(1).s(2).u(2).u(0).u(5);
    EXPECT_EQ(run(b).log, (lines{"cell TOP", "array S 1 2 2 1 5 0 1 90 2"}));
}

TEST(oaRepetition, ReuseAcrossRecordKindsAndCells)
{
    bytes b = repeatedRect(bytes().u(2).u(0).u(10));
    // The point list holds two deltas, which lead from (0,0) to (1,0) and (1,1); the fourth corner
    // (0,1) is implied.
    b.u(21).byte(0x3f).u(5).u(6).u(0).u(2).s(1).s(1).s(0).s(0).u(0);  // polygon, same repetition
    b.u(19).byte(0x5f).str("T").u(7).u(8).s(3).s(3).u(0);             // text, same repetition
    auto got = run(b);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell TOP", "rect 1 2 100 200 3 4", "rect 1 2 110 200 3 4",
                              "poly 5 6 (0,0) (1,0) (1,1) (0,1)", "poly 5 6 (10,0) (11,0) (11,1) (10,1)",
                              "text T 7 8 3 3", "text T 7 8 13 3"}));

    // A new cell record drops the remembered repetition, so type 0 in NEXT has nothing to reuse
    // although TOP defined one.
    bytes reset = repeatedRect(bytes().u(2).u(0).u(10));
    reset.u(14).str("NEXT").u(20).byte(0x7f).u(1).u(2).u(3).u(4).s(0).s(0).u(0);
    EXPECT_EQ(run(reset).error, "oaReadRepetition: Reusing an undefined repetition\n");
}

TEST(oaRepetition, BrokenRepetitionsAreErrors)
{
    struct row {
        bytes rep;
        // With the two added back, 4294967294 wraps to 0 in 32 bits; 100000000 does not wrap but
        // calls for far more spaces than the one that follows.
        std::string error;
    } rows[] = {
        {bytes().u(0), "oaReadRepetition: Reusing an undefined repetition\n"},
        {bytes().u(12), "oaReadData Unknown repetition type : 12\n"},
        // A grid of 0 would put every copy on the same spot.
        {bytes().u(5).u(0).u(0).u(1), "oaReadData oaReadRepetition: Bad repetition grid : 0\n"},
        {bytes().u(11).u(0).u(0).g(1, 1), "oaReadData oaReadRepetition: Bad repetition grid : 0\n"},
        // Dimensions that wrap, and arrays of spaces longer than the file.
        {bytes().u(2).u(4294967294u).u(1), "oaReadData oaReadRepetition: Bad repetition dimension : 4294967294\n"},
        {bytes().u(4).u(100000000).u(1), "oaReadData oaReadRepetition: Bad repetition dimension : 100000000\n"},
        {bytes().u(10).u(100000000).g(1, 1), "oaReadData oaReadRepetition: Bad repetition dimension : 100000000\n"},
    };
    for (auto& r : rows)
        EXPECT_EQ(run(repeatedRect(r.rep)).error, r.error);

    // The elements of a repetition need the same modal values as a single one.
    bytes b;
    // 0x5d is 0x5f without the texttype bit, and no earlier record has set a texttype to fall back
    // on.
    b.u(14).str("TOP").u(19).byte(0x5d).str("T").u(1).s(0).s(0).u(2).u(0).u(5);
    EXPECT_EQ(run(b).error, "Referencing undefined oaModalUnsignedInt value: 0\n");
}
