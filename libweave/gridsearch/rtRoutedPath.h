#pragma once

#include <cstdint>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "rtPoint3.h"

class rtLayer;

// One routed connection as the search hands it to the detail router: centre
// line wires per router layer, the vias between them, the wire length and
// the lattice points the route database keeps. A plain record.
struct rtRoutedPath {
    struct Wire {
        int32_t layer = 0;
        std::vector<cdb::Point> points;
        // The metal ends exactly at the first (last) point instead of half a
        // width beyond it.
        uint8_t flushFirst = 0;
        uint8_t flushLast = 0;
    };

    // A via joining layer and layer + 1; variant 0 is the cut's chosen via.
    struct Via {
        int32_t layer = 0;
        cdb::Point at;
        int32_t variant = 0;
    };

    std::vector<Wire> wires;
    std::vector<Via> vias;
    int64_t wireLength = 0;
    int32_t patched = 0;
    int32_t unpatched = 0;
    int32_t fillCount = 0;
    std::vector<rtPoint3> points3;

    // Empties every vector and zeroes the counters.
    void clear();
    // The sum over all wires of |dx| + |dy| of their segments: what
    // wireLength holds while the wires are as made.
    int64_t wiresLength() const;
};

// The metal of the segment a-b on layer: half the width around the centre
// line, extended by half the width beyond each end that is not flush.
cdb::Rect wireRect(const rtLayer& layer, const cdb::Point& a, const cdb::Point& b, bool flushA, bool flushB);
// As wireRect, after deepening the one flush end into its own shape (join).
cdb::Rect joinedWireRect(const rtLayer& layer, const std::vector<cdb::Rect>& own, cdb::Point a, cdb::Point b,
                         bool flushA, bool flushB, bool join);
// Drops repeated points and merges collinear runs (reversals included).
void simplify(std::vector<cdb::Point>& points);
// Moves a flush end that reaches less than one width into the own shape
// holding it so that its half-width extension reaches exactly one width in;
// flush is then cleared.
void fullJoin(const rtLayer& layer, const std::vector<cdb::Rect>& own, std::vector<cdb::Point>& points, bool atLast,
              bool& flush);
