#pragma once

#include "db_RoutedSeg.h"

namespace cdb {

// A vertical routed segment: from (x, y) up to (x, y + length).
class VSeg : public routedSeg<false> {
public:
    using routedSeg<false>::routedSeg;
    VSeg() = default;
};

} // namespace cdb
