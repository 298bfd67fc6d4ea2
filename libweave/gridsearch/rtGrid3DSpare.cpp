// Recycling of the lattice's per-node arrays and owner mark lists: at most two
// array sets and 256 mark lists per thread, and, while spares are kept, pools
// shared by all threads that ended.

#include <algorithm>

#include "rtGrid3D.h"

namespace {

// Set when the thread's spare has been destroyed (thread exit); from then on
// the thread neither takes nor gives.
thread_local bool t_SpareGone = false;

constexpr size_t s_maxThreadMarkLists = 256;
constexpr size_t s_maxPoolMarkLists = 4096;
// Lists with room for fewer marks than this are not kept for reuse.
constexpr size_t s_minFiledMarks = 1024;

// A set is measured by the capacity it holds, not by its size, since memory is what gets reused.
size_t sizeOf(const rtGrid3D::Spare::Arrays& set) { return set.flags.capacity(); }

} // namespace

std::mutex rtGrid3D::Spare::s_PoolMu;
bool rtGrid3D::Spare::s_Keep = false;
std::vector<rtGrid3D::Spare::Arrays> rtGrid3D::Spare::s_PoolSets;
std::vector<std::vector<rtGrid3D::Mark>> rtGrid3D::Spare::s_PoolMarks;

rtGrid3D::Spare::~Spare()
{
    // Raised first, so that a grid destroyed later in the thread's exit gets null from spare() and
    // does not touch the destroyed object.
    t_SpareGone = true;
    toPool();
}

void rtGrid3D::Spare::fromPool()
{
    std::lock_guard<std::mutex> lock(s_PoolMu);
    if (!s_Keep)
        return;
    // Tops the thread up to two sets. The pool's order does not matter, so the gap left by the
    // chosen set is filled with the last one; the address test avoids moving a set onto itself.
    if (sets.size() <= 1) {
        while (sets.size() < 2 && !s_PoolSets.empty()) {
            // The largest set; the first of equals.
            auto largest = s_PoolSets.begin();
            for (auto it = s_PoolSets.begin(); it != s_PoolSets.end(); ++it)
                if (sizeOf(*it) > sizeOf(*largest))
                    largest = it;
            sets.push_back(std::move(*largest));
            if (&*largest != &s_PoolSets.back())
                *largest = std::move(s_PoolSets.back());
            s_PoolSets.pop_back();
        }
    }
    if (marks.size() < s_maxThreadMarkLists) {
        while (marks.size() < s_maxThreadMarkLists && !s_PoolMarks.empty()) {
            marks.push_back(std::move(s_PoolMarks.back()));
            s_PoolMarks.pop_back();
        }
    }
}

void rtGrid3D::Spare::toPool()
{
    std::lock_guard<std::mutex> lock(s_PoolMu);
    if (!s_Keep)
        return;
    for (Arrays& set : sets)
        s_PoolSets.push_back(std::move(set));
    for (std::vector<Mark>& list : marks) {
        if (s_PoolMarks.size() >= s_maxPoolMarkLists)
            break;
        s_PoolMarks.push_back(std::move(list));
    }
}

void rtGrid3D::keepSpares(bool keep)
{
    std::vector<Spare::Arrays> sets;
    std::vector<std::vector<Mark>> marks;
    {
        std::lock_guard<std::mutex> lock(Spare::s_PoolMu);
        Spare::s_Keep = keep;
        // Turning keeping off empties the shared pools only. What a thread holds itself stays
        // until dropSpares or the thread's end.
        if (!keep) {
            sets.swap(Spare::s_PoolSets);
            marks.swap(Spare::s_PoolMarks);
        }
    }
    // Freed here, outside the lock.
}

bool rtGrid3D::sparesKept()
{
    std::lock_guard<std::mutex> lock(Spare::s_PoolMu);
    return Spare::s_Keep;
}

rtGrid3D::Spare* rtGrid3D::spare()
{
    // Tested before the thread-local object is named, because after its destruction it must not be
    // reached again.
    if (t_SpareGone)
        return nullptr;
    static thread_local Spare s;
    return t_SpareGone ? nullptr : &s;
}

void rtGrid3D::dropSpares()
{
    if (sparesKept())
        return;
    if (Spare* sp = spare()) {
        // Swapping with a temporary frees the memory; clear() would keep the capacity.
        std::vector<Spare::Arrays>().swap(sp->sets);
        std::vector<std::vector<Mark>>().swap(sp->marks);
    }
}

