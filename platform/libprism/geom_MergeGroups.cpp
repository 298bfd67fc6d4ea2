#include "geom_Attribution.h"
#include "geom_BoxGrid.h"
#include "geom_CompactInOrder.h"
#include "geom_LatticeMerge.h"
#include "geom_Parallel.h"
#include "geom_RegionStore.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <span>
#include <stdexcept>

namespace prism_detail {

namespace {

// A part's box, a unit wider on every side (64 bits: past the int range).
// No initialisers: a vector of them sized for the threads is first written
// there.
struct GroupEntry {
    long long x1, y1, x2, y2;
    unsigned part;
};

// The parts' order is scanned in stretches of this many on the threads.
constexpr std::size_t kGroupStretch = 4096;

// Each set's entries point to a lower part of the set, its root to itself:
// the root is the set's lowest part. Any thread may walk and join at once.
// A walk halves its path as it goes (an entry that is not a root only ever
// points lower in its own set, and no join writes it).
unsigned groupRoot(unsigned* up, unsigned i)
{
    for (;;) {
        std::atomic_ref<unsigned> at(up[i]);
        const unsigned p = at.load(std::memory_order_relaxed);
        if (p == i)
            return i;
        const unsigned above = std::atomic_ref<unsigned>(up[p]).load(std::memory_order_relaxed);
        if (above != p)
            at.store(above, std::memory_order_relaxed);
        i = above;
    }
}

// The higher root is linked to the lower, so each set's root is its lowest
// part whatever the order of the joins; a root another thread linked
// meanwhile is walked from again.
void joinGroups(unsigned* up, unsigned a, unsigned b)
{
    for (;;) {
        a = groupRoot(up, a), b = groupRoot(up, b);
        if (a == b)
            return;
        if (a < b)
            std::swap(a, b);
        unsigned expected = a;
        if (std::atomic_ref<unsigned>(up[a]).compare_exchange_weak(expected, b, std::memory_order_relaxed))
            return;
    }
}

// The int a grid box side takes: a box grown (by a unit, and by up to
// 2^30 + 1 more for sizing) may pass the int range, a high side only above
// it and a low side only below it, where no box's other side lies; so
// cutting it there changes no meeting.
int gridSide(long long v)
{
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// The boxes filed in one cell joined where they meet. A box spanning the
// cell's width meets every box filed here whose y range meets its own, one
// spanning its height every box whose x range meets its own; so a box of
// each kind meet, and where both kinds lie in a cell, all of them are one
// group without a look at each pair. The others need only find a stretch of
// the spanning boxes' ranges they meet, and are paired with each other in a
// sweep along x. Under a mesh of wires, where most boxes of a cell meet most
// others, the work is then about the cell's boxes rather than their pairs.
// A pair of the others meeting in several cells is joined in the cell of
// its meeting's lower left corner only, that corner cut to the int range as
// the grid's boxes are (the grid's first cells start at the cut sides).
void joinInCell(const BoxGrid::Cell& cell, std::span<const unsigned> boxes, const FillVector<GroupEntry>& entries,
                unsigned* up)
{
    // A range of a spanning box (y for those across the width, x for those
    // along the height) and its part.
    struct Stretch {
        long long from, to;
        unsigned part;
    };
    thread_local std::vector<Stretch> across, along;
    thread_local std::vector<unsigned> rest;
    across.clear(), along.clear(), rest.clear();
    for (unsigned k : boxes) {
        const GroupEntry& e = entries[k];
        const bool wide = e.x1 <= cell.x1 && e.x2 >= cell.x2, tall = e.y1 <= cell.y1 && e.y2 >= cell.y2;
        if (wide)
            across.push_back({e.y1, e.y2, e.part});
        if (tall)
            along.push_back({e.x1, e.x2, e.part});
        if (!wide && !tall)
            rest.push_back(k);
    }
    // Spanning boxes of one kind meet where their ranges meet: merged into
    // stretches apart from each other, one group each, ascending.
    auto merge = [&](std::vector<Stretch>& list) {
        std::sort(list.begin(), list.end(), [](const Stretch& a, const Stretch& b) { return a.from < b.from; });
        std::size_t kept = 0;
        for (const Stretch& s : list) {
            if (kept > 0 && s.from <= list[kept - 1].to) {
                joinGroups(up, list[kept - 1].part, s.part);
                list[kept - 1].to = std::max(list[kept - 1].to, s.to);
            } else {
                list[kept++] = s;
            }
        }
        list.resize(kept);
    };
    merge(across);
    merge(along);
    const bool crossing = !across.empty() && !along.empty();
    if (crossing) {
        for (const Stretch& s : across)
            joinGroups(up, along[0].part, s.part);
        for (const Stretch& s : along)
            joinGroups(up, across[0].part, s.part);
    }
    // Joins a part to the stretches its range meets (one is enough where
    // they are all one group).
    auto joinMet = [&](const std::vector<Stretch>& list, long long from, long long to, unsigned part) {
        auto s = std::lower_bound(list.begin(), list.end(), from,
                                  [](const Stretch& st, long long v) { return st.to < v; });
        for (; s != list.end() && s->from <= to; ++s) {
            joinGroups(up, s->part, part);
            if (crossing)
                return true;
        }
        return false;
    };
    std::sort(rest.begin(), rest.end(), [&](unsigned i, unsigned j) { return entries[i].x1 < entries[j].x1; });
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const GroupEntry& a = entries[rest[i]];
        if (!joinMet(across, a.y1, a.y2, a.part))
            joinMet(along, a.x1, a.x2, a.part);
        for (std::size_t j = i + 1; j < rest.size() && entries[rest[j]].x1 <= a.x2; ++j) {
            const GroupEntry& b = entries[rest[j]];
            if (b.y1 <= a.y2 && a.y1 <= b.y2 && gridSide(b.x1) >= cell.x1 && gridSide(std::max(a.y1, b.y1)) >= cell.y1)
                joinGroups(up, a.part, b.part);
        }
    }
}

} // namespace

PartGroups touchingGroups(std::span<const geom_EdgeLayer* const> layers, int threads, int growX, int growY)
{
    // Parts numbered across the layers: layer l's part k is first[l] + k.
    std::vector<std::size_t> first{0};
    for (const geom_EdgeLayer* layer : layers)
        first.push_back(first.back() + layer->parts().size());
    const std::size_t count = first.back();
    // Each part's box on the threads; a part without points gets an empty
    // box that sorts after every other.
    constexpr long long kNone = LLONG_MAX;
    FillVector<GroupEntry> distinct(count);
    FillVector<char> present(count);
    parallelFor(count, threads, [&](std::size_t k) {
        const std::size_t l = std::size_t(std::upper_bound(first.begin(), first.end(), k) - first.begin()) - 1;
        const geom_EdgeLayer& layer = *layers[l];
        const geom_EdgeLayer::Part& part = layer.parts()[k - first[l]];
        const auto& rings = layer.rings();
        int x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
        for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri)
            for (unsigned i = rings[ri].first; i <= rings[ri].last; ++i) {
                x1 = std::min(x1, layer.x[i]), y1 = std::min(y1, layer.y[i]);
                x2 = std::max(x2, layer.x[i]), y2 = std::max(y2, layer.y[i]);
            }
        // A unit around each box: the slanted set snaps an edge through a
        // vertex less than a unit away, so such parts go in one group.
        present[k] = x1 <= x2;
        distinct[k] = x1 <= x2 ? GroupEntry{x1 - 1LL - growX, y1 - 1LL - growY, x2 + 1LL + growX, y2 + 1LL + growY,
                                            unsigned(k)}
                               : GroupEntry{kNone, kNone, kNone, kNone, unsigned(k)};
    }, 4096);
    FillVector<unsigned> up(count);
    parallelFor(count, threads, [&](std::size_t k) { up[k] = unsigned(k); }, 4096);
    // Copies of one box all overlap each other: searching for each of them
    // would find every other, square in the copies. They join their first
    // copy here, and only the first goes into the search.
    auto corners = [](const GroupEntry& e) {
        return std::array<long long, 4>{e.x1, e.y1, e.x2, e.y2};
    };
    // Part numbers make the order total: the same on any thread count.
    parallelSort(distinct, threads, [&](const GroupEntry& a, const GroupEntry& b) {
        auto ca = corners(a), cb = corners(b);
        return ca != cb ? ca < cb : a.part < b.part;
    });
    // The boxes of parts with points come first; a run of copies starts at
    // its lowest part. Each stretch's first run may start in an earlier
    // stretch: the last start of each is found on the threads, then carried
    // along the stretches here.
    const std::size_t withPoints = std::size_t(
        std::partition_point(distinct.begin(), distinct.end(), [](const GroupEntry& e) { return e.x1 != kNone; }) -
        distinct.begin());
    auto firstCopy = [&](std::size_t i) { return i == 0 || corners(distinct[i - 1]) != corners(distinct[i]); };
    const std::size_t stretches = (withPoints + kGroupStretch - 1) / kGroupStretch;
    auto bound = [&](std::size_t s) { return std::min(withPoints, s * kGroupStretch); };
    std::vector<std::size_t> lastStart(stretches, SIZE_MAX), runAt(stretches, 0);
    parallelFor(stretches, threads, [&](std::size_t s) {
        for (std::size_t i = bound(s + 1); i > bound(s); --i)
            if (firstCopy(i - 1)) {
                lastStart[s] = i - 1;
                break;
            }
    }, 1);
    for (std::size_t s = 1; s < stretches; ++s)
        runAt[s] = lastStart[s - 1] != SIZE_MAX ? lastStart[s - 1] : runAt[s - 1];
    parallelFor(stretches, threads, [&](std::size_t s) {
        std::size_t run = runAt[s];
        for (std::size_t i = bound(s); i < bound(s + 1); ++i) {
            if (firstCopy(i))
                run = i;
            else
                up[distinct[i].part] = distinct[run].part;
        }
    }, 1);
    {
        FillVector<GroupEntry> kept;
        compactInOrder(withPoints, threads, firstCopy, [&](std::size_t total) { kept.resize(total); },
                    [&](std::size_t j, std::size_t i) { kept[j] = distinct[i]; });
        distinct.swap(kept);
    }
    // The grid holds the boxes a unit wider: two parts go together where
    // these meet.
    GridBoxes wide(distinct.size());
    parallelFor(distinct.size(), threads, [&](std::size_t i) {
        const GroupEntry& box = distinct[i];
        wide[i] = {gridSide(box.x1), gridSide(box.y1), gridSide(box.x2), gridSide(box.y2)};
    }, 4096);
    const BoxGrid grid(std::move(wide), 2, threads);
    grid.forEachCell(threads, [&](const BoxGrid::Cell& cell, std::span<const unsigned> boxes) {
        joinInCell(cell, boxes, distinct, up.data());
    });
    // The boxes filed in no cell find what they meet. Where every box is
    // one of them, each joins the later boxes it meets (meeting is
    // symmetric); else each joins every box it meets.
    const std::vector<unsigned>& apart = grid.keptApart();
    const bool everyBox = apart.size() == distinct.size();
    parallelFor((apart.size() + kGroupStretch - 1) / kGroupStretch, threads, [&](std::size_t c) {
        std::vector<unsigned> hits;
        for (std::size_t a = c * kGroupStretch; a < std::min(apart.size(), (c + 1) * kGroupStretch); ++a) {
            const unsigned i = apart[a];
            const GroupEntry& box = distinct[i];
            hits.clear();
            if (everyBox)
                grid.queryFrom(box.x1, box.y1, box.x2, box.y2, i + 1, hits);
            else
                grid.query(box.x1, box.y1, box.x2, box.y2, hits);
            for (unsigned hit : hits)
                joinGroups(up.data(), box.part, distinct[hit].part);
        }
    }, 1);
    FillVector<GroupEntry>().swap(distinct);
    // Every root is its group's lowest part: groups come out in the order
    // of their first part, each group's parts in their order.
    PartGroups groups;
    if (threads <= 1) {
        // Each entry points lower: walked upwards, every part's entry
        // becomes its root. One pass counts the groups' parts, one files
        // them.
        std::vector<unsigned> groupOf(count, UINT_MAX);
        std::vector<unsigned> sizes;
        for (unsigned k = 0; k < count; ++k) {
            up[k] = up[up[k]];
            if (!present[k])
                continue;
            if (groupOf[up[k]] == UINT_MAX) {
                groupOf[up[k]] = unsigned(sizes.size());
                sizes.push_back(0);
            }
            ++sizes[groupOf[up[k]]];
        }
        groups.start.resize(sizes.size() + 1, 0);
        for (std::size_t g = 0; g < sizes.size(); ++g)
            groups.start[g + 1] = groups.start[g] + sizes[g];
        groups.members.resize(groups.start.back());
        std::vector<unsigned> next(groups.start.begin(), groups.start.end() - 1);
        for (unsigned k = 0; k < count; ++k)
            if (present[k])
                groups.members[next[groupOf[up[k]]]++] = k;
        return groups;
    }
    // On the threads: each part's root and number, sorted (all distinct),
    // and each group starting where the root changes.
    FillVector<uint64_t> keys(count);
    parallelFor(count, threads, [&](std::size_t k) {
        keys[k] = present[k] ? uint64_t(groupRoot(up.data(), unsigned(k))) << 32 | k : UINT64_MAX;
    }, 4096);
    FillVector<unsigned>().swap(up);
    parallelSort(keys, threads, std::less<>());
    const std::size_t members = std::size_t(
        std::partition_point(keys.begin(), keys.end(), [](uint64_t key) { return key != UINT64_MAX; }) - keys.begin());
    groups.members.resize(members);
    parallelFor(members, threads, [&](std::size_t i) { groups.members[i] = unsigned(keys[i]); }, 4096);
    compactInOrder(
        members, threads, [&](std::size_t i) { return i == 0 || keys[i] >> 32 != keys[i - 1] >> 32; },
        [&](std::size_t total) { groups.start.resize(total + 1); },
        [&](std::size_t j, std::size_t i) { groups.start[j] = unsigned(i); });
    groups.start.back() = unsigned(members);
    return groups;
}

