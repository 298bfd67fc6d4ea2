#pragma once

#include "db_Point.h"

#include <cstdint>
#include <utility>
#include <vector>

// Minimum spanning tree of layout points under the Manhattan metric (Prim's
// algorithm from point 0), for the host, e.g. to draw a net's flight lines.
// The caller fills pts and sets npts (at most pts.size()); the points must be
// distinct and their coordinates differ by less than 2^30 per axis, so that
// distances fit 32 bits. The working arrays are kept for repeated calls.
class db_mst {
public:
    db_mst() = default;
    ~db_mst() = default;

    // With npts <= 1 the edges are returned as they are. Otherwise
    // treeEdges[i], i = 1 ... npts - 1, is the i-th edge joined, as (the point
    // that joined, its neighbour in the tree); entry 0 is not written.
    // A repeated point throws "Assertion failed: closest_point != -1".
    std::vector<std::pair<cdb::Point, cdb::Point>>& getEdges();

    std::vector<cdb::Point> pts;
    std::vector<int32_t> key;    // distance to the tree, 0 once in it
    std::vector<int32_t> parent; // the tree point that gives the key
    int32_t npts = 0;
    std::vector<std::pair<cdb::Point, cdb::Point>> treeEdges;
};
