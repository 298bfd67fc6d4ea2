#pragma once

#include <cstdint>

// The eight placement orientations. R90 is a counter-clockwise quarter turn;
// MX mirrors across the x axis, MY across the y axis; MXR90 and MYR90 are the
// mirror followed by R90.
enum orient_t : uint16_t {
    R0 = 0,
    R90 = 1,
    R180 = 2,
    R270 = 3,
    MX = 4,
    MXR90 = 5,
    MY = 6,
    MYR90 = 7,
};