bool nearVertex(const geom_Point& a, const geom_Point& b, const geom_Point& v)
{
    // Wide arithmetic: an edge may span more than the int range.
    const long long ax = a.x, ay = a.y, bx = b.x, by = b.y, vx = v.x, vy = v.y;
    if (std::max(ax, bx) < vx - 1 || std::min(ax, bx) > vx + 1 || std::max(ay, by) < vy - 1 ||
        std::min(ay, by) > vy + 1)
        return false;
    int sides = 0;
    for (int dx : {-1, 1})
        for (int dy : {-1, 1}) {
            // Each factor fits 33 bits, so the products need 128.
            const __int128 c = __int128(bx - ax) * (vy + dy - ay) - __int128(by - ay) * (vx + dx - ax);
            sides |= c > 0 ? 1 : c < 0 ? 2 : 3;
        }
    return sides == 3;
}

namespace {

// A ring the set would give back as it is: simple, and no edge passing
// within a unit of a vertex it does not end at (the slanted set snaps such an
// edge through that vertex, which may fold a sliver away).
bool takenAlone(const Ring& r)
{
    const std::size_t n = r.size();
    if (n > 64 || !ringIsSimple(r.data(), n))
        return false;
    for (std::size_t e = 0; e < n; ++e) {
        const geom_Point& a = r[e];
        const geom_Point& b = r[(e + 1) % n];
        for (std::size_t v = 0; v < n; ++v)
            if (v != e && v != (e + 1) % n && nearVertex(a, b, r[v]))
                return false;
    }
    return true;
}

} // namespace

