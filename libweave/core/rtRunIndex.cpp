/*
 * Keeps one net's terminals, track pieces, guides, vias, tree points and targets in grids and
 * answers nearest-item and window queries from them. The constructor loads what is known before
 * routing; sync then brings in new tree points and targets, and enter turns these into heap
 * entries at the next nearest search. The two heaps are lazy: an entry is either an exact answer
 * or a lower bound, and it is worked on further only when it reaches the top. Terminals and pieces
 * must only ever leave during a run, because the remembered walks and heap entries rely on gaps
 * never getting smaller for an element already entered.
 */
#include "rtRunIndex.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

#include "db_Obj.h"
#include "rtNetGeometry.h"
#include "rtTech.h"

namespace {

// Marks an element code as a target; without it the code is a plain tree index. Shifted up by
// kPartBits the bit lands at position 60, still inside 64 bits. Tree codes therefore compare lower
// than target codes, which puts tree points first among otherwise equal heap entries.
constexpr uint64_t kTargetBit = uint64_t(1) << 40;
// The rings an element's first search walks.
constexpr int64_t kFirstRings = 1;

// A box of no extent, so that points go through the same grid and gap calls as real boxes.
cdb::Rect pointBox(const cdb::Point& p) { return cdb::Rect(p.x, p.y, p.x, p.y); }

// Gap -1 means nothing found yet. Equal gaps go to the lower number, so the result does not depend
// on the order in which a grid visits its cells.
struct Best {
    int64_t gap = -1;
    uint64_t who = 0;
    bool better(int64_t g, uint64_t w) const { return gap < 0 || g < gap || (g == gap && w < who); }
};

} // namespace

// Mixes only the layer and the box, the same fields KeyEq compares: a field added here but not
// there would let equal keys land in different buckets. The last shift folds the high bits into
// the low ones.
size_t rtRunIndex::KeyHash::operator()(const rtTarget& t) const
{
    uint64_t h = uint64_t(uint32_t(t.layer));
    for (int v : {t.box.x1, t.box.y1, t.box.x2, t.box.y2})
        h = (h ^ uint64_t(uint32_t(v))) * 0x100000001b3ull;
    return size_t(h ^ (h >> 29));
}

// Pulls the long axis in by half the short side at both ends. A box (0,0)-(10,4) has hh = 2 and
// gives the line (2,2)-(8,2); a square (0,0)-(4,4) shrinks to the point (2,2). Odd sides round
// towards the lower edge, and the 64-bit differences keep wide boxes from overflowing.
cdb::Rect rtRunIndex::spine(const cdb::Rect& b)
{
    const int64_t x0 = b.x1, y0 = b.y1, x1 = b.x2, y1 = b.y2;
    const int64_t hh = (y1 - y0) / 2, hw = (x1 - x0) / 2;
    if (x1 - x0 > y1 - y0)
        return cdb::Rect(int(x0 + hh), int(y0 + hh), int(x1 - hh), int(y0 + hh));
    if (y1 - y0 > x1 - x0)
        return cdb::Rect(int(x0 + hw), int(y0 + hw), int(x0 + hw), int(y1 - hw));
    return cdb::Rect(int(x0 + hw), int(y0 + hh), int(x0 + hw), int(y0 + hh));
}

