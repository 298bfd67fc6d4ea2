#include "db_KdTree.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "db_Registry.h"
#include "db_TreeStats.h"
#include "kiv_tsan.h"
#include "kiv_mapping.h"
#include "kiv_objectalloc.h"

namespace cdb {

namespace {

std::atomic<bool> s_pendingLevels{false};

constexpr double s_deadLimit = 0.1;

// Windows expected to touch at least this many boxes test them without a
// branch on the outcome.
constexpr double manyHits = 64;

// Removed queue entries left in place before they are squeezed out, when
// they are also half the queue.
constexpr size_t queueHolesKept = 512;

// Queued entries from which the queue grows fourfold instead of twofold.
constexpr size_t queueGrowsFourfold = 65536;

// Boxes of a build read for the estimate of a window's hits.
constexpr size_t estimateSample = 1024;

const kdnode s_emptySlot = {nullptr, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}};

// The search slots live in raw aligned storage (see buildArray); they need
// no destructor.
static_assert(std::is_trivially_destructible_v<kdsearchslot>);
struct searchSlotsFree {
    void operator()(kdsearchslot* array) const
    {
        if (array)
            ::operator delete[](array, std::align_val_t(alignof(kdsearchslot)));
    }
};

void setKey(kdnode& n, const Rect& b)
{
    n.m_k[0] = b.x1;
    n.m_k[1] = b.y1;
    n.m_k[2] = b.x2;
    n.m_k[3] = b.y2;
}

void setCanonicalKey(kdnode& n, const Rect& b)
{
    n.m_k[0] = std::min(b.x1, b.x2);
    n.m_k[1] = std::min(b.y1, b.y2);
    n.m_k[2] = std::max(b.x1, b.x2);
    n.m_k[3] = std::max(b.y1, b.y2);
}

// Orders by the keys starting at discriminator K and cycling, then by the
// object's address, so that no two entries compare equal. A type of its own
// per discriminator lets the selection inline the comparison.
template <int K>
struct nodeLess {
    bool operator()(const kdnode& a, const kdnode& b) const
    {
        for (int j = 0; j < 4; ++j) {
            const int c = (K + j) & 3;
            if (a.m_k[c] != b.m_k[c])
                return a.m_k[c] < b.m_k[c];
        }
        return std::less<const dbObj*>()(a.m_obj, b.m_obj);
    }
};

// Moves the entry at first to its place in [first, end), the smaller ones
// before it, and returns that place. Every entry is swapped whether or not
// it moves: on boxes in no order the comparison's outcome cannot be
// predicted, and a branch on it cost more than the selection's other work.
template <class Less>
kdnode* partitionAtFirst(kdnode* first, kdnode* end, Less less)
{
    const kdnode pivot = *first;
    kdnode* low = first + 1;
    for (kdnode* it = first + 1; it != end; ++it) {
        const bool smaller = less(*it, pivot);
        const kdnode moved = *it;
        *it = *low;
        *low = moved;
        low += smaller;
    }
    --low;
    *first = *low;
    *low = pivot;
    return low;
}

// Places at median the entry a full sort would put there, the smaller ones
// before it and the larger after. The order entries compare in is total, so
// the tree built does not depend on how the selection moves them. Pivots are
// medians of three taken at a quarter, half and three quarters of the range,
// not at its ends: the partition leaves the largest entry of an ordered
// range at the front of its upper part, and on objects queued in order (a
// row of figures) a pivot from the ends was then next to the largest, so
// that each pass shed two entries until the selection gave up, at every
// level. Input ordered to defeat them (a file is outside input) falls back
// to the library's selection once the ranges stop shrinking.
template <class Less>
void selectBy(kdnode* first, kdnode* median, kdnode* end, Less less)
{
    // Partitioning pays down to the smallest ranges: the library's
    // selection of a few entries branches as much as a large one does.
    constexpr ptrdiff_t small = 2;
    int budget = 2 * int(std::bit_width(size_t(end - first)));
    while (end - first > small) {
        if (budget-- == 0) {
            std::nth_element(first, median, end, less);
            return;
        }
        const ptrdiff_t n = end - first;
        kdnode* low = first + n / 4;
        kdnode* mid = first + n / 2;
        kdnode* high = first + (3 * n) / 4;
        if (n < 8) {
            low = first;
            high = end - 1;
        }
        if (less(*mid, *low))
            std::swap(*mid, *low);
        if (less(*high, *mid)) {
            std::swap(*high, *mid);
            if (less(*mid, *low))
                std::swap(*mid, *low);
        }
        std::swap(*first, *mid);
        kdnode* at = partitionAtFirst(first, end, less);
        if (at == median)
            return;
        if (median < at)
            end = at;
        else
            first = at + 1;
    }
    std::nth_element(first, median, end, less);
}

void selectMedian(kdnode* first, kdnode* median, kdnode* end, int k)
{
    switch (k) {
    case 0: selectBy(first, median, end, nodeLess<0>()); break;
    case 1: selectBy(first, median, end, nodeLess<1>()); break;
    case 2: selectBy(first, median, end, nodeLess<2>()); break;
    default: selectBy(first, median, end, nodeLess<3>()); break;
    }
}

// The size half of the hit rule: wider or higher than the minimum size.
inline bool bigEnough(const Rect& b, int minSize)
{
    return int64_t(b.x2) - b.x1 > minSize || int64_t(b.y2) - b.y1 > minSize;
}

// Inside a subtree that lies wholly in the window the walk reads every
// slot, depth first, so the sixteen slots four levels below slot i are
// needed soon; they lie side by side in the heap. Fetching them now overlaps
// their misses with the work on the levels between.
//
// The prefetch helpers are inlined before the compiler judges them: a call
// to a function with no effect but prefetches is otherwise dropped whole.
[[gnu::always_inline]] inline void prefetchBelow(const kdsearchslot* search, dbObj* const* objs, unsigned i,
                                                 unsigned count)
{
    const size_t d = size_t(i) << 4;
    if (d >= count)
        return;
    const char* a = reinterpret_cast<const char*>(search + d);
    const char* e = reinterpret_cast<const char*>(search + std::min<size_t>(d + 16, count));
    for (; a < e; a += 64)
        __builtin_prefetch(a);
    __builtin_prefetch(objs + d);
    if (d + 8 < count)
        __builtin_prefetch(objs + d + 8);
}

// The boundary walk enters few of the slots below it, down one or two
// paths; it fetches the eight slots three levels below slot i (four lines)
// and the objects two and three levels below (a line each), so that each
// path has a few misses in flight and little is fetched that the walk will
// not read.
[[gnu::always_inline]] inline void prefetchPath(const kdsearchslot* search, dbObj* const* objs, unsigned i,
                                                unsigned count)
{
    const size_t d = size_t(i) << 3;
    if (d >= count)
        return;
    const char* a = reinterpret_cast<const char*>(search + d);
    const char* e = reinterpret_cast<const char*>(search + std::min<size_t>(d + 8, count));
    for (; a < e; a += 64)
        __builtin_prefetch(a);
    __builtin_prefetch(objs + d);
    __builtin_prefetch(objs + (size_t(i) << 2));
}

// nodeLess on two boxes as they are, for the descent of remove().
bool boxLess(const Rect& a, const dbObj* ao, const Rect& b, const dbObj* bo, int k)
{
    const int32_t ka[4] = {a.x1, a.y1, a.x2, a.y2};
    const int32_t kb[4] = {b.x1, b.y1, b.x2, b.y2};
    for (int j = 0; j < 4; ++j) {
        int c = (k + j) & 3;
        if (ka[c] != kb[c])
            return ka[c] < kb[c];
    }
    return std::less<const dbObj*>()(ao, bo);
}

// Adds the build counters when the build ends, also by an exception.
class buildStats {
public:
    explicit buildStats(const unsigned& nodeCount)
        : m_nodeCount(nodeCount), m_on(treeStatsEnabled()), m_start(m_on ? treeStatsNow() : 0)
    {
    }
    ~buildStats()
    {
        if (!m_on)
            return;
        treeStatsAdd(treeStats::Builds, 1);
        treeStatsAdd(treeStats::NodesBuilt, m_nodeCount);
        treeStatsAdd(treeStats::BuildNs, treeStatsNow() - m_start);
    }

private:
    const unsigned& m_nodeCount;
    bool m_on;
    uint64_t m_start;
};

} // namespace

