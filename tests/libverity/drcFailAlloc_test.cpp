// The test program's operator new, which can fail one chosen allocation on a
// worker thread, and what a threaded layer read leaves when it does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "db_Inst.h"
#include "db_Rectangle.h"
#include "geom_Boolean.h"
#include "kiv_tsan.h"
#include "verity_support.h"

// Under ThreadSanitizer Qt's own frees would come through this operator and
// be taken for this program's: the program keeps the checker's operators.
#if !defined(KIV_TSAN)
namespace {
// While non-zero: the size of the one allocation to fail, on any thread but
// g_armedBy.
std::atomic<size_t> g_failSize{0};
std::atomic<std::thread::id> g_armedBy;
} // namespace

void* operator new(size_t n)
{
    if (n && g_failSize.load(std::memory_order_relaxed) == n && std::this_thread::get_id() != g_armedBy.load()) {
        size_t armed = n;
        if (g_failSize.compare_exchange_strong(armed, 0))
            throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
#endif

namespace {

class failAllocTest : public sessionFixture {};

// A worker that cannot get its point buffer ends its job with the error:
// the read reports it as any failed read, returns no layer, joins every job,
// and the next read is whole.
TEST_F(failAllocTest, aWorkersPointBufferThatCannotBeHadIsTheReadsError)
{
#if defined(KIV_TSAN)
    GTEST_SKIP() << "the program keeps the checker's operator new";
#else
    const short layer = lib->tech()->createLayer("M1", "drawing", false);
    cdb::cellView* leaf = makeLibCellView(lib, "leaf");
    leaf->dbCreateRect(cdb::Rect(0, 0, 10, 10), layer, false);
    leaf->update(false);
    cdb::cellView* top = makeLibCellView(lib, "top100");
    for (int i = 0; i < 100; ++i)
        top->dbCreateInst(lib, "leaf", "layout", cdb::Point(20 * i, 0), orient_t(0), 1, nullptr);
    top->update(false);
    const int before = geom_Boolean::checkThreads();
    geom_Boolean::setCheckThreads(1);
    geomBegin(top);
    const std::vector<ringData> whole = ringsOf(geomGetShapes("M1", "drawing", true, false));

    geom_Boolean::setCheckThreads(8);
    geomBegin(top);
    log.clear();
    g_armedBy = std::this_thread::get_id();
    g_failSize = 8192 * sizeof(cdb::Point);
    drcEdgeFile* failed = geomGetShapes("M1", "drawing", true, false);
    const bool hit = g_failSize.exchange(0) == 0;
    EXPECT_TRUE(hit);
    EXPECT_EQ(failed, nullptr);
    EXPECT_TRUE(g_edgeFiles.empty());
    EXPECT_NE(log.all().find("System exception: "), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("bad_alloc"), std::string::npos) << log.all();

    geomBegin(top);
    drcEdgeFile* again = geomGetShapes("M1", "drawing", true, false);
    geom_Boolean::setCheckThreads(before);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ringsOf(again), whole);
#endif
}

} // namespace
