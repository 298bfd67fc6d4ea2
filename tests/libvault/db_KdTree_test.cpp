#include <gtest/gtest.h>

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db_KdTree.h"
#include "db_Registry.h"
#include "db_TreeStats.h"
#include "db_failalloc.h"
#include "db_testboxes.h"
#include "kiv_tsan.h"

namespace {

using cdb::dbObj;
using cdb::kdtree;
using cdb::Rect;

std::vector<dbObj*> search(kdtree& t, const Rect& q, int minSize)
{
    dbObjList<dbObj> l;
    unsigned found = 99;
    t.search(&l, q, found, minSize);
    EXPECT_EQ(found, unsigned(l.count()));
    return sorted(l);
}

std::vector<dbObj*> fill(kdtree& t, std::mt19937& rng, int n, int field)
{
    std::vector<dbObj*> objs;
    for (int i = 0; i < n; ++i) {
        objs.push_back(new testBox(randomBox(rng, field)));
        t.insert(objs.back());
    }
    return objs;
}

// Slots 1 .. n - 1 all hold an object after a build.
void expectComplete(const kdtree& t)
{
    ASSERT_TRUE(t.upToDate());
    for (unsigned i = 1; i < t.nodeCount(); ++i)
        ASSERT_NE(t.nodes()[i].m_obj, nullptr) << i;
}

TEST(kdtree, searchOfAnEmptyTreeBuildsOneSlot)
{
    kdtree t(nullptr);
    EXPECT_FALSE(t.upToDate());
    EXPECT_TRUE(search(t, Rect(0, 0, 10, 10), 0).empty());
    EXPECT_TRUE(t.upToDate());
    EXPECT_EQ(t.nodeCount(), 1u);
    EXPECT_FALSE(t.usePending());
}

TEST(kdtree, hitRuleTouchAndMinimumSize)
{
    kdtree t(nullptr);
    auto* dot = new testBox(Rect(5, 5, 5, 5));
    auto* stick = new testBox(Rect(5, 0, 5, 5));
    auto* edge = new testBox(Rect(10, 0, 20, 10));   // shares the right edge
    auto* corner = new testBox(Rect(-5, -5, 0, 0));  // shares a corner
    auto* apart = new testBox(Rect(11, 11, 20, 20));
    for (dbObj* o : std::vector<dbObj*>{dot, stick, edge, corner, apart})
        t.insert(o);
    Rect q(0, 0, 10, 10);
    EXPECT_EQ(search(t, q, 0), sorted(std::vector<dbObj*>{stick, edge, corner}));
    EXPECT_EQ(search(t, q, -1), sorted(std::vector<dbObj*>{dot, stick, edge, corner}));
    EXPECT_EQ(search(t, q, 5), sorted(std::vector<dbObj*>{edge}));
    t.setDefaultMinSize(-1);
    dbObjList<dbObj> l;
    unsigned found = 0;
    t.search(&l, q, found);
    EXPECT_EQ(found, 4u);
}

TEST(kdtree, buildFillsEverySlotAndKeepsExtents)
{
    std::mt19937 rng(7);
    for (int n : {1, 2, 3, 7, 8, 9, 100, 1000}) {
        kdtree t(nullptr);
        fill(t, rng, n, 5000);
        t.build();
        expectComplete(t);
        EXPECT_EQ(t.nodeCount(), unsigned(n + 1));
        // Each side's extent covers the boxes below it on the slot's axis.
        std::function<void(unsigned, int)> check = [&](unsigned i, int parent) {
            int k = (parent + 1) & 3;
            const cdb::kdnode& n = t.nodes()[i];
            for (int side = 0; side < 2; ++side) {
                unsigned c = 2 * i + side;
                if (c >= t.nodeCount())
                    continue;
                std::vector<unsigned> stack{c};
                while (!stack.empty()) {
                    unsigned j = stack.back();
                    stack.pop_back();
                    Rect b = t.nodes()[j].m_obj->bBox();
                    int lo = k & 1 ? b.y1 : b.x1, hi = k & 1 ? b.y2 : b.x2;
                    ASSERT_LE(n.m_k[2 * side], lo);
                    ASSERT_GE(n.m_k[2 * side + 1], hi);
                    for (unsigned g : {2 * j, 2 * j + 1})
                        if (g < t.nodeCount())
                            stack.push_back(g);
                }
                check(c, k);
            }
        };
        check(1, 3);
    }
}

// Every slot splits its subtree as a full sort on its discriminator would:
// the entries below on the low side order before it, those on the high side
// after (keys from the slot's key cycling, then the address). Orders that
// defeat simple pivot choices and boxes all alike must build the same way.
TEST(kdtree, everySlotSplitsItsSubtreeAsASortWould)
{
    auto keyOf = [](const dbObj* o) {
        const Rect b = o->bBox();
        return std::array<int32_t, 4>{std::min(b.x1, b.x2), std::min(b.y1, b.y2), std::max(b.x1, b.x2),
                                      std::max(b.y1, b.y2)};
    };
    auto before = [&](const dbObj* a, const dbObj* b, int k) {
        const auto ka = keyOf(a), kb = keyOf(b);
        for (int j = 0; j < 4; ++j) {
            const int c = (k + j) & 3;
            if (ka[size_t(c)] != kb[size_t(c)])
                return ka[size_t(c)] < kb[size_t(c)];
        }
        return std::less<const dbObj*>()(a, b);
    };
    std::mt19937 rng(11);
    const std::vector<std::string> orders = {"random", "rising", "falling", "alike", "organPipe", "fewValues"};
    for (const std::string& order : orders) {
        for (int n : {3, 17, 1000, 5000}) {
            kdtree t(nullptr);
            for (int i = 0; i < n; ++i) {
                const int v = order == "rising"      ? i
                              : order == "falling"   ? n - i
                              : order == "organPipe" ? std::min(i, n - i)
                              : order == "fewValues" ? i % 3
                              : order == "alike"     ? 0
                                                     : int(rng() % 100000);
                t.insert(new testBox(Rect(v, v, v + 10, v + 10)));
            }
            t.build();
            expectComplete(t);
            std::function<void(unsigned, int)> check = [&](unsigned i, int parent) {
                const int k = (parent + 1) & 3;
                const dbObj* at = t.nodes()[i].m_obj;
                for (int side = 0; side < 2; ++side) {
                    const unsigned c = 2 * i + unsigned(side);
                    if (c >= t.nodeCount())
                        continue;
                    std::vector<unsigned> stack{c};
                    while (!stack.empty()) {
                        const unsigned j = stack.back();
                        stack.pop_back();
                        const dbObj* o = t.nodes()[j].m_obj;
                        ASSERT_TRUE(side == 0 ? before(o, at, k) : before(at, o, k))
                            << order << " n " << n << " slot " << i << " below " << j;
                        for (unsigned g : {2 * j, 2 * j + 1})
                            if (g < t.nodeCount())
                                stack.push_back(g);
                    }
                    check(c, k);
                }
            };
            check(1, 3);
        }
    }
}

// Each slot's object and extents.
std::vector<std::pair<const dbObj*, std::vector<int32_t>>> slotsOf(const kdtree& t)
{
    std::vector<std::pair<const dbObj*, std::vector<int32_t>>> out;
    for (unsigned i = 1; i < t.nodeCount(); ++i)
        out.emplace_back(t.nodes()[i].m_obj, std::vector<int32_t>(t.nodes()[i].m_k, t.nodes()[i].m_k + 4));
    return out;
}

// A build places every object by its box and address alone: the same
// objects inserted in another order give the same slots, so a tree in which
// nothing changed is its own rebuild. builtAsNow tells exactly that; each
// change a rebuild would see makes it false until the tree is built again.
TEST(kdtree, aTreeInWhichNothingChangedIsItsOwnRebuild)
{
    // Boxes with their corners the other way round (or empty) make the
    // build keep every box as it is rather than by its sorted corners.
    for (bool odd : {false, true}) {
        std::mt19937 rng(odd ? 31 : 32);
        std::vector<testBox*> boxes;
        for (int i = 0; i < 3000; ++i)
            boxes.push_back(new testBox(randomBox(rng, 4000)));
        boxes.push_back(new testBox(boxes[5]->m_box)); // the same box twice
        boxes[8]->m_box = Rect(100, 100, 130, 140);    // turned below: the sorted corners stay
        if (odd) {
            boxes.push_back(new testBox(Rect(90, 80, 10, 20)));
            boxes.push_back(new testBox(Rect()));
        }
        kdtree t(nullptr);
        for (testBox* b : boxes)
            t.insert(b);
        EXPECT_FALSE(t.builtAsNow()) << "queued, not built";
        t.build();
        ASSERT_TRUE(t.builtAsNow());
        const auto built = slotsOf(t);
        int largest = 0;
        for (const testBox* b : boxes)
            largest = std::max(largest, int(std::max(int64_t(b->m_box.x2) - b->m_box.x1,
                                                     int64_t(b->m_box.y2) - b->m_box.y1)));
        EXPECT_EQ(t.builtExtent(), largest);

        kdtree shuffled(nullptr);
        std::vector<testBox*> order = boxes;
        std::shuffle(order.begin(), order.end(), rng);
        for (testBox* b : order)
            shuffled.insert(b);
        shuffled.build();
        EXPECT_EQ(slotsOf(shuffled), built);
        shuffled.clear(false);
        ASSERT_TRUE(t.rebuild());
        EXPECT_EQ(slotsOf(t), built);

        testBox* extra = new testBox(Rect(1, 1, 2, 2));
        const std::vector<std::pair<const char*, std::function<void()>>> changes = {
            {"moved in place", [&] { boxes[7]->m_box.x2 += 3; }},
            {"corners turned in place", [&] { std::swap(boxes[8]->m_box.x1, boxes[8]->m_box.x2); }},
            {"removed", [&] { t.remove(boxes[9]); }},
            {"inserted", [&] { t.insert(extra); }},
        };
        for (const auto& [what, change] : changes) {
            change();
            EXPECT_FALSE(t.builtAsNow()) << what;
            if (t.upToDate())
                t.rebuild();
            else
                t.build();
            EXPECT_TRUE(t.builtAsNow()) << what;
        }
        delete boxes[9];
    }
}

// Random inserts, removes and searches against brute force, with and without
// level trees.
// The nodes that walk visits.
uint64_t visitedByWalk(const kdtree& t, unsigned i, int parent, const Rect& q)
{
    const int k = (parent + 1) & 3;
    const cdb::kdnode& n = t.nodes()[i];
    const int lo = k & 1 ? q.y1 : q.x1;
    const int hi = k & 1 ? q.y2 : q.x2;
    uint64_t visited = 1;
    if (2 * i < t.nodeCount() && n.m_k[0] <= hi && lo <= n.m_k[1])
        visited += visitedByWalk(t, 2 * i, k, q);
    if (2 * i + 1 < t.nodeCount() && n.m_k[2] <= hi && lo <= n.m_k[3])
        visited += visitedByWalk(t, 2 * i + 1, k, q);
    return visited;
}

// Moves re-key the object as the database does: out of the index and back in,
// or in place followed by a build (rebuild of a built tree). Some new boxes
// have their corners the other way round. On a built tree the hits must come
// in the very order of the walk by the objects' own boxes.
TEST(kdtree, windowQueriesFollowMovesAndKeepTheirOrder)
{
    for (bool levels : {false, true}) {
        std::mt19937 rng(levels ? 21 : 22);
        kdtree t(nullptr);
        t.setLevelMode(levels);
        std::vector<dbObj*> live = fill(t, rng, levels ? 12000 : 3000, 20000);
        int ordered = 0;
        for (int step = 0; step < 2000; ++step) {
            const int op = int(rng() % 10);
            if (op < 2) {
                auto* o = new testBox(randomBox(rng, 20000));
                t.insert(o);
                live.push_back(o);
            } else if (op < 3 && !live.empty()) {
                size_t k = rng() % live.size();
                t.remove(live[k]);
                delete live[k];
                live[k] = live.back();
                live.pop_back();
            } else if (op < 6 && !live.empty()) {
                auto* o = static_cast<testBox*>(live[rng() % live.size()]);
                Rect b = randomBox(rng, 20000);
                if (rng() % 4 == 0)
                    std::swap(b.x1, b.x2);
                if (rng() % 8 == 0) {
                    o->m_box = b;
                    if (t.upToDate())
                        t.rebuild();
                    else
                        t.build();
                } else {
                    t.remove(o);
                    o->m_box = b;
                    t.insert(o);
                }
            } else {
                Rect q = randomBox(rng, 20000);
                q.x2 += int(rng() % 3000);
                const int minSize = int(rng() % 3) - 1;
                if (rng() % 3 == 0)
                    t.prepare();
                dbObjList<dbObj> l;
                unsigned found = 0;
                t.search(&l, q, found, minSize);
                // Still built after the search: it walked the node array alone.
                const bool built = t.upToDate();
                ASSERT_EQ(found, unsigned(l.count()));
                ASSERT_EQ(sorted(l), bruteForce(live, q, minSize)) << "step " << step;
                if (built && t.nodeCount() > 1) {
                    std::vector<dbObj*> walk;
                    walkByObjects(t, 1, 3, q, minSize, walk);
                    ASSERT_EQ(std::vector<dbObj*>(l.begin(), l.end()), walk) << "step " << step;
                    ++ordered;
                }
            }
        }
        EXPECT_GT(ordered, 20);
        ASSERT_EQ(search(t, Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), -1), sorted(live));
    }
}

