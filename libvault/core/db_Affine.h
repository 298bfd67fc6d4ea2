#pragma once

namespace cdb {

// The coefficients shared by cdb::transform (double) and cdb::transform64
// (float): x' = m0·x + m2·y + tx, y' = m1·x + m3·y + ty. `identity` is a
// stored flag: operations that take a transform trust it and skip all
// arithmetic when it is set; updateIdentity() recomputes it.
template <typename Real>
struct affine {
    Real m0 = 1;
    Real m1 = 0;
    Real m2 = 0;
    Real m3 = 1;
    Real tx = 0;
    Real ty = 0;
    bool identity = true;

    affine() = default;
    affine(Real m0_, Real m1_, Real m2_, Real m3_, Real tx_, Real ty_)
        : m0(m0_), m1(m1_), m2(m2_), m3(m3_), tx(tx_), ty(ty_)
    {
        updateIdentity();
    }

    // True exactly for (1, 0, 0, 1, 0, 0), each compared exactly.
    bool updateIdentity()
    {
        return identity = m0 == 1 && m3 == 1 && m1 == 0 && m2 == 0 && tx == 0 && ty == 0;
    }
};

} // namespace cdb
