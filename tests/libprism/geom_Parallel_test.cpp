#include "geom_Parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

using prism_detail::parallelSort;

// Runs sorted apart and merged in slices give std::sort's sequence for a
// total order, on any thread count: runs of one element up to uneven runs of
// many, and elements that own memory (a slice moving elements its neighbour
// still compares against empties them).
TEST(geom_Parallel, sortGivesTheOneSortedSequence)
{
    struct SortCase {
        std::size_t n;
        int threads;
        std::size_t minRun;
    };
    const SortCase cases[] = {
        {0, 8, 1}, {1, 8, 1}, {7, 8, 1}, {1000, 8, 16384}, {20001, 2, 1000}, {20001, 3, 1000}, {30000, 8, 1000},
        {30000, 5, 10},
    };
    std::mt19937 rng(3);
    for (const SortCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " elements, " << c.threads << " threads");
        std::vector<std::string> v(c.n);
        for (std::size_t i = 0; i < c.n; ++i)
            v[i] = std::to_string(rng() % 500) + "/" + std::to_string(i); // many alike before the index
        std::vector<std::string> expected = v;
        std::sort(expected.begin(), expected.end());
        parallelSort(v, c.threads, std::less<std::string>(), c.minRun);
        EXPECT_EQ(v, expected);
    }
}

namespace {

// A pool whose starter gives up after `allowed` workers, as a process out
// of threads does.
prism_detail::ThreadPool limitedPool(int allowed)
{
    return prism_detail::ThreadPool([allowed, started = 0](std::function<void()> body) mutable {
        if (started >= allowed)
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        ++started;
        return std::thread(std::move(body));
    });
}

} // namespace

// Every index runs once, the first exception reaches the caller after every
// chunk has stopped, and the pool serves the next call: on the shared pool,
// on pools that could start none or one of their workers, and nested three
// deep (each chunk's call runs on whichever threads are free).
TEST(geom_Parallel, poolRunsEveryChunkAndCarriesExceptions)
{
    using prism_detail::ThreadPool;
    ThreadPool none = limitedPool(0), one = limitedPool(1);
    ThreadPool* const pools[] = {ThreadPool::shared(), &none, &one};
    for (ThreadPool* pool : pools) {
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            const std::size_t n = 10000;
            std::vector<std::atomic<int>> visits(n);
            prism_detail::parallelForOn(pool, 10, threads, [&](std::size_t i) {
                prism_detail::parallelForOn(pool, 10, threads, [&](std::size_t j) {
                    prism_detail::parallelForOn(pool, 100, threads, [&](std::size_t k) {
                        ++visits[(i * 10 + j) * 100 + k];
                    }, 1);
                }, 1);
            }, 1);
            EXPECT_EQ(std::count_if(visits.begin(), visits.end(), [](const auto& v) { return v == 1; }),
                      std::ptrdiff_t(n));

            // Bodies that throw at the last index, at every one and at
            // every tenth: one of their exceptions arrives, no index runs
            // twice, and a throw at the last index leaves the others run.
            for (std::size_t every : {n, std::size_t(1), std::size_t(10)}) {
                std::vector<std::atomic<int>> ran(n);
                try {
                    prism_detail::parallelForOn(pool, n, threads, [&](std::size_t i) {
                        ++ran[i];
                        if (every == n ? i == n - 1 : i % every == 0)
                            throw std::runtime_error("body " + std::to_string(i));
                    }, 16);
                    ADD_FAILURE() << "no exception";
                } catch (const std::runtime_error& e) {
                    EXPECT_EQ(std::string(e.what()).rfind("body ", 0), 0u);
                }
                EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](const auto& v) { return v > 1; }), 0);
                if (every == n) {
                    EXPECT_EQ(std::count_if(ran.begin(), ran.end(), [](const auto& v) { return v == 1; }),
                              std::ptrdiff_t(n));
                }
            }
            EXPECT_THROW(prism_detail::parallelForOn(pool, 8, threads, [&](std::size_t) {
                prism_detail::parallelForOn(pool, 8, threads, [](std::size_t j) {
                    if (j == 5)
                        throw std::out_of_range("nested");
                }, 1);
            }, 1), std::out_of_range);
        }
    }
    EXPECT_EQ(none.workers(), 0u);
    EXPECT_EQ(one.workers(), 1u);
}

