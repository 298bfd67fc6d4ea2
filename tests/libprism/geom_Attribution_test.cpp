#include "geom_Attribution.h"
#include "geom_Net.h"
#include "prism_support.h"

#include <gtest/gtest.h>

#include <random>

namespace attribution_owners {

using namespace prism_detail;
using prism_test::chamfered;
using prism_test::regionText;

namespace {

PartInfo part(int id, unsigned storage, std::vector<Ring> rings, geom_Net* net = nullptr)
{
    PartInfo p{id, net, 0, storage, std::move(rings), {}};
    p.box = p.rings.empty() ? geom_Rect{INT_MAX, INT_MAX, INT_MIN, INT_MIN} : boxOf(Polygon{p.rings[0], {}, 0, nullptr});
    return p;
}

// Each polygon alone, as one tile or join hands them over, and all at
// once on four threads.
void expectSameAsOverlap(const Parts& parts, const Region& region)
{
    Region want = region;
    attributeByOverlap(want, {&parts}, 1);
    const OverlapOwners owners(parts, 4);
    Region whole = region;
    owners.attribute(whole, 4);
    EXPECT_EQ(regionText(whole), regionText(want));
    Region one = region;
    for (Polygon& poly : one) {
        Region alone{poly};
        owners.attribute(alone, 1);
        poly = alone[0];
    }
    EXPECT_EQ(regionText(one), regionText(want));
}

} // namespace

// The owners of a polygon found through the grid of their boxes are those
// of attributeByOverlap. A fixture first: an L-shaped part of the smallest
// id whose box holds the polygon's without sharing area with it, a part
// whose box only touches it, a part without points, and two parts sharing
// the polygon's area with one id in two places of storage, the later one
// with a net; the polygon takes the id, and the net of the later copy.
// Then random layouts of slanted parts with holes, some repeated, ids
// repeated and shuffled against storage, a few on nets, and regions made
// of them less other parts (large polygons of many holes among them, which
// are judged piece by piece).
TEST(geom_Attribution, OwnersFoundThroughTheirGridAreThoseOfOverlap)
{
    geom_Net named(7);
    Parts fixture;
    fixture.push_back(part(1, 0, {{{0, 0}, {40, 0}, {40, 10}, {10, 10}, {10, 40}, {0, 40}}}));
    fixture.push_back(part(2, 1, {chamfered(30, 20, 40, 30, 0)}));
    fixture.push_back(part(0, 2, {}));
    fixture.push_back(part(5, 3, {chamfered(14, 14, 26, 26, 2)}));
    fixture.push_back(part(5, 4, {chamfered(12, 12, 28, 28, 0)}, &named));
    const Region square{Polygon{chamfered(15, 15, 30, 30, 0), {}, 0, nullptr}};
    expectSameAsOverlap(fixture, square);
    Region taken = square;
    OverlapOwners(fixture, 1).attribute(taken, 1);
    EXPECT_EQ(taken[0].id, 5);
    EXPECT_EQ(taken[0].net, &named);

    std::mt19937 rng(1996);
    auto at = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<geom_Net> nets(3);
    std::size_t polygons = 0, large = 0;
    for (int round = 0; round < 40; ++round) {
        Parts parts;
        Shapes cut(false);
        const int base = round % 2 ? (1 << 30) - 400 : -200;
        auto shape = [&] {
            const int x = base + at(0, 150), y = base + at(0, 75) * 2 + (x & 1), w = 2 * at(1, 20), h = 2 * at(1, 20);
            switch (at(0, 3)) {
            case 0:
                return std::vector<Ring>{chamfered(x, y, x + w, y + h, 0)};
            case 1:
                return std::vector<Ring>{chamfered(x, y, x + w + 4, y + h + 4, 2)};
            case 2:
                return std::vector<Ring>{{{x + w, y}, {x + 2 * w, y + w}, {x + w, y + 2 * w}, {x, y + w}}};
            default:
                return std::vector<Ring>{chamfered(x, y, x + w + 8, y + h + 8, 0), chamfered(x + 2, y + 2, x + w + 6, y + h + 6, 2)};
            }
        };
        for (int k = at(20, 120); k > 0; --k) {
            std::vector<Ring> rings = k % 9 == 0 && !parts.empty() ? parts[std::size_t(at(0, int(parts.size()) - 1))].rings : shape();
            const int id = at(0, 4) == 0 && !parts.empty() ? parts[std::size_t(at(0, int(parts.size()) - 1))].id : at(0, 500);
            parts.push_back(part(id, unsigned(parts.size()), std::move(rings), at(0, 5) == 0 ? &nets[std::size_t(at(0, 2))] : nullptr));
        }
        for (int k = at(0, 40); k > 0; --k) {
            const int x = base + at(0, 150), y = base + at(0, 75) * 2 + (x & 1), w = 2 * at(1, 3);
            const Ring hole = at(0, 1) ? chamfered(x, y, x + w, y + w, 0) : Ring{{x + w, y}, {x + 2 * w, y + w}, {x + w, y + 2 * w}, {x, y + w}};
            cut.addRing(hole.data(), hole.size(), false);
        }
        Shapes all(false);
        for (const PartInfo& p : parts)
            all.addPart(p.rings);
        all.subtract(cut);
        const Region region = all.region();
        polygons += region.size();
        for (const Polygon& poly : region)
            large += poly.holes.size() > 8;
        SCOPED_TRACE("round " + std::to_string(round));
        expectSameAsOverlap(parts, region);
    }
    EXPECT_GT(polygons, 100u);
    EXPECT_GT(large, 10u);
}

// A large polygon's slanted edge that its own vertex bends (the tip of an
// arm reaching a diagonal step below it from outside) is judged as the set
// gives it: bent through the tip, the edge takes in a thin triangle, and a
// box below the edge with a corner on it shares area with the polygon. The
// exact look at the edge alone would tell the box apart and give the id of
// the later part.
TEST(geom_Attribution, EdgeBentByTheOwnVertexIsJudgedAsTheSetGivesIt)
{
    Ring outline{{0, 200}, {200, 0}, {300, 0}, {300, -40}, {100, -40}, {100, 99}, {90, 89}, {90, -50}, {310, -50}, {310, 300}};
    for (int x = 310; x > 10; x -= 10)
        for (geom_Point p : {geom_Point{x, 305}, {x - 5, 305}, {x - 5, 300}, {x - 10, 300}})
            outline.push_back(p);
    outline.push_back({0, 300});
    const Region polygon{Polygon{outline, {}, 0, nullptr}};
    for (int dx : {-10, 0, 10}) {
        Parts parts;
        parts.push_back(part(7, 0, {{{40 + dx, 140 - dx}, {50 + dx, 140 - dx}, {50 + dx, 150 - dx}, {40 + dx, 150 - dx}}}));
        parts.push_back(part(9, 1, {{{300, -50}, {310, -50}, {310, 300}, {300, 300}}}));
        Region taken = polygon;
        attributeByOverlap(taken, {&parts}, 1);
        EXPECT_EQ(taken[0].id, 7) << "box moved by " << dx;
        expectSameAsOverlap(parts, polygon);
    }
}

} // namespace attribution_owners