// Windows from a point to the whole plane: the larger ones hold whole
// subtrees, which the search walks without testing extents, also through
// slots emptied by removes and, in one tree, past objects whose box is the
// empty box or has its corners the other way round (in the other every box
// passes the size rule of a negative minimum, and whole subtrees are taken
// without reading a box). Hits and their order are those of the walk by the
// objects' own boxes; the statistics count the same nodes.
TEST(kdtree, windowsOfEverySizeKeepTheWalkOrderInsideWholeSubtrees)
{
    for (bool odd : {true, false}) {
        std::mt19937 rng(odd ? 31 : 32);
        kdtree t(nullptr);
        std::vector<dbObj*> live = fill(t, rng, 5000, 20000);
        if (!odd)
            for (dbObj* o : live)
                static_cast<testBox*>(o)->m_box.x2 += 1;
        live.push_back(new testBox(odd ? Rect() : Rect(1, 1, 2, 2)));
        live.push_back(new testBox(odd ? Rect(900, 900, 100, 100) : Rect(100, 100, 900, 900)));
        t.insert(live[live.size() - 2]);
        t.insert(live.back());
        t.prepare();
        for (int k = 0; k < 400; ++k) {
            const size_t j = rng() % (live.size() - 2);
            t.remove(live[j]);
            delete live[j];
            live[j] = live[live.size() - 3];
            live.erase(live.end() - 3);
        }
        ASSERT_TRUE(t.upToDate());
        ASSERT_GT(t.deadCount(), 0);
        for (int side : {0, 10, 300, 2000, 8000, 20000}) {
            for (int n = 0; n < 20; ++n) {
                const int x = int(rng() % 20000), y = int(rng() % 20000);
                for (const Rect& q : {Rect(x, y, x + side, y + side), Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)}) {
                    for (int minSize : {-1, 0, 40}) {
                        cdb::treeStats stats;
                        cdb::treeStatsGet(stats, true);
                        cdb::treeStatsEnable(true);
                        dbObjList<dbObj> l;
                        unsigned found = 0;
                        t.search(&l, q, found, minSize);
                        cdb::treeStatsEnable(false);
                        cdb::treeStatsGet(stats, true);
                        ASSERT_TRUE(t.upToDate());
                        std::vector<dbObj*> walk;
                        walkByObjects(t, 1, 3, q, minSize, walk);
                        ASSERT_EQ(std::vector<dbObj*>(l.begin(), l.end()), walk) << side << " " << minSize;
                        ASSERT_EQ(sorted(l), bruteForce(live, q, minSize));
                        ASSERT_EQ(found, unsigned(walk.size()));
                        ASSERT_EQ(stats[cdb::treeStats::NodesVisited], visitedByWalk(t, 1, 3, q));
                    }
                }
            }
        }
        t.clear(false);
        for (dbObj* o : live)
            delete o;
    }
}

