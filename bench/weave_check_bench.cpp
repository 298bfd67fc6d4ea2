// The router's rule check on generated routed designs: the global router's
// example design (cell rows, turned and magnified cells, top pins, special
// nets) of 1e3, 1e4 and 1e5 nets, each net given an on-track M2 wire, an M3
// wire and a via at its first pin, kept clear of the others; one net in a
// hundred is drawn one track off its place, which gives the violations.
//
// Cases:
// - Full: every rule on, 1 and 8 threads (markers identical; goal at 1e5:
//   8 threads at least 5x faster); counters: markers by kind, time per net.
// - ShortsSpacing against a Boost.Geometry R-tree pair query over the same
//   rectangles (goal: within 2x), both in wall time, medians of 5.
// - Area checks of 10 x 10 gcells: a snapshot taken and checked against the
//   design checked in place (goal: within 1.5x).
// - BigNetArea: the minimum-area and the end-of-line check of one net of 1e4
//   and 4e4 separate landing squares on M2 (goal: time per rectangle flat).
// - Store: 1e3 replacements into stores of 1e4 to 1e6 markers (goal: time at
//   1e6 within 2x of 1e4, since cost follows the markers touched).
#include <benchmark/benchmark.h>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "bench_Measure.h"
#include "db_InstPin.h"
#include "kiv_exception.h"
#include "db_Registry.h"
#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtDetailRouter.h"
#include "rtUtils.h"
#include "../tests/libweave/rt_checkbrute.h"
#include "../tests/libweave/rt_detaildesign.h"

namespace {

void quiet(const char*) {}

struct CheckDesign {
    rtDetailDesign d;
    std::vector<cdb::net*> nets;
};

// The designs die before the registry that owns their libraries.
std::map<int, std::unique_ptr<CheckDesign>>& designs()
{
    static std::map<int, std::unique_ptr<CheckDesign>> s_designs;
    return s_designs;
}

// One wire per net on M2 and M3 through its first pin, on tracks not yet
// taken (within a track of margin); every hundredth net ignores the others.
void addWiring(CheckDesign& c)
{
    using compassExample::kPitch;
    cdb::cellView* top = c.d.top;
    const rtTech& tech = c.d.tech;
    const short m2 = tech.m_layers[1].m_num, m3 = tech.m_layers[2].m_num;
    std::set<std::tuple<int, int, int>> taken; // layer, track, cell along it
    auto track = [&](int v) { return (v / kPitch) * kPitch + kPitch / 2; };
    int k = 0;
    cdb::dbNameForEach(top->netTable(), [&](cdb::net* n) {
        if (!n || n->isSpecial() || !n->instPins())
            return;
        const cdb::instPin* ip = nullptr;
        for (const cdb::instPin* p : *n->instPins())
            if (p && p->isResolved() && p->masterPin() && p->masterPin()->ports() && p->getInst()) {
                ip = p;
                break;
            }
        if (!ip)
            return;
        const cdb::Rect pin = rtPlaceRect((*ip->masterPin()->ports()->begin())->bBox(),
                                          rtCheckOwn::placementOf(ip->getInst()));
        const bool stray = ++k % 100 == 0;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const int tx = track((pin.x1 + pin.x2) / 2) + (stray ? kPitch / 2 : attempt * kPitch);
            const int ty = track((pin.y1 + pin.y2) / 2) + (stray ? 0 : attempt * kPitch);
            std::vector<std::tuple<int, int, int>> cells;
            for (int d = -3; d <= 3; ++d) {
                cells.emplace_back(2, tx / kPitch, ty / kPitch + d);
                cells.emplace_back(3, ty / kPitch, tx / kPitch + d);
            }
            if (!stray && std::any_of(cells.begin(), cells.end(), [&](const auto& t) { return taken.count(t); }))
                continue;
            taken.insert(cells.begin(), cells.end());
            cdb::Point v[2] = {cdb::Point(tx, ty - 2 * kPitch), cdb::Point(tx, ty + 2 * kPitch)};
            cdb::Point h[2] = {cdb::Point(tx - 2 * kPitch, ty), cdb::Point(tx + 2 * kPitch, ty)};
            if (cdb::path* p = top->dbCreatePath(v, 2, m2, tech.m_layers[1].m_width, PATH_EXTEND, 0, 0))
                p->setNet(n, false);
            if (cdb::path* p = top->dbCreatePath(h, 2, m3, tech.m_layers[2].m_width, PATH_EXTEND, 0, 0))
                p->setNet(n, false);
            if (cdb::viaInst* vi = top->dbCreateViaInst("VIA2", cdb::Point(tx, ty), R0))
                vi->setNet(n, false);
            c.nets.push_back(n);
            break;
        }
    });
    top->update(false);
    top->dbPrepareSearch();
}

