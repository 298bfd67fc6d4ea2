#include "oaTransform.h"

#include <cmath>
#include <cstdint>
#include <string>

#include "oaTransformCompose.h"

namespace {
// Rows a, b, c, d of the eight orientation codes.
const int s_orient[8][4] = {
    {1, 0, 0, 1},  {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
    {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, -1, 0},
};

// Integer arithmetic wraps on overflow, as 32-bit hardware arithmetic does.
int wrap(int64_t v)
{
    return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}
}  // namespace

oaTransform::oaTransform(int x, int y, double angle, bool mirror)
{
    setOrient(angle, mirror);
    setOrigin(x, y);
}

void oaTransform::setOrient(double angle, bool mirror)
{
    if (!std::isfinite(angle))
        throw "Undefined orientation" + std::to_string(angle) + "\n";
    // fmod keeps the sign of the angle, like the integer remainder, and stays
    // defined for angles beyond the integer range.
    long long code = static_cast<long long>(std::fmod(std::trunc(angle), 360.0) / 90.0) + (mirror ? 4 : 0);
    if (code < 0 || code > 7)
        throw "Undefined orientation" + std::to_string(code) + "\n";
    a = s_orient[code][0];
    b = s_orient[code][1];
    c = s_orient[code][2];
    d = s_orient[code][3];
}

int oaTransform::getOrient() const
{
    for (int k = 0; k < 8; ++k)
        if (s_orient[k][0] == a && s_orient[k][1] == b && s_orient[k][2] == c && s_orient[k][3] == d)
            return k;
    throw std::string("Unknown orientation!\n");
}

void oaTransform::setOrigin(int x, int y)
{
    tx = x;
    ty = y;
}

void oaTransform::getOrigin(int& x, int& y) const
{
    x = tx;
    y = ty;
}

void oaTransform::transformPoint(int& x, int& y) const
{
    if (isIdentity())
        return;
    int64_t nx = int64_t(a) * x + int64_t(c) * y + tx;
    int64_t ny = int64_t(b) * x + int64_t(d) * y + ty;
    x = wrap(nx);
    y = wrap(ny);
}

oaTransform& oaTransform::operator*=(const oaTransform& t)
{
    if (this == &t)
        throw std::string("Self assignment!\n");
    if (!t.isIdentity())
        oaComposeTransform<int64_t>(*this, t, wrap);
    return *this;
}
