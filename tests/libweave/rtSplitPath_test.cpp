// Cutting point paths at a box: the worked cases, and on random Manhattan
// paths with layer steps the parts' length per layer against the length
// outside the box that a geometry library measures; rebuilding a routed
// path from a part.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <random>
#include <vector>

#include "judge_Geometry.h"
#include "rtSplitPath.h"

namespace {

using SplitPt = rtPoint3;
using SplitParts = std::vector<rtPathPart>;

// One expected part. The flags tell a cut end from an end of the path itself, so a path starting
// inside the box gives a part with startsAtCut true.
struct SplitWant {
    std::vector<SplitPt> points;
    bool startsAtCut;
    bool endsAtCut;
};

// The ASSERT on the count leaves only this helper, so indexing want stays in range and the caller
// goes on with its next case.
void expectSplitParts(const SplitParts& got, const std::vector<SplitWant>& want, const char* what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].points, want[k].points) << what << " part " << k;
        EXPECT_EQ(got[k].startsAtCut, want[k].startsAtCut) << what << " part " << k;
        EXPECT_EQ(got[k].endsAtCut, want[k].endsAtCut) << what << " part " << k;
    }
}

} // namespace

TEST(rtSplitPath, cases)
{
    // The first case runs along y 50 from x 0 to 200: it meets the box at x 100 and leaves it at x
    // 150, so the parts are 0 to 100 and 150 to 200.
    const cdb::Rect box(100, 0, 150, 100);
    struct Case {
        const char* what;
        std::vector<SplitPt> path;
        // With grow the box's edge belongs to the box. A run along y 0 stays whole without it and
        // loses x 100 to 150 with it.
        bool grow;
        std::vector<SplitWant> want;
    } cases[] = {
        {"through", {{0, 50, 0}, {200, 50, 0}}, false,
         {{{{0, 50, 0}, {100, 50, 0}}, false, true}, {{{150, 50, 0}, {200, 50, 0}}, true, false}}},
        {"on the edge", {{0, 0, 0}, {200, 0, 0}}, false, {{{{0, 0, 0}, {200, 0, 0}}, false, false}}},
        {"on the edge, grown", {{0, 0, 0}, {200, 0, 0}}, true,
         {{{{0, 0, 0}, {100, 0, 0}}, false, true}, {{{150, 0, 0}, {200, 0, 0}}, true, false}}},
        {"from inside", {{120, 50, 0}, {300, 50, 0}}, false, {{{{150, 50, 0}, {300, 50, 0}}, true, false}}},
        {"one point", {{0, 50, 0}}, false, {}},
        {"inside", {{110, 50, 0}, {140, 50, 0}, {140, 50, 1}}, false, {}},
        {"stub on the edge", {{100, 50, 0}, {120, 50, 0}}, false, {}},
        {"layer step inside",
         {{0, 50, 0}, {120, 50, 0}, {120, 50, 1}, {120, 200, 1}},
         false,
         {{{{0, 50, 0}, {100, 50, 0}}, false, true}, {{{120, 100, 1}, {120, 200, 1}}, true, false}}},
        {"leaving along the edge, grown", {{120, 50, 0}, {100, 50, 0}, {100, 50, 1}, {100, 300, 1}}, true,
         {{{{100, 100, 1}, {100, 300, 1}}, true, false}}},
        {"leaving past the edge, grown", {{120, 50, 0}, {100, 50, 0}, {50, 50, 0}}, true,
         {{{{100, 50, 0}, {50, 50, 0}}, true, false}}},
    };
    // Shared by all cases without being cleared, so a call that finds no parts must also empty
    // what the case before left.
    SplitParts got;
    for (const Case& c : cases) {
        rtSplitPath(c.path, box, got, c.grow);
        expectSplitParts(got, c.want, c.what);
    }
}

