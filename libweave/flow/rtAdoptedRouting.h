#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "db_Point.h"

namespace cdb {
class via;
}

// Routing that was in a cell view before a run, per net name its centre-line
// wires and its vias, handed to the detail router as its first pass. Built
// once (by capturing a view, or by the host), then shared read-only through a
// shared pointer to a constant record by the flow options and the detail
// router's options; freed with the last reference.
struct rtAdoptedRouting {
    // A centre line on a database layer (not a router layer index); no width.
    struct Wire {
        int16_t layer = 0;
        std::vector<cdb::Point> points;
    };
    // A via instance's definition (the library's, possibly null) and origin.
    struct Via {
        cdb::via* via = nullptr;
        int32_t x = 0;
        int32_t y = 0;
    };
    // One net's wires and vias in the order the net lists its objects.
    struct Net {
        std::vector<Wire> wires;
        std::vector<Via> vias;
    };

    rtAdoptedRouting() { nets.max_load_factor(1.0f); }

    std::unordered_map<std::string, Net> nets;
    // Objects of captured nets that were neither wire nor via (special
    // objects are left out uncounted).
    int32_t skipped = 0;
};
