/*
 * Maps integer points through a double-precision matrix. The constructor fills the coefficients
 * and composition multiplies them, both staying in double, so chaining placements adds no integer
 * truncation. Coordinates become int only on the way out, through one shared saturating
 * conversion.
 */
#include "oaTransform64.h"

#include <cmath>
#include <string>

#include "oaTransformCompose.h"

namespace {
// Truncation toward zero; values beyond the int range saturate instead of
// being undefined.
int toInt(double v)
{
    // The negated test also catches NaN, which becomes 0. A value such as -2147483648.5 passes it
    // and truncates to the lowest int.
    if (!(v > -2147483649.0))
        return v != v ? 0 : -2147483647 - 1;
    if (v >= 2147483648.0)
        return 2147483647;
    return static_cast<int>(v);
}
}  // namespace

oaTransform64::oaTransform64(int x, int y, double angle, double mag, bool noFlip)
{
    setOrient(angle, mag, noFlip);
    setOrigin(x, y);
}

void oaTransform64::setOrient(double angle, double mag, bool noFlip)
{
    double sn = std::sin(angle);
    double cs = std::cos(angle);
    a = cs * mag;
    b = sn * mag;
    c = noFlip ? -sn * mag : sn * mag;
    d = noFlip ? cs * mag : -cs * mag;
}

void oaTransform64::setOrigin(int x, int y)
{
    tx = x;
    ty = y;
}

void oaTransform64::getOrigin(int& x, int& y) const
{
    x = toInt(tx);
    y = toInt(ty);
}

void oaTransform64::transformPoint(int& x, int& y) const
{
    if (isIdentity())
        return;
    double nx = a * x + c * y + tx;
    double ny = b * x + d * y + ty;
    x = toInt(nx);
    y = toInt(ny);
}

oaTransform64& oaTransform64::operator*=(const oaTransform64& t)
{
    if (this == &t)
        throw std::string("Self assignment!\n");
    if (!t.isIdentity())
        oaComposeTransform<double>(*this, t, [](double v) { return v; });
    return *this;
}