// Keeps a reference to net, which must outlive the index. A count above the number of terminals is
// cut down to it.
rtRunIndex::rtRunIndex(const Router& r, const Router::NetState& net, const Router::NetRun& run, size_t count)
    : m_net(net), m_count(std::min(count, net.terminals.size()))
{
    // Cells of about four terminals each over the terminals' box, grown so
    // that routing just outside it still falls in the grid.
    cdb::Rect box;
    bool any = false;
    for (size_t i = 0; i < m_count; ++i) {
        const cdb::Point& p = net.terminals[i].point;
        if (!any)
            box = pointBox(p);
        box = cdb::Rect(std::min(box.x1, p.x), std::min(box.y1, p.y), std::max(box.x2, p.x), std::max(box.y2, p.y));
        any = true;
    }
    // The + 1 keeps the area above zero when the terminals share a point or a line, and doubles
    // hold a product that could exceed 64 bits. With an area of 1,000,000 and 100 terminals, each
    // has 10,000, whose root is 100, so the side is 200 and a cell covers the area of four
    // terminals.
    const double area = double(int64_t(box.x2) - box.x1 + 1) * double(int64_t(box.y2) - box.y1 + 1);
    int64_t side = int64_t(2.0 * std::sqrt(area / double(std::max<size_t>(1, m_count))));
    // Terminals packed closely together would give tiny cells, so the side is never less than four
    // of the largest pitches.
    side = std::max<int64_t>({side, 4 * int64_t(std::max(1, r.maxPitch())), 1});
    m_side = side;
    // Four cells of margin on each side, clamped to int since the sums are made in 64 bits.
    const int64_t m = 4 * side;
    auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    const cdb::Rect grown(c(box.x1 - m), c(box.y1 - m), c(int64_t(box.x2) + m), c(int64_t(box.y2) + m));
    m_terminalGrid.reset(grown, side);
    m_treeGrid.reset(grown, side);
    m_targetGrid.reset(grown, side);
    m_bandX = grown.x1;
    m_bandY = grown.y1;
    m_bandSide = side;
    // Absurd sizes only: a side too small for the bounds doubles until the
    // bands stay within 2^20 a way.
    while ((int64_t(grown.x2) - grown.x1) / m_bandSide >= (int64_t(1) << 20)
           || (int64_t(grown.y2) - grown.y1) / m_bandSide >= (int64_t(1) << 20))
        m_bandSide *= 2;
    // The + 1 gives the far edge its own band: a span of 1000 with side 200 makes bands 0 to 5,
    // and the coordinate at the far edge falls in 5.
    m_bandCols.resize(size_t((int64_t(grown.x2) - grown.x1) / m_bandSide + 1));
    m_bandRows.resize(size_t((int64_t(grown.y2) - grown.y1) / m_bandSide + 1));
    for (size_t i = 0; i < m_count; ++i)
        m_terminalGrid.insert(uint32_t(i), pointBox(net.terminals[i].point));
    m_viaGrid.reset(grown, side);
    m_guideGrid.reset(grown, side);
    m_trackGrid.reset(grown, side);
    m_tech = r.m_tech;
    // Guides are numbered by their place in net.guides and entered only here, so that list must
    // stay as it is while the index is used.
    for (size_t g = 0; g < net.guides.size(); ++g)
        m_guideGrid.insert(uint32_t(g), net.guides[g].box);
    rtRoute3D::netPins(net.net, m_ownPins);
    rtRoute3D::sortPins(m_ownPins);
    // Without track pieces m_pieceBoxes stays empty, which is what enter and nextTaPiece test
    // before they touch the piece heap.
    if (!run.taPieces.empty()) {
        m_pieceGrid.reset(grown, side);
        m_pieceBoxes.reserve(run.taPieces.size());
        for (size_t e = 0; e < run.taPieces.size(); ++e) {
            m_pieceBoxes.push_back(r.segRectOf(net, run.taPieces[e]));
            m_pieceGrid.insert(uint32_t(e), m_pieceBoxes.back());
        }
    }
}

