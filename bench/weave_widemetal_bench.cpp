// Wide metal around every rectangle of one large net, as the spacing check
// asks it: a pad field of 1e4 and 1e5 rectangles, pads made of two halves
// side by side (so that each half meets the other and the pair is wide), a
// few long straps among them. Scan: each question looks at every rectangle
// of the net (the time grows with the square of the net); Index: the net
// filed once, each question looks at the rectangles near it (the time per
// rectangle, us_per_rect, should stay about flat). Parts: the same field
// as connected parts of 64 rectangles each through rtWideParts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <random>
#include <vector>

#include "rtBoxTree.h"
#include "rtTech.h"
#include "rtWideRects.h"

namespace {

rtLayer tableLayer()
{
    rtLayer l;
    l.m_width = 100;
    l.m_spacing = 100;
    l.m_tableLengths = {0, 500};
    l.m_tableWidths = {0, 150, 400};
    l.m_tableSpacings.assign(6, 100);
    return l;
}

// Pads on a square field, each two 120 x 240 halves; every 500th slot a
// strap over twenty pads instead.
const std::vector<cdb::Rect>& padField(int count)
{
    static std::map<int, std::vector<cdb::Rect>> s_fields;
    std::vector<cdb::Rect>& rects = s_fields[count];
    if (!rects.empty())
        return rects;
    const int pads = count / 2;
    int side = 1;
    while (side * side < pads)
        ++side;
    const int step = 600;
    for (int k = 0; k < pads; ++k) {
        const int x = (k % side) * step, y = (k / side) * step;
        if (k % 500 == 499) {
            rects.emplace_back(x, y, x + 20 * step, y + 100);
            rects.emplace_back(x, y + 100, x + 100, y + 340);
        } else {
            rects.emplace_back(x, y, x + 120, y + 240);
            rects.emplace_back(x + 120, y, x + 240, y + 240);
        }
    }
    return rects;
}

void report(benchmark::State& state, size_t rects, size_t found, double seconds)
{
    const double iters = double(state.iterations());
    state.counters["rects"] = double(rects);
    state.counters["wide_found"] = double(found) / iters;
    state.counters["us_per_rect"] = seconds * 1e6 / (iters * double(rects));
}

void BM_wideAroundEachScan(benchmark::State& state)
{
    const rtLayer l = tableLayer();
    const std::vector<cdb::Rect>& rects = padField(int(state.range(0)));
    std::vector<cdb::Rect> out;
    size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const cdb::Rect& r : rects) {
            rtWideRects(l, rects, r, out);
            found += out.size();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, rects.size(), found, seconds);
}

void BM_wideAroundEachIndex(benchmark::State& state)
{
    const rtLayer l = tableLayer();
    const std::vector<cdb::Rect>& rects = padField(int(state.range(0)));
    std::vector<cdb::Rect> out;
    size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        // Filing the net is part of the cost, as in the check.
        rtBoxTree near;
        rtWideRectsIndex(rects, near);
        for (const cdb::Rect& r : rects) {
            rtWideRects(l, rects, near, r, out);
            found += out.size();
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, rects.size(), found, seconds);
}

void BM_wideParts(benchmark::State& state)
{
    const rtLayer l = tableLayer();
    const std::vector<cdb::Rect>& rects = padField(int(state.range(0)));
    std::vector<int> ids(rects.size());
    for (size_t k = 0; k < ids.size(); ++k)
        ids[k] = int(k / size_t(state.range(1)));
    std::vector<cdb::Rect> out;
    std::vector<int> outIds;
    size_t found = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        rtWideParts(l, rects, ids, out, outIds);
        found += out.size();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    report(state, rects.size(), found, seconds);
}

} // namespace

BENCHMARK(BM_wideAroundEachScan)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_wideAroundEachIndex)->Arg(10000)->Arg(100000)->Iterations(3)->Unit(benchmark::kMillisecond);
// Parts of 16 (the plain loop) and of 4,096 rectangles (through the index).
BENCHMARK(BM_wideParts)->ArgsProduct({{10000, 100000}, {16, 4096}})->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