void rtGrid3D::swapArrays(Spare::Arrays& set)
{
    // Exchanges storage without copying, so the same call serves taking and giving. A new per-node
    // array has to be added here and to the clearing in takeSpare.
    m_flags.swap(set.flags);
    m_eolFlags.swap(set.eolFlags);
    m_tableFlags.swap(set.tableFlags);
    m_wideFlags.swap(set.wideFlags);
    m_ownerMask.swap(set.ownerMask);
    m_ownerTouched.swap(set.ownerTouched);
    m_slotOf.swap(set.slotOf);
    m_skipOf.swap(set.skipOf);
    m_skipNodes.swap(set.skipNodes);
    m_slots.swap(set.slotRecords);
    m_skipCounts.swap(set.skipCounts);
    m_skipFlags.swap(set.skipFlags);
}

void rtGrid3D::takeSpare()
{
    Spare* sp = spare();
    if (!sp)
        return;
    if (sp->sets.empty())
        sp->fromPool();
    if (sp->sets.empty())
        return;
    swapArrays(sp->sets.back());
    sp->sets.pop_back();
    // Only the capacity is wanted. Stale contents of a matching size would pass checks such as the
    // m_slotOf size test in endOwner and be read as this grid's records.
    m_flags.clear();
    m_eolFlags.clear();
    m_tableFlags.clear();
    m_wideFlags.clear();
    m_ownerMask.clear();
    m_ownerTouched.clear();
    m_slotOf.clear();
    m_skipOf.clear();
    m_skipNodes.clear();
    m_slots.clear();
    m_skipCounts.clear();
    m_skipFlags.clear();
}

void rtGrid3D::giveSpare()
{
    if (!m_flags.capacity() || t_SpareGone)
        return;
    Spare* sp = spare();
    if (!sp)
        return;
    if (sp->sets.size() < 2) {
        sp->sets.emplace_back();
        swapArrays(sp->sets.back());
    } else {
        // With two sets held, the smaller gives way only to a larger one: beside capacities 100
        // and 400, a grid of 300 replaces the 100, and a grid of 80 keeps its arrays. After a swap
        // the grid holds the other set's contents.
        Spare::Arrays& smaller = sizeOf(sp->sets[0]) <= sizeOf(sp->sets[1]) ? sp->sets[0] : sp->sets[1];
        if (sizeOf(smaller) >= m_flags.capacity())
            return;
        swapArrays(smaller);
    }
    // Only a grid whose arrays were kept files its large mark lists.
    for (auto& [id, list] : m_marks) {
        if (sp->marks.size() >= s_maxThreadMarkLists)
            break;
        if (list.capacity() >= s_minFiledMarks)
            sp->marks.push_back(std::move(list));
    }
}

void rtGrid3D::takeMarkList(std::vector<Mark>& list, size_t needed)
{
    Spare* sp = spare();
    if (!sp)
        return;
    std::vector<std::vector<Mark>>& marks = sp->marks;
    size_t best = marks.size();
    // Picks the tightest fit, so that large lists stay free for large owners: for 1500 marks, a
    // capacity of 2000 is taken before one of 8000.
    for (size_t i = 0; i < marks.size(); ++i)
        if (marks[i].capacity() >= needed && (best == marks.size() || marks[i].capacity() < marks[best].capacity()))
            best = i;
    if (best == marks.size())
        return;
    // The owner's list keeps its marks: they move with it.
    marks[best].assign(list.begin(), list.end());
    list.swap(marks[best]);
    // After the swap this place holds the owner's old list, which stays as a spare only if it is
    // large enough.
    if (marks[best].capacity() < s_minFiledMarks) {
        if (best + 1 != marks.size())
            marks[best] = std::move(marks.back());
        marks.pop_back();
    }
}

void rtGrid3D::fileMarkList(std::vector<Mark>& list)
{
    if (list.capacity() < s_minFiledMarks)
        return;
    Spare* sp = spare();
    // A list that is filed loses its storage to the spare; otherwise it stays with the caller, and
    // removeOwner frees it by erasing the owner.
    if (sp && sp->marks.size() < s_maxThreadMarkLists)
        sp->marks.push_back(std::move(list));
}