// Takes in only the entries added since the last call. Afterwards the index reads boxes and points
// through the kept pointers, so both lists must stay alive at the same address, and entries
// already taken in must not be changed in place: only address and size are compared.
bool rtRunIndex::sync(const std::vector<Router::Terminal>& tree, const std::vector<rtTarget>& targets)
{
    // Once invalid the index stays so; a new one has to be built.
    if (!m_valid)
        return false;
    if ((m_tree && &tree != m_tree) || (m_targets && &targets != m_targets) || tree.size() < m_nTree
        || targets.size() < m_nTargets) {
        m_valid = false;
        return false;
    }
    m_tree = &tree;
    m_targets = &targets;
    for (; m_nTree < tree.size(); ++m_nTree)
        m_treeGrid.insert(uint32_t(m_nTree), pointBox(tree[m_nTree].point));
    for (; m_nTargets < targets.size(); ++m_nTargets) {
        m_targetGrid.insert(uint32_t(m_nTargets), targets[m_nTargets].box);
        // Targets arrive in list order, so every band list grows sorted by number, which the merge
        // in targetsFor depends on.
        if (targets[m_nTargets].flag)
            bandsAdd(uint32_t(m_nTargets), targets[m_nTargets].box);
        m_keys.insert(targets[m_nTargets]);
    }
    return true;
}

// Terminals are measured from a target's centre line but pieces from its whole box, so one target
// can have different part counts in the two heaps.
cdb::Rect rtRunIndex::elemBox(uint64_t elem, bool forTerminals) const
{
    if (elem & kTargetBit) {
        const cdb::Rect& b = (*m_targets)[size_t(elem & (kTargetBit - 1))].box;
        return forTerminals ? spine(b) : b;
    }
    return pointBox((*m_tree)[size_t(elem)].point);
}

// Finds the walk of one part, making the element's whole block of walks on first use. The parts
// must be the same on every call for an element, as the block is never resized. The reference
// points into list, and a later call that adds a block may invalidate it.
rtRunIndex::Walk& rtRunIndex::Walks::of(uint64_t code, int64_t parts)
{
    const uint64_t elem = code >> kPartBits;
    std::vector<size_t>& base = (elem & kTargetBit) ? targets : tree;
    const size_t k = size_t(elem & (kTargetBit - 1));
    if (base.size() <= k)
        base.resize(k + 1, SIZE_MAX);
    if (base[k] == SIZE_MAX) {
        base[k] = list.size();
        list.resize(list.size() + size_t(parts));
    }
    return list[base[k] + size_t(code & ((uint64_t(1) << kPartBits) - 1))];
}

// Parts come out no longer than about four cells: with a side of 200, a length of 2000 gives 2000
// / 800 + 1 = 3. A point gives 1, and the upper clamp keeps part numbers within kPartBits.
int64_t rtRunIndex::partCount(const cdb::Rect& q) const
{
    const int64_t len = std::max(int64_t(q.x2) - q.x1, int64_t(q.y2) - q.y1);
    return std::clamp<int64_t>(len / (4 * m_side) + 1, 1, (int64_t(1) << kPartBits) - 1);
}

cdb::Rect rtRunIndex::partBox(const cdb::Rect& q, int64_t parts, int64_t part)
{
    if (parts <= 1)
        return q;
    const bool across = int64_t(q.x2) - q.x1 >= int64_t(q.y2) - q.y1;
    const int64_t lo = across ? q.x1 : q.y1, hi = across ? q.x2 : q.y2;
    // Rounded up so that the parts reach the far end. A length of 2000 in 3 parts has step 667 and
    // gives 0-667, 667-1334 and 1334-2000; neighbours share their end, so no gap opens between
    // them.
    const int64_t step = (hi - lo + parts - 1) / parts;
    const int a = int(std::min(hi, lo + part * step));
    const int b = int(part + 1 == parts ? hi : std::min(hi, lo + (part + 1) * step));
    return across ? cdb::Rect(a, q.y1, b, q.y2) : cdb::Rect(q.x1, a, q.x2, b);
}