// Objects whose box was the empty box when the tree was built (a group
// before its members) and that got a box later without leaving the index:
// every window finds them by the box they have now, in the walk's order,
// whether the window is a point, holds whole subtrees or the whole plane.
TEST(kdtree, objectsWhoseBoxWasEmptyAtTheBuildAreTestedByTheirBoxNow)
{
    std::mt19937 rng(41);
    kdtree t(nullptr);
    std::vector<dbObj*> live = fill(t, rng, 4000, 20000);
    std::vector<testBox*> late;
    for (int j = 0; j < 12; ++j) {
        late.push_back(new testBox(Rect()));
        t.insert(late.back());
        live.push_back(late.back());
    }
    t.prepare();
    ASSERT_TRUE(t.upToDate());
    for (size_t j = 0; j < late.size(); ++j)
        late[j]->m_box = j % 4 == 3 ? Rect() : randomBox(rng, 20000);
    late[0]->m_box = Rect(100, 100, 19000, 19000);
    for (int side : {0, 40, 2000, 20000}) {
        for (int n = 0; n < 30; ++n) {
            const int x = int(rng() % 20000), y = int(rng() % 20000);
            const Rect q = n == 0 ? Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX) : Rect(x, y, x + side, y + side);
            for (int minSize : {-1, 0, 40}) {
                dbObjList<dbObj> l;
                unsigned found = 0;
                t.search(&l, q, found, minSize);
                std::vector<dbObj*> walk;
                walkByObjects(t, 1, 3, q, minSize, walk);
                ASSERT_EQ(std::vector<dbObj*>(l.begin(), l.end()), walk) << side << " " << minSize;
                ASSERT_EQ(sorted(l), bruteForce(live, q, minSize));
                ASSERT_EQ(found, unsigned(walk.size()));
            }
        }
    }
    // Removed by its new box, it is gone; one whose box is empty again is
    // found by no window.
    t.remove(late[0]);
    delete late[0];
    live.erase(std::find(live.begin(), live.end(), late[0]));
    for (const Rect& q : {Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), Rect(100, 100, 101, 101)})
        ASSERT_EQ(search(t, q, -1), bruteForce(live, q, -1));
    t.clear(false);
    for (dbObj* o : live)
        delete o;
}

// The guess that picks the branch-free hit tests: a few odd boxes among many
// ordinary ones (the empty box, one far larger than the field, the whole
// plane, one with its corners the other way round) must not change it for
// any window; nor do they change any answer.
TEST(kdtree, estimateOfManyHitsIgnoresAFewOddBoxes)
{
    std::mt19937 rng(43);
    const struct {
        Rect window;
        bool many;
    } cases[] = {
        {Rect(0, 0, 20000, 20000), true},       // the whole field
        {Rect(5000, 5000, 9000, 9000), true},   // about 400 boxes
        {Rect(7000, 7000, 7000, 7000), false},  // a point
        {Rect(7000, 7000, 7100, 7100), false},  // a handful
        {Rect(40000, 0, 90000, 20000), false},  // wide, but beside the field
        {Rect(9000, 9000, 5000, 5000), false},  // corners the other way round
        {Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), true},
    };
    const Rect odd[] = {Rect(), Rect(INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2),
                        Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), Rect(3000, 3000, -3000, -3000)};
    for (int extra = -1; extra < int(std::size(odd)); ++extra) {
        kdtree t(nullptr);
        std::vector<dbObj*> objs = fill(t, rng, 10000, 20000);
        if (extra >= 0) {
            objs.push_back(new testBox(odd[extra]));
            t.insert(objs.back());
        }
        t.prepare();
        for (const auto& c : cases) {
            EXPECT_EQ(t.expectManyHits(c.window), c.many)
                << "odd box " << extra << " window " << c.window.x1 << " " << c.window.y1;
            // Whichever way the slots are tested, the answer is the walk's.
            for (int minSize : {-1, 0}) {
                dbObjList<dbObj> l;
                unsigned found = 0;
                t.search(&l, c.window, found, minSize);
                std::vector<dbObj*> walk;
                walkByObjects(t, 1, 3, c.window, minSize, walk);
                ASSERT_EQ(std::vector<dbObj*>(l.begin(), l.end()), walk) << extra;
                ASSERT_EQ(sorted(l), bruteForce(objs, c.window, minSize)) << extra;
            }
        }
    }
    kdtree none(nullptr);
    none.insert(new testBox(Rect()));
    none.prepare();
    EXPECT_FALSE(none.expectManyHits(Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)));
}

