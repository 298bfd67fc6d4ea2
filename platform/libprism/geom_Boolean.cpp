#include "geom_Boolean.h"

#include "geom_Attribution.h"
#include "geom_Deliver.h"
#include "geom_Parallel.h"
#include "geom_PolygonReporter.h"
#include "geom_RegionStore.h"
#include "geom_Shapes.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <tuple>
#include <stdexcept>
#include <string>

using namespace prism_detail;

namespace {

std::atomic<int> s_checkThreads{1};

enum class Op { unite, intersect, subtract, exclusive };

void apply(Shapes& sa, const Shapes& sb, Op op)
{
    switch (op) {
    case Op::unite:
        sa.unite(sb);
        break;
    case Op::intersect:
        sa.intersect(sb);
        break;
    case Op::subtract:
        sa.subtract(sb);
        break;
    case Op::exclusive:
        sa.exclusive(sb);
        break;
    }
}

void attribute(Region& out, Op op, const Parts& pa, const Parts& pb, int threads)
{
    if (op == Op::unite)
        attributeByParts(out, {&pa, &pb}, threads);
    else if (op == Op::subtract)
        attributeByOverlap(out, {&pa}, threads);
    else
        attributeByOverlap(out, {&pa, &pb}, threads);
}

// Axis-parallel layers: parts whose boxes, a unit wider, neither overlap nor
// touch share no area and give polygons apart, so each group of touching
// parts of both layers is combined and attributed on its own, on the
// threads. One sweep over whole layers keeps as many edges in its scan line
// as a row of the layout has, and its time per edge grows with the layers;
// a group's sweep stays small.
RegionStore combineByGroups(const geom_EdgeLayer& a, const geom_EdgeLayer& b, Op op, int threads)
{
    const geom_EdgeLayer* const layers[] = {&a, &b};
    const auto& partsA = a.parts();
    const auto& partsB = b.parts();
    const std::size_t countA = partsA.size();
    return storeOfGroups(touchingGroups(layers, threads), threads, [&](std::span<const unsigned> group, Region& into) {
        Parts pa, pb;
        for (unsigned k : group) {
            if (k < countA)
                pa.push_back(partInfoOf(a, partsA[k], 0, k));
            else
                pb.push_back(partInfoOf(b, partsB[k - countA], 1, unsigned(k - countA)));
        }
        // Nothing to intersect with, or nothing to subtract from.
        if ((op == Op::intersect && (pa.empty() || pb.empty())) || (op == Op::subtract && pa.empty()))
            return;
        Shapes sa(true), sb(true);
        for (const PartInfo& p : pa)
            sa.addPart(p.rings);
        for (const PartInfo& p : pb)
            sb.addPart(p.rings);
        apply(sa, sb, op);
        Region out = sa.region();
        attribute(out, op, pa, pb, 1);
        for (auto& poly : out)
            into.push_back(std::move(poly));
    });
}

RegionStore combine(const geom_EdgeLayer& a, const geom_EdgeLayer& b, Op op, int threads)
{
    checkCoordinates(a);
    checkCoordinates(b);
    bool manhattan = isManhattan(a) && isManhattan(b);
    if (manhattan)
        return combineByGroups(a, b, op, threads);
    Shapes sa(manhattan), sb(manhattan);
    sa.addLayer(a);
    sb.addLayer(b);
    apply(sa, sb, op);
    Region out = sa.region();
    Parts pa = partsOf(a, 0), pb = partsOf(b, 1);
    attribute(out, op, pa, pb, threads);
    RegionStore store;
    store.take(out);
    return store;
}

} // namespace

geom_Boolean::geom_Boolean(void*, void*) {}
geom_Boolean::~geom_Boolean() = default;

void geom_Boolean::setCheckThreads(int n)
{
    s_checkThreads = n < 1 ? 1 : n;
}

int geom_Boolean::checkThreads()
{
    return s_checkThreads;
}