// The parts cover exactly the path outside the box: per layer their length
// is the path's length outside the open box (the closed one with grow).
TEST(rtSplitPath, lengthOutsideOnRandomPaths)
{
    std::mt19937 rng(54);
    // Times 10, paths lie in 0 to 300 and the box within 50 to 270. The coarse lattice makes runs
    // along an edge and corners on it frequent.
    std::uniform_int_distribution<int> coord(0, 30), step(0, 9), layer(0, 3), boxLo(5, 15), boxSpan(1, 12);
    SplitParts parts;
    for (int trial = 0; trial < 3000; ++trial) {
        const int bx = boxLo(rng) * 10, by = boxLo(rng) * 10;
        const cdb::Rect box(bx, by, bx + boxSpan(rng) * 10, by + boxSpan(rng) * 10);
        std::vector<SplitPt> path{{coord(rng) * 10, coord(rng) * 10, layer(rng)}};
        const int n = 1 + step(rng) * 2;
        for (int k = 0; k < n; ++k) {
            SplitPt p = path.back();
            // 0 to 3 move in x, 4 to 7 in y, 8 changes the layer, and 9 repeats the point, so
            // zero-length steps are tested too.
            const int s = step(rng);
            if (s < 4)
                p.x = coord(rng) * 10;
            else if (s < 8)
                p.y = coord(rng) * 10;
            else if (s == 8)
                p.z = layer(rng);
            path.push_back(p);
        }
        for (bool grow : {false, true}) {
            rtSplitPath(path, box, parts, grow);
            std::map<int, double> want, got;
            for (size_t k = 1; k < path.size(); ++k) {
                const SplitPt& a = path[k - 1];
                const SplitPt& b = path[k];
                // Layer steps and repeated points have no length on a layer.
                if (a.z != b.z || (a.x == b.x && a.y == b.y))
                    continue;
                const judge::Line line{{double(a.x), double(a.y)}, {double(b.x), double(b.y)}};
                double out = judge::lengthOutside(line, judge::Box{double(box.x1), double(box.y1), double(box.x2),
                                                                   double(box.y2)});
                // For a box 100,0 150,100 and a run along y 0 from x 0 to 200, the library's 150
                // gains min(200, 150) - max(0, 100) = 50. A run ending at x 50 would give -50,
                // which the outer max turns into 0.
                if (!grow) {
                    // Along an edge of the box counts as outside the open box.
                    if (a.y == b.y && (a.y == box.y1 || a.y == box.y2))
                        out += std::max(0, std::min(std::max(a.x, b.x), box.x2) - std::max(std::min(a.x, b.x), box.x1));
                    else if (a.x == b.x && (a.x == box.x1 || a.x == box.x2))
                        out += std::max(0, std::min(std::max(a.y, b.y), box.y2) - std::max(std::min(a.y, b.y), box.y1));
                }
                want[a.z] += out;
            }
            for (const rtPathPart& part : parts) {
                // A part of one point adds no length, so the sums below would not notice it.
                ASSERT_GE(part.points.size(), 2u);
                for (size_t k = 1; k < part.points.size(); ++k) {
                    const SplitPt& a = part.points[k - 1];
                    const SplitPt& b = part.points[k];
                    // Steps within a layer follow one axis, so one of the two differences is 0 and
                    // the sum is the length.
                    if (a.z == b.z)
                        got[a.z] += std::abs(a.x - b.x) + std::abs(a.y - b.y);
                }
            }
            // Holds the box and the whole path, so a failing trial can be rebuilt as a fixed case.
            std::string where = "box " + std::to_string(box.x1) + "," + std::to_string(box.y1) + " "
                + std::to_string(box.x2) + "," + std::to_string(box.y2) + " path";
            for (const SplitPt& p : path)
                where += " " + std::to_string(p.x) + "," + std::to_string(p.y) + "z" + std::to_string(p.z);
            // Indexing the maps gives 0 for a layer without length, so a piece put on a wrong
            // layer shows up as well.
            for (int z = 0; z < 4; ++z)
                ASSERT_NEAR(got[z], want[z], 1e-6) << where << " grow " << grow << " layer " << z;
        }
    }
}

// A part becomes wires per layer run, a via per cut between runs with the
// source's variant at that point, and keeps the source's flush ends only
// where the part ends where the source did.
TEST(rtSplitPath, pathFromPart)
{
    rtRoutedPath src;
    src.wires.push_back({0, {{0, 0}, {100, 0}}, 1, 0});
    src.wires.push_back({2, {{100, 0}, {100, 300}}, 0, 1});
    // Two cuts at one point with different variants, while points3 steps from layer 0 to 2 at
    // once: the rebuilt path must give a via for each cut and find each variant by its layer.
    src.vias.push_back({0, {100, 0}, 0});
    src.vias.push_back({1, {100, 0}, 2});
    src.points3 = {{0, 0, 0}, {100, 0, 0}, {100, 0, 2}, {100, 300, 2}};
    src.wireLength = 400;
    // Not zero, so that the zeros expected below show that these counts are not taken over from
    // the source.
    src.patched = 3;
    src.fillCount = 1;

    rtPathPart whole{src.points3, false, false};
    rtRoutedPath out;
    pathFromPart(src, whole, out);
    ASSERT_EQ(out.wires.size(), 2u);
    EXPECT_EQ(out.wires[0].points, (std::vector<cdb::Point>{{0, 0}, {100, 0}}));
    EXPECT_EQ(out.wires[0].flushFirst, 1);
    EXPECT_EQ(out.wires[1].flushLast, 1);
    ASSERT_EQ(out.vias.size(), 2u);
    EXPECT_EQ(out.vias[0].variant, 0);
    EXPECT_EQ(out.vias[1].variant, 2);
    EXPECT_EQ(out.wireLength, 400);
    EXPECT_EQ(out.patched, 0);
    EXPECT_EQ(out.fillCount, 0);

    // Ends halfway along the first wire with its last point repeated: the repeat must vanish, and
    // only the start keeps its flush value. Using out again also checks that the earlier wires,
    // vias and length are replaced.
    rtPathPart cut{{{0, 0, 0}, {50, 0, 0}, {50, 0, 0}}, false, true};
    pathFromPart(src, cut, out);
    ASSERT_EQ(out.wires.size(), 1u);
    EXPECT_EQ(out.wires[0].points.size(), 2u);
    EXPECT_EQ(out.wires[0].flushFirst, 1);
    EXPECT_EQ(out.wires[0].flushLast, 0);
    EXPECT_TRUE(out.vias.empty());
    EXPECT_EQ(out.wireLength, 50);
}
