// The router's marker store: markers of changed nets replaced area by area,
// found through square bins, and the per-net lists of marker indexes.

#include <algorithm>
#include <cstdint>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "rtDetailRouter.h"
#include "rtRectPredicates.h"

namespace {

// A marker spanning more bins than this goes on a list that every update
// examines: the bins are only an index, and a huge box must not fill
// millions of them.
constexpr int64_t kStoreMaxBins = 4096;

using StoreKey = std::tuple<int, int, int, int, int, int>;

StoreKey storeKey(const rtMarker& m) { return {m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2}; }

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

class MarkerBins {
public:
    explicit MarkerBins(int64_t bin) : m_bin(bin) {}

    void enter(const rtMarker& m, size_t index)
    {
        const StoreBinRange b = storeBinRange(m.box, m_bin);
        if (b.count > kStoreMaxBins) {
            m_large.push_back(index);
            return;
        }
        for (int64_t bx = b.bx0; bx <= b.bx1; ++bx)
            for (int64_t by = b.by0; by <= b.by1; ++by)
                m_bins[storeBinKey(bx, by)].push_back(index);
    }

    // Calls f for every marker that may overlap box: those in its bins and
    // the large ones, or every one of the count markers when the box covers
    // more bins than that.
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
    std::vector<uint8_t> alive(store.size(), 1);
    std::vector<uint32_t> stamp(store.size(), 0);
    MarkerBins bins(bin);
    std::set<StoreKey> keys;
    for (size_t i = 0; i < store.size(); ++i) {
        bins.enter(store[i], i);
        keys.insert(storeKey(store[i]));
    }

    std::unordered_set<const cdb::net*> netSet;
    uint32_t number = 0;
    for (StoreUpdate& u : updates) {
        ++number;
        netSet.clear();
        netSet.insert(u.nets.begin(), u.nets.end());
        bins.visit(u.box, store.size(), [&](size_t m) {
            if (!alive[m] || stamp[m] == number || !rtOverlapsOpen(store[m].box, u.box))
                return;
            stamp[m] = number;
            for (const cdb::net* n : store[m].nets)
                if (netSet.count(n)) {
                    alive[m] = 0;
                    keys.erase(storeKey(store[m]));
                    break;
                }
        });
        for (rtMarker& m : u.markers) {
            if (!rtOverlapsOpen(m.box, u.box) || !keys.insert(storeKey(m)).second)
                continue;
            store.push_back(std::move(m));
            alive.push_back(1);
            stamp.push_back(number);
            bins.enter(store.back(), store.size() - 1);
        }
    }

    size_t kept = 0;
    for (size_t i = 0; i < store.size(); ++i)
        if (alive[i]) {
            if (kept != i)
                store[kept] = std::move(store[i]);
            ++kept;
        }
    store.erase(store.begin() + ptrdiff_t(kept), store.end());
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
