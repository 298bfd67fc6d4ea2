// The route database and its guide file: reading guide files of 1e4, 1e5
// and 1e6 rectangle lines against a bare getline and from_chars parse of the
// same file, building the database from 1e5 nets' global routes, reading a
// detailed chain back against copying the points, and the bytes a net's
// detailed points take against 12 bytes a point.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <charconv>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Registry.h"
#include "grGraph.h"
#include "grNet.h"
#include "grRoute.h"
#include "rtRouteDB.h"
#include "rtTech.h"

namespace {

constexpr int s_grid = 256;

// prefix followed by the number. Built by appending: GCC 12 reports a false
// overlapping copy (-Wrestrict) for a literal + std::to_string at -O2.
std::string numbered(char prefix, size_t number)
{
    std::string out(1, prefix);
    out += std::to_string(number);
    return out;
}

std::string layerName(int z)
{
    return numbered('M', size_t(z + 1));
}

// Four named layers and a database over 256 x 256 gcells of 200 x 200 with
// nets n0, n1, ... whose global routes are straight runs of 2 to 9 gcells.
struct benchDB {
    rtTech tech;
    rtRouteDB db;
    std::deque<cdb::net> nets;

    explicit benchDB(size_t count)
    {
        for (int z = 0; z < 4; ++z) {
            rtLayer l;
            l.m_name = layerName(z);
            tech.m_layers.push_back(l);
        }
        db.m_tech = &tech;
        db.m_cols = db.m_rows = s_grid;
        db.m_gcellW = db.m_gcellH = 200;
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> cell(0, s_grid - 10), run(1, 8), layer(0, 3), axis(0, 1);
        for (size_t i = 0; i < count; ++i) {
            nets.emplace_back();
            nets.back().name(numbered('n', i).c_str());
            rtNetRoute& n = db.m_nets.emplace_back();
            n.net = &nets.back();
            std::vector<grPoint> path{{cell(rng), cell(rng)}};
            const bool alongX = axis(rng);
            for (int k = run(rng); k > 0; --k)
                path.push_back({path.back().x + (alongX ? 1 : 0), path.back().y + (alongX ? 0 : 1)});
            db.addSegmentGnodes(n, path, std::vector<int>(path.size() - 1, layer(rng)), layer(rng), layer(rng));
        }
        db.m_links.assign(size_t(s_grid) * s_grid, {});
    }
};

std::string scratch(const char* tag)
{
    return "/tmp/torvo_bench_" + std::string(tag) + "_" + std::to_string(::getpid());
}

// A guide file written by the database with about `lines` rectangle lines.
struct guideFile {
    std::string path;
    size_t bytes = 0;
    size_t rects = 0;
    benchDB b;
    explicit guideFile(size_t lines) : path(scratch(("guides" + std::to_string(lines)).c_str())), b(lines / 6 + 1)
    {
        b.db.writeGuides(path.c_str());
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            bytes += line.size() + 1;
            rects += line.size() > 2;
        }
    }
    ~guideFile() { ::unlink(path.c_str()); }
};

const guideFile& fileOf(size_t lines)
{
    static std::map<size_t, std::unique_ptr<guideFile>> s_files;
    auto& f = s_files[lines];
    if (!f)
        f = std::make_unique<guideFile>(lines);
    return *f;
}

void BM_LoadGuides(benchmark::State& state)
{
    const guideFile& f = fileOf(size_t(state.range(0)));
    std::string summary;
    // The copy and the freeing of the last run's trees stay out of the timing.
    rtRouteDB fresh;
    for (auto _ : state) {
        state.PauseTiming();
        fresh = f.b.db;
        state.ResumeTiming();
        if (!fresh.loadGuides(f.path.c_str(), summary))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(fresh.m_nets.data());
    }
    state.counters["gnodes"] = double(f.b.db.numGnodes());
    state.SetBytesProcessed(state.iterations() * int64_t(f.bytes));
    state.SetItemsProcessed(state.iterations() * int64_t(f.rects));
}

