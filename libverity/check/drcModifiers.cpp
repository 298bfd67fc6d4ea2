/*
 * Defines the modifier flags, refuses sets that contradict each other, and prepares the inputs and
 * results of checks that involve edge layers. badModifiers looks at the flags and at the two
 * ranges held by the workspace. loadCheckLayer loads the polygons to check and, for a directed
 * edge layer, the segments that restrict the check. setEdgeOutput records on a result the source
 * layer that loadCheckLayer needs when that result becomes the input of a later check.
 */
#include "drcModifiers.h"

#include <bit>

#include "db_Registry.h"
#include "drcApi.h"
#include "drcApiSupport.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_SegmentSet.h"

// Some values coincide: none and lessthan are both 0, so neither can be tested with &. figA equals
// layer1, figB equals layer2, and fig is both bits together. stampErrors is the union of floating,
// multStamp and multConnect. A new flag needs a free bit and, if it joins a family, a change to
// that family's mask in the header.
extern const long long none = 0x0LL, lessthan = 0x0LL, samenet = 0x1LL, diffnet = 0x2LL, vertical = 0x4LL,
                       horizontal = 0x8LL, diagonal = 0x10LL, project = 0x20LL, parallel = 0x40LL, abut = 0x80LL,
                       not_equal = 0x100LL, equals = 0x200LL, greaterthan = 0x400LL, edges = 0x800LL,
                       output_only = 0x1000LL, opposite = 0x2000LL, layer1 = 0x4000LL, layer2 = 0x8000LL,
                       butting = 0x10000LL, coincident = 0x20000LL, outside = 0x40000LL, inside = 0x80000LL,
                       over = 0x100000LL, not_over = 0x200000LL, greaterorequal = 0x400000LL,
                       lessorequal = 0x800000LL, not_singular = 0x1000000LL, inner = 0x2000000LL,
                       whole_edge = 0x4000000LL, figA = 0x4000LL, figB = 0x8000LL, fig = 0xc000LL,
                       with_perp = 0x8000000LL, only_perp = 0x10000000LL, shielded = 0x20000000LL,
                       shieldedA = 0x40000000LL, shieldedB = 0x80000000LL, shieldCoin = 0x100000000LL,
                       corner = 0x200000000LL, cornerA = 0x400000000LL, cornerB = 0x800000000LL,
                       cornerToCorner = 0x1000000000LL, cornerToCorner45 = 0x2000000000LL,
                       cornerToCornerNot45 = 0x4000000000LL, cornerToEdge = 0x8000000000LL,
                       cornerToEdgeA = 0x10000000000LL, cornerToEdgeB = 0x20000000000LL,
                       notCorner = 0x40000000000LL, floatMultiStamp = 0x80000000000LL,
                       floating = 0x100000000000LL, multStamp = 0x200000000000LL, multConnect = 0x400000000000LL,
                       stampErrors = 0x700000000000LL, notParallel = 0x800000000000LL,
                       appLimit = 0x1000000000000LL, lengthLimit = 0x2000000000000LL,
                       lengthLimitA = 0x4000000000000LL, lengthLimitB = 0x8000000000000LL,
                       oppositeA = 0x10000000000000LL, oppositeB = 0x20000000000000LL,
                       edgesA = 0x40000000000000LL, edgesB = 0x80000000000000LL,
                       wholeEdges = 0x100000000000000LL, wholeEdgesA = 0x200000000000000LL,
                       wholeEdgesB = 0x400000000000000LL, gateMin = 0x800000000000000LL,
                       gateMax = 0x1000000000000000LL;

namespace {

bool moreThanOne(long long flags, long long mask)
{
    // std::popcount takes only unsigned types, hence the cast. corner | cornerA is 0x600000000,
    // two bits, so the result is true.
    return std::popcount(static_cast<unsigned long long>(flags & mask)) > 1;
}

bool refuse(const char* opName, const char* reason)
{
    db::msgNoPrompt("%s: %s\n", opName, reason);
    // Returns true so that badModifiers can report and refuse in one statement.
    return true;
}

} // namespace