void appendGroupRegion(const geom_EdgeLayer& layer, std::span<const unsigned> group, bool ids, Region& merged,
                       Region& out)
{
    if (ids) {
        // No other group's part lies in these polygons.
        const auto& parts = layer.parts();
        Parts own;
        own.reserve(group.size());
        for (unsigned k : group)
            own.push_back(partInfoOf(layer, parts[k], 0, k));
        attributeByParts(merged, {&own}, 1);
    }
    for (Polygon& poly : merged)
        out.push_back(std::move(poly));
}

Region regionOfGroups(const PartGroups& groups, int threads,
                      const std::function<void(std::span<const unsigned>, Region&)>& each)
{
    // Runs of groups, each into a region of its own on one thread; the
    // runs' order does not matter, the polygons are sorted at the end. The
    // threads take runs one at a time as they finish: groups' costs vary
    // along their order, and equal shares left most threads idle.
    constexpr std::size_t kRun = 256;
    const std::size_t runs = (groups.size() + kRun - 1) / kRun;
    std::vector<Region> pieces(runs);
    std::atomic<std::size_t> nextRun{0};
    parallelFor(
        std::min<std::size_t>(runs, std::size_t(std::max(1, threads))), threads,
        [&](std::size_t) {
            for (std::size_t run; (run = nextRun.fetch_add(1, std::memory_order_relaxed)) < runs;)
                for (std::size_t g = run * kRun; g < std::min(groups.size(), (run + 1) * kRun); ++g)
                    each(groups[g], pieces[run]);
        },
        1);
    // Moved into place on the threads in group order, then sorted there
    // (ties keep that order), so the order is the same for any thread
    // count.
    std::vector<std::size_t> first(runs + 1, 0);
    for (std::size_t run = 0; run < runs; ++run)
        first[run + 1] = first[run] + pieces[run].size();
    Region out(first.back());
    parallelFor(runs, threads, [&](std::size_t run) {
        std::move(pieces[run].begin(), pieces[run].end(), out.begin() + std::ptrdiff_t(first[run]));
        Region().swap(pieces[run]);
    }, 1);
    sortRegion(out, threads);
    return out;
}

