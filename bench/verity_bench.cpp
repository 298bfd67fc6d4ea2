// The rule-check engine: geomGetShapes over a three-level design of 1e4 to
// 1e6 flat rectangles on 1, 2, 4 and 8 check threads (the stored layer must
// be the same for every count), split into reading, merging and storing;
// spill-file store and load in MB/s; geomOr and geomAnd of two stored layers
// against the engine alone on the same rectangles already in memory (the
// difference is loading, storing and the session's bookkeeping).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_View.h"
#include "drcApi.h"
#include "drcTiming.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_PolygonReporter.h"

namespace {

void quiet(const char*) {}

QTemporaryDir& spillDir()
{
    static QTemporaryDir dir;
    return dir;
}

cdb::cellView* newView(cdb::library* lib, const std::string& name)
{
    cdb::cell* c = lib->dbCreateCell(name.c_str());
    cdb::view* v = lib->dbCreateView("layout", maskLayout);
    auto* cv = new cdb::cellView;
    cv->lib(lib);
    cv->setCell(c);
    cv->setView(v);
    c->addCellView(cv);
    v->addCellView(cv);
    return cv;
}

// leaf: 100 rectangles; mid: `mids` placements of leaf; top: 100 placements
// of mid, so that the top's placements go to the worker threads.
cdb::cellView* design(int flat)
{
    static std::map<int, cdb::cellView*> cache;
    if (auto it = cache.find(flat); it != cache.end())
        return it->second;
    static cdb::library* lib = [] {
        auto* l = new cdb::library("benchlib");
        l->tech()->createLayer("M1", "drawing", false);
        return l;
    }();
    const short m1 = lib->tech()->getLayerNum("M1", "drawing", false);
    const std::string tag = std::to_string(flat);
    std::mt19937 rng{unsigned(flat)};
    std::uniform_int_distribution<int> pos(0, 2000), size(20, 300);
    cdb::cellView* leaf = newView(lib, "leaf" + tag);
    for (int i = 0; i < 100; ++i) {
        int x = pos(rng), y = pos(rng);
        leaf->dbCreateRect(cdb::Rect(x, y, x + size(rng), y + size(rng)), m1, false);
    }
    leaf->update(false);
    const int mids = flat / 10000;
    cdb::cellView* mid = newView(lib, "mid" + tag);
    for (int i = 0; i < mids; ++i)
        mid->dbCreateInst(lib, ("leaf" + tag).c_str(), "layout", cdb::Point((i % 10) * 2500, (i / 10) * 2500),
                          orient_t(i % 8), 1, nullptr);
    mid->update(false);
    cdb::cellView* top = newView(lib, "top" + tag);
    for (int i = 0; i < 100; ++i)
        top->dbCreateInst(lib, ("mid" + tag).c_str(), "layout", cdb::Point((i % 10) * 26000, (i / 10) * 26000),
                          orient_t(0), 1, nullptr);
    top->update(false);
    return cache[flat] = top;
}

// A fingerprint of a stored layer's rings and part ids.
uint64_t fingerprint(drcEdgeFile* f)
{
    geom_EdgeLayer l(-1, 4096, nullptr);
    f->load(&l, false);
    uint64_t h = 1469598103934665603ull;
    for (unsigned i = 0; i < l.numEdges; ++i)
        h = (h ^ uint64_t(uint32_t(l.x[i]) * 31 + uint32_t(l.y[i]) + uint32_t(l.partition[i]))) * 1099511628211ull;
    return h;
}

void BM_GetShapes(benchmark::State& state)
{
    const int flat = int(state.range(0)), threads = int(state.range(1));
    cdb::cellView* top = design(flat);
    qputenv("TORVO_DRC_TIMING", "1");
    geom_Boolean::setCheckThreads(threads);
    static std::map<int, uint64_t> s_first;
    double read = 0, merge = 0, store = 0;
    for (auto _ : state) {
        geomBegin(top);
        drcEdgeFile* f = geomGetShapes("M1", "drawing", true, false);
        const drcTiming::Stats s = drcTiming::s_stats["geomGetShapes"];
        read += s.total - s.merge - s.store;
        merge += s.merge;
        store += s.store;
        state.PauseTiming();
        uint64_t h = fingerprint(f);
        auto [it, added] = s_first.try_emplace(flat, h);
        if (it->second != h)
            state.SkipWithError("the stored layer differs from the one-thread result");
        drcTiming::s_level = 0; // no table at geomEnd
        geomEnd();
        state.ResumeTiming();
    }
    state.counters["read_s"] = read / double(state.iterations());
    state.counters["merge_s"] = merge / double(state.iterations());
    state.counters["store_s"] = store / double(state.iterations());
    qunsetenv("TORVO_DRC_TIMING");
}

// n rectangles in a square where they overlap now and then.
geom_EdgeLayer* rectangles(std::size_t n, unsigned seed)
{
    auto* l = new geom_EdgeLayer(-1, 4096, nullptr);
    std::mt19937 rng(seed);
    const int side = int(std::sqrt(double(n)) * 1000);
    std::uniform_int_distribution<int> pos(0, side), size(100, 1500);
    for (std::size_t i = 0; i < n; ++i) {
        int x = pos(rng), y = pos(rng);
        l->AddRect(x, y, x + size(rng), y + size(rng), int(i));
    }
    return l;
}

drcEdgeFile* stored(geom_EdgeLayer* l)
{
    auto* f = new drcEdgeFile(uniqueName(), efPolygons);
    g_edgeFiles.push_back(f);
    f->store(l);
    return f;
}

cdb::cellView* emptyView()
{
    static cdb::cellView* cv = [] {
        static cdb::library* lib = new cdb::library("benchempty");
        return newView(lib, "empty");
    }();
    return cv;
}

void BM_SpillStore(benchmark::State& state)
{
    geomBegin(emptyView());
    const std::size_t n = std::size_t(state.range(0));
    std::unique_ptr<geom_EdgeLayer> model(rectangles(n, 7));
    int64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* l = new geom_EdgeLayer(-1, 4096, nullptr);
        for (const auto& r : model->rings()) {
            l->StartPoly(r.part);
            for (unsigned i = r.first; i <= r.last; ++i)
                l->AddPoint(model->x[i], model->y[i]);
        }
        auto* f = new drcEdgeFile(uniqueName(), efPolygons);
        g_edgeFiles.push_back(f);
        state.ResumeTiming();
        f->store(l);
        bytes += QFileInfo(QFile::decodeName(f->fileName())).size();
    }
    state.SetBytesProcessed(bytes);
    geomEnd();
}