// An element's nearest live item, searched ring by ring up to rings: an
// element deep inside the tree would otherwise walk the whole grid for the
// far terminals left; its entry waits with a bound until it comes on top.
// A walk goes on where the element's last one stopped short while the
// nearest that one saw still lives, else starts again at the first ring
// that may hold a live item.
template <class Live>
void rtRunIndex::pushNearest(std::vector<Entry>& heap, const rtBoxGrid& grid, uint64_t elem, const cdb::Rect& q,
                             int64_t rings, int64_t limit, Walk& walk, Live&& live)
{
    Best best;
    int64_t start = walk.first;
    bool goesOn = false;
    // A walk stopped short can resume if it had seen nothing live, or if the nearest it saw is
    // still live. If that item is gone, a farther one in the rings already walked may now be the
    // nearest, so the search starts again from walk.first.
    if (walk.next >= 0) {
        int64_t g = 0;
        if (walk.gap < 0) {
            goesOn = true;
        } else if (live(uint32_t(walk.who), g)) {
            goesOn = true;
            best = Best{walk.gap, walk.who};
        }
        if (goesOn)
            start = walk.next;
    }
    // During a visit ring is the ring being walked, and after it the next one; bound is the
    // distance the finished rings have ruled out.
    int64_t walked = 0, bound = 0, ring = start, firstLive = -1;
    bool stopped = false;
    grid.rings(
        q,
        [&](uint32_t id) {
            int64_t g = 0;
            if (!live(id, g))
                return;
            if (firstLive < 0)
                firstLive = ring;
            if (best.better(g, id))
                best = Best{g, id};
        },
        [&](int64_t r, int64_t b) {
            ring = r + 1;
            // What lies in later rings is farther than b, so a best at b or nearer can be neither
            // beaten nor tied: the answer is exact.
            if (best.gap >= 0 && best.gap <= b)
                return true;
            bound = b;
            // Nothing at limit or beyond is wanted yet.
            if (++walked < rings && b + 1 < limit)
                return false;
            stopped = true;
            return true;
        },
        start);
    // The rings before the first live item seen held none; a walk that
    // went on learnt nothing of the rings before it.
    if (!goesOn || walk.gap < 0)
        walk.first = firstLive >= 0 ? std::max(walk.first, firstLive) : std::max(walk.first, ring);
    // The test above needs walk.gap as it was before this call, so these fields are written only
    // after it.
    walk.next = stopped ? ring : -1;
    walk.gap = best.gap;
    walk.who = best.who;
    // Rings 0 marks an exact answer. A stopped walk enters as bound + 1 with number 0, so that at
    // equal gaps it comes up before an exact entry with a higher number and ties are settled
    // correctly. Its ring budget doubles each time: 1, 2, 4 and so on.
    Entry e{best.gap, best.who, elem, 0};
    if (stopped)
        e = Entry{bound + 1, 0, elem, 2 * rings};
    else if (best.gap < 0)
        return;
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end(), std::greater<Entry>());
}

void rtRunIndex::pushTerminal(uint64_t elem, const Router::NetRun& run, int64_t rings)
{
    const cdb::Rect whole = elemBox(elem >> kPartBits, true);
    const int64_t parts = partCount(whole);
    const cdb::Rect q = partBox(whole, parts, int64_t(elem & ((uint64_t(1) << kPartBits) - 1)));
    // The limit is the largest value, so only the ring budget or an exact answer ends a terminal
    // walk early.
    pushNearest(m_terminalHeap, m_terminalGrid, elem, q, rings, std::numeric_limits<int64_t>::max(),
                m_terminalWalks.of(elem, parts), [&](uint32_t i, int64_t& g) {
        if (i >= run.connected.size() || run.connected[i])
            return false;
        g = rtBoxGap(q, pointBox(m_net.terminals[i].point));
        return true;
    });
}

void rtRunIndex::pushPiece(uint64_t elem, const Router::NetRun& run, int64_t rings, int64_t limit)
{
    const cdb::Rect whole = elemBox(elem >> kPartBits, false);
    const int64_t parts = partCount(whole);
    const cdb::Rect q = partBox(whole, parts, int64_t(elem & ((uint64_t(1) << kPartBits) - 1)));
    // With a limit the walk stops once bound + 1 reaches it; the entry then sorts at or beyond the
    // limit and nextTaPiece gives up without walking further.
    pushNearest(m_pieceHeap, m_pieceGrid, elem, q, rings, limit, m_pieceWalks.of(elem, parts),
                [&](uint32_t e, int64_t& g) {
        if (e >= run.taUsed.size() || run.taUsed[e])
            return false;
        g = rtBoxGap(m_pieceBoxes[e], q);
        return true;
    });
}

