#include "geom_RegionStore.h"

#include "geom_Boolean.h"
#include "geom_Deliver.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <stdexcept>

namespace prism_detail {

void RegionStore::take(Region& region)
{
    for (const Polygon& poly : region) {
        if (m_polys.size() >= UINT_MAX)
            throw std::length_error("geometry engine: region beyond 2^32 polygons");
        m_polys.push_back(Poly{ringCount(), poly.id, poly.net});
        auto addRing = [&](const Ring& ring) {
            for (const geom_Point& p : ring) {
                m_x.push_back(p.x);
                m_y.push_back(p.y);
            }
            m_ringStart.push_back(m_x.size());
        };
        addRing(poly.outer);
        for (const Ring& hole : poly.holes)
            addRing(hole);
    }
    region.clear();
    m_order.clear();
}

RegionStore RegionStore::joined(std::vector<RegionStore>& stores, int threads)
{
    // Where each store's polygons, rings and points start in the whole.
    struct Base {
        std::size_t polys, rings, points;
    };
    std::vector<Base> base(stores.size() + 1, Base{0, 0, 0});
    for (std::size_t s = 0; s < stores.size(); ++s)
        base[s + 1] = Base{base[s].polys + stores[s].size(), base[s].rings + stores[s].ringCount(),
                           base[s].points + stores[s].pointCount()};
    if (base.back().polys >= UINT_MAX)
        throw std::length_error("geometry engine: region beyond 2^32 polygons");
    RegionStore out;
    out.m_x.resize(base.back().points);
    out.m_y.resize(base.back().points);
    out.m_ringStart.resize(base.back().rings + 1);
    out.m_ringStart.back() = base.back().points;
    out.m_polys.resize(base.back().polys);
    parallelFor(stores.size(), threads, [&](std::size_t s) {
        RegionStore& in = stores[s];
        const Base& at = base[s];
        std::copy(in.m_x.begin(), in.m_x.end(), out.m_x.begin() + std::ptrdiff_t(at.points));
        std::copy(in.m_y.begin(), in.m_y.end(), out.m_y.begin() + std::ptrdiff_t(at.points));
        for (std::size_t r = 0; r < in.ringCount(); ++r)
            out.m_ringStart[at.rings + r] = at.points + in.m_ringStart[r];
        for (std::size_t p = 0; p < in.size(); ++p)
            out.m_polys[at.polys + p] = Poly{at.rings + in.m_polys[p].firstRing, in.m_polys[p].id, in.m_polys[p].net};
        in = RegionStore();
    }, 1);
    return out;
}

bool RegionStore::ringsLess(std::size_t p, std::size_t q) const
{
    // Rings in turn, each by its points (x, then y), a ring that is a prefix
    // of the other first: the order polygonLess gives.
    const std::size_t pe = endRing(p), qe = endRing(q);
    std::size_t a = m_polys[p].firstRing, b = m_polys[q].firstRing;
    for (; a < pe && b < qe; ++a, ++b) {
        std::size_t i = m_ringStart[a], j = m_ringStart[b];
        const std::size_t ie = m_ringStart[a + 1], je = m_ringStart[b + 1];
        for (; i < ie && j < je; ++i, ++j) {
            if (m_x[i] != m_x[j])
                return m_x[i] < m_x[j];
            if (m_y[i] != m_y[j])
                return m_y[i] < m_y[j];
        }
        if (i != ie || j != je)
            return j != je;
    }
    return b != qe;
}

void RegionStore::sort(int threads)
{
    // As sortRegion: each polygon's first vertex read once into a packed
    // key, whole polygons compared only on equal first vertices, storage
    // order breaking ties.
    struct Key {
        long long xy;
        unsigned index;
        unsigned full;
    };
    const std::size_t n = size();
    m_order.clear();
    if (n < 2)
        return;
    FillVector<Key> keys(n);
    parallelFor(n, threads, [&](std::size_t i) {
        const std::size_t r = m_polys[i].firstRing;
        const std::size_t first = m_ringStart[r];
        keys[i] = first == m_ringStart[r + 1]
                      ? Key{0, unsigned(i), 0}
                      : Key{(long long)m_x[first] * (1LL << 32) + ((long long)m_y[first] - INT_MIN), unsigned(i), 1};
    }, 4096);
    auto less = [&](const Key& a, const Key& b) {
        if (a.full != b.full || a.xy != b.xy)
            return a.full != b.full ? a.full < b.full : a.xy < b.xy;
        if (ringsLess(a.index, b.index))
            return true;
        if (ringsLess(b.index, a.index))
            return false;
        return a.index < b.index;
    };
    // A region made in order (a layer in region form) stays as it is.
    if (std::is_sorted(keys.begin(), keys.end(), less))
        return;
    parallelSort(keys, threads, less);
    m_order.resize(n);
    parallelFor(n, threads, [&](std::size_t i) { m_order[i] = keys[i].index; }, 4096);
}

RegionStore::PolygonRef RegionStore::polygon(std::size_t k) const
{
    const std::size_t p = storageIndex(k);
    return PolygonRef{m_polys[p].id, m_polys[p].net, m_polys[p].firstRing, endRing(p)};
}

Region RegionStore::region() const
{
    Region out;
    out.reserve(size());
    auto ring = [&](std::size_t r) {
        Ring points;
        points.reserve(ringSize(r));
        for (std::size_t i = m_ringStart[r]; i < m_ringStart[r + 1]; ++i)
            points.push_back(geom_Point{m_x[i], m_y[i]});
        return points;
    };
    for (std::size_t k = 0; k < size(); ++k) {
        const PolygonRef ref = polygon(k);
        Polygon poly;
        poly.id = ref.id;
        poly.net = ref.net;
        poly.outer = ring(ref.firstRing);
        for (std::size_t r = ref.firstRing + 1; r < ref.endRing; ++r)
            poly.holes.push_back(ring(r));
        out.push_back(std::move(poly));
    }
    return out;
}

RegionStore storeOfItems(std::size_t count, int threads, const std::function<void(std::size_t, Region&)>& each)
{
    // Runs of items, each into a store of its own on one thread; each item's
    // polygons are copied into the run's store and freed at once. The
    // threads take runs one at a time as they finish: items' costs vary
    // along their order (the merge groups of a random 45-degree layout cost
    // fifteen times more in the first eighth than in the last), and equal
    // shares left most threads idle behind the first.
    constexpr std::size_t kRun = 256;
    const std::size_t runs = (count + kRun - 1) / kRun;
    std::vector<RegionStore> pieces(runs);
    std::atomic<std::size_t> nextRun{0};
    parallelFor(
        std::min<std::size_t>(runs, std::size_t(std::max(1, threads))), threads,
        [&](std::size_t) {
            Region made;
            for (std::size_t run; (run = nextRun.fetch_add(1, std::memory_order_relaxed)) < runs;)
                for (std::size_t i = run * kRun; i < std::min(count, (run + 1) * kRun); ++i) {
                    each(i, made);
                    pieces[run].take(made);
                }
        },
        1);
    RegionStore out = RegionStore::joined(pieces, threads);
    out.sort(threads);
    return out;
}

void deliver(const RegionStore& region, geom_PartitionReporter& reporter, bool nets)
{
    reporter.expect(region.ringCount(), region.pointCount());
    // The rings in the order of the calls one by one (each polygon's outer
    // ring, then its holes), a block at a time, as deliver hands a region's.
    std::vector<geom_RingOf> rings;
    std::vector<std::size_t> firsts;
    rings.reserve(std::min(region.ringCount(), kDeliveryBlock));
    firsts.reserve(std::min(region.ringCount(), kDeliveryBlock));
    auto handOver = [&] {
        reporter.rings(rings.size(), rings.data(), [&](std::size_t k, int* xs, int* ys) {
            std::copy_n(region.xs() + firsts[k], rings[k].count, xs);
            std::copy_n(region.ys() + firsts[k], rings[k].count, ys);
        }, geom_Boolean::checkThreads());
        rings.clear();
        firsts.clear();
    };
    for (std::size_t k = 0; k < region.size(); ++k) {
        const RegionStore::PolygonRef poly = region.polygon(k);
        for (std::size_t r = poly.firstRing; r < poly.endRing; ++r) {
            rings.push_back(geom_RingOf{unsigned(region.ringSize(r)), poly.id, r != poly.firstRing,
                                        nets ? poly.net : nullptr});
            firsts.push_back(region.ringFirst(r));
        }
        if (rings.size() >= kDeliveryBlock)
            handOver();
    }
    if (!rings.empty())
        handOver();
}

} // namespace prism_detail
