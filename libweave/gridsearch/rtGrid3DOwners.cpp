// Owners of marks and obstacle entries: recording, removal, lazy compaction,
// the skip range that hides owners from a search, and soft-owner counts.

#include <algorithm>

#include "rtGrid3D.h"
#include "rtTech.h"

namespace {

// An unforced compaction waits until more than this many entries carry the removed tag, so that a
// removal usually costs a tag write and no rebuild.
constexpr size_t s_compactRemoved = 2048;
// How far a list may grow past its main buckets before an unforced compaction: with 5000 entries
// covered, 6024 are tolerated and 6025 start the rebuild.
constexpr size_t s_compactUnindexed = 1024;
constexpr uint8_t s_saturated = 255;

// Adds (up) or takes one from every counter of a row whose bit is set;
// a counter that reached 255 stays there.
void countBits(uint8_t* row, uint8_t bits, bool up)
{
    for (int b = 0; b < 8; ++b) {
        if (!(bits & (1u << b)) || row[b] == s_saturated)
            continue;
        // A counter at zero is not lowered: it would wrap to 255 and then pass for a saturated
        // one.
        if (up)
            ++row[b];
        else if (row[b])
            --row[b];
    }
}

// Drops the entries tagged removed, keeping the order of the rest; the tag
// row (and the flags beside the list, when given) shrink with it.
template <class T>
void compactList(std::vector<T>& list, std::vector<int>& tags, std::vector<uint8_t>* flags)
{
    // Entries past the end of the tag row get -1, no owner, and so are kept.
    tags.resize(list.size(), -1);
    if (flags)
        flags->resize(list.size(), 0);
    // Works in place, since kept never runs ahead of i. Tags {5, -2, 7} become {5, 7}: the entry
    // at index 2 moves to 1, so indices stored elsewhere are stale afterwards.
    size_t kept = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (tags[i] == -2)
            continue;
        if (kept != i) {
            list[kept] = list[i];
            tags[kept] = tags[i];
            if (flags)
                (*flags)[kept] = (*flags)[i];
        }
        ++kept;
    }
    list.resize(kept);
    tags.resize(kept);
    if (flags)
        flags->resize(kept);
}

} // namespace

bool rtGrid3D::wholeGroupSkip(int& group) const
{
    // True only when no owner is being recorded and the range is exactly one block of 65536 ids
    // sharing their upper bits: 0x30000 to 0x3ffff gives group 3. Otherwise group is left as it
    // was.
    if (m_owner >= 0 || m_skipLo < 0 || (m_skipLo & 0xffff) != 0 || int64_t(m_skipHi) != int64_t(m_skipLo) + 0xffff)
        return false;
    group = m_skipLo >> 16;
    return true;
}

void rtGrid3D::beginOwner(int id)
{
    m_owner = id;
    if (m_ownerMask.size() != m_flags.size())
        m_ownerMask.assign(m_flags.size(), 0);
    // An owner begun over one never ended leaves its recording behind; a
    // stale mask would keep the next owner's marks on those nodes unlisted.
    for (uint32_t node : m_ownerTouched)
        if (node < m_ownerMask.size())
            m_ownerMask[node] = 0;
    m_ownerTouched.clear();
    // Notes how long each metal list is now, so that entries from that index on are known to have
    // been appended during this recording. A compaction in between would make these indices stale.
    m_ownerFirst.assign(nz(), 0);
    for (size_t s = 0; s < m_ownerFirst.size() && s < m_metalObstacles.size(); ++s)
        m_ownerFirst[s] = m_metalObstacles[s].size();
}

