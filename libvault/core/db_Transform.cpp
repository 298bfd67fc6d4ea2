/*
 * Builds 2D affine transforms from an orientation, magnification and origin, chains them, and
 * recovers the orientation from the matrix.
 */
#include "db_Transform.h"

#include "db_OrientSigns.h"
#include "kiv_exception.h"

namespace cdb {

orientMatrix orientCoefficients(orient_t o)
{
    // Rows are indexed by orient_t value, so their order must follow the enum; row 1 turns (1, 0)
    // into (0, 1).
    static const orientMatrix s_table[8] = {
        {1, 0, 0, 1},  {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
        {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, -1, 0},
    };
    if (o > MYR90)
        kivThrow("Hit unreachable code! ", "db_Transform", __LINE__);
    return s_table[o];
}

transform::transform(orient_t o, double mag, const Point& origin)
{
    const orientMatrix c = orientCoefficients(o);
    m0 = c.m0 * mag;
    m1 = c.m1 * mag;
    m2 = c.m2 * mag;
    m3 = c.m3 * mag;
    tx = origin.x;
    ty = origin.y;
    updateIdentity();
}

// The child applies first, then this transform, so swapping the two generally changes the result.
transform transform::compose(const transform& child) const
{
    // The child's origin is a point in this transform's input space.
    const PointF t = map(child.tx, child.ty);
    return transform(m0 * child.m0 + m2 * child.m1, m1 * child.m0 + m3 * child.m1,
                     m0 * child.m2 + m2 * child.m3, m1 * child.m2 + m3 * child.m3, t.x, t.y);
}

orient_t transform::getOrient() const
{
    orient_t o;
    if (!orientFromSigns(m0, m1, m2, m3, o))
        kivThrow("Hit unreachable code! ", "db_Transform", 1025);
    return o;
}

} // namespace cdb
