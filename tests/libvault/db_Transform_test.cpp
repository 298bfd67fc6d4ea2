/*
 * Pins how transform and transform64 read an orientation out of their four matrix terms, keep an
 * identity flag, map points and compose. The terms act as x' = m0*x + m2*y + tx and y' = m1*x +
 * m3*y + ty, and a uniform scale does not change the orientation found. compose applies its
 * argument first, so the order of two placements matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "db_Transform.h"
#include "db_Transform64.h"
#include "db_testutil.h"

using cdb::transform;
using cdb::transform64;

TEST(dbTransform, GetOrientBySignPattern)
{
    struct Case {
        double m0, m1, m2, m3;
        orient_t o;
    };
    const Case cases[] = {
        {2, 0, 0, 2, R0},       {0, 0.5, -0.5, 0, R90}, {-1, 0, 0, -1, R180}, {0, -1, 1, 0, R270},
        {1, 0, 0, -1, MX},      {0, 1, 1, 0, MXR90},    {-3, 0, 0, 3, MY},     {0, -3, -3, 0, MYR90},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(transform(c.m0, c.m1, c.m2, c.m3, 7, 8).getOrient(), c.o);
        EXPECT_EQ(transform64(c.m0, c.m1, c.m2, c.m3, 7, 8).getOrient(), c.o);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // None of these has one of the eight sign patterns: a single non-zero term, a 45-degree turn,
    // a shear of 1e-300, all zeros and a NaN. The tiny shear shows that zero is matched exactly,
    // with no tolerance.
    const double bad[][4] = {
        {1, 0, 0, 0}, {0.7071, 0.7071, -0.7071, 0.7071}, {1, 1e-300, 0, 1}, {0, 0, 0, 0}, {nan, 0, 0, 1},
    };
    for (const auto& m : bad)
        EXPECT_EQ(thrownText([&] { transform(m[0], m[1], m[2], m[3], 0, 0).getOrient(); }),
                  "Hit unreachable code!  [file db_Transform line 1025]\n");
    EXPECT_EQ(thrownText([] { transform64(1, 0, 0, 0, 0, 0).getOrient(); }),
              "Hit unreachable code!  [file db_Transform64 line 892]\n");
}

TEST(dbTransform, IdentityFlag)
{
    EXPECT_TRUE(transform().identity);
    EXPECT_TRUE(transform(1, 0, 0, 1, 0, 0).identity);
    EXPECT_FALSE(transform(1, 0, 0, 1, 0, 1e-9).identity);
    EXPECT_FALSE(transform(-1, 0, 0, -1, 0, 0).identity);
    EXPECT_TRUE(transform64(1, 0, 0, 1, 0, 0).identity);
    EXPECT_FALSE(transform64(1, 0, 0, 1, 1, 0).identity);

    transform t(1, 0, 0, 1, 0, 0);
    // Writing a field directly leaves the flag stale until updateIdentity is called, which
    // recomputes it and returns the new value.
    t.ty = 5;
    EXPECT_TRUE(t.identity) << "the flag is stored, not recomputed";
    EXPECT_FALSE(t.updateIdentity());
}

TEST(dbTransform, PlacementAndComposition)
{
    for (int o = R0; o <= MYR90; ++o) {
        const transform t(static_cast<orient_t>(o), 2.0, cdb::Point(10, -5));
        EXPECT_EQ(t.getOrient(), o);
        const cdb::orientMatrix c = cdb::orientCoefficients(static_cast<orient_t>(o));
        EXPECT_EQ(t.map(1, 0), cdb::PointF(10 + 2 * c.m0, -5 + 2 * c.m1));
        EXPECT_EQ(t.map(0, 1), cdb::PointF(10 + 2 * c.m2, -5 + 2 * c.m3));
    }
    EXPECT_EQ(transform(R90, 1, {0, 0}).map(3, 4), cdb::PointF(-4, 3));
    EXPECT_EQ(transform(MXR90, 1, {0, 0}).map(3, 4), cdb::PointF(4, 3));
    EXPECT_EQ(transform(MYR90, 1, {0, 0}).map(3, 4), cdb::PointF(-4, -3));

    const transform parent(R90, 1, {100, 0});
    const transform child(MX, 2, {10, 20});
    // child takes (3, 4) to (6 + 10, -8 + 20) = (16, 12), and parent takes that to (-12 + 100, 16)
    // = (88, 16); both has to get there in one step.
    const transform both = parent.compose(child);
    for (const cdb::PointF& p : {cdb::PointF(0, 0), cdb::PointF(3, 4), cdb::PointF(-7, 1)})
        EXPECT_EQ(both.map(p), parent.map(child.map(p)));
    EXPECT_EQ(both.getOrient(), MXR90) << "MX then R90";

    const transform same = parent.compose(transform(R0, 1, {0, 0}));
    EXPECT_EQ(same.m0, parent.m0);
    EXPECT_EQ(same.m2, parent.m2);
    EXPECT_EQ(same.tx, parent.tx);
    EXPECT_EQ(same.ty, parent.ty);
    EXPECT_TRUE(transform().compose(transform()).identity);
}
