// The layer spatial index against Boost.Geometry's R-tree on the same boxes:
// building (with the k-d tree's balancing kept on the calling thread or spread
// over the global thread pool, minimum and median of repetitions) and window
// queries at several selectivities. Also removing objects that were queued
// and never built into the tree, in three orders, at 1e4, 1e5 and 1e6, also
// in level mode: each should take about ten times as long per tenfold.
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "db_KdTree.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_TreeStats.h"

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using bgPoint = bg::model::point<int, 2, bg::cs::cartesian>;
using bgBox = bg::model::box<bgPoint>;
using bgValue = std::pair<bgBox, cdb::dbObj*>;
using bgTree = bgi::rtree<bgValue, bgi::rstar<16>>;

struct benchBox : public cdb::shape {
    explicit benchBox(const cdb::Rect& b) : m_box(b) {}
    cdb::Rect bBox() const override { return m_box; }
    cdb::Rect m_box;
};

// Wire-like boxes at a constant density: on average one box per 100 x 100.
// The objects live on the registry's pages and go with them at exit.
struct boxSet {
    int field = 0;
    std::vector<benchBox*> objects;
    std::vector<bgValue> values;
};

const boxSet& boxes(int n)
{
    static std::map<int, boxSet> s_sets;
    boxSet& set = s_sets[n];
    if (!set.objects.empty())
        return set;
    std::mt19937 rng(n);
    set.field = int(std::sqrt(double(n)) * 100);
    std::uniform_int_distribution<int> pos(0, set.field);
    for (int i = 0; i < n; ++i) {
        const int x = pos(rng), y = pos(rng);
        const bool horizontal = rng() & 1;
        const int len = 20 + int(rng() % 400), width = 10 + int(rng() % 20);
        const cdb::Rect r = horizontal ? cdb::Rect(x, y, x + len, y + width) : cdb::Rect(x, y, x + width, y + len);
        set.objects.push_back(new benchBox(r));
        set.values.push_back({bgBox(bgPoint(r.x1, r.y1), bgPoint(r.x2, r.y2)), set.objects.back()});
    }
    return set;
}

// Query windows whose area is the given share of the field.
std::vector<cdb::Rect> windows(const boxSet& set, double selectivity)
{
    std::mt19937 rng(17);
    const int side = std::max(1, int(set.field * std::sqrt(selectivity)));
    std::uniform_int_distribution<int> pos(0, std::max(0, set.field - side));
    std::vector<cdb::Rect> out(256);
    for (cdb::Rect& r : out) {
        const int x = pos(rng), y = pos(rng);
        r = cdb::Rect(x, y, x + side, y + side);
    }
    return out;
}

void fill(cdb::kdtree& tree, const boxSet& set)
{
    tree.sizeHint(set.objects.size());
    for (benchBox* o : set.objects)
        tree.insert(o);
}