void geom_Boolean::needs(const void* pointer, const char* what)
{
    if (!pointer)
        throw std::invalid_argument(std::string("geometry engine: null ") + what);
}

void geom_Boolean::FeedThru(const geom_EdgeLayer* layer, geom_PartitionReporter* reporter, bool nets)
{
    needs(layer, "layer");
    needs(reporter, "reporter");
    for (const auto& ring : layer->rings())
        (*reporter)(&layer->x[ring.first], &layer->y[ring.first], &layer->partition[ring.first],
                    ring.last - ring.first + 1, ring.hole, nets ? layer->netOf(ring.part) : nullptr);
}

void geom_Boolean::FeedThru(const geom_EdgeLayer* layer, geom_EdgeReporter* reporter)
{
    needs(layer, "layer");
    needs(reporter, "reporter");
    for (const auto& ring : layer->rings()) {
        unsigned n = ring.last - ring.first + 1;
        unsigned edges = n >= 3 ? n : 1;
        for (unsigned k = 0; k < edges; ++k) {
            unsigned i = ring.first + k, j = k + 1 == n ? ring.first : i + 1;
            (*reporter)(ring.part, layer->x[i], layer->y[i], layer->x[j], layer->y[j]);
        }
    }
}

void geom_Boolean::Merge(const geom_EdgeLayer* layer, geom_PartitionReporter* reporter, bool nets,
                         const void* reserved)
{
    needs(layer, "layer");
    needs(reporter, "reporter");
    if (reserved)
        throw std::invalid_argument("geometry engine: Merge takes no further argument");
    deliver(mergedStore(*layer, true, checkThreads()), *reporter, nets);
}

void geom_Boolean::MergeStrips(const geom_EdgeLayer* layer, geom_PartitionReporter* reporter, bool nets)
{
    Merge(layer, reporter, nets, nullptr);
}

void geom_Boolean::MergeAndReportEdges(const geom_EdgeLayer* layer, geom_EdgesReporter* reporter)
{
    Merge(layer, reporter, true, nullptr);
}

void geom_Boolean::UnionStrips(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    deliver(combine(*a, *b, Op::unite, checkThreads()), *reporter, true);
}

void geom_Boolean::UnionAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_EdgesReporter* reporter)
{
    UnionStrips(a, b, reporter);
}

void geom_Boolean::IntersectStrips(const geom_EdgeLayer* a, const geom_EdgeLayer* b,
                                   geom_PartitionReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    deliver(combine(*a, *b, Op::intersect, checkThreads()), *reporter, true);
}

void geom_Boolean::IntersectAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b,
                                           geom_EdgesReporter* reporter)
{
    IntersectStrips(a, b, reporter);
}

void geom_Boolean::SubtractStrips(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter)
{
    Subtract(a, b, reporter, true, false);
}

void geom_Boolean::Subtract(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter,
                            bool nets, bool)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    deliver(combine(*a, *b, Op::subtract, checkThreads()), *reporter, nets);
}

void geom_Boolean::SubtractAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b,
                                          geom_EdgesReporter* reporter, bool merged)
{
    Subtract(a, b, reporter, true, merged);
}

void geom_Boolean::Xor(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter, bool nets)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    deliver(combine(*a, *b, Op::exclusive, checkThreads()), *reporter, nets);
}

void geom_Boolean::XorAndReportEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_EdgesReporter* reporter)
{
    Xor(a, b, reporter, true);
}

void geom_Boolean::Intersect(const geom_EdgeLayer* a, const geom_EdgeLayer* b, geom_PartitionReporter* reporter,
                             bool nets, const void* reserved)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    if (reserved)
        throw std::invalid_argument("geometry engine: Intersect takes no further argument");
    deliver(combine(*a, *b, Op::intersect, checkThreads()), *reporter, nets);
}

