#pragma once

// Inside the engine: how two parts lie to each other, for SelectAndMark.

#include "geom_EdgeLayer.h"
#include "geom_Shapes.h"

#include <vector>

namespace prism_detail {

struct RelationPart {
    int id = 0;
    geom_Rect box{0, 0, 0, 0};
    bool hasArea = false;
    bool manhattan = true;
    bool rect = false;  // one axis-parallel rectangle
    Region region;      // canonical; empty for a part without area
    struct Edge {
        geom_Point a, b;
    };
    std::vector<Edge> edges; // boundary, interior on the left (raw for parts without area), by smallest x
    int widest = 0;          // largest x extent of an edge
};

RelationPart relationPart(const geom_EdgeLayer& layer, const geom_EdgeLayer::Part& part);

struct Relation {
    bool overlap = false;    // interiors share area
    bool sInO = false;       // s inside o
    bool oInS = false;       // o inside s
    bool sharedSame = false; // a shared boundary segment, interiors on one side
    bool sharedOpp = false;  // a shared boundary segment, interiors on opposite sides
    bool meet = false;       // boundaries meet

    unsigned bits() const;
};

Relation relate(const RelationPart& s, const RelationPart& o);

} // namespace prism_detail
