#include "geom_Boolean.h"

#include "geom_Attribution.h"
#include "geom_BoxGrid.h"
#include "geom_Deliver.h"
#include "geom_Octilinear.h"
#include "geom_Parallel.h"
#include "geom_PolygonReporter.h"
#include "geom_RegionStore.h"
#include "geom_Shapes.h"
#include "geom_TiledGroup.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <functional>
#include <memory>
#include <tuple>
#include <stdexcept>
#include <string>

using namespace prism_detail;

namespace {

std::atomic<int> s_checkThreads{1};

using Op = SetOp;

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

// A part's box; false for a part without points.
bool partBox(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part, GridBox& box)
{
    box = {INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    const auto& rings = layer.rings();
    for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri)
        for (unsigned i = rings[ri].first; i <= rings[ri].last; ++i) {
            box.x1 = std::min(box.x1, layer.x[i]), box.y1 = std::min(box.y1, layer.y[i]);
            box.x2 = std::max(box.x2, layer.x[i]), box.y2 = std::max(box.y2, layer.y[i]);
        }
    return box.x1 <= box.x2;
}

bool ringsManhattan(const std::vector<Ring>& rings)
{
    return std::all_of(rings.begin(), rings.end(), ringManhattan);
}

// One side's parts into a set. Into a slanted set, the axis-parallel parts
// go merged by the axis-parallel set first: wires crossing each other have
// no crossing left to find in the slanted sweep, which costs far more per
// crossing.
void addSide(Shapes& set, const Parts& parts)
{
    if (set.manhattan()) {
        for (const PartInfo& p : parts)
            set.addPart(p.rings);
        return;
    }
    Shapes straight(true);
    bool any = false;
    for (const PartInfo& p : parts) {
        if (ringsManhattan(p.rings)) {
            straight.addPart(p.rings);
            any = true;
        } else {
            set.addPart(p.rings);
        }
    }
    if (any)
        for (const Polygon& poly : straight.region())
            set.addPolygon(poly);
}

// The parts as the 45-degree set takes them: the axis-parallel ones merged
// first by the axis-parallel set, as the general set takes them too. Copies
// of a wire lying on one another, and wires crossing wires, leave edges
// that run only from crossing to crossing, so the set's lattice test does
// not meet every long edge beside every other. A merged polygon touching
// itself at a point, which the set refuses, goes in as its rectangles.
// With fewer than two axis-parallel parts there is nothing to merge: the
// parts themselves are given back, not a copy of every ring (most groups of
// a slanted layout have none), else `merged` filled.
const Parts& straightMerged(const Parts& parts, Parts& merged)
{
    std::vector<char> isStraight(parts.size());
    std::size_t straightCount = 0;
    for (std::size_t k = 0; k < parts.size(); ++k)
        straightCount += isStraight[k] = ringsManhattan(parts[k].rings);
    if (straightCount < 2)
        return parts;
    Parts& out = merged;
    out.clear();
    Shapes straight(true);
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (isStraight[k])
            straight.addPart(parts[k].rings);
        else
            out.push_back(parts[k]);
    }
    auto simple = [](const Ring& r) { return ringIsSimple(r.data(), r.size()); };
    for (Polygon& poly : straight.region()) {
        if (simple(poly.outer) && std::all_of(poly.holes.begin(), poly.holes.end(), simple)) {
            PartInfo part{};
            part.rings.push_back(std::move(poly.outer));
            for (Ring& hole : poly.holes)
                part.rings.push_back(std::move(hole));
            out.push_back(std::move(part));
            continue;
        }
        Shapes alone(true);
        alone.addPolygon(poly);
        for (Ring& rect : alone.trapezoids(true)) {
            PartInfo piece{};
            piece.rings.push_back(std::move(rect));
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// Through the 45-degree set, the axis-parallel parts merged first; false
// when the set refuses the group.
bool octilinearMerged(const Parts& pa, const Parts& pb, Op op, Region& out)
{
    if (!partsOctilinear(pa) || !partsOctilinear(pb))
        return false;
    Parts mergedA, mergedB;
    return octilinearCombine(straightMerged(pa, mergedA), straightMerged(pb, mergedB), op, out);
}

// One group's region, ids not yet given: through the axis-parallel set when
// every edge of the group is axis-parallel, else through the 45-degree set
// when every edge runs at a multiple of 45 degrees and that set's region is
// the general set's, else through the general set.
Region combineParts(const Parts& pa, const Parts& pb, Op op)
{
    bool manhattan = true;
    for (const Parts* parts : {&pa, &pb})
        for (const PartInfo& p : *parts)
            manhattan = manhattan && ringsManhattan(p.rings);
    Region out;
    if (!manhattan && octilinearMerged(pa, pb, op, out))
        return out;
    Shapes sa(manhattan), sb(manhattan);
    addSide(sa, pa);
    addSide(sb, pb);
    apply(sa, sb, op);
    return sa.region();
}

// A group's region where only an exact one will do (a tile of a group):
// false when an edge is slanted and the 45-degree set refuses the group.
bool combineExactly(const Parts& pa, const Parts& pb, Op op, Region& out)
{
    bool manhattan = true;
    for (const Parts* parts : {&pa, &pb})
        for (const PartInfo& p : *parts)
            manhattan = manhattan && ringsManhattan(p.rings);
    if (manhattan) {
        out = combineParts(pa, pb, op);
        return true;
    }
    return octilinearMerged(pa, pb, op, out);
}

// Whether one ring of four points is one through the four corners of its
// box: then its area is its box. Four axis-parallel edges may also run out
// and back along a line, covering nothing.
bool ringIsBox(const geom_Point* p, const geom_Rect& b)
{
    if (b.x1 >= b.x2 || b.y1 >= b.y2)
        return false;
    int corners = 0;
    for (int i = 0; i < 4; ++i) {
        if ((p[i].x != b.x1 && p[i].x != b.x2) || (p[i].y != b.y1 && p[i].y != b.y2))
            return false;
        corners |= 1 << ((p[i].x == b.x2 ? 1 : 0) + (p[i].y == b.y2 ? 2 : 0));
    }
    return corners == 15;
}

// Whether a part is one axis-parallel ring of four points: a rectangle of
// the other layer, cut to the own parts' box before it is combined.
bool partIsRectangle(const PartInfo& part)
{
    return part.rings.size() == 1 && part.rings[0].size() == 4 && ringsManhattan(part.rings);
}

// What deciding whether a part of the other layer may be dropped needs.
struct CoverCandidate {
    geom_Rect box; // cut to the own parts' box where the part is a rectangle
    int id;
    unsigned storage;
    geom_Net* net;
    bool straight; // every edge axis-parallel
    bool isBox;    // its area is its box
};

// Marks the other layer's parts (one layer's, as cut to the own parts'
// box) that can change neither the region nor the ids and nets: an
// axis-parallel part whose box lies inside a box-shaped part read before it
// in the order attribution reads them (id, then storage). The union keeps
// the same area (axis-parallel parts are merged before any set takes them,
// so the sets see the same edges), and every polygon sharing area with the
// dropped part shares it with the earlier one first. A part with a net
// inside a box without one is kept: it may still name the polygon's net.
// Cut to the own parts' box, copies of a wire lying on one another and
// wires crossing the whole box are such parts: the dozens of wires over a
// via leave one. Only the first few kept boxes are tried against each part,
// so the work stays linear in the parts.
std::vector<char> coveredParts(const std::vector<CoverCandidate>& parts)
{
    std::vector<char> dropped(parts.size(), 0);
    if (parts.size() < 2)
        return dropped;
    std::vector<unsigned> order(parts.size());
    for (unsigned k = 0; k < order.size(); ++k)
        order[k] = k;
    std::sort(order.begin(), order.end(), [&](unsigned i, unsigned j) {
        return std::tie(parts[i].id, parts[i].storage) < std::tie(parts[j].id, parts[j].storage);
    });
    constexpr std::size_t kMostBoxes = 32;
    std::vector<unsigned> boxes;
    for (unsigned k : order) {
        const CoverCandidate& part = parts[k];
        if (!part.straight)
            continue;
        const geom_Rect& b = part.box;
        for (unsigned c : boxes) {
            const CoverCandidate& cover = parts[c];
            const geom_Rect& cb = cover.box;
            if (cb.x1 <= b.x1 && b.x2 <= cb.x2 && cb.y1 <= b.y1 && b.y2 <= cb.y2 && (cover.net || !part.net)) {
                dropped[k] = 1;
                break;
            }
        }
        if (!dropped[k] && boxes.size() < kMostBoxes && part.isBox)
            boxes.push_back(k);
    }
    return dropped;
}

// The other layer's parts, already cut, without those coveredParts marks.
void dropCovered(Parts& parts)
{
    std::vector<CoverCandidate> candidates;
    candidates.reserve(parts.size());
    for (const PartInfo& p : parts) {
        const bool rectangle = partIsRectangle(p);
        candidates.push_back({p.box, p.id, p.storage, p.net, rectangle || ringsManhattan(p.rings),
                              rectangle && ringIsBox(p.rings[0].data(), p.box)});
    }
    const std::vector<char> dropped = coveredParts(candidates);
    std::size_t kept = 0;
    for (std::size_t k = 0; k < parts.size(); ++k)
        if (!dropped[k]) {
            if (kept != k)
                parts[kept] = std::move(parts[k]);
            ++kept;
        }
    parts.resize(kept);
}

// The other layer's parts as they are combined beside own parts: a
// rectangle (a wire) is cut to the own parts' box, where all of the result
// lies: a wire under many groups would otherwise bring its crossings with
// every other wire far away into each of them. Clamping its corners keeps
// its orientation; one that only touches the box shares no area with it.
// Parts another covers are dropped.
void partsBeside(const Parts& pOwn, Parts& pOther)
{
    geom_Rect reach{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const PartInfo& p : pOwn)
        reach = {std::min(reach.x1, p.box.x1), std::min(reach.y1, p.box.y1), std::max(reach.x2, p.box.x2),
                 std::max(reach.y2, p.box.y2)};
    std::size_t kept = 0;
    for (PartInfo& part : pOther) {
        if (partIsRectangle(part)) {
            for (geom_Point& p : part.rings[0]) {
                p.x = std::clamp(p.x, reach.x1, reach.x2);
                p.y = std::clamp(p.y, reach.y1, reach.y2);
            }
            part.box = {std::clamp(part.box.x1, reach.x1, reach.x2), std::clamp(part.box.y1, reach.y1, reach.y2),
                        std::clamp(part.box.x2, reach.x1, reach.x2), std::clamp(part.box.y2, reach.y1, reach.y2)};
            if (part.box.x1 >= part.box.x2 || part.box.y1 >= part.box.y2)
                continue;
        }
        if (&pOther[kept] != &part)
            pOther[kept] = std::move(part);
        ++kept;
    }
    pOther.resize(kept);
    dropCovered(pOther);
}

// The polygons of own parts beside the other layer's parts near them (as
// partsBeside leaves those), attributed among those parts unless the
// caller attributes them later (`attributed` false), appended to into;
// with exact, false when they cannot be made exact (see combineExactly).
bool combineBeside(Parts& pOwn, Parts& pOther, Op op, bool ownIsA, bool exact, bool attributed, Region& into)
{
    partsBeside(pOwn, pOther);
    if (op == Op::intersect && pOther.empty())
        return true;
    const Parts& pa = ownIsA ? pOwn : pOther;
    const Parts& pb = ownIsA ? pOther : pOwn;
    Region out;
    if (!exact)
        out = combineParts(pa, pb, op);
    else if (!combineExactly(pa, pb, op, out))
        return false;
    if (attributed)
        attribute(out, op, pa, pb, 1);
    for (Polygon& poly : out)
        into.push_back(std::move(poly));
    return true;
}

// Parts whose boxes, a unit wider, neither overlap nor touch share no area
// and give polygons apart (the general set snaps a crossing or bends an edge
// only within a unit of a vertex), so each group of touching parts of both
// layers is combined and attributed on its own, on the threads, each in the
// cheapest set that gives its region (of layers whose slanted edges run at
// 45 degrees, only the groups where a merge bent an edge or diagonals cross
// between lattice points take the general set). One sweep over
// whole layers keeps as many edges in its scan line as a row of the layout
// has, and its time per edge grows with the layers; a group's sweep stays
// small.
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
        Region out = combineParts(pa, pb, op);
        attribute(out, op, pa, pb, 1);
        for (auto& poly : out)
            into.push_back(std::move(poly));
    });
}

