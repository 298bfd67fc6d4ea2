#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "db_Rectangle.h"
#include "db_testboxes.h"

namespace {

using cdb::dbObj;
using cdb::Point;
using cdb::Rect;

// Figures created, moved and deleted at random in a view, windows asked of
// their layer between the edits: each window gives every live figure whose
// box touches it exactly once, by the box it has after its last move. A move
// re-keys the layer at once, or after a few moves without a re-key. Where
// the layer's index is built, the hits come in the order of its walk.
TEST(figureEdit, windowsSeeEveryChangedBoxOnceReKeyed)
{
    std::mt19937 rng(61);
    cdb::cellView cv;
    std::vector<dbObj*> live;
    auto create = [&] {
        Rect b = randomBox(rng, 20000);
        if (cdb::rectangle* r = cv.dbCreateRect(b, 1, false))
            live.push_back(r);
    };
    for (int j = 0; j < 2000; ++j)
        create();
    cdb::lpp* layer = cv.getLpp(1);
    ASSERT_NE(layer, nullptr);
    std::vector<dbObj*> unkeyed; // moved in place, waiting for the re-key
    int ordered = 0;
    for (int step = 0; step < 2500; ++step) {
        const int op = int(rng() % 10);
        if (op < 2) {
            create();
        } else if (op < 3 && live.size() > 1) {
            // Also one moved since the last re-key: found by its old place.
            const size_t k = rng() % live.size();
            std::erase(unkeyed, live[k]);
            ASSERT_TRUE(cv.dbDeleteObj(live[k], true, false));
            live[k] = live.back();
            live.pop_back();
        } else if (op < 6) {
            auto* r = static_cast<cdb::rectangle*>(live[rng() % live.size()]);
            const Point by(int(rng() % 4001) - 2000, int(rng() % 4001) - 2000);
            // Most moves re-key; a few wait for the next one that does.
            const bool reKey = rng() % 4 != 0;
            r->Move(&cv, by, reKey);
            if (reKey)
                unkeyed.clear();
            else
                unkeyed.push_back(r);
        } else if (unkeyed.empty()) {
            Rect q = randomBox(rng, 20000);
            q.x2 += int(rng() % 3000);
            if (rng() % 50 == 0)
                q = Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
            const int minSize = int(rng() % 3) - 1;
            const bool built = layer->m_tree->upToDate();
            dbObjList<dbObj> l;
            const unsigned found = layer->dbGetOverlaps(&l, q, minSize);
            ASSERT_EQ(found, unsigned(l.count()));
            ASSERT_EQ(sorted(l), bruteForce(live, q, minSize)) << "step " << step;
            if (built && layer->m_tree->nodeCount() > 1) {
                std::vector<dbObj*> walk;
                walkByObjects(*layer->m_tree, 1, 3, q, minSize, walk);
                ASSERT_EQ(std::vector<dbObj*>(l.begin(), l.end()), walk) << "step " << step;
                ++ordered;
            }
        }
    }
    EXPECT_GT(ordered, 50);
}

} // namespace
