#pragma once

// Inside the engine: a region in the making on one of Boost.Polygon's sets
// (the axis-parallel set when every edge is horizontal or vertical, else the
// general one), and its canonical polygons.
//
// A part's region is its outer ring's area minus its holes' areas; a ring
// that crosses or touches itself fills by non-zero winding. Canonical form:
// every polygon's outer ring counter-clockwise from its lowest-x-then-y
// vertex, no repeated or collinear points, its holes after it clockwise from
// their own lowest vertex, ordered; polygons ordered by their outer ring.

#include "geom_EdgeLayer.h"
#include "geom_Point.h"

#include <iterator>
#include <memory>
#include <vector>

class geom_Net;

namespace prism_detail {

using Ring = std::vector<geom_Point>;

struct Polygon {
    Ring outer;
    std::vector<Ring> holes;
    int id = 0;
    geom_Net* net = nullptr;
};
using Region = std::vector<Polygon>;

// Coordinates the region operations accept: |v| <= 2^30.
constexpr long long kCoordLimit = 1LL << 30;

// Throws std::range_error when a coordinate lies beyond the engine's range.
// A layer's points are looked through on up to `threads` threads.
void checkCoordinates(const geom_EdgeLayer& layer, int threads = 1);
void checkCoordinates(const Region& region);
bool isManhattan(const geom_EdgeLayer& layer, int threads = 1);
bool isManhattan(const Region& region);
// Whether every edge of the ring is horizontal or vertical.
bool ringManhattan(const Ring& r);
// Whether the engine takes the layer's parts as its merged region: a layer
// in region form. Slanted vertices of a merge were rounded to the lattice
// once; merging them again would round the crossings that rounding made
// (edges passing within a unit of a vertex) a second time, so that a layer
// would check differently from the region it is.
bool takenAsItIs(const geom_EdgeLayer& layer);

// Doubled signed area of a closed ring, exact.
__int128 doubledArea(const geom_Point* p, std::size_t n);
// Removes repeats and collinear points and turns the ring counter-clockwise
// (clockwise for holes) from its lowest-x-then-y vertex. A ring left with
// fewer than 3 points becomes empty.
void canonicalRing(Ring& ring, bool hole);
// Whether canonicalRing would leave the ring of n points (xs, ys) as it
// stands: no point repeated or on the line through its neighbours, its
// lowest-x-then-y point first, turning as an outer ring (or a hole) turns.
bool ringIsCanonical(const int* xs, const int* ys, std::size_t n, bool hole);
void canonicalPolygon(Polygon& polygon);
bool polygonLess(const Polygon& a, const Polygon& b);
// A stored ring's points.
Ring ringOf(const geom_EdgeLayer& layer, const geom_EdgeLayer::Ring& ring);
// A part's rings as one polygon in canonical form (id 0, no net).
Polygon polygonOfPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part);
// On up to `threads` threads; polygons that compare equal (none in a
// merged region) may come out in either order.
void sortRegion(Region& region, int threads = 1);
// The polygons (with holes) one of Boost.Polygon's sets gives, canonical and
// ordered, ids 0.
template <class BoostPolygons>
Region regionOfBoost(const BoostPolygons& polys)
{
    Region out;
    out.reserve(polys.size());
    for (const auto& ph : polys) {
        // Each ring's room taken at once: grown point by point, a ring of
        // eight points took four blocks, three of them freed at once.
        Polygon p;
        p.outer.reserve(std::size_t(std::distance(ph.begin(), ph.end())));
        for (auto it = ph.begin(); it != ph.end(); ++it)
            p.outer.push_back(geom_Point{int(it->x()), int(it->y())});
        p.holes.reserve(std::size_t(std::distance(ph.begin_holes(), ph.end_holes())));
        for (auto h = ph.begin_holes(); h != ph.end_holes(); ++h) {
            Ring ring;
            ring.reserve(std::size_t(std::distance(h->begin(), h->end())));
            for (auto it = h->begin(); it != h->end(); ++it)
                ring.push_back(geom_Point{int(it->x()), int(it->y())});
            p.holes.push_back(std::move(ring));
        }
        canonicalPolygon(p);
        if (!p.outer.empty())
            out.push_back(std::move(p));
    }
    sortRegion(out);
    return out;
}
// Whether a ring has no repeated vertex and no two edges meeting except
// neighbours at their shared vertex.
bool ringIsSimple(const geom_Point* p, std::size_t n);