TEST(kdtree, randomWorkloadMatchesBruteForce)
{
    for (bool levels : {false, true}) {
        std::mt19937 rng(levels ? 11 : 12);
        kdtree t(nullptr);
        t.setLevelMode(levels);
        // Level trees only live while the queue stays under the scan limit:
        // they need a tree of more than 16 x 512 objects.
        std::vector<dbObj*> live = fill(t, rng, levels ? 16000 : 1500, 20000);
        std::set<int> sawStates;
        for (int step = 0; step < 3000; ++step) {
            int op = int(rng() % 10);
            if (op < (levels ? 5 : 4)) {
                auto* o = new testBox(randomBox(rng, 20000));
                t.insert(o);
                live.push_back(o);
            } else if (op < 7 && !live.empty()) {
                size_t k = rng() % live.size();
                t.remove(live[k]);
                delete live[k];
                live[k] = live.back();
                live.pop_back();
            } else {
                Rect q = randomBox(rng, 20000);
                q.x2 += int(rng() % 3000);
                int minSize = int(rng() % 3) - 1;
                ASSERT_EQ(search(t, q, minSize), bruteForce(live, q, minSize)) << "step " << step;
                sawStates.insert(t.upToDate() ? 0 : t.levels().empty() ? 1 : 2);
            }
        }
        EXPECT_TRUE(sawStates.count(0));
        EXPECT_TRUE(sawStates.count(1) || sawStates.count(2));
        if (levels) {
            EXPECT_TRUE(sawStates.count(2));
        }
        ASSERT_EQ(search(t, Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), -1), sorted(live));
    }
}

TEST(kdtree, scanLimitDecidesBetweenScanningAndBuilding)
{
    std::mt19937 rng(3);
    kdtree t(nullptr);
    std::vector<dbObj*> all = fill(t, rng, 1000, 5000);
    t.build();
    EXPECT_EQ(t.nodeCount(), 1001u);
    EXPECT_EQ(t.scanLimit(), 256u);
    auto more = fill(t, rng, 200, 5000);
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_TRUE(t.usePending());
    Rect q(1000, 1000, 3000, 3000);
    EXPECT_EQ(search(t, q, 0), bruteForce(all, q, 0));
    EXPECT_FALSE(t.upToDate());
    EXPECT_EQ(t.pendingCount(), 200u);

    more = fill(t, rng, 100, 5000);
    all.insert(all.end(), more.begin(), more.end());
    EXPECT_FALSE(t.usePending());
    EXPECT_EQ(search(t, q, 0), bruteForce(all, q, 0));
    EXPECT_TRUE(t.upToDate());
    EXPECT_EQ(t.nodeCount(), 1301u);

    kdtree big(nullptr);
    fill(big, rng, 10000, 5000);
    big.build();
    EXPECT_EQ(big.scanLimit(), 625u);
}

TEST(kdtree, deadSlotsTriggerARebuildAboveOneTenth)
{
    for (int removed : {10, 11}) {
        kdtree t(nullptr);
        std::vector<dbObj*> objs;
        for (int i = 0; i < 100; ++i) {
            objs.push_back(new testBox(Rect(i * 10, 0, i * 10 + 5, 5)));
            t.insert(objs.back());
        }
        t.build();
        for (int i = 0; i < removed; ++i) {
            t.remove(objs[i * 7]);
            delete objs[i * 7];
        }
        EXPECT_EQ(t.deadCount(), removed);
        EXPECT_EQ(search(t, Rect(0, 0, 50, 5), 0).size(), 5u);
        EXPECT_EQ(t.deadCount(), removed == 11 ? 0 : 10);
        EXPECT_EQ(t.nodeCount(), removed == 11 ? 90u : 101u);
        if (removed == 11)
            expectComplete(t);
    }
}

TEST(kdtree, identicalBoxesAreAllFoundAndRemovable)
{
    kdtree t(nullptr);
    std::vector<dbObj*> same;
    for (int i = 0; i < 50; ++i) {
        same.push_back(new testBox(Rect(0, 0, 10, 10)));
        t.insert(same[i]);
    }
    EXPECT_EQ(search(t, Rect(5, 5, 6, 6), 0), sorted(same));
    for (int i = 0; i < 50; i += 2) {
        t.remove(same[i]);
        delete same[i];
    }
    EXPECT_EQ(t.deadCount(), 25); // each found by descent, none lost
    std::vector<dbObj*> rest;
    for (int i = 1; i < 50; i += 2)
        rest.push_back(same[i]);
    EXPECT_EQ(search(t, Rect(5, 5, 6, 6), 0), sorted(rest));
}

TEST(kdtree, removeFindsObjectsWhoseBoxMovedAndIgnoresStrangers)
{
    kdtree t(nullptr);
    std::vector<testBox*> objs;
    for (int i = 0; i < 64; ++i) {
        objs.push_back(new testBox(Rect(i, i, i + 3, i + 3)));
        t.insert(objs.back());
    }
    t.build();
    objs[40]->m_box = Rect(-500, -500, -400, -400);
    t.remove(objs[40]);
    EXPECT_EQ(t.deadCount(), 1);
    delete objs[40];

    testBox stranger(Rect(1, 1, 2, 2));
    t.remove(&stranger);
    EXPECT_EQ(t.deadCount(), 1);
    // Queued objects leave the queue.
    auto* queued = new testBox(Rect(0, 0, 1, 1));
    t.insert(queued);
    t.remove(queued);
    EXPECT_EQ(t.pendingCount(), 0u);
    delete queued;
}

std::vector<dbObj*> walkQueue(kdtree& t)
{
    kdtree::iterator it(&t);
    std::vector<dbObj*> seen;
    while (dbObj* o = it.next())
        seen.push_back(o);
    return seen;
}

// Queued objects removed oldest first, newest first or at random, then more
// queued and removed: a tree never built walks the rest in the order they
// were queued; one built before hands the queued hits of a scan over in
// that order, after its own; both answer as brute force does.
TEST(kdtree, queuedObjectsLeaveInAnyOrderAndTheRestKeepTheirOrder)
{
    enum removeOrder { oldestFirst, newestFirst, atRandom };
    for (bool builtBefore : {false, true}) {
        for (removeOrder order : {oldestFirst, newestFirst, atRandom}) {
            SCOPED_TRACE(std::to_string(int(builtBefore)) + " " + std::to_string(int(order)));
            std::mt19937 rng(unsigned(order) + (builtBefore ? 10 : 0));
            kdtree t(nullptr);
            std::vector<dbObj*> built;
            if (builtBefore) {
                built = fill(t, rng, 40000, 20000); // scan limit 2500
                t.build();
            }
            std::vector<dbObj*> queue = fill(t, rng, 2400, 20000);
            std::vector<dbObj*> leaving = queue;
            if (order == newestFirst)
                std::reverse(leaving.begin(), leaving.end());
            else if (order == atRandom)
                std::shuffle(leaving.begin(), leaving.end(), rng);
            leaving.resize(2000);
            auto check = [&](const char* when) {
                ASSERT_EQ(t.pendingCount(), queue.size()) << when;
                if (!builtBefore) {
                    ASSERT_EQ(walkQueue(t), queue) << when;
                    return;
                }
                const int x = int(rng() % 15000), y = int(rng() % 15000);
                const Rect w(x, y, x + 5000, y + 5000);
                dbObjList<dbObj> l;
                unsigned found = 0;
                t.search(&l, w, found, 0);
                ASSERT_FALSE(t.upToDate()) << when;
                std::vector<dbObj*> all = built;
                all.insert(all.end(), queue.begin(), queue.end());
                const std::vector<dbObj*> hits(l.begin(), l.end());
                ASSERT_EQ(sorted(hits), bruteForce(all, w, 0)) << when;
                std::vector<dbObj*> queuedHits;
                for (dbObj* o : queue)
                    if (touches(o->bBox(), w, 0))
                        queuedHits.push_back(o);
                ASSERT_LE(queuedHits.size(), hits.size());
                ASSERT_TRUE(std::equal(queuedHits.begin(), queuedHits.end(), hits.end() - ptrdiff_t(queuedHits.size())))
                    << when;
            };
            for (size_t k = 0; k < leaving.size(); ++k) {
                t.remove(leaving[k]);
                queue.erase(std::find(queue.begin(), queue.end(), leaving[k]));
                delete leaving[k];
                if (k % 97 == 0)
                    check("removing");
            }
            check("removed");
            std::vector<dbObj*> more = fill(t, rng, 300, 20000);
            queue.insert(queue.end(), more.begin(), more.end());
            for (size_t k = 0; k < 200; ++k) {
                dbObj* o = queue[(k * 7919) % queue.size()];
                t.remove(o);
                queue.erase(std::find(queue.begin(), queue.end(), o));
                delete o;
            }
            check("queued again and removed");
            std::vector<dbObj*> all = built;
            all.insert(all.end(), queue.begin(), queue.end());
            ASSERT_EQ(search(t, Rect(0, 0, 30000, 30000), -1), sorted(all));
        }
    }
    // An object queued twice leaves by its newest entry first, also when
    // that entry lies deep in the queue.
    kdtree t(nullptr);
    std::mt19937 rng(5);
    testBox twice(Rect(1, 1, 2, 2));
    t.insert(&twice);
    std::vector<dbObj*> queue = fill(t, rng, 100, 1000);
    t.insert(&twice);
    std::vector<dbObj*> after = fill(t, rng, 100, 1000);
    queue.insert(queue.begin(), &twice);
    queue.insert(queue.end(), after.begin(), after.end());
    t.remove(&twice);
    EXPECT_EQ(walkQueue(t), queue);
    t.remove(&twice);
    queue.erase(queue.begin());
    EXPECT_EQ(walkQueue(t), queue);
    t.remove(&twice);
    EXPECT_EQ(walkQueue(t), queue);
}