void kdtreeSetPendingLevels(bool on)
{
    s_pendingLevels.exchange(on);
}

bool kdtreeGetPendingLevels()
{
    return s_pendingLevels.load();
}

namespace {

// Maps [begin, begin + bytes) for writing ahead of use when it spans enough
// pages to matter; a system without the call maps it as it is written.
void mapAhead(const void* begin, size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    constexpr size_t kWorthIt = size_t(1) << 21;
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (uintptr_t(begin) + page - 1) / page * page;
    const uintptr_t to = (uintptr_t(begin) + bytes) / page * page;
    if (to > from && to - from >= kWorthIt)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)begin;
    (void)bytes;
#endif
}

} // namespace

kdnode* kdQueueRoom::allocate(size_t n)
{
    if (n < ownMapping / sizeof(kdnode))
        return std::allocator<kdnode>::allocate(n);
    if (n > size_t(PTRDIFF_MAX) / sizeof(kdnode))
        throw std::bad_array_new_length();
    const size_t bytes = n * sizeof(kdnode);
    void* p = kivMapAnonymous(bytes);
    if (!p)
        throw std::bad_alloc();
    kivAdviseLargePages(p, bytes);
    return static_cast<kdnode*>(p);
}

void kdQueueRoom::deallocate(kdnode* p, size_t n) noexcept
{
    if (n < ownMapping / sizeof(kdnode))
        std::allocator<kdnode>::deallocate(p, n);
    else
        munmap(p, n * sizeof(kdnode));
}

kdtree::kdtree(cellView* cv) : m_cellView(cv), m_levelMode(kdtreeGetPendingLevels()) {}

kdtree::~kdtree()
{
    discardLevels();
    deleteObjects();
    releaseArrays();
}

void kdtree::releaseArrays()
{
    if (m_arraysMapped) {
        kivUnmapOrExit(m_search, m_arraysMapped);
        m_arraysMapped = 0;
        m_nodes = nullptr;
        m_search = nullptr;
        m_searchObj = nullptr;
        return;
    }
    delete[] m_nodes;
    m_nodes = nullptr;
    searchSlotsFree()(m_search);
    m_search = nullptr;
    delete[] m_searchObj;
    m_searchObj = nullptr;
}

namespace {

// Releases the objects highest address first, as kivReleaseInAddressOrder
// does, ordered by their addresses' digits, eleven bits at a time, from the
// lowest digit that differs to the highest: a view's objects lie within a
// few hundred megabytes, so three passes order millions, where a sort by
// comparison took longer per object the more there were and was most of
// freeing a large view. Without memory for the passes, or for few
// objects, the comparison sort serves.
void releaseByAddress(std::vector<dbObj*>& objects)
{
    constexpr unsigned digitBits = 11;
    constexpr size_t radixFrom = 4096;
    auto release = [](dbObj* obj) { delete obj; };
    const size_t n = objects.size();
    if (n < radixFrom) {
        kivReleaseInAddressOrder(objects, release);
        return;
    }
    std::vector<dbObj*> other;
    try {
        other.resize(n);
    } catch (const std::bad_alloc&) {
        kivReleaseInAddressOrder(objects, release);
        return;
    }
    // The digits start at the lowest bit in which two addresses differ.
    const uintptr_t some = reinterpret_cast<uintptr_t>(objects[0]);
    uintptr_t lowest = some, highest = some, differ = 0;
    for (dbObj* obj : objects) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(obj);
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
        differ |= a ^ some;
    }
    const unsigned skip = differ ? unsigned(std::countr_zero(differ)) : 0;
    const unsigned bits = unsigned(std::bit_width((highest - lowest) >> skip));
    dbObj** from = objects.data();
    dbObj** to = other.data();
    for (unsigned shift = skip; shift < skip + bits; shift += digitBits) {
        size_t start[size_t(1) << digitBits] = {};
        const uintptr_t mask = (uintptr_t(1) << digitBits) - 1;
        auto digit = [&](const dbObj* obj) { return ((reinterpret_cast<uintptr_t>(obj) - lowest) >> shift) & mask; };
        for (size_t j = 0; j < n; ++j)
            ++start[digit(from[j])];
        size_t sum = 0;
        for (size_t& c : start) {
            const size_t count = c;
            c = sum;
            sum += count;
        }
        for (size_t j = 0; j < n; ++j)
            to[start[digit(from[j])]++] = from[j];
        std::swap(from, to);
    }
    for (size_t j = n; j > 0;)
        release(from[--j]);
}

} // namespace

void kdtree::deleteObjects()
{
    // Freed by address, so that a view read after this one was freed gets
    // its objects one after another in memory (kivReleaseInAddressOrder).
    std::vector<dbObj*> objects;
    try {
        objects.reserve(size_t(m_nodeCount) + m_queue.size());
    } catch (const std::bad_alloc&) {
        // No memory for the order: freed in the index's order instead.
    }
    auto take = [&](dbObj*& obj) {
        if (objects.capacity() > 0)
            objects.push_back(obj);
        else
            delete obj;
        obj = nullptr;
    };
    for (unsigned i = 1; i < m_nodeCount; ++i)
        if (m_nodes[i].m_obj)
            take(m_nodes[i].m_obj);
    for (kdnode& n : m_queue)
        if (n.m_obj)
            take(n.m_obj);
    // Every caller lets go of the index next: its arrays go before the
    // objects are ordered, so that a large layer's index and the ordering's
    // lists are never held together.
    if (objects.capacity() > 0) {
        releaseArrays();
        kdqueue().swap(m_queue);
        m_nodeCount = 0;
        m_upToDate = false;
        m_deadCount = 0;
        m_deadKeys.clear();
    }
    releaseByAddress(objects);
}

unsigned kdtree::scanLimit() const
{
    return std::max(256u, m_nodeCount >> 4);
}

double kdtree::deadRatio() const
{
    return m_nodeCount ? double(m_deadCount) / double(m_nodeCount) : 0.0;
}

bool kdtree::usePending() const
{
    return m_nodes && m_nodeCount >= 2 && pendingCount() <= scanLimit();
}

void kdtree::sizeHint(size_t n, size_t written)
{
    if (n <= m_queue.capacity())
        return;
    // A queue of millions is mapped in one call before the queued entries
    // move there and the new ones are written: page by page, the faults
    // would cost more than the writes.
    kdqueue room;
    room.reserve(n);
    mapAhead(room.data(), std::min(n, written) * sizeof(kdnode));
    room.insert(room.end(), m_queue.begin(), m_queue.end());
    m_queue.swap(room);
}

void kdtree::cacheKeys()
{
    for (kdnode& n : m_queue)
        if (n.m_obj)
            setKey(n, n.m_obj->bBox());
}

unsigned kdtree::vmusage() const
{
    return unsigned(m_nodeCount * sizeof(kdnode) + pendingCount());
}

// ---- inserts and the level trees -------------------------------------------

namespace {

// Room for more entries than the queue holds. A long queue grows fourfold:
// each growth copies the queue into fresh memory, and filling the objects
// of a large view one by one spent as long on those copies as on writing
// the entries. Room not yet written costs no memory.
void growQueue(kdqueue& queue, size_t more)
{
    const size_t factor = queue.size() >= queueGrowsFourfold ? 4 : 2;
    queue.reserve(std::max(queue.size() + more, factor * queue.capacity()));
}

} // namespace

