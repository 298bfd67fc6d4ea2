// The fill pass (hole, gap, line-end and neck fills, then the fill check) on
// the core's generated designs of 1e3 and 1e4 nets (1e5 with WEAVE_FILL_HUGE
// set), routed by the core: track assignment, then the ordered first-pass
// connection jobs. The layers get end-of-line rules (space = the minimum
// spacing, width = wire width + 10, within = half a width) and a minimum area
// of two pitch squares, so that every fill kind and the fill check have work.
//
// BM_FillAll/nets/threads: fillAllHoles with the fill check from the same
// routed state every repetition (the changed nets put back untimed).
// Counters per kind k (0 holes, 1 gaps, 2 necks, 3 line ends): "k s" the
// kind's pass, "find k s" its finding step, "jobs k s" its job step (work,
// commit, trees), "made k" and "left k" (holes made: the pieces' hole
// counts); "check s" the fill check; "digest", equal for 1 and 8 threads;
// "us per net" wall time per net. The timed pass runs unprofiled; the
// split per kind comes from one profiled pass after the repetitions.
// BM_FillMarkers/nets (once, 8 threads, untimed): same-net markers (end of
// line with own ends, minimum area) before the fills, after the fills and
// after the fill check; at 1e3 also the new violations to other nets by the
// brute-force helper (shorts and spacing among the shapes near the fills,
// after against before).
// Goals: 8 threads >= 4x one at 1e5 with identical digests; time per net at
// 1e5 within 1.5x of that at 1e3; no new violations to other nets.
// Wall-clock medians of five repetitions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_Measure.h"
#include "db_Registry.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtNetGeometry.h"
#include "../tests/libvault/db_testlog.h"
#include "../tests/libweave/rt_checkbrute.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

using Router = rtDetailRouter;

struct FillDesign {
    rtDetailDesign d;
    std::unique_ptr<Router> r;
    std::vector<std::pair<size_t, Router::NetState>> routed;
    double routeSeconds = 0;

    explicit FillDesign(int count)
    {
        messageLog quiet;
        rtDetailDesignSpec spec;
        spec.nets = count;
        rtMakeDetailDesign(d, ("fillBench" + std::to_string(count)).c_str(), spec);
        for (rtLayer& l : d.tech.m_layers) {
            l.m_eolSpace = l.m_spacing;
            l.m_eolWidth = l.m_width + 10;
            l.m_eolWithin = l.m_width / 2;
            l.m_minArea = int64_t(l.m_width) * l.m_pitch * 2;
        }
        const auto t0 = std::chrono::steady_clock::now();
        r = std::make_unique<Router>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = 8;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        r->trackAssign();
        r->taCommit();
        std::vector<size_t> nets;
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            if (!r->m_nets[i].terminals.empty())
                nets.push_back(i);
        std::vector<unsigned char> done(r->m_nets.size(), 0);
        r->m_batchMode = true;
        r->routeConnOrdered(nets, done, [](size_t) { return true; });
        r->m_batchMode = false;
        r->m_firstPass = false;
        routeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            routed.emplace_back(i, r->m_nets[i]);
    }

    // Puts back the nets whose pieces differ from the routed state.
    void reset()
    {
        std::vector<std::pair<size_t, Router::NetState>> changed;
        for (const auto& [i, copy] : routed) {
            const Router::NetState& ns = r->m_nets[i];
            bool same = ns.pieces.size() == copy.pieces.size();
            for (size_t k = 0; same && k < ns.pieces.size(); ++k)
                same = samePath(ns.pieces[k].path, copy.pieces[k].path);
            if (!same)
                changed.emplace_back(i, copy);
        }
        messageLog quiet;
        r->restore(changed);
    }
};

std::map<int, std::unique_ptr<FillDesign>>& designs()
{
    static std::map<int, std::unique_ptr<FillDesign>> all;
    return all;
}

FillDesign& design(int nets)
{
    std::unique_ptr<FillDesign>& slot = designs()[nets];
    if (!slot)
        slot = std::make_unique<FillDesign>(nets);
    return *slot;
}

uint64_t fillDigest(const Router& r)
{
    uint64_t h = 1469598103934665603ull;
    for (const Router::NetState& ns : r.m_nets)
        for (const Router::Piece& p : ns.pieces)
            h = (h ^ Router::fillFingerprint(p.path, SIZE_MAX)) * 1099511628211ull;
    return h;
}

int64_t holeCount(const Router& r)
{
    int64_t n = 0;
    for (const Router::NetState& ns : r.m_nets)
        for (const Router::Piece& p : ns.pieces)
            n += p.path.fillCount;
    return n;
}

// The number after label in line (its last occurrence with last), or -1.
double after(const std::string& line, const char* label, bool last = false)
{
    const size_t at = last ? line.rfind(label) : line.find(label);
    return at == std::string::npos ? -1.0 : std::atof(line.c_str() + at + std::strlen(label));
}