// With parallel off, every pool thread is reserved, so no balancing task can
// start and the whole build runs on the calling thread.
void BM_KdTreeBuild(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    const bool parallel = state.range(1) != 0;
    QThreadPool* pool = QThreadPool::globalInstance();
    const int reserved = parallel ? 0 : pool->maxThreadCount();
    for (int i = 0; i < reserved; ++i)
        pool->reserveThread();
    cdb::kdtree tree(nullptr);
    for (auto _ : state) {
        fill(tree, set);
        tree.build();
        state.PauseTiming();
        tree.clear(false);
        state.ResumeTiming();
    }
    for (int i = 0; i < reserved; ++i)
        pool->releaseThread();
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RTreeBuild(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    for (auto _ : state) {
        bgTree tree(set.values.begin(), set.values.end());
        benchmark::DoNotOptimize(tree.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The objects of set in the order of removal: 0 oldest first, 1 newest
// first, 2 at random.
std::vector<benchBox*> removalOrder(const boxSet& set, int64_t how)
{
    std::vector<benchBox*> order = set.objects;
    if (how == 1)
        std::reverse(order.begin(), order.end());
    else if (how == 2)
        std::shuffle(order.begin(), order.end(), std::mt19937(5));
    return order;
}

// Objects queued and never built into the tree, all removed again:
// range(1) 0 oldest first, 1 newest first, 2 in a random order. Each
// should take about ten times as long per tenfold.
void BM_KdTreeRemoveQueued(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    const std::vector<benchBox*> order = removalOrder(set, state.range(1));
    cdb::kdtree tree(nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        fill(tree, set);
        state.ResumeTiming();
        for (benchBox* o : order)
            tree.remove(o);
    }
    if (tree.pendingCount() != 0)
        state.SkipWithError("objects were left in the queue");
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same in level mode on a tree built before (1e4 objects of their own),
// the queued objects in levels of 512 and more: removing them leaves the
// levels' ranges in place and empties slots of their trees. Filling forms
// the levels, far longer than the removes: a few iterations only.
void BM_KdTreeRemoveQueuedLevels(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    const std::vector<benchBox*> order = removalOrder(set, state.range(1));
    const boxSet& base = boxes(10001);
    cdb::kdtree tree(nullptr);
    tree.setLevelMode(true);
    fill(tree, base);
    tree.build();
    for (auto _ : state) {
        state.PauseTiming();
        for (benchBox* o : set.objects)
            tree.insert(o);
        if (tree.levels().empty())
            state.SkipWithError("no levels were formed");
        state.ResumeTiming();
        for (benchBox* o : order)
            tree.remove(o);
    }
    if (tree.pendingCount() != 0)
        state.SkipWithError("objects were left in the queue");
    tree.clear(false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// range(1): the window's share of the field, in millionths.
void BM_KdTreeQuery(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    const std::vector<cdb::Rect> qs = windows(set, double(state.range(1)) * 1e-6);
    cdb::kdtree tree(nullptr);
    fill(tree, set);
    tree.prepare();
    dbObjList<cdb::dbObj> hits;
    uint64_t total = 0;
    for (auto _ : state)
        for (const cdb::Rect& q : qs) {
            unsigned found = 0;
            tree.search(&hits, q, found, -1);
            total += found;
            hits.clear();
        }
    // One more pass, counted, shows how much of the tree a query walks.
    cdb::treeStats stats;
    cdb::treeStatsGet(stats, true);
    cdb::treeStatsEnable(true);
    for (const cdb::Rect& q : qs) {
        unsigned found = 0;
        tree.search(&hits, q, found, -1);
        hits.clear();
    }
    cdb::treeStatsEnable(false);
    cdb::treeStatsGet(stats, true);
    state.counters["nodes_per_query"] = double(stats[cdb::treeStats::NodesVisited]) / double(qs.size());
    tree.clear(false);
    state.SetItemsProcessed(state.iterations() * int64_t(qs.size()));
    state.counters["hits_per_query"] = double(total) / double(state.iterations() * qs.size());
}

void BM_RTreeQuery(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    const std::vector<cdb::Rect> qs = windows(set, double(state.range(1)) * 1e-6);
    const bgTree tree(set.values.begin(), set.values.end());
    std::vector<bgValue> hits;
    uint64_t total = 0;
    for (auto _ : state)
        for (const cdb::Rect& q : qs) {
            hits.clear();
            tree.query(bgi::intersects(bgBox(bgPoint(q.x1, q.y1), bgPoint(q.x2, q.y2))), std::back_inserter(hits));
            total += hits.size();
        }
    state.SetItemsProcessed(state.iterations() * int64_t(qs.size()));
    state.counters["hits_per_query"] = double(total) / double(state.iterations() * qs.size());
}

// The R-tree's hits for one window handed to the list in batches of 64, as
// the k-d tree hands them.
void rtreeToList(const bgTree& tree, const cdb::Rect& q, dbObjList<cdb::dbObj>& hits)
{
    const bgBox window(bgPoint(q.x1, q.y1), bgPoint(q.x2, q.y2));
    cdb::dbObj* batch[64];
    unsigned n = 0;
    for (auto it = tree.qbegin(bgi::intersects(window)); it != tree.qend(); ++it) {
        batch[n++] = it->second;
        if (n == 64) {
            hits.append(batch, n);
            n = 0;
        }
    }
    hits.append(batch, n);
}

// The R-tree handing its hits over in the database's own list, as a search of
// the cell view must, in batches of 64 as the k-d tree hands them.
void BM_RTreeQueryToList(benchmark::State& state)
{
    const boxSet& set = boxes(int(state.range(0)));
    const std::vector<cdb::Rect> qs = windows(set, double(state.range(1)) * 1e-6);
    const bgTree tree(set.values.begin(), set.values.end());
    dbObjList<cdb::dbObj> hits;
    uint64_t total = 0;
    for (auto _ : state)
        for (const cdb::Rect& q : qs) {
            rtreeToList(tree, q, hits);
            total += unsigned(hits.count());
            hits.clear();
        }
    state.SetItemsProcessed(state.iterations() * int64_t(qs.size()));
    state.counters["hits_per_query"] = double(total) / double(state.iterations() * qs.size());
}

// Both indexes on each window in turn, the k-d tree then the R-tree into the
// list, each window's time the least over the iterations: on a machine shared
// with other work the two meet the same conditions, and a window that was
// preempted once does not count. Counters: microseconds per 256 windows.
void BM_QueryPaired(benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const boxSet& set = boxes(int(state.range(0)));
    const std::vector<cdb::Rect> qs = windows(set, double(state.range(1)) * 1e-6);
    cdb::kdtree tree(nullptr);
    fill(tree, set);
    tree.prepare();
    const bgTree rtree(set.values.begin(), set.values.end());
    dbObjList<cdb::dbObj> hits;
    std::vector<double> kdBest(qs.size(), 1e30), rtBest(qs.size(), 1e30);
    for (auto _ : state)
        for (size_t w = 0; w < qs.size(); ++w) {
            const cdb::Rect& q = qs[w];
            const auto t0 = clock::now();
            unsigned found = 0;
            tree.search(&hits, q, found, -1);
            const auto t1 = clock::now();
            hits.clear();
            const auto t2 = clock::now();
            rtreeToList(rtree, q, hits);
            const auto t3 = clock::now();
            if (unsigned(hits.count()) != found)
                state.SkipWithError("the indexes disagree");
            hits.clear();
            kdBest[w] = std::min(kdBest[w], std::chrono::duration<double, std::micro>(t1 - t0).count());
            rtBest[w] = std::min(rtBest[w], std::chrono::duration<double, std::micro>(t3 - t2).count());
        }
    double kd = 0, rt = 0;
    for (size_t w = 0; w < qs.size(); ++w) {
        kd += kdBest[w];
        rt += rtBest[w];
    }
    tree.clear(false);
    state.counters["kdtree_us"] = kd;
    state.counters["rtree_list_us"] = rt;
    state.counters["kdtree_vs_rtree"] = kd / rt;
}

// Balancing goes to the pool only for ranges above the parallel threshold
// (100,000 objects), so at 1e5 a build never leaves the calling thread: the
// pool is measured where it is used, at 1e6, beside the build kept on the
// calling thread.
void buildArgs(benchmark::internal::Benchmark* b)
{
    b->Args({100000, 0});
    b->Args({1000000, 0});
    b->Args({1000000, 1});
}

// Build times scatter from run to run (other work on the machine, the pool's
// threads waking): the minimum and the median of the repetitions are both
// reported.
double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

void buildStatistics(benchmark::internal::Benchmark* b)
{
    b->Repetitions(9)->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
}

void queryArgs(benchmark::internal::Benchmark* b)
{
    for (int n : {100000, 1000000})
        for (int millionths : {1, 10, 100, 1000, 10000})
            b->Args({n, millionths});
}

BENCHMARK(BM_KdTreeBuild)->Apply(buildArgs)->Apply(buildStatistics)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RTreeBuild)
    ->Arg(100000)
    ->Arg(1000000)
    ->Apply(buildStatistics)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_KdTreeRemoveQueued)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_KdTreeRemoveQueuedLevels)
    ->ArgsProduct({{10000, 100000, 1000000}, {0, 1, 2}})
    ->Iterations(3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_KdTreeQuery)->Apply(queryArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RTreeQuery)->Apply(queryArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_RTreeQueryToList)->Apply(queryArgs)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_QueryPaired)->Apply(queryArgs)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