void kdtree::noteQueued(const dbObj* obj)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(obj);
    if (m_queue.empty()) {
        m_queueDistinct = true;
        m_nextRemoval = 0;
        m_queueRuns.clear();
    } else if (!m_queueDistinct) {
        return;
    } else {
        addressSpan& run = m_queueRuns[m_runQueuing];
        const bool last = m_runQueuing + 1 == m_queueRuns.size();
        if (a > run.m_high && (last || a < m_queueRuns[m_runQueuing + 1].m_low)) {
            run.m_high = a;
            return;
        }
    }
    // A new run, outside every span so far.
    auto at = std::lower_bound(m_queueRuns.begin(), m_queueRuns.end(), a,
                               [](const addressSpan& s, uintptr_t v) { return s.m_high < v; });
    if (at != m_queueRuns.end() && at->m_low <= a) {
        m_queueDistinct = false;
        return;
    }
    if (m_queueRuns.size() >= queueRunsKept) {
        m_queueDistinct = false;
        return;
    }
    try {
        at = m_queueRuns.insert(at, addressSpan{a, a});
    } catch (const std::bad_alloc&) {
        m_queueDistinct = false;
        return;
    }
    m_runQueuing = size_t(at - m_queueRuns.begin());
}

void kdtree::insert(dbObj* obj)
{
    if (m_queue.size() == m_queue.capacity())
        growQueue(m_queue, 1);
    noteQueued(obj);
    m_queue.push_back({obj, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}});
    m_upToDate = false;
    // Once queued the object is the tree's: a caller told of a failure would
    // free it. A level that cannot be formed for want of memory leaves the
    // levels as they were, the newest entries tested one by one.
    if (m_levelMode && m_nodeCount > 1) {
        try {
            levelInsert();
        } catch (const std::bad_alloc&) {
        }
    }
}

void kdtree::insert(dbObj* const* objs, size_t n)
{
    if (m_levelMode && m_nodeCount > 1) {
        for (size_t i = 0; i < n; ++i)
            insert(objs[i]);
        return;
    }
    if (m_queue.capacity() - m_queue.size() < n)
        growQueue(m_queue, n);
    for (size_t i = 0; i < n; ++i) {
        noteQueued(objs[i]);
        m_queue.push_back({objs[i], {INT_MAX, INT_MIN, INT_MAX, INT_MIN}});
    }
    if (n > 0)
        m_upToDate = false;
}

// The new level takes in each level before it no longer than what it holds
// so far, as a counter carries. Its tree is made before anything changes:
// when that fails, the levels are as they were.
void kdtree::levelInsert()
{
    if (m_queue.size() - m_covered < size_t(levelSize))
        return;
    const size_t end = m_queue.size();
    size_t first = m_covered;
    size_t keep = m_levels.size();
    while (keep > 0 && end - first >= m_levels[keep - 1].m_end - m_levels[keep - 1].m_first)
        first = m_levels[--keep].m_first;
    m_levels.reserve(keep + 1);
    kdtree* t = makeLevelTree(first, end);
    for (size_t j = keep; j < m_levels.size(); ++j)
        discardLevelTree(m_levels[j].m_tree);
    m_levels.resize(keep);
    m_levels.push_back({first, end, t});
    m_covered = end;
}

kdtree* kdtree::makeLevelTree(size_t first, size_t end)
{
    kdtree* t = new kdtree(m_cellView);
    try {
        t->m_levelMode = false;
        t->m_queueDistinct = false;
        // The range's emptied entries stay out.
        size_t live = 0;
        for (size_t j = first; j < end; ++j)
            live += m_queue[j].m_obj != nullptr;
        t->m_queue.reserve(live);
        for (size_t j = first; j < end; ++j)
            if (m_queue[j].m_obj)
                t->m_queue.push_back(m_queue[j]);
        t->build();
    } catch (...) {
        // Its objects are the main queue's.
        discardLevelTree(t);
        throw;
    }
    return t;
}

// A level tree shares its objects with the main queue: it lets go of them
// before it is destroyed.
void kdtree::discardLevelTree(kdtree* t)
{
    if (!t)
        return;
    for (unsigned i = 1; i < t->m_nodeCount; ++i)
        t->m_nodes[i].m_obj = nullptr;
    t->m_queue.clear();
    delete t;
}

void kdtree::discardLevels()
{
    for (Level& l : m_levels)
        discardLevelTree(l.m_tree);
    m_levels.clear();
}

void kdtree::dropLevels()
{
    discardLevels();
    m_covered = 0;
}

void kdtree::setLevelMode(bool on)
{
    if (on)
        compactQueue();
    m_levelMode = on;
    if (!on)
        dropLevels();
}

// A level tree with too many emptied slots is made again from its range's
// live entries when a search is about to read it, as the main tree is
// rebuilt, not at each remove: removing a level's objects one by one would
// otherwise make its tree again many times over. Without memory for it the
// level keeps its tree, which answers all the same, and no search tries
// again before the next remove from a level: searches running side by side
// after prepare() would each make the tree and each free the old one.
void kdtree::refreshLevels()
{
    m_levelsRefreshed = true;
    for (Level& l : m_levels) {
        if (l.m_tree && l.m_tree->deadRatio() <= s_deadLimit)
            continue;
        try {
            kdtree* t = makeLevelTree(l.m_first, l.m_end);
            discardLevelTree(l.m_tree);
            l.m_tree = t;
        } catch (const std::bad_alloc&) {
        }
    }
}

// ---- building ----------------------------------------------------------------

void kdtree::build()
{
    if (m_upToDate)
        return;
    buildArray(true);
}

bool kdtree::rebuild()
{
    if (!m_upToDate)
        return false;
    buildArray(false);
    return true;
}

int kdtree::builtExtent() const
{
    int largest = 0;
    for (unsigned i = 1; i < m_nodeCount; ++i) {
        if (!m_searchObj[i])
            continue;
        const Rect& b = m_search[i].m_box;
        largest = std::max(largest, int(std::max(int64_t(b.x2) - b.x1, int64_t(b.y2) - b.y1)));
    }
    return largest;
}

void kdtree::buildArray(bool withLevels)
{
    buildStats stats(m_nodeCount);
    if (withLevels)
        dropLevels();
    compactQueue();
    forgetPositions();
    // Room first: running out part way would leave objects both in the
    // slots and in the queue, and a later remove would keep the queue's copy.
    m_queue.reserve(m_queue.size() + m_nodeCount);
    for (unsigned i = 1; i < m_nodeCount; ++i)
        if (m_nodes[i].m_obj)
            m_queue.push_back(m_nodes[i]);
    // Should the build fail, the queue holds the slots' objects in the
    // tree's order.
    if (m_nodeCount > 1)
        m_queueDistinct = false;

    const size_t m = m_queue.size();
    // Every object is queued now. Should the arrays not be had, the tree is
    // left empty and unbuilt, its objects queued: nothing counts slots of
    // arrays that are gone.
    releaseArrays();
    // The emptied slots went with the arrays: should the build fail from
    // here, no dead count or key describes slots that are gone.
    m_deadCount = 0;
    m_deadKeys.clear();
    m_nodeCount = 0;
    m_upToDate = false;
    m_leastExtent = INT64_MIN;
    m_lastBuilt = builtObjects();
    takeArrays(m + 1);
    std::fill(m_nodes, m_nodes + m + 1, s_emptySlot);
    // The search slots are written once the balancing is done (fillSearchSlots).
    m_searchObj[0] = nullptr;
    ::new (&m_search[0]) kdsearchslot{{INT_MAX, INT_MIN, INT_MAX, INT_MIN}, Rect()};
    m_nodeCount = unsigned(m + 1);

    if (m > 0) {
        m_pendingTasks = 0;
        bool turned = false;
        const size_t step = std::max<size_t>(1, m / estimateSample);
        std::vector<Rect> sample;
        sample.reserve(std::min<size_t>(m, estimateSample + 1));
        m_boxesBuilt = 0;
        int64_t least = INT64_MAX;
        size_t toSample = 0;
        builtObjects& seen = m_lastBuilt;
        // Each object is asked for its box a few entries ahead: the wait for
        // its memory was most of this loop.
        constexpr size_t kAhead = 8;
        kdnode* const queued = m_queue.data();
        for (size_t j = 0; j < m && j < kAhead; ++j)
            __builtin_prefetch(queued[j].m_obj);
        for (size_t j = 0; j < m; ++j) {
            if (j + kAhead < m)
                __builtin_prefetch(queued[j + kAhead].m_obj);
            kdnode& n = queued[j];
            const Rect b = n.m_obj->bBox();
            // The object is at hand: what a walk of the view would read of
            // it is kept now (a walk passes over dead objects).
            if (!n.m_obj->isDead()) {
                seen.box.x1 = std::min(seen.box.x1, b.x1);
                seen.box.y1 = std::min(seen.box.y1, b.y1);
                seen.box.x2 = std::max(seen.box.x2, b.x2);
                seen.box.y2 = std::max(seen.box.y2, b.y2);
                seen.types |= uint64_t(1) << unsigned(std::clamp(n.m_obj->objType(), 0, 63));
            }
            turned |= b.x1 > b.x2 || b.y1 > b.y2;
            least = std::min(least, std::max(int64_t(b.x2) - b.x1, int64_t(b.y2) - b.y1));
            setCanonicalKey(n, b);
            if (b.isEmpty())
                continue;
            ++m_boxesBuilt;
            if (toSample-- == 0) {
                sample.push_back(Rect(n.m_k[0], n.m_k[1], n.m_k[2], n.m_k[3]));
                toSample = step - 1;
            }
        }
        takeEstimate(sample);
        m_leastExtent = least;
        balance(1, 0, m, 0, 3);
        {
            std::unique_lock lock(m_mutex);
            m_done.wait(lock, [this] { return m_pendingTasks == 0; });
        }
        fillSearchSlots(m);
        // Each search slot took its box from the canonical key; a box with
        // its corners the other way round is tested as it is.
        if (turned)
            for (size_t i = 1; i <= m; ++i)
                m_search[i].m_box = m_nodes[i].m_obj->bBox();
    }

    // Keep the queue's room for the next burst unless it is large.
    if (m_queue.capacity() > 65536)
        kdqueue().swap(m_queue);
    else
        m_queue.clear();
    m_upToDate = true;
}