namespace {

// One group's merged polygons appended to `into`.
void mergeGroup(const geom_EdgeLayer& layer, bool manhattan, bool ids, std::span<const unsigned> members, Region& into)
{
    const auto& parts = layer.parts();
    const auto& rings = layer.rings();
    const geom_EdgeLayer::Part& first = parts[members[0]];
    if (members.size() == 1 && first.firstRing == first.lastRing) {
        // A lone ring that does not touch itself is its own region.
        Ring r = ringOf(layer, rings[first.firstRing]);
        if (takenAlone(r)) {
            // Its own part is the only one inside it.
            Polygon poly{std::move(r), {}, ids ? first.id : 0, ids ? layer.netOf(first.id) : nullptr};
            canonicalPolygon(poly);
            if (!poly.outer.empty())
                into.push_back(std::move(poly));
            return;
        }
    }
    // The lattice merge takes its group as a vector: one per thread, reused
    // from group to group, but neither it nor the merge's scratch is kept at
    // the size of a huge group once that group is done (the pool's threads
    // live as long as the process). A group of few parts can be huge too.
    constexpr std::size_t kKept = 4096;
    thread_local std::vector<unsigned> group;
    group.assign(members.begin(), members.end());
    struct Release {
        ~Release()
        {
            if (group.capacity() > kKept)
                std::vector<unsigned>().swap(group);
            trimLatticeScratch();
        }
    } release;
    if (latticeMerge(layer, group, manhattan, ids, latticeScratch(), into))
        return;
    Shapes s(manhattan);
    for (unsigned k : group)
        s.addPart(layer, parts[k]);
    Region merged = s.region();
    appendGroupRegion(layer, group, ids, merged, into);
}

} // namespace