// An intersection lies inside both layers and a difference inside the first,
// so each result polygon lies inside one touching group of such a layer (the
// own layer): each group is combined with only the parts of the other layer
// whose boxes, a unit wider, meet one of its parts' boxes, and attributed
// among those parts. Where the other layer's parts join everything into one
// group (long wires under many small vias), the own layer's groups stay
// small, and a group whose parts all run axis-parallel takes the
// axis-parallel set even where some other group needs the slanted one.
// Where the own layer's pieces lie thick, they chain into a group spanning
// the layout, which, where its edges run axis-parallel, is cut into tiles
// (geom_TiledGroup.h), each beside the
// other layer's parts meeting it.
// Gives false, doing nothing, when the own layer is one group that is not
// tiled (too small, or some tile not exact) or when the other layer's parts
// would be taken, counted by their points, more than a few times over (a
// large polygon near many groups): one sweep is then cheaper.
bool combineByOwnGroups(const geom_EdgeLayer& a, const geom_EdgeLayer& b, Op op, bool ownIsA, int threads,
                        RegionStore& store)
{
    const geom_EdgeLayer& own = ownIsA ? a : b;
    const geom_EdgeLayer& other = ownIsA ? b : a;
    const geom_EdgeLayer* const ownLayers[] = {&own};
    const PartGroups groups = touchingGroups(ownLayers, threads);
    // The own layer in one group gains nothing from the search unless that
    // group is tiled: a mesh of wires with the other layer's pieces cut out
    // of it is otherwise one sweep over both layers whole.
    const bool single = groups.size() == 1;
    if (groups.size() == 0 || (single && groups[0].size() <= groupTiling().tiledFrom))
        return false;
    const auto& ownParts = own.parts();
    const auto& otherParts = other.parts();
    // The other layer's parts with points, in a grid by their boxes: each
    // part's box, points and whether it runs axis-parallel found on the
    // threads, the parts without points dropped after in part order.
    struct OtherPart {
        GridBox box;
        std::size_t points;
        bool present, octilinear, straight, rectangle, isBox;
    };
    FillVector<OtherPart> scanned(otherParts.size());
    parallelFor(otherParts.size(), threads, [&](std::size_t k) {
        OtherPart& o = scanned[k];
        o.present = partBox(other, otherParts[k], o.box);
        o.points = 0;
        o.octilinear = o.straight = true;
        for (unsigned ri = otherParts[k].firstRing; ri <= otherParts[k].lastRing; ++ri) {
            const auto& ring = other.rings()[ri];
            o.points += ring.last - ring.first + 1;
            for (unsigned i = ring.first; i <= ring.last && o.octilinear; ++i) {
                const unsigned j = i == ring.last ? ring.first : i + 1;
                const long long dx = (long long)other.x[j] - other.x[i], dy = (long long)other.y[j] - other.y[i];
                o.octilinear = dx == 0 || dy == 0 || dx == dy || dx == -dy;
                o.straight = o.straight && (dx == 0 || dy == 0);
            }
        }
        o.straight = o.straight && o.octilinear;
        o.rectangle = o.straight && o.points == 4 && otherParts[k].firstRing == otherParts[k].lastRing;
        o.isBox = false;
        if (o.rectangle) {
            const unsigned first = other.rings()[otherParts[k].firstRing].first;
            geom_Point corners[4];
            for (unsigned i = 0; i < 4; ++i)
                corners[i] = {other.x[first + i], other.y[first + i]};
            o.isBox = ringIsBox(corners, {o.box.x1, o.box.y1, o.box.x2, o.box.y2});
        }
    }, 4096);
    std::size_t presentCount = 0;
    for (const OtherPart& o : scanned)
        presentCount += o.present;
    std::vector<unsigned> present;
    std::vector<std::size_t> pointsOf;
    std::vector<char> octilinearOf;
    // What dropping covered parts reads of each (coveredParts).
    struct PresentPart {
        geom_Rect box;
        bool straight, rectangle, isBox;
    };
    std::vector<PresentPart> presentParts;
    presentParts.reserve(presentCount);
    GridBoxes gridBoxes(presentCount);
    present.reserve(presentCount);
    pointsOf.reserve(presentCount);
    octilinearOf.reserve(presentCount);
    std::size_t otherPoints = 0;
    for (unsigned k = 0; k < otherParts.size(); ++k) {
        const OtherPart& o = scanned[k];
        if (!o.present)
            continue;
        gridBoxes[present.size()] = o.box;
        present.push_back(k);
        pointsOf.push_back(o.points);
        octilinearOf.push_back(o.octilinear);
        presentParts.push_back({{o.box.x1, o.box.y1, o.box.x2, o.box.y2}, o.straight, o.rectangle, o.isBox});
        otherPoints += o.points;
    }
    FillVector<OtherPart>().swap(scanned);
    const BoxGrid grid(std::move(gridBoxes), 2, threads);
    // The groups to tile, with their parts and tiles; the tiles' near parts
    // are those meeting the tile, one search a tile.
    struct Tiled {
        Parts own, pieces, otherPieces;
        std::vector<GroupTile> tiles;
    };
    std::vector<std::unique_ptr<Tiled>> tiled(groups.size());
    std::vector<std::size_t> taken(groups.size(), 0);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].size() <= groupTiling().tiledFrom)
            continue;
        auto t = std::make_unique<Tiled>();
        // Only a group whose edges, and those of the other layer's parts near
        // it, all run at multiples of 45 degrees is tiled: clipping makes
        // lattice points only, and its tiles and the joins across the cuts
        // go through the exact axis-parallel or 45-degree set. A cut adds
        // corners, and a falling edge within a unit of one would send a
        // slanted tile to the general set, which bends the edge there: the
        // tiling is then given up below and the group taken whole.
        for (unsigned k : groups[g])
            t->own.push_back(partInfoOf(own, ownParts[k], ownIsA ? 0 : 1, k));
        bool octilinear = partsOctilinear(t->own);
        if (!octilinear)
            continue;
        t->pieces = groupPieces(t->own, threads);
        t->tiles = groupTiles(t->pieces, groupTiling().perTile);
        parallelFor(t->tiles.size(), threads, [&](std::size_t i) {
            GroupTile& tile = t->tiles[i];
            grid.query(tile.box.x1, tile.box.y1, tile.box.x2, tile.box.y2, tile.other);
            std::sort(tile.other.begin(), tile.other.end());
        }, 16);
        for (const GroupTile& tile : t->tiles)
            for (unsigned h : tile.other) {
                taken[g] += pointsOf[h];
                octilinear = octilinear && octilinearOf[h];
            }
        if (!octilinear) {
            taken[g] = 0;
            continue;
        }
        // Where the tiles would take the other layer's parts near the group
        // more than twice over (the wires over a group of small pieces come
        // into every tile they cross, as many times over as the tiles
        // shrink), they take its area as they take the group's
        // (groupPieces); else its parts as they are.
        std::vector<unsigned> nearTiles;
        for (const GroupTile& tile : t->tiles)
            nearTiles.insert(nearTiles.end(), tile.other.begin(), tile.other.end());
        const std::size_t copies = nearTiles.size();
        std::sort(nearTiles.begin(), nearTiles.end());
        nearTiles.erase(std::unique(nearTiles.begin(), nearTiles.end()), nearTiles.end());
        if (copies <= 2 * nearTiles.size()) {
            tiled[g] = std::move(t);
            continue;
        }
        Parts nearParts;
        nearParts.reserve(nearTiles.size());
        for (unsigned h : nearTiles)
            nearParts.push_back(partInfoOf(other, otherParts[present[h]], ownIsA ? 1 : 0, present[h]));
        t->otherPieces = groupPieces(nearParts, threads);
        GridBoxes pieceBoxes(t->otherPieces.size());
        for (std::size_t i = 0; i < t->otherPieces.size(); ++i) {
            const geom_Rect& b = t->otherPieces[i].box;
            pieceBoxes[i] = {b.x1, b.y1, b.x2, b.y2};
        }
        const BoxGrid pieceGrid(std::move(pieceBoxes), 1, threads);
        parallelFor(t->tiles.size(), threads, [&](std::size_t i) {
            GroupTile& tile = t->tiles[i];
            tile.other.clear();
            pieceGrid.query(tile.box.x1, tile.box.y1, tile.box.x2, tile.box.y2, tile.other);
            std::sort(tile.other.begin(), tile.other.end());
        }, 16);
        tiled[g] = std::move(t);
    }
    if (single && !tiled[0])
        return false;
    // Each other group's near parts of the other layer (indices into present).
    std::vector<std::vector<unsigned>> near(groups.size());
    auto findNear = [&](std::size_t g) {
        std::vector<unsigned> hits;
        for (unsigned k : groups[g]) {
            GridBox box;
            if (partBox(own, ownParts[k], box))
                grid.query(box.x1 - 1LL, box.y1 - 1LL, box.x2 + 1LL, box.y2 + 1LL, hits);
        }
        std::sort(hits.begin(), hits.end());
        hits.erase(std::unique(hits.begin(), hits.end()), hits.end());
        near[g] = std::move(hits);
    };
    parallelFor(groups.size(), threads, [&](std::size_t g) {
        if (tiled[g])
            return;
        findNear(g);
        for (unsigned h : near[g])
            taken[g] += pointsOf[h];
    }, 256);
    std::size_t total = 0;
    for (std::size_t t : taken)
        total += t;
    // Wires under a few vias each are taken a few dozen times at most; a
    // large polygon near many groups, once per group.
    constexpr std::size_t kTimesOver = 32;
    if (total > kTimesOver * (otherPoints + own.numEdges) + 4096)
        return false;
    const TiledCombine how{
        [&](unsigned h) { return partInfoOf(other, otherParts[present[h]], ownIsA ? 1 : 0, present[h]); },
        [&](const geom_Rect& box, std::vector<unsigned>& hits) { grid.query(box.x1, box.y1, box.x2, box.y2, hits); },
        [&](Parts& pOwn, Parts& pOther, Region& out) {
            return combineBeside(pOwn, pOther, op, ownIsA, true, false, out);
        },
        [](const Parts& pOwn, Parts& pOther) { partsBeside(pOwn, pOther); },
        [&](Region& out, const Parts& pOwn, const Parts& pOther, int on) {
            attribute(out, op, ownIsA ? pOwn : pOther, ownIsA ? pOther : pOwn, on);
        },
        op == Op::subtract && ownIsA};
    std::vector<Region> tiledRegions(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g)
        if (tiled[g] && !combineTiles(tiled[g]->pieces, tiled[g]->otherPieces, tiled[g]->own, tiled[g]->tiles, how, threads,
                                     tiledRegions[g])) {
            if (single)
                return false;
            tiled[g].reset();
            findNear(g);
        }
    store = storeOfItems(groups.size(), threads, [&](std::size_t g, Region& into) {
        if (tiled[g]) {
            into = std::move(tiledRegions[g]);
            return;
        }
        // Nothing to intersect with; a difference with nothing near is the
        // group merged, as the combination below gives it.
        if (op == Op::intersect && near[g].empty())
            return;
        Parts pOwn, pOther;
        geom_Rect reach{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
        for (unsigned k : groups[g]) {
            pOwn.push_back(partInfoOf(own, ownParts[k], ownIsA ? 0 : 1, k));
            const geom_Rect& b = pOwn.back().box;
            reach = {std::min(reach.x1, b.x1), std::min(reach.y1, b.y1), std::max(reach.x2, b.x2),
                     std::max(reach.y2, b.y2)};
        }
        // The near parts that combineBeside would drop as covered, found
        // from their boxes before their points are read: under a mesh of
        // wires most of them are.
        std::vector<CoverCandidate> candidates;
        candidates.reserve(near[g].size());
        for (unsigned h : near[g]) {
            const PresentPart& o = presentParts[h];
            geom_Rect box = o.box;
            if (o.rectangle)
                box = {std::clamp(box.x1, reach.x1, reach.x2), std::clamp(box.y1, reach.y1, reach.y2),
                       std::clamp(box.x2, reach.x1, reach.x2), std::clamp(box.y2, reach.y1, reach.y2)};
            const int id = otherParts[present[h]].id;
            candidates.push_back({box, id, present[h], other.netOf(id), o.straight,
                                  o.isBox && box.x1 < box.x2 && box.y1 < box.y2});
        }
        const std::vector<char> covered = coveredParts(candidates);
        for (std::size_t i = 0; i < near[g].size(); ++i)
            if (!covered[i])
                pOther.push_back(how.otherPart(near[g][i]));
        combineBeside(pOwn, pOther, op, ownIsA, false, true, into);
    });
    return true;
}

