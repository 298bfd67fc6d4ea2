#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "db_Rect.h"

// Shapes handed to a search lattice: metal on router layers (flag: the pin
// byte; minWidth: the minimum-width byte), cut rectangles by cut index, and
// areas to keep clear on router layers (reservations such as pin access).
// Plain data, copyable.
struct rtGridShapes {
    struct Metal {
        int layer = 0;
        cdb::Rect box;
        uint8_t flag = 0;
        uint8_t minWidth = 0;
    };

    std::vector<Metal> metal;
    std::vector<std::pair<int, cdb::Rect>> cuts;
    std::vector<std::pair<int, cdb::Rect>> keepClear;
};