// Slot i of the balanced tree took the queue entry at the median of its
// range, so an in-order walk of the tree's shape meets the entries in queue
// order: each slot's search slot is written from its entry (the box the build
// took) and its node, and the queue pages behind the walk go back to the
// system as it passes. A large build then never holds the queue beside the
// search slots, which are the larger part of its arrays.
void kdtree::fillSearchSlots(size_t m)
{
    kdnode* const q = m_queue.data();
    const bool ownMapping = m_queue.capacity() >= kdQueueRoom::ownMapping / sizeof(kdnode);
    static const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    constexpr size_t kReleaseStep = size_t(2) << 20;
    uintptr_t released = (uintptr_t(q) + page - 1) / page * page;
    auto visit = [&](unsigned i, size_t at) {
        const kdnode& e = q[at];
        const int32_t* k = m_nodes[i].m_k;
        m_searchObj[i] = e.m_obj;
        ::new (&m_search[i]) kdsearchslot{{k[0], k[1], k[2], k[3]}, Rect(e.m_k[0], e.m_k[1], e.m_k[2], e.m_k[3])};
        if (!ownMapping)
            return;
        const uintptr_t done = uintptr_t(q + at + 1) / page * page;
        if (done >= released + kReleaseStep) {
            madvise(reinterpret_cast<void*>(released), done - released, MADV_DONTNEED);
            released = done;
        }
    };
    // The shape of balance(): a complete binary tree filled from the left.
    auto walk = [&](auto&& self, unsigned i, size_t first, size_t end) -> void {
        if (i >= m_nodeCount || end <= first)
            return;
        const size_t n = end - first;
        if (n == 1) {
            visit(i, first);
            return;
        }
        const size_t p = std::bit_floor(n);
        const size_t median = first + (p / 2 - 1) + std::min(n - p + 1, p / 2);
        self(self, 2 * i, first, median);
        visit(i, median);
        self(self, 2 * i + 1, median + 1, end);
    };
    walk(walk, 1, 0, m);
}

void kdtree::takeArrays(size_t entries)
{
    const size_t bytes = entries * (sizeof(kdsearchslot) + sizeof(kdnode) + sizeof(dbObj*));
    if (bytes < arraysOwnMapping) {
        // The search slots are made in place by the caller: a new-expression
        // would write every one (its box's initialisers) before that.
        std::unique_ptr<kdnode[]> nodes(new kdnode[entries]);
        std::unique_ptr<kdsearchslot[], searchSlotsFree> search(static_cast<kdsearchslot*>(
            ::operator new[](entries * sizeof(kdsearchslot), std::align_val_t(alignof(kdsearchslot)))));
        std::unique_ptr<dbObj*[]> searchObj(new dbObj*[entries]);
        m_nodes = nodes.release();
        m_search = search.release();
        m_searchObj = searchObj.release();
        return;
    }
    // Arrays this large were fresh memory from the system at every build,
    // each of its small pages a fault on first write, which cost more than
    // the build's writes on a virtual machine. They share one mapping of
    // whole large pages, asked for large pages and mapped in one call before
    // they are written; the pointers in it keep their objects reachable for
    // the leak checker. The search slots come first, at the mapping's
    // aligned start.
    constexpr size_t large = size_t(1) << 21;
    const size_t length = (bytes + large - 1) / large * large;
    char* block = static_cast<char*>(kivMapPool(length));
    if (!block)
        throw std::bad_alloc();
    kivAdviseLargePages(block, length);
    // Only the node array is written while the queue is held; the search
    // slots are written as the queue goes (fillSearchSlots).
    mapAhead(block + entries * sizeof(kdsearchslot), entries * sizeof(kdnode));
    m_search = reinterpret_cast<kdsearchslot*>(block);
    m_nodes = reinterpret_cast<kdnode*>(block + entries * sizeof(kdsearchslot));
    m_searchObj = reinterpret_cast<dbObj**>(block + entries * (sizeof(kdsearchslot) + sizeof(kdnode)));
    m_arraysMapped = length;
}

void kdtree::balance(unsigned i, size_t first, size_t end, int depth, discriminator parent)
{
    if (i >= m_nodeCount)
        return;
    const int k = m_successor[parent];
    kdnode* q = m_queue.data();
    kdnode& slot = m_nodes[i];

    if (end - first == 1) {
        const kdnode& e = q[first];
        int32_t c = e.m_k[k];
        int32_t o = e.m_k[(k + 2) & 3];
        slot = {e.m_obj, {c, o, c, o}};
        return;
    }

    // A complete binary tree filled from the left: slots 1 to n all used.
    size_t n = end - first;
    size_t p = std::bit_floor(n);
    size_t losonSize = (p / 2 - 1) + std::min(n - p + 1, p / 2);
    size_t median = first + losonSize;
    selectMedian(q + first, q + median, q + end, k);
    slot.m_obj = q[median].m_obj;

    const int lo = k & 1;  // x1 or y1
    const int hi = lo + 2; // x2 or y2
    auto extent = [&](size_t from, size_t to, int32_t& mn, int32_t& mx) {
        int32_t a = INT_MAX, b = INT_MIN;
        for (size_t j = from; j < to; ++j) {
            a = std::min(a, q[j].m_k[lo]);
            b = std::max(b, q[j].m_k[hi]);
        }
        mn = a;
        mx = b;
    };
    if (median > first)
        extent(first, median, slot.m_k[0], slot.m_k[1]);
    if (end > median + 1)
        extent(median + 1, end, slot.m_k[2], slot.m_k[3]);

    if (median > first) {
        if (median - first > parallelThreshold)
            balanceLater(2 * i, first, median, depth + 1, k);
        else
            balance(2 * i, first, median, depth + 1, k);
    }
    if (end > median + 1) {
        if (end - median - 1 > parallelThreshold)
            balanceLater(2 * i + 1, median + 1, end, depth + 1, k);
        else
            balance(2 * i + 1, median + 1, end, depth + 1, k);
    }
}

