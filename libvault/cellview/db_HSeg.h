#pragma once

#include "db_RoutedSeg.h"

namespace cdb {

// A horizontal routed segment: from (x, y) to (x + length, y). Octagonal ends
// (style 8) give an eight-point outline.
class HSeg : public routedSeg<true> {
public:
    using routedSeg<true>::routedSeg;
    HSeg() = default;

    unsigned nPoints() const override;
    // With style 8 the centre line swept by the octagon of the width.
    Point* ptlist() const override;
};

} // namespace cdb
