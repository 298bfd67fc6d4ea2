#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_Point.h"

namespace cdb {
class cellView;
class via;
} // namespace cdb

// Routing that already stood in a cell view, handed to the detail router to
// commit as its first pass. Made by rtCaptureRouting or by the host; shared
// read-only through a pointer to a constant record by the flow options and
// the detail router's options, and freed with the last reference.
struct rtAdoptedRouting {
    // A centre line on a technology layer number (not a router layer
    // index); a wire carries no width.
    struct Wire {
        int16_t layer = 0;
        std::vector<cdb::Point> points;
    };
    // A via instance: the library's definition and the origin.
    struct Via {
        cdb::via* via = nullptr;
        int32_t x = 0;
        int32_t y = 0;
    };
    // One net's wires and vias, each in the order the net lists its objects.
    struct Net {
        std::vector<Wire> wires;
        std::vector<Via> vias;
    };

    rtAdoptedRouting() { nets.max_load_factor(1.0f); }

    // Per net name.
    std::unordered_map<std::string, Net> nets;
    // Objects of captured nets that were neither wire nor via (special
    // objects are left out and not counted).
    int32_t skipped = 0;
};

// Deletes the routing objects (paths, via instances, routed segments and
// rectangles that are no pin's port) of the view's nets and returns how many
// went. With every switch off, the nets that are not special lose their
// objects that are not special. allObjects: every net and every routing
// object, special ones too. specialSignal: the special nets that are not
// supply nets lose their objects that are not special as well. supply: every
// net does, supply nets included. specialSignalAll: the special nets that are
// not supply nets lose every routing object, special ones too. The objects
// are collected first and deleted after the walk. Null view: 0.
int rtDeleteRouting(cdb::cellView* view, bool allObjects, bool specialSignal, bool supply, bool specialSignalAll);

// Adds the routing of the view's nets that are not special to out (nothing
// is cleared first): paths and routed segments as wires, via instances as
// vias, special objects left out, every other object counted in skipped. A
// net gets an entry with its first wire or via; an existing entry of that
// name grows. Null view: nothing.
void rtCaptureRouting(cdb::cellView* view, rtAdoptedRouting& out);