// Closes the recording: the four bytes of each touched node's mask become marks, one per nonzero
// byte, which are then counted in the node's slot. A mask of 0x0204 gives bits 0x04 of kind 0 and
// bits 0x02 of kind 1. Without an open owner nothing happens.
void rtGrid3D::endOwner(bool keepouts, bool wide)
{
    int id = m_owner;
    if (id < 0)
        return;
    // Both derived steps run while m_owner is still set and before the touched nodes are read, so
    // that marks they add can still enter this owner's list.
    if (keepouts)
        addKeepoutsFor(id);
    if (wide)
        addMergedWideFor(id);
    m_owner = -1;

    size_t marks = 0;
    for (uint32_t node : m_ownerTouched)
        for (int k = 0; k < 4; ++k)
            marks += ((m_ownerMask[node] >> (8 * k)) & 0xff) != 0;
    // An owner ended again keeps its earlier marks, so that removing it
    // removes them all.
    std::vector<Mark>& list = m_marks[id];
    size_t before = list.size();
    size_t needed = before + marks;
    if (list.capacity() < needed) {
        // A spare list that is large enough is swapped in, with the earlier marks carried over;
        // memory is reserved only when none fits.
        takeMarkList(list, needed);
        if (list.capacity() < needed)
            list.reserve(needed);
    }
    for (uint32_t node : m_ownerTouched) {
        uint32_t mask = m_ownerMask[node];
        for (int k = 0; k < 4; ++k)
            if (uint8_t bits = uint8_t(mask >> (8 * k)))
                list.push_back(Mark{node, uint8_t(k), bits});
        m_ownerMask[node] = 0;
    }
    m_ownerTouched.clear();

    // setSkip walks only the marks that exist when it is called, so an owner ended later inside
    // the range has to be added to the skip counts here.
    bool inSkip = m_skipSet && m_skipLo <= id && id <= m_skipHi;
    bool soft = isSoft(id);
    if (m_slotOf.size() != m_flags.size())
        m_slotOf.assign(m_flags.size(), 0);
    // Starts at the new marks: earlier ones are already counted, and removal takes one away per
    // mark, so counting them twice would leave their bits set for good.
    for (size_t i = before; i < list.size(); ++i) {
        const Mark mark = list[i];
        // The base bytes are read before this owner's bits are ored in, so that rewriteNode can
        // return to them once the counts reach zero. m_slotOf holds the record's position plus
        // one; zero means no record.
        if (!m_slotOf[mark.node]) {
            Slot s{};
            for (int k = 0; k < 4; ++k) {
                const std::vector<uint8_t>& a = arrayOf(k);
                s.base[k] = a.empty() ? 0 : a[mark.node];
            }
            // Skip belongs to the current range, not to the node. Left in the base, it would come
            // back through rewriteNode after the range was dropped.
            s.base[0] &= uint8_t(~Skip);
            m_slots.push_back(s);
            m_slotOf[mark.node] = uint32_t(m_slots.size());
        }
        Slot& s = m_slots[m_slotOf[mark.node] - 1];
        // Soft marks are counted but never written to the flag arrays, so they show up through
        // softCount and not as blocked bits.
        if (soft) {
            countBits(s.soft[mark.kind], mark.bits, true);
            if (inSkip)
                skipCount(mark.node, mark.kind, mark.bits, +1, true);
            continue;
        }
        countBits(s.hard[mark.kind], mark.bits, true);
        std::vector<uint8_t>& a = arrayOf(mark.kind);
        ensureArray(a);
        a[mark.node] |= mark.bits;
        // An owner outside the range changes no skip count, but on a node with a skip record its
        // new bits must still reach the cached flags.
        if (inSkip)
            skipCount(mark.node, mark.kind, mark.bits, +1, false);
        else if (m_skipSet && mark.node < m_skipOf.size() && m_skipOf[mark.node])
            skipFlagsAt(mark.node);
    }
    // Compaction clears the tail indexes, so it has to come before they are brought up to date.
    compactOwners(false);
    indexTails();
}

