// The router's marker store: markers of changed nets replaced area by area,
// found through square bins, and the per-net lists of marker indexes.

#include <algorithm>
#include <cstdint>
#include <climits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "rtDetailRouter.h"
#include "rtRectPredicates.h"

namespace {

// A box spanning more bins than this goes on a list that every query
// examines: the bins are only an index, and a huge box must not fill
// millions of them.
constexpr int64_t kStoreMaxBins = 4096;

using StoreKey = std::tuple<int, int, int, int, int, int>;

StoreKey storeKey(const rtMarker& m) { return {m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2}; }

struct StoreKeyHash {
    size_t operator()(const StoreKey& k) const
    {
        uint64_t h = 1469598103934665603ull;
        for (int v : {std::get<0>(k), std::get<1>(k), std::get<2>(k), std::get<3>(k), std::get<4>(k), std::get<5>(k)})
            h = (h ^ uint32_t(v)) * 1099511628211ull;
        return size_t(h);
    }
};

int64_t storeFloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The bins a box covers, as ranges; count saturates instead of overflowing.
struct StoreBinRange {
    int64_t bx0, bx1, by0, by1;
    int64_t count;
};

StoreBinRange storeBinRange(const cdb::Rect& r, int64_t bin)
{
    StoreBinRange b{storeFloorDiv(r.x1, bin), storeFloorDiv(r.x2, bin), storeFloorDiv(r.y1, bin),
               storeFloorDiv(r.y2, bin), 0};
    const int64_t w = std::max<int64_t>(b.bx1 - b.bx0 + 1, 0), h = std::max<int64_t>(b.by1 - b.by0 + 1, 0);
    b.count = (w != 0 && h > INT64_MAX / w) ? INT64_MAX : w * h;
    return b;
}

uint64_t storeBinKey(int64_t bx, int64_t by) { return (uint64_t(uint32_t(int32_t(bx))) << 32) | uint32_t(int32_t(by)); }

class StoreBins {
public:
    explicit StoreBins(int64_t bin) : m_bin(bin) {}

    void enter(const cdb::Rect& box, size_t index)
    {
        const StoreBinRange b = storeBinRange(box, m_bin);
        if (b.count > kStoreMaxBins) {
            m_large.push_back(index);
            return;
        }
        for (int64_t bx = b.bx0; bx <= b.bx1; ++bx)
            for (int64_t by = b.by0; by <= b.by1; ++by)
                m_bins[storeBinKey(bx, by)].push_back(index);
    }

    // Calls f for every entry that may overlap box: those in its bins and
    // the large ones, or every one of the count entries when the box covers
    // more bins than that. An entry may come more than once.
    template <class F> void visit(const cdb::Rect& box, size_t count, F&& f) const
    {
        const StoreBinRange b = storeBinRange(box, m_bin);
        if (b.count > int64_t(count)) {
            for (size_t i = 0; i < count; ++i)
                f(i);
            return;
        }
        for (int64_t bx = b.bx0; bx <= b.bx1; ++bx)
            for (int64_t by = b.by0; by <= b.by1; ++by) {
                auto it = m_bins.find(storeBinKey(bx, by));
                if (it != m_bins.end())
                    for (size_t i : it->second)
                        f(i);
            }
        for (size_t i : m_large)
            f(i);
    }

private:
    int64_t m_bin;
    std::unordered_map<uint64_t, std::vector<size_t>> m_bins;
    std::vector<size_t> m_large;
};

} // namespace

