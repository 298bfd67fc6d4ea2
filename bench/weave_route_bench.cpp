// The routing request end to end on generated designs, in contest terms.
//
// rtRouteDesign on the detail router's generated design (rows of cells, a
// macro, six routing layers, special and supply nets) of 1e3, 1e4 and 1e5
// nets (the last takes long: --benchmark_filter picks sizes), on 1 and 8
// threads. Each case runs once in a child process of its own, which gives
// the peak memory and the wall time of the request alone. Counters: failed
// nets, violations left by kind (minimum area, end of line, spacing table,
// short, spacing), the wire length and vias against the global router's
// estimate (and as they are), the wire on the lowest routing layer (the
// pin layer, which a good route leaves to pin access), the global and
// detail phases' seconds.
// BM_routeFinerGuides routes from the guides the global route wrote on its
// own gcell grid, read back on a grid 1, 2, 5 and 10 times finer, and
// BM_routeCellsFinerGuides the same on the realistic library's design; both
// add the share of wire outside the guides (outside_pct) and the dangling
// wire ends (bench_GuideFollow.h). BM_routeCellsGuidesThreads routes the
// realistic design from guides on their own grid on 1 and 8 threads.
// BM_routeCongested routes the same design with sinks within 3 cells of
// their driver (the uncongested twin) and within 20 (about 20 gcells away:
// most gcell edges over capacity after the global route); "passes" is the
// number of the last rip-up pass run.
// Every case adds shape_hash: a hash of every net's figures (kind, layer,
// box), nets by name, so that a change meant to keep the results can be
// checked for it (the low 48 bits: exact in the JSON output, rounded in the
// console's).
// TORVO_DECK_DUMP names a file for the deck's markers and the router's own
// ones, each with the figures near it (dumpDeck).
//
// Goals: no failed net on the two smaller sizes; under 1 violation per
// 1,000 nets; wire length at most 1.15 times the estimate; the same results
// on 8 threads as on 1, at least 3 times faster; near-linear growth; from
// guides on a finer grid, wire length and vias within 3 % of the guides'
// own grid, no dangling end, at most 1 % of the wire outside the guides; the
// congested design ends within 10 times its twin's time, with
// the shorts it could not remove counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "bench_GuideFollow.h"
#include "bench_Measure.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Path.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "judge_RuleDeck.h"
#include "rtCheckRules.h"
#include "rtMarker.h"
#include "rtRouteDesign.h"
#include "rtTech.h"
#include "../tests/libweave/rt_detaildesign.h"
#include "../tests/libweave/rt_stdcelldesign.h"

namespace {

void quiet(const char*) {}

void toStderr(const char* text)
{
    std::fputs(text, stderr);
}

// The figures a routing child writes for its parent, in this order.
struct routeFigures {
    double failedNets = 0, violations = 0, kinds[5] = {}, wire = 0, wireEstimate = 0, vias = 0, viaEstimate = 0,
           globalSeconds = 0, detailSeconds = 0, totalSeconds = 0, passes = 0, lowestWire = 0;
    double deck[judge::deckKinds] = {};
    // Routed from a guide file: the share of wire outside the guides (%)
    // and the dangling wire ends, by the guide measure; -1 otherwise.
    double outsidePercent = -1, danglingEnds = -1;
    // shapeHash's value.
    double shapeHash = 0;
};

// FNV-1a over every net's figures, nets in name order and each net's
// figures sorted, so that neither the name table's nor the net's own order
// counts; the low 48 bits.
uint64_t shapeHash(cdb::cellView* top)
{
    using key = std::tuple<int, int, int, int, int, int>;
    std::map<std::string, std::vector<key>> nets;
    cdb::dbNameForEach(top->netTable(), [&](cdb::net* n) {
        std::vector<key>& keys = nets[n->name() ? n->name() : ""];
        if (n->shapes())
            for (cdb::dbObj* o : *n->shapes()) {
                const cdb::Rect b = o->bBox();
                keys.emplace_back(o->objType(), o->layer(), b.x1, b.y1, b.x2, b.y2);
            }
        std::sort(keys.begin(), keys.end());
    });
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        for (int k = 0; k < 8; ++k) {
            h ^= (v >> (8 * k)) & 0xff;
            h *= 1099511628211ull;
        }
    };
    for (const auto& [name, keys] : nets) {
        for (char c : name)
            mix(uint64_t(uint8_t(c)));
        mix(keys.size());
        for (const key& k : keys) {
            mix(uint64_t(int64_t(std::get<0>(k))));
            mix(uint64_t(int64_t(std::get<1>(k))));
            mix(uint64_t(int64_t(std::get<2>(k))));
            mix(uint64_t(int64_t(std::get<3>(k))));
            mix(uint64_t(int64_t(std::get<4>(k))));
            mix(uint64_t(int64_t(std::get<5>(k))));
        }
    }
    return h & ((uint64_t(1) << 48) - 1);
}

