#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db_Rect.h"

namespace cdb {
class cellView;
}

// Whether a placed design is fit to be routed: the instances of one cell view
// against the die area, the placement rows and their site grid, each other,
// and the special wiring on the two lowest routing layers. A plain result
// record; rtCheckPlacement fills it and rtReportPlacement prints it. Both are
// exported for the host; nothing in the system calls them. They run on the
// caller's thread and change nothing in the design.
struct rtPlacementCheck {
    enum Kind : int32_t { Unplaced = 0, OutsideDie = 1, NotOnRow = 2, OffSiteGrid = 3, Overlap = 4, UnderSpecialWiring = 5 };

    struct Problem {
        Kind kind = Unplaced;
        // The instance's name.
        std::string name;
        // The other instance's name (Overlap), the net's (UnderSpecialWiring).
        std::string other;
        // The instance's placement boundary, or for the last two kinds the
        // overlapping area.
        cdb::Rect box;
    };

    int32_t instances = 0;
    // Objects on the row layer, whatever their type.
    int32_t rows = 0;
    bool hasDie = false;
    // The five problem counters, in the order of the kinds 0 to 4; a
    // counter stops at the largest int32 rather than wrapping.
    int32_t unplaced = 0;
    int32_t outsideDie = 0;
    int32_t notOnRow = 0;
    int32_t offSiteGrid = 0;
    int32_t overlaps = 0;
    // Places where a core cell lies under special wiring (not a problem
    // counted by total()).
    int32_t specialWiring = 0;
    // At most the caller's limit of problems, by kind, each kind in the order
    // found.
    std::vector<Problem> problems;

    // The sum of the five problem counters (at most the largest int).
    int total() const;
};

// Resets result, checks the view and keeps at most limit problems (none for
// a limit of 0 or less; the counters count them all). True when total() is
// 0; a null view is true with everything zero. Missing layers, properties,
// masters or technology switch the corresponding check off.
bool rtCheckPlacement(cdb::cellView* view, rtPlacementCheck& result, int limit);

// Prints the result with rtMsg and rtWarn, coordinates divided by dbuPerUU
// (1 when it is 0 or negative) with three decimals.
void rtReportPlacement(const rtPlacementCheck& result, int dbuPerUU);
