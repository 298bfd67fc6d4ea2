#pragma once

#include <vector>

#include "db_Rect.h"

namespace cdb {
class net;
}

// One violation found by the router's own rule checker. type: 0 minimum area,
// 1 end of line, 2 spacing table, 3 short, 4 spacing (also two cuts closer
// than their cut layer's spacing, on the router layer below the cut). layer
// is a router layer index, not a layer number. end is the piece of the checked net's own wire
// end for an end-of-line marker at such an end, (0, 0, 1, 1) otherwise.
// sameNet marks end-of-line markers between two pieces of one net, and
// spacing and spacing-table markers of a notch of one net's own metal. nets
// holds one or two nets: the checked net alone for minimum area and same-net
// end of line or notch, the checked net then the other for end of line, both in ascending
// pointer order for shorts, spacing and spacing tables, so the same violation
// seen from either side is an equal marker. A plain value record.
struct rtMarker {
    int type = 0;
    int layer = 0;
    cdb::Rect box;
    cdb::Rect end = cdb::Rect(0, 0, 1, 1);
    bool sameNet = false;
    std::vector<cdb::net*> nets;
};