// A node's byte of one array from its base and the hard marks still on it.
void rtGrid3D::rewriteNode(uint32_t node, int kind)
{
    std::vector<uint8_t>& a = arrayOf(kind);
    if (a.empty())
        return;
    // The node must have a slot, as removeOwner checks. Owners share bits: with base 0x01 and bit
    // 2 counted twice, removing one owner leaves 0x05 and removing the second gives 0x01. A
    // saturated counter keeps its bit.
    const Slot& s = m_slots[m_slotOf[node] - 1];
    uint8_t byte = s.base[kind];
    for (int b = 0; b < 8; ++b)
        if (s.hard[kind][b])
            byte |= uint8_t(1u << b);
    // The base holds no Skip bit, so it is put back while the node has a skip record.
    if (kind == 0 && node < m_skipOf.size() && m_skipOf[node])
        byte |= Skip;
    a[node] = byte;
}

// Undoes what endOwner counted, then tags the owner's rectangles -2 instead of erasing them:
// erasing would shift the indices held by the buckets and by other owners' references. An unknown
// id is ignored.
void rtGrid3D::removeOwner(int id)
{
    auto it = m_marks.find(id);
    if (it == m_marks.end())
        return;
    bool inSkip = m_skipSet && m_skipLo <= id && id <= m_skipHi;
    bool soft = isSoft(id);
    for (const Mark& mark : it->second) {
        if (mark.node >= m_slotOf.size() || !m_slotOf[mark.node])
            continue;
        Slot& s = m_slots[m_slotOf[mark.node] - 1];
        bool record = mark.node < m_skipOf.size() && m_skipOf[mark.node];
        if (soft) {
            countBits(s.soft[mark.kind], mark.bits, false);
            if (inSkip)
                skipCount(mark.node, mark.kind, mark.bits, -1, true);
            continue;
        }
        // The hard count goes down before the skip count, because skipFlagsAt compares the two. In
        // the other order a bit held once, by this owner, would be cached as still set, since 0 <
        // 1.
        countBits(s.hard[mark.kind], mark.bits, false);
        rewriteNode(mark.node, mark.kind);
        if (inSkip)
            skipCount(mark.node, mark.kind, mark.bits, -1, false);
        else if (record && m_skipSet)
            skipFlagsAt(mark.node);
    }
    fileMarkList(it->second);
    m_marks.erase(it);

    auto items = m_items.find(id);
    if (items == m_items.end())
        return;
    for (const ItemRef& ref : items->second) {
        std::vector<std::vector<int>>& tags = ref.kind == 0   ? m_metalOwner
                                              : ref.kind == 1 ? m_eolOwner
                                              : ref.kind == 2 ? m_cutOwner
                                                              : m_tableOwner;
        // Only an entry still tagged with this id is taken, so that no other owner's rectangle is
        // hidden and m_removed counts an entry once.
        if (ref.list < tags.size() && ref.index < tags[ref.list].size() && tags[ref.list][ref.index] == id) {
            tags[ref.list][ref.index] = -2;
            ++m_removed;
        }
    }
    m_items.erase(items);
}