void rtRunIndex::enter(const Router::NetRun& run)
{
    // A new element's piece entry is only a bound (0) until it is wanted:
    // pieces count only when nearer than the next terminal, so a search
    // walks no further than that.
    const bool pieces = !m_pieceBoxes.empty();
    // Each part gets its own entry, coded as the element above kPartBits and the part below.
    auto add = [&](uint64_t elem) {
        const int64_t terminalParts = partCount(elemBox(elem, true));
        for (int64_t p = 0; p < terminalParts; ++p)
            pushTerminal((elem << kPartBits) | uint64_t(p), run, kFirstRings);
        if (!pieces)
            return;
        const int64_t pieceParts = partCount(elemBox(elem, false));
        for (int64_t p = 0; p < pieceParts; ++p) {
            // Rings above 0 keeps this placeholder from being taken for a real answer about piece
            // 0.
            m_pieceHeap.push_back(Entry{0, 0, (elem << kPartBits) | uint64_t(p), kFirstRings});
            std::push_heap(m_pieceHeap.begin(), m_pieceHeap.end(), std::greater<Entry>());
        }
    };
    // Both heaps share these counters, so whichever search runs first after a sync fills the two
    // together.
    for (; m_heapTree < m_nTree; ++m_heapTree)
        add(m_heapTree);
    for (; m_heapTargets < m_nTargets; ++m_heapTargets)
        add(kTargetBit | m_heapTargets);
}

// Each entry's gap is no larger than what its part can still reach, so the first exact entry on
// top with an unconnected terminal is the nearest of all.
size_t rtRunIndex::nextTerminal(const Router::NetRun& run, int64_t& dist)
{
    enter(run);
    while (!m_terminalHeap.empty()) {
        const Entry top = m_terminalHeap.front();
        // The entry stays in the heap when it is returned. Once the run marks the terminal
        // connected, a later call finds the entry stale and searches again for that part.
        if (top.rings == 0 && top.who < run.connected.size() && !run.connected[top.who]) {
            dist = top.gap;
            return size_t(top.who);
        }
        // A search that stopped short goes on; an entry whose terminal is
        // taken looks again.
        std::pop_heap(m_terminalHeap.begin(), m_terminalHeap.end(), std::greater<Entry>());
        m_terminalHeap.pop_back();
        pushTerminal(top.elem, run, top.rings > 0 ? top.rings : kFirstRings);
    }
    return SIZE_MAX;
}

size_t rtRunIndex::nextTaPiece(const Router::NetRun& run, int64_t limit, cdb::Rect& near)
{
    if (m_pieceBoxes.empty())
        return SIZE_MAX;
    enter(run);
    while (!m_pieceHeap.empty()) {
        const Entry top = m_pieceHeap.front();
        // Checked first, since no entry below the top can be nearer. The heap is left as it is, so
        // a later call with a larger limit carries on from here.
        if (top.gap >= limit)
            return SIZE_MAX;
        if (top.rings == 0 && top.who < run.taUsed.size() && !run.taUsed[top.who]) {
            // The caller gets the whole element's box, not just the part that found the piece.
            near = elemBox(top.elem >> kPartBits, false);
            return size_t(top.who);
        }
        std::pop_heap(m_pieceHeap.begin(), m_pieceHeap.end(), std::greater<Entry>());
        m_pieceHeap.pop_back();
        pushPiece(top.elem, run, top.rings > 0 ? top.rings : kFirstRings, limit);
    }
    return SIZE_MAX;
}

// Only the grid forgets the terminal. Heap entries naming it remain and are recognised through
// run.connected, so the run must mark it there too.
void rtRunIndex::taken(size_t terminal)
{
    m_terminalGrid.erase(uint32_t(terminal), pointBox(m_net.terminals[terminal].point));
}

