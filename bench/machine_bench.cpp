// What the machine gives a memory-bound run, to read the other benchmarks'
// growth and thread figures against:
//
// - BM_DependentReads/<MB>/<large pages>: one read waiting for the one before
//   it, at random over a block of that many megabytes (a walk of one cycle
//   through the whole block). A run whose time waits on memory grows by the
//   rise of this figure from its smaller to its larger working set on top
//   of the tenfold in work.
// - BM_CopyBandwidth/<threads>: each thread copies a block of its own; the
//   total bytes read and written a second. A phase bound by bandwidth gains
//   from threads at most what this gains.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include "geom_Parallel.h"

#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

// A block of n slots whose values walk one cycle through all of them, on a
// large-page boundary, in large pages when asked and in small pages
// otherwise (whatever the system's default for large pages).
class cycleBlock {
public:
    cycleBlock(std::size_t n, bool large) : m_bytes(n * sizeof(std::size_t))
    {
        m_slots = static_cast<std::size_t*>(prism_detail::mapAlignedToLargePages(m_bytes));
        if (!m_slots)
            return;
        if (large)
            prism_detail::adviseLargePages(m_slots, m_bytes);
#ifdef MADV_NOHUGEPAGE
        else
            madvise(m_slots, m_bytes, MADV_NOHUGEPAGE);
#endif
        // Sattolo's shuffle: a random permutation that is a single cycle.
        for (std::size_t i = 0; i < n; ++i)
            m_slots[i] = i;
        uint64_t s = 0x9e3779b97f4a7c15ull;
        for (std::size_t i = n - 1; i > 0; --i) {
            s ^= s << 13, s ^= s >> 7, s ^= s << 17;
            std::swap(m_slots[i], m_slots[s % i]);
        }
    }
    ~cycleBlock()
    {
        if (m_slots)
            munmap(m_slots, m_bytes);
    }
    cycleBlock(const cycleBlock&) = delete;
    cycleBlock& operator=(const cycleBlock&) = delete;

    const std::size_t* slots() const { return m_slots; }

private:
    std::size_t m_bytes;
    std::size_t* m_slots = nullptr;
};

void BM_DependentReads(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(state.range(0)) << 20;
    cycleBlock block(bytes / sizeof(std::size_t), state.range(1) == 1);
    if (!block.slots()) {
        state.SkipWithError("no memory for the block");
        return;
    }
    constexpr std::size_t kReads = 2000000;
    std::size_t at = 0;
    for (auto _ : state) {
        for (std::size_t k = 0; k < kReads; ++k)
            at = block.slots()[at];
        benchmark::DoNotOptimize(at);
    }
    // Seconds a read (shown with its SI prefix: 340n is 340 ns).
    state.counters["s_per_read"] = benchmark::Counter(double(kReads) * double(state.iterations()),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_CopyBandwidth(benchmark::State& state)
{
    const int threads = int(state.range(0));
    constexpr std::size_t kBlock = std::size_t(64) << 20;
    std::vector<std::vector<char>> from(threads, std::vector<char>(kBlock, 1)), to(threads, std::vector<char>(kBlock, 2));
    for (auto _ : state) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (int r = 0; r < 4; ++r)
                    std::memcpy(to[t].data(), from[t].data(), kBlock);
            });
        for (auto& w : workers)
            w.join();
    }
    // Read and written (shown with its SI prefix: 28G/s).
    state.counters["bytes"] = benchmark::Counter(2.0 * 4 * double(kBlock) * threads * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(BM_DependentReads)->ArgsProduct({{8, 32, 128, 512, 1024}, {0, 1}})->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_CopyBandwidth)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
