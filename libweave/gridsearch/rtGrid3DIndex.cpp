// The bucket index over the metal obstacles and end-of-line keepouts of each
// layer: a main index over a whole list and a tail index over what was
// appended after it, with the index arrays recycled per thread.

#include <algorithm>

#include "rtGrid3D.h"
#include "rtTech.h"

namespace {

// Measured on capacity, so a list of four-byte elements has to hold room for 4096 of them before
// it is worth keeping.
constexpr size_t s_minPooledBytes = 16384;
constexpr size_t s_maxPooledBytes = size_t(32) << 20;
// More cells than this would only come from a window far larger than any
// lattice can cover; the buckets then grow instead.
constexpr int64_t s_maxCells = int64_t(1) << 24;

// Set by the thread's pool destructor at thread exit.
thread_local bool t_BucketSparesGone = false;

// Emptied arrays parked by one thread for its next index. The byte total is the sum of the
// capacities in both pools, so whatever adds or removes an array has to adjust it in the same
// step.
struct BucketSpares {
    std::vector<std::vector<uint32_t>> u32;
    std::vector<std::vector<int>> i32;
    size_t bytes = 0;
    ~BucketSpares() { t_BucketSparesGone = true; }
};

// Gives null once this thread's pool has been destroyed. An index that outlives the pool then
// simply frees its arrays, since the plain bool can still be read after the pool's destructor has
// run.
BucketSpares* bucketSpares()
{
    if (t_BucketSparesGone)
        return nullptr;
    static thread_local BucketSpares s;
    return t_BucketSparesGone ? nullptr : &s;
}

std::vector<std::vector<uint32_t>>& poolOf(BucketSpares& s, std::vector<uint32_t>*) { return s.u32; }
std::vector<std::vector<int>>& poolOf(BucketSpares& s, std::vector<int>*) { return s.i32; }

// A list that already owns storage keeps it. Otherwise it swaps with the newest parked array,
// which arrives empty but with its capacity; with no pool or no spare the list stays as it was.
template <class T>
void takeList(std::vector<T>& v)
{
    if (v.capacity())
        return;
    BucketSpares* s = bucketSpares();
    if (!s)
        return;
    auto& pool = poolOf(*s, &v);
    if (pool.empty())
        return;
    v.swap(pool.back());
    pool.pop_back();
    s->bytes -= v.capacity() * sizeof(T);
}

// Parks the storage of a dying list. Arrays under the minimum, or ones that would push the
// thread's total past the maximum, are left for the vector itself to free.
template <class T>
void poolList(std::vector<T>& v)
{
    size_t bytes = v.capacity() * sizeof(T);
    if (bytes < s_minPooledBytes)
        return;
    BucketSpares* s = bucketSpares();
    if (!s || s->bytes + bytes > s_maxPooledBytes)
        return;
    v.clear();
    poolOf(*s, &v).push_back(std::move(v));
    s->bytes += bytes;
}

template <class T>
void copyList(std::vector<T>& to, const std::vector<T>& from)
{
    // An empty source needs no storage, so it does not use up a spare.
    if (!from.empty())
        takeList(to);
    to.assign(from.begin(), from.end());
}

// Positions outside the grid fall into its border cells, so a rectangle beyond the area is still
// listed somewhere.
int clampCell(int64_t v, int count) { return v < 0 ? 0 : v >= count ? count - 1 : int(v); }

} // namespace

rtGrid3D::Buckets::Buckets(const Buckets& other) { *this = other; }

rtGrid3D::Buckets& rtGrid3D::Buckets::operator=(const Buckets& other)
{
    // Assigning a vector from its own range is not allowed, so self-assignment has to stop here.
    if (this == &other)
        return *this;
    originX = other.originX;
    originY = other.originY;
    shift = other.shift;
    countX = other.countX;
    countY = other.countY;
    count = other.count;
    copyList(cellStarts, other.cellStarts);
    copyList(entries, other.entries);
    copyList(groups, other.groups);
    return *this;
}

rtGrid3D::Buckets::~Buckets()
{
    poolList(cellStarts);
    poolList(entries);
    poolList(groups);
}