void BM_SpillLoad(benchmark::State& state)
{
    geomBegin(emptyView());
    drcEdgeFile* f = stored(rectangles(std::size_t(state.range(0)), 7));
    const int64_t size = QFileInfo(QFile::decodeName(f->fileName())).size();
    for (auto _ : state) {
        geom_EdgeLayer l(-1, 4096, nullptr);
        f->load(&l, false);
        benchmark::DoNotOptimize(l.numEdges);
    }
    state.SetBytesProcessed(size * int64_t(state.iterations()));
    geomEnd();
}

// op 0: or, 1: and; side 0: through the session (spill files), 1: engine alone.
void BM_Boolean(benchmark::State& state)
{
    const std::size_t n = std::size_t(state.range(0));
    const bool unite = state.range(1) == 0, engineAlone = state.range(2) == 1;
    geomBegin(emptyView());
    geom_Boolean::setCheckThreads(1);
    std::unique_ptr<geom_EdgeLayer> a(rectangles(n, 1)), b(rectangles(n, 2));
    drcEdgeFile *fa = nullptr, *fb = nullptr;
    if (!engineAlone) {
        fa = stored(a.release());
        fb = stored(b.release());
    }
    for (auto _ : state) {
        if (engineAlone) {
            geom_Boolean engine(nullptr, nullptr);
            geom_PolygonReporter collector(-1, true, 0, false);
            if (unite)
                engine.UnionStrips(a.get(), b.get(), &collector);
            else
                engine.IntersectStrips(a.get(), b.get(), &collector);
            benchmark::DoNotOptimize(collector.numPolygonsCollected());
        } else {
            benchmark::DoNotOptimize(unite ? geomOr(fa, fb) : geomAnd(fa, fb));
        }
    }
    geomEnd();
    geom_Net::collect();
}

void sizes(benchmark::internal::Benchmark* b)
{
    for (int flat : {10000, 100000, 1000000})
        for (int threads : {1, 2, 4, 8})
            b->Args({flat, threads});
}

void booleanSizes(benchmark::internal::Benchmark* b)
{
    for (int n : {10000, 100000, 1000000})
        for (int op : {0, 1})
            for (int side : {0, 1})
                b->Args({n, op, side});
}

} // namespace

BENCHMARK(BM_GetShapes)->Apply(sizes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_SpillStore)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpillLoad)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Boolean)->Apply(booleanSizes)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)
    ->ReportAggregatesOnly(true)->UseRealTime();

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    qputenv("TORVO_DRC_WORK_DIR", QFile::encodeName(spillDir().path()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
