// Allocation and hashing of the base library against the standard peers.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <unordered_map>
#include <vector>

#include "kiv_alloc.h"
#include "kiv_hash.h"
#include "kiv_hashtableimpl.h"
#include "kiv_objectalloc.h"

namespace {

constexpr int s_Batch = 1000;

template <std::size_t N>
struct pooled : public kivObjectAlloc {
    char bytes[N];
};

// A batch of objects allocated, touched and released, as a database edit does.
template <std::size_t N>
void BM_ObjectAlloc(benchmark::State& state)
{
    std::vector<pooled<N>*> objects(s_Batch);
    for (auto _ : state) {
        for (auto*& o : objects) {
            o = new pooled<N>;
            o->bytes[0] = 1;
        }
        for (auto* o : objects)
            delete o;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s_Batch);
}

template <std::size_t N>
void BM_Malloc(benchmark::State& state)
{
    std::vector<char*> objects(s_Batch);
    for (auto _ : state) {
        for (auto*& o : objects) {
            o = static_cast<char*>(std::malloc(N));
            o[0] = 1;
        }
        for (auto* o : objects)
            std::free(o);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * s_Batch);
}

// Objects released on another thread than the one that made them, as a
// producer hands its work to a consumer: the threads stand in a ring, and
// every thread fills a batch, queues it for the next thread and releases
// the batches its predecessor queued for it. Every release crosses threads,
// on both sides alike; the share that did is counted and reported
// (cross_share, the mean over the threads) to show it. The queues hold
// several batches, so that a thread waits only when its successor is that
// far behind; every thread runs as many rounds as the others, and in its
// last round waits for the rest of its batches, so every batch made is
// released within the timing.
constexpr int s_MaxThreads = 64;
constexpr unsigned long s_QueuedBatches = 16;

template <typename Alloc>
void crossThread(benchmark::State& state)
{
    struct batch {
        int maker = -1;
        void* objects[s_Batch];
    };
    // One producer, one consumer; the counts only grow.
    struct queue {
        alignas(64) std::atomic<unsigned long> taken{0};
        alignas(64) std::atomic<unsigned long> queued{0};
        batch* batches[s_QueuedBatches];
    };
    static queue s_Queues[s_MaxThreads];
    const int self = state.thread_index(), threads = state.threads();
    if (threads < 2 || threads > s_MaxThreads) {
        state.SkipWithError("the ring takes 2 to 64 threads");
        return;
    }
    queue& inbox = s_Queues[self];
    queue& next = s_Queues[(self + 1) % threads];
    std::vector<batch*> spare;
    long crossed = 0, received = 0;
    auto receive = [&] {
        unsigned long taken = inbox.taken.load(std::memory_order_relaxed);
        const unsigned long queued = inbox.queued.load(std::memory_order_acquire);
        for (; taken != queued; ++taken) {
            batch* b = inbox.batches[taken % s_QueuedBatches];
            for (void* o : b->objects)
                Alloc::release(o);
            ++received;
            crossed += b->maker != self;
            spare.push_back(b);
        }
        inbox.taken.store(taken, std::memory_order_release);
    };
    long round = 0;
    for (auto _ : state) {
        batch* mine = spare.empty() ? new batch : spare.back();
        if (!spare.empty())
            spare.pop_back();
        for (void*& o : mine->objects) {
            o = Alloc::make();
            static_cast<char*>(o)[0] = 1;
        }
        mine->maker = self;
        const unsigned long queued = next.queued.load(std::memory_order_relaxed);
        while (queued - next.taken.load(std::memory_order_acquire) == s_QueuedBatches) {
            receive();
            std::this_thread::yield();
        }
        next.batches[queued % s_QueuedBatches] = mine;
        next.queued.store(queued + 1, std::memory_order_release);
        receive();
        if (++round == long(state.max_iterations)) {
            while (received < round) {
                std::this_thread::yield();
                receive();
            }
        }
    }
    for (batch* b : spare)
        delete b;
    state.SetItemsProcessed(state.iterations() * s_Batch);
    state.counters["cross_share"] =
        benchmark::Counter(received ? double(crossed) / double(received) : 0.0, benchmark::Counter::kAvgThreads);
}

template <std::size_t N>
struct pooledAlloc {
    static void* make() { return new pooled<N>; }
    static void release(void* p) { delete static_cast<pooled<N>*>(p); }
};

template <std::size_t N>
struct mallocAlloc {
    static void* make() { return std::malloc(N); }
    static void release(void* p) { std::free(p); }
};

template <std::size_t N>
void BM_ObjectAllocCrossThread(benchmark::State& state)
{
    crossThread<pooledAlloc<N>>(state);
}

template <std::size_t N>
void BM_MallocCrossThread(benchmark::State& state)
{
    crossThread<mallocAlloc<N>>(state);
}

BENCHMARK(BM_ObjectAlloc<24>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc<24>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ObjectAlloc<32>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc<32>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ObjectAlloc<64>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Malloc<64>)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ObjectAllocCrossThread<32>)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(BM_MallocCrossThread<32>)->Threads(2)->Threads(8)->UseRealTime();

constexpr std::size_t s_MaxNames = 1000000;

// Hierarchical net names, the first n of a fixed list.
std::vector<const char*> names(std::size_t n)
{
    static std::vector<std::string> s_Names = [] {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < s_MaxNames; ++i) {
            std::string name = "I";
            name += std::to_string(i * 7919 % s_MaxNames);
            name += "/net_";
            name += std::to_string(i);
            all.push_back(std::move(name));
        }
        return all;
    }();
    std::vector<const char*> first;
    for (std::size_t i = 0; i < n; ++i)
        first.push_back(s_Names[i].c_str());
    return first;
}

struct compareString {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a ? a : "", b ? b : "") == 0; }
};
using nameTable = kivHashTable<const char*, int, kivHasherString<const char*>, compareString>;

void BM_HashTableNames(benchmark::State& state)
{
    const auto keys = names(state.range(0));
    for (auto _ : state) {
        auto* table = new nameTable;
        for (std::size_t i = 0; i < keys.size(); ++i)
            table->Insert(keys[i], int(i));
        long found = 0;
        int value = 0;
        for (const char* k : keys)
            found += table->Lookup(k, value);
        benchmark::DoNotOptimize(found);
        delete table;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_UnorderedMapNames(benchmark::State& state)
{
    const auto keys = names(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string_view, int> table;
        for (std::size_t i = 0; i < keys.size(); ++i)
            table.emplace(keys[i], int(i));
        long found = 0;
        for (const char* k : keys)
            found += table.count(k);
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

BENCHMARK(BM_HashTableNames)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnorderedMapNames)->RangeMultiplier(10)->Range(10000, 1000000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    kivPageAlloc::Initialize();
    kivHashInitialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
