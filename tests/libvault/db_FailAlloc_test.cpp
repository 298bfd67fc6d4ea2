// The test program's operator new, which can fail on request, and the tests
// of what the database's creators leave when memory runs out part-way.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Line.h"
#include "db_Mpp.h"
#include "db_Obj.h"
#include "db_Path.h"
#include "db_PropShare.h"
#include "db_Properties.h"
#include "db_failalloc.h"
#include "db_testboxes.h"
#include "kiv_tsan.h"

#if defined(KIV_TSAN)
#include <link.h>

#include <cstdint>
#include <cstring>

extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace {
thread_local long t_failCountdown = 0;
thread_local bool t_failed = false;
} // namespace

void dbFailAllocation(long count)
{
    t_failCountdown = count;
    t_failed = false;
}

bool dbAllocationFailed()
{
    return t_failed;
}

#if defined(KIV_TSAN)
namespace {

// Qt's core library's code, found once.
struct codeRange {
    uintptr_t from = 0, to = 0;
};

codeRange qtCoreCode()
{
    codeRange found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libQt6Core.so"))
                return 0;
            auto* range = static_cast<codeRange*>(out);
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& h = info->dlpi_phdr[i];
                if (h.p_type == PT_LOAD && (h.p_flags & PF_X)) {
                    range->from = info->dlpi_addr + h.p_vaddr;
                    range->to = range->from + h.p_memsz;
                }
            }
            return 1;
        },
        &found);
    return found;
}

// The checker leaves the memory calls of Qt's core library unchecked (its
// pools hand their own lists and queue pages from thread to thread under
// Qt's lock, which it cannot see: tests/tsan.supp). Qt's frees come through
// the operator delete below, so the checker would take the calling code for
// this program's: a free that Qt's code asks for is made as it would be
// without this operator.
void freeAs(void* p, const void* caller)
{
    static const codeRange qt = qtCoreCode();
    const uintptr_t at = reinterpret_cast<uintptr_t>(caller);
    if (at < qt.from || at >= qt.to) {
        std::free(p);
        return;
    }
    __tsan_ignore_thread_begin();
    std::free(p);
    __tsan_ignore_thread_end();
}

} // namespace
#define DB_FREE(p) freeAs(p, __builtin_return_address(0))
#else
#define DB_FREE(p) std::free(p)
#endif