// The tests run in order and stop at the first conflict, so a refused set gives one message even
// if it breaks several rules.
bool badModifiers(long long flags, const char* opName)
{
    using namespace drcModifierMask;
    if (moreThanOne(flags, corners))
        return refuse(opName, "only one corner modifier may be given");
    // shieldCoin lies outside this mask, so it may accompany any one of the three.
    if (moreThanOne(flags, shields))
        return refuse(opName, "only one of shielded, shieldedA and shieldedB may be given");
    if ((flags & with_perp) && (flags & only_perp))
        return refuse(opName, "with_perp and only_perp can't both be given");
    if (moreThanOne(flags, opposites))
        return refuse(opName, "only one of opposite, oppositeA and oppositeB may be given");
    if ((flags & parallel) && (flags & notParallel))
        return refuse(opName, "parallel and notParallel can't both be given");
    // A missing workspace counts as a range that was not set.
    if ((flags & appLimit) && !(g_workspace && g_workspace->m_appLimit.set))
        return refuse(opName, "appLimit needs a range from geomSetAppLimit");
    if ((flags & (lengthLimit | lengthLimitA | lengthLimitB)) && !(g_workspace && g_workspace->m_lengthLimit.set))
        return refuse(opName, "lengthLimit needs a range from geomSetLengthLimit");
    // figures covers the same bits as layer1 and layer2, so those are refused here too.
    if ((flags & edgeOutput) && (flags & figures))
        return refuse(opName, "the edge output flags and figA, figB and fig can't both be given");
    if ((flags & plainEdges) && (flags & wholeEdgeOutput))
        return refuse(opName, "edges and wholeEdges flags can't both be given");
    return false;
}

void setEdgeOutput(drcEdgeFile* result, long long flags, drcEdgeFile* a, drcEdgeFile* b)
{
    if (!result || !(flags & drcModifierMask::edgeOutput))
        return;
    result->setKind(efDirectedEdges);
    result->setMerged(true);
    const bool sideA = flags & (edgesA | wholeEdgesA);
    const bool sideB = flags & (edgesB | wholeEdgesB);
    const bool both = flags & (edges | wholeEdges);
    drcEdgeFile* chosen = nullptr;
    // A one-layer check names a. A two-layer check names a side only if the flags ask for that
    // side alone: edgesA gives a, while edges or edgesA | edgesB leaves the source null, since the
    // edges may come from either layer.
    if (!b)
        chosen = a;
    else if (!both && sideA && !sideB)
        chosen = a;
    else if (!both && sideB && !sideA)
        chosen = b;
    // A directed edge layer is replaced by its own source, which may be null; the result then has
    // no single source either.
    if (chosen && chosen->kind() == efDirectedEdges)
        chosen = chosen->source();
    result->setSource(chosen);
}

bool loadCheckLayer(drcEdgeFile* file, geom_EdgeLayer& layer, std::unique_ptr<geom_SegmentSet>& restriction)
{
    if (!file)
        return false;
    switch (file->kind()) {
    case efPolygons:
        // restriction is left as it was passed, so the caller should pass it empty if that is to
        // mean the whole layer.
        return file->load(&layer, false);
    case efDirectedEdges: {
        if (!file->source()) {
            drcPyError("Edge layer has no single source polygon layer to check");
            return false;
        }
        geom_EdgeLayer edgesOnly(-1, 4096, nullptr);
        // The edges go to a local layer and the source's polygons to the caller's, so the check
        // sees whole polygons.
        if (!file->load(&edgesOnly, false) || !file->source()->load(&layer, false))
            return false;
        auto set = std::make_unique<geom_SegmentSet>();
        set->addSegments(&edgesOnly);
        set->normalise();
        // Handed over only after both loads succeeded; a failure leaves the caller's restriction
        // unchanged.
        restriction = std::move(set);
        return true;
    }
    default:
        drcPyError("Edge layers from geomGetEdges can't be checked; use a directed edge layer");
        return false;
    }
}
