/*
 * Checks the per-layer object store: its bounding box, object count and largest extent, and the
 * searches over its tree. Inserted objects may wait in a queue until the tree is built, and
 * searches must give the same answers in both states. Box and extent only grow on insert; they are
 * tightened by an explicit recompute, bBox() for the one and optimiseTree() for the other. The
 * last test reads the search counters, which are shared by the whole process and must be reset
 * before use.
 */
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "db_Lpp.h"
#include "db_TreeStats.h"
#include "db_testboxes.h"

namespace {

using cdb::dbObj;
using cdb::lpp;
using cdb::Rect;
using cdb::treeStats;

TEST(lpp, boxIsRecomputedFromLiveObjectsWhateverTheirCornerOrder)
{
    lpp l(nullptr);
    auto* swapped = new testBox(Rect(30, 40, 10, 20));
    auto* empty = new testBox(Rect());
    auto* gone = new testBox(Rect(-500, -500, 500, 500));
    // The oversized box passed here inflates the stored one, so the expected result can only come
    // from a fresh pass over the objects.
    for (testBox* b : {swapped, empty, gone})
        l.insertObj(b, Rect(-1000, -1000, 1000, 1000));
    // deleteObj takes the object out of the store without freeing it, so the delete has to follow.
    l.deleteObj(gone, true);
    delete gone;
    Rect unused;
    l.bBox(unused);
    // The result is read from the member, not from the argument passed to bBox.
    EXPECT_EQ(l.m_bBox, Rect(10, 20, 30, 40)) << "swapped corners count, the empty box and the removed object do not";
}

TEST(lpp, insertGrowsBoxCountAndLargestExtent)
{
    lpp l(nullptr);
    EXPECT_TRUE(l.m_bBox.isEmpty());
    EXPECT_EQ(l.m_count, 0);
    EXPECT_EQ(l.m_layerName, nullptr);

    auto* a = new testBox(Rect(0, 0, 10, 40));
    EXPECT_TRUE(l.insertObj(a, Rect(0, 0, 0, 0))); // a point: the object's box counts
    EXPECT_EQ(l.m_bBox, Rect(0, 0, 10, 40));
    auto* b = new testBox(Rect(100, 100, 105, 105));
    l.insertObj(b, Rect()); // the empty box: likewise
    EXPECT_EQ(l.m_bBox, Rect(0, 0, 105, 105));
    auto* c = new testBox(Rect(-3, -3, -1, -1));
    l.insertObj(c, Rect(-50, -3, -1, -1)); // a given box is used for the box only
    EXPECT_EQ(l.m_bBox, Rect(-50, -3, 105, 105));
    // The largest side of an object's own box: 40 from the first one. The 49-wide box passed for
    // the third does not count, nor does it make that object a hit in the search below.
    EXPECT_EQ(l.m_maxExtent, 40);
    EXPECT_EQ(l.m_count, 3);

    dbObjList<dbObj> hits;
    EXPECT_EQ(l.dbGetOverlaps(&hits, Rect(0, 0, 200, 200), 0), 2u);
    EXPECT_EQ(sorted(hits), sorted(std::vector<dbObj*>{a, b}));

    for (dbObj* o : std::vector<dbObj*>{a, b, c}) {
        l.deleteObj(o, true);
        delete o;
    }
    EXPECT_EQ(l.m_count, 0);
    // Removing objects leaves box and extent at their old values, even when the store is empty.
    // They are upper bounds, not exact figures.
    EXPECT_EQ(l.m_bBox, Rect(-50, -3, 105, 105));
    EXPECT_EQ(l.m_maxExtent, 40);
    dbObjList<dbObj> none;
    EXPECT_EQ(l.dbGetOverlaps(&none, Rect(0, 0, 200, 200), -1), 0u);
}

TEST(lpp, searchesFlatAndHierarchicalAgreeWithBruteForce)
{
    // The fixed seed repeats the same boxes on every run, so a failure can be reproduced.
    std::mt19937 rng(4);
    lpp l(100, nullptr);
    std::vector<dbObj*> all;
    for (int i = 0; i < 800; ++i) {
        all.push_back(new testBox(randomBox(rng, 10000)));
        l.insertObj(all.back(), all.back()->bBox());
    }
    for (int round = 0; round < 20; ++round) {
        Rect q = randomBox(rng, 10000);
        // Widens the query by 2000 so that it meets more of the boxes.
        q.x2 += 2000;
        dbObjList<dbObj> flat;
        unsigned flatHits = l.dbGetOverlaps(&flat, q, 0);
        EXPECT_EQ(flatHits, unsigned(flat.count()));
        EXPECT_EQ(sorted(flat), bruteForce(all, q, 0));
        // The hierarchical search allocates a dbHierObj for each hit, which the caller must
        // delete; the flat list holds the stored objects themselves.
        dbObjList<cdb::dbHierObj> hier;
        unsigned n = l.dbGetOverlaps(&hier, cdb::transform(), q, 0);
        EXPECT_EQ(n, unsigned(flat.count()));
        for (cdb::dbHierObj* h : hier)
            delete h;
        EXPECT_EQ(l.findOverlaps(q), n);
        // a pending insert between searches
        all.push_back(new testBox(randomBox(rng, 10000)));
        // The next round searches with this object newly added, and brute force over the same
        // vector gives the expected answer.
        l.insertObj(all.back(), all.back()->bBox());
    }
}

TEST(lpp, findOverlapsSkipsDotsAndOptimiseRecomputesTheExtent)
{
    lpp l(nullptr);
    auto* dot = new testBox(Rect(5, 5, 5, 5));
    auto* big = new testBox(Rect(0, 0, 100, 100));
    auto* small = new testBox(Rect(0, 0, 3, 3));
    for (testBox* o : {dot, big, small})
        l.insertObj(o, o->bBox());
    // All three boxes meet the query, but the one with no width and no height is left out, giving
    // 2.
    EXPECT_EQ(l.findOverlaps(Rect(0, 0, 10, 10)), 2u);
    l.optimiseTree(false);
    EXPECT_TRUE(l.m_tree->upToDate());
    EXPECT_EQ(l.m_maxExtent, 100);
    l.deleteObj(big, true);
    delete big;
    // The store is not told of this change; only the forced optimise reads the box again. The
    // extent then falls from 100 to 30, the longer side of 30 by 7.
    small->m_box = Rect(0, 0, 30, 7); // grew in place
    l.optimiseTree(true);
    EXPECT_EQ(l.m_maxExtent, 30);
    // The query starts at x 20, beyond the old right edge at 3, so a hit proves that the new box
    // is in use.
    EXPECT_EQ(l.findOverlaps(Rect(20, 0, 25, 1)), 1u);

    l.clear(true);
    EXPECT_EQ(l.m_count, 0);
    EXPECT_EQ(l.m_maxExtent, 0);
    EXPECT_TRUE(l.m_bBox.isEmpty());
}

// A forced optimise of a tree in which nothing changed leaves it as it is;
// one box moved in place (no insert, no remove) is seen all the same.
TEST(lpp, forcedOptimiseFollowsABoxChangedInPlace)
{
    lpp l(nullptr);
    auto* still = new testBox(Rect(0, 0, 10, 10));
    auto* moving = new testBox(Rect(100, 100, 150, 110));
    for (testBox* o : {still, moving})
        l.insertObj(o, o->bBox());
    // The second round optimises with nothing changed and must give the same extent, 150 - 100 =
    // 50, and the same hit.
    for (int round = 0; round < 2; ++round) {
        l.optimiseTree(true);
        EXPECT_EQ(l.m_maxExtent, 50) << round;
        EXPECT_EQ(l.findOverlaps(Rect(120, 100, 121, 101)), 1u) << round;
    }
    // After the move the old place must be empty and the new one occupied, and the extent must
    // drop to 20.
    moving->m_box = Rect(500, 500, 520, 505);
    l.optimiseTree(true);
    EXPECT_EQ(l.m_maxExtent, 20);
    EXPECT_EQ(l.findOverlaps(Rect(120, 100, 121, 101)), 0u);
    EXPECT_EQ(l.findOverlaps(Rect(510, 500, 511, 501)), 1u);
}

// forEachObject visits every object once, in the iterator's order, whether
// the tree is built or its objects are still queued, with counts on either
// side of how far ahead the iterator asks for objects.
TEST(lpp, forEachObjectVisitsAsTheIteratorDoes)
{
    for (bool built : {true, false}) {
        for (int count : {0, 1, 16, 17, 255, 256, 257, 700}) {
            lpp l(nullptr);
            // The widest object comes last.
            for (int i = 0; i < count; ++i) {
                // Other widths run from 1 to 5 and the height is 3, so an extent of 50 shows that
                // the last object was counted too.
                const int width = i + 1 == count ? 50 : 1 + i % 5;
                // The product is taken before the remainder: i = 200 gives x 1400 % 1000 = 400 and
                // y 2600 % 1000 = 600.
                auto* b = new testBox(Rect(7 * i % 1000, 13 * i % 1000, 7 * i % 1000 + width, 13 * i % 1000 + 3));
                l.insertObj(b, b->bBox());
            }
            if (built)
                l.optimiseTree(true);
            std::vector<dbObj*> walked, visited;
            // The iterator's walk sets the expected order, so the vectors are compared unsorted.
            cdb::kdtree::iterator it(l.m_tree);
            while (dbObj* obj = it.next())
                walked.push_back(obj);
            l.forEachObject([&](dbObj* obj) { visited.push_back(obj); });
            EXPECT_EQ(visited, walked) << count;
            EXPECT_EQ(int(visited.size()), count);
            EXPECT_EQ(l.m_maxExtent, count == 0 ? 0 : 50) << count;
            l.clear(true);
        }
    }
}

TEST(treeStats, countsPerThreadKeepEndedThreadsAndReset)
{
    treeStats zero;
    // Clears whatever earlier tests in this process have counted.
    cdb::treeStatsGet(zero, true);
    cdb::treeStatsEnable(true);
    lpp l(nullptr);
    for (int i = 0; i < 300; ++i)
        l.insertObj(new testBox(Rect(i, 0, i + 2, 2)), Rect(0, 0, 0, 0));
    // Builds the tree before the thread starts, so there is one build and neither search finds
    // pending objects.
    l.prepareSearch();
    // Box i spans x from i to i + 2 and touching counts, so a query up to 10 finds boxes 0 to 10,
    // which is 11, and the later one up to 4 finds 5. The thread has ended before the counters are
    // read, yet its share must be included.
    std::thread([&] {
        dbObjList<dbObj> hits;
        l.dbGetOverlaps(&hits, Rect(0, 0, 10, 10), 0);
    }).join();
    dbObjList<dbObj> hits;
    l.dbGetOverlaps(&hits, Rect(0, 0, 4, 4), 0);
    cdb::treeStatsEnable(false);
    l.dbGetOverlaps(&hits, Rect(0, 0, 4, 4), 0); // not counted

    treeStats s;
    // Reading with false keeps the counters, so the next search brings the total to 3.
    cdb::treeStatsGet(s, false);
    EXPECT_EQ(s[treeStats::Searches], 2u);
    EXPECT_EQ(s[treeStats::Found], 11u + 5u);
    EXPECT_EQ(s[treeStats::Prepares], 1u);
    EXPECT_EQ(s[treeStats::Builds], 1u);
    EXPECT_EQ(s[treeStats::NodesBuilt], 301u);
    EXPECT_GT(s[treeStats::NodesVisited], 0u);
    EXPECT_EQ(s[treeStats::PendingTested], 0u);

    cdb::treeStatsEnable(true);
    // This box is still queued when the search runs, so it is tested as the one pending object.
    l.insertObj(new testBox(Rect(0, 0, 1, 1)), Rect(0, 0, 0, 0));
    l.dbGetOverlaps(&hits, Rect(0, 0, 1, 1), 0);
    cdb::treeStatsEnable(false);
    // Returns the totals first and then clears them; the read after it must find zero in every
    // counter.
    cdb::treeStatsGet(s, true);
    EXPECT_EQ(s[treeStats::Searches], 3u);
    EXPECT_EQ(s[treeStats::PendingTested], 1u);
    cdb::treeStatsGet(s, true);
    for (uint64_t c : s.m_count)
        EXPECT_EQ(c, 0u);
}

} // namespace
