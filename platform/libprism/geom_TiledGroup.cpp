#include "geom_TiledGroup.h"

#include "geom_BoxGrid.h"
#include "geom_Parallel.h"

#include <boost/polygon/polygon.hpp>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>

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

bool meets(const geom_Rect& a, const geom_Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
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

// Whether a polygon of a tile reaches one of the tile's sides that cut the
// group (a side of the group's box cuts nothing).
bool reachesCut(const Polygon& poly, const geom_Rect& tile, const geom_Rect& group)
{
    const geom_Rect b = boxOf(poly);
    return (b.x1 <= tile.x1 && tile.x1 > group.x1) || (b.x2 >= tile.x2 && tile.x2 < group.x2) ||
           (b.y1 <= tile.y1 && tile.y1 > group.y1) || (b.y2 >= tile.y2 && tile.y2 < group.y2);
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

bool combineTiles(const Parts& own, const std::vector<GroupTile>& tiles, const TiledCombine& how, int threads,
                  Region& result)
{
    geom_Rect group{INT_MAX, INT_MAX, INT_MIN, INT_MIN};
    for (const GroupTile& t : tiles)
        group = {std::min(group.x1, t.box.x1), std::min(group.y1, t.box.y1), std::max(group.x2, t.box.x2),
                 std::max(group.y2, t.box.y2)};
    std::vector<Region> done(tiles.size()), seams(tiles.size());
    // A tile's own parts clipped to it and the other parts near it.
    auto tileParts = [&](const GroupTile& tile, Parts& pOwn, Parts& pOther) {
        for (unsigned k : tile.own) {
            PartInfo clipped;
            if (clipPart(own[k], tile.box, clipped))
                pOwn.push_back(std::move(clipped));
        }
        if (pOwn.empty())
            return;
        for (unsigned h : tile.other)
            pOther.push_back(how.otherPart(h));
    };
    // A tile's polygons reaching a cut are attributed only once it is known
    // which of them no other piece meets (those are whole): the rest are
    // joined and attributed again, and a piece of a mesh of wires, reaching
    // every cut of its tile, costs its whole size to attribute. The parts
    // of a tile with whole pieces are made again then rather than kept:
    // kept for every tile along the cuts they would hold the group's parts
    // all at once.
    std::atomic<bool> exact{true};
    parallelFor(tiles.size(), threads, [&](std::size_t t) {
        const GroupTile& tile = tiles[t];
        if (!exact.load(std::memory_order_relaxed))
            return;
        Parts pOwn, pOther;
        tileParts(tile, pOwn, pOther);
        if (pOwn.empty())
            return;
        Region tileRegion;
        if (!how.combine(pOwn, pOther, tileRegion)) {
            exact.store(false, std::memory_order_relaxed);
            return;
        }
        for (Polygon& poly : tileRegion)
            (reachesCut(poly, tile.box, group) ? seams[t] : done[t]).push_back(std::move(poly));
        how.attribute(done[t], pOwn, pOther, 1);
    }, 1);
    if (!exact.load())
        return false;
    Region out;
    for (Region& r : done)
        for (Polygon& poly : r)
            out.push_back(std::move(poly));
    // The pieces along the cuts. A piece whose box meets no other piece's is
    // a polygon whole, attributed among its tile's parts; the others are joined in
    // clusters of meeting boxes and attributed among the parts near their
    // pieces (a polygon cut in two takes what either piece was given).
    Region pieces;
    std::vector<std::size_t> tileOf;
    for (std::size_t t = 0; t < tiles.size(); ++t)
        for (Polygon& poly : seams[t]) {
            pieces.push_back(std::move(poly));
            tileOf.push_back(t);
        }
    GridBoxes pieceBoxes(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const geom_Rect b = boxOf(pieces[i]);
        pieceBoxes[i] = GridBox{b.x1, b.y1, b.x2, b.y2};
    }
    std::vector<unsigned> up(pieces.size());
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
            const geom_Rect b = boxOf(pieces[i]);
            hits.clear();
            grid.queryFrom(b.x1, b.y1, b.x2, b.y2, i + 1, hits);
            for (unsigned j : hits) {
                const unsigned ri = root(i), rj = root(j);
                if (ri != rj)
                    up[std::max(ri, rj)] = std::min(ri, rj);
            }
        }
    }
    std::vector<std::vector<unsigned>> clusters(pieces.size());
    for (unsigned i = 0; i < up.size(); ++i)
        clusters[root(i)].push_back(i);
    Region stitched;
    std::vector<unsigned> nearOwn, nearOther;
    // The whole pieces by tile, and where each goes in out.
    std::vector<Region> lone(tiles.size());
    std::vector<std::vector<std::size_t>> loneAt(tiles.size());
    for (const auto& cluster : clusters) {
        if (cluster.size() == 1) {
            const std::size_t t = tileOf[cluster[0]];
            loneAt[t].push_back(out.size());
            lone[t].push_back(std::move(pieces[cluster[0]]));
            out.emplace_back();
        }
        if (cluster.size() < 2)
            continue;
        Region joinedPieces;
        for (unsigned i : cluster) {
            const geom_Rect b = boxOf(pieces[i]);
            for (unsigned k : tiles[tileOf[i]].own)
                if (meets(own[k].box, b))
                    nearOwn.push_back(k);
            how.otherMeeting(b, nearOther);
            joinedPieces.push_back(std::move(pieces[i]));
        }
        if (isManhattan(joinedPieces)) {
            Shapes joined(true);
            for (const Polygon& poly : joinedPieces)
                joined.addPolygon(poly);
            for (Polygon& poly : joined.region())
                stitched.push_back(std::move(poly));
            continue;
        }
        // Slanted pieces are joined in the 45-degree set, exactly, or not
        // at all: the general set could bend an edge beside a cut's corner.
        if (!unitedExactly(joinedPieces, stitched))
            return false;
    }
    parallelFor(tiles.size(), threads, [&](std::size_t t) {
        if (lone[t].empty())
            return;
        Parts pOwn, pOther;
        tileParts(tiles[t], pOwn, pOther);
        how.besideOwn(pOwn, pOther);
        how.attribute(lone[t], pOwn, pOther, 1);
    }, 1);
    for (std::size_t t = 0; t < tiles.size(); ++t)
        for (std::size_t i = 0; i < lone[t].size(); ++i)
            out[loneAt[t][i]] = std::move(lone[t][i]);
    if (stitched.empty()) {
        result = std::move(out);
        return true;
    }
    for (auto* list : {&nearOwn, &nearOther}) {
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
    }
    Parts pOwn, pOther;
    for (unsigned k : nearOwn)
        pOwn.push_back(own[k]);
    for (unsigned h : nearOther)
        pOther.push_back(how.otherPart(h));
    how.attribute(stitched, pOwn, pOther, threads);
    for (Polygon& poly : stitched)
        out.push_back(std::move(poly));
    result = std::move(out);
    return true;
}

} // namespace prism_detail
