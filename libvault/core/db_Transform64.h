#pragma once

// Compact twin of cdb::transform with single-precision coefficients. Users
// convert the floats to double and apply the same mapping.

#include "db_Transform.h"

namespace cdb {

class transform64 : public affine<float> {
public:
    using affine<float>::affine;
    transform64() = default;
    explicit transform64(const transform& t)
        : affine<float>(float(t.m0), float(t.m1), float(t.m2), float(t.m3), float(t.tx), float(t.ty))
    {
    }

    transform toTransform() const { return transform(m0, m1, m2, m3, tx, ty); }

    // Same classification as transform::getOrient on the float coefficients.
    orient_t getOrient() const;
};

} // namespace cdb
