#pragma once

// The pieces of the search-and-repair design check that stand alone: the
// halo of an incremental check, a net's pin rectangles, and the open test of
// one net's metal.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"

namespace cdb {
class net;
}
class rtTech;

// One rectangle of a net's metal: groups below the pin count are the pins,
// the rest routing (all pads of one via instance share one group).
struct rtTrElem {
    int layer = 0;
    cdb::Rect box;
    int group = 0;
};

struct rtTrOpenResult {
    bool open = false;
    // Pins outside the main part (the part of the most pins).
    int failedPins = 0;
    // Indexes of the terminals whose pin lies outside the main part; a
    // terminal on no pin shape of its layer is never listed.
    std::vector<size_t> failedTerminals;
    // The box of the nearest pair between pin 0's part and another pin part.
    bool hasGap = false;
    cdb::Rect gap;
    // Per element in its sorted order, its part.
    std::vector<int> roots;
};

// What an incremental check adds around a changed area, besides 2500: the
// largest over the routing layers of the reach of minimum area, the largest
// spacing and two pitches.
int64_t trCheckHalo(const rtTech& tech);

// Appends one element per port shape on a routing layer of the net's
// resolved instance pins (each placed with its instance's whole placement;
// pins of a special net flagged special left out), then of its own pins;
// each pin that gave any is one group. groups: the number of pin groups.
void trNetPinElems(const rtTech& tech, const cdb::net* net, std::vector<rtTrElem>& elems, int& groups);

// Joins the elements (sorted here by their left edge) that touch on one
// layer; open when some pin group stays apart from pin group 0. terminals:
// (layer, point) of the net's terminals. groupCount: all groups in use.
rtTrOpenResult trOpenCheck(std::vector<rtTrElem>& elems, int pinGroups, int groupCount,
                           const std::vector<std::pair<int, cdb::Point>>& terminals);