// Queued objects removed in level mode as well as outside it, on a tree
// built before, in three orders, some twice in a row, while searches
// interleave: every search answers as brute force does, the levels' ranges
// stay in order within what they cover, and once most are gone the rest
// are walked and found. New objects queued at addresses the freed ones
// left (in no rising order) are removed in the same orders.
TEST(kdtree, queuedRemovalsInLevelModeAndOutKeepEveryAnswer)
{
    enum removeOrder { oldestFirst, newestFirst, atRandom };
    for (bool levels : {false, true}) {
        for (removeOrder order : {oldestFirst, newestFirst, atRandom}) {
            SCOPED_TRACE(std::to_string(int(levels)) + " " + std::to_string(int(order)));
            std::mt19937 rng(unsigned(order) * 7 + (levels ? 3 : 0));
            kdtree t(nullptr);
            t.setLevelMode(levels);
            // Scan limit 4000: the searches below scan the queue and its
            // levels instead of building.
            std::vector<dbObj*> built = fill(t, rng, 64000, 60000);
            t.build();
            std::vector<dbObj*> gone;
            std::vector<dbObj*> queue;
            auto check = [&](const char* when) {
                ASSERT_EQ(t.pendingCount(), queue.size()) << when;
                size_t from = 0;
                for (const kdtree::Level& l : t.levels()) {
                    ASSERT_LE(from, l.m_first) << when;
                    ASSERT_LT(l.m_first, l.m_end) << when;
                    from = l.m_end;
                }
                ASSERT_LE(from, t.coveredCount()) << when;
                std::vector<dbObj*> all = built;
                all.insert(all.end(), queue.begin(), queue.end());
                for (int w = 0; w < 3; ++w) {
                    const int x = int(rng() % 50000), y = int(rng() % 50000);
                    const Rect q(x, y, x + 10000, y + 10000);
                    ASSERT_EQ(search(t, q, 0), bruteForce(all, q, 0)) << when;
                }
                ASSERT_FALSE(t.upToDate()) << when;
            };
            for (int round = 0; round < 2; ++round) {
                std::vector<dbObj*> more = fill(t, rng, 3000, 60000);
                queue.insert(queue.end(), more.begin(), more.end());
                ASSERT_EQ(t.levels().empty(), !levels);
                std::vector<dbObj*> leaving = more;
                if (order == newestFirst)
                    std::reverse(leaving.begin(), leaving.end());
                else if (order == atRandom)
                    std::shuffle(leaving.begin(), leaving.end(), rng);
                leaving.resize(2800);
                for (size_t k = 0; k < leaving.size(); ++k) {
                    t.remove(leaving[k]);
                    if (k % 7 == 0)
                        t.remove(leaving[k]);
                    if (k % 50 == 0) {
                        // One built before leaves the tree among them.
                        t.remove(built.back());
                        gone.push_back(built.back());
                        built.pop_back();
                    }
                    queue.erase(std::find(queue.begin(), queue.end(), leaving[k]));
                    if (k % 401 == 0)
                        check("removing");
                    if (k % 13 == 0) {
                        // Removing one already gone changes nothing, also
                        // once others have gone since.
                        t.remove(leaving[k / 2]);
                        ASSERT_EQ(t.pendingCount(), queue.size());
                    }
                }
                check("removed");
                for (dbObj* o : leaving)
                    delete o;
            }
            std::vector<dbObj*> all = built;
            all.insert(all.end(), queue.begin(), queue.end());
            ASSERT_EQ(search(t, Rect(0, 0, 70000, 70000), -1), sorted(all));
            ASSERT_EQ(walkQueue(t).size(), all.size());
            for (dbObj* o : gone)
                delete o;
            t.clear(true);
        }
    }
}

