#pragma once

// Inside the engine: which input parts a result polygon comes from. Every
// result polygon carries the smallest id among the parts that contribute
// area to it, those of the first input before those of the second, and that
// part's net, else the net of the first contributor that has one.

#include "geom_BoxGrid.h"
#include "geom_EdgeLayer.h"
#include "geom_RegionStore.h"
#include "geom_Shapes.h"

#include <functional>
#include <span>
#include <vector>

class geom_Net;

namespace prism_detail {

struct PartInfo {
    int id;
    geom_Net* net;
    int input;            // 0 first input, 1 second
    unsigned storage;     // position among its layer's parts
    std::vector<Ring> rings; // the first is the outer ring
    geom_Rect box;
};
using Parts = std::vector<PartInfo>;

// Whether segment ab meets the closed square of half side 1 around v.
bool nearVertex(const geom_Point& a, const geom_Point& b, const geom_Point& v);

Parts partsOf(const geom_EdgeLayer& layer, int input);
PartInfo partInfoOf(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part, int input, unsigned storage);
std::vector<SignedRing> signedRings(const PartInfo& part);
std::vector<SignedRing> signedRings(const Polygon& polygon);
geom_Rect boxOf(const Polygon& polygon);

// The layer's merged region, canonical and ordered; with ids, each polygon
// carries the id and net attributeByParts gives it, else 0 and no net. A
// layer in region form is taken part by part, without merging it again.
Region mergedRegion(const geom_EdgeLayer& layer, bool ids, int threads);
// The same merged region, as one set of the given kind holding every part
// gives it: parts whose boxes neither overlap nor touch cannot share area or
// be joined (a crossing snaps to a lattice point inside both edges' boxes),
// so each group of touching boxes is merged and attributed on its own, on up
// to `threads` threads, and a lone ring the set would give back unchanged is
// taken as it is.
Region mergedParts(const geom_EdgeLayer& layer, bool manhattan, bool ids, int threads);
// The same two held flat, for results that are only handed on.
RegionStore mergedStore(const geom_EdgeLayer& layer, bool ids, int threads);
RegionStore mergedPartsStore(const geom_EdgeLayer& layer, bool manhattan, bool ids, int threads);

// Parts in groups whose boxes, a unit wider on every side, overlap or touch
// (parts without points left out): group g is members[start[g] ..
// start[g + 1]), in part order, the groups in the order of their first
// part. Parts are numbered across the layers, one layer's after the one
// before.
struct PartGroups {
    FillVector<unsigned> members;
    FillVector<unsigned> start{0};
    std::size_t size() const { return start.size() - 1; }
    std::span<const unsigned> operator[](std::size_t g) const
    {
        return {members.data() + start[g], members.data() + start[g + 1]};
    }
};
// With growX or growY, parts whose boxes grown by those amounts meet go
// together: their sized polygons may meet.
PartGroups touchingGroups(std::span<const geom_EdgeLayer* const> layers, int threads, int growX = 0, int growY = 0);
// Appends the polygons merged from one group's parts of `layer` to out,
// with the ids and nets of the group's own parts when `ids` (no other
// group's part lies in them).
void appendGroupRegion(const geom_EdgeLayer& layer, std::span<const unsigned> group, bool ids, Region& merged,
                       Region& out);
// The polygons `each` makes of every group, on up to `threads` threads,
// sorted; polygons that compare equal keep their groups' order, whatever
// the thread count.
Region regionOfGroups(const PartGroups& groups, int threads,
                      const std::function<void(std::span<const unsigned>, Region&)>& each);
// The same polygons held flat.
RegionStore storeOfGroups(const PartGroups& groups, int threads,
                          const std::function<void(std::span<const unsigned>, Region&)>& each);

// A layer merged and sized by dx and dy (both of one sign) into `out`, each
// group of parts whose boxes grown by the amounts meet on its own (slanted
// and grown evenly: by the reach of its sharpest mitred corner), on up to
// `threads` threads; ids and nets by the parts inside each polygon when
// `grow`, else by the parts overlapping it. `manhattan`: every edge of the
// layer runs axis-parallel. False, doing nothing, when a slanted corner
// reaches beyond the coordinate range (a spike): one set then takes it all.
bool sizedByGroups(const geom_EdgeLayer& layer, int dx, int dy, bool grow, bool manhattan, int threads,
                   RegionStore& out);

// Each part lies wholly inside one result polygon (unions, merges, growing).
void attributeByParts(Region& result, const std::vector<const Parts*>& inputs, int threads);
// Result polygons lie inside the inputs' area (intersections, differences,
// shrinking): every part whose area overlaps a polygon contributes.
void attributeByOverlap(Region& result, const std::vector<const Parts*>& inputs, int threads);

// attributeByOverlap among one input's parts that many calls share (a tiled
// group's own parts, asked tile by tile and for the joins across the
// cuts): their order is worked out once and each polygon's candidates come
// from a grid of their boxes, so a polygon costs the parts near it, where
// gathering, copying and sorting the parts near a call's polygons cost all
// of them for a join whose polygons span the group. The parts must outlive
// the object; calls are safe from many threads.
class OverlapOwners {
public:
    OverlapOwners(const Parts& parts, int threads);
    // Appends the parts whose boxes meet the closed box, each once, in no
    // particular order.
    void meeting(const geom_Rect& box, std::vector<unsigned>& out) const;
    // The ids and nets attributeByOverlap(polys, {&parts}, threads) gives.
    void attribute(Region& polys, int threads) const;

private:
    const Parts& m_parts;
    std::vector<unsigned> m_rank; // each part's place in the order that decides
    BoxGrid m_grid;
};

// Each piece lies inside one owner polygon (trapezoids of a merged region)
// and takes that owner's id and net.
void attributeByLocation(Region& pieces, const Region& owners, int threads);

} // namespace prism_detail