// The peer: each line read with std::getline, numbers with from_chars and the
// layer as a string, nothing built.
void BM_LoadGuidesBare(benchmark::State& state)
{
    const guideFile& f = fileOf(size_t(state.range(0)));
    for (auto _ : state) {
        std::ifstream in(f.path);
        std::string line, layer;
        long long sum = 0;
        while (std::getline(in, line)) {
            const char* p = line.data();
            const char* end = p + line.size();
            int v[4];
            bool ok = true;
            for (int& x : v) {
                while (p < end && *p == ' ')
                    ++p;
                auto r = std::from_chars(p, end, x);
                ok = ok && r.ec == std::errc();
                p = r.ptr;
            }
            if (ok) {
                while (p < end && *p == ' ')
                    ++p;
                layer.assign(p, end);
                sum += v[0] + v[3] + long(layer.size());
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(f.bytes));
    state.SetItemsProcessed(state.iterations() * int64_t(f.rects));
}

// 1e5 nets of three pins on a 256 x 256 grid, each with two L-shaped segments.
struct benchRoute {
    std::deque<cdb::net> nets;
    std::unique_ptr<grRoute> gr;
    rtTech tech;

    benchRoute()
    {
        gr = std::make_unique<grRoute>(nullptr);
        gr->m_gcellsX = gr->m_gcellsY = s_grid;
        gr->m_gcellWidth = gr->m_gcellHeight = 200;
        gr->m_numLayers = 4;
        gr->m_layerInfo.resize(4);
        for (int z = 0; z < 4; ++z) {
            gr->m_layerInfo[size_t(z)].m_name = layerName(z);
            rtLayer l;
            l.m_name = gr->m_layerInfo[size_t(z)].m_name;
            tech.m_layers.push_back(l);
        }
        gr->m_graph = new grGraph(s_grid, s_grid, 4);
        grGraph& g = *gr->m_graph;
        std::mt19937 rng(2);
        std::uniform_int_distribution<int> cell(0, s_grid - 1), layer(0, 3);
        auto lPath = [&](grPoint a, grPoint b) {
            std::vector<grNode*> path{g.node(unsigned(a.x), unsigned(a.y))};
            while (a.x != b.x) {
                a.x += b.x > a.x ? 1 : -1;
                path.push_back(g.node(unsigned(a.x), unsigned(a.y)));
            }
            while (a.y != b.y) {
                a.y += b.y > a.y ? 1 : -1;
                path.push_back(g.node(unsigned(a.x), unsigned(a.y)));
            }
            return path;
        };
        for (int i = 0; i < 100000; ++i) {
            nets.emplace_back();
            grNet* n = g.createNet(&nets.back(), 3);
            grPoint p[3];
            grPin* pins[3];
            for (int k = 0; k < 3; ++k) {
                p[k] = {cell(rng) % 24 + (i % 10) * 24, cell(rng) % 24 + (i / 10 % 10) * 24};
                pins[k] = g.createPin(unsigned(layer(rng)), n, p[k].x, p[k].y);
            }
            for (int k = 0; k < 2; ++k) {
                grSegment* s = n->addSegment(pins[k], pins[k + 1]);
                n->setPath(*s, lPath(p[k], p[k + 1]));
                n->m_segments.back().m_layers.assign(n->m_segments.back().m_path.size(), layer(rng));
            }
        }
    }
};

void BM_Build(benchmark::State& state)
{
    static benchRoute r;
    rtRouteDB db;
    for (auto _ : state) {
        if (!db.build(*r.gr, r.tech))
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(db.m_nets.data());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
    state.counters["gnodes"] = double(db.numGnodes());
}

// A detailed path of 1,000 points stored once and read back.
struct benchChain {
    benchDB b{1};
    std::vector<rtPoint3> points;
    benchChain()
    {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> step(-2000, 2000), layer(0, 3);
        rtPoint3 p{10000, 10000, 1};
        for (int k = 0; k < 1000; ++k) {
            switch (k % 3) {
            case 0: p.x += step(rng); break;
            case 1: p.y += step(rng); break;
            default: p.z = layer(rng); break;
            }
            points.push_back(p);
        }
        b.db.addDetail(0, points);
    }
};

void BM_Chain(benchmark::State& state)
{
    static benchChain c;
    std::vector<rtPoint3> out;
    const size_t g = c.b.db.m_nets[0].gnodes.size() - 1;
    for (auto _ : state) {
        c.b.db.chain(0, g, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}

void BM_ChainCopy(benchmark::State& state)
{
    static benchChain c;
    std::vector<rtPoint3> out;
    for (auto _ : state) {
        out = c.points;
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * int64_t(out.size()));
}

// Bytes the database grows by per detailed point, as bytes() reports them,
// with each net holding `state.range(0)` points of detail in paths of 40.
void BM_DetailBytes(benchmark::State& state)
{
    const int perNet = int(state.range(0));
    double perPoint = 0;
    for (auto _ : state) {
        benchDB b(1000);
        const size_t before = b.db.bytes();
        std::mt19937 rng(4);
        std::uniform_int_distribution<int> step(-3000, 3000), layer(0, 3);
        size_t points = 0;
        for (size_t n = 0; n < b.db.m_nets.size(); ++n)
            for (int done = 0; done < perNet; done += 40) {
                std::vector<rtPoint3> path{{20000, 20000, 0}};
                for (int k = 1; k < 40; ++k) {
                    rtPoint3 p = path.back();
                    (k % 2 ? p.x : p.y) += step(rng);
                    if (k % 8 == 0)
                        p.z = layer(rng);
                    path.push_back(p);
                }
                b.db.addDetail(n, path);
                points += path.size();
            }
        perPoint = double(b.db.bytes() - before) / double(points);
    }
    state.counters["bytesPerPoint"] = perPoint;
    state.counters["vectorBytesPerPoint"] = double(sizeof(rtPoint3));
}

} // namespace

BENCHMARK(BM_LoadGuides)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadGuidesBare)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Build)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Chain)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChainCopy)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_DetailBytes)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(1);

// Net names come from the database's object allocator, which the registry
// starts.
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