Region mergedParts(const geom_EdgeLayer& layer, bool manhattan, bool ids, int threads)
{
    const geom_EdgeLayer* const layers[] = {&layer};
    return regionOfGroups(touchingGroups(layers, threads), threads, [&](std::span<const unsigned> members, Region& into) {
        mergeGroup(layer, manhattan, ids, members, into);
    });
}

RegionStore storeOfGroups(const PartGroups& groups, int threads,
                          const std::function<void(std::span<const unsigned>, Region&)>& each)
{
    return storeOfItems(groups.size(), threads, [&](std::size_t g, Region& into) { each(groups[g], into); });
}

RegionStore mergedPartsStore(const geom_EdgeLayer& layer, bool manhattan, bool ids, int threads)
{
    const geom_EdgeLayer* const layers[] = {&layer};
    return storeOfGroups(touchingGroups(layers, threads), threads, [&](std::span<const unsigned> members, Region& into) {
        mergeGroup(layer, manhattan, ids, members, into);
    });
}

namespace {

// How far beyond a slanted layer's part boxes its parts grown evenly by
// `amount` may reach: the general set mitres every corner, and a corner of
// angle a reaches amount / sin(a / 2) from its vertex, a spike without
// bound. Two units more for the crossings the set rounds. -1 when the reach
// passes `limit`.
long long mitredReach(const geom_EdgeLayer& layer, int amount, long long limit, int threads)
{
    const auto& parts = layer.parts();
    const auto& rings = layer.rings();
    // The least (1 + cos) of a corner's edges' directions, per part.
    FillVector<double> least(parts.size());
    parallelFor(parts.size(), threads, [&](std::size_t k) {
        double m = 2;
        for (unsigned ri = parts[k].firstRing; ri <= parts[k].lastRing; ++ri) {
            const unsigned first = rings[ri].first, last = rings[ri].last;
            // Edges of no length do not bend the outline.
            auto step = [&](unsigned i, int dir) {
                unsigned j = i;
                do
                    j = dir > 0 ? (j == last ? first : j + 1) : (j == first ? last : j - 1);
                while (j != i && layer.x[j] == layer.x[i] && layer.y[j] == layer.y[i]);
                return j;
            };
            for (unsigned i = first; i <= last; ++i) {
                const unsigned p = step(i, -1), n = step(i, 1);
                if (p == i || n == i)
                    continue;
                const double ux = double(layer.x[i]) - layer.x[p], uy = double(layer.y[i]) - layer.y[p];
                const double vx = double(layer.x[n]) - layer.x[i], vy = double(layer.y[n]) - layer.y[i];
                const double lu = std::hypot(ux, uy), lv = std::hypot(vx, vy);
                if (lu > 0 && lv > 0)
                    m = std::min(m, 1 + (ux * vx + uy * vy) / (lu * lv));
            }
        }
        least[k] = m;
    }, 4096);
    double m = 2;
    for (double v : least)
        m = std::min(m, v);
    // amount / sin(a / 2), where sin(a / 2)^2 = (1 + cos) / 2, a hundredth
    // over for the floating point.
    if (m <= 0)
        return -1;
    const double reach = 1.01 * std::abs(double(amount)) / std::sqrt(m / 2) + 2;
    return reach > double(limit) ? -1 : (long long)std::ceil(reach);
}

} // namespace

