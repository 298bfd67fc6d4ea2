#include "geom_Boolean.h"

#include "geom_Attribution.h"
#include "geom_Deliver.h"
#include "geom_Parallel.h"
#include "geom_PolygonReporter.h"
#include "geom_Shapes.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>

using namespace prism_detail;

namespace {

std::atomic<int> s_checkThreads{1};

enum class Op { unite, intersect, subtract, exclusive };

Region combine(const geom_EdgeLayer& a, const geom_EdgeLayer& b, Op op, int threads)
{
    checkCoordinates(a);
    checkCoordinates(b);
    bool manhattan = isManhattan(a) && isManhattan(b);
    Shapes sa(manhattan), sb(manhattan);
    sa.addLayer(a);
    sb.addLayer(b);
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
    Region out = sa.region();
    Parts pa = partsOf(a, 0), pb = partsOf(b, 1);
    if (op == Op::unite)
        attributeByParts(out, {&pa, &pb}, threads);
    else if (op == Op::subtract)
        attributeByOverlap(out, {&pa}, threads);
    else
        attributeByOverlap(out, {&pa, &pb}, threads);
    return out;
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
    checkCoordinates(*layer);
    Shapes s(isManhattan(*layer));
    s.addLayer(*layer);
    Region out = s.region();
    Parts parts = partsOf(*layer, 0);
    attributeByParts(out, {&parts}, checkThreads());
    deliver(out, *reporter, nets);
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
    // Overlap of parts i < j: each part against the union of the later
    // parts whose boxes share area with it; the pieces are united at the end.
    std::vector<Region> pieces(parts.size());
    int threads = checkThreads();
    std::vector<std::vector<unsigned>> later(parts.size());
    {
        // Candidates by a sort on the left edge: fine for the layers rule
        // decks give, and the same for every thread count.
        std::vector<unsigned> order(parts.size());
        for (unsigned i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](unsigned p, unsigned q) { return parts[p].box.x1 < parts[q].box.x1; });
        for (std::size_t oi = 0; oi < order.size(); ++oi) {
            const geom_Rect& bi = parts[order[oi]].box;
            for (std::size_t oj = oi + 1; oj < order.size() && parts[order[oj]].box.x1 < bi.x2; ++oj) {
                const geom_Rect& bj = parts[order[oj]].box;
                if (std::min(bi.y2, bj.y2) > std::max(bi.y1, bj.y1) && std::min(bi.x2, bj.x2) > bj.x1) {
                    unsigned p = std::min(order[oi], order[oj]), q = std::max(order[oi], order[oj]);
                    later[p].push_back(q);
                }
            }
        }
    }
    prism_detail::parallelFor(parts.size(), threads, [&](std::size_t i) {
        if (later[i].empty())
            return;
        Shapes own(manhattan);
        for (std::size_t r = 0; r < parts[i].rings.size(); ++r)
            own.addRing(parts[i].rings[r].data(), parts[i].rings[r].size(), r != 0);
        // Each later part on its own: their union would let a part's holes
        // cancel another part's area.
        Shapes merged(manhattan);
        for (unsigned j : later[i]) {
            Shapes one(manhattan);
            for (std::size_t r = 0; r < parts[j].rings.size(); ++r)
                one.addRing(parts[j].rings[r].data(), parts[j].rings[r].size(), r != 0);
            for (const auto& poly : one.region())
                merged.addPolygon(poly);
        }
        own.intersect(merged);
        pieces[i] = own.region();
    });
    Shapes all(manhattan);
    for (const auto& region : pieces)
        for (const auto& poly : region)
            all.addPolygon(poly);
    Region out = all.region();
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
