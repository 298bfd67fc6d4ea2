#pragma once

// A rule deck of our own rule checker, libverity, as a judge of routed
// designs, written apart from the router's checker. The routed view's
// figures (wires, via instances, pins and blockages of its instances, one
// level deep) are flattened onto one drawn layer per routing and cut layer
// of a scratch view; the deck reads the rules from the view's technology and
// checks width, spacing, the spacing table, notches, minimum area, end of
// line, cut spacing, cut enclosure, vertices off the manufacturing grid and
// metal outside the die with libverity; the connectivity recount (Boost's
// connectivity extraction, see judge_Regions) joins touching metal on a
// layer and cuts with the metal on either side of them, and counts nets whose
// figures are not one group and owners joined to another.
//
// The routed design is only read. Spill files go to a temporary folder of
// the call's own. Not thread-safe: libverity's check session is one per
// process.

#include <array>
#include <string>
#include <vector>

#include "judge_Geometry.h"

namespace cdb {
class cellView;
}

namespace judge {

enum class DeckKind {
    width,
    spacing,
    table,
    notch,
    area,
    endOfLine,
    cutSpacing,
    enclosure,
    offGrid,
    outside,
    shorts,
    open,
};
constexpr int deckKinds = 12;
// A short lower-case name for each kind ("width", "cut_spacing", ...).
const char* deckKindName(DeckKind kind);

struct DeckMarker {
    DeckKind kind = DeckKind::width;
    // The layer's name, or for shorts and opens the net's name.
    std::string where;
    Box box;
};

struct DeckResult {
    // Per kind: violations; for offGrid the vertices off the grid, for
    // outside the pieces of metal outside the die, for shorts the pairs of
    // owners (nets, unconnected pins, metal of no net) that touch, for open
    // the nets not joined.
    std::array<int, deckKinds> counts{};
    std::vector<DeckMarker> markers;

    int count(DeckKind k) const { return counts[size_t(k)]; }
    int total() const;
    // "kind count" pairs of the kinds found, for failure messages.
    std::string summary() const;
};

// Runs the deck on a routed cell view.
DeckResult checkRoutedView(cdb::cellView* view);

} // namespace judge
