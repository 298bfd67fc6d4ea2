#include "geom_Attribution.h"
#include "geom_LatticeMerge.h"
#include "geom_Net.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using namespace prism_detail;
using namespace prism_test;

// The whole set's region of the layer with ids and nets, sorted.
std::string setsRegion(const geom_EdgeLayer& layer)
{
    Shapes all(false);
    all.addLayer(layer);
    Region whole = all.region();
    Parts parts = partsOf(layer, 0);
    attributeByParts(whole, {&parts}, 1);
    sortRegion(whole, 1);
    return prism_test::regionText(whole);
}

// The lattice merge of every part of the layer as one group; false when it
// refuses the group.
bool latticeRegion(const geom_EdgeLayer& layer, std::string& text)
{
    std::vector<unsigned> group(layer.parts().size());
    for (unsigned k = 0; k < group.size(); ++k)
        group[k] = k;
    Region out;
    if (!latticeMerge(layer, group, false, true, latticeScratch(), out))
        return false;
    sortRegion(out, 1);
    text = prism_test::regionText(out);
    return true;
}

// A 45-degree part: a box with cut corners, a right triangle turned one of
// four ways, or a diamond; any coordinates, so that rising and falling edges
// cross between lattice points and vertices sit a diagonal step from edges.
Ring slantedPart(std::mt19937& rng, int span)
{
    std::uniform_int_distribution<int> at(0, span), size(3, 24), pick(0, 5);
    const int x = at(rng), y = at(rng), w = size(rng), h = size(rng), m = std::min(w, h);
    switch (pick(rng)) {
    case 0:
        return {{x, y}, {x + m, y}, {x, y + m}};
    case 1:
        return {{x, y}, {x + m, y}, {x + m, y + m}};
    case 2:
        return {{x, y}, {x + m, y + m}, {x, y + m}};
    case 3:
        return {{x + m, y}, {x + m, y + m}, {x, y + m}};
    case 4:
        return {{x + m, y}, {x + 2 * m, y + m}, {x + m, y + 2 * m}, {x, y + m}};
    default:
        return chamfered(x, y, x + w, y + h, std::max(1, m / 3));
    }
}

} // namespace

// Groups whose 45-degree edges cross between lattice points, or pass a
// diagonal step above and right of a vertex: the general set bends them
// through the rounded crossing or the vertex, and the lattice merge must
// take such groups and give exactly the set's region (ids and nets too).
TEST(geom_LatticeMerge, BentGroupsAreTheSetsRegion)
{
    struct Case {
        const char* name;
        std::vector<Ring> parts;
        bool mayRefuse = false;
    };
    const std::vector<Case> fixtures = {
        // Two cut boxes as a random layout places them: a falling cut
        // (x + y = 70) and a rising one (x - y = 1) cross at (35.5, 34.5).
        {"crossing cuts", {chamfered(0, 0, 40, 40, 10), chamfered(10, 31, 38, 60, 6)}},
        // A vertex a diagonal step below and left of a falling edge.
        {"vertex under a falling edge", {{{0, 0}, {10, 0}, {0, 10}}, chamfered(2, 3, 4, 5, 0)}},
        // A column of cut boxes, each crossing the next between lattice
        // points (x + y = 65 and x - y = -12 at 26.5, 38.5, and so on): 40
        // edges, which the sets search for crossings band by band.
        {"column",
         {chamfered(0, 0, 31, 41, 7), chamfered(3, 36, 33, 77, 9), chamfered(1, 72, 29, 113, 7),
          chamfered(4, 108, 35, 149, 9), chamfered(0, 144, 31, 185, 7)}},
        // Two falling edges bent through one rounded crossing, and a
        // triangle whose falling edge is bent back inside: the pieces may
        // meet other than end to end, which the lattice merge may refuse,
        // but what it takes must be the set's region.
        {"shared bend", {chamfered(0, 0, 21, 21, 5), chamfered(16, 15, 40, 40, 6), {{{20, 0}, {30, 0}, {20, 10}}}},
         true},
    };
    for (const Case& c : fixtures) {
        SCOPED_TRACE(c.name);
        geom_EdgeLayer layer;
        for (std::size_t i = 0; i < c.parts.size(); ++i)
            addPart(layer, int(10 + i), c.parts[i], {});
        std::string got;
        const bool took = latticeRegion(layer, got);
        ASSERT_TRUE(took || c.mayRefuse);
        if (took) {
            EXPECT_EQ(got, setsRegion(layer));
        }
    }
    // Random small groups, some parts on a net: every group taken must be
    // the set's region, and most groups must be taken.
    int taken = 0, rounds = 0;
    for (int seed = 0; seed < 1500; ++seed) {
        std::mt19937 rng(seed);
        geom_EdgeLayer layer;
        // Every third group a tall column of more parts: 30 edges or more,
        // which the sets search for crossings band by band.
        const bool column = seed % 3 == 2;
        const int count = column ? 5 + seed % 5 : 2 + seed % 3;
        for (int i = 0; i < count; ++i) {
            Ring r = slantedPart(rng, 20);
            for (auto& p : r)
                p.y += column ? 22 * i : 0;
            addPart(layer, 100 - i * 7 % 11, r, {});
        }
        if (seed % 4 == 0) {
            geom_Net* net = new geom_Net(1);
            net->setName("A");
            layer.addPartToNet(layer.parts()[1].id, net);
        }
        std::string got;
        ++rounds;
        if (latticeRegion(layer, got)) {
            ++taken;
            ASSERT_EQ(got, setsRegion(layer)) << "seed " << seed;
        }
        layer.nets.clear();
        geom_Net::collect();
    }
    EXPECT_GT(taken, rounds * 3 / 4);

    // Taller columns, 60 to about 300 edges: the sets cut their crossing
    // search into bands more than once, and the groups the lattice merge
    // takes must still be the set's region.
    int deepTaken = 0;
    for (int seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(10000 + seed);
        geom_EdgeLayer layer;
        const int count = 12 + seed % 24;
        std::size_t edges = 0;
        for (int i = 0; i < count; ++i) {
            Ring r = slantedPart(rng, 20);
            for (auto& p : r)
                p.y += 22 * i;
            edges += r.size();
            addPart(layer, 100 + i, r, {});
        }
        std::string got;
        if (latticeRegion(layer, got)) {
            deepTaken += edges >= 60;
            ASSERT_EQ(got, setsRegion(layer)) << "tall seed " << seed;
        }
        geom_Net::collect();
    }
    EXPECT_GT(deepTaken, 100);
}
