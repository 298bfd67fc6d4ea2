#pragma once

// Inside the engine: an intersection or difference over one touching group
// of the own layer (the layer the result lies in) too large for one sweep.
// Where the parts of a layer lie thick on one another, small pieces chain
// into a group that spans the whole layout and grows faster than the layer
// (tenfold for each doubling), and one sweep over it with every wire near it
// costs far more than its size. The group's area (groupPieces) is cut into
// tiles at integer lines, each holding a bounded number of its pieces; each
// tile is combined on its own with its pieces clipped to it, and the
// polygons that reach a cut are joined again across it.
//
// The result is the untiled one: every edge of the group's and the other
// layer's parts must run at multiples of 45 degrees, so that clipping at a
// horizontal or vertical line makes only lattice points, and every tile and
// join must be exact: axis-parallel, or taken by the 45-degree set. Then
// joining pieces along a cut only removes the cut. Where a slanted tile or
// join cannot be made exact (a cut's corner a diagonal step from a falling
// edge), the tiling is given up and the caller takes the group whole.

#include "geom_Attribution.h"

#include <functional>
#include <vector>

namespace prism_detail {

// A group of more parts than tiledFrom is tiled (when its edges allow it),
// in tiles of at most about perTile parts each. Tests make them small, so
// that small layouts take the tiled path; set while no operation runs.
struct GroupTiling {
    std::size_t tiledFrom = 2048;
    std::size_t perTile = 512;
};
GroupTiling& groupTiling();

struct GroupTile {
    geom_Rect box;              // closed; its sides inside the group's box are cuts
    std::vector<unsigned> own;  // the group's parts whose boxes meet it
    std::vector<unsigned> other; // filled by the caller: the other layer's pieces (or parts) near it
};

// The group's area as its tiles combine it: its axis-parallel parts merged
// into the rectangles of their union (in horizontal slabs), its other parts
// as they are; merged on up to `threads` threads, the same for any count.
// Copies of a wire lying on one another and wires long beside the group's
// spacing make a mesh whose parts outnumber its own corners many times
// over, and a tile holds every wire crossing it: tiled part by part, the
// tiles shrink as the parts crowd and each wire is clipped into more of
// them, so the parts the tiles take grow faster than the group. The
// rectangles of the union meet only along their sides, and there are about
// as many as the union has corners. Only the area matters to the tiles'
// sets (the axis-parallel parts are merged before any set takes them); ids
// and nets are given among the group's own parts.
Parts groupPieces(const Parts& own, int threads);

// Tiles over the group's box (the box of the parts' boxes), split in halves
// at the median of the parts' middles until a tile holds at most `perTile`
// parts or cannot be split further.
std::vector<GroupTile> groupTiles(const Parts& own, std::size_t perTile);

// A part's rings clipped to a closed box, the same area inside it (rings
// kept apart, edges at multiples of 45 degrees); false when nothing of its
// outer ring is left.
bool clipPart(const PartInfo& part, const geom_Rect& box, PartInfo& clipped);

struct TiledCombine {
    // The other layer's part with this index, as the layer holds it (the
    // polygons are attributed among these).
    std::function<PartInfo(unsigned)> otherPart;
    // Appends the indices of the other layer's parts whose boxes meet a
    // closed box.
    std::function<void(const geom_Rect&, std::vector<unsigned>&)> otherMeeting;
    // The polygons of the own parts beside the other parts, not yet
    // attributed (the parts may be changed), appended to the region; false
    // when they cannot be made exact.
    std::function<bool(Parts& own, Parts& other, Region& out)> combine;
    // The other parts changed as combine changes them beside the own parts.
    std::function<void(const Parts& own, Parts& other)> besideOwn;
    // Attributes polygons among own and other parts, on up to `threads`
    // threads.
    std::function<void(Region&, const Parts& own, const Parts& other, int threads)> attribute;
    // Only the group's own parts can own a polygon (a difference: its
    // polygons lie outside the other layer's area): the polygons are then
    // attributed among the owners alone, and attribute is not called.
    bool ownersOnly = false;
};

// The group's polygons, tiles (over `pieces`, the group's area as
// groupPieces gives it, beside `otherPieces`, the other layer's area near
// the group given so too, or when empty beside the other layer's parts as
// TiledCombine gives them) on up to `threads` threads, attributed among the
// group's own parts (`owners`) and the other layer's parts; false, with out
// unchanged, when a tile or a join cannot be made exact.
bool combineTiles(const Parts& pieces, const Parts& otherPieces, const Parts& owners,
                  const std::vector<GroupTile>& tiles, const TiledCombine& how, int threads, Region& out);

} // namespace prism_detail