void rtRunIndex::pieceTaken(size_t e)
{
    // Erased with the same box it was inserted with.
    m_pieceGrid.erase(uint32_t(e), m_pieceBoxes[e]);
}

// Searches tree and targets separately, then compares the two winners. It reads through the
// pointers of the last sync; before one both grids are empty and the answer is false.
bool rtRunIndex::nearest(const cdb::Point& p, bool& tree, size_t& index) const
{
    const cdb::Rect q = pointBox(p);
    Best inTree, inTargets;
    m_treeGrid.rings(
        q,
        [&](uint32_t k) {
            const int64_t g = rtBoxGap(q, pointBox((*m_tree)[k].point));
            if (inTree.better(g, k))
                inTree = Best{g, k};
        },
        [&](int64_t, int64_t bound) { return inTree.gap >= 0 && inTree.gap <= bound; });
    m_targetGrid.rings(
        q,
        [&](uint32_t k) {
            const int64_t g = rtBoxGap(q, spine((*m_targets)[k].box));
            if (inTargets.better(g, k))
                inTargets = Best{g, k};
        },
        [&](int64_t, int64_t bound) {
            // A target's centre line lies inside its box, so no nearer.
            return inTargets.gap >= 0 && inTargets.gap <= bound;
        });
    if (inTree.gap < 0 && inTargets.gap < 0)
        return false;
    // At equal gaps the tree point wins: 50 against 50 gives tree, 50 against 49 the target.
    tree = inTree.gap >= 0 && (inTargets.gap < 0 || inTree.gap <= inTargets.gap);
    index = size_t(tree ? inTree.who : inTargets.who);
    return true;
}

void rtRunIndex::bandsAdd(uint32_t id, const cdb::Rect& box)
{
    // Rounds down below the origin as well. With a side of 200, an offset of -1 gives band -1,
    // where plain division would give 0 and place the box inside the bands.
    auto at = [&](int64_t v, int64_t origin) {
        const int64_t d = v - origin;
        return d >= 0 ? d / m_bandSide : -((-d + m_bandSide - 1) / m_bandSide);
    };
    const int64_t c0 = at(box.x1, m_bandX), c1 = at(box.x2, m_bandX);
    const int64_t r0 = at(box.y1, m_bandY), r1 = at(box.y2, m_bandY);
    // A box that sticks out on any side goes whole to the outside list rather than being clipped
    // to the bands.
    if (c0 < 0 || r0 < 0 || c1 >= int64_t(m_bandCols.size()) || r1 >= int64_t(m_bandRows.size())) {
        m_bandOutside.push_back(id);
        return;
    }
    for (int64_t c = c0; c <= c1; ++c)
        m_bandCols[size_t(c)].push_back(Band{id, box.x1, box.x2});
    for (int64_t r = r0; r <= r1; ++r)
        m_bandRows[size_t(r)].push_back(Band{id, box.y1, box.y2});
}

