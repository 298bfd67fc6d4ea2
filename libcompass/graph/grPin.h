#pragma once

#include <cstdint>

// A gcell a net must reach, or a Steiner point of its tree.
struct grPin {
    int m_x = 0;
    int m_y = 0;
    // 0 an INOUT terminal, 1 any other real pin, 2 a Steiner point.
    uint32_t m_kind = 1;
    // Read as a signed 16-bit technology layer number; negative means none.
    uint32_t m_layer = 0;
};