// Tasks only start on a free thread of the pool; otherwise the work is done
// here at once, so a build never waits for a thread that cannot come.
// Without memory for a task (or for the pool to start it) the range is
// balanced here, which needs none: the task is made before it is counted, so
// that the build's wait for the count to return to nothing always ends, and
// no failure leaves a tree half balanced while tasks still write to it.
void kdtree::balanceLater(unsigned i, size_t first, size_t end, int depth, discriminator parent)
{
    std::unique_ptr<balanceTreeTask> task;
    try {
        task = std::make_unique<balanceTreeTask>(this, i, first, end, depth, parent);
    } catch (const std::bad_alloc&) {
        balance(i, first, end, depth, parent);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        ++m_pendingTasks;
    }
    KIV_HANDOFF_RELEASE(task.get());
    bool started = false;
    try {
        started = QThreadPool::globalInstance()->tryStart(task.get());
    } catch (const std::bad_alloc&) {
    }
    if (started)
        task.release();
    else
        task->run();
}

void kdtree::taskFinished()
{
    std::lock_guard lock(m_mutex);
    if (--m_pendingTasks == 0)
        m_done.notify_all();
}

balanceTreeTask::balanceTreeTask(kdtree* tree, unsigned slot, size_t first, size_t end, int depth,
                                 discriminator parent)
    : m_tree(tree), m_slot(slot), m_first(first), m_end(end), m_depth(depth), m_parent(parent)
{
    setAutoDelete(true);
}

void balanceTreeTask::run()
{
    KIV_HANDOFF_ACQUIRE(this);
    m_tree->balance(m_slot, m_first, m_end, m_depth, m_parent);
    m_tree->taskFinished();
}

bool kdtree::prepare()
{
    if (m_upToDate && m_nodeCount == 0)
        return false;
    if (!m_upToDate && (m_nodeCount < 2 || !m_nodes || pendingCount() > scanLimit()))
        build();
    if (deadRatio() > s_deadLimit)
        rebuild();
    if (!m_upToDate)
        refreshLevels();
    return true;
}

// ---- removing ------------------------------------------------------------------

// The descent compares with each slot's box as the build took it, from the
// search slots, rather than asking the slot's object: on a large tree each
// object asked lay elsewhere in memory, and removing many objects from a
// level tree of hundreds of thousands waited for memory at every level. A
// slot whose box the build kept as it was (empty or with its corners the
// other way round) asks its object.
unsigned kdtree::findSlot(dbObj* obj, const Rect& box) const
{
    unsigned i = 1;
    discriminator d = 3;
    while (i < m_nodeCount) {
        const dbObj* slotObj = m_searchObj[i];
        if (slotObj == obj)
            return i;
        const int k = m_successor[d];
        Rect other;
        const dbObj* otherObj;
        if (slotObj) {
            other = m_search[i].m_box;
            if (other.isEmpty())
                other = slotObj->bBox();
            otherObj = slotObj;
        } else {
            // An emptied slot keeps the box the build took; the object that
            // left it, kept with its key, orders only an equal box.
            other = m_search[i].m_box;
            otherObj = nullptr;
            if (other.isEmpty() || other == box) {
                auto it = m_deadKeys.find(i);
                if (it == m_deadKeys.end())
                    return 0;
                if (other.isEmpty())
                    other = it->second.m_key;
                otherObj = it->second.m_obj;
            }
        }
        i = boxLess(box, obj, other, otherObj, k) ? 2 * i : 2 * i + 1;
        d = k;
    }
    return 0;
}

void kdtree::remove(dbObj* obj, bool)
{
    if (!obj)
        return;
    unsigned slot = m_nodes ? findSlot(obj, obj->bBox()) : 0;
    if (!slot && !m_upToDate) {
        if (size_t p = findQueued(obj); p != SIZE_MAX) {
            removeQueued(p, obj);
            return;
        }
    }
    // An object whose box changed since the build is not on its search path.
    for (unsigned i = 1; !slot && i < m_nodeCount; ++i)
        if (m_nodes[i].m_obj == obj)
            slot = i;
    if (slot)
        emptySlot(slot, obj);
}

void kdtree::removeQueued(size_t p, dbObj* obj)
{
    if (p < m_covered) {
        // The level whose range holds the entry empties the object's slot
        // first: should that run out of memory, the object is still both
        // queued and in the level, as before. The range keeps the empty
        // entry.
        for (Level& l : m_levels) {
            if (p < l.m_first || p >= l.m_end)
                continue;
            if (l.m_tree) {
                l.m_tree->remove(obj);
                m_levelsRefreshed = false;
            }
            break;
        }
    }
    m_queue[p].m_obj = nullptr;
    ++m_queueHoles;
    m_nextRemoval = p + 1;
    // Entries past the levels leave from the newest end at once.
    while (m_queue.size() > m_covered && !m_queue.back().m_obj) {
        m_queue.pop_back();
        --m_queueHoles;
    }
    m_positionsOf = std::min(m_positionsOf, m_queue.size());
    if (m_queueHoles > queueHolesKept && m_queueHoles * 2 > m_queue.size())
        compactQueue();
}

namespace {

// Where the open table of queue positions starts looking for obj.
inline size_t positionSlot(const dbObj* obj, size_t mask)
{
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(obj)) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
}

} // namespace

// What is removed is mostly what was queued last (routing ripped up or
// replaced), or what was queued in the order it was queued (a burst of new
// objects deleted again): the entries after the last one removed are looked
// at first when the queue names no object twice, then the newest entries.
// Any other entry is found through the table of positions, which maps each
// object to its newest entry; only an object queued more than once can have
// an older entry left when that one was emptied, and only then are the
// older entries searched.
size_t kdtree::findQueued(dbObj* obj)
{
    constexpr size_t kNear = 32;
    const size_t size = m_queue.size();
    if (m_queueDistinct) {
        // Removes in no order would read a few lines of the queue at random
        // each: the place after the last one is looked at alone until a
        // remove found its entry there.
        const size_t end = std::min(size, m_nextRemoval + (m_removingInOrder ? kNear : 1));
        for (size_t i = m_nextRemoval; i < end; ++i) {
            if (m_queue[i].m_obj == obj) {
                m_removingInOrder = true;
                return i;
            }
        }
    }
    m_removingInOrder = false;
    const size_t nearFrom = size > kNear ? size - kNear : 0;
    for (size_t i = size; i > nearFrom;)
        if (m_queue[--i].m_obj == obj)
            return i;
    if (nearFrom == 0)
        return SIZE_MAX;
    if (size >= positionShared) {
        for (size_t i = nearFrom; i > 0;)
            if (m_queue[--i].m_obj == obj)
                return i;
        return SIZE_MAX;
    }
    indexPositions();
    const size_t mask = m_positions.size() - 1;
    size_t s = positionSlot(obj, mask);
    while (m_positions[s].m_obj && m_positions[s].m_obj != obj)
        s = (s + 1) & mask;
    positionEntry& e = m_positions[s];
    if (!e.m_obj)
        return SIZE_MAX;
    const size_t p = e.m_position & ~positionShared;
    if (p < size && m_queue[p].m_obj == obj)
        return p;
    if (!(e.m_position & positionShared))
        return SIZE_MAX;
    for (size_t i = std::min(p, size); i > 0;) {
        if (m_queue[--i].m_obj == obj) {
            e.m_position = uint32_t(i) | positionShared;
            return i;
        }
    }
    // No entry is left: a later lookup need not search again.
    e.m_position = uint32_t(std::min(p, size));
    return SIZE_MAX;
}