// Afterwards the entries of cell c are entries[cellStarts[c]] up to but excluding
// entries[cellStarts[c + 1]], with cells numbered row by row. A rectangle is listed in each cell
// it spans, so a search over several cells can meet the same index more than once.
void rtGrid3D::Buckets::build(const std::vector<cdb::Rect>& rects, const cdb::Rect& area, int size,
                              const std::vector<int>* rectGroups)
{
    // The cell side is the largest power of two not above size: 100 gives shift 6 and cells of 64.
    // An area 1000 wide then has (1000 >> 6) + 1 = 16 columns.
    shift = 0;
    while (shift < 30 && (int64_t(1) << (shift + 1)) <= size)
        ++shift;
    originX = area.x1;
    originY = area.y1;
    auto across = [&](int64_t lo, int64_t hi) {
        int64_t w = (hi - lo) >> shift;
        return w < 1 ? int64_t(1) : w + 1;
    };
    int64_t cx = across(area.x1, area.x2);
    int64_t cy = across(area.y1, area.y2);
    while (cx * cy > s_maxCells) {
        ++shift;
        cx = across(area.x1, area.x2);
        cy = across(area.y1, area.y2);
    }
    countX = int(cx);
    countY = int(cy);
    size_t cells = size_t(cx * cy);

    takeList(cellStarts);
    takeList(entries);
    cellStarts.assign(cells + 1, 0);
    struct span {
        int c0, c1, r0, r1;
    };
    // Both passes below must use the same span, or the filling would run past the room that was
    // counted.
    auto spanOf = [&](const cdb::Rect& r) {
        return span{clampCell((int64_t(r.x1) - originX) >> shift, countX),
                    clampCell((int64_t(r.x2) - originX) >> shift, countX),
                    clampCell((int64_t(r.y1) - originY) >> shift, countY),
                    clampCell((int64_t(r.y2) - originY) >> shift, countY)};
    };
    // Counting sort: counts per cell, then running ends, then each cell is
    // filled backwards from its end so that it lists indexes ascending.
    for (const cdb::Rect& r : rects) {
        span s = spanOf(r);
        for (int row = s.r0; row <= s.r1; ++row)
            for (int col = s.c0; col <= s.c1; ++col)
                ++cellStarts[size_t(row) * size_t(countX) + size_t(col)];
    }
    // Counts 2, 0, 1 become the ends 2, 2, 3. The backward fill lowers them to the starts 0, 2, 2,
    // and the extra last element stays at 3 to close the last cell.
    uint32_t total = 0;
    for (size_t c = 0; c < cells; ++c) {
        total += cellStarts[c];
        cellStarts[c] = total;
    }
    cellStarts[cells] = total;
    entries.resize(total);
    for (size_t i = rects.size(); i-- > 0;) {
        span s = spanOf(rects[i]);
        for (int row = s.r0; row <= s.r1; ++row)
            for (int col = s.c0; col <= s.c1; ++col)
                entries[--cellStarts[size_t(row) * size_t(countX) + size_t(col)]] = uint32_t(i);
    }
    count = int(rects.size());

    groups.clear();
    // With one group per rectangle, the entries of a cell are ordered by group, and by ascending
    // index within a group. The groups array runs parallel to entries, so a run of one group can
    // be recognised without looking up tags.
    if (rectGroups && rectGroups->size() == rects.size()) {
        const std::vector<int>& g = *rectGroups;
        for (size_t c = 0; c < cells; ++c)
            std::stable_sort(entries.begin() + cellStarts[c], entries.begin() + cellStarts[c + 1],
                             [&](uint32_t a, uint32_t b) { return g[a] < g[b]; });
        takeList(groups);
        groups.resize(entries.size());
        for (size_t e = 0; e < entries.size(); ++e)
            groups[e] = g[entries[e]];
    }
}

void rtGrid3D::groupsOf(const std::vector<std::vector<int>>& tags, size_t list, size_t first, size_t end,
                        std::vector<int>& out)
{
    out.resize(end > first ? end - first : 0);
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = groupOf(tagAt(tags, list, first + k));
}

// Rebuilds the main index over the layer's whole obstacle list, with cells of about two pitches.
// Group order is used only where the layer has owner tags.
void rtGrid3D::buildIndex(int layer)
{
    if (!inRange(layer))
        return;
    size_t slot = size_t(slotOf(layer));
    if (m_metalBuckets.size() < nz())
        m_metalBuckets.resize(nz());
    if (m_metalObstacles.size() < nz())
        m_metalObstacles.resize(nz());
    const std::vector<cdb::Rect>& list = m_metalObstacles[slot];
    std::vector<int> groups;
    bool tagged = slot < m_metalOwner.size() && !m_metalOwner[slot].empty();
    if (tagged)
        groupsOf(m_metalOwner, slot, 0, list.size(), groups);
    m_metalBuckets[slot].build(list, m_window, 2 * layerAt(layer).m_pitch, tagged ? &groups : nullptr);
    // The tail described what followed the old main index.
    if (slot < m_metalTail.size())
        m_metalTail[slot] = Buckets();
}

void rtGrid3D::indexObstacles()
{
    if (m_metalObstacles.empty())
        return;
    for (int z = m_zlo; z <= m_zhi; ++z)
        buildIndex(z);
}

// Rebuilds a tail once more than 32 rectangles lie beyond both indexes. With 1000 in the main
// index and 40 in the tail, that happens at list size 1073.
void rtGrid3D::indexTails()
{
    auto family = [&](const std::vector<std::vector<cdb::Rect>>& lists, const std::vector<Buckets>& mains,
                      std::vector<Buckets>& tails, const std::vector<std::vector<int>>& tags) {
        if (tails.size() < nz())
            tails.resize(nz());
        std::vector<cdb::Rect> copy;
        std::vector<int> groups;
        for (size_t slot = 0; slot < nz() && slot < lists.size(); ++slot) {
            size_t a = slot < mains.size() ? size_t(std::max(mains[slot].count, 0)) : 0;
            size_t b = size_t(std::max(tails[slot].count, 0));
            const std::vector<cdb::Rect>& list = lists[slot];
            if (list.size() <= a + b + 32)
                continue;
            // The new tail covers everything after the main index, including what the old tail
            // held. Its entries count from the main index's end, so entry 0 is list element a.
            copy.assign(list.begin() + long(a), list.end());
            groupsOf(tags, slot, a, list.size(), groups);
            tails[slot].build(copy, m_window, 2 * layerAt(m_zlo + int(slot)).m_pitch, &groups);
        }
    };
    family(m_metalObstacles, m_metalBuckets, m_metalTail, m_metalOwner);
    family(m_eolKeepouts, m_eolBuckets, m_eolTail, m_eolOwner);
}