void* operator new(size_t n)
{
    if (t_failCountdown > 0 && --t_failCountdown == 0) {
        t_failed = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t n) { return ::operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return std::malloc(n ? n : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept { DB_FREE(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { DB_FREE(p); }
void operator delete(void* p) noexcept { DB_FREE(p); }
void operator delete[](void* p) noexcept { DB_FREE(p); }
void operator delete(void* p, size_t) noexcept { DB_FREE(p); }
void operator delete[](void* p, size_t) noexcept { DB_FREE(p); }

namespace {

using cdb::dbObj;

// Runs op with the k-th allocation failing, for k = 1, 2, ... until op gets
// through without a failure; check sees what each failure left.
void failEachAllocation(const std::function<void()>& op, const std::function<void(long)>& check)
{
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        dbFailAllocation(k);
        bool threw = false;
        try {
            op();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = dbAllocationFailed();
        dbFailAllocation(0);
        EXPECT_EQ(threw, failed);
        if (!failed)
            return;
        check(k);
        ASSERT_LT(k, 1000);
    }
}

std::vector<std::string> texts(const dbObj& o)
{
    std::vector<std::string> out;
    for (const cdb::pListItem* p = o.dbGetPropList(); p; p = p->m_next)
        out.push_back(std::string(p->m_name) + "=" + (p->hasStringValue() && p->m_value.s ? p->m_value.s : "#"));
    return out;
}

// A property that cannot be added for want of memory leaves the object's
// properties as they were: none, its own list, or a list it shares (which
// stays shared), and nothing leaks.
TEST(propertiesOutOfMemory, addingLeavesTheObjectAsItWas)
{
    failEachAllocation([] {
        dbObj o;
        try {
            o.dbAddProp("name", "value");
        } catch (...) {
            EXPECT_EQ(o.m_propIndex, INT_MIN);
            EXPECT_EQ(o.dbGetPropList(), nullptr);
            throw;
        }
        EXPECT_EQ(texts(o), std::vector<std::string>{"name=value"});
    }, [](long) {});

    dbObj first, sharer;
    first.dbAddProp("why", "space");
    cdb::dbSharePropList(&sharer, &first);
    const int shared = sharer.m_propIndex;
    failEachAllocation([&] { sharer.dbAddProp("extra", "x"); },
                       [&](long) {
                           EXPECT_EQ(sharer.m_propIndex, shared);
                           EXPECT_EQ(texts(sharer), std::vector<std::string>{"why=space"});
                       });
    EXPECT_EQ(texts(sharer), (std::vector<std::string>{"why=space", "extra=x"}));
    EXPECT_EQ(texts(first), std::vector<std::string>{"why=space"});

    // A long list (it keeps an index of its names) takes one more item.
    dbObj longList;
    for (int i = 0; i < 40; ++i)
        longList.dbAddProp(("p" + std::to_string(i)).c_str(), i);
    const std::vector<std::string> before = texts(longList);
    failEachAllocation([&] { longList.dbAddProp("last", "v"); },
                       [&](long) {
                           EXPECT_EQ(texts(longList), before);
                           EXPECT_FALSE(longList.dbFindProp("last"));
                       });
    EXPECT_STREQ(longList.dbGetStringProp("last"), "v");
}

// A figure that cannot be made for want of memory is not left half made:
// the view neither holds nor grows for it, and the figure and its points are
// freed (the leak check at exit sees any that is not).
TEST(figuresOutOfMemory, creatorsLeaveTheViewAsItWas)
{
    struct Creator {
        const char* what;
        short layer;
        std::function<cdb::dbObj*(cdb::cellView&)> make;
    };
    static int xs[] = {0, 100, 100, 300}, ys[] = {0, 0, 80, 80};
    static cdb::Point pts[] = {{0, 0}, {100, 0}, {100, 80}, {300, 80}};
    const std::vector<Creator> creators = {
        {"path", 2, [](cdb::cellView& cv) { return cv.dbCreatePath(xs, ys, 4, 2, 10, PATH_FLUSH, 0, 0); }},
        {"path of points", 2, [](cdb::cellView& cv) { return cv.dbCreatePath(pts, 4, 2, 10, PATH_FLUSH, 0, 0); }},
        {"line", 3, [](cdb::cellView& cv) { return cv.dbCreateLine(pts, 4, 3); }},
        {"polygon", 4, [](cdb::cellView& cv) { return cv.dbCreatePolygon(xs, ys, 4, 4, false); }},
        {"polygon of points", 4, [](cdb::cellView& cv) { return cv.dbCreatePolygon(pts, 4, 4, false); }},
        {"rectangle", 5, [](cdb::cellView& cv) { return cv.dbCreateRect(cdb::Rect(300, 200, -50, 0), 5, false); }},
        {"multi-part path", cdb::cellView::mppLayer,
         [](cdb::cellView& cv) { return cv.dbCreateMPP(static_cast<cdb::mppRule*>(nullptr), xs, ys, 4); }},
    };
    for (const Creator& c : creators) {
        SCOPED_TRACE(c.what);
        cdb::cellView cv;
        cv.dbCreateRect(cdb::Rect(0, 0, 10, 10), 1, false);
        const cdb::Rect box = cv.bBox();
        cdb::dbObj* made = nullptr;
        failEachAllocation([&] { made = c.make(cv); },
                           [&](long) {
                               EXPECT_EQ(cv.bBox(), box);
                               cdb::lpp* l = cv.getLpp(c.layer);
                               EXPECT_TRUE(!l || l->m_count == 0);
                           });
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(cv.getLpp(c.layer)->m_count, 1);
    }
}

// A tree of the test's boxes: it lets them go however the test ends.
struct borrowingTree : cdb::kdtree {
    borrowingTree() : cdb::kdtree(nullptr) {}
    ~borrowingTree() { clear(false); }

    // Every object a search finds, in address order.
    std::vector<dbObj*> everyObject()
    {
        dbObjList<dbObj> found;
        unsigned count = 0;
        search(&found, cdb::Rect(INT_MIN, INT_MIN, INT_MAX, INT_MAX), count, -1);
        return sorted(found);
    }
};

// A tree large enough that its build hands halves to the thread pool: an
// allocation failing anywhere in the build either leaves it unbuilt with
// every object queued once, or the build completes; the next search finds
// every object exactly once and no task is left counted.
TEST(kdtreeOutOfMemory, aBuildThatRunsOutKeepsEveryObjectOnce)
{
    constexpr size_t n = 2 * cdb::kdtree::parallelThreshold + 50000;
    std::mt19937 rng(5);
    std::vector<std::unique_ptr<testBox>> boxes;
    std::vector<dbObj*> all;
    for (size_t i = 0; i < n; ++i) {
        boxes.push_back(std::make_unique<testBox>(randomBox(rng, 1000000)));
        all.push_back(boxes.back().get());
    }
    std::sort(all.begin(), all.end());
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        borrowingTree t;
        for (dbObj* o : all)
            t.insert(o);
        dbFailAllocation(k);
        try {
            t.build();
        } catch (const std::bad_alloc&) {
        }
        const bool failed = dbAllocationFailed();
        dbFailAllocation(0);
        ASSERT_EQ(t.everyObject(), all);
        if (!failed)
            break;
        ASSERT_LT(k, 1000);
    }
}

// An object inserted while the tree forms its levels over what was added
// since it was built: an insert that reports no memory has not kept the
// object (its caller frees it), one that succeeds has, and every object is
// found once either way.
TEST(kdtreeOutOfMemory, anInsertThatFailsKeepsNothing)
{
    std::mt19937 rng(8);
    std::vector<std::unique_ptr<testBox>> boxes;
    for (int i = 0; i < 40000; ++i)
        boxes.push_back(std::make_unique<testBox>(randomBox(rng, 100000)));
    // Enough built that what is added since is searched through its levels,
    // then levels of 512 added and merged: the last insert forms a level over
    // the four before it.
    const size_t built = 36000, before = built + 4 * cdb::kdtree::levelSize - 1;
    for (long k = 1;; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k));
        borrowingTree t;
        t.setLevelMode(true);
        std::vector<dbObj*> held;
        for (size_t i = 0; i < built; ++i) {
            t.insert(boxes[i].get());
            held.push_back(boxes[i].get());
        }
        t.build();
        for (size_t i = built; i < before; ++i) {
            t.insert(boxes[i].get());
            held.push_back(boxes[i].get());
        }
        dbFailAllocation(k);
        bool threw = false;
        try {
            t.insert(boxes[before].get());
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = dbAllocationFailed();
        dbFailAllocation(0);
        if (!threw)
            held.push_back(boxes[before].get());
        std::sort(held.begin(), held.end());
        ASSERT_EQ(t.everyObject(), held);
        if (!failed)
            break;
        ASSERT_LT(k, 1000);
    }
}

} // namespace