// Brings the table up to the whole queue; each entry is looked at once
// between two moves of the queue.
void kdtree::indexPositions()
{
    const size_t size = m_queue.size();
    if (m_positionsOf >= size)
        return;
    // Objects that left the queue from its newest end stay in the table;
    // once they outnumber the queue it is made afresh.
    if (m_positionsHeld > 2 * size + 1024)
        forgetPositions();
    const size_t wanted = m_positionsHeld + (size - m_positionsOf);
    if (m_positions.size() < 2 * wanted) {
        std::vector<positionEntry> table(std::bit_ceil(std::max<size_t>(1024, 2 * wanted)), positionEntry{nullptr, 0});
        const size_t mask = table.size() - 1;
        for (const positionEntry& e : m_positions) {
            if (!e.m_obj)
                continue;
            size_t s = positionSlot(e.m_obj, mask);
            while (table[s].m_obj)
                s = (s + 1) & mask;
            table[s] = e;
        }
        m_positions.swap(table);
    }
    const size_t mask = m_positions.size() - 1;
    for (size_t p = m_positionsOf; p < size; ++p) {
        dbObj* obj = m_queue[p].m_obj;
        if (!obj)
            continue;
        size_t s = positionSlot(obj, mask);
        while (m_positions[s].m_obj && m_positions[s].m_obj != obj)
            s = (s + 1) & mask;
        if (!m_positions[s].m_obj) {
            m_positions[s] = {obj, uint32_t(p)};
            ++m_positionsHeld;
        } else {
            m_positions[s].m_position = uint32_t(p) | positionShared;
        }
    }
    m_positionsOf = size;
}

void kdtree::forgetPositions()
{
    std::vector<positionEntry>().swap(m_positions);
    m_positionsOf = 0;
    m_positionsHeld = 0;
}

void kdtree::compactQueue()
{
    if (m_queueHoles == 0)
        return;
    kdnode* const q = m_queue.data();
    const size_t size = m_queue.size();
    const size_t next = std::min(m_nextRemoval, size);
    size_t in = 0;
    size_t out = 0;
    size_t nextAt = 0;
    // Moves the live entries before stop down; a place in the queue moves
    // to the place of the first live entry at or after it.
    auto upTo = [&](size_t stop) {
        for (; in < stop; ++in) {
            if (in == next)
                nextAt = out;
            if (q[in].m_obj)
                q[out++] = q[in];
        }
        return out;
    };
    for (Level& l : m_levels) {
        l.m_first = upTo(l.m_first);
        l.m_end = upTo(l.m_end);
    }
    m_covered = upTo(m_covered);
    upTo(size);
    m_nextRemoval = next == size ? out : nextAt;
    m_queue.resize(out);
    m_queueHoles = 0;
    // A level all of whose entries were removed is gone.
    for (Level& l : m_levels) {
        if (l.m_first == l.m_end) {
            discardLevelTree(l.m_tree);
            l.m_tree = nullptr;
        }
    }
    std::erase_if(m_levels, [](const Level& l) { return l.m_first == l.m_end; });
    forgetPositions();
}

// The slot's search box stays as the build took it, for the descent of later
// removes; a search takes no hit from a slot without an object.
void kdtree::emptySlot(unsigned slot, dbObj* obj)
{
    m_deadKeys[slot] = {obj->bBox(), obj};
    m_nodes[slot].m_obj = nullptr;
    m_searchObj[slot] = nullptr;
    ++m_deadCount;
}

namespace {

// The objects a refile asks for, in one open-addressed table: a node-based
// set of a million pointers cost a cache miss and an allocation per entry,
// and refiling every instance of a large view spent most of its time there.
class movedSet {
public:
    enum : unsigned char { absent, wanted, found };

    explicit movedSet(const std::vector<dbObj*>& moved)
        : m_mask(std::bit_ceil(std::max<size_t>(16, moved.size() * 2)) - 1),
          m_keys(m_mask + 1, nullptr), m_state(m_mask + 1, absent)
    {
        for (dbObj* obj : moved) {
            const size_t s = slotOf(obj);
            m_keys[s] = obj;
            m_state[s] = wanted;
        }
    }
    // Marks a wanted object found; false when it is not wanted or was found.
    bool take(const dbObj* obj)
    {
        const size_t s = slotOf(obj);
        if (m_state[s] != wanted)
            return false;
        m_state[s] = found;
        return true;
    }
    // Whether the object was found; it is then wanted again.
    bool release(const dbObj* obj)
    {
        const size_t s = slotOf(obj);
        if (m_state[s] != found)
            return false;
        m_state[s] = wanted;
        return true;
    }

private:
    // The object's slot, or the free slot where it would go.
    size_t slotOf(const dbObj* obj) const
    {
        size_t s = size_t((uint64_t(reinterpret_cast<uintptr_t>(obj)) * 0x9E3779B97F4A7C15ull) >> 20) & m_mask;
        while (m_keys[s] && m_keys[s] != obj)
            s = (s + 1) & m_mask;
        return s;
    }

    size_t m_mask;
    std::vector<const dbObj*> m_keys;
    std::vector<unsigned char> m_state;
};

} // namespace

std::vector<dbObj*> kdtree::refile(const std::vector<dbObj*>& moved)
{
    std::vector<dbObj*> held;
    if (moved.empty())
        return held;
    movedSet set(moved);
    // Everything that can run out of memory happens before anything
    // changes: the room for the moved objects in the queue and in the list
    // handed back, the list of their entries and builtSlots, and the keys of the
    // built builtSlots to be emptied. A refile that fails leaves the tree as it
    // was.
    held.reserve(moved.size());
    if (m_queue.capacity() - m_queue.size() < moved.size())
        growQueue(m_queue, moved.size());
    // The queued entries of moved objects, each object's first one.
    std::vector<size_t> entries;
    bool levelsHit = false;
    if (!m_upToDate) {
        compactQueue();
        forgetPositions();
        for (size_t in = 0; in < m_queue.size(); ++in) {
            if (set.take(m_queue[in].m_obj)) {
                entries.push_back(in);
                levelsHit |= in < m_covered;
            }
        }
    }
    // Built slots of the rest are emptied, as a remove does. (A moved list
    // may name an object twice: compare with what it can still find.)
    std::vector<unsigned> builtSlots;
    if (m_nodes && entries.size() < moved.size()) {
        for (unsigned i = 1; i < m_nodeCount; ++i) {
            dbObj* obj = m_nodes[i].m_obj;
            if (obj && set.take(obj))
                builtSlots.push_back(i);
        }
        size_t keyed = 0;
        try {
            for (; keyed < builtSlots.size(); ++keyed) {
                const unsigned i = builtSlots[keyed];
                m_deadKeys[i] = {m_nodes[i].m_obj->bBox(), m_nodes[i].m_obj};
            }
        } catch (...) {
            // A slot holding an object has no key before it is emptied.
            for (size_t k = 0; k < keyed; ++k)
                m_deadKeys.erase(builtSlots[k]);
            throw;
        }
    }
    // The entries leave the queue; the others keep their order, as one
    // erase after another would leave them.
    if (!entries.empty()) {
        size_t out = entries.front(), next = 0;
        for (size_t in = out; in < m_queue.size(); ++in) {
            if (next < entries.size() && entries[next] == in) {
                ++next;
                continue;
            }
            m_queue[out++] = m_queue[in];
        }
        m_queue.resize(out);
    }
    // Their keys are in place: emptying them takes no memory.
    for (unsigned i : builtSlots)
        emptySlot(i, m_nodes[i].m_obj);
    // Level trees over the queue no longer match it: they are formed again
    // from what the queue holds now.
    if (levelsHit)
        dropLevels();
    for (dbObj* obj : moved)
        if (set.release(obj))
            held.push_back(obj);
    for (dbObj* obj : held) {
        noteQueued(obj);
        m_queue.push_back({obj, {INT_MAX, INT_MIN, INT_MAX, INT_MIN}});
    }
    if (!held.empty()) {
        m_upToDate = false;
        // The refile is done: a level that cannot be formed for want of
        // memory leaves its entries to be tested one by one, as insert does.
        if (m_levelMode && m_nodeCount > 1) {
            try {
                while (m_queue.size() - m_covered >= size_t(levelSize))
                    levelInsert();
            } catch (const std::bad_alloc&) {
            }
        }
    }
    return held;
}

// ---- searching -----------------------------------------------------------------

inline bool kdtree::hit(const SearchState& s, const Rect& b)
{
    const Rect& q = s.m_box;
    if (b.x1 > q.x2 || b.y1 > q.y2 || q.x1 > b.x2 || q.y1 > b.y2)
        return false;
    return bigEnough(b, s.m_minSize);
}

