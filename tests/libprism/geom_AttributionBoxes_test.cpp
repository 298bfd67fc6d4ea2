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
                Parts parts{PartInfo{1, nullptr, 0, 0, {chamfered(b.x1, b.y1, b.x2, b.y2, 0)}, b}};
                Shapes sp(false), sq(false);
                sp.addPart(parts[0].rings);
                sq.addPolygon(poly);
                sp.intersect(sq);
                Region got{poly};
                attributeByOverlap(got, {&parts}, 1);
                ++cases;
                shared += !sp.empty();
                if (got[0].id != (sp.empty() ? 0 : 1)) {
                    std::ostringstream ring;
                    for (const geom_Point& v : poly.outer)
                        ring << " " << v.x << "," << v.y;
                    ADD_FAILURE() << "box " << b.x1 << " " << b.y1 << " " << b.x2 << " " << b.y2 << " took "
                                  << got[0].id << "; polygon" << ring.str();
                }
            }
        }
    }
    EXPECT_GT(polygons, 0u);
    EXPECT_GT(shared, cases / 10);
    EXPECT_GT(cases - shared, cases / 10);
}

} // namespace attribution_boxes
