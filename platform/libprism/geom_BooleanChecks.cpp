// The edge-pair checks of one and two layers: spacing, width, notch,
// margin, overlap, enclosure and extension, over the edge model of
// geom_CheckEdges.

#include "geom_Boolean.h"

#include "geom_CheckEdges.h"
#include "geom_SegmentSet.h"

using namespace prism_detail;

namespace prism_detail {

// One layer: every pair of the scope with both edges on the given sides.
std::vector<Found> oneLayerPairs(const geom_EdgeLayer& a, const geom_SegmentSet* restriction, int value,
                                 long long flags, Scope scope, int side, bool nets, const geom_Range& lengthRange,
                                 const geom_Range& appRange, int threads)
{
    if (!nets)
        flags &= ~(bits::samenet | bits::diffnet);
    std::shared_ptr<const CheckLayer> layer =
        checkLayerOf(a, layerOptions(restriction, flags, (flags & bits::lengthLimits) != 0, lengthRange), threads);
    PairSearch search;
    search.scope = scope;
    search.adjacent = (flags & bits::abut) != 0;
    search.nets = nets;
    return findPairs(*layer, nullptr, search, pairSpec(side, side, false, value, flags, appRange), threads);
}

} // namespace prism_detail

void geom_Boolean::dropKeptCheckLayer()
{
    prism_detail::dropKeptCheckLayer();
}

bool geom_Boolean::keepCheckLayer(const geom_EdgeLayer* a, unsigned long long alongside)
{
    needs(a, "layer");
    if (a->contentTag == 0)
        return false;
    const geom_Range none;
    checkLayerOf(*a, layerOptions(nullptr, 0, false, none), checkThreads(), alongside);
    return prism_detail::keepsCheckLayerOf(a->contentTag, a->regionForm);
}

bool geom_Boolean::keepsCheckLayerOf(unsigned long long tag, bool regionForm)
{
    return prism_detail::keepsCheckLayerOf(tag, regionForm);
}

void geom_Boolean::Space(const geom_EdgeLayer* a, int space, long long flags, const geom_SegmentSet* restrictA,
                         geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    deliverPairs(oneLayerPairs(*a, restrictA, space, flags, Scope::otherPolygon, -1, true, m_lengthLimit, m_appLimit,
                               checkThreads()),
                 *reporter);
}

void geom_Boolean::Notch(const geom_EdgeLayer* a, int notch, long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    deliverPairs(oneLayerPairs(*a, nullptr, notch, flags, Scope::samePolygon, -1, false, m_lengthLimit, m_appLimit,
                               checkThreads()),
                 *reporter);
}

void geom_Boolean::Margin(const geom_EdgeLayer* a, int space, long long flags, geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    deliverPairs(oneLayerPairs(*a, nullptr, space, flags, Scope::anyPolygon, -1, true, m_lengthLimit, m_appLimit,
                               checkThreads()),
                 *reporter);
}

void geom_Boolean::Width(const geom_EdgeLayer* a, int width, long long flags, const geom_SegmentSet* restrictA,
                         geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(reporter, "reporter");
    deliverPairs(oneLayerPairs(*a, restrictA, width, flags, Scope::samePolygon, 1, false, m_lengthLimit, m_appLimit,
                               checkThreads()),
                 *reporter);
}

namespace prism_detail {

// Two layers: pairs (e of a, f of b) with f on eSide of e and e on fSide of f.
std::vector<Found> twoLayerPairs(const CheckLayer& a, const CheckLayer& b, int value, long long flags, int eSide,
                                 int fSide, bool sameWay, const geom_Range& appRange, int threads)
{
    PairSearch search;
    search.scope = Scope::twoLayers;
    search.nets = true;
    return findPairs(a, &b, search, pairSpec(eSide, fSide, sameWay, value, flags, appRange), threads);
}

} // namespace prism_detail

