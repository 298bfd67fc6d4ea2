#pragma once

#include <cmath>
#include <cstdint>

#include "db_Point.h"
#include "db_Rect.h"
#include "db_Transform.h"
#include "db_Transform64.h"

// Arithmetic shared by the edit handles: affine placement of a point with
// truncation toward zero, in double precision.
namespace cdb::handleMath {

inline Point point(int x, int y)
{
    return Point(x, y);
}

inline Rect box(int x1, int y1, int x2, int y2)
{
    return Rect(x1, y1, x2, y2);
}

// x' = m0·x + m2·y + tx, y' = m1·x + m3·y + ty, each truncated; a huge
// magnification saturates at the coordinate limits instead of wrapping.
inline Point apply(double m0, double m1, double m2, double m3, double tx, double ty, const Point& p)
{
    return point(truncCoord(m0 * p.x + m2 * p.y + tx), truncCoord(m1 * p.x + m3 * p.y + ty));
}

inline int32_t wrapAdd(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) + uint32_t(b));
}

inline int32_t wrapSub(int32_t a, int32_t b)
{
    return int32_t(uint32_t(a) - uint32_t(b));
}

} // namespace cdb::handleMath
