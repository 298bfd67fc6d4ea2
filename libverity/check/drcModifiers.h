#pragma once

// The check modifiers: 64-bit flags that a rule deck ORs together and passes
// to selections, checks and edge operations. The values are part of the rule
// deck's interface. libverity acts on some of them itself (reporter, edge
// operations, comparisons); the rest pass to the engine unchanged.

#include <memory>

class drcEdgeFile;
class geom_EdgeLayer;
class geom_SegmentSet;

extern const long long none, lessthan, samenet, diffnet, vertical, horizontal, diagonal, project, parallel, abut,
    not_equal, equals, greaterthan, edges, output_only, opposite, layer1, layer2, butting, coincident, outside,
    inside, over, not_over, greaterorequal, lessorequal, not_singular, inner, whole_edge, figA, figB, fig, with_perp,
    only_perp, shielded, shieldedA, shieldedB, shieldCoin, corner, cornerA, cornerB, cornerToCorner,
    cornerToCorner45, cornerToCornerNot45, cornerToEdge, cornerToEdgeA, cornerToEdgeB, notCorner, floatMultiStamp,
    floating, multStamp, multConnect, stampErrors, notParallel, appLimit, lengthLimit, lengthLimitA, lengthLimitB,
    oppositeA, oppositeB, edgesA, edgesB, wholeEdges, wholeEdgesA, wholeEdgesB, gateMin, gateMax;

// Family masks.
namespace drcModifierMask {
constexpr long long corners = 0x7fe00000000LL;
constexpr long long shields = 0xe0000000LL;
constexpr long long opposites = 0x30000000002000LL;
constexpr long long edgeOutput = 0x7c0000000000800LL;
constexpr long long plainEdges = 0xc0000000000800LL;
constexpr long long wholeEdgeOutput = edgeOutput & ~plainEdges;
constexpr long long figures = 0xc000LL;
} // namespace drcModifierMask

// True when the set is refused; the reason has been reported.
bool badModifiers(long long flags, const char* opName);
// Makes a check's result a directed edge layer naming its source, when an
// edge-output flag is given; b is null for one-layer checks.
void setEdgeOutput(drcEdgeFile* result, long long flags, drcEdgeFile* a, drcEdgeFile* b);
// Loads one input of a check, with the edges it is restricted to.
bool loadCheckLayer(drcEdgeFile* file, geom_EdgeLayer& layer, std::unique_ptr<geom_SegmentSet>& restriction);