void geom_Boolean::Intersect(const geom_EdgeLayer* a, geom_PartitionReporter* reporter, bool nets,
                             const void* reserved)
{
    needs(a, "layer"), needs(reporter, "reporter");
    if (reserved)
        throw std::invalid_argument("geometry engine: Intersect takes no further argument");
    checkCoordinates(*a);
    bool manhattan = isManhattan(*a);
    Parts parts = partsOf(*a, 0);
    int threads = checkThreads();
    // Divide and conquer over parts ordered by their left edge: the overlap
    // of a group is the overlaps inside each half plus where the halves'
    // unions meet. Each part enters as its own region, so a part's holes
    // never cancel another part's area.
    std::vector<unsigned> order(parts.size());
    for (unsigned i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](unsigned p, unsigned q) {
        return std::tie(parts[p].box.x1, p) < std::tie(parts[q].box.x1, q);
    });
    struct Pair {
        Region united, overlap;
    };
    auto regionOf = [&](const Region& x) {
        Shapes s(manhattan);
        for (const auto& poly : x)
            s.addPolygon(poly);
        return s;
    };
    std::function<Pair(std::size_t, std::size_t)> solve = [&](std::size_t lo, std::size_t hi) -> Pair {
        if (hi - lo == 1) {
            const PartInfo& p = parts[order[lo]];
            Shapes own(manhattan);
            for (std::size_t r = 0; r < p.rings.size(); ++r)
                own.addRing(p.rings[r].data(), p.rings[r].size(), r != 0);
            return Pair{own.region(), {}};
        }
        std::size_t mid = lo + (hi - lo) / 2;
        Pair left = solve(lo, mid), right = solve(mid, hi);
        Shapes meet = regionOf(left.united);
        meet.intersect(regionOf(right.united));
        Shapes overlap = regionOf(left.overlap);
        overlap.unite(regionOf(right.overlap));
        overlap.unite(meet);
        Shapes united = regionOf(left.united);
        united.unite(regionOf(right.united));
        return Pair{united.region(), overlap.region()};
    };
    Region out = parts.empty() ? Region{} : solve(0, parts.size()).overlap;
    attributeByOverlap(out, {&parts}, threads);
    deliver(out, *reporter, nets);
}

void geom_Boolean::Sizing(const geom_EdgeLayer* a, int amount, geom_PartitionReporter* reporter,
                          long long modifiers, bool, bool nets, const void* reserved)
{
    needs(a, "layer"), needs(reporter, "reporter");
    if (reserved)
        throw std::invalid_argument("geometry engine: Sizing takes no further argument");
    checkCoordinates(*a);
    constexpr long long vertical = 0x4, horizontal = 0x8;
    bool onlyX = (modifiers & horizontal) && !(modifiers & vertical);
    bool onlyY = (modifiers & vertical) && !(modifiers & horizontal);
    int dx = onlyY ? 0 : amount, dy = onlyX ? 0 : amount;
    Shapes s(isManhattan(*a));
    s.addLayer(*a);
    s.size(dx, dy);
    Region out = s.region();
    checkCoordinates(out);
    Parts parts = partsOf(*a, 0);
    if (amount >= 0)
        attributeByParts(out, {&parts}, checkThreads());
    else
        attributeByOverlap(out, {&parts}, checkThreads());
    deliver(out, *reporter, nets);
}

void geom_Boolean::Traplize(const geom_EdgeLayer* a, geom_PartitionReporter* reporter, bool horizontal)
{
    needs(a, "layer"), needs(reporter, "reporter");
    checkCoordinates(*a);
    Shapes s(isManhattan(*a));
    s.addLayer(*a);
    Region merged = s.region();
    Parts parts = partsOf(*a, 0);
    attributeByParts(merged, {&parts}, checkThreads());
    std::vector<Ring> traps = s.trapezoids(horizontal);
    Region out;
    out.reserve(traps.size());
    for (auto& t : traps) {
        Polygon p;
        p.outer = std::move(t);
        out.push_back(std::move(p));
    }
    // Each trapezoid lies in one merged polygon and takes its id and net.
    attributeByLocation(out, merged, checkThreads());
    deliver(out, *reporter, true);
}