// The figures whose boxes meet area, one instance level deep.
void dumpNear(std::FILE* out, cdb::cellView* top, const cdb::Rect& area)
{
    const cdb::techFile* tech = top->lib()->tech();
    auto layerName = [&](short l) {
        const char* n = tech->getLayerName(l, false);
        return n ? n : "?";
    };
    dbObjList<cdb::dbHierObj> list;
    top->dbGetHierOverlaps(list, area, 0, true, 2, 0);
    dbObjList<cdb::dbObj> vias;
    top->dbGetOverlaps(vias, area, cdb::cellView::viaInstLayer, false, false, true);
    for (cdb::dbObj* o : vias) {
        auto* h = new cdb::dbHierObj;
        h->m_obj = o;
        h->m_cellView = top;
        list.append(h);
    }
    for (cdb::dbHierObj* h : list) {
        cdb::dbObj* o = h->m_obj;
        const cdb::Rect b = o->bBox();
        const bool inMaster = h->m_cellView != top;
        const cdb::net* n = o->getNet();
        std::fprintf(out, "  %s t%d %s net=%s box=%d,%d,%d,%d", inMaster ? "sub" : "top", o->objType(),
                     layerName(o->layer()), n && n->name() ? n->name() : "-", b.x1, b.y1, b.x2, b.y2);
        if (inMaster)
            std::fprintf(out, " in=%s tf=%g,%g,%g,%g,%g,%g", h->m_cellView->cellName(), h->m_transform.m0,
                         h->m_transform.m1, h->m_transform.m2, h->m_transform.m3, h->m_transform.tx,
                         h->m_transform.ty);
        if (o->objType() == 8) {
            auto* p = static_cast<cdb::path*>(o);
            std::fprintf(out, " w=%d pts=", p->width());
            for (unsigned i = 0; i < p->nPoints(); ++i)
                std::fprintf(out, "%d,%d;", p->points()[i].x, p->points()[i].y);
        } else if (o->objType() == 10) {
            auto* v = static_cast<cdb::viaInst*>(o);
            std::fprintf(out, " via=%s at=%d,%d", v->getVia() ? v->getVia()->getViaName() : "?", v->origin().x,
                         v->origin().y);
        } else if (o->objType() == 4) {
            auto* in = static_cast<cdb::inst*>(o);
            std::fprintf(out, " inst=%s master=%s", in->name() ? in->name() : "?",
                         in->master() ? in->master()->cellName() : "?");
        }
        std::fputc('\n', out);
        delete h;
    }
}

// With TORVO_DECK_DUMP set to a file name: the deck's markers, each with
// the figures (paths with their points and width, rectangles, via
// instances, instances' figures one level deep) within reach of its box,
// for reading a result by hand.
void dumpDeck(cdb::cellView* top, const judge::DeckResult& deck, const char* file)
{
    std::FILE* out = std::fopen(file, "w");
    if (!out) {
        // The dump is for reading by hand: a bad name costs the dump, not
        // the run's figures.
        std::fprintf(stderr, "TORVO_DECK_DUMP: cannot write %s: %s\n", file, std::strerror(errno));
        return;
    }
    constexpr int reach = 600;
    for (const judge::DeckMarker& m : deck.markers) {
        std::fprintf(out, "MARKER %s %s %.0f %.0f %.0f %.0f\n", judge::deckKindName(m.kind), m.where.c_str(),
                     m.box.x1, m.box.y1, m.box.x2, m.box.y2);
        dumpNear(out, top, cdb::Rect(int(m.box.x1) - reach, int(m.box.y1) - reach, int(m.box.x2) + reach,
                                     int(m.box.y2) + reach));
    }
    // The router's own check of the result, as its last design check runs.
    rtTech tech;
    if (tech.build(top, true)) {
        std::vector<rtMarker> found;
        rtCheckRules(top, tech, true, true, true, found, false, nullptr, nullptr, 1, true, true, 2);
        for (const rtMarker& m : found) {
            std::fprintf(out, "ROUTER type%d layer%d same%d %d %d %d %d\n", m.type, m.layer, int(m.sameNet), m.box.x1,
                         m.box.y1, m.box.x2, m.box.y2);
            dumpNear(out, top, cdb::Rect(m.box.x1 - reach, m.box.y1 - reach, m.box.x2 + reach, m.box.y2 + reach));
        }
    }
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed)
        std::fprintf(stderr, "TORVO_DECK_DUMP: writing %s failed: %s\n", file, std::strerror(errno));
}

