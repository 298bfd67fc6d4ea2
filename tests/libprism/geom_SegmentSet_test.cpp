/*
 * Checks the edge-set operations against brute force: segments are broken into directed unit
 * steps, and the steps are compared with set arithmetic or with filled raster cells. The first two
 * tests draw random input from a seed per round, so a failing seed can be replayed alone.
 * Direction is part of a step, so two edges over the same points in opposite directions count as
 * different. The last test uses fixed segments to pin how they are chained, ordered and given nets
 * when reported.
 */
#include "geom_Boolean.h"
#include "geom_SegmentSet.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

using namespace prism_test;

namespace {

// A directed unit step (x, y) -> (x + dx, y + dy) with its tag.
using Step = std::tuple<int, int, int, int, int>;

// Walks each segment by the signs of its extents, so only axis-parallel and 45-degree segments
// expand correctly. (0, 0) to (3, 0) with tag 4 gives three steps starting at x = 0, 1 and 2.
// Repeats are kept, which lets a caller see overlaps from the size. Without tags, each step
// carries 0 instead.
std::multiset<Step> stepsOf(const geom_SegmentSet& set, bool withTags = true)
{
    std::multiset<Step> out;
    for (const auto& s : set.segments()) {
        int dx = (s.x2 > s.x1) - (s.x2 < s.x1), dy = (s.y2 > s.y1) - (s.y2 < s.y1);
        int n = std::max(std::abs(s.x2 - s.x1), std::abs(s.y2 - s.y1));
        for (int k = 0; k < n; ++k)
            out.insert({s.x1 + k * dx, s.y1 + k * dy, dx, dy, withTags ? s.tag : 0});
    }
    return out;
}

// Starts lie in 0 to span - 1 and lengths in 1 to 6, so ends may fall up to 6 below 0. A small
// span makes overlaps and touching ends frequent.
geom_SegmentSet randomSegments(std::mt19937& rng, int count, int span, int tags)
{
    geom_SegmentSet set;
    for (int i = 0; i < count; ++i) {
        int x = int(rng() % span), y = int(rng() % span), len = 1 + int(rng() % 6);
        int dir = int(rng() % 4);
        // Exactly one of dx and dy is nonzero, so no segment has zero length or a slant.
        int dx = dir == 0 ? 1 : dir == 1 ? -1 : 0, dy = dir == 2 ? 1 : dir == 3 ? -1 : 0;
        set.add(x, y, x + dx * len, y + dy * len, int(rng() % tags));
    }
    return set;
}

// Drops repeats, so a comparison asks which steps are covered, not how often.
std::set<Step> unique(const std::multiset<Step>& s)
{
    return std::set<Step>(s.begin(), s.end());
}

} // namespace

