#pragma once

#include "db_Rect.h"

// One target of a path search: a box on a router layer. flag marks the box
// as a terminal of the lattice too. A path ending inside a target with a
// non-negative pin (terminal index) or piece (piece index) joins them.
struct rtTarget {
    int layer = 0;
    cdb::Rect box;
    bool flag = false;
    int pin = -1;
    int piece = -1;
};