void rtDetailRouter::storeReplace(std::vector<rtMarker>& store, std::vector<StoreUpdate>& updates, int binSize)
{
    if (updates.empty())
        return;
    const int64_t bin = binSize < 2 ? 1 : binSize;
    constexpr uint32_t kNever = UINT32_MAX;
    const size_t count = updates.size();
    auto netsMeet = [](const rtMarker& m, const StoreUpdate& u) {
        for (const cdb::net* n : m.nets)
            if (std::find(u.nets.begin(), u.nets.end(), n) != u.nets.end())
                return true;
        return false;
    };

    // The updates, not the markers, go into bins: a store is large and an
    // update set small, so one pass over the store finds every marker's
    // first update, the one that removes it (numbered from 1; kNever: none).
    StoreBins updateBins(bin);
    for (size_t u = 0; u < count; ++u)
        updateBins.enter(updates[u].box, u);
    // The stored markers whose key a new marker has: whether such a key is
    // still known when that new marker comes depends on when they go.
    std::unordered_map<StoreKey, std::vector<uint32_t>, StoreKeyHash> deathsByKey;
    for (const StoreUpdate& u : updates)
        for (const rtMarker& m : u.markers)
            if (rtOverlapsOpen(m.box, u.box))
                deathsByKey.try_emplace(storeKey(m));
    std::vector<uint32_t> death(store.size(), kNever);
    for (size_t i = 0; i < store.size(); ++i) {
        const rtMarker& m = store[i];
        uint32_t d = kNever;
        updateBins.visit(m.box, count, [&](size_t u) {
            if (u + 1 < d && rtOverlapsOpen(m.box, updates[u].box) && netsMeet(m, updates[u]))
                d = uint32_t(u + 1);
        });
        death[i] = d;
        if (!deathsByKey.empty()) {
            auto it = deathsByKey.find(storeKey(m));
            if (it != deathsByKey.end())
                it->second.push_back(d);
        }
    }

    // The new markers, update by update: a later update removes an added
    // marker as it would a stored one; a new marker is added only when no
    // marker with its key is alive at that moment.
    std::vector<rtMarker> added;
    std::vector<uint32_t> addedDeath;
    StoreBins addedBins(bin);
    std::unordered_map<StoreKey, std::vector<size_t>, StoreKeyHash> addedByKey;
    for (size_t u = 0; u < count; ++u) {
        StoreUpdate& up = updates[u];
        const uint32_t number = uint32_t(u + 1);
        addedBins.visit(up.box, added.size(), [&](size_t a) {
            if (addedDeath[a] == kNever && rtOverlapsOpen(added[a].box, up.box) && netsMeet(added[a], up))
                addedDeath[a] = number;
        });
        for (rtMarker& m : up.markers) {
            if (!rtOverlapsOpen(m.box, up.box))
                continue;
            const StoreKey key = storeKey(m);
            const std::vector<uint32_t>& stored = deathsByKey[key];
            if (std::any_of(stored.begin(), stored.end(), [&](uint32_t d) { return d > number; }))
                continue;
            std::vector<size_t>& same = addedByKey[key];
            if (std::any_of(same.begin(), same.end(), [&](size_t a) { return addedDeath[a] == kNever; }))
                continue;
            same.push_back(added.size());
            added.push_back(std::move(m));
            addedDeath.push_back(kNever);
            addedBins.enter(added.back().box, added.size() - 1);
        }
    }

    size_t kept = 0;
    for (size_t i = 0; i < store.size(); ++i)
        if (death[i] == kNever) {
            if (kept != i)
                store[kept] = std::move(store[i]);
            ++kept;
        }
    store.erase(store.begin() + ptrdiff_t(kept), store.end());
    for (size_t a = 0; a < added.size(); ++a)
        if (addedDeath[a] == kNever)
            store.push_back(std::move(added[a]));
    updates.clear();
}

void rtDetailRouter::indexMarkers()
{
    for (NetState& ns : m_nets)
        ns.markerIds.clear();
    m_stats.markerTotal = int(m_markers.size());
    std::fill(std::begin(m_stats.markersByKind), std::end(m_stats.markersByKind), 0);
    for (size_t i = 0; i < m_markers.size(); ++i) {
        const rtMarker& m = m_markers[i];
        if (m.type >= 0 && m.type <= 4)
            ++m_stats.markersByKind[m.type];
        for (const cdb::net* n : m.nets) {
            auto it = m_netIndex.find(n);
            if (it != m_netIndex.end() && it->second < m_nets.size())
                m_nets[it->second].markerIds.push_back(i);
        }
    }
}