RegionStore combine(const geom_EdgeLayer& a, const geom_EdgeLayer& b, Op op, int threads)
{
    checkCoordinates(a, threads);
    checkCoordinates(b, threads);
    if (op == Op::intersect || op == Op::subtract) {
        // An intersection is cut by the layer that falls apart into more
        // groups: tried as the second layer first, it being the one of the
        // small shapes (vias, cuts) more often.
        RegionStore store;
        if ((op == Op::intersect && combineByOwnGroups(a, b, op, false, threads, store)) ||
            combineByOwnGroups(a, b, op, true, threads, store))
            return store;
    }
    return combineByGroups(a, b, op, threads);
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
    checkCoordinates(*a, checkThreads());
    constexpr long long vertical = 0x4, horizontal = 0x8;
    bool onlyX = (modifiers & horizontal) && !(modifiers & vertical);
    bool onlyY = (modifiers & vertical) && !(modifiers & horizontal);
    int dx = onlyY ? 0 : amount, dy = onlyX ? 0 : amount;
    // Slanted, only a layer in region form goes by groups: its parts are
    // the merged polygons whose corners the general set mitres, so their
    // sharpest corner bounds how far a group reaches.
    const bool manhattan = isManhattan(*a, checkThreads());
    if (manhattan || takenAsItIs(*a)) {
        RegionStore store;
        if (sizedByGroups(*a, dx, dy, amount >= 0, manhattan, checkThreads(), store)) {
            deliver(store, *reporter, nets);
            return;
        }
    }
    Shapes s(false);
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
