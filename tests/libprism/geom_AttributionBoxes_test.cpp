#include "geom_Attribution.h"
#include "prism_support.h"
#include <gtest/gtest.h>
#include <climits>
#include <random>
#include <sstream>

namespace attribution_boxes {

using namespace prism_detail;
using prism_test::chamfered;

namespace {

// A box part alone against the polygon: the id attribution gives the
// polygon, and whether the set finds area shared by the two.
struct BoxJudged {
    int took = 0;
    bool setShares = false;
};

BoxJudged judgeBox(const Polygon& poly, const geom_Rect& b)
{
    Parts parts{PartInfo{1, nullptr, 0, 0, {chamfered(b.x1, b.y1, b.x2, b.y2, 0)}, b}};
    Shapes sp(false), sq(false);
    sp.addPart(parts[0].rings);
    sq.addPolygon(poly);
    sp.intersect(sq);
    Region got{poly};
    attributeByOverlap(got, {&parts}, 1);
    return {got[0].id, !sp.empty()};
}

bool atMultiplesOf45(const Polygon& poly)
{
    auto ring = [](const Ring& r) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            const long long dx = (long long)r[(i + 1) % r.size()].x - r[i].x;
            const long long dy = (long long)r[(i + 1) % r.size()].y - r[i].y;
            if (dx != 0 && dy != 0 && std::llabs(dx) != std::llabs(dy))
                return false;
        }
        return true;
    };
    if (!ring(poly.outer))
        return false;
    for (const Ring& h : poly.holes)
        if (!ring(h))
            return false;
    return true;
}

// Boxes, chamfered boxes, diamonds, parallelograms and triangles with every
// vertex at an even x + y: slanted edges then cross on the lattice and what
// they make stays at multiples of 45 degrees.
Ring randomShape(std::mt19937& rng)
{
    auto at = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int x = at(0, 60), y = at(0, 30) * 2 + (x & 1), w = 2 * at(1, 7), h = 2 * at(1, 7);
    switch (at(0, 4)) {
    case 0:
        return chamfered(x, y, x + w, y + h, 0);
    case 1:
        return chamfered(x, y, x + w + 4, y + h + 4, 2 * at(0, 1));
    case 2:
        return {{x + w, y}, {x + 2 * w, y + w}, {x + w, y + 2 * w}, {x, y + w}};
    case 3:
        return {{x, y}, {x + w, y}, {x + w + h, y + h}, {x + h, y + h}};
    default:
        return {{x, y}, {x + 2 * h, y}, {x + h, y + h}};
    }
}

} // namespace

// Large polygons (more vertices than are judged whole) of random slanted
// shapes with holes cut in them, and box parts taken one at a time: small
// boxes around every vertex, larger ones anywhere and one over everything.
// A box takes the polygon exactly when the set finds area shared between
// them. The set bends a slanted edge through its own vertices near it,
// among them the points where the edge's neighbours cross a side of the box.
TEST(geom_AttributionBoxes, LargeSlantedPolygonsTakeBoxPartsByTheAreaTheSetFindsShared)
{
    std::mt19937 rng(12345);
    auto at = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::size_t polygons = 0, shared = 0, cases = 0;
    for (int round = 0; round < 20; ++round) {
        Shapes fill(false), cut(false);
        for (int k = 0; k < 40; ++k) {
            Ring r = randomShape(rng);
            fill.addRing(r.data(), r.size(), false);
        }
        for (int k = 0; k < 12; ++k) {
            Ring r = randomShape(rng);
            cut.addRing(r.data(), r.size(), false);
        }
        fill.subtract(cut);
        for (const Polygon& poly : fill.region()) {
            std::size_t vertices = poly.outer.size();
            for (const Ring& h : poly.holes)
                vertices += h.size();
            if (vertices <= 64 || !atMultiplesOf45(poly))
                continue;
            ++polygons;
            std::vector<geom_Rect> boxes;
            auto around = [&](const Ring& r) {
                for (const geom_Point& v : r)
                    for (int n = 0; n < 3; ++n) {
                        const int x = v.x + at(-3, 2), y = v.y + at(-3, 2);
                        boxes.push_back({x, y, x + at(1, 4), y + at(1, 4)});
                    }
            };
            around(poly.outer);
            for (const Ring& h : poly.holes)
                around(h);
            for (int n = 0; n < 30; ++n) {
                const int x = at(-5, 80), y = at(-5, 80);
                boxes.push_back({x, y, x + at(1, 40), y + at(1, 40)});
            }
            boxes.push_back({-10, -10, 200, 200});
            for (const geom_Rect& b : boxes) {
                const BoxJudged j = judgeBox(poly, b);
                ++cases;
                shared += j.setShares;
                if (j.took != (j.setShares ? 1 : 0)) {
                    std::ostringstream ring;
                    for (const geom_Point& v : poly.outer)
                        ring << " " << v.x << "," << v.y;
                    ADD_FAILURE() << "box " << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2 << " took "
                                  << j.took << "; polygon" << ring.str();
                }
            }
        }
    }
    EXPECT_GT(polygons, 0u);
    EXPECT_GT(shared, cases / 10);
    EXPECT_GT(cases - shared, cases / 10);
}