// The same test computed whole, for a caller that takes its outcome without
// a branch.
inline bool hitWhole(const Rect& q, int minSize, const Rect& b)
{
    const bool touch = (b.x1 <= q.x2) & (b.y1 <= q.y2) & (q.x1 <= b.x2) & (q.y1 <= b.y2);
    return touch & ((int64_t(b.x2) - b.x1 > minSize) | (int64_t(b.y2) - b.y1 > minSize));
}

inline void kdtree::addHit(SearchState& s, dbObj* obj) const
{
    s.m_batch[s.m_pending++] = obj;
    if (s.m_pending == SearchState::batchSize)
        flushHits(s);
}

// The hits keep the order in which they were found.
void kdtree::flushHits(SearchState& s) const
{
    if (s.m_flat) {
        s.m_flat->append(s.m_batch, s.m_pending);
    } else {
        for (unsigned j = 0; j < s.m_pending; ++j)
            s.m_hier->append(new dbHierObj{{}, s.m_batch[j], m_cellView, *s.m_transform});
    }
    s.m_hits += s.m_pending;
    s.m_pending = 0;
}

// Tests slot i and tells whether the walk goes on into its children: not
// below a slot that was never filled. Where many slots hit, the object is
// put in the batch's next place whether it hits or not and the place is
// taken only on a hit: no branch guesses the test. Where few do, a branch
// that mostly says no is cheaper.
//
// The query comes as the walk's own copy (q, minSize, many), which stays in
// registers across the calls that hand hits over.
inline bool kdtree::visitSlot(SearchState& s, unsigned i, const Rect& q, int minSize, bool many) const
{
    ++s.m_visited;
    const kdsearchslot& n = m_search[i];
    dbObj* const obj = m_searchObj[i];
    const Rect& b = n.m_box;
    if (many) {
        s.m_batch[s.m_pending] = obj;
        s.m_pending += hitWhole(q, minSize, b) & (obj != nullptr);
        if (s.m_pending == SearchState::batchSize)
            flushHits(s);
    } else if (b.x1 <= q.x2 && b.y1 <= q.y2 && q.x1 <= b.x2 && q.y1 <= b.y2 && bigEnough(b, minSize) && obj) {
        addHit(s, obj);
    }
    // A box: the slot was built with it, and the walk goes on below whether
    // or not a remove emptied the slot since.
    if (!n.m_box.isEmpty()) [[likely]]
        return true;
    // The empty box with an object: it had none when the tree was built (a
    // group before its members), and only its object knows its box now.
    // Neither test above can have taken it.
    if (obj) {
        if (hit(s, obj->bBox()))
            addHit(s, obj);
        return true;
    }
    // Neither box nor object: the walk goes on below only when a remove
    // emptied the slot.
    return m_deadKeys.count(i) != 0;
}

// The node walk in preorder (slot, loson subtree, hison subtree) with a stack
// of the hisons still to do instead of recursion.
//
// otherInside: every box below the slot lies, on the axis other than the
// slot's own, within the query's interval (its parent's extents said so). A
// child whose extents on the slot's axis lie within the query's interval too
// holds only boxes that touch the query; its subtree is walked without the
// extent tests, which could not fail there.
void kdtree::searchNode(SearchState& s, unsigned i, discriminator parent, bool otherInside) const
{
    struct later {
        unsigned slot;
        discriminator k;
        bool otherInside;
        bool whole;
    };
    // One hison waits per level of the heap, and an unsigned slot number
    // allows at most 32 levels.
    later stack[33];
    unsigned depth = 0;
    const Rect q = s.m_box;
    const int minSize = s.m_minSize;
    const bool many = s.m_manyHits;
    discriminator k = m_successor[parent];
    for (;;) {
        prefetchPath(m_search, m_searchObj, i, m_nodeCount);
        const unsigned c = 2 * i;
        if (visitSlot(s, i, q, minSize, many) && c < m_nodeCount) {
            const kdsearchslot& n = m_search[i];
            const int32_t lo = k & 1 ? q.y1 : q.x1;
            const int32_t hi = k & 1 ? q.y2 : q.x2;
            const discriminator ck = m_successor[k];
            if (c + 1 < m_nodeCount && n.m_k[2] <= hi && lo <= n.m_k[3]) {
                const bool inside = lo <= n.m_k[2] && n.m_k[3] <= hi;
                stack[depth++] = {c + 1, ck, inside, inside && otherInside};
            }
            if (n.m_k[0] <= hi && lo <= n.m_k[1]) {
                const bool inside = lo <= n.m_k[0] && n.m_k[1] <= hi;
                if (!(inside && otherInside)) {
                    i = c;
                    k = ck;
                    otherInside = inside;
                    continue;
                }
                walkInside(s, c);
            }
        }
        for (;;) {
            if (depth == 0)
                return;
            const later& next = stack[--depth];
            if (!next.whole) {
                i = next.slot;
                k = next.k;
                otherInside = next.otherInside;
                break;
            }
            walkInside(s, next.slot);
        }
    }
}

// The subtree of root in the order of searchNode (slot, loson subtree, hison
// subtree), without recursion: from a slot whose children are not entered,
// climb while coming from a hison (or a loson without sibling) and step over
// to the hison of the first loson on the way up.
//
// Every box the build took here touches the query: only the size decides.
// Nearly every slot hits, so the branch on the size is well guessed.
void kdtree::walkInside(SearchState& s, unsigned root) const
{
    if (s.m_minSize < m_leastExtent) {
        walkObjects(s, root);
        return;
    }
    unsigned i = root;
    for (;;) {
        ++s.m_visited;
        prefetchBelow(m_search, m_searchObj, i, m_nodeCount);
        const kdsearchslot& n = m_search[i];
        dbObj* const obj = m_searchObj[i];
        bool down = true;
        if (!n.m_box.isEmpty()) [[likely]] {
            if (bigEnough(n.m_box, s.m_minSize) && obj)
                addHit(s, obj);
        } else if (obj) {
            // Built while its box was empty: tested by its box now, which
            // need not lie in the window.
            if (hit(s, obj->bBox()))
                addHit(s, obj);
        } else {
            down = m_deadKeys.count(i) != 0;
        }
        if (down && 2 * i < m_nodeCount) {
            i *= 2;
            continue;
        }
        for (;;) {
            if (i == root)
                return;
            if (!(i & 1) && i + 1 < m_nodeCount) {
                ++i;
                break;
            }
            i >>= 1;
        }
    }
}

// The bounds and the typical box are read off a sample, trimmed at each end
// and taken at the median, so that a few boxes far larger than the rest do
// not stretch them; empty boxes stay out.
void kdtree::takeEstimate(std::vector<Rect>& sample)
{
    m_builtBounds = Rect();
    m_typicalWidth = m_typicalHeight = 0;
    const size_t n = sample.size();
    if (n == 0)
        return;
    const size_t trim = n / 256;
    std::vector<int64_t> v(n);
    auto rank = [&](size_t r, auto&& of) {
        for (size_t j = 0; j < n; ++j)
            v[j] = of(sample[j]);
        std::nth_element(v.begin(), v.begin() + ptrdiff_t(r), v.end());
        return v[r];
    };
    m_builtBounds.x1 = int32_t(rank(trim, [](const Rect& b) { return int64_t(b.x1); }));
    m_builtBounds.y1 = int32_t(rank(trim, [](const Rect& b) { return int64_t(b.y1); }));
    m_builtBounds.x2 = int32_t(rank(n - 1 - trim, [](const Rect& b) { return int64_t(b.x2); }));
    m_builtBounds.y2 = int32_t(rank(n - 1 - trim, [](const Rect& b) { return int64_t(b.y2); }));
    m_typicalWidth = double(rank(n / 2, [](const Rect& b) { return int64_t(b.x2) - b.x1; }));
    m_typicalHeight = double(rank(n / 2, [](const Rect& b) { return int64_t(b.y2) - b.y1; }));
}