// normalise, intersect and subtract against unit steps.
TEST(geom_SegmentSet, OperationsEqualUnitStepBruteForce)
{
    for (int seed = 0; seed < 500; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        geom_SegmentSet a = randomSegments(rng, 12, 10, 3), b = randomSegments(rng, 12, 10, 3);
        auto stepsA = unique(stepsOf(a));
        // b stays as drawn, with its overlaps, so the operations below also meet an operand that
        // was not normalised.
        geom_SegmentSet na = a;
        na.normalise();
        EXPECT_EQ(unique(stepsOf(na)), stepsA);
        // Normalised: no two segments of one tag, line and direction overlap
        // or touch, so steps are not repeated and runs are maximal.
        EXPECT_EQ(stepsOf(na).size(), stepsA.size());
        for (std::size_t i = 0; i < na.size(); ++i)
            for (std::size_t j = 0; j < na.size(); ++j) {
                const auto& s = na.segments()[i];
                const auto& t = na.segments()[j];
                if (i != j && s.tag == t.tag) {
                    // Joinable means s ends where t starts, the cross product is 0 (parallel) and
                    // the dot product is positive (same direction). (0, 0)-(2, 0) and (2, 0)-(5,
                    // 0) give 0 and 6, so they must have been merged; turning back to (0, 0) gives
                    // -4 and is allowed. Both orders of a pair are visited, so testing one end is
                    // enough.
                    EXPECT_FALSE(s.x2 == t.x1 && s.y2 == t.y1 &&
                                 (s.x2 - s.x1) * (t.y2 - t.y1) == (s.y2 - s.y1) * (t.x2 - t.x1) &&
                                 (s.x2 - s.x1) * (t.x2 - t.x1) + (s.y2 - s.y1) * (t.y2 - t.y1) > 0)
                        << "joinable segments left apart";
                }
            }
        // Tags of b are dropped because its steps match whatever their tag; the results keep the
        // tags of a.
        auto stepsB = unique(stepsOf(b, false));
        std::set<Step> inter, diff;
        for (const auto& [x, y, dx, dy, tag] : stepsA)
            (stepsB.count({x, y, dx, dy, 0}) ? inter : diff).insert({x, y, dx, dy, tag});
        EXPECT_EQ(unique(stepsOf(na.intersect(b))), inter);
        EXPECT_EQ(unique(stepsOf(na.subtract(b))), diff);
        // Whole segments of a sharing a step with b.
        std::set<Step> whole;
        // The runs come from na, since joining decides what is whole: if b covers one step of a
        // run of four, all four are expected.
        for (const auto& s : na.segments()) {
            geom_SegmentSet one;
            one.add(s.x1, s.y1, s.x2, s.y2, s.tag);
            bool shares = false;
            for (const auto& [x, y, dx, dy, tag] : stepsOf(one))
                shares |= stepsB.count({x, y, dx, dy, 0}) > 0;
            if (shares)
                for (const auto& st : stepsOf(one))
                    whole.insert(st);
        }
        EXPECT_EQ(unique(stepsOf(geom_Boolean().wholeOf(na, b))), whole);
    }
}

// DirectedEdges gives the merged boundary, interior on the left; GetEdge
// splits edges at the polygons' boundary and sorts the pieces by relation,
// each against unit cells.
TEST(geom_SegmentSet, DirectedEdgesAndGetEdgeEqualUnitStepBruteForce)
{
    const int n = 30;
    for (int seed = 0; seed < 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        geom_EdgeLayer e, b;
        randomLayout(e, rng, Kind::manhattan, 4, 24, 0);
        randomLayout(b, rng, Kind::manhattan, 4, 24, 10);
        Raster re = rasterOf(partsOf(e), n), rb = rasterOf(partsOf(b), n);
        // Cells off the raster count as empty, so steps along its border can be looked up too.
        auto in = [&](const Raster& r, int x, int y) { return x >= 0 && y >= 0 && x < n && y < n && r.at(x, y); };
        // The cell left and right of a unit step.
        auto sides = [](int x, int y, int dx, int dy) {
            // Left normal (-dy, dx); the step's cells lie on either side.
            int lx = dx > 0 ? x : dx < 0 ? x - 1 : (dy > 0 ? x - 1 : x);
            // A cell goes by its lower-left corner. From (2, 3), a step right has cell (2, 3) on
            // its left and (2, 2) on its right; a step up has (1, 3) and (2, 3).
            int ly = dy > 0 ? y : dy < 0 ? y - 1 : (dx > 0 ? y : y - 1);
            int rx = dx != 0 ? lx : (dy > 0 ? x : x - 1);
            int ry = dy != 0 ? ly : (dx > 0 ? y - 1 : y);
            return std::tuple{lx, ly, rx, ry};
        };
        geom_Boolean engine;
        geom_SegmentSet edges;
        std::unique_ptr<geom_EdgeLayer> directed(engine.DirectedEdges(&e, edges));
        std::set<std::tuple<int, int, int, int>> boundary, got;
        for (int y = 0; y <= n; ++y)
            for (int x = 0; x <= n; ++x)
                for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
                    auto [lx, ly, rx, ry] = sides(x, y, dx, dy);
                    // The reversed step fails this test, so each piece of boundary is expected in
                    // one direction only.
                    if (in(re, lx, ly) && !in(re, rx, ry))
                        boundary.insert({x, y, dx, dy});
                }
        for (const auto& [x, y, dx, dy, tag] : stepsOf(edges))
            got.insert({x, y, dx, dy});
        EXPECT_EQ(got, boundary);
        for (int rel = 0; rel < 6; ++rel) {
            geom_SegmentSet result;
            engine.GetEdge(edges, directed.get(), &b, geom_EdgeRelation(rel), result);
            std::multiset<Step> want;
            for (const auto& [x, y, dx, dy, tag] : stepsOf(edges)) {
                auto [lx, ly, rx, ry] = sides(x, y, dx, dy);
                bool l = in(rb, lx, ly), r = in(rb, rx, ry);
                // With an upward edge at x = 10, b filling only the cells left of it makes the
                // edge coincident, and b filling only those right of it makes it butting.
                geom_EdgeRelation kind = l && r   ? geom_EdgeRelation::inside
                                         : !l && !r ? geom_EdgeRelation::outside
                                         : l        ? geom_EdgeRelation::coincident
                                                    : geom_EdgeRelation::butting;
                // Relations 4 and 5 are unions of two kinds; the others compare with the enum's
                // own number, so renumbering it changes what is tested.
                bool keep = rel == 4   ? (kind == geom_EdgeRelation::inside || kind == geom_EdgeRelation::coincident)
                            : rel == 5 ? (kind == geom_EdgeRelation::outside || kind == geom_EdgeRelation::butting)
                                       : int(kind) == rel;
                if (keep)
                    want.insert({x, y, dx, dy, tag});
            }
            // Compared with repeats and tags, so a piece reported twice fails as well as a lost
            // one.
            EXPECT_EQ(stepsOf(result), want) << "relation " << rel;
        }
    }
}

