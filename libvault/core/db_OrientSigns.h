#pragma once

#include "db_Orient.h"

namespace cdb {

// Classifies a 2x2 matrix by the exact signs of its coefficients; magnitudes
// do not matter and there is no tolerance. False when no orientation matches
// (another angle, a shear, a zero coefficient where a sign is needed, a NaN).
template <typename T>
bool orientFromSigns(T m0, T m1, T m2, T m3, orient_t& out)
{
    auto sign = [](T v) { return v > 0 ? 1 : v < 0 ? -1 : v == 0 ? 0 : 2; };
    struct Pattern {
        int s0, s1, s2, s3;
    };
    static constexpr Pattern s_patterns[8] = {
        {1, 0, 0, 1},  {0, 1, -1, 0}, {-1, 0, 0, -1}, {0, -1, 1, 0},
        {1, 0, 0, -1}, {0, 1, 1, 0},  {-1, 0, 0, 1},  {0, -1, -1, 0},
    };
    const int s0 = sign(m0), s1 = sign(m1), s2 = sign(m2), s3 = sign(m3);
    for (int o = 0; o < 8; ++o) {
        const Pattern& p = s_patterns[o];
        if (p.s0 == s0 && p.s1 == s1 && p.s2 == s2 && p.s3 == s3) {
            out = static_cast<orient_t>(o);
            return true;
        }
    }
    return false;
}

} // namespace cdb