// Routes the view as the request in contest terms does, with a gcell of
// gcellTracks tracks, and writes the figures, then the deck's count of
// every kind, to file.
void routeAndWrite(cdb::cellView* top, int threads, const std::string& file, int gcellTracks = 10,
                   const std::string& guideFile = {})
{
    rtFlowOptions o;
    o.gcellTracksX = gcellTracks;
    o.guideFile = guideFile;
    o.detailRoute = true;
    o.globalOptions.m_layerFeedbackRounds = 1;
    o.globalOptions.m_threads = threads;
    o.detailOptions.threads = threads;
    // TORVO_ROUTE_PROFILE adds the router's profile and thread lines (seen with TORVO_ROUTE_VERBOSE).
    o.detailOptions.profile = std::getenv("TORVO_ROUTE_PROFILE") != nullptr;
    o.detailOptions.threadsReport = o.detailOptions.profile;
    o.listFailedNets = true;
    rtFlowResult r;
    rtRouteDesign(top, o, r);
    const rtDetailStats& s = r.detailStats;
    const judge::DeckResult deck = judge::checkRoutedView(top);
    if (const char* dump = std::getenv("TORVO_DECK_DUMP"))
        dumpDeck(top, deck, dump);
    std::ofstream out(file);
    out << r.failedNets.size() << " " << s.markerTotal;
    for (int k = 0; k < 5; ++k)
        out << " " << s.markersByKind[k];
    out << " " << s.wireLength << " " << r.globalStats.m_wireLength << " " << s.vias << " "
        << r.globalStats.m_viaCount << " " << r.globalStats.m_seconds << " " << s.seconds << " " << r.totalSeconds
        << " " << s.passes;
    for (int k = 0; k < judge::deckKinds; ++k)
        out << " " << deck.counts[size_t(k)];
    out << " " << (s.layerUse.empty() ? 0 : s.layerUse.front().wireLength) << " " << shapeHash(top);
    if (guideFile.empty()) {
        out << " -1 -1\n";
        return;
    }
    const benchGuides::followFigures g = benchGuides::follow(top, guideFile);
    out << " " << (g.wire > 0 ? 100.0 * g.outside / g.wire : 0.0) << " " << g.danglingEnds << "\n";
}

// The request of routeAndWrite up to its guides, written to file: the
// detail route stops at once. Threads above 0 are given to both routers,
// others leave their defaults.
rtFlowResult routeGlobalOnly(cdb::cellView* top, int threads, const std::string& file)
{
    rtFlowOptions o;
    o.gcellTracksX = 10;
    o.detailRoute = true;
    o.globalOptions.m_layerFeedbackRounds = 1;
    if (threads > 0) {
        o.globalOptions.m_threads = threads;
        o.detailOptions.threads = threads;
    }
    o.detailOptions.progress = [](int, int, int) { return false; };
    rtFlowResult r;
    ::setenv("ZEVOZEDAR_FLOW_GUIDES", file.c_str(), 1);
    rtRouteDesign(top, o, r);
    ::unsetenv("ZEVOZEDAR_FLOW_GUIDES");
    return r;
}

// The generated design of nets nets, with sinks within window cells of
// their driver when window is above 0.
void makeDesign(rtDetailDesign& d, const char* name, int nets, int window)
{
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.seed = 11;
    spec.route = false;
    if (window > 0)
        spec.window = window;
    rtMakeDetailDesign(d, name, spec);
}

void routeJob(const std::vector<std::string>& args)
{
    rtDetailDesign d;
    // A fourth argument: sinks within that many cells of their driver.
    makeDesign(d, "weaveRouteBench", std::stoi(args.at(0)), args.size() > 3 ? std::stoi(args.at(3)) : 0);
    routeAndWrite(d.top, std::stoi(args.at(1)), args.at(2));
}