// walkInside where every box the build took is big enough: each object of
// the subtree is a hit, so only the object array is read. A slot emptied by
// a remove has no object; the walk goes on below it all the same (every
// empty slot of a built tree was emptied by a remove). The slots of one
// level of the subtree lie side by side and are read in rising order.
void kdtree::walkObjects(SearchState& s, unsigned root) const
{
    dbObj* const* const objs = m_searchObj;
    const unsigned count = m_nodeCount;
    // The batch's fill and the count of slots are kept here, where they
    // stay in registers, and handed back to the search state at the end.
    unsigned pending = s.m_pending;
    uint64_t visited = 0;
    unsigned i = root;
    for (;;) {
        ++visited;
        // As prefetchBelow, the objects alone.
        const size_t below = size_t(i) << 4;
        if (below < count) {
            __builtin_prefetch(objs + below);
            if (below + 8 < count)
                __builtin_prefetch(objs + below + 8);
        }
        dbObj* const obj = objs[i];
        s.m_batch[pending] = obj;
        pending += obj != nullptr;
        if (pending == SearchState::batchSize) {
            s.m_pending = pending;
            flushHits(s);
            pending = 0;
        }
        if (2 * i < count) {
            i *= 2;
            continue;
        }
        for (;;) {
            if (i == root) {
                s.m_pending = pending;
                s.m_visited += visited;
                return;
            }
            if (!(i & 1) && i + 1 < count) {
                ++i;
                break;
            }
            i >>= 1;
        }
    }
}

// The boxes a window can touch, from the last build's bounds and typical box:
// compared with a few dozen, it only chooses how slots are tested. Only the
// part of the window within the bounds counts; a window with its corners the
// other way round reaches as far as one box.
bool kdtree::expectManyHits(const Rect& q) const
{
    const Rect& b = m_builtBounds;
    if (m_nodeCount < 2 || b.isEmpty())
        return false;
    auto share = [](int64_t qlo, int64_t qhi, int64_t lo, int64_t hi, double typical) {
        if (double(qhi) + typical < double(lo) || double(qlo) - typical > double(hi))
            return 0.0;
        const double span = double(std::max<int64_t>(1, hi - lo));
        const double reach = double(std::max<int64_t>(0, std::min(qhi, hi) - std::max(qlo, lo))) + typical;
        return std::min(1.0, reach / span);
    };
    const double boxes = double(std::max<int64_t>(0, int64_t(m_boxesBuilt) - m_deadCount));
    return boxes * share(q.x1, q.x2, b.x1, b.x2, m_typicalWidth) * share(q.y1, q.y2, b.y1, b.y2, m_typicalHeight) >=
           manyHits;
}

void kdtree::searchNodes(SearchState& s) const
{
    s.m_manyHits = expectManyHits(s.m_box);
    if (m_nodeCount >= 2)
        searchNode(s, 1, 3, false);
    flushHits(s);
}

void kdtree::searchAll(SearchState& s)
{
    bool scan = false;
    if (!m_upToDate) {
        if (usePending())
            scan = true;
        else
            build();
    }
    if (deadRatio() > s_deadLimit)
        rebuild();
    searchNodes(s);
    if (scan) {
        if (!m_levelsRefreshed)
            refreshLevels();
        for (const Level& l : m_levels)
            if (l.m_tree)
                l.m_tree->searchNodes(s);
        // Queued objects have no box yet that a build took: each is
        // tested by its own.
        size_t tested = 0;
        for (size_t j = size_t(m_covered); j < m_queue.size(); ++j) {
            if (dbObj* obj = m_queue[j].m_obj) {
                ++tested;
                if (hit(s, obj->bBox()))
                    addHit(s, obj);
            }
        }
        flushHits(s);
        if (treeStatsEnabled())
            treeStatsAdd(treeStats::PendingTested, tested);
    }
    if (treeStatsEnabled())
        treeStatsAdd(treeStats::NodesVisited, s.m_visited);
}

void kdtree::search(dbObjList<dbObj>* list, const Rect& box, unsigned& found, int minSize)
{
    SearchState s(box, minSize, nullptr, list, nullptr);
    searchAll(s);
    found = s.m_hits;
}

void kdtree::search(dbObjList<dbObj>* list, const Rect& box, unsigned& found)
{
    search(list, box, found, m_defaultMinSize);
}

void kdtree::search(dbObjList<dbHierObj>* list, cdb::transform& t, const Rect& box,
                    unsigned& found, int minSize)
{
    SearchState s(box, minSize, &t, nullptr, list);
    searchAll(s);
    found = s.m_hits;
}

void kdtree::search(dbObjList<dbHierObj>* list, cdb::transform& t, const Rect& box,
                    unsigned& found)
{
    search(list, t, box, found, m_defaultMinSize);
}

// ---- clearing, walking, printing -------------------------------------------------

void kdtree::clear(bool deleteObjects)
{
    dropLevels();
    if (deleteObjects)
        this->deleteObjects();
    m_queue.clear();
    m_queueHoles = 0;
    m_queueDistinct = true;
    m_queueRuns.clear();
    m_nextRemoval = 0;
    forgetPositions();
    releaseArrays();
    m_nodeCount = 0;
    m_deadCount = 0;
    m_pendingTasks = 0;
    m_deadKeys.clear();
    m_upToDate = false;
    m_cellView = nullptr;
}

kdtree::iterator::iterator(kdtree* tree) : m_tree(tree), m_index(0), m_nodes(nullptr), m_end(0)
{
    if (!tree->m_upToDate && tree->m_nodeCount > 1)
        tree->build();
    if (tree->m_deadCount > 0)
        tree->rebuild();
    m_walkNodes = tree->m_upToDate;
    if (m_walkNodes) {
        m_index = 1;
        m_nodes = tree->m_nodes;
        m_end = tree->m_nodeCount;
    } else {
        m_queue = tree->m_queue;
        m_end = m_queue.size();
    }
}

dbObj* kdtree::iterator::next()
{
    // The slots follow the tree, not memory: on a large view each object
    // handed out would wait for memory when the caller reads it. The object
    // a few slots on is asked for now.
    constexpr size_t kAhead = 16;
    const kdnode* walked = m_walkNodes ? m_nodes : m_queue.data();
    while (m_index < m_end) {
        if (m_index + kAhead < m_end)
            __builtin_prefetch(walked[m_index + kAhead].m_obj);
        dbObj* obj = walked[m_index].m_obj;
        ++m_index;
        if (obj)
            return obj;
    }
    return nullptr;
}

void kdtree::printTree()
{
    db::msgNoPrompt("\nPrint tree:\n");
    if (m_nodeCount > 1)
        printNode(1, 3);
    db::msgNoPrompt("Done print tree\n");
}

void kdtree::printNode(unsigned i, discriminator parent)
{
    const int k = m_successor[parent];
    const kdnode& n = m_nodes[i];
    Rect b(0, 0, 0, 0);
    if (n.m_obj) {
        b = n.m_obj->bBox();
    } else {
        // An emptied slot shows the key of the object removed from it.
        auto it = m_deadKeys.find(i);
        if (it != m_deadKeys.end())
            b = it->second.m_key;
    }
    db::infoNoPrompt("Node id %d, valid = %d, discrim %d, key = (%d %d) (%d %d), lomin = %d, "
                     "lomax = %d, himin = %d, himax = %d\n",
                     int(i), n.m_obj ? 1 : 0, k, b.x1, b.y1, b.x2, b.y2, n.m_k[0], n.m_k[1],
                     n.m_k[2], n.m_k[3]);
    if (2 * i < m_nodeCount) {
        db::msgNoPrompt("Descend into loson\n");
        printNode(2 * i, k);
        db::msgNoPrompt("Ascend from loson, id = %d\n", int(i));
    }
    if (2 * i + 1 < m_nodeCount) {
        db::msgNoPrompt("Descend into hison\n");
        printNode(2 * i + 1, k);
        db::msgNoPrompt("Ascend from hison, id = %d\n", int(i));
    }
}

} // namespace cdb