CheckDesign& designOf(int nets)
{
    std::unique_ptr<CheckDesign>& slot = designs()[nets];
    if (!slot) {
        slot = std::make_unique<CheckDesign>();
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.route = false;
        rtMakeDetailDesign(slot->d, ("weaveCheckBench" + std::to_string(nets)).c_str(), spec);
        // Rules on the routing layers, as a real technology has them.
        rtTech& t = slot->d.tech;
        for (rtLayer& l : t.m_layers) {
            l.m_minArea = int64_t(l.m_width) * l.m_width * 4;
            l.m_eolSpace = l.m_spacing + 10;
            l.m_eolWidth = l.m_width + 10;
            l.m_eolWithin = 20;
            l.m_tableLengths = {0, 4 * compassExample::kPitch};
            l.m_tableWidths = {0, 2 * l.m_width};
            l.m_tableSpacings = {l.m_spacing, l.m_spacing, l.m_spacing, l.m_spacing + 40};
        }
        addWiring(*slot);
    }
    return *slot;
}

void kindCounters(benchmark::State& state, const std::vector<rtMarker>& out, size_t nets)
{
    int kinds[5] = {};
    for (const rtMarker& m : out)
        if (m.type >= 0 && m.type <= 4)
            ++kinds[m.type];
    static const char* names[5] = {"minArea", "endOfLine", "table", "short", "spacing"};
    for (int i = 0; i < 5; ++i)
        state.counters[names[i]] = kinds[i];
    state.counters["nets"] = double(nets);
    state.counters["perNet_us"] = benchmark::Counter(double(nets) * 1e-6, benchmark::Counter::kIsIterationInvariantRate
                                                                              | benchmark::Counter::kInvert);
}

void BM_Full(benchmark::State& state)
{
    CheckDesign& c = designOf(int(state.range(0)));
    const int threads = int(state.range(1));
    std::vector<rtMarker> out;
    // The process's CPU time beside the wall time: on a loaded machine it
    // tells waiting for a core from work that does not divide.
    const double cpu0 = benchMeasure::cpuNow();
    for (auto _ : state) {
        out.clear();
        rtCheckRules(c.d.top, c.d.tech, true, true, true, out, false, &c.nets, nullptr, threads, true, true, 1);
    }
    state.counters["processCpu_s"] = (benchMeasure::cpuNow() - cpu0) / double(state.iterations());
    kindCounters(state, out, c.nets.size());
}

void BM_ShortsSpacing(benchmark::State& state)
{
    CheckDesign& c = designOf(int(state.range(0)));
    // 0: the design searched per shape; 1: the die as the area, its nearby
    // objects gathered once (an index sorted by low x, made for clip-sized
    // areas: over a whole die each query walks a strip of it).
    const bool whole = state.range(1) != 0;
    const cdb::Rect die = c.d.top->bBox();
    std::vector<rtMarker> out;
    for (auto _ : state) {
        out.clear();
        rtCheckRules(c.d.top, c.d.tech, false, false, false, out, false, &c.nets, whole ? &die : nullptr, 1, false,
                     true, 0);
    }
    kindCounters(state, out, c.nets.size());
}