// Filing moved objects anew together ends as removing and inserting each in
// turn would: the same walk order and the same hits, whether the objects
// were queued, built into the tree or both, and with level trees.
TEST(kdtree, refileMatchesRemoveThenInsertOneByOne)
{
    struct scenario {
        const char* name;
        bool buildFirst;
        bool levels;
    };
    for (const scenario& sc : {scenario{"queued", false, false}, scenario{"built and queued", true, false},
                               scenario{"levels", true, true}}) {
        std::mt19937 rng(11);
        kdtree one(nullptr), all(nullptr);
        one.setLevelMode(sc.levels);
        all.setLevelMode(sc.levels);
        std::vector<testBox*> a, b;
        auto add = [&](int n) {
            for (int i = 0; i < n; ++i) {
                const Rect box = randomBox(rng, 50000);
                a.push_back(new testBox(box));
                b.push_back(new testBox(box));
                one.insert(a.back());
                all.insert(b.back());
            }
        };
        add(3000);
        if (sc.buildFirst) {
            one.build();
            all.build();
            add(1500);
        }
        // Every third object moves, visited in a shuffled order; a stranger
        // the trees do not hold is left out.
        std::vector<size_t> order(a.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<dbObj*> moved;
        testBox stranger(Rect(0, 0, 5, 5));
        for (size_t i : order) {
            if (i % 3 != 0)
                continue;
            const Rect box = randomBox(rng, 50000);
            a[i]->m_box = b[i]->m_box = box;
            one.remove(a[i]);
            one.insert(a[i]);
            moved.push_back(b[i]);
            if (moved.size() == 100)
                moved.push_back(&stranger);
        }
        const std::vector<dbObj*> held = all.refile(moved);
        EXPECT_EQ(held.size(), moved.size() - 1) << sc.name;
        EXPECT_EQ(std::find(held.begin(), held.end(), &stranger), held.end()) << sc.name;
        EXPECT_EQ(all.pendingCount(), one.pendingCount()) << sc.name;
        EXPECT_EQ(all.deadCount(), one.deadCount()) << sc.name;

        std::map<const dbObj*, size_t> indexA, indexB;
        for (size_t i = 0; i < a.size(); ++i) {
            indexA[a[i]] = i;
            indexB[b[i]] = i;
        }
        const Rect q(10000, 10000, 30000, 30000);
        std::vector<size_t> hitsA, hitsB;
        for (dbObj* o : search(one, q, 0))
            hitsA.push_back(indexA[o]);
        for (dbObj* o : search(all, q, 0))
            hitsB.push_back(indexB[o]);
        std::sort(hitsA.begin(), hitsA.end());
        std::sort(hitsB.begin(), hitsB.end());
        EXPECT_EQ(hitsA, hitsB) << sc.name;
        std::vector<size_t> walkA, walkB;
        kdtree::iterator itA(&one), itB(&all);
        while (dbObj* o = itA.next())
            walkA.push_back(indexA[o]);
        while (dbObj* o = itB.next())
            walkB.push_back(indexB[o]);
        EXPECT_EQ(walkA.size(), a.size()) << sc.name;
        EXPECT_EQ(walkA, walkB) << sc.name;
    }
}

TEST(kdtree, levelTreesFormEvery512AndMergeLikeACounter)
{
    std::mt19937 rng(5);
    kdtree t(nullptr);
    t.setLevelMode(true);
    std::vector<dbObj*> all = fill(t, rng, 30000, 100000); // node count 30001: limit 1875
    t.build();
    auto burst = fill(t, rng, 511, 100000);
    EXPECT_TRUE(t.levels().empty());
    auto one = fill(t, rng, 1, 100000);
    ASSERT_EQ(t.levels().size(), 1u);
    EXPECT_EQ(t.levels()[0].m_end - t.levels()[0].m_first, 512u);
    EXPECT_EQ(t.coveredCount(), 512u);
    auto next = fill(t, rng, 512, 100000);
    ASSERT_EQ(t.levels().size(), 1u);
    EXPECT_EQ(t.levels()[0].m_end - t.levels()[0].m_first, 1024u);
    ASSERT_NE(t.levels()[0].m_tree, nullptr);
    EXPECT_EQ(t.levels()[0].m_tree->nodeCount(), 1025u);
    auto tail = fill(t, rng, 600, 100000);
    EXPECT_EQ(t.levels().size(), 2u);
    for (auto* v : {&burst, &one, &next, &tail})
        all.insert(all.end(), v->begin(), v->end());

    Rect q(20000, 20000, 60000, 60000);
    EXPECT_EQ(search(t, q, 0), bruteForce(all, q, 0));
    EXPECT_FALSE(t.upToDate());

    // Removing queued objects keeps the levels consistent.
    for (int i = 0; i < 300; ++i) {
        size_t k = all.size() - 1 - size_t(rng() % 2000);
        t.remove(all[k]);
        delete all[k];
        all.erase(all.begin() + ptrdiff_t(k));
    }
    EXPECT_EQ(search(t, q, 0), bruteForce(all, q, 0));

    t.setLevelMode(false);
    EXPECT_TRUE(t.levels().empty());
    EXPECT_EQ(t.coveredCount(), 0u);
    EXPECT_EQ(search(t, q, 0), bruteForce(all, q, 0));
}

TEST(kdtree, hierarchicalHitsCarryCellViewAndTransform)
{
    auto* cv = reinterpret_cast<cdb::cellView*>(0x1000);
    kdtree t(cv);
    auto* a = new testBox(Rect(0, 0, 10, 10));
    t.insert(a);
    t.insert(new testBox(Rect(50, 50, 60, 60)));
    cdb::transform place(R90, 1.0, cdb::Point(100, 0));
    dbObjList<cdb::dbHierObj> hits;
    unsigned found = 0;
    t.search(&hits, place, Rect(0, 0, 5, 5), found, 0);
    ASSERT_EQ(found, 1u);
    cdb::dbHierObj* h = *hits.begin();
    EXPECT_EQ(h->m_obj, a);
    EXPECT_EQ(h->m_cellView, cv);
    EXPECT_EQ(h->m_transform.tx, 100);
    EXPECT_EQ(h->m_transform.m1, 1);
    delete h;
}

TEST(kdtree, iteratorClearUsageAndKeys)
{
    std::mt19937 rng(9);
    kdtree t(nullptr);
    auto objs = fill(t, rng, 40, 1000);
    {
        kdtree::iterator it(&t); // never built: walks the queue
        std::vector<dbObj*> seen;
        while (dbObj* o = it.next())
            seen.push_back(o);
        EXPECT_EQ(sorted(seen), sorted(objs));
        EXPECT_FALSE(t.upToDate());
    }
    EXPECT_EQ(t.vmusage(), 40u);
    t.cacheKeys();
    t.build();
    t.remove(objs[3]);
    delete objs[3];
    objs.erase(objs.begin() + 3);
    {
        kdtree::iterator it(&t); // rebuilds away the dead slot
        std::vector<dbObj*> seen;
        while (dbObj* o = it.next())
            seen.push_back(o);
        EXPECT_EQ(sorted(seen), sorted(objs));
        EXPECT_EQ(t.deadCount(), 0);
    }
    EXPECT_EQ(t.vmusage(), unsigned(40 * sizeof(cdb::kdnode)));
    t.clear(true);
    EXPECT_EQ(t.nodeCount(), 0u);
    EXPECT_FALSE(t.upToDate());
    EXPECT_EQ(t.getCellView(), nullptr);
    EXPECT_TRUE(search(t, Rect(0, 0, 1000, 1000), -1).empty());
}

// Objects a tree deletes go back highest address first, so that the next
// ones made of their size come one after another in memory: for a few
// objects and for thousands, queued and built in no order, at addresses
// spread by other objects made between them.
TEST(kdtree, deletedObjectsAreMadeAgainInRisingAddressOrder)
{
    for (int n : {100, 20000}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(static_cast<unsigned>(n));
        std::vector<testBox*> made, between;
        for (int i = 0; i < n; ++i) {
            made.push_back(new testBox(randomBox(rng, 100000)));
            if (i % 3 == 0)
                between.push_back(new testBox(Rect()));
        }
        std::shuffle(made.begin(), made.end(), rng);
        kdtree t(nullptr);
        for (size_t i = 0; i < made.size(); ++i) {
            t.insert(made[i]);
            if (i == made.size() / 2)
                t.build();
        }
        t.clear(true);
        std::vector<testBox*> again;
        for (int i = 0; i < n; ++i)
            again.push_back(new testBox(Rect()));
        EXPECT_TRUE(std::is_sorted(again.begin(), again.end(), std::less<testBox*>()));
        std::sort(made.begin(), made.end());
        std::vector<testBox*> sortedAgain = again;
        std::sort(sortedAgain.begin(), sortedAgain.end());
        EXPECT_EQ(sortedAgain, made);
        for (testBox* o : again)
            delete o;
        for (testBox* o : between)
            delete o;
    }
}

// A queue past the size that is mapped apart (grown by inserts one by one,
// by a size hint and by a run of inserts at once) keeps every entry in
// order, and the tree built from it answers as brute force does.
TEST(kdtree, aQueueMappedApartKeepsItsEntries)
{
    std::mt19937 rng(21);
    kdtree t(nullptr);
    const int n = int(cdb::kdQueueRoom::ownMapping / sizeof(cdb::kdnode)) + 1000;
    std::vector<dbObj*> objs = fill(t, rng, n, 1000000);
    t.sizeHint(2 * std::size_t(n));
    std::vector<dbObj*> more;
    for (int i = 0; i < 5000; ++i)
        more.push_back(new testBox(randomBox(rng, 1000000)));
    t.insert(more.data(), more.size());
    objs.insert(objs.end(), more.begin(), more.end());
    {
        kdtree::iterator it(&t);
        std::vector<dbObj*> seen;
        while (dbObj* o = it.next())
            seen.push_back(o);
        EXPECT_EQ(seen, objs);
    }
    for (const Rect& q : {Rect(0, 0, 20000, 20000), Rect(500000, 400000, 530000, 410000)})
        EXPECT_EQ(search(t, q, 0), bruteForce(objs, q, 0));
    t.clear(true);
}

std::vector<std::string> s_treeLines;
void collectTreeLine(const char* line) { s_treeLines.emplace_back(line); }

TEST(kdtree, printTreeWalksEverySlot)
{
    db::logCallback saved = db::m_logNoPrompt;
    db::m_logNoPrompt = collectTreeLine;
    s_treeLines.clear();
    kdtree t(nullptr);
    for (int i = 0; i < 3; ++i)
        t.insert(new testBox(Rect(i * 10, 0, i * 10 + 5, 5)));
    t.build();
    t.printTree();
    db::m_logNoPrompt = saved;
    ASSERT_EQ(s_treeLines.size(), 9u);
    EXPECT_EQ(s_treeLines[0], "\nPrint tree:\n");
    EXPECT_EQ(s_treeLines[1], "# INFO: Node id 1, valid = 1, discrim 0, key = (10 0) (15 5), lomin = 0, "
                          "lomax = 5, himin = 20, himax = 25\n");
    EXPECT_EQ(s_treeLines[2], "Descend into loson\n");
    EXPECT_EQ(s_treeLines[3].rfind("# INFO: Node id 2, valid = 1, discrim 1, key = (0 0) (5 5)", 0), 0u);
    EXPECT_EQ(s_treeLines[4], "Ascend from loson, id = 1\n");
    EXPECT_EQ(s_treeLines[5], "Descend into hison\n");
    EXPECT_EQ(s_treeLines[7], "Ascend from hison, id = 1\n");
    EXPECT_EQ(s_treeLines[8], "Done print tree\n");
}

// Builds above the parallel threshold give the same tree whether the pool
// has free threads, one thread, or none at all (then the work runs inline).
TEST(kdtree, parallelBalancingMatchesSerialAndSurvivesAFullPool)
{
    const int n = 210000; // both halves of the root above the threshold
    std::mt19937 rng(21);
    std::vector<Rect> boxes;
    for (int i = 0; i < n; ++i)
        boxes.push_back(randomBox(rng, 1000000));
    auto buildOne = [&] {
        auto* t = new kdtree(nullptr);
        for (const Rect& b : boxes)
            t->insert(new testBox(b));
        t->build();
        return t;
    };
    auto keysOf = [](const kdtree* t) {
        std::vector<Rect> out;
        for (unsigned i = 1; i < t->nodeCount(); ++i)
            out.push_back(t->nodes()[i].m_obj->bBox());
        return out;
    };

    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    kdtree* free = buildOne();

    // Fill every thread of the pool with a task that waits. The pool's
    // hand-over of each task, which ThreadSanitizer cannot see, is marked on
    // an address the task reaches without reading what it captured.
    QSemaphore release;
    QSemaphore started;
    static char s_handOver;
    for (int i = 0; i < threads; ++i) {
        QRunnable* task = QRunnable::create([&] {
            KIV_HANDOFF_ACQUIRE(&s_handOver);
            started.release();
            release.acquire();
        });
        KIV_HANDOFF_RELEASE(&s_handOver);
        pool->start(task);
    }
    started.acquire(threads);
    kdtree* full = buildOne();
    release.release(threads);
    pool->waitForDone();

    pool->setMaxThreadCount(1);
    kdtree* single = buildOne();
    pool->setMaxThreadCount(threads);

    EXPECT_EQ(keysOf(free), keysOf(full));
    EXPECT_EQ(keysOf(free), keysOf(single));
    // The slots balanced on the pool hand over their own objects, in the
    // walk's order, for windows small and large and the whole plane (whose
    // subtrees are walked without extent tests).
    auto boxesOf = [](const std::vector<dbObj*>& objs) {
        std::vector<Rect> out;
        for (const dbObj* o : objs)
            out.push_back(o->bBox());
        return out;
    };
    for (const Rect& q : {Rect(400000, 400000, 420000, 420000), Rect(0, 0, 600000, 300000),
                          Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX)}) {
        for (int minSize : {0, -1}) {
            std::vector<Rect> freeHits;
            for (kdtree* t : {free, full}) {
                dbObjList<dbObj> l;
                unsigned found = 0;
                t->search(&l, q, found, minSize);
                std::vector<dbObj*> walk;
                walkByObjects(*t, 1, 3, q, minSize, walk);
                ASSERT_EQ(std::vector<dbObj*>(l.begin(), l.end()), walk);
                if (t == free)
                    freeHits = boxesOf(walk);
                else
                    EXPECT_EQ(boxesOf(walk), freeHits);
            }
            EXPECT_FALSE(freeHits.empty());
        }
    }
    delete free;
    delete full;
    delete single;
}

