// A view's spatial indexes built or made ready on several threads, one
// container each: every container ends up as on one thread, so the same
// searches find the same objects in the same order whatever the thread
// count.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <unordered_map>
#include <vector>

#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_ObjList.h"
#include "rtViewIndexes.h"
#include "rt_failalloc.h"
#include "rt_techfixture.h"

namespace {

class rtViewIndexesTest : public rtTechFixture {
protected:
    // The same rectangles, in the same order, into both views; each object
    // is known by its place in that order.
    void addBoth(unsigned seed, int perLayer)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> at(0, 400000), size(50, 3000);
        for (short layer : {m1, m2, m3, v1})
            for (int k = 0; k < perLayer; ++k) {
                const int x = at(rng), y = at(rng);
                const cdb::Rect r(x, y, x + size(rng), y + size(rng));
                place[cv->dbCreateRect(r, layer, false)] = int(place.size());
                place[other->dbCreateRect(r, layer, false)] = int(place.size()) - 1;
            }
    }

    // Each layer's objects in windows across the die, as places; built: every
    // index is expected up to date before the searches.
    std::vector<int> found(cdb::cellView* view, bool built = true)
    {
        std::vector<int> out;
        for (short layer : {m1, m2, m3, v1}) {
            const cdb::lpp* c = view->containerOf(layer);
            EXPECT_TRUE(c && c->m_tree && (!built || c->m_tree->upToDate())) << layer;
            for (int w = 0; w < 40; ++w) {
                dbObjList<cdb::dbObj> list;
                view->dbGetOverlaps(list, cdb::Rect(w * 10000, w * 9000, w * 10000 + 30000, w * 9000 + 60000), layer,
                                    false, false, false);
                const size_t from = out.size();
                for (cdb::dbObj* obj : list)
                    out.push_back(place.at(obj));
                // Objects still queued are found after the built ones.
                if (!built)
                    std::sort(out.begin() + long(from), out.end());
                out.push_back(-1);
            }
        }
        return out;
    }

    void SetUp() override
    {
        rtTechFixture::SetUp();
        other = master("other");
    }

    cdb::cellView* other = nullptr;
    std::unordered_map<const cdb::dbObj*, int> place;
};

// Built from nothing, then objects queued into built indexes and made ready
// for searches (the prepare merges them): eight threads leave each index as
// one thread does. Enough objects that the threads are used.
TEST_F(rtViewIndexesTest, eightThreadsIndexAsOne)
{
    addBoth(3, 9000);
    rtViewIndexesBuild(cv, 1);
    rtViewIndexesBuild(other, 8);
    const std::vector<int> one = found(cv);
    EXPECT_EQ(one, found(other));
    EXPECT_GT(one.size(), 4u * 40u * 10u);

    addBoth(4, 6000);
    rtViewIndexesPrepare(cv, 1);
    rtViewIndexesPrepare(other, 8);
    EXPECT_EQ(found(cv), found(other));
}

// A worker that runs out of memory part way through its container: the
// failure reaches the caller once every thread has ended, and the view still
// answers every search as the one built on one thread (what was not built
// builds on the next search or the next call).
TEST_F(rtViewIndexesTest, memoryFailureOnAWorkerLeavesTheViewWhole)
{
    addBoth(5, 6000);
    int threw = 0;
    for (const long count : {1L, 2L, 5L, 20L, 200L}) {
        SCOPED_TRACE(count);
        addBoth(6 + unsigned(count), 500);
        rtViewIndexesBuild(cv, 1);
        rtFailAllocation(count, true);
        try {
            rtViewIndexesBuild(other, 8);
        } catch (const std::bad_alloc&) {
            ++threw;
        }
        rtFailAllocation(0, true);
        EXPECT_EQ(found(cv, false), found(other, false));
        const std::vector<int> one = found(cv);
        rtViewIndexesBuild(other, 8);
        EXPECT_EQ(one, found(other));
    }
    EXPECT_GT(threw, 0);
}

} // namespace
