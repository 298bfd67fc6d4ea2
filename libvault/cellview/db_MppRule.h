#pragma once

#include <cstdint>

namespace cdb {

// One part of a multi-part path: a solid strip (space 0) or a row of cuts of
// width x length spaced at least space apart, with its extensions beyond the
// ends and its sideways offset to the left of the direction of travel.
struct mppLayer {
    int32_t m_width = 0;
    int32_t m_length = 0;
    int32_t m_space = 0;
    int32_t m_beginExt = 0;
    int32_t m_endExt = 0;
    int16_t m_layer = -1;
    int32_t m_offset = 0;
};

// A named set of parts that multi-part paths copy. Owned by its library; the
// layer array (new[]) holds m_numLayers parts and has room for m_capacity
// (0: exactly m_numLayers), so that parts added one at a time are not copied
// each time. Whoever replaces the array sets m_capacity anew. m_maxWidth is
// the widest part added through the library.
struct mppRule {
    char* m_name = nullptr;
    uint32_t m_numLayers = 0;
    mppLayer* m_layers = nullptr;
    int32_t m_maxWidth = 0;
    uint32_t m_capacity = 0;

    ~mppRule()
    {
        delete[] m_name;
        delete[] m_layers;
    }
};

} // namespace cdb
