#pragma once

// Affine placement transform with double coefficients (see db_Affine.h for
// the mapping and the identity flag). How a mapped double becomes a
// coordinate is the caller's rule.

#include "db_Affine.h"
#include "db_Orient.h"
#include "db_Point.h"

namespace cdb {

class transform : public affine<double> {
public:
    using affine<double>::affine;
    transform() = default;
    // The placement of orientation o, magnification mag and origin.
    transform(orient_t o, double mag, const Point& origin);

    PointF map(double x, double y) const { return {m0 * x + m2 * y + tx, m1 * x + m3 * y + ty}; }
    PointF map(const PointF& p) const { return map(p.x, p.y); }

    // This (parent) placement applied after the child placement.
    transform compose(const transform& child) const;

    // The orientation by the sign pattern of m0..m3; throws for a matrix that
    // is not a multiple of one of the eight orientations.
    orient_t getOrient() const;
};

// The coefficients m0..m3 of an orientation at magnification 1.
struct orientMatrix {
    int m0, m1, m2, m3;
};
orientMatrix orientCoefficients(orient_t o);

} // namespace cdb