// One profiled pass from the routed state (untimed): the seconds of each
// kind, of its finding step and of its job step, and of the fill check with
// the profile's diagnostics left out (their whole-design check).
void profiledPass(FillDesign& f, double kindSeconds[4], double findSeconds[4], double jobSeconds[4],
                  double& checkSeconds)
{
    Router& r = *f.r;
    f.reset();
    messageLog log;
    r.m_options.profile = true;
    const auto t0 = std::chrono::steady_clock::now();
    r.fillAllHoles();
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.m_options.profile = false;
    double kinds = 0, diagnostics = 0;
    for (int k = 0; k < 4; ++k)
        kindSeconds[k] = findSeconds[k] = jobSeconds[k] = 0;
    for (const std::string& l : log.lines()) {
        int kind = -1;
        if (std::sscanf(l.c_str(), "  [profile] fill %d: ", &kind) != 1 || kind < 0 || kind > 3
            || l.find(" s: finding ") == std::string::npos)
            continue;
        kindSeconds[kind] = after(l, ": ");
        findSeconds[kind] = after(l, "finding ");
        jobSeconds[kind] = after(l, "work ") + after(l, "commit ") + std::max(0.0, after(l, "trees made ready ", true));
        kinds += kindSeconds[kind];
    }
    // The check without its diagnostics: the same pass again unprofiled,
    // less the kinds.
    f.reset();
    const auto t1 = std::chrono::steady_clock::now();
    {
        messageLog quiet;
        r.fillAllHoles();
    }
    const double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    diagnostics = std::max(0.0, total - plain);
    checkSeconds = std::max(0.0, total - kinds - diagnostics);
}

