// The router's first pass on the core's generated designs of 1e3 and 1e4
// nets (1e5 with WEAVE_FIRSTPASS_HUGE set), globally routed: track
// assignment (its time and the share of segments put on tracks), then the
// connection jobs, ordered and step-wise, on 1 and 8 threads. Each
// repetition starts from the same state (the nets ripped up, the track
// pieces drawn again) and times the pass alone; wall-clock medians of three.
// Counters: failed connections, wire length against the nets' half
// perimeters and against the global route, vias per net, shorts between
// nets (a sweep over the committed shapes), seconds per net and the
// process's peak resident set so far, and the processor seconds of the
// pass (all threads; steadier than the wall clock on a busy machine).
// BM_ManyPinNet routes one net of 200, 2000 and 20000 pins (a clock: input
// A of cells spread over a design of as many nets) alone through the pass,
// ordered and step-wise; the other nets' pins are only obstacles.
// BM_TaFinishComb reconciles one net of 1e3, 1e4 and 1e5 pieces: rows of a
// comb (track segments hanging from short pieces that meet end to end, a
// terminal at each end of a row) joined by a spine of short pieces, all one
// component, so every segment is a candidate the terminals can do without.
// Goals: ordered jobs on 8 threads at least 4x faster than on 1 from 1e4
// nets with identical results, no shorts, under 1% failed connections,
// time per net at 1e5 within 1.5x of that at 1e3, and the net of 20000 pins
// in at most 15x the time of the one of 2000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_ObjList.h"
#include "db_Registry.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

struct FirstPassDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
    std::vector<rtDetailRouter::NetState> fresh;
    std::vector<size_t> nets;
    double taSeconds = 0;
    double onTracks = 0;
    int64_t halfPerimeters = 0;
    int64_t globalLength = 0;

    // With clockPins, a design of as many nets whose pass routes the clock
    // net alone.
    explicit FirstPassDesign(int count, int clockPins = 0)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = count;
        spec.clockPins = clockPins;
        rtMakeDetailDesign(d, ("firstPassBench" + std::to_string(count) + "c" + std::to_string(clockPins)).c_str(),
                           spec);
        r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        const auto t0 = std::chrono::steady_clock::now();
        r->trackAssign();
        taSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const rtDetailStats& st = r->m_stats;
        onTracks = double(st.taCounters.taOnTracks) / std::max(1, st.taCounters.taSegmentCount);
        fresh = r->m_nets;
        for (size_t i = 0; i < r->m_nets.size(); ++i) {
            const rtDetailRouter::NetState& ns = r->m_nets[i];
            if (ns.terminals.empty() || (clockPins > 0 && std::string(ns.net->name()) != "clk"))
                continue;
            nets.push_back(i);
            halfPerimeters += ns.halfPerimeter;
            if (ns.dbIndex < 0)
                continue;
            for (const rtGnode& g : d.routeDb.m_nets[size_t(ns.dbIndex)].gnodes) {
                if ((g.flags & rtGnode::detail) || g.parent < 0)
                    continue;
                const rtGnode& p = d.routeDb.m_nets[size_t(ns.dbIndex)].gnodes[size_t(g.parent)];
                const cdb::Point a = d.routeDb.gcellCentre(g.col, g.row), b = d.routeDb.gcellCentre(p.col, p.row);
                globalLength += std::abs(int64_t(a.x) - b.x) + std::abs(int64_t(a.y) - b.y);
            }
        }
    }

    // Back to the state after track assignment, the pieces drawn again.
    void reset()
    {
        messageLog quiet;
        r->ripupAll();
        r->m_placeholders.clear();
        r->m_nets = fresh;
        r->taCommit();
        d.top->dbPrepareSearch();
    }
};

// The designs, kept across cases; emptied before the registry goes.
std::map<int, std::unique_ptr<FirstPassDesign>>& designs()
{
    static std::map<int, std::unique_ptr<FirstPassDesign>> s_designs;
    return s_designs;
}

FirstPassDesign& design(int nets)
{
    std::unique_ptr<FirstPassDesign>& slot = designs()[nets];
    if (!slot)
        slot = std::make_unique<FirstPassDesign>(nets);
    return *slot;
}

// The clock designs go under negative keys.
FirstPassDesign& clockDesign(int pins)
{
    std::unique_ptr<FirstPassDesign>& slot = designs()[-pins];
    if (!slot)
        slot = std::make_unique<FirstPassDesign>(pins, pins);
    return *slot;
}