// The same pairs by a Boost.Geometry R-tree over the nets' rectangles per
// layer: every pair of different nets closer than the layer's spacing.
void BM_ShortsSpacingRtree(benchmark::State& state)
{
    namespace bg = boost::geometry;
    namespace bgi = boost::geometry::index;
    using Point = bg::model::point<int, 2, bg::cs::cartesian>;
    using Box = bg::model::box<Point>;
    using Value = std::pair<Box, size_t>;
    CheckDesign& c = designOf(int(state.range(0)));
    const std::vector<rtBruteShape> shapes = rtBruteShapes(c.d.tech, c.nets);
    size_t pairs = 0;
    for (auto _ : state) {
        pairs = 0;
        for (size_t z = 0; z < c.d.tech.m_layers.size(); ++z) {
            std::vector<Value> values;
            for (size_t i = 0; i < shapes.size(); ++i)
                if (shapes[i].layer == int(z))
                    values.emplace_back(Box(Point(shapes[i].box.x1, shapes[i].box.y1), Point(shapes[i].box.x2, shapes[i].box.y2)), i);
            bgi::rtree<Value, bgi::quadratic<16>> tree(values.begin(), values.end());
            const int s = c.d.tech.m_layers[z].m_spacing;
            std::vector<Value> hits;
            for (const Value& v : values) {
                const cdb::Rect& a = shapes[v.second].box;
                hits.clear();
                tree.query(bgi::intersects(Box(Point(a.x1 - s, a.y1 - s), Point(a.x2 + s, a.y2 + s))),
                           std::back_inserter(hits));
                for (const Value& h : hits) {
                    const rtBruteShape& b = shapes[h.second];
                    if (h.second <= v.second || b.net == shapes[v.second].net)
                        continue;
                    const int64_t dx = std::max(int64_t(a.x1) - b.box.x2, int64_t(b.box.x1) - a.x2);
                    const int64_t dy = std::max(int64_t(a.y1) - b.box.y2, int64_t(b.box.y1) - a.y2);
                    if ((dx < 0 && dy < 0) || (dx < 0 && dy < s) || (dy < 0 && dx < s)
                        || (dx >= 0 && dy >= 0 && dx * dx + dy * dy < int64_t(s) * s))
                        ++pairs;
                }
            }
        }
    }
    state.counters["pairs"] = double(pairs);
}

// Windows of 10 x 10 gcells (15 first-layer pitches each) spread over the die.
std::vector<cdb::Rect> areaWindows(const CheckDesign& c, int count)
{
    const cdb::Rect die = c.d.top->bBox();
    const int side = 10 * 15 * c.d.tech.m_layers[0].m_pitch;
    std::mt19937 rng(3);
    std::vector<cdb::Rect> out;
    for (int i = 0; i < count; ++i) {
        const int x = std::uniform_int_distribution<int>(die.x1, std::max(die.x1, die.x2 - side))(rng);
        const int y = std::uniform_int_distribution<int>(die.y1, std::max(die.y1, die.y2 - side))(rng);
        out.emplace_back(x, y, x + side, y + side);
    }
    return out;
}

// The nets with figures in a window.
std::vector<cdb::net*> netsIn(const CheckDesign& c, const cdb::Rect& w)
{
    std::vector<cdb::net*> out;
    for (const rtBruteShape& s : rtBruteShapes(c.d.tech, c.nets))
        if (s.box.x1 < w.x2 && w.x1 < s.box.x2 && s.box.y1 < w.y2 && w.y1 < s.box.y2
            && std::find(out.begin(), out.end(), s.net) == out.end())
            out.push_back(s.net);
    return out;
}

void BM_Area(benchmark::State& state)
{
    CheckDesign& c = designOf(int(state.range(0)));
    const bool snapshot = state.range(1) != 0;
    const std::vector<cdb::Rect> windows = areaWindows(c, 10);
    std::vector<std::vector<cdb::net*>> nets;
    for (const cdb::Rect& w : windows)
        nets.push_back(netsIn(c, w));
    size_t markers = 0;
    for (auto _ : state) {
        markers = 0;
        for (size_t i = 0; i < windows.size(); ++i) {
            std::vector<rtMarker> out;
            if (snapshot) {
                rtCheckSnapshot snap;
                rtCheckSnapshotTake(c.d.top, c.d.tech, true, true, true, false, nets[i], windows[i], true, snap);
                rtCheckRules(snap, c.d.tech, out, 1, true, 1);
            } else {
                rtCheckRules(c.d.top, c.d.tech, true, true, true, out, false, &nets[i], &windows[i], 1, true, true, 1);
            }
            markers += out.size();
        }
    }
    state.counters["markers"] = double(markers);
}

