/*
 * Derives the orientation of a single-precision transform from the signs of its four matrix
 * coefficients, throwing when orientFromSigns rejects them.
 */
#include "db_Transform64.h"

#include "db_OrientSigns.h"
#include "kiv_exception.h"

namespace cdb {

orient_t transform64::getOrient() const
{
    orient_t o;
    if (!orientFromSigns(m0, m1, m2, m3, o))
        kivThrow("Hit unreachable code! ", "db_Transform64", 892);
    return o;
}

} // namespace cdb
