// One group of 1e4, 1e5 and 1e6 rectangles in a cell view, emptied three
// ways: the view deletes the group (which deletes every member with it),
// the view deletes the members one by one, oldest first, and the group lets
// its members go one by one, oldest first. The last two read the group's
// box at the end, so that a box left to be recomputed is paid for. Each
// case should grow at most 11x per tenfold. Wall-time medians of five
// repetitions.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bench_Measure.h"
#include "db_CellView.h"
#include "db_Group.h"
#include "db_Rectangle.h"
#include "db_Registry.h"

namespace {

enum emptying { viewDeletesGroup, viewDeletesMembers, groupLetsGo };

struct groupView {
    std::unique_ptr<cdb::cellView> cv = std::make_unique<cdb::cellView>();
    cdb::group* g = nullptr;
    std::vector<cdb::dbObj*> members;
};

// The members lie in a row, so the oldest is always at the box's left edge:
// each one leaving shrinks the box.
groupView filled(int n)
{
    groupView v;
    v.g = v.cv->dbCreateGroup("g", cdb::Point(0, 0), R0);
    v.members.reserve(size_t(n));
    for (int k = 0; k < n; ++k) {
        cdb::dbObj* r = v.cv->dbCreateRect(cdb::Rect(10 * k, 0, 10 * k + 5, 5), 1, false);
        v.g->addObject(r);
        v.members.push_back(r);
    }
    v.cv->update(false);
    return v;
}

void BM_EmptyOneGroup(benchmark::State& state)
{
    const auto how = emptying(state.range(0));
    const int n = int(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        groupView v = filled(n);
        state.ResumeTiming();
        switch (how) {
        case viewDeletesGroup:
            v.cv->dbDeleteObj(v.g, true, true);
            break;
        case viewDeletesMembers:
            for (cdb::dbObj* m : v.members)
                v.cv->dbDeleteObj(m, true, true);
            benchmark::DoNotOptimize(v.g->bBox());
            break;
        case groupLetsGo:
            for (cdb::dbObj* m : v.members)
                v.g->deleteObj(m);
            benchmark::DoNotOptimize(v.g->bBox());
            break;
        }
        state.PauseTiming();
        v.cv.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

} // namespace

int main(int argc, char** argv)
{
    db registry;
    using benchmark::kMillisecond;
    // range(0): 0 the view deletes the group, 1 the view deletes each member,
    // 2 the group lets each member go; range(1): members.
    BENCH_PAIRED(benchmark::RegisterBenchmark("BM_EmptyOneGroup", BM_EmptyOneGroup)
                     ->ArgsProduct({{viewDeletesGroup, viewDeletesMembers, groupLetsGo}, {10000, 100000, 1000000}})
                     ->Unit(kMillisecond));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
