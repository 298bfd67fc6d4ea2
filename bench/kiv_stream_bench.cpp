// Stream throughput in MB of data per second, plain against gzip, with zlib's
// own gzFile interface as the peer for the compressed case.
#include "kiv_stream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Layout-like text: compresses about as well as real spill and text files.
const std::string& sample(size_t size)
{
    // One text shared by the whole process: it only grows, so a caller may get more than it asked
    // for and must bound its reads by its own size. Growing it may move the characters, so take
    // data() afresh after another call.
    static std::string s;
    if (s.size() < size) {
        static const char* words[] = {"RECT ", "POLY ", "1250 ", "-3400 ", "metal2 ", "via1 ", "\n"};
        // The fixed seed gives the same text from run to run, which keeps the compression work
        // comparable.
        std::mt19937 rng(1);
        while (s.size() < size) {
            s += words[rng() % 7];
            s += std::to_string(rng() % 100000);
        }
    }
    return s;
}

// Throughput in megabytes (10^6 bytes) of data per second, beside the
// library's own binary-prefixed bytes_per_second.
void reportThroughput(benchmark::State& state, size_t size)
{
    // Counts uncompressed bytes in the gzip cases too, so plain and compressed figures share one
    // scale.
    const double bytes = double(state.iterations()) * double(size);
    state.SetBytesProcessed(int64_t(bytes));
    // kIsRate divides by the elapsed time: 10 iterations of 1000000 bytes give 10 here, and over
    // 0.1 s are shown as 100.
    state.counters["MB/s"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
}

// The process id keeps concurrent runs apart, and the suffix keeps each benchmark's file from the
// others'.
std::string tempPath(const char* what)
{
    return "/tmp/kiv_stream_bench_" + std::to_string(getpid()) + "_" + what;
}

void writeOurs(const std::string& file, size_t size, bool compressed)
{
    const std::string& data = sample(size);
    kivStreamWriter w(file.c_str(), 'w');
    if (compressed)
        w.gzip(true);
    constexpr size_t chunk = 4096;
    // The last piece is cut to what remains: 100000 bytes go out as 24 pieces of 4096 and one of
    // 1696.
    for (size_t at = 0; at < size; at += chunk)
        w.write(data.data() + at, int(std::min(chunk, size - at)));
}

void BM_Write(benchmark::State& state, bool compressed)
{
    const size_t size = size_t(state.range(0));
    const std::string file = tempPath("w");
    for (auto _ : state)
        writeOurs(file, size, compressed);
    std::remove(file.c_str());
    reportThroughput(state, size);
}

void BM_Read(benchmark::State& state, bool compressed)
{
    const size_t size = size_t(state.range(0));
    const std::string file = tempPath("r");
    // Written before the loop, so that only reading is timed.
    writeOurs(file, size, compressed);
    for (auto _ : state) {
        // A new reader for each iteration starts again at the first byte.
        kivStreamReader r(file.c_str());
        if (compressed)
            r.gunzip(true);
        size_t sum = 0;
        // A zero byte is data and keeps the loop going; only a negative result ends it.
        for (int c; (c = r.readByte()) >= 0;)
            sum += size_t(c);
        // Uses the sum, so the compiler can't drop the additions as dead code.
        benchmark::DoNotOptimize(sum);
    }
    std::remove(file.c_str());
    reportThroughput(state, size);
}

void BM_WritePeerGz(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const std::string& data = sample(size);
    const std::string file = tempPath("pw");
    for (auto _ : state) {
        gzFile f = gzopen(file.c_str(), "wb");
        constexpr size_t chunk = 4096;
        // The same piece size as in writeOurs, so both sides make equally many write calls.
        for (size_t at = 0; at < size; at += chunk)
            gzwrite(f, data.data() + at, unsigned(std::min(chunk, size - at)));
        // Closing flushes what zlib still buffers, so it belongs inside the timed loop.
        gzclose(f);
    }
    std::remove(file.c_str());
    reportThroughput(state, size);
}

void BM_ReadPeerGz(benchmark::State& state)
{
    const size_t size = size_t(state.range(0));
    const std::string file = tempPath("pr");
    // The peer reads a file made by kivStreamWriter, so both readers decompress the same kind of
    // input.
    writeOurs(file, size, true);
    for (auto _ : state) {
        gzFile f = gzopen(file.c_str(), "rb");
        size_t sum = 0;
        for (int c; (c = gzgetc(f)) >= 0;)
            sum += size_t(c);
        gzclose(f);
        benchmark::DoNotOptimize(sum);
    }
    std::remove(file.c_str());
    reportThroughput(state, size);
}

} // namespace

// Runs at 100000, 1000000 and 10000000 bytes; real time makes waits on the file count in the
// rates.
BENCHMARK_CAPTURE(BM_Write, plain, false)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Write, gzip, true)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime();
BENCHMARK(BM_WritePeerGz)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, plain, false)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime();
BENCHMARK_CAPTURE(BM_Read, gzip, true)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime();
BENCHMARK(BM_ReadPeerGz)->RangeMultiplier(10)->Range(100000, 10000000)->UseRealTime();

BENCHMARK_MAIN();