// A large polygon (more vertices than are judged whole) with slanted
// holes and teeth, and box parts taken one at a time, each judged against
// the polygon by the set: small boxes on every vertex of every slanted edge
// and a unit or two off it on all sides (slivers of half a unit, corners a
// diagonal step below and left of a falling edge, which the set bends
// through them), boxes on a hole's sides and filling it, and long wires
// across many holes. A box takes the polygon when the set finds area
// shared, and none other does.
TEST(geom_Boolean, LargePolygonTakesBoxPartsByTheAreaTheSetFindsShared)
{
    // A bar with slanted teeth under it and a hole in every gap above them:
    // chamfered boxes, diamonds, and thin parallelograms a unit wide.
    std::vector<Ring> rings;
    Ring outer{{0, 0}};
    for (int k = 0; k < 6; ++k)
        for (geom_Point q : Ring{{50 * k + 10, 0}, {50 * k + 20, -10}, {50 * k + 30, -10}, {50 * k + 35, -5}, {50 * k + 40, 0}})
            outer.push_back(q);
    for (geom_Point q : Ring{{300, 0}, {300, 200}, {0, 200}})
        outer.push_back(q);
    rings.push_back(outer);
    for (int k = 0; k < 6; ++k) {
        const int x = 50 * k + 10;
        if (k % 3 == 0)
            rings.push_back(chamfered(x, 30, x + 30, 60, 7));
        else if (k % 3 == 1)
            rings.push_back({{x + 15, 30}, {x + 30, 45}, {x + 15, 60}, {x, 45}});
        else
            rings.push_back({{x, 30}, {x + 1, 30}, {x + 21, 50}, {x + 20, 50}});
        rings.push_back(chamfered(x + 5, 100, x + 25, 130, k % 2 ? 0 : 3));
    }
    Shapes whole(false);
    whole.addPart(rings);
    const Region region = whole.region();
    ASSERT_EQ(region.size(), 1u);
    const Polygon& poly = region[0];
    // Boxes around every vertex of a slanted edge, and holes' boxes and
    // wires.
    std::vector<geom_Rect> boxes;
    auto around = [&](const Ring& r) {
        for (std::size_t i = 0; i < r.size(); ++i) {
            const geom_Point &v = r[i], &next = r[(i + 1) % r.size()], &before = r[(i + r.size() - 1) % r.size()];
            if ((v.x == next.x || v.y == next.y) && (v.x == before.x || v.y == before.y))
                continue;
            for (int dx = -2; dx <= 2; ++dx)
                for (int dy = -2; dy <= 2; ++dy)
                    for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 2}, {3, 3}})
                        boxes.push_back({v.x + dx, v.y + dy, v.x + dx + w, v.y + dy + h});
        }
    };
    around(poly.outer);
    for (const Ring& h : poly.holes) {
        around(h);
        geom_Rect hb{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (const geom_Point& v : h)
            hb = {std::min(hb.x1, v.x), std::min(hb.y1, v.y), std::max(hb.x2, v.x), std::max(hb.y2, v.y)};
        boxes.push_back(hb);
        boxes.push_back({hb.x1 + 1, hb.y1 + 1, hb.x2 - 1, hb.y2 - 1});
        boxes.push_back({hb.x1 - 1, hb.y1 - 1, hb.x2 + 1, hb.y2 + 1});
    }
    for (int y : {-10, -9, -6, -5, 0, 29, 30, 31, 44, 45, 46, 49, 50, 59, 60, 99, 130})
        boxes.push_back({-5, y, 305, y + 1});
    for (int x : {10, 11, 14, 15, 16, 29, 30, 31, 34, 35, 36, 40, 41, 60, 61, 75, 80, 81})
        boxes.push_back({x, -20, x + 1, 220});
    std::size_t shared = 0;
    for (const geom_Rect& b : boxes) {
        const BoxJudged j = judgeBox(poly, b);
        EXPECT_EQ(j.took, j.setShares ? 1 : 0) << "box " << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2;
        shared += j.setShares;
    }
    EXPECT_GT(shared, boxes.size() / 10);
    EXPECT_GT(boxes.size() - shared, boxes.size() / 10);
}

} // namespace attribution_boxes