// Host threads calling at once share the pool's workers: each call's sums
// match the sums on one thread, whichever thread ran which chunk.
TEST(geom_Parallel, concurrentCallsShareThePool)
{
    const std::size_t n = 20000;
    auto sums = [n](int threads, unsigned seed) {
        std::vector<uint64_t> out(n);
        for (int round = 0; round < 20; ++round)
            prism_detail::parallelFor(n, threads, [&](std::size_t i) {
                out[i] += (i * 2654435761u + seed + unsigned(round)) % 1000;
            }, 32);
        return out;
    };
    std::vector<std::vector<uint64_t>> got(6);
    std::vector<std::thread> hosts;
    for (unsigned h = 0; h < got.size(); ++h)
        hosts.emplace_back([&, h] { got[h] = sums(8, h); });
    for (std::thread& t : hosts)
        t.join();
    for (unsigned h = 0; h < got.size(); ++h)
        EXPECT_EQ(got[h], sums(1, h)) << "host " << h;
}

// A child forked after the pool started has the workers' handles but not
// the workers: its calls run alone, and leaving through exit() (which ends
// the process's pool) must not wait for threads that are not there.
TEST(geom_Parallel, aForkedChildRunsAloneAndEnds)
{
    std::atomic<std::size_t> warm{0};
    prism_detail::parallelFor(4096, 8, [&](std::size_t) { warm.fetch_add(1); }, 16);
    ASSERT_GT(prism_detail::ThreadPool::shared()->workers(), 0u);
    // The child's answer goes through a pipe: its exit status is the leak
    // checker's in sanitizer builds (the parent's threads' memory is not the
    // child's to free).
    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::vector<int> seen(5000, 0);
        prism_detail::parallelFor(seen.size(), 8, [&](std::size_t i) { ++seen[i]; }, 16);
        const bool once = std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; });
        std::vector<int>().swap(seen); // exit() leaves the frame without unwinding
        const char ok = once && prism_detail::ThreadPool::shared() == nullptr ? 'y' : 'n';
        if (write(answer[1], &ok, 1) != 1)
            _exit(2);
        std::exit(0);
    }
    close(answer[1]);
    char got = 0;
    EXPECT_EQ(read(answer[0], &got, 1), 1);
    close(answer[0]);
    EXPECT_EQ(got, 'y');
    int status = 0;
    pid_t done = 0;
    for (int wait = 0; wait < 600 && done == 0; ++wait) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the forked child did not end";
    }
    EXPECT_TRUE(WIFEXITED(status));
}

namespace {

// The process's mapped size in pages, read without the heap (a heap that
// grew would be counted too).
long mappedPages()
{
    char text[128] = {};
    const int fd = ::open("/proc/self/statm", O_RDONLY);
    if (fd < 0)
        return -1;
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::strtol(text, nullptr, 10) : -1;
}

} // namespace

// A block mapped to start on a large page holds its own pages and no more:
// the room taken to align it is given back at both ends, and unmapping the
// block's size leaves nothing behind. A FillAllocator block past the own-
// mapping size starts on a large page too.
TEST(geom_Parallel, alignedMappingsKeepOnlyTheirOwnPages)
{
    const long page = sysconf(_SC_PAGESIZE);
    constexpr std::uintptr_t kLarge = std::uintptr_t(1) << 21;
    const std::size_t sizes[] = {1, std::size_t(page) + 1, std::size_t(5) << 20, (std::size_t(33) << 20) + 7};
    for (std::size_t bytes : sizes) {
        SCOPED_TRACE(bytes);
        const long before = mappedPages();
        ASSERT_GT(before, 0);
        char* p = static_cast<char*>(prism_detail::mapAlignedToLargePages(bytes));
        ASSERT_NE(p, nullptr);
        const long during = mappedPages();
        EXPECT_EQ(std::uintptr_t(p) % kLarge, 0u);
        p[0] = 1;
        p[bytes - 1] = 2;
        EXPECT_EQ(during - before, long((bytes + std::size_t(page) - 1) / std::size_t(page)));
        ASSERT_EQ(munmap(p, bytes), 0);
        EXPECT_EQ(mappedPages(), before);
    }
    std::vector<int, prism_detail::FillAllocator<int>> v;
    v.reserve(prism_detail::kOwnMapping / sizeof(int) + 1);
    EXPECT_EQ(std::uintptr_t(v.data()) % kLarge, 0u);
}
