#include "geom_TiledGroup.h"

#include "geom_BoxGrid.h"
#include "geom_Parallel.h"

#include <boost/polygon/polygon.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

namespace prism_detail {

namespace {

geom_Rect boxOfRings(const std::vector<Ring>& rings)
{
    geom_Rect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const Ring& r : rings)
        for (const geom_Point& p : r) {
            b.x1 = std::min(b.x1, p.x), b.y1 = std::min(b.y1, p.y);
            b.x2 = std::max(b.x2, p.x), b.y2 = std::max(b.y2, p.y);
        }
    return b;
}

bool within(const geom_Rect& inner, const geom_Rect& outer)
{
    return inner.x1 >= outer.x1 && inner.y1 >= outer.y1 && inner.x2 <= outer.x2 && inner.y2 <= outer.y2;
}

// A ring clipped to the box side by side. Where the ring leaves the box it
// is led along the side instead, so every point inside keeps its winding
// number; the crossings lie on the lattice for edges at multiples of 45
// degrees. Fewer than 3 points left: empty.
Ring clipRing(const Ring& ring, const geom_Rect& box)
{
    Ring cur = ring, next;
    for (int side = 0; side < 4 && !cur.empty(); ++side) {
        const bool vertical = side < 2;
        const long long line = side == 0 ? box.x1 : side == 1 ? box.x2 : side == 2 ? box.y1 : box.y2;
        auto inside = [&](const geom_Point& p) {
            const long long v = vertical ? p.x : p.y;
            return side % 2 == 0 ? v >= line : v <= line;
        };
        auto crossing = [&](const geom_Point& p, const geom_Point& q) {
            const long long pa = vertical ? p.x : p.y, pb = vertical ? p.y : p.x;
            const long long qa = vertical ? q.x : q.y, qb = vertical ? q.y : q.x;
            const int along = int(pb + (line - pa) * (qb - pb) / (qa - pa));
            return vertical ? geom_Point{int(line), along} : geom_Point{along, int(line)};
        };
        next.clear();
        for (std::size_t i = 0; i < cur.size(); ++i) {
            const geom_Point& p = cur[i];
            const geom_Point& q = cur[i + 1 == cur.size() ? 0 : i + 1];
            const bool pIn = inside(p);
            if (pIn)
                next.push_back(p);
            if (pIn != inside(q))
                next.push_back(crossing(p, q));
        }
        cur.swap(next);
    }
    if (cur.size() < 3)
        cur.clear();
    return cur;
}

// Whether a box in a tile reaches one of the tile's sides that cut the
// group (a side of the group's box cuts nothing).
bool reachesCut(const geom_Rect& b, const geom_Rect& tile, const geom_Rect& group)
{
    return (b.x1 <= tile.x1 && tile.x1 > group.x1) || (b.x2 >= tile.x2 && tile.x2 < group.x2) ||
           (b.y1 <= tile.y1 && tile.y1 > group.y1) || (b.y2 >= tile.y2 && tile.y2 < group.y2);
}

bool reachesCut(const Polygon& poly, const geom_Rect& tile, const geom_Rect& group)
{
    return reachesCut(boxOf(poly), tile, group);
}

bool reachesCut(const Ring& ring, const geom_Rect& tile, const geom_Rect& group)
{
    geom_Rect b{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const geom_Point& p : ring) {
        b.x1 = std::min(b.x1, p.x), b.y1 = std::min(b.y1, p.y);
        b.x2 = std::max(b.x2, p.x), b.y2 = std::max(b.y2, p.y);
    }
    return reachesCut(b, tile, group);
}

// The union of a tile's slanted pieces along the cuts in the 45-degree set,
// exact: every piece is an exact region on the lattice with edges at
// multiples of 45 degrees, and pieces meet only along their boundaries, so
// no two edges cross between lattice points. A piece touching itself at a
// point counts the same by its winding as by its rings. False when the set
// reports a crossing off the lattice all the same.
bool unitedExactly(const Region& pieces, Region& out)
{
    namespace bp = boost::polygon;
    bp::polygon_45_set_data<long long> set;
    std::vector<bp::point_data<long long>> pts;
    auto insert = [&](const Ring& r, bool hole) {
        pts.clear();
        for (const geom_Point& p : r)
            pts.emplace_back(p.x, p.y);
        set.insert_vertex_sequence(pts.begin(), pts.end(),
                                   doubledArea(r.data(), r.size()) > 0 ? bp::COUNTERCLOCKWISE : bp::CLOCKWISE, hole);
    };
    for (const Polygon& poly : pieces) {
        insert(poly.outer, false);
        for (const Ring& hole : poly.holes)
            insert(hole, true);
    }
    set.clean();
    if (set.has_error_data())
        return false;
    std::vector<bp::polygon_45_with_holes_data<long long>> polys;
    set.get(polys);
    for (Polygon& poly : regionOfBoost(polys))
        out.push_back(std::move(poly));
    return true;
}

// The boxes of a join's polygons, asked which of them hold a box. A join
// under a mesh of wires is a few polygons with many pieces, each holding
// set-aside holes, but a join of many polygons (a row of islands along a
// cut) asked once a piece would cost pieces times polygons: there the
// boxes go into a grid.
class JoinedBoxes {
public:
    explicit JoinedBoxes(const Region& joined)
    {
        m_boxes.reserve(joined.size());
        for (const Polygon& poly : joined)
            m_boxes.push_back(boxOf(poly));
        if (m_boxes.size() > kScanned) {
            GridBoxes boxes(m_boxes.size());
            for (std::size_t j = 0; j < m_boxes.size(); ++j)
                boxes[j] = {m_boxes[j].x1, m_boxes[j].y1, m_boxes[j].x2, m_boxes[j].y2};
            m_grid = std::make_unique<BoxGrid>(std::move(boxes), 1);
        }
    }