// Gathers sorted stretches from the grid, the bands and the outside list, then merges them into
// one ascending list without repeats. A sync must have come before, since the target list is read
// through its pointer.
void rtRunIndex::targetsFor(const cdb::Rect& w, std::vector<uint32_t>& out) const
{
    out.clear();
    const std::vector<rtTarget>& list = *m_targets;
    auto meets = [&](int64_t a1, int64_t a2, int64_t b1, int64_t b2) { return a1 <= b2 && b1 <= a2; };
    // Cells are coarser than the window, so each candidate is tested against it exactly, edges
    // included.
    m_targetGrid.overlapping(w, [&](uint32_t k) {
        const cdb::Rect& b = list[k].box;
        if (meets(b.x1, b.x2, w.x1, w.x2) && meets(b.y1, b.y2, w.y1, w.y2))
            out.push_back(k);
    });
    // The grid reports by cell, not in list order; this first stretch is the one that needs a
    // sort.
    std::sort(out.begin(), out.end());
    // Every list read below is in target order: the result is their merge.
    std::vector<size_t> runs{0};
    // runs holds the boundaries of the sorted stretches in out; empty ones leave no boundary.
    auto close = [&] {
        if (out.size() > runs.back())
            runs.push_back(out.size());
    };
    close();
    // Terminal targets add lattice lines wherever their column or row
    // crosses the window.
    auto strip = [&](const std::vector<std::vector<Band>>& bands, int64_t origin, int lo, int hi) {
        const int64_t last = int64_t(bands.size()) - 1;
        auto at = [&](int64_t v) {
            const int64_t d = v - origin;
            // Clamped to one step beyond either end, so a window wholly beside the bands gives an
            // empty loop.
            return std::clamp<int64_t>(d >= 0 ? d / m_bandSide : -1, -1, last + 1);
        };
        for (int64_t b = std::max<int64_t>(0, at(lo)); b <= std::min(last, at(hi)); ++b) {
            for (const Band& e : bands[size_t(b)])
                if (meets(e.lo, e.hi, lo, hi))
                    out.push_back(e.id);
            close();
        }
    };
    strip(m_bandCols, m_bandX, w.x1, w.x2);
    strip(m_bandRows, m_bandY, w.y1, w.y2);
    // A column or a row in common is enough here, the same rule the bands follow.
    for (uint32_t k : m_bandOutside) {
        const cdb::Rect& b = list[k].box;
        if (meets(b.x1, b.x2, w.x1, w.x2) || meets(b.y1, b.y2, w.y1, w.y2))
            out.push_back(k);
    }
    close();
    // Runs merged pairwise, round by round.
    std::vector<uint32_t> other(out.size());
    // With boundaries 0, 3, 5, 9 the first round joins 0-3 with 3-5 and copies 5-9, leaving 0, 5,
    // 9; the second leaves one stretch. Two boundaries mean a single sorted run.
    while (runs.size() > 2) {
        std::vector<size_t> next{0};
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            const size_t a = runs[i], m = runs[i + 1], e = i + 2 < runs.size() ? runs[i + 2] : m;
            std::merge(out.begin() + long(a), out.begin() + long(m), out.begin() + long(m), out.begin() + long(e),
                       other.begin() + long(a));
            next.push_back(e);
        }
        if (next.back() != runs.back()) {
            std::copy(out.begin() + long(next.back()), out.end(), other.begin() + long(next.back()));
            next.push_back(runs.back());
        }
        out.swap(other);
        runs.swap(next);
    }
    // A target that meets the window is usually in its columns and rows too, so it can appear
    // several times.
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

int rtRunIndex::firstHolding(const cdb::Point& p, int layer) const
{
    const std::vector<rtTarget>& list = *m_targets;
    int found = -1;
    m_targetGrid.overlapping(pointBox(p), [&](uint32_t k) {
        const rtTarget& t = list[k];
        if (t.layer != layer || (t.pin < 0 && t.piece < 0))
            return;
        if (p.x < t.box.x1 || p.x > t.box.x2 || p.y < t.box.y1 || p.y > t.box.y2)
            return;
        // The grid does not visit in list order, so the lowest index is kept instead of stopping
        // at the first hit.
        if (found < 0 || int(k) < found)
            found = int(k);
    });
    return found;
}

bool rtRunIndex::listed(int layer, const cdb::Rect& box) const
{
    // The other fields can keep their defaults, as hash and equality look at layer and box alone.
    rtTarget key;
    key.layer = layer;
    key.box = box;
    return m_keys.count(key) > 0;
}