void rtGrid3D::compactOwners(bool force)
{
    if (!force) {
        bool needed = m_removed > s_compactRemoved;
        // Only metal and end of line lists are checked, as these have buckets; the queries scan
        // the cut and table lists from end to end.
        auto unindexed = [&](const std::vector<std::vector<cdb::Rect>>& lists, const std::vector<Buckets>& mains) {
            for (size_t s = 0; s < lists.size(); ++s) {
                size_t covered = s < mains.size() ? size_t(std::max(mains[s].count, 0)) : 0;
                if (lists[s].size() > covered + s_compactUnindexed)
                    return true;
            }
            return false;
        };
        needed = needed || unindexed(m_metalObstacles, m_metalBuckets) || unindexed(m_eolKeepouts, m_eolBuckets);
        if (!needed)
            return;
    }
    for (size_t s = 0; s < m_metalObstacles.size() && s < m_metalOwner.size(); ++s)
        compactList(m_metalObstacles[s], m_metalOwner[s], s < m_metalMinWidth.size() ? &m_metalMinWidth[s] : nullptr);
    for (size_t s = 0; s < m_eolKeepouts.size() && s < m_eolOwner.size(); ++s)
        compactList(m_eolKeepouts[s], m_eolOwner[s], nullptr);
    for (size_t c = 0; c < m_cutObstacles.size() && c < m_cutOwner.size(); ++c)
        compactList(m_cutObstacles[c], m_cutOwner[c], nullptr);
    for (size_t s = 0; s < m_tableObstacles.size() && s < m_tableOwner.size(); ++s)
        compactList(m_tableObstacles[s], m_tableOwner[s], nullptr);

    // Compaction moved entries, so buckets built earlier would name the wrong rectangles; they are
    // rebuilt before the next query walks them.
    if (!m_metalObstacles.empty())
        for (int z = m_zlo; z <= m_zhi; ++z)
            buildIndex(z);
    if (m_eolBuckets.size() < m_eolKeepouts.size())
        m_eolBuckets.resize(m_eolKeepouts.size());
    std::vector<int> groups;
    for (size_t j = 0; j < m_eolKeepouts.size() && j < nz(); ++j) {
        groupsOf(m_eolOwner, j, 0, m_eolKeepouts[j].size(), groups);
        m_eolBuckets[j].build(m_eolKeepouts[j], m_window, 2 * layerAt(m_zlo + int(j)).m_pitch, &groups);
    }
    m_metalTail.clear();
    m_eolTail.clear();
    m_removed = 0;

    // The references are refiled from the tags because positions changed. With stale ones,
    // removeOwner would fail its tag check and leave rectangles standing.
    m_items.clear();
    auto file = [&](uint8_t kind, const std::vector<std::vector<int>>& tags) {
        for (size_t list = 0; list < tags.size(); ++list)
            for (size_t i = 0; i < tags[list].size(); ++i)
                if (tags[list][i] >= 0)
                    m_items[tags[list][i]].push_back(ItemRef{kind, uint16_t(list), uint32_t(i)});
    };
    file(0, m_metalOwner);
    file(1, m_eolOwner);
    file(2, m_cutOwner);
    file(3, m_tableOwner);
}

void rtGrid3D::dropSkipRecords()
{
    // Visits only the nodes on record, so the cost follows the size of the range's marks and not
    // of the lattice.
    for (uint32_t node : m_skipNodes) {
        m_skipOf[node] = 0;
        m_flags[node] &= uint8_t(~Skip);
    }
    m_skipNodes.clear();
    m_skipCounts.clear();
    m_skipFlags.clear();
}

void rtGrid3D::setSkip(int lo, int hi)
{
    // The records of an unchanged range are still good, since endOwner and removeOwner keep them
    // current. A range with lo > hi is empty and turns skipping off.
    if (lo == m_skipLo && hi == m_skipHi && m_skipSet) {
        m_skipOn = lo <= hi;
        return;
    }
    dropSkipRecords();
    m_skipLo = lo;
    m_skipHi = hi;
    m_skipSet = true;
    m_skipOn = lo <= hi;
    if (lo > hi)
        return;
    if (m_skipOf.size() != m_flags.size())
        m_skipOf.assign(m_flags.size(), 0);
    for (const auto& [id, marks] : m_marks) {
        if (id < lo || id > hi)
            continue;
        // A record has 64 counters, hard ones first and soft ones from 32 on, at kind * 8 + bit
        // within each half: soft, kind 2, bit 3 is at 32 + 16 + 3 = 51.
        size_t half = isSoft(id) ? 32 : 0;
        for (const Mark& mark : marks) {
            uint32_t& rec = m_skipOf[mark.node];
            if (!rec) {
                m_skipCounts.push_back(SkipCounts{});
                rec = uint32_t(m_skipCounts.size());
                m_skipNodes.push_back(mark.node);
                m_flags[mark.node] |= Skip;
            }
            countBits(m_skipCounts[rec - 1].data() + half + size_t(mark.kind) * 8, mark.bits, true);
        }
    }
    // The flags are worked out once per node, after all owners in the range have been counted;
    // before that the comparison with the hard counts would be premature.
    m_skipFlags.resize(m_skipCounts.size(), SkipFlags{});
    for (uint32_t node : m_skipNodes)
        skipFlagsAt(node);
}

