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
    std::vector<Span> spans;
    spans.reserve(stores.size());
    for (std::size_t s = 0; s < stores.size(); ++s)
        spans.push_back(Span{s, Mark{}, stores[s].mark()});
    return joined(stores, spans, threads);
}

RegionStore RegionStore::joined(std::vector<RegionStore>& stores, const std::vector<Span>& spans, int threads)
{
    // Where each span's polygons, rings and points start in the whole.
    std::vector<Mark> base(spans.size() + 1);
    for (std::size_t k = 0; k < spans.size(); ++k) {
        const Span& span = spans[k];
        if (span.store >= stores.size())
            throw std::out_of_range("geometry engine: region span of no store");
        const RegionStore& in = stores[span.store];
        if (span.from.polys > span.to.polys || span.to.polys > in.size() || span.from.rings > span.to.rings ||
            span.to.rings > in.ringCount() || span.from.points > span.to.points || span.to.points > in.pointCount())
            throw std::out_of_range("geometry engine: region span beyond its store");
        base[k + 1] = Mark{base[k].polys + (span.to.polys - span.from.polys),
                           base[k].rings + (span.to.rings - span.from.rings),
                           base[k].points + (span.to.points - span.from.points)};
    }
    if (base.back().polys >= UINT_MAX)
        throw std::length_error("geometry engine: region beyond 2^32 polygons");
    RegionStore out;
    out.m_x.resize(base.back().points);
    out.m_y.resize(base.back().points);
    out.m_ringStart.resize(base.back().rings + 1);
    out.m_ringStart.back() = base.back().points;
    out.m_polys.resize(base.back().polys);
    parallelFor(spans.size(), threads, [&](std::size_t k) {
        const Span& span = spans[k];
        const RegionStore& in = stores[span.store];
        const Mark& at = base[k];
        const auto from = std::ptrdiff_t(span.from.points), to = std::ptrdiff_t(span.to.points);
        std::copy(in.m_x.begin() + from, in.m_x.begin() + to, out.m_x.begin() + std::ptrdiff_t(at.points));
        std::copy(in.m_y.begin() + from, in.m_y.begin() + to, out.m_y.begin() + std::ptrdiff_t(at.points));
        for (std::size_t r = span.from.rings; r < span.to.rings; ++r)
            out.m_ringStart[at.rings + (r - span.from.rings)] = at.points + (in.m_ringStart[r] - span.from.points);
        for (std::size_t p = span.from.polys; p < span.to.polys; ++p) {
            const Poly& poly = in.m_polys[p];
            out.m_polys[at.polys + (p - span.from.polys)] =
                Poly{at.rings + (poly.firstRing - span.from.rings), poly.id, poly.net};
        }
    }, 1);
    parallelFor(stores.size(), threads, [&](std::size_t s) { stores[s] = RegionStore(); }, 1);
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
    // Runs of items, taken by the threads one at a time as they finish:
    // items' costs vary along their order (the merge groups of a random
    // 45-degree layout cost fifteen times more in the first eighth than in
    // the last), and equal shares left most threads idle behind the first.
    // Each item's polygons are copied into its thread's store and freed at
    // once. A thread keeps one store for all its runs, which grows into
    // large pages, where a store per run took thousands of small blocks of
    // fresh memory, faulted page by page; one thread's store is the result
    // as it stands, in item order.
    constexpr std::size_t kRun = 256;
    const std::size_t runs = (count + kRun - 1) / kRun;
    const std::size_t workers = std::max<std::size_t>(1, std::min<std::size_t>(runs, std::size_t(std::max(1, threads))));
    std::vector<RegionStore> stores(workers);
    std::vector<RegionStore::Span> spans(runs);
    std::atomic<std::size_t> nextRun{0};
    parallelFor(
        workers, threads,
        [&](std::size_t w) {
            RegionStore& store = stores[w];
            Region made;
            for (std::size_t run; (run = nextRun.fetch_add(1, std::memory_order_relaxed)) < runs;) {
                const RegionStore::Mark from = store.mark();
                for (std::size_t i = run * kRun; i < std::min(count, (run + 1) * kRun); ++i) {
                    each(i, made);
                    store.take(made);
                }
                spans[run] = RegionStore::Span{w, from, store.mark()};
            }
        },
        1);
    RegionStore out = workers == 1 ? std::move(stores[0]) : RegionStore::joined(stores, spans, threads);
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