void rtRunIndex::syncPieces(const Router::NetState& net)
{
    // Fewer pieces than already read means the list was cut back, so everything taken from it is
    // dropped and read again.
    if (net.pieces.size() < m_nPieces) {
        m_nPieces = 0;
        m_trackPieces.clear();
        m_vias.clear();
        m_viaGrid.clear();
        m_trackGrid.clear();
    }
    // Without a tech there are no layers, so every wire is skipped and only objects and vias
    // count.
    const int layers = m_tech ? int(m_tech->m_layers.size()) : 0;
    for (; m_nPieces < net.pieces.size(); ++m_nPieces) {
        const Router::Piece& pc = net.pieces[m_nPieces];
        if (pc.trackAssigned) {
            // The box of what a search may meet of the piece: its wires'
            // rectangles as the own areas take them, and its objects.
            bool any = false;
            cdb::Rect box;
            auto add = [&](const cdb::Rect& r) {
                box = any ? cdb::Rect(std::min(box.x1, r.x1), std::min(box.y1, r.y1), std::max(box.x2, r.x2),
                                      std::max(box.y2, r.y2))
                          : r;
                any = true;
            };
            for (const rtRoutedPath::Wire& w : pc.path.wires) {
                if (w.layer < 0 || w.layer >= layers)
                    continue;
                const int half = m_tech->m_layers[size_t(w.layer)].m_width / 2;
                for (size_t i = 1; i < w.points.size(); ++i)
                    add(wireRect(w, i, half));
            }
            for (const cdb::dbObj* o : pc.objects)
                if (o)
                    add(o->bBox());
            // The box is worked out once, so a piece should have its wires and objects before it
            // is synced. A piece with neither still takes a number below but is never found by
            // trackPiecesNear.
            if (any)
                m_trackGrid.insert(uint32_t(m_trackPieces.size()), box);
            m_trackPieces.push_back(int(m_nPieces));
        }
        // Vias are taken from every piece, track-assigned or not.
        for (const rtRoutedPath::Via& v : pc.path.vias) {
            m_viaGrid.insert(uint32_t(m_vias.size()), pointBox(v.at));
            m_vias.push_back(rtPoint3{v.at.x, v.at.y, v.layer});
        }
    }
}

void rtRunIndex::trackPiecesNear(const cdb::Rect& box, std::vector<int>& out) const
{
    std::vector<uint32_t> ids;
    m_trackGrid.overlapping(box, [&](uint32_t k) { ids.push_back(k); });
    // Numbers in m_trackPieces follow piece order, so sorting them restores it and brings repeats
    // together for removal.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    out.clear();
    for (uint32_t k : ids)
        out.push_back(m_trackPieces[k]);
}

// Appends to out without clearing it, unlike trackPiecesNear and guidesNear, so a caller wanting
// only this box's vias passes an empty list.
void rtRunIndex::viasIn(const cdb::Rect& box, std::vector<rtPoint3>& out) const
{
    std::vector<uint32_t> ids;
    m_viaGrid.overlapping(box, [&](uint32_t k) {
        const rtPoint3& v = m_vias[k];
        if (v.x >= box.x1 && v.x <= box.x2 && v.y >= box.y1 && v.y <= box.y2)
            ids.push_back(k);
    });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint32_t k : ids)
        out.push_back(m_vias[k]);
}

void rtRunIndex::guidesNear(const Router::NetState& net, const cdb::Rect& box, int64_t margin,
                            std::vector<rtGuide>& out) const
{
    auto c = [](int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
    // The window grows by margin in 64 bits and is clamped back to int, so boxes near the
    // coordinate limits do not wrap.
    const cdb::Rect q(c(box.x1 - margin), c(box.y1 - margin), c(int64_t(box.x2) + margin), c(int64_t(box.y2) + margin));
    std::vector<uint32_t> ids;
    // The first guide always goes: a list that the window's guides leave
    // empty must not look like no guides at all.
    if (!net.guides.empty())
        ids.push_back(0);
    m_guideGrid.overlapping(q, [&](uint32_t k) {
        const cdb::Rect& g = net.guides[k].box;
        if (g.x1 <= q.x2 && q.x1 <= g.x2 && g.y1 <= q.y2 && q.y1 <= g.y2)
            ids.push_back(k);
    });
    std::sort(ids.begin(), ids.end());
    // Removes the second copy of guide 0 when the window finds it as well.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    out.clear();
    for (uint32_t k : ids)
        out.push_back(net.guides[k]);
}