    // The polygons whose boxes hold b, ascending.
    void holding(const geom_Rect& b, std::vector<unsigned>& out) const
    {
        out.clear();
        if (m_grid) {
            m_grid->query(b.x1, b.y1, b.x2, b.y2, m_hits);
            std::sort(m_hits.begin(), m_hits.end());
            for (unsigned j : m_hits)
                if (within(b, m_boxes[j]))
                    out.push_back(j);
            m_hits.clear();
            return;
        }
        for (unsigned j = 0; j < m_boxes.size(); ++j)
            if (within(b, m_boxes[j]))
                out.push_back(j);
    }

    const geom_Rect& box(unsigned j) const { return m_boxes[j]; }

private:
    static constexpr std::size_t kScanned = 16;
    std::vector<geom_Rect> m_boxes;
    std::unique_ptr<BoxGrid> m_grid;
    mutable std::vector<unsigned> m_hits;
};

// The polygon of a join that holds a piece (its outer ring and the holes
// it kept, `aside` its other holes): the only one whose box holds the
// piece's, else the one covering a point inside the piece; the join's size
// when no point inside is found. The piece lies in the join, so the point
// lies in exactly one of its polygons, and that polygon's box holds the
// piece's: when the others do not cover it, the last one left does, and is
// not asked. The candidates are asked from the smallest box up and the
// largest is left: under a mesh of wires it is the mesh, holding most of
// the join's points, and asking it once a piece cost pieces times its size.
std::size_t holderOf(const Polygon& piece, const std::vector<Ring>& aside, const Region& joined,
                     const JoinedBoxes& boxes, std::vector<unsigned>& around)
{
    boxes.holding(boxOf(piece), around);
    if (around.size() == 1)
        return around[0];
    std::vector<SignedRing> rings = signedRings(piece);
    for (const Ring& hole : aside)
        rings.push_back({hole.data(), hole.size(), -1});
    double qx = 0, qy = 0;
    if (around.empty() || !interiorPoint(rings, qx, qy))
        return joined.size();
    auto boxArea = [&](unsigned j) {
        const geom_Rect& b = boxes.box(j);
        return ((long long)b.x2 - b.x1) * ((long long)b.y2 - b.y1);
    };
    std::stable_sort(around.begin(), around.end(), [&](unsigned i, unsigned j) { return boxArea(i) < boxArea(j); });
    for (std::size_t k = 0; k + 1 < around.size(); ++k)
        if (covers(signedRings(joined[around[k]]), qx, qy))
            return around[k];
    return around.back();
}

} // namespace

GroupTiling& groupTiling()
{
    static GroupTiling tiling;
    return tiling;
}