// Shorts between different nets' routing: rectangles per layer swept by
// low x, each compared with those still open.
int sweepShorts(FirstPassDesign& f)
{
    struct Box {
        cdb::Rect r;
        const cdb::net* net;
    };
    const rtTech& tech = f.d.tech;
    std::vector<std::vector<Box>> perLayer(tech.m_layers.size());
    const cdb::Rect all(-100000000, -100000000, 100000000, 100000000);
    std::vector<cdb::Rect> rects;
    for (size_t z = 0; z < tech.m_layers.size(); ++z) {
        dbObjList<cdb::dbObj> found;
        f.d.top->dbGetOverlaps(found, all, tech.m_layers[z].m_num, false, false, false);
        for (cdb::dbObj* o : found)
            if (o && o->getNet()) {
                objRects(o, cdb::transform(), tech, int(z), rects);
                for (const cdb::Rect& b : rects)
                    perLayer[z].push_back({b, o->getNet()});
            }
    }
    dbObjList<cdb::dbObj> vias;
    f.d.top->dbGetOverlaps(vias, all, 4093, false, false, true);
    for (cdb::dbObj* o : vias)
        if (o && o->getNet())
            for (size_t z = 0; z < tech.m_layers.size(); ++z) {
                objRects(o, cdb::transform(), tech, int(z), rects);
                for (const cdb::Rect& b : rects)
                    perLayer[z].push_back({b, o->getNet()});
            }
    int shorts = 0;
    for (std::vector<Box>& list : perLayer) {
        std::sort(list.begin(), list.end(), [](const Box& a, const Box& b) { return a.r.x1 < b.r.x1; });
        std::vector<const Box*> open;
        for (const Box& b : list) {
            open.erase(std::remove_if(open.begin(), open.end(), [&](const Box* o) { return o->r.x2 <= b.r.x1; }),
                       open.end());
            for (const Box* o : open)
                if (o->net != b.net && o->r.y1 < b.r.y2 && b.r.y1 < o->r.y2)
                    ++shorts;
            open.push_back(&b);
        }
    }
    return shorts;
}