// The congested or twin design's global route alone (the detail route
// stops at once), for timing and profiling the global router by itself:
// --bench-child routeGlobal FILE NETS THREADS WINDOW. Prints the global
// figures and a hash of the guides the global route wrote to stderr.
void routeGlobalJob(const std::vector<std::string>& args)
{
    rtDetailDesign d;
    makeDesign(d, "weaveRouteGlobalBench", std::stoi(args.at(0)), std::stoi(args.at(2)));
    const std::string guides = benchMeasure::reportPath() + ".global.guides";
    const rtFlowResult r = routeGlobalOnly(d.top, std::stoi(args.at(1)), guides);
    uint64_t h = 1469598103934665603ull;
    size_t bytes = 0;
    std::ifstream in(guides, std::ios::binary);
    for (char c; in.get(c); ++bytes) {
        h ^= uint8_t(c);
        h *= 1099511628211ull;
    }
    std::remove(guides.c_str());
    // No guides written (the global route failed or the flow stopped before
    // them) is no hash: two such runs must not look alike.
    char hash[24] = "none";
    if (bytes > 0)
        std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)h);
    const grRouteStats& g = r.globalStats;
    std::fprintf(stderr,
                 "global_s %.3f overflow %d edges %d peak %d layer_overflow %d wire %lld vias %d iterations %d "
                 "guides_hash %s\n",
                 g.m_seconds, g.m_totalOverflow, g.m_overflowedEdges, g.m_peakOverflow, g.m_layerOverflow,
                 (long long)g.m_wireLength, g.m_viaCount, g.m_ripupIterations, hash);
}

// Guides written by the global route on its own grid of 10 tracks per
// gcell, read back on a grid finer by factor and routed on threads; the
// realistic library's design when cells is set.
void routeFromGuides(int nets, int factor, int threads, bool cells, const std::string& file)
{
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.seed = 11;
    spec.route = false;
    // Builds a fresh design and hands its top view to use.
    auto withDesign = [&](const char* name, const auto& use) {
        if (cells) {
            rtStdCell::design d;
            rtStdCell::build(d, name, nets, 11);
            use(d.top);
        } else {
            rtDetailDesign d;
            rtMakeDetailDesign(d, name, spec);
            use(d.top);
        }
    };
    const std::string guides = file + ".guides";
    withDesign("weaveRouteGuidesWrite", [&](cdb::cellView* top) { routeGlobalOnly(top, 0, guides); });
    withDesign("weaveRouteGuidesRead",
               [&](cdb::cellView* top) { routeAndWrite(top, threads, file, 10 / factor, guides); });
    std::remove(guides.c_str());
}

// The grid finer by the second argument, one thread; a fourth argument
// "cells" takes the realistic library's design.
void routeGuidesJob(const std::vector<std::string>& args)
{
    const bool cells = args.size() > 3 && args.at(3) == "cells";
    routeFromGuides(std::stoi(args.at(0)), std::stoi(args.at(1)), 1, cells, args.at(2));
}

// The realistic library's design from guides on their own grid, on the
// threads of the second argument.
void routeGuidesThreadsJob(const std::vector<std::string>& args)
{
    routeFromGuides(std::stoi(args.at(0)), 1, std::stoi(args.at(1)), true, args.at(2));
}

void routeCellsJob(const std::vector<std::string>& args)
{
    rtStdCell::design d;
    rtStdCell::build(d, "weaveRouteCellsBench", std::stoi(args.at(0)), 11);
    routeAndWrite(d.top, std::stoi(args.at(1)), args.at(2));
}