// After prepare, searches from many threads see the same answers as one
// thread and change nothing in the tree.
TEST(kdtree, concurrentSearchesAfterPrepare)
{
    std::mt19937 rng(31);
    for (bool pending : {false, true}) {
        kdtree t(nullptr);
        t.setLevelMode(pending);
        std::vector<dbObj*> all = fill(t, rng, 20000, 200000);
        t.build();
        if (pending) {
            auto more = fill(t, rng, 1100, 200000);
            all.insert(all.end(), more.begin(), more.end());
            for (int i = 0; i < 50; ++i) {
                t.remove(all[size_t(i) * 13]);
                delete all[size_t(i) * 13];
                all[size_t(i) * 13] = nullptr;
            }
            std::erase(all, nullptr);
        }
        t.prepare();
        EXPECT_EQ(t.upToDate(), !pending);
        std::vector<Rect> queries;
        for (int i = 0; i < 400; ++i) {
            Rect q = randomBox(rng, 200000);
            q.x2 += 3000;
            q.y2 += 3000;
            queries.push_back(q);
        }
        // Some windows take whole subtrees, with a minimum size that every
        // box passes (so that no box is read there) or not.
        for (int i = 0; i < 8; ++i) {
            const int x = int(rng() % 150000), y = int(rng() % 150000);
            queries.push_back(Rect(x, y, x + 50000, y + 50000));
        }
        queries.push_back(Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
        auto minSize = [](size_t i) { return i % 2 ? 0 : -1; };
        std::vector<std::vector<dbObj*>> expected;
        for (size_t i = 0; i < queries.size(); ++i)
            expected.push_back(bruteForce(all, queries[i], minSize(i)));

        std::vector<std::thread> workers;
        std::vector<int> mismatches(8, 0);
        for (int w = 0; w < 8; ++w)
            workers.emplace_back([&, w] {
                for (size_t i = size_t(w); i < queries.size(); i += 3) {
                    dbObjList<dbObj> l;
                    unsigned found = 0;
                    t.search(&l, queries[i], found, minSize(i));
                    if (sorted(l) != expected[i])
                        ++mismatches[size_t(w)];
                }
            });
        for (auto& th : workers)
            th.join();
        EXPECT_EQ(mismatches, std::vector<int>(8, 0));
        EXPECT_EQ(t.upToDate(), !pending);
    }
}

// A level tree that could not be made again for want of memory stays as it
// is until the next remove: searches side by side after prepare() must not
// each make it again and free the same old tree.
TEST(kdtree, aLevelRefreshThatRanOutOfMemoryIsNotRetriedBySearches)
{
    std::mt19937 rng(47);
    kdtree t(nullptr);
    t.setLevelMode(true);
    std::vector<dbObj*> all = fill(t, rng, 20000, 200000);
    t.build();
    auto more = fill(t, rng, 1100, 200000);
    ASSERT_FALSE(t.levels().empty());
    const size_t first = t.levels()[0].m_first;
    // A fifth of the first level's objects go, past the share of emptied
    // slots that makes a level tree again.
    std::vector<dbObj*> gone;
    for (size_t k = 0; k < more.size(); k += 5)
        gone.push_back(more[k]);
    for (dbObj* o : gone) {
        t.remove(o);
        std::erase(more, o);
        delete o;
    }
    all.insert(all.end(), more.begin(), more.end());
    ASSERT_EQ(t.levels()[0].m_first, first);
    const kdtree* stale = t.levels()[0].m_tree;

    dbFailAllocation(1);
    t.prepare();
    const bool failed = dbAllocationFailed();
    dbFailAllocation(0);
    ASSERT_TRUE(failed);
    ASSERT_EQ(t.levels()[0].m_tree, stale);

    const Rect whole(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    const std::vector<dbObj*> expected = bruteForce(all, whole, 0);
    std::vector<std::thread> workers;
    std::vector<int> mismatches(8, 0);
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < 4; ++i)
                if (search(t, whole, 0) != expected)
                    ++mismatches[size_t(w)];
        });
    for (auto& th : workers)
        th.join();
    EXPECT_EQ(mismatches, std::vector<int>(8, 0));
    EXPECT_EQ(t.levels()[0].m_tree, stale);

    // The next remove from a level lets the tree be made again.
    dbObj* last = more.front();
    std::erase(all, last);
    t.remove(last);
    delete last;
    t.prepare();
    EXPECT_NE(t.levels()[0].m_tree, stale);
    EXPECT_EQ(search(t, whole, 0), bruteForce(all, whole, 0));
    t.clear(true);
}