namespace {

// The options of a check's two layers.
std::array<CheckLayerOptions, 2> twoOptions(const geom_SegmentSet* ra, const geom_SegmentSet* rb, long long flags,
                                            const geom_Range& lengthRange)
{
    bool both = flags & bits::lengthLimit;
    return {layerOptions(ra, flags, both || (flags & bits::lengthLimitA), lengthRange),
            layerOptions(rb, flags, both || (flags & bits::lengthLimitB), lengthRange)};
}

struct TwoLayers {
    CheckLayer a, b;
};

TwoLayers buildTwo(const geom_EdgeLayer& a, const geom_EdgeLayer& b, const geom_SegmentSet* ra,
                   const geom_SegmentSet* rb, long long flags, const geom_Range& lengthRange, int threads)
{
    const auto options = twoOptions(ra, rb, flags, lengthRange);
    return {buildCheckLayer(a, options[0], threads), buildCheckLayer(b, options[1], threads)};
}

// The same for checks that only read the layers: without restriction or
// filters a layer's edges are those kept for its content, each kept beside
// the other's, so that checks of the same layers one after another build
// them once, and the layers may be stand-ins.
struct SharedTwoLayers {
    std::shared_ptr<const CheckLayer> a, b;
};

SharedTwoLayers sharedTwo(const geom_EdgeLayer& a, const geom_EdgeLayer& b, const geom_SegmentSet* ra,
                          const geom_SegmentSet* rb, long long flags, const geom_Range& lengthRange, int threads)
{
    const auto options = twoOptions(ra, rb, flags, lengthRange);
    SharedTwoLayers t;
    t.a = checkLayerOf(a, options[0], threads, b.contentTag);
    t.b = checkLayerOf(b, options[1], threads, a.contentTag);
    return t;
}

// Hands a two-layer check's pairs over; when they are more than one piece
// the layers' edges go first, those the engine keeps included: the markers
// and shapes a reporter makes of many pairs outgrow the edges, which are
// then not held beside them. A later check of the same layers builds its
// edges again.
template <class Layers>
void deliverWithoutEdges(Layers& layers, std::vector<Found>&& found, geom_CheckReporter& reporter)
{
    if (found.size() > kDeliveredPiece) {
        layers = {};
        dropKeptCheckLayer();
    }
    deliverPairs(std::move(found), reporter);
}

} // namespace

void geom_Boolean::Space2(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int space, long long flags,
                          const geom_SegmentSet* restrictA, const geom_SegmentSet* restrictB,
                          geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    SharedTwoLayers t = sharedTwo(*a, *b, restrictA, restrictB, flags, m_lengthLimit, checkThreads());
    deliverWithoutEdges(t, twoLayerPairs(*t.a, *t.b, space, flags, -1, -1, false, m_appLimit, checkThreads()),
                        *reporter);
}

void geom_Boolean::Overlap(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int value, long long flags,
                           geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    SharedTwoLayers t = sharedTwo(*a, *b, nullptr, nullptr, flags, m_lengthLimit, checkThreads());
    deliverWithoutEdges(t, twoLayerPairs(*t.a, *t.b, value, flags, 1, 1, false, m_appLimit, checkThreads()),
                        *reporter);
}

void geom_Boolean::Enclose(const geom_EdgeLayer* outer, const geom_EdgeLayer* inner, int value, long long flags,
                           const geom_SegmentSet* restrictOuter, const geom_SegmentSet* restrictInner,
                           geom_CheckReporter* reporter)
{
    needs(outer, "layer"), needs(inner, "layer"), needs(reporter, "reporter");
    SharedTwoLayers t = sharedTwo(*outer, *inner, restrictOuter, restrictInner, flags, m_lengthLimit, checkThreads());
    // Inner edges wholly outside the outer layer never face an outer edge
    // from its inside; an inner edge crossing the boundary is measured whole.
    deliverWithoutEdges(t, twoLayerPairs(*t.a, *t.b, value, flags, 1, -1, true, m_appLimit, checkThreads()),
                        *reporter);
}

void geom_Boolean::Extension(const geom_EdgeLayer* a, const geom_EdgeLayer* b, int value, long long flags,
                             const geom_SegmentSet* restrictA, const geom_SegmentSet* restrictB,
                             geom_CheckReporter* reporter)
{
    needs(a, "layer"), needs(b, "layer"), needs(reporter, "reporter");
    TwoLayers t = buildTwo(*a, *b, restrictA, restrictB, flags, m_lengthLimit, checkThreads());
    geom_SegmentSet outside, inside;
    GetEdge(piecesAsSet(t.a), nullptr, b, geom_EdgeRelation::outside, outside);
    GetEdge(piecesAsSet(t.b), nullptr, a, geom_EdgeRelation::inside, inside);
    setPieces(t.a, outside);
    setPieces(t.b, inside);
    deliverWithoutEdges(t, twoLayerPairs(t.a, t.b, value, flags, 1, -1, true, m_appLimit, checkThreads()),
                        *reporter);
}