bool sizedByGroups(const geom_EdgeLayer& layer, int dx, int dy, bool grow, bool manhattan, int threads,
                   RegionStore& out)
{
    // Refused before the grouping, which widens the boxes by the amounts.
    if ((dx < 0 && dy > 0) || (dx > 0 && dy < 0))
        throw std::invalid_argument("geometry engine: sizing grows and shrinks at once");
    if (std::llabs(dx) >= kCoordLimit || std::llabs(dy) >= kCoordLimit)
        throw std::range_error("geometry engine: sizing amount beyond +-2^30");
    // A grown polygon stays inside its parts' boxes grown by the amounts
    // (slanted and grown evenly, by its corners' reach), a shrunk one inside
    // its parts' area: groups whose boxes so grown do not meet give polygons
    // apart, each sized on its own.
    long long growX = std::max(dx, 0), growY = std::max(dy, 0);
    if (!manhattan && (growX > 0 || growY > 0)) {
        if (dx == dy) {
            growX = growY = mitredReach(layer, dx, kCoordLimit - 1, threads);
            if (growX < 0)
                return false;
        } else {
            growX += 2, growY += 2;
        }
    }
    const geom_EdgeLayer* const layers[] = {&layer};
    const auto& parts = layer.parts();
    const PartGroups groups = touchingGroups(layers, threads, int(growX), int(growY));
    out = storeOfGroups(groups, threads, [&](std::span<const unsigned> members, Region& into) {
        Parts own;
        own.reserve(members.size());
        Shapes s(manhattan);
        for (unsigned k : members) {
            own.push_back(partInfoOf(layer, parts[k], 0, k));
            s.addPart(own.back().rings);
        }
        s.size(dx, dy);
        Region sized = s.region();
        checkCoordinates(sized);
        if (grow)
            attributeByParts(sized, {&own}, 1);
        else
            attributeByOverlap(sized, {&own}, 1);
        for (Polygon& poly : sized)
            into.push_back(std::move(poly));
    });
    return true;
}

} // namespace prism_detail