std::vector<dbObj*> walk(kdtree& t)
{
    std::vector<dbObj*> out;
    kdtree::iterator it(&t);
    while (dbObj* o = it.next())
        out.push_back(o);
    std::sort(out.begin(), out.end());
    return out;
}

// A refile or a remove that runs out of memory at any allocation leaves the
// tree holding each of its objects once, found where it now lies.
TEST(kdtree, refileAndRemoveThatRunOutOfMemoryKeepEveryObjectOnce)
{
    const Rect whole(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    for (bool levels : {false, true}) {
        bool failedOnce = true;
        for (long k = 1; failedOnce; ++k) {
            std::mt19937 rng(5);
            kdtree t(nullptr);
            t.setLevelMode(levels);
            std::vector<dbObj*> all = fill(t, rng, 3000, 100000);
            t.build();
            // In level mode these form a level of their own.
            std::vector<dbObj*> more = fill(t, rng, 600, 100000);
            std::vector<dbObj*> moved;
            for (size_t j = 0; j < 50; ++j)
                moved.push_back(all[j * 7]);
            for (size_t j = 0; j < 20; ++j)
                moved.push_back(more[j * 3]);
            moved.push_back(moved.front()); // named twice
            all.insert(all.end(), more.begin(), more.end());
            std::sort(all.begin(), all.end());
            for (size_t j = 0; j + 1 < moved.size(); ++j) {
                auto* b = static_cast<testBox*>(moved[j]);
                b->m_box = Rect(b->m_box.x1 + 1000, b->m_box.y1, b->m_box.x2 + 1000, b->m_box.y2);
            }
            dbFailAllocation(k);
            try {
                t.refile(moved);
            } catch (const std::bad_alloc&) {
            }
            failedOnce = dbAllocationFailed();
            dbFailAllocation(0);
            ASSERT_EQ(walk(t), all) << "refile, levels " << levels << ", allocation " << k;
            if (!failedOnce) {
                for (size_t j = 0; j < 20; ++j) {
                    const Rect b = moved[j]->bBox();
                    std::vector<dbObj*> hits = search(t, b, 0);
                    EXPECT_TRUE(std::binary_search(hits.begin(), hits.end(), moved[j])) << j;
                }
            }
            EXPECT_EQ(search(t, whole, 0), bruteForce(all, whole, 0));
            t.clear(true);
        }
    }
    // A remove from a level whose tree runs out of memory keeps the object
    // in the queue and the level alike; the next remove takes it.
    std::mt19937 rng(3);
    kdtree t(nullptr);
    t.setLevelMode(true);
    std::vector<dbObj*> all = fill(t, rng, 10000, 100000);
    t.build();
    std::vector<dbObj*> more = fill(t, rng, 512, 100000);
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(t.levels().size(), 1u);
    dbObj* victim = more.back();
    dbFailAllocation(1);
    EXPECT_THROW(t.remove(victim), std::bad_alloc);
    dbFailAllocation(0);
    EXPECT_EQ(walk(t), all);
    EXPECT_EQ(search(t, whole, 0), bruteForce(all, whole, 0));
    t.remove(victim);
    std::erase(all, victim);
    delete victim;
    EXPECT_EQ(walk(t), all);
    EXPECT_EQ(search(t, whole, 0), bruteForce(all, whole, 0));
    t.clear(true);
}

TEST(kdtree, pendingLevelsDefaultReachesOnlyNewTrees)
{
    kdtree before(nullptr);
    cdb::kdtreeSetPendingLevels(true);
    kdtree after(nullptr);
    cdb::kdtreeSetPendingLevels(false);
    EXPECT_FALSE(before.levelMode());
    EXPECT_TRUE(after.levelMode());
    EXPECT_FALSE(cdb::kdtreeGetPendingLevels());
}

} // namespace