void BM_FillAll(benchmark::State& state)
{
    FillDesign& f = design(int(state.range(0)));
    Router& r = *f.r;
    Router::Options& o = r.m_options;
    o.threads = int(state.range(1));
    o.profile = false;
    o.fillCheck = true;
    int64_t holes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f.reset();
        r.m_stats = rtDetailStats();
        const int64_t holes0 = holeCount(r);
        messageLog log;
        state.ResumeTiming();
        r.fillAllHoles();
        state.PauseTiming();
        holes = holeCount(r) - holes0;
        state.ResumeTiming();
    }
    const rtDetailStats s = r.m_stats;
    const double digest = double(fillDigest(r) % 1000000007ull);
    double kindSeconds[4], findSeconds[4], jobSeconds[4], checkSeconds = 0;
    profiledPass(f, kindSeconds, findSeconds, jobSeconds, checkSeconds);
    const char* names[4] = {"0", "1", "2", "3"};
    for (int k = 0; k < 4; ++k) {
        state.counters[std::string(names[k]) + " s"] = kindSeconds[k];
        state.counters[std::string("find ") + names[k] + " s"] = findSeconds[k];
        state.counters[std::string("jobs ") + names[k] + " s"] = jobSeconds[k];
    }
    state.counters["check s"] = checkSeconds;
    state.counters["made 0"] = double(holes);
    state.counters["left 0"] = s.holesLeft;
    state.counters["made 1"] = s.gapsFilled;
    state.counters["left 1"] = s.gapsLeft;
    state.counters["made 2"] = s.necksFilled;
    state.counters["left 2"] = s.necksLeft;
    state.counters["made 3"] = s.endsFilled;
    state.counters["left 3"] = s.endsLeft;
    state.counters["taken out"] = s.fillsTakenOut;
    state.counters["digest"] = digest;
    state.counters["us per net"] = benchmark::Counter(double(r.m_nets.size()) * double(state.iterations()) * 1e-6,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Same-net markers: end of line against own metal (sameNet) and minimum area.
void sameNetMarkers(Router& r, int& ends, int& areas)
{
    std::vector<rtMarker> found;
    messageLog quiet;
    rtCheckRules(r.m_view, *r.m_tech, true, true, false, found, false, nullptr, nullptr, 8, true, false, 1);
    ends = areas = 0;
    for (const rtMarker& m : found) {
        ends += m.type == 1 && m.sameNet ? 1 : 0;
        areas += m.type == 0 ? 1 : 0;
    }
}

// The shapes of every net near the given boxes (grown by the layer's
// spacing) on their layers.
std::vector<rtBruteShape> shapesNear(const rtTech& tech, const std::vector<cdb::net*>& nets,
                                     const std::vector<std::pair<int, cdb::Rect>>& boxes)
{
    std::vector<std::vector<cdb::Rect>> grown(tech.m_layers.size());
    for (const auto& [z, b] : boxes) {
        const int s = tech.m_layers[size_t(z)].maxSpacing();
        grown[size_t(z)].emplace_back(b.x1 - s, b.y1 - s, b.x2 + s, b.y2 + s);
    }
    for (auto& list : grown)
        std::sort(list.begin(), list.end(), [](const cdb::Rect& a, const cdb::Rect& b) { return a.x1 < b.x1; });
    int widest = 0;
    for (const auto& list : grown)
        for (const cdb::Rect& g : list)
            widest = std::max(widest, g.x2 - g.x1);
    std::vector<rtBruteShape> out;
    for (const rtBruteShape& s : rtBruteShapes(tech, nets)) {
        const std::vector<cdb::Rect>& list = grown[size_t(s.layer)];
        auto it = std::lower_bound(list.begin(), list.end(), s.box.x1 - widest,
                                   [](const cdb::Rect& g, int x) { return g.x1 < x; });
        for (; it != list.end() && it->x1 < s.box.x2; ++it)
            if (it->x2 > s.box.x1 && it->y1 < s.box.y2 && s.box.y1 < it->y2) {
                out.push_back(s);
                break;
            }
    }
    return out;
}

void BM_FillMarkers(benchmark::State& state)
{
    FillDesign& f = design(int(state.range(0)));
    Router& r = *f.r;
    r.m_options.threads = 8;
    int endsBefore = 0, areasBefore = 0, endsFills = 0, areasFills = 0, endsCheck = 0, areasCheck = 0;
    double newViolations = -1;
    for (auto _ : state) {
        f.reset();
        sameNetMarkers(r, endsBefore, areasBefore);
        std::vector<cdb::net*> nets;
        for (const Router::NetState& ns : r.m_nets)
            if (ns.net)
                nets.push_back(ns.net);
        messageLog quiet;
        r.m_options.fillCheck = false;
        r.fillAllHoles();
        sameNetMarkers(r, endsFills, areasFills);
        f.reset();
        r.m_options.fillCheck = true;
        r.fillAllHoles();
        sameNetMarkers(r, endsCheck, areasCheck);
        if (state.range(0) <= 1000) {
            // Fill wires: the wires past each piece's routed count.
            std::vector<std::pair<int, cdb::Rect>> fills;
            for (const auto& [i, copy] : f.routed) {
                const Router::NetState& ns = r.m_nets[i];
                for (size_t k = 0; k < ns.pieces.size(); ++k) {
                    const auto& wires = ns.pieces[k].path.wires;
                    const size_t from = k < copy.pieces.size() ? copy.pieces[k].path.wires.size() : 0;
                    for (size_t w = from; w < wires.size(); ++w)
                        if (wires[w].points.size() >= 2 && wires[w].layer >= 0
                            && size_t(wires[w].layer) < f.d.tech.m_layers.size()) {
                            const cdb::Point a = wires[w].points.front(), b = wires[w].points.back();
                            const int h = f.d.tech.m_layers[size_t(wires[w].layer)].m_width;
                            fills.emplace_back(wires[w].layer, cdb::Rect(std::min(a.x, b.x) - h, std::min(a.y, b.y) - h,
                                                                         std::max(a.x, b.x) + h, std::max(a.y, b.y) + h));
                        }
                }
            }
            std::vector<rtMarker> afterFill = rtBruteShortsAndSpacing(f.d.tech, shapesNear(f.d.tech, nets, fills));
            f.reset();
            std::vector<rtMarker> beforeFill = rtBruteShortsAndSpacing(f.d.tech, shapesNear(f.d.tech, nets, fills));
            // New: markers after whose type, layer and nets have no marker
            // before overlapping them.
            int fresh = 0;
            for (const rtMarker& m : afterFill) {
                bool old = false;
                for (const rtMarker& b : beforeFill)
                    old = old
                       || (b.type == m.type && b.layer == m.layer && b.nets == m.nets && b.box.x1 <= m.box.x2
                           && m.box.x1 <= b.box.x2 && b.box.y1 <= m.box.y2 && m.box.y1 <= b.box.y2);
                fresh += old ? 0 : 1;
            }
            newViolations = fresh;
        }
    }
    state.counters["eol own before"] = endsBefore;
    state.counters["eol own after fills"] = endsFills;
    state.counters["eol own after check"] = endsCheck;
    state.counters["area before"] = areasBefore;
    state.counters["area after fills"] = areasFills;
    state.counters["area after check"] = areasCheck;
    state.counters["new to other nets"] = newViolations;
    state.counters["route s"] = f.routeSeconds;
}

void sizes(benchmark::internal::Benchmark* bm, bool threads)
{
    std::vector<int> n = {1000, 10000};
    if (std::getenv("WEAVE_FILL_HUGE"))
        n.push_back(100000);
    for (int k : n) {
        if (threads) {
            bm->Args({k, 1});
            bm->Args({k, 8});
        } else {
            bm->Arg(k);
        }
    }
}

BENCHMARK(BM_FillAll)->Apply([](benchmark::internal::Benchmark* bm) {
    sizes(bm, true);
    BENCH_PAIRED(bm->Unit(benchmark::kMillisecond));
});
BENCHMARK(BM_FillMarkers)->Apply([](benchmark::internal::Benchmark* bm) {
    sizes(bm, false);
    bm->Unit(benchmark::kMillisecond)->Iterations(1);
});

} // namespace

int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
