#include "geom_Attribution.h"
#include "geom_Boolean.h"
#include "geom_PolygonReporter.h"
#include "geom_Shapes.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>

namespace {

using namespace prism_detail;

// A general set's region of one part, alone and after an operation with
// another part, with parts with holes taken as they stand or always
// resolved on their own first.
std::string partRegion(const std::vector<Ring>& part, const std::vector<Ring>& other, int op, bool takeStanding)
{
    shapesReading().takeStanding = takeStanding;
    Shapes alone(false);
    alone.addPart(part);
    std::string text = prism_test::regionText(alone.region());
    Shapes a(false), b(false);
    a.addPart(part);
    b.addPart(other);
    op == 0 ? a.unite(b) : op == 1 ? a.intersect(b) : op == 2 ? a.subtract(b) : a.exclusive(b);
    text += "--\n" + prism_test::regionText(a.region());
    shapesReading().takeStanding = true;
    return text;
}

// Parts with holes that stand as they are, and parts the set changes:
// holes touching, crossing or outside the outer ring, holes over or inside
// each other, a hole's corner a diagonal step below and left of a falling
// edge (bent there), an edge of another angle through a corner's cell.
TEST(geom_Shapes, TellsHoledPartsThatStand)
{
    const Ring octagon = prism_test::chamfered(0, 0, 40, 40, 10);
    const int big = 1 << 30;
    struct Case {
        const char* name;
        std::vector<Ring> rings;
        bool stands;
    };
    const Case cases[] = {
        {"a box in an octagon", {octagon, prism_test::chamfered(15, 15, 25, 25, 0)}, true},
        {"two holes apart", {octagon, prism_test::chamfered(5, 15, 15, 25, 0), prism_test::chamfered(25, 15, 35, 25, 3)},
         true},
        {"holes running either way", {octagon, {{15, 15}, {15, 25}, {25, 25}, {25, 15}}}, true},
        {"a hole of another angle", {octagon, {{12, 13}, {29, 17}, {19, 31}}}, true},
        {"a hole near the limit",
         {prism_test::chamfered(-big, -big, big, big, 1 << 20), prism_test::chamfered(-big + 3, -7, big - 5, 9, 2)}, true},
        {"a hole touching the outer ring", {octagon, prism_test::chamfered(0, 15, 10, 25, 0)}, false},
        {"a hole crossing the outer ring", {octagon, prism_test::chamfered(-5, 15, 10, 25, 0)}, false},
        {"a hole outside", {octagon, prism_test::chamfered(50, 15, 60, 25, 0)}, false},
        {"holes sharing a corner", {octagon, prism_test::chamfered(5, 5, 20, 20, 0), prism_test::chamfered(20, 20, 30, 30, 0)},
         false},
        {"holes over each other", {octagon, prism_test::chamfered(5, 5, 20, 20, 0), prism_test::chamfered(15, 15, 30, 30, 0)},
         false},
        {"a hole inside a hole", {octagon, prism_test::chamfered(5, 5, 35, 35, 0), prism_test::chamfered(15, 15, 25, 25, 0)},
         false},
        {"a hole's corner below and left of a falling edge", {octagon, {{25, 25}, {34, 35}, {25, 35}}}, false},
        {"an edge of another angle through a corner's cell",
         {octagon, {{10, 10}, {12, 13}, {14, 10}}, {{10, 11}, {5, 16}, {5, 11}}}, false},
        {"a hole of no area", {octagon, {{10, 10}, {20, 10}, {30, 10}}}, false},
        {"no hole", {octagon}, false},
    };
    const Ring other = prism_test::chamfered(7, 3, 33, 21, 5);
    for (const Case& c : cases) {
        EXPECT_EQ(holedPartStands(c.rings), c.stands) << c.name;
        for (int op = 0; op < 4; ++op)
            EXPECT_EQ(partRegion(c.rings, {other}, op, true), partRegion(c.rings, {other}, op, false))
                << c.name << " op " << op;
    }
}

// Random parts with holes, 45-degree and of other angles, on odd and even
// coordinates of a small span (holes near edges, touching, crossing and over
// each other), of a wide one, and near the coordinate limit: taken as they
// stand, they give the regions, alone and combined, and the ids that
// resolving each on its own gives; many of them stand, many do not.
TEST(geom_Shapes, RandomHoledPartsGiveTheResolvedRegions)
{
    std::mt19937 rng(41);
    int standing = 0, total = 0;
    for (const int span : {40, 4000, 1 << 28}) {
        const int base = span == (1 << 28) ? (1 << 30) - 2 * span : 0;
        std::uniform_int_distribution<int> at(0, span), kind(0, 3);
        auto shape = [&](int x, int y, int w, int h) -> Ring {
            switch (kind(rng)) {
            case 0:
                return {{x, y}, {x + w, y + h / 3}, {x + w / 2, y + h}}; // another angle
            case 1:
                return {{x, y}, {x + w, y}, {x, y + w}};
            default:
                return prism_test::chamfered(x, y, x + w, y + h, int(rng() % 3) * std::min(w, h) / 5);
            }
        };
        for (int trial = 0; trial < 300; ++trial) {
            const int w = span / 2 + at(rng) / 2, h = span / 2 + at(rng) / 2;
            std::vector<Ring> part{prism_test::chamfered(base, base, base + w, base + h, int(rng() % 4) * std::min(w, h) / 8)};
            if (rng() % 3 == 0)
                part[0] = {{base, base}, {base + w, base + h / 7}, {base + w * 5 / 6, base + h}, {base + w / 9, base + h * 4 / 5}};
            for (int k = 0, holes = 1 + int(rng() % 3); k < holes; ++k) {
                const int hw = 2 + int(rng() % unsigned(w / 3)), hh = 2 + int(rng() % unsigned(h / 3));
                Ring hole = shape(base + int(rng() % unsigned(w)) - hw / 4, base + int(rng() % unsigned(h)) - hh / 4, hw, hh);
                if (rng() % 2)
                    std::reverse(hole.begin(), hole.end());
                part.push_back(hole);
            }
            const Ring other = shape(base + at(rng) / 2, base + at(rng) / 2, 2 + at(rng) / 2, 2 + at(rng) / 2);
            standing += holedPartStands(part);
            ++total;
            for (int op = 0; op < 4; ++op)
                ASSERT_EQ(partRegion(part, {other}, op, true), partRegion(part, {other}, op, false))
                    << "span " << span << " trial " << trial << " op " << op;
            // Ids: each of two parts inside the union takes its polygon.
            geom_EdgeLayer layer(-1, 4096, nullptr);
            prism_test::addPart(layer, 7, part[0], std::vector<Ring>(part.begin() + 1, part.end()));
            prism_test::addPart(layer, 3, other, {});
            const Parts parts = partsOf(layer, 0);
            std::string ids[2];
            for (int take = 0; take < 2; ++take) {
                shapesReading().takeStanding = take == 1;
                Shapes s(false);
                for (const PartInfo& p : parts)
                    s.addPart(p.rings);
                Region region = s.region();
                attributeByParts(region, {&parts}, 1);
                ids[take] = prism_test::regionText(region);
            }
            shapesReading().takeStanding = true;
            ASSERT_EQ(ids[1], ids[0]) << "span " << span << " trial " << trial;
        }
    }
    EXPECT_GT(standing, total / 5);
    EXPECT_LT(standing, total * 4 / 5);
}

// A general set's polygons after an operation, formed plainly where they
// can be or always by the set's own formation.
std::string formed(const std::vector<Ring>& a, const std::vector<Ring>& b, int op, bool formPlainly)
{
    return prism_test::withReading(&ShapesReading::formPlainly, formPlainly,
                                   [&] { return prism_test::combinedText(a, b, op); });
}

// Results of random layers formed plainly give the set's own polygons:
// 45-degree parts on odd and even coordinates and triangles of any angle
// (rounded crossings, corners touching, islands in holes in islands), on a
// small span, a wide one and near the coordinate limit.
TEST(geom_Shapes, PlainResultsFormAsTheSetFormsThem)
{
    std::mt19937 rng(67);
    const int big = 1 << 30;
    for (const int span : {30, 3000, big}) {
        std::uniform_int_distribution<int> at(span == big ? -big : 0, span), kind(0, 3);
        auto part = [&]() -> Ring {
            const int x = at(rng), y = at(rng);
            const int w = 2 + int(rng() % unsigned(span / 3)), h = 2 + int(rng() % unsigned(span / 3));
            if (kind(rng) == 0 || x > span - w || y > span - h)
                return {{at(rng), at(rng)}, {at(rng), at(rng)}, {at(rng), at(rng)}};
            return prism_test::chamfered(x, y, x + w, y + h, int(rng() % 3) * std::min(w, h) / 5);
        };
        for (int trial = 0; trial < 150; ++trial) {
            std::vector<Ring> a, b;
            for (int i = 0, n = 1 + int(rng() % 6); i < n; ++i)
                a.push_back(part());
            for (int i = 0, n = 1 + int(rng() % 6); i < n; ++i)
                b.push_back(part());
            // Frames: rings around holes, islands inside them.
            if (trial % 3 == 0) {
                const int c = span / 2;
                a.push_back(prism_test::chamfered(c - span / 3, c - span / 3, c + span / 3, c + span / 3, 0));
                b.push_back(prism_test::chamfered(c - span / 4, c - span / 4, c + span / 4, c + span / 4, span / 16));
                a.push_back(prism_test::chamfered(c - span / 8, c - span / 8, c + span / 8, c + span / 8, 0));
            }
            for (int op = 0; op < 4; ++op)
                ASSERT_EQ(formed(a, b, op, true), formed(a, b, op, false))
                    << "span " << span << " trial " << trial << " op " << op;
        }
    }
}

// Rings that pass their lowest point twice, where a hole joins its outer
// ring or another hole (canonical rings start at the first pass, so the
// set's own formation must say which pass that is), and a hole in an
// island inside another polygon's hole: formed plainly, they give the set's
// own polygons.
TEST(geom_Shapes, JoinedAndNestedRingsFormAsTheSetFormsThem)
{
    const Ring frame{{-9, -9}, {9, -9}, {9, 9}, {-9, 9}};
    struct Case {
        const char* name;
        std::vector<Ring> a, b;
    };
    const Case cases[] = {
        {"a hole at the outer ring's lowest vertex", {{{1, 5}, {2, 2}, {9, 2}, {9, 9}}}, {{{1, 5}, {4, 5}, {3, 3}}}},
        {"the same hole running the other way", {{{1, 5}, {2, 2}, {9, 2}, {9, 9}}}, {{{1, 5}, {3, 3}, {4, 5}}}},
        {"a hole along the lowest vertex's edge", {{{1, 3}, {7, 3}, {7, 10}, {1, 10}}}, {{{1, 3}, {5, 6}, {3, 6}}}},
        {"two holes at their lowest point", {frame}, {{{0, 0}, {5, 1}, {1, 5}}, {{0, 0}, {5, -1}, {5, -5}}}},
        {"two holes at their lowest point, one level", {frame}, {{{0, 0}, {5, 1}, {5, 2}}, {{0, 0}, {5, 0}, {5, -2}}}},
    };
    // Four strips framing an island with a hole: that hole
    // belongs to the island, not to the frame around both.
    const std::vector<Ring> strips{{{-40, -40}, {40, -40}, {40, -30}, {-40, -30}},
                                  {{-40, 30}, {40, 30}, {40, 40}, {-40, 40}},
                                  {{-40, -30}, {-30, -30}, {-30, 30}, {-40, 30}},
                                  {{30, -30}, {40, -30}, {40, 30}, {30, 30}},
                                  prism_test::chamfered(-20, -20, 20, 20, 4)};
    const std::vector<Ring> core{Ring{{-10, -10}, {10, -12}, {0, 10}}};
    for (int op = 0; op < 4; ++op)
        EXPECT_EQ(formed(strips, core, op, true), formed(strips, core, op, false)) << "island in a frame, op " << op;
}

// Every ring a reporter receives, as text.
struct RingLog : geom_PartitionReporter {
    std::ostringstream text;
    void operator()(const int* x, const int* y, const int* parts, unsigned n, bool hole, geom_Net*) override
    {
        text << parts[0] << (hole ? " h" : " o");
        for (unsigned i = 0; i < n; ++i)
            text << ' ' << x[i] << ',' << y[i];
        text << '\n';
    }
};

// Two layers of octagons on any coordinates, dense enough that merged they
// have holes (rounded crossings beside many of them), in region form: their
// booleans, growing and shrinking give with standing parts taken and plain
// results formed apart what resolving every part with holes and the sets'
// own formation give, on one thread and on eight.
TEST(geom_Shapes, MergedOctagonLayersCombineAsResolved)
{
    std::mt19937 rng(59);
    std::uniform_int_distribution<int> at(0, 1500), size(20, 160);
    geom_Boolean engine;
    auto mergedLayer = [&](int firstId) {
        geom_EdgeLayer raw(-1, 4096, nullptr);
        for (int tile = 0; tile < 6; ++tile)
            for (int i = 0; i < 250; ++i) {
                const int x = at(rng) + tile * 3000, y = at(rng), w = size(rng), h = size(rng);
                const Ring r = prism_test::chamfered(x, y, x + w, y + h, std::min(w, h) / 4);
                raw.AddPolygon(r.data(), unsigned(r.size()), firstId + tile * 250 + i);
            }
        geom_Boolean::setCheckThreads(1);
        geom_PolygonReporter collector(-1, true, 0, false);
        engine.Merge(&raw, &collector, true);
        std::unique_ptr<geom_EdgeLayer> merged(collector.getBaseLayer());
        merged->regionForm = true;
        return merged;
    };
    const std::unique_ptr<geom_EdgeLayer> a = mergedLayer(0), b = mergedLayer(1000000);
    std::size_t holed = 0;
    for (const auto& part : a->parts())
        holed += part.lastRing > part.firstRing;
    ASSERT_GT(holed, 5u);
    auto run = [&](bool newReadings, int threads) {
        shapesReading().takeStanding = newReadings;
        shapesReading().formPlainly = newReadings;
        geom_Boolean::setCheckThreads(threads);
        RingLog log;
        engine.IntersectStrips(a.get(), b.get(), &log);
        engine.SubtractStrips(a.get(), b.get(), &log);
        engine.UnionStrips(a.get(), b.get(), &log);
        engine.Xor(a.get(), b.get(), &log, true);
        engine.Sizing(a.get(), 10, &log, 0, false, true);
        engine.Sizing(a.get(), -7, &log, 0, false, true);
        engine.Sizing(a.get(), 9, &log, 0x8, false, true);
        shapesReading().takeStanding = true;
        shapesReading().formPlainly = true;
        geom_Boolean::setCheckThreads(1);
        return log.text.str();
    };
    const std::string resolved = run(false, 1);
    EXPECT_GT(resolved.size(), 100000u);
    for (int threads : {1, 8})
        EXPECT_EQ(run(true, threads), resolved) << threads << " threads";
}

} // namespace
