/*
 * Tells whether a point is near a place given in the environment, which the first call reads into
 * a static that later calls share.
 */
#include "rtBpDebug.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct BpDebugPlace {
    bool on = false;
    int x = 0;
    int y = 0;
};

BpDebugPlace bpDebugRead()
{
    BpDebugPlace p;
    const char* v = std::getenv("ZEVOZEDAR_DR_BPDEBUG");
    if (v && std::sscanf(v, "%d,%d", &p.x, &p.y) == 2)
        p.on = true;
    return p;
}

} // namespace

bool rtBpDebugNear(int x, int y, int reach)
{
    static const BpDebugPlace s_place = bpDebugRead();
    if (!s_place.on)
        return false;
    // Subtracted in 64 bits, since far-apart int coordinates could overflow.
    const long long dx = static_cast<long long>(x) - s_place.x;
    const long long dy = static_cast<long long>(y) - s_place.y;
    return dx <= reach && -dx <= reach && dy <= reach && -dy <= reach;
}