void BM_TrackAssign(benchmark::State& state)
{
    FirstPassDesign& f = design(int(state.range(0)));
    for (auto _ : state) {
        messageLog quiet;
        const auto t0 = std::chrono::steady_clock::now();
        f.r->trackAssign();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["segments"] = double(f.r->m_stats.taCounters.taSegmentCount);
    state.counters["onTracks"] = f.onTracks;
}

// The pass over the design's nets on threads threads, ordered or step-wise.
void firstPass(benchmark::State& state, FirstPassDesign& f, int threads, bool steps)
{
    rtDetailRouter& r = *f.r;
    r.m_options.threads = threads;
    double cpu = 0;
    for (auto _ : state) {
        f.reset();
        std::vector<unsigned char> done(r.m_nets.size(), 0);
        messageLog quiet;
        r.m_batchMode = true;
        const std::clock_t c0 = std::clock();
        const auto t0 = std::chrono::steady_clock::now();
        if (steps)
            r.routeSteps(f.nets, done, [](size_t) { return true; });
        else
            r.routeConnOrdered(f.nets, done, [](size_t) { return true; });
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cpu = double(std::clock() - c0) / CLOCKS_PER_SEC;
        r.m_batchMode = false;
        state.SetIterationTime(s);
    }
    int64_t failed = 0, connections = 0, wire = 0, vias = 0;
    for (size_t i : f.nets) {
        const rtDetailRouter::NetState& ns = r.m_nets[i];
        failed += ns.failedPins;
        connections += std::max<int64_t>(0, int64_t(ns.terminals.size()) - 1);
        wire += ns.wireLength;
        vias += ns.viaCount;
    }
    state.counters["failedConn"] = double(failed);
    state.counters["failedShare"] = double(failed) / double(std::max<int64_t>(1, connections));
    state.counters["wireOverHpwl"] = double(wire) / double(std::max<int64_t>(1, f.halfPerimeters));
    state.counters["wireOverGlobal"] = double(wire) / double(std::max<int64_t>(1, f.globalLength));
    state.counters["viasPerNet"] = double(vias) / double(std::max<size_t>(1, f.nets.size()));
    state.counters["shorts"] = double(sweepShorts(f));
    state.counters["peakKb"] = double(benchMeasure::ownPeakKb());
    state.counters["nets"] = double(f.nets.size());
    state.counters["cpuSeconds"] = cpu;
}

// range(0) nets, range(1) threads, range(2) 0 ordered, 1 step-wise.
void BM_FirstPass(benchmark::State& state)
{
    firstPass(state, design(int(state.range(0))), int(state.range(1)), state.range(2) != 0);
}

// range(0) pins of the one net, range(1) 0 ordered, 1 step-wise.
void BM_ManyPinNet(benchmark::State& state)
{
    FirstPassDesign& f = clockDesign(int(state.range(0)));
    firstPass(state, f, 1, state.range(1) != 0);
    state.counters["pins"] = f.nets.empty() ? 0.0 : double(f.r->m_nets[f.nets.front()].terminals.size());
}

// One wire piece on router layer z from a to b.
rtDetailRouter::Piece combPiece(int z, cdb::Point a, cdb::Point b, bool trackAssigned, int fromPin, int toPiece,
                                int fromPiece)
{
    rtDetailRouter::Piece p;
    p.path.wires.push_back({z, {a, b}, 0, 0});
    p.path.wireLength = std::abs(int64_t(b.x) - a.x) + std::abs(int64_t(b.y) - a.y);
    p.path.points3 = {rtPoint3{a.x, a.y, z}, rtPoint3{b.x, b.y, z}};
    p.trackAssigned = trackAssigned;
    p.links.fromPin = fromPin;
    p.links.toPiece = toPiece;
    p.links.fromPiece = fromPiece;
    return p;
}

// range(0) pieces, about: rows of 50 segments.
void BM_TaFinishComb(benchmark::State& state)
{
    FirstPassDesign& f = design(1000);
    const int per = 50, rows = std::max<int>(1, int(state.range(0) / (2 * per + 2)));
    std::vector<rtDetailRouter::Piece> pieces;
    int pin = 0, below = -1;
    for (int r = 0; r < rows; ++r) {
        const int y = 2000 + 10000 * r;
        // The spine from the row below to this row's first piece.
        const int chain = int(pieces.size()) + (r > 0 ? 1 : 0) + per;
        if (r > 0)
            pieces.push_back(combPiece(1, cdb::Point(1000, y - 10000), cdb::Point(1000, y), false, -1, chain, below));
        const int first = int(pieces.size());
        below = chain;
        for (int s = 0; s < per; ++s)
            pieces.push_back(
                combPiece(1, cdb::Point(2000 + 1000 * s, y), cdb::Point(2000 + 1000 * s, y + 6000), true, -1, -1, -1));
        // The row: a piece from a terminal, pieces between the segments,
        // a piece to a terminal.
        pieces.push_back(combPiece(1, cdb::Point(1000, y), cdb::Point(2000, y), false, pin++, first, -1));
        for (int s = 1; s < per; ++s)
            pieces.push_back(combPiece(1, cdb::Point(1000 + 1000 * s, y), cdb::Point(2000 + 1000 * s, y), false, -1,
                                       first + s, first + s - 1));
        pieces.push_back(combPiece(1, cdb::Point(1000 + 1000 * per, y), cdb::Point(2000 + 1000 * per, y), false,
                                   pin++, -1, first + per - 1));
    }
    size_t left = 0;
    for (auto _ : state) {
        rtDetailRouter::NetState ns;
        ns.pieces = pieces;
        messageLog quiet;
        const auto t0 = std::chrono::steady_clock::now();
        f.r->taFinish(ns);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        left = ns.pieces.size();
    }
    state.counters["pieces"] = double(pieces.size());
    state.counters["left"] = double(left);
}

void firstPassArgs(benchmark::internal::Benchmark* b)
{
    std::vector<int64_t> sizes = {1000, 10000};
    if (std::getenv("WEAVE_FIRSTPASS_HUGE"))
        sizes.push_back(100000);
    for (int64_t n : sizes)
        for (int64_t mode : {0, 1})
            for (int64_t threads : {1, 8})
                b->Args({n, threads, mode});
}

BENCHMARK(BM_TrackAssign)->Arg(1000)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ManyPinNet)->ArgsProduct({{200, 2000, 20000}, {0, 1}})->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_TaFinishComb)->Arg(1000)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_FirstPass)->Apply(firstPassArgs)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
