#include "geom_BoxGrid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <random>
#include <vector>

using prism_detail::BoxGrid;
using prism_detail::GridBox;
using prism_detail::GridBoxes;

namespace {

// Every box meeting the query, by looking at each.
std::vector<unsigned> meetingAll(const GridBoxes& boxes, long long x1, long long y1, long long x2,
                                 long long y2)
{
    std::vector<unsigned> out;
    for (unsigned k = 0; k < boxes.size(); ++k) {
        const GridBox& b = boxes[k];
        if (b.x1 <= x2 && x1 <= b.x2 && b.y1 <= y2 && y1 <= b.y2)
            out.push_back(k);
    }
    return out;
}

struct GridCase {
    const char* name;
    int boxes;
    int spread;   // coordinates in [-spread, spread]
    int longest;  // side lengths up to this
    int huge;     // boxes across most of the plane
    long long reach;
    bool twoClusters = false; // all boxes near two far corners
    bool wires = false;       // long thin boxes, across or along, lying thick
};

} // namespace

// Random layouts against looking at every box: each meeting box once, none
// that does not meet (touching counts), for dense and sparse layouts, boxes
// filed in many cells or kept apart (few and many of them), boxes crowded
// into two far clusters (the tree alone), long wires lying thick on one
// another (cells smaller than the boxes), points and lines, the ends of the
// coordinate range and queries reaching past them. A grid built on eight
// threads (in bands of columns and blocks of boxes) answers every query with the
// same boxes in the same order as one built on one. Asked from an index on,
// the grid gives exactly the meeting boxes of that index or above.
TEST(geom_BoxGrid, findsWhatLookingAtEachBoxFinds)
{
    const GridCase cases[] = {
        {"dense", 2000, 20000, 300, 0, 60},
        {"sparse clusters", 2000, INT_MAX / 2, 200, 0, 2},
        {"a few huge", 1500, 50000, 400, 10, 100},
        {"many huge", 1500, 50000, 400, 200, 100},
        {"points and lines", 1000, 3000, 0, 0, 0},
        {"range ends", 1000, INT_MAX, 1000, 5, 1LL << 33},
        {"two far clusters", 3000, 3000, 100, 0, 20, true},
        {"dense, many blocks", 20000, 60000, 300, 20, 60},
        {"wires lying thick", 4000, 3000, 8000, 0, 2, false, true},
    };
    for (const GridCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(7);
        std::uniform_int_distribution<long long> pos(-(long long)c.spread, c.spread), side(0, c.longest);
        auto coordinate = [&](long long v) { return int(std::clamp<long long>(v, INT_MIN, INT_MAX)); };
        GridBoxes boxes;
        for (int i = 0; i < c.boxes; ++i) {
            // Sparse clusters: points gather around a few centres.
            long long x = pos(rng), y = pos(rng);
            if (c.spread > 1000000 && c.spread < INT_MAX)
                x = (x / 100000000) * 100000000 + x % 3000, y = (y / 100000000) * 100000000 + y % 3000;
            if (c.twoClusters) {
                const long long corner = i % 2 ? 2000000000 : -2000000000;
                x += corner, y += corner;
            }
            long long w = (rng() % 3 == 0) ? 0 : side(rng), h = (rng() % 3 == 1) ? 0 : side(rng);
            if (c.wires) {
                w = c.longest, h = c.longest / 40;
                if (i % 2)
                    std::swap(w, h);
            }
            boxes.push_back({coordinate(x), coordinate(y), coordinate(x + w), coordinate(y + h)});
        }
        for (int i = 0; i < c.huge; ++i) {
            const int a = coordinate(-(long long)c.spread + int(rng() % 100)), b = coordinate(c.spread - int(rng() % 100));
            boxes.push_back({a, coordinate(pos(rng)), b, coordinate(c.spread)});
        }
        boxes.push_back(boxes.front()); // a copy
        const BoxGrid grid(boxes, c.reach), threaded(boxes, c.reach, 8);
        std::vector<unsigned> found, foundThreaded;
        for (std::size_t q = 0; q < boxes.size(); q += 3) {
            const GridBox& b = boxes[q];
            const long long r = c.reach;
            const long long x1 = b.x1 - r, y1 = b.y1 - r, x2 = b.x2 + r, y2 = b.y2 + r;
            found.clear();
            grid.query(x1, y1, x2, y2, found);
            foundThreaded.clear();
            threaded.query(x1, y1, x2, y2, foundThreaded);
            ASSERT_EQ(foundThreaded, found) << "query around box " << q;
            std::sort(found.begin(), found.end());
            const std::vector<unsigned> all = meetingAll(boxes, x1, y1, x2, y2);
            ASSERT_EQ(found, all) << "query around box " << q;
            // From the box itself, the next one and the last: the boxes of
            // those indices or above, whether filed, kept apart or in the tree.
            for (const std::size_t from : {q, q + 1, boxes.size() - 1}) {
                found.clear();
                grid.queryFrom(x1, y1, x2, y2, unsigned(from), found);
                foundThreaded.clear();
                threaded.queryFrom(x1, y1, x2, y2, unsigned(from), foundThreaded);
                ASSERT_EQ(foundThreaded, found) << "query from " << from;
                std::sort(found.begin(), found.end());
                std::vector<unsigned> later;
                std::copy_if(all.begin(), all.end(), std::back_inserter(later), [&](unsigned k) { return k >= from; });
                ASSERT_EQ(found, later) << "query around box " << q << " from " << from;
            }
        }
        found.clear();
        grid.query(LLONG_MIN / 4, LLONG_MIN / 4, LLONG_MAX / 4, LLONG_MAX / 4, found);
        EXPECT_EQ(found.size(), boxes.size());
        found.clear();
        grid.queryFrom(LLONG_MIN / 4, LLONG_MIN / 4, LLONG_MAX / 4, LLONG_MAX / 4, unsigned(boxes.size()), found);
        EXPECT_TRUE(found.empty());
        found.clear();
        grid.query(5, 5, 4, 4, found); // empty query
        EXPECT_TRUE(found.empty());
    }
    std::vector<unsigned> none;
    BoxGrid({}, 10).query(0, 0, 1, 1, none);
    EXPECT_TRUE(none.empty());
}
