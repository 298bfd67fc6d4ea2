/*
 * Checks the routing helpers against independent sources: the thread count against the environment
 * and core count, memory figures against /proc/self/status, the thread clock against getrusage,
 * and shape rectangles against boxes worked out by hand. The thread-count case changes an
 * environment variable of the whole process and puts it back at its end. The shape cases reuse one
 * output vector, so each call must also replace what the call before it left.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "db_Line.h"
#include "db_Path.h"
#include "db_Rectangle.h"
#include "kiv_platform.h"
#include "rtUtils.h"
#include "rt_techfixture.h"

namespace {

using cdb::Point;
using cdb::Rect;
using rtUtilsTest = rtTechFixture;

// A "Vm...:" line of /proc/self/status in bytes.
double statusBytes(const char* key)
{
    std::ifstream in("/proc/self/status");
    // The kernel gives these figures in kB; stod skips the blanks before the number and stops at
    // the unit.
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(std::string(key).size())) * 1024.0;
    return -1;
}

TEST(rtUtils, defaultThreads)
{
    const char* saved = std::getenv("TORVO_ROUTE_THREADS");
    // Copied because the setenv and unsetenv calls below may invalidate the pointer from getenv;
    // afterwards that pointer is only tested for null.
    std::string keep = saved ? saved : "";
    int cores = kivPlatformPhysicalCoreCount();
    int fallback = cores > 0 ? 2 * cores : int(std::thread::hardware_concurrency());
    // Reached only through hardware_concurrency, which may return 0 when the count is unknown; a
    // known core count already gives at least 2.
    if (fallback < 2)
        fallback = 1;
    fallback = std::min(fallback, kRtMaxThreads);
    struct Case {
        const char* value;
        int expected;
    } cases[] = {{"12", 12},          {"3abc", 3},          {"0", fallback}, {"-4", fallback},
                 {"abc", fallback},   {"", fallback},       {"1024", 1024},  {"1025", kRtMaxThreads},
                 {"99999999999999", kRtMaxThreads}};
    for (const Case& c : cases) {
        setenv("TORVO_ROUTE_THREADS", c.value, 1);
        EXPECT_EQ(rtDefaultThreads(), c.expected) << c.value;
    }
    unsetenv("TORVO_ROUTE_THREADS");
    EXPECT_EQ(rtDefaultThreads(), fallback);
    if (saved)
        setenv("TORVO_ROUTE_THREADS", keep.c_str(), 1);
}

TEST(rtUtils, usageFiguresMatchTheKernel)
{
    // Touch some memory so that the figures are well above noise.
    std::vector<char> block(64 << 20, 1);
    double cpu = 0, resident = 0, peak = 0;
    rtUsage(cpu, resident, peak);
    const double gib = 1024.0 * 1024.0 * 1024.0;
    double rss = statusBytes("VmRSS:") / gib;
    double hwm = statusBytes("VmHWM:") / gib;
    EXPECT_GT(cpu, 0.0);
    // The figures are in GiB, so the tolerance is 16 MiB for memory that changes between the two
    // readings.
    EXPECT_NEAR(resident, rss, 16.0 / 1024);
    EXPECT_GE(peak, resident);
    EXPECT_NEAR(peak, hwm, 16.0 / 1024);
    EXPECT_GE(resident, 64.0 / 1024);
    EXPECT_EQ(block[12345], 1);
}

double threadUsage()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return double(u.ru_utime.tv_sec) + double(u.ru_utime.tv_usec) / 1e6 + double(u.ru_stime.tv_sec)
           + double(u.ru_stime.tv_usec) / 1e6;
}

// The clock follows the thread's own work, as the kernel's per-thread usage
// does, however busy the machine is.
TEST(rtUtils, threadCpuClock)
{
    double before = rtThreadCpuSeconds();
    double kernelBefore = threadUsage();
    volatile double sink = 0;
    // The wall-clock limit ends the loop if the thread clock stands still; the check for 0.05 s
    // then fails instead of the test hanging.
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (rtThreadCpuSeconds() - before < 0.05 && std::chrono::steady_clock::now() < giveUp)
        for (int i = 0; i < 10000; ++i)
            sink = sink + 1;
    double used = rtThreadCpuSeconds() - before;
    EXPECT_GE(used, 0.05);
    EXPECT_NEAR(threadUsage() - kernelBefore, used, 0.02);
    // A new thread starts its own clock.
    double fresh = -1;
    std::thread([&] { fresh = rtThreadCpuSeconds(); }).join();
    EXPECT_GE(fresh, 0.0);
    EXPECT_LT(fresh, before + used);
}

TEST_F(rtUtilsTest, shapeRects)
{
    // Starts with a stale box to show that the call replaces the contents rather than appending.
    std::vector<Rect> out{Rect(1, 1, 2, 2)};
    cdb::rectangle* r = cv->dbCreateRect(Rect(0, 0, 10, 20), m1, false);
    cdb::transform identity;
    rtShapeRects(r, identity, out);
    EXPECT_EQ(out, std::vector<Rect>{Rect(0, 0, 10, 20)});

    // A quarter turn without the identity flag.
    cdb::transform turn(0, 1, -1, 0, 0, 0);
    // The turn maps (x, y) to (-y, x): corner (10, 20) goes to (-20, 10), and the corners are then
    // put in order.
    rtShapeRects(r, turn, out);
    EXPECT_EQ(out, std::vector<Rect>{Rect(-20, 0, 0, 10)});
    // Truncation toward zero of the mapped corners.
    cdb::transform half(0.5, 0, 0, 0.5, -0.75, 0.75);
    // Corner (0, 0) maps to (-0.75, 0.75) and gives (0, 0), where rounding down would give -1;
    // (10, 20) maps to (4.25, 10.75) and gives (4, 10).
    rtShapeRects(r, half, out);
    EXPECT_EQ(out, std::vector<Rect>{Rect(0, 0, 4, 10)});

    Point pts[] = {Point(0, 0), Point(100, 0), Point(100, 200)};
    cdb::path* p = cv->dbCreatePath(pts, 3, m1, 20, PATH_FLUSH, 0, 0);
    rtShapeRects(p, identity, out);
    // One box per segment, as the path gives them (the inner ends reach
    // round the corner).
    EXPECT_EQ(out, (std::vector<Rect>{Rect(0, -10, 110, 10), Rect(90, -10, 110, 200)}));

    cdb::line* l = cv->dbCreateLine(Point(0, 0), Point(50, 50), m1);
    // A line yields no box, and the path's two boxes must be gone.
    rtShapeRects(l, identity, out);
    EXPECT_TRUE(out.empty());
    rtShapeRects(nullptr, identity, out);
    EXPECT_TRUE(out.empty());
}

} // namespace