// Runs the job in a child and reports its figures as counters.
void routeCase(benchmark::State& state, const char* job, std::vector<std::string> extra = {})
{
    const int nets = int(state.range(0));
    const int threads = int(state.range(1));
    const std::string file = benchMeasure::reportPath() + ".route";
    std::vector<std::string> args{std::to_string(nets), std::to_string(threads), file};
    args.insert(args.end(), extra.begin(), extra.end());
    benchMeasure::childReport child;
    for (auto _ : state) {
        child = benchMeasure::runChildJob(job, args);
        state.SetIterationTime(child.wall);
    }
    benchMeasure::reportCounters(state, "", child);
    routeFigures f;
    std::ifstream in(file);
    in >> f.failedNets >> f.violations;
    for (double& k : f.kinds)
        in >> k;
    in >> f.wire >> f.wireEstimate >> f.vias >> f.viaEstimate >> f.globalSeconds >> f.detailSeconds >> f.totalSeconds
        >> f.passes;
    for (double& k : f.deck)
        in >> k;
    in >> f.lowestWire >> f.shapeHash >> f.outsidePercent >> f.danglingEnds;
    std::remove(file.c_str());
    state.counters["failed_nets"] = f.failedNets;
    state.counters["violations"] = f.violations;
    state.counters["per_1k_nets"] = f.violations * 1000.0 / nets;
    const char* names[5] = {"v_area", "v_eol", "v_table", "v_short", "v_spacing"};
    for (int k = 0; k < 5; ++k)
        state.counters[names[k]] = f.kinds[k];
    state.counters["wire"] = f.wire;
    state.counters["vias"] = f.vias;
    state.counters["wire_m1"] = f.lowestWire;
    state.counters["wire_vs_est"] = f.wireEstimate > 0 ? f.wire / f.wireEstimate : 0.0;
    state.counters["vias_vs_est"] = f.viaEstimate > 0 ? f.vias / f.viaEstimate : 0.0;
    state.counters["global_s"] = f.globalSeconds;
    state.counters["detail_s"] = f.detailSeconds;
    // The routing request's own wall, without building the design or the
    // deck check the child runs around it: the figure thread speedups are
    // read from.
    state.counters["route_s"] = f.totalSeconds;
    state.counters["passes"] = f.passes;
    state.counters["shape_hash"] = f.shapeHash;
    if (f.outsidePercent >= 0) {
        state.counters["outside_pct"] = f.outsidePercent;
        state.counters["dangling"] = f.danglingEnds;
    }
    for (int k = 0; k < judge::deckKinds; ++k)
        state.counters[std::string("d_") + judge::deckKindName(judge::DeckKind(k))] = f.deck[k];
}

void BM_routeDesign(benchmark::State& state)
{
    routeCase(state, "route");
}

void BM_routeStdCells(benchmark::State& state)
{
    routeCase(state, "routeCells");
}

// The second argument is how many times finer than the guides' own the
// flow's gcell grid is (1 is the guides' own grid, the reference).
void BM_routeFinerGuides(benchmark::State& state)
{
    routeCase(state, "routeGuides");
}

// The same on the realistic library's design.
void BM_routeCellsFinerGuides(benchmark::State& state)
{
    routeCase(state, "routeGuides", {"cells"});
}

// From guides on their own grid, on 1 and 8 threads: the peak memory of a
// request that reads its guides, against the threads.
void BM_routeCellsGuidesThreads(benchmark::State& state)
{
    routeCase(state, "routeGuidesThreads");
}

// The third argument is the sink window in cells: 3 the twin, 20 congested.
void BM_routeCongested(benchmark::State& state)
{
    routeCase(state, "route", {std::to_string(state.range(2))});
}

} // namespace

BENCHMARK(BM_routeDesign)
    ->ArgsProduct({{1000, 10000, 100000}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_routeStdCells)
    ->ArgsProduct({{1000, 10000, 100000}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_routeFinerGuides)
    ->ArgsProduct({{1000, 10000}, {1, 2, 5, 10}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_routeCellsFinerGuides)
    ->ArgsProduct({{1000, 10000}, {1, 2, 5, 10}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_routeCellsGuidesThreads)
    ->ArgsProduct({{1000, 10000}, {1, 8}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(BM_routeCongested)
    ->ArgsProduct({{1000, 10000}, {1, 8}, {3, 20}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    db registry;
    // TORVO_ROUTE_VERBOSE shows the router's pass lines.
    const bool verbose = std::getenv("TORVO_ROUTE_VERBOSE") != nullptr;
    db::setLog(verbose ? &toStderr : &quiet);
    db::setLogNoPrompt(verbose ? &toStderr : &quiet);
    benchMeasure::addChildJob("route", &routeJob);
    benchMeasure::addChildJob("routeCells", &routeCellsJob);
    benchMeasure::addChildJob("routeGlobal", &routeGlobalJob);
    benchMeasure::addChildJob("routeGuides", &routeGuidesJob);
    benchMeasure::addChildJob("routeGuidesThreads", &routeGuidesThreadsJob);
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
