#pragma once

// Inside the engine: a region kept flat, every point in two coordinate
// arrays and rings and polygons as offsets into them. A large merged region
// held as polygons owns a heap block per ring, and freeing some million of
// those late, long after they were made, walks the allocator's lists across
// memory that left the cache long ago; the flat store is filled, read and
// freed in a few blocks. Polygons come in from small regions (a group's
// merged polygons, freed at once while they are hot) and are ordered once by
// sort(), which reads only the order, never moves a point.

#include "geom_Reporter.h"
#include "geom_Shapes.h"

#include "geom_Parallel.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace prism_detail {

class RegionStore {
public:
    // Appends the region's polygons as they are and empties it (its own
    // vector keeps its room for the next batch).
    void take(Region& region);
    // The stores one after another, each emptied.
    static RegionStore joined(std::vector<RegionStore>& stores, int threads);

    // How far a store is filled: its polygons, rings and points.
    struct Mark {
        std::size_t polys = 0, rings = 0, points = 0;
    };
    Mark mark() const { return Mark{size(), ringCount(), pointCount()}; }
    // A store's polygons taken between two of its marks.
    struct Span {
        std::size_t store;
        Mark from, to;
    };
    // The spans' polygons one after another; the stores are emptied.
    static RegionStore joined(std::vector<RegionStore>& stores, const std::vector<Span>& spans, int threads);

    std::size_t size() const { return m_polys.size(); }
    std::size_t ringCount() const { return m_ringStart.size() - 1; }
    std::size_t pointCount() const { return m_x.size(); }

    // Orders the polygons as sortRegion orders the same region (ties in
    // storage order), on up to `threads` threads.
    void sort(int threads);

    // Polygon k in order: its id, net and rings [firstRing, endRing), the
    // first its outer ring.
    struct PolygonRef {
        int id;
        geom_Net* net;
        std::size_t firstRing;
        std::size_t endRing;
    };
    PolygonRef polygon(std::size_t k) const;
    std::size_t ringFirst(std::size_t ring) const { return m_ringStart[ring]; }
    std::size_t ringSize(std::size_t ring) const { return m_ringStart[ring + 1] - m_ringStart[ring]; }
    const int* xs() const { return m_x.data(); }
    const int* ys() const { return m_y.data(); }

    // The polygons in order, each with rings of its own.
    Region region() const;

private:
    struct Poly {
        std::size_t firstRing;
        int id;
        geom_Net* net;
    };
    std::size_t storageIndex(std::size_t k) const { return m_order.empty() ? k : m_order[k]; }
    std::size_t endRing(std::size_t p) const { return p + 1 < m_polys.size() ? m_polys[p + 1].firstRing : ringCount(); }
    // Whether storage polygon p orders before q by their rings alone.
    bool ringsLess(std::size_t p, std::size_t q) const;

    // Fill vectors throughout: a joined store's arrays are written whole
    // (never cleared first) and, when large, mapped in large pages.
    FillVector<int> m_x, m_y;
    // Ring r is points [m_ringStart[r], m_ringStart[r + 1]).
    FillVector<std::size_t> m_ringStart{0};
    FillVector<Poly> m_polys;
    // Storage positions in order; empty while storage order is the order.
    FillVector<unsigned> m_order;
};

// The polygons `each` makes of items 0 .. count - 1 (taken in runs, each run
// on one thread), sorted as regionOfGroups sorts them: the same order for
// any thread count.
RegionStore storeOfItems(std::size_t count, int threads, const std::function<void(std::size_t, Region&)>& each);

// Hands the store's polygons to a reporter as deliver hands a region's.
void deliver(const RegionStore& region, geom_PartitionReporter& reporter, bool nets);

} // namespace prism_detail