void rtGrid3D::clearSkipped()
{
    dropSkipRecords();
    // Makes the next setSkip rebuild the records even when it is given the same range.
    m_skipSet = false;
}

void rtGrid3D::skipCount(uint32_t node, int kind, uint8_t bits, int delta, bool soft)
{
    if (m_skipOf.size() != m_flags.size())
        m_skipOf.assign(m_flags.size(), 0);
    uint32_t& rec = m_skipOf[node];
    if (!rec) {
        // With no record there is nothing to take away. When one is made, counts and flags are
        // pushed together, because one index serves both.
        if (delta < 0)
            return;
        m_skipCounts.push_back(SkipCounts{});
        m_skipFlags.push_back(SkipFlags{});
        rec = uint32_t(m_skipCounts.size());
        m_skipNodes.push_back(node);
        m_flags[node] |= Skip;
    }
    countBits(m_skipCounts[rec - 1].data() + (soft ? 32 : 0) + size_t(kind) * 8, bits, delta > 0);
    skipFlagsAt(node);
}

void rtGrid3D::skipFlagsAt(uint32_t node)
{
    if (node >= m_skipOf.size() || !m_skipOf[node])
        return;
    const SkipCounts& r = m_skipCounts[m_skipOf[node] - 1];
    SkipFlags f{};
    uint32_t slot = node < m_slotOf.size() ? m_slotOf[node] : 0;
    for (int k = 0; k < 4; ++k) {
        // A node without a slot has no owner marks, so its own bytes, less Skip, are what a search
        // under the range should see.
        if (!slot) {
            const std::vector<uint8_t>& a = arrayOf(k);
            f[size_t(k)] = a.empty() ? 0 : uint8_t(a[node] & (k == 0 ? ~Skip : 0xff));
            continue;
        }
        // Compares the range's hard marks with all hard marks. A bit marked twice, once from
        // inside the range, stays because 1 < 2; with both marks inside, only the base can still
        // set it.
        const Slot& s = m_slots[slot - 1];
        uint8_t byte = s.base[k];
        // A bit stays while an owner outside the range still marks it; a
        // counter that reached 255 can no longer tell, so its bit stays.
        for (int b = 0; b < 8; ++b)
            if (s.hard[k][b] == s_saturated || r[size_t(k) * 8 + size_t(b)] < s.hard[k][b])
                byte |= uint8_t(1u << b);
        f[size_t(k)] = byte;
    }
    m_skipFlags[m_skipOf[node] - 1] = f;
}

int rtGrid3D::softCount(size_t node, int bit) const
{
    if (!m_softOwners || m_slotOf.empty() || node >= m_slotOf.size() || !m_slotOf[node])
        return 0;
    const Slot& s = m_slots[m_slotOf[node] - 1];
    const SkipCounts* r = nullptr;
    if (m_skipOn && node < m_skipOf.size() && m_skipOf[node])
        r = &m_skipCounts[m_skipOf[node] - 1];
    int sum = 0;
    // Adds up soft marks, not owners: one owner marking the bit in two kinds counts twice. Counts
    // of 3, 0 and 1, with one of the first three inside the range, give 2 + 0 + 1 = 3. Kind 3 is
    // left out.
    for (int k = 0; k < 3; ++k) {
        int term = s.soft[k][bit] - (r ? int((*r)[32 + size_t(k) * 8 + size_t(bit)]) : 0);
        sum += std::max(term, 0);
    }
    return sum;
}

int rtGrid3D::softNode(size_t node) const { return softCount(node, 1); }

int rtGrid3D::softEdge(size_t node, bool alongX) const { return softCount(node, alongX ? 2 : 3); }

int rtGrid3D::softVia(size_t node, bool up) const { return softCount(node, up ? 4 : 5); }