TEST(geom_SegmentSet, ReportsAndRunsKeepTagsAndNets)
{
    geom_EdgeLayer source;
    source.AddRect(0, 0, 10, 10, 4);
    geom_Net* net = new geom_Net(0);
    net->setName("A");
    source.addPartToNet(4, net);
    geom_SegmentSet set;
    // One open chain of tag 4, a closed square of tag 5, a lone segment of 4.
    set.add(0, 0, 5, 0, 4);
    // Meets the previous segment at a corner, so normalise keeps both and only reportRuns chains
    // them.
    set.add(5, 0, 5, 5, 4);
    set.add(20, 0, 21, 0, 5);
    set.add(21, 0, 21, 1, 5);
    set.add(21, 1, 20, 1, 5);
    set.add(20, 1, 20, 0, 5);
    set.add(40, 40, 40, 50, 4);
    set.normalise();
    geom_EdgeLayer runs, single;
    set.reportRuns(&runs, &source);
    set.report(&single, &source);
    // One polygon of two edges for each of the 2 + 4 + 1 segments.
    EXPECT_EQ(single.numPolys, 7u);
    EXPECT_EQ(single.numEdges, 14u);
    EXPECT_EQ(single.netOf(4), net);
    EXPECT_EQ(single.netOf(5), nullptr);
    std::vector<std::vector<int>> got;
    geom_SegmentSet::forEachRun(&runs, [&](const int* xs, const int* ys, unsigned n, int part) {
        std::vector<int> run{part};
        for (unsigned i = 0; i < n; ++i)
            run.push_back(xs[i]), run.push_back(ys[i]);
        got.push_back(run);
    });
    // The order of runs and their starting points are pinned too. The closed square repeats its
    // first point (21, 1) at the end, giving five points, while an open chain does not.
    const std::vector<std::vector<int>> want = {
        {4, 40, 40, 40, 50}, {4, 0, 0, 5, 0, 5, 5}, {5, 21, 1, 20, 1, 20, 0, 21, 0, 21, 1}};
    EXPECT_EQ(got, want);
    EXPECT_THROW(set.add(0, 0, 1, 1, -1), std::invalid_argument);
    set.add(3, 3, 3, 3, 1); // zero length: dropped
    EXPECT_EQ(set.size(), 7u);
    // The layers' net lists are emptied before collect runs, so none of them still lists the net
    // by then.
    source.nets.clear();
    runs.nets.clear();
    single.nets.clear();
    geom_Net::collect();
}