std::vector<GroupTile> groupTiles(const Parts& own, std::size_t perTile)
{
    std::vector<GroupTile> tiles;
    geom_Rect reach{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    std::vector<unsigned> all;
    for (unsigned k = 0; k < own.size(); ++k) {
        const geom_Rect& b = own[k].box;
        if (b.x1 > b.x2)
            continue;
        reach = {std::min(reach.x1, b.x1), std::min(reach.y1, b.y1), std::max(reach.x2, b.x2),
                 std::max(reach.y2, b.y2)};
        all.push_back(k);
    }
    if (all.empty())
        return tiles;
    std::vector<GroupTile> pending;
    pending.push_back({reach, std::move(all), {}});
    std::vector<long long> middles;
    while (!pending.empty()) {
        GroupTile tile = std::move(pending.back());
        pending.pop_back();
        bool split = false;
        // Along the longer side first; a part whose box crosses the cut goes
        // to both halves, one that only touches it to its own side.
        for (int attempt = 0; attempt < 2 && !split && tile.own.size() > perTile; ++attempt) {
            const bool alongX = ((long long)tile.box.x2 - tile.box.x1 >= (long long)tile.box.y2 - tile.box.y1) ==
                                (attempt == 0);
            const long long lo = alongX ? tile.box.x1 : tile.box.y1, hi = alongX ? tile.box.x2 : tile.box.y2;
            if (hi - lo < 2)
                continue;
            middles.clear();
            for (unsigned k : tile.own) {
                const geom_Rect& b = own[k].box;
                middles.push_back(alongX ? (long long)b.x1 + b.x2 : (long long)b.y1 + b.y2);
            }
            std::nth_element(middles.begin(), middles.begin() + long(middles.size() / 2), middles.end());
            const long long cut =
                std::clamp<long long>(middles[middles.size() / 2] >> 1, lo + 1, hi - 1); // floor of the middle
            GroupTile low{tile.box, {}, {}}, high{tile.box, {}, {}};
            (alongX ? low.box.x2 : low.box.y2) = int(cut);
            (alongX ? high.box.x1 : high.box.y1) = int(cut);
            for (unsigned k : tile.own) {
                const geom_Rect& b = own[k].box;
                const long long from = alongX ? b.x1 : b.y1, to = alongX ? b.x2 : b.y2;
                if (from < cut || to <= cut)
                    low.own.push_back(k);
                if (to > cut)
                    high.own.push_back(k);
            }
            if (std::max(low.own.size(), high.own.size()) == tile.own.size())
                continue; // every part crosses the cut: no nearer to the bound
            pending.push_back(std::move(high));
            pending.push_back(std::move(low));
            split = true;
        }
        if (!split)
            tiles.push_back(std::move(tile));
    }
    return tiles;
}

bool clipPart(const PartInfo& part, const geom_Rect& box, PartInfo& clipped)
{
    if (within(part.box, box)) {
        clipped = part;
        return !part.rings.empty() && !part.rings[0].empty();
    }
    clipped.id = part.id;
    clipped.net = part.net;
    clipped.input = part.input;
    clipped.storage = part.storage;
    clipped.rings.clear();
    for (std::size_t r = 0; r < part.rings.size(); ++r) {
        Ring ring = clipRing(part.rings[r], box);
        if (ring.empty()) {
            if (r == 0)
                return false;
            continue;
        }
        clipped.rings.push_back(std::move(ring));
    }
    clipped.box = boxOfRings(clipped.rings);
    return true;
}

Parts groupPieces(const Parts& own, int threads)
{
    Parts pieces;
    std::vector<const PartInfo*> straight;
    for (const PartInfo& part : own) {
        if (std::all_of(part.rings.begin(), part.rings.end(), ringManhattan))
            straight.push_back(&part);
        else
            pieces.push_back(part);
    }
    // In runs merged side by side, then one into the other: the union is
    // the same whatever the runs.
    constexpr std::size_t kPerRun = 8192;
    const std::size_t runs =
        std::clamp<std::size_t>(straight.size() / kPerRun, 1, std::size_t(std::max(threads, 1)));
    std::vector<Shapes> merged;
    for (std::size_t r = 0; r < runs; ++r)
        merged.emplace_back(true);
    parallelFor(runs, threads, [&](std::size_t r) {
        for (std::size_t k = straight.size() * r / runs; k < straight.size() * (r + 1) / runs; ++k)
            merged[r].addPart(straight[k]->rings);
    }, 1);
    for (std::size_t r = 1; r < runs; ++r)
        merged[0].unite(merged[r]);
    for (Ring& rect : merged[0].trapezoids(true)) {
        PartInfo piece{};
        piece.box = {rect[0].x, rect[0].y, rect[2].x, rect[2].y};
        piece.rings.push_back(std::move(rect));
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

bool combineTiles(const Parts& pieces, const Parts& otherPieces, const Parts& owners,
                  const std::vector<GroupTile>& tiles, const TiledCombine& how, int threads, Region& result)
{
    geom_Rect group{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const GroupTile& t : tiles)
        group = {std::min(group.x1, t.box.x1), std::min(group.y1, t.box.y1), std::max(group.x2, t.box.x2),
                 std::max(group.y2, t.box.y2)};
    const OverlapOwners ownerOrder(owners, threads);
    // Polygons attributed among the owners and the other parts whose boxes
    // meet theirs: a polygon takes only what shares area with it. Where only
    // the owners can own a polygon, each polygon takes its candidates from
    // the owners' grid: a join's polygons span the group, and gathering the
    // parts near all of them would take every part of both layers.
    auto attributeNear = [&](Region& polys, int on) {
        if (how.ownersOnly) {
            ownerOrder.attribute(polys, on);
            return;
        }
        std::vector<unsigned> nearOwn, nearOther;
        for (const Polygon& poly : polys) {
            const geom_Rect b = boxOf(poly);
            ownerOrder.meeting(b, nearOwn);
            how.otherMeeting(b, nearOther);
        }
        for (auto* list : {&nearOwn, &nearOther}) {
            std::sort(list->begin(), list->end());
            list->erase(std::unique(list->begin(), list->end()), list->end());
        }
        Parts pOwn, pOther;
        for (unsigned k : nearOwn)
            pOwn.push_back(owners[k]);
        for (unsigned h : nearOther)
            pOther.push_back(how.otherPart(h));
        how.besideOwn(pOwn, pOther);
        how.attribute(polys, pOwn, pOther, on);
    };
    std::vector<Region> done(tiles.size()), seams(tiles.size());
    // A tile's polygons reaching a cut are attributed only once it is known
    // which of them no other piece meets (those are whole): the rest are
    // joined and attributed again.
    std::atomic<bool> exact{true};
    parallelFor(tiles.size(), threads, [&](std::size_t t) {
        const GroupTile& tile = tiles[t];
        if (!exact.load(std::memory_order_relaxed))
            return;
        Parts pOwn, pOther;
        for (unsigned k : tile.own) {
            PartInfo clipped;
            if (clipPart(pieces[k], tile.box, clipped))
                pOwn.push_back(std::move(clipped));
        }
        if (pOwn.empty())
            return;
        for (unsigned h : tile.other)
            pOther.push_back(otherPieces.empty() ? how.otherPart(h) : otherPieces[h]);
        Region tileRegion;
        if (!how.combine(pOwn, pOther, tileRegion)) {
            exact.store(false, std::memory_order_relaxed);
            return;
        }
        for (Polygon& poly : tileRegion)
            (reachesCut(poly, tile.box, group) ? seams[t] : done[t]).push_back(std::move(poly));
        if (!done[t].empty())
            attributeNear(done[t], 1);
    }, 1);
    if (!exact.load())
        return false;
    Region out;
    for (Region& r : done)
        for (Polygon& poly : r)
            out.push_back(std::move(poly));
    // The pieces along the cuts. A piece whose box meets no other piece's is
    // a polygon whole; the others are joined in clusters of meeting boxes.
    Region cutPieces;
    std::vector<std::size_t> tileOf;
    for (std::size_t t = 0; t < tiles.size(); ++t)
        for (Polygon& poly : seams[t]) {
            cutPieces.push_back(std::move(poly));
            tileOf.push_back(t);
        }
    GridBoxes pieceBoxes(cutPieces.size());
    for (std::size_t i = 0; i < cutPieces.size(); ++i) {
        const geom_Rect b = boxOf(cutPieces[i]);
        pieceBoxes[i] = GridBox{b.x1, b.y1, b.x2, b.y2};
    }
    std::vector<unsigned> up(cutPieces.size());
    for (unsigned i = 0; i < up.size(); ++i)
        up[i] = i;
    auto root = [&](unsigned i) {
        while (up[i] != i)
            i = up[i] = up[up[i]];
        return i;
    };
    {
        const BoxGrid grid(std::move(pieceBoxes), 1, threads);
        std::vector<unsigned> hits;
        for (unsigned i = 0; i < up.size(); ++i) {
            const geom_Rect b = boxOf(cutPieces[i]);
            hits.clear();
            grid.queryFrom(b.x1, b.y1, b.x2, b.y2, i + 1, hits);
            for (unsigned j : hits) {
                const unsigned ri = root(i), rj = root(j);
                if (ri != rj)
                    up[std::max(ri, rj)] = std::min(ri, rj);
            }
        }
    }
    std::vector<std::vector<unsigned>> clusters(cutPieces.size());
    for (unsigned i = 0; i < up.size(); ++i)
        clusters[root(i)].push_back(i);
    Region stitched;
    // The whole pieces by tile, and where each goes in out.
    std::vector<Region> lone(tiles.size());
    std::vector<std::vector<std::size_t>> loneAt(tiles.size());
    for (const auto& cluster : clusters) {
        if (cluster.size() == 1) {
            const std::size_t t = tileOf[cluster[0]];
            loneAt[t].push_back(out.size());
            lone[t].push_back(std::move(cutPieces[cluster[0]]));
            out.emplace_back();
        }
        if (cluster.size() < 2)
            continue;
        // A hole reaching no cut of its tile stays a hole whatever the join
        // does: tiles meet only along the cuts, so no other tile's piece
        // lies in it, and the join leaves the rings away from the cuts as
        // they are. Such holes (under a mesh of wires, the pieces cut out of
        // it: nearly all of the result) are set aside, so that the join
        // takes only the rings along the cuts, and go back into the joined
        // polygon that holds their piece.
        Region joinedPieces;
        std::vector<std::vector<Ring>> aside(cluster.size());
        for (std::size_t c = 0; c < cluster.size(); ++c) {
            Polygon& piece = cutPieces[cluster[c]];
            const geom_Rect& tileBox = tiles[tileOf[cluster[c]]].box;
            std::size_t kept = 0;
            for (std::size_t h = 0; h < piece.holes.size(); ++h) {
                if (!reachesCut(piece.holes[h], tileBox, group))
                    aside[c].push_back(std::move(piece.holes[h]));
                else if (kept++ != h)
                    piece.holes[kept - 1] = std::move(piece.holes[h]);
            }
            piece.holes.resize(kept);
            joinedPieces.push_back(std::move(piece));
        }
        Region joined;
        if (isManhattan(joinedPieces)) {
            Shapes set(true);
            for (const Polygon& poly : joinedPieces)
                set.addPolygon(poly);
            joined = set.region();
        } else if (!unitedExactly(joinedPieces, joined)) {
            // Slanted pieces are joined in the 45-degree set, exactly, or
            // not at all: the general set could bend an edge beside a cut's
            // corner.
            return false;
        }
        std::vector<char> gained(joined.size(), 0);
        std::optional<JoinedBoxes> joinedBoxes;
        std::vector<unsigned> around;
        for (std::size_t c = 0; c < cluster.size(); ++c) {
            if (aside[c].empty())
                continue;
            if (!joinedBoxes)
                joinedBoxes.emplace(joined);
            const std::size_t into = holderOf(joinedPieces[c], aside[c], joined, *joinedBoxes, around);
            if (into == joined.size())
                return false;
            for (Ring& hole : aside[c])
                joined[into].holes.push_back(std::move(hole));
            gained[into] = 1;
        }
        for (std::size_t j = 0; j < joined.size(); ++j) {
            if (gained[j])
                canonicalPolygon(joined[j]); // the holes in order again
            stitched.push_back(std::move(joined[j]));
        }
    }
    parallelFor(tiles.size(), threads, [&](std::size_t t) {
        if (!lone[t].empty())
            attributeNear(lone[t], 1);
    }, 1);
    for (std::size_t t = 0; t < tiles.size(); ++t)
        for (std::size_t i = 0; i < lone[t].size(); ++i)
            out[loneAt[t][i]] = std::move(lone[t][i]);
    if (!stitched.empty())
        attributeNear(stitched, threads);
    for (Polygon& poly : stitched)
        out.push_back(std::move(poly));
    result = std::move(out);
    return true;
}

} // namespace prism_detail