void BM_Store(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    static char pool[64];
    auto net = [](size_t i) { return reinterpret_cast<cdb::net*>(&pool[i % 64]); };
    std::mt19937 rng(11);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Markers spread over a square that grows with the store, so that the
    // density, and the markers one update touches, stay the same.
    const int span = int(std::sqrt(double(size)) * 400);
    std::vector<rtMarker> base(size);
    for (size_t i = 0; i < size; ++i) {
        const int x = uni(0, span), y = uni(0, span);
        base[i].type = uni(0, 4);
        base[i].box = cdb::Rect(x, y, x + uni(10, 200), y + uni(10, 200));
        base[i].nets = {net(i)};
    }
    std::vector<rtDetailRouter::StoreUpdate> updates(1000);
    for (auto& u : updates) {
        const int x = uni(0, span), y = uni(0, span);
        u.box = cdb::Rect(x, y, x + 3000, y + 3000);
        u.nets = {net(size_t(uni(0, 63)))};
        for (int k = 0; k < 3; ++k) {
            rtMarker m;
            m.type = 3;
            m.box = cdb::Rect(x + 100 * k, y, x + 100 * k + 50, y + 50);
            m.nets = {net(size_t(uni(0, 63)))};
            u.markers.push_back(m);
        }
    }
    std::vector<rtMarker> store;
    for (auto _ : state) {
        // Copying the inputs and freeing the last result are not the
        // replacement's work.
        state.PauseTiming();
        // A store that grew by appending has room to spare; a copy has
        // none, and the first appended marker would move all of it.
        store.clear();
        store.reserve(base.size() + base.size() / 4);
        store.insert(store.end(), base.begin(), base.end());
        std::vector<rtDetailRouter::StoreUpdate> work = updates;
        state.ResumeTiming();
        rtDetailRouter::storeReplace(store, work, 3000);
        benchmark::DoNotOptimize(store.data());
        state.PauseTiming();
        work.clear();
        state.ResumeTiming();
    }
    state.counters["markersAfter"] = double(store.size());
}

} // namespace

// One net of many pieces on M2: pins' landing squares, 0.2 pitch apart in
// rows, each its own piece below the minimum area. The minimum-area check
// (second argument 0) or the end-of-line check (1) runs, on that net alone.
// Goal: time per rectangle flat from 1e4 to 4e4.
void BM_BigNetArea(benchmark::State& state)
{
    CheckDesign& c = designOf(1000);
    const int count = int(state.range(0));
    static std::map<int, cdb::net*> s_nets;
    cdb::net*& big = s_nets[count];
    const rtTech& tech = c.d.tech;
    if (!big) {
        big = c.d.top->dbCreateNet(("bigAreaNet" + std::to_string(count)).c_str());
        const int side = tech.m_layers[1].m_width;
        const int step = 2 * side;
        const int row = 200;
        for (int k = 0; k < count; ++k) {
            // Each size's net in a place of its own, apart from the other.
            const int x = -4000000 + (k % row) * step, y = -4000000 - count * 4 + (k / row) * step;
            if (cdb::rectangle* r = c.d.top->dbCreateRect(cdb::Rect(x, y, x + side, y + side), tech.m_layers[1].m_num,
                                                          false))
                r->setNet(big, false);
        }
        c.d.top->update(false);
        c.d.top->dbPrepareSearch();
    }
    const std::vector<cdb::net*> nets{big};
    std::vector<rtMarker> out;
    for (auto _ : state) {
        out.clear();
        rtCheckRules(c.d.top, tech, state.range(1) == 0, state.range(1) != 0, false, out, false, &nets, nullptr, 1,
                     false, false, 0);
    }
    state.counters["markers"] = double(out.size());
    state.counters["perRect_us"] = benchmark::Counter(double(count) * 1e-6, benchmark::Counter::kIsIterationInvariantRate
                                                                               | benchmark::Counter::kInvert);
}

BENCHMARK(BM_Full)->ArgsProduct({{1000, 10000, 100000}, {1, 8}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ShortsSpacing)->ArgsProduct({{1000, 10000, 100000}, {0}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_ShortsSpacingRtree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Area)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BigNetArea)->ArgsProduct({{10000, 40000}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Store)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char** argv)
{
    if (int rc = benchMeasure::childMain(argc, argv); rc >= 0)
        return rc;
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    benchmark::Initialize(&argc, argv);
    try {
        benchmark::RunSpecifiedBenchmarks();
    } catch (kivException* e) {
        std::fprintf(stderr, "%s", e->what());
        delete e;
        return 1;
    }
    benchmark::Shutdown();
    designs().clear();
    return 0;
}