// A ring set with a sign per ring (+1 outer, -1 hole): coverage at a point is
// the sum of signs of the rings whose winding number there is not 0.
struct SignedRing {
    const geom_Point* points;
    std::size_t n;
    int sign;
};
bool covers(const std::vector<SignedRing>& rings, double qx, double qy);
// A point inside the covered area, away from every ring; false when the
// rings cover nothing.
bool interiorPoint(const std::vector<SignedRing>& rings, double& qx, double& qy);

// Whether a part with holes (its rings compacted, the first its outer
// ring) is, in a general set, the one polygon its rings bound, each ring as
// it stands: no point shared by two rings, no edge meeting another but at
// their common end, none that the set's passes would break or bend
// (geom_SettledEdges.h), every hole inside the outer ring and outside the
// other holes. The set then finds nothing to round, cancel or join, and
// resolving the part on its own gives back its rings.
bool holedPartStands(const std::vector<Ring>& rings);
// The polygon such a part stands as, canonical (id 0, no net).
Polygon standingPolygon(const std::vector<Ring>& rings);

// Whether a general set takes an operation's result as clean where its
// edges are provably what its clean pass gives (geom_SettledEdges.h), or
// always reads it through that pass; and whether it takes a part with holes
// that stands (holedPartStands) as that polygon, or always resolves it on
// its own first. Tests compare the readings; set while no operation runs.
// And whether it forms the polygons of a clean result whose every vertex
// ends one edge coming in and one going out itself (rings as chains of
// edges, each hole in the smallest outer ring around it), or always through
// the set's own formation.
struct ShapesReading {
    bool takeSettled = true;
    bool takeStanding = true;
    bool formPlainly = true;
};
ShapesReading& shapesReading();

class Shapes {
public:
    explicit Shapes(bool manhattan);
    ~Shapes();
    Shapes(Shapes&&) noexcept;
    Shapes& operator=(Shapes&&) noexcept;
    Shapes(const Shapes&) = delete;

    bool manhattan() const { return m_manhattan; }

    void addRing(const geom_Point* p, std::size_t n, bool hole);
    void addPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part);
    // A part's rings, the first its outer ring: its area is that ring's
    // minus the holes', whatever the holes do.
    void addPart(const std::vector<Ring>& rings);
    void addLayer(const geom_EdgeLayer& layer);
    void addPolygon(const Polygon& polygon);

    void unite(const Shapes& other);
    void intersect(const Shapes& other);
    void subtract(const Shapes& other);
    void exclusive(const Shapes& other);

    // Grows by dx left and right and dy down and up (square corners on
    // axis-parallel edges, mitred elsewhere); negative values shrink.
    void size(int dx, int dy);

    bool empty() const;
    Region region() const;
    // Trapezoids with two sides parallel to the x axis (horizontal) or the
    // y axis, each a canonical 3- or 4-point ring, in slab order.
    std::vector<Ring> trapezoids(bool horizontal) const;

private:
    // False when sizing leaves nothing to do (the set is emptied when it
    // shrinks away); throws std::range_error when it would reach beyond the
    // range.
    bool reachWithinRange(int dx, int dy);
    // Subtracts the holes added so far (kept apart until the set is read).
    void settle() const;

    struct Impl;
    bool m_manhattan;
    std::unique_ptr<Impl> m_impl;
};

} // namespace prism_detail
