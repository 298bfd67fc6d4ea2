// The routing lattice: building a window with its obstacle halos and
// keepouts, exact clearance queries through the bucket index against a
// linear scan of every obstacle, owner churn on a region lattice, the union
// area against Boost.Polygon, and the bytes the lattice keeps per node.
#include <benchmark/benchmark.h>

#include <boost/polygon/polygon.hpp>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "db_Registry.h"
#include "db_Via.h"
#include "rtGrid3D.h"
#include "rtTech.h"

namespace {

using cdb::Rect;

// Six layers, alternately horizontal and vertical, pitches 100, 100, 140,
// 140, 200, 200, tracks over 0 .. 4,000,000, line-end rules on the lower
// four and a spacing table on the two middle ones; a via per layer pair.
struct benchTech {
    rtTech tech;
    std::vector<std::unique_ptr<cdb::via>> vias;

    // GCC 12 at -O2 reports an overlapping copy (-Wrestrict) inside
    // std::string's operator+ for "M" + std::to_string(z + 1): a known false
    // positive of that compiler's string inlining, silenced here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
    benchTech()
    {
        const int pitches[6] = {100, 100, 140, 140, 200, 200};
        for (int z = 0; z < 6; ++z) {
            rtLayer l;
            l.m_num = short(10 + 2 * z);
            l.m_name = "M" + std::to_string(z + 1);
            l.m_horizontal = z % 2 == 0;
            l.m_pitch = pitches[z];
            l.m_width = pitches[z] * 2 / 5;
            l.m_spacing = pitches[z] * 2 / 5;
            l.m_tracks[0] = rtTracks{0, l.m_pitch, 4000000 / l.m_pitch + 1, false};
            if (z < 4) {
                l.m_eolSpace = l.m_spacing + 10;
                l.m_eolWidth = l.m_width + 10;
                l.m_eolWithin = 20;
            }
            if (z == 2 || z == 3) {
                l.m_tableLengths = {0, 400};
                l.m_tableWidths = {0, 120, 300};
                l.m_tableSpacings = {l.m_spacing, l.m_spacing + 10, l.m_spacing + 20, l.m_spacing + 30,
                                     l.m_spacing + 40, l.m_spacing + 60};
            }
            tech.m_layers.push_back(l);
        }
        for (int c = 0; c < 5; ++c) {
            const rtLayer& lo = tech.m_layers[size_t(c)];
            const rtLayer& hi = tech.m_layers[size_t(c + 1)];
            auto* v = new cdb::via(("V" + std::to_string(c + 1)).c_str());
            int a = lo.m_width / 2, b = hi.m_width / 2;
            v->addViaLayer(lo.m_num, lo.m_horizontal ? Rect(-a - 10, -a, a + 10, a) : Rect(-a, -a - 10, a, a + 10));
            v->addViaLayer(short(lo.m_num + 1), Rect(-a / 2, -a / 2, a / 2, a / 2));
            v->addViaLayer(hi.m_num, hi.m_horizontal ? Rect(-b - 10, -b, b + 10, b) : Rect(-b, -b - 10, b, b + 10));
            vias.emplace_back(v);
            rtCut cut;
            cut.layer = short(lo.m_num + 1);
            cut.spacing = lo.m_width;
            cut.via = v;
            cut.vias = {v};
            tech.m_cuts.push_back(cut);
        }
    }
#pragma GCC diagnostic pop
};

// The vias live on the registry's pages and go with them at exit.
const benchTech& techOf()
{
    static benchTech* s_tech = new benchTech;
    return *s_tech;
}

// A wire piece along the layer's direction, on one of its tracks.
Rect wirePiece(std::mt19937& rng, const rtLayer& l, int side)
{
    int along = int(rng() % unsigned(side));
    int across = int(rng() % unsigned(side / l.m_pitch + 1)) * l.m_pitch;
    int length = l.m_pitch + int(rng() % unsigned(6 * l.m_pitch));
    int half = l.m_width / 2;
    return l.m_horizontal ? Rect(along, across - half, along + length, across + half)
                          : Rect(across - half, along, across + half, along + length);
}

// Obstacles covering about `percent` of every layer of a side x side window.
std::vector<std::pair<int, Rect>> obstacles(int side, int percent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::pair<int, Rect>> out;
    const std::vector<rtLayer>& layers = techOf().tech.m_layers;
    for (int z = 0; z < int(layers.size()); ++z) {
        double covered = 0, want = double(side) * side * percent / 100.0;
        while (covered < want) {
            Rect r = wirePiece(rng, layers[size_t(z)], side);
            covered += double(r.x2 - r.x1) * double(r.y2 - r.y1);
            out.emplace_back(z, r);
        }
    }
    return out;
}

// Bytes in use per node by the per-node arrays, and by everything else the
// lattice keeps (capacities would show what the thread's spares last held).
void countBytes(benchmark::State& state, const rtGrid3D& g)
{
    double nodes = double(g.nodeCount());
    auto bytes = [](const auto& v) { return double(v.size() * sizeof(v[0])); };
    double perNode = bytes(g.m_flags) + bytes(g.m_eolFlags) + bytes(g.m_tableFlags) + bytes(g.m_wideFlags)
                     + bytes(g.m_ownerMask) + bytes(g.m_slotOf) + bytes(g.m_skipOf);
    double other = bytes(g.m_ownerTouched) + bytes(g.m_slots) + bytes(g.m_skipCounts) + bytes(g.m_skipFlags)
                   + bytes(g.m_skipNodes);
    for (const auto* lists : {&g.m_metalObstacles, &g.m_eolKeepouts, &g.m_cutObstacles})
        for (const auto& l : *lists)
            other += bytes(l);
    for (const auto* index : {&g.m_metalBuckets, &g.m_eolBuckets, &g.m_metalTail, &g.m_eolTail})
        for (const rtGrid3D::Buckets& b : *index)
            other += bytes(b.cellStarts) + bytes(b.entries) + bytes(b.groups);
    for (const auto& [id, marks] : g.m_marks)
        other += bytes(marks);
    state.counters["nodes"] = nodes;
    state.counters["node_array_B_per_node"] = perNode / nodes;
    state.counters["other_B_per_node"] = other / nodes;
}

// range(0): window side in pitches of the lowest layer; range(1): percent
// of every layer covered by obstacles. The lattice, all obstacles, line-end
// keepouts and the index, as the search set-up builds them.
void BM_LatticeBuild(benchmark::State& state)
{
    const rtTech& tech = techOf().tech;
    int side = int(state.range(0)) * tech.m_layers[0].m_pitch;
    std::vector<std::pair<int, Rect>> obs = obstacles(side, int(state.range(1)), 7);
    Rect window(0, 0, side, side);
    std::vector<Rect> terminals{Rect(side / 4, side / 4, side / 4 + 40, side / 4 + 40),
                                Rect(3 * side / 4, 3 * side / 4, 3 * side / 4 + 40, 3 * side / 4 + 40)};
    auto build = [&] {
        auto grid = std::make_unique<rtGrid3D>(tech, window, 0, 5, terminals, 100, true, nullptr);
        grid->m_tables = true;
        for (const auto& [z, r] : obs)
            grid->addMetalObstacle(z, r, false);
        grid->addEolKeepouts();
        grid->indexObstacles();
        return grid;
    };
    uint64_t nodes = 0;
    for (auto _ : state) {
        std::unique_ptr<rtGrid3D> grid = build();
        nodes = grid->nodeCount();
        benchmark::DoNotOptimize(grid->m_flags.data());
    }
    std::unique_ptr<rtGrid3D> grid = build();
    countBytes(state, *grid);
    state.counters["obstacles"] = double(obs.size());
    state.SetItemsProcessed(state.iterations() * int64_t(nodes));
}

// A lattice with n metal obstacles on one layer at a constant density, and
// 256 wire pieces to ask about.
struct queryCase {
    std::unique_ptr<rtGrid3D> grid;
    std::vector<Rect> queries;
};

const queryCase& queryCaseOf(int n)
{
    static std::map<int, queryCase> s_cases;
    queryCase& c = s_cases[n];
    if (c.grid)
        return c;
    const rtTech& tech = techOf().tech;
    const rtLayer& l = tech.m_layers[2];
    int side = int(std::sqrt(double(n)) * 4 * l.m_pitch);
    c.grid = std::make_unique<rtGrid3D>(tech, Rect(0, 0, side, side), 2, 2, std::vector<Rect>(), 0, false, nullptr);
    std::mt19937 rng(n);
    for (int k = 0; k < n; ++k)
        c.grid->addMetalObstacle(2, wirePiece(rng, l, side), false);
    c.grid->indexObstacles();
    for (int k = 0; k < 256; ++k)
        c.queries.push_back(wirePiece(rng, l, side));
    return c;
}

void BM_RectClearIndexed(benchmark::State& state)
{
    const queryCase& c = queryCaseOf(int(state.range(0)));
    std::vector<Rect> own;
    int64_t clear = 0;
    for (auto _ : state)
        for (const Rect& q : c.queries)
            clear += c.grid->rectClear(2, q, own, false, false);
    state.SetItemsProcessed(state.iterations() * int64_t(c.queries.size()));
    state.counters["clear_share"] = double(clear) / double(state.iterations() * c.queries.size());
}

// The same question answered by looking at every obstacle.
void BM_RectClearLinear(benchmark::State& state)
{
    const queryCase& c = queryCaseOf(int(state.range(0)));
    const std::vector<Rect>& list = c.grid->m_metalObstacles[0];
    const int64_t m = techOf().tech.m_layers[2].m_spacing;
    int64_t clear = 0;
    for (auto _ : state)
        for (const Rect& q : c.queries) {
            bool ok = true;
            for (const Rect& o : list)
                if (q.x1 < o.x2 + m && o.x1 - m < q.x2 && q.y1 < o.y2 + m && o.y1 - m < q.y2) {
                    ok = false;
                    break;
                }
            clear += ok;
        }
    state.SetItemsProcessed(state.iterations() * int64_t(c.queries.size()));
    state.counters["clear_share"] = double(clear) / double(state.iterations() * c.queries.size());
}

// 200 nets of 20 shapes each in a region 60 pitches wide.
std::vector<std::vector<std::pair<int, Rect>>> regionNets(int side)
{
    const rtTech& tech = techOf().tech;
    std::mt19937 rng(3);
    std::vector<std::vector<std::pair<int, Rect>>> nets(200);
    for (auto& net : nets)
        for (int k = 0; k < 20; ++k) {
            int z = int(rng() % 6);
            net.emplace_back(z, wirePiece(rng, tech.m_layers[size_t(z)], side));
        }
    return nets;
}

// A region lattice holding the 200 nets under their owners; each iteration
// takes every net out and puts it back, with its keepouts and merged wide
// metal, as the detail router does when a net is rerouted.
void BM_OwnerChurn(benchmark::State& state)
{
    const rtTech& tech = techOf().tech;
    int side = 60 * tech.m_layers[0].m_pitch;
    std::vector<std::vector<std::pair<int, Rect>>> nets = regionNets(side);
    rtGrid3D grid(tech, Rect(0, 0, side, side), 0, 5, {}, 0, false, nullptr);
    grid.m_tables = true;
    grid.m_softOwners = true;
    auto add = [&](size_t i) {
        grid.beginOwner(int(i + 1) * 65536);
        for (const auto& [z, r] : nets[i])
            grid.addMetalObstacle(z, r, false);
        grid.endOwner(true, true);
    };
    for (size_t i = 0; i < nets.size(); ++i)
        add(i);
    grid.indexObstacles();
    for (auto _ : state)
        for (size_t i = 0; i < nets.size(); ++i) {
            grid.removeOwner(int(i + 1) * 65536);
            add(i);
        }
    state.SetItemsProcessed(state.iterations() * int64_t(nets.size()));
    countBytes(state, grid);
}

// For scale: the same region lattice built whole from all 200 nets.
void BM_RegionRebuild(benchmark::State& state)
{
    const rtTech& tech = techOf().tech;
    int side = 60 * tech.m_layers[0].m_pitch;
    std::vector<std::vector<std::pair<int, Rect>>> nets = regionNets(side);
    for (auto _ : state) {
        rtGrid3D grid(tech, Rect(0, 0, side, side), 0, 5, {}, 0, false, nullptr);
        grid.m_tables = true;
        for (const auto& net : nets)
            for (const auto& [z, r] : net)
                grid.addMetalObstacle(z, r, false);
        grid.addEolKeepouts();
        grid.addMergedWide();
        grid.indexObstacles();
        benchmark::DoNotOptimize(grid.m_flags.data());
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<Rect> unionCase(int n)
{
    std::mt19937 rng(n);
    std::vector<Rect> out;
    int field = int(std::sqrt(double(n)) * 200);
    for (int k = 0; k < n; ++k) {
        int x = int(rng() % unsigned(field)), y = int(rng() % unsigned(field));
        out.emplace_back(x, y, x + 20 + int(rng() % 300), y + 20 + int(rng() % 300));
    }
    return out;
}

void BM_UnionArea(benchmark::State& state)
{
    std::vector<Rect> rects = unionCase(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(rtGrid3D::unionArea(rects));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_UnionAreaBoost(benchmark::State& state)
{
    std::vector<Rect> rects = unionCase(int(state.range(0)));
    for (auto _ : state) {
        boost::polygon::polygon_90_set_data<int> set;
        for (const Rect& r : rects)
            set.insert(boost::polygon::rectangle_data<int>(r.x1, r.y1, r.x2, r.y2));
        benchmark::DoNotOptimize(boost::polygon::area(set));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_LatticeBuild)
    ->ArgsProduct({{10, 30, 100}, {10, 30}})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_RectClearIndexed)->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RectClearLinear)->Arg(1000)->Arg(10000)->Arg(100000)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_OwnerChurn)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_RegionRebuild)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnionArea)->RangeMultiplier(4)->Range(4, 256)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnionAreaBoost)->RangeMultiplier(4)->Range(4, 256)->Repetitions(5)->ReportAggregatesOnly(true);

// The vias of the technology come from the database's object allocator,
// which the registry starts.
int main(int argc, char** argv)
{
    db registry;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
