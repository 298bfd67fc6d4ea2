#pragma once

#include <cstdint>

#include "kiv_objectalloc.h"

namespace cdb {

class library;

// What the routed segments of one kind share: layer, width, end extensions
// and end style. Segments name a record by its index in their library's
// segment-parameter table, which owns it.
struct dbSegParam : public kivObjectAlloc {
    library* m_lib = nullptr;
    int32_t m_width = 0;
    int32_t m_beginExt = 0;
    int32_t m_endExt = 0;
    int8_t m_style = 0;
    int16_t m_layer = -1;
};

} // namespace cdb
