/*
 * Checks two transform classes by mapping single points: oaTransform, which works in quarter turns
 * and mirroring, and oaTransform64, which takes free angles and a scale in double. Both map with
 * x' = a*x + c*y + tx and y' = b*x + d*y + ty, and outer *= inner applies inner first. Errors are
 * thrown as std::string, which a helper turns into a value to compare. The last test writes the
 * public coefficients directly and expects isIdentity and the mapping to follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "oaTransform.h"
#include "oaTransform64.h"

namespace {
// Returns the text f throws, or an empty string if f returns normally. Only std::string is caught;
// any other exception leaves the helper.
template <class F>
std::string transformErrorOf(F&& f)
{
    try {
        f();
    } catch (const std::string& e) {
        return e;
    }
    return "";
}

std::pair<int, int> mapped(const oaTransform& t, int x, int y)
{
    t.transformPoint(x, y);
    return {x, y};
}

std::pair<int, int> mapped64(const oaTransform64& t, int x, int y)
{
    t.transformPoint(x, y);
    return {x, y};
}
}  // namespace

TEST(oaTransform, OrientationCodesMapPoints)
{
    // Each code maps (1, 0) and (0, 1) as its table row says.
    struct row {
        double angle;
        bool mirror;
        int code;
        // Images of (1, 0) and (0, 1); with no displacement these two fix the whole mapping.
        // Mirroring comes before the turn: for code 5, (0, 1) becomes (0, -1) and then (1, 0).
        std::pair<int, int> ex, ey;
    } rows[] = {
        {0, false, 0, {1, 0}, {0, 1}},    {90, false, 1, {0, 1}, {-1, 0}}, {180, false, 2, {-1, 0}, {0, -1}},
        {270, false, 3, {0, -1}, {1, 0}}, {0, true, 4, {1, 0}, {0, -1}},   {90, true, 5, {0, 1}, {1, 0}},
        {180, true, 6, {-1, 0}, {0, 1}},  {270, true, 7, {0, -1}, {-1, 0}},
        {45, false, 0, {1, 0}, {0, 1}},   {450, false, 1, {0, 1}, {-1, 0}}, {-90, true, 3, {0, -1}, {1, 0}},
    };
    for (const row& r : rows) {
        oaTransform t(0, 0, r.angle, r.mirror);
        EXPECT_EQ(t.getOrient(), r.code) << r.angle << ' ' << r.mirror;
        EXPECT_EQ(mapped(t, 1, 0), r.ex) << r.angle << ' ' << r.mirror;
        EXPECT_EQ(mapped(t, 0, 1), r.ey) << r.angle << ' ' << r.mirror;
    }
    oaTransform moved(5, 7, 45, false);
    int x, y;
    moved.getOrigin(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(5, 7));
    EXPECT_EQ(mapped(moved, 1, 1), std::make_pair(6, 8));
    EXPECT_TRUE(oaTransform(0, 0, 0, false).isIdentity());
    EXPECT_FALSE(oaTransform(0, 0, 0, true).isIdentity());
    EXPECT_FALSE(oaTransform(1, 0, 0, false).isIdentity());
}

TEST(oaTransform, CompositionAppliesTheRightOperandFirst)
{
    // Code 5 swaps x and y, so it is its own inverse.
    oaTransform flip(0, 0, 90, true);  // code 5
    oaTransform twice = flip;
    twice *= flip;
    EXPECT_EQ(twice.getOrient(), 0);
    EXPECT_TRUE(twice.isIdentity());

    // These two do not commute, so the order shows: (3, 4) goes through inner to (13, -4) and
    // through outer to (104, 13), while the other order would give (106, -3).
    oaTransform outer(100, 0, 90, false);
    oaTransform inner(10, 0, 0, true);
    oaTransform both = outer;
    both *= inner;
    for (auto p : {std::make_pair(3, 4), std::make_pair(-7, 2)})
        EXPECT_EQ(mapped(both, p.first, p.second),
                  mapped(outer, mapped(inner, p.first, p.second).first, mapped(inner, p.first, p.second).second));

    oaTransform same = outer;
    EXPECT_EQ(transformErrorOf([&] { outer *= outer; }), "Self assignment!\n");
    EXPECT_EQ(mapped(outer, 1, 0), mapped(same, 1, 0));
}

TEST(oaTransform, OrientationErrorsLeaveTheObjectUnchanged)
{
    oaTransform t(3, 4, 90, false);
    EXPECT_EQ(transformErrorOf([&] { t.setOrient(-90, false); }), "Undefined orientation-1\n");
    EXPECT_EQ(t.getOrient(), 1);
    // getOrient works from the coefficients, and a = 2 fits no orientation. This spoils t, so it
    // comes last.
    t.a = 2;
    EXPECT_EQ(transformErrorOf([&] { t.getOrient(); }), "Unknown orientation!\n");
}

TEST(oaTransform64, RotationScaleFlipAndTruncation)
{
    // Here true as the last argument means no mirroring, the reverse of oaTransform.
    EXPECT_TRUE(oaTransform64(0, 0, 0.0, 1.0, true).isIdentity());
    EXPECT_EQ(mapped64(oaTransform64(0, 0, 0.0, 1.0, false), 3, 4), std::make_pair(3, -4));
    // (1, 1) under 0.5 rad is (0.398, 1.357): truncated, not rounded.
    EXPECT_EQ(mapped64(oaTransform64(0, 0, 0.5, 1.0, true), 1, 1), std::make_pair(0, 1));
    EXPECT_EQ(mapped64(oaTransform64(10, -10, M_PI / 2, 2.0, true), 1, 0), std::make_pair(10, -8));

    oaTransform64 outer(100, 5, 0.3, 1.5, false);
    oaTransform64 inner(-20, 7, 1.1, 0.5, true);
    oaTransform64 both = outer;
    both *= inner;
    // Computed in double and cut to int once at the end; going through mapped64 twice would also
    // truncate the point in between.
    double px = inner.a * 40 + inner.c * 30 + inner.tx, py = inner.b * 40 + inner.d * 30 + inner.ty;
    double qx = outer.a * px + outer.c * py + outer.tx, qy = outer.b * px + outer.d * py + outer.ty;
    EXPECT_EQ(mapped64(both, 40, 30), std::make_pair(static_cast<int>(qx), static_cast<int>(qy)));
    int x, y;
    oaTransform64(-3, 9, 0, 1, true).getOrigin(x, y);
    EXPECT_EQ(std::make_pair(x, y), std::make_pair(-3, 9));
    EXPECT_EQ(transformErrorOf([&] { both *= both; }), "Self assignment!\n");
}

// The coefficients are public; whatever writes them, the identity answer and
// the mapping follow them (a cached flag once left a moved transform mapping
// points to themselves).
TEST(oaTransform, IdentityFollowsCoefficientsWrittenDirectly)
{
    oaTransform t;
    t.tx = 5;
    EXPECT_FALSE(t.isIdentity());
    EXPECT_EQ(mapped(t, 1, 2), std::make_pair(6, 2));
    t.tx = 0;
    // A quarter turn set by hand: x' = -y and y' = x, so (1, 2) goes to (-2, 1).
    t.a = t.d = 0;
    t.b = 1;
    t.c = -1;
    EXPECT_FALSE(t.isIdentity());
    EXPECT_EQ(mapped(t, 1, 2), std::make_pair(-2, 1));
    // Composing with a transform made non-identity by hand applies it.
    oaTransform shift;
    shift.ty = 3;
    oaTransform outer;
    outer *= shift;
    EXPECT_EQ(mapped(outer, 0, 0), std::make_pair(0, 3));
    t = oaTransform(7, 7, 90, true);
    t.a = 1, t.b = 0, t.c = 0, t.d = 1, t.tx = 0, t.ty = 0;
    EXPECT_TRUE(t.isIdentity());
    EXPECT_EQ(mapped(t, 4, -4), std::make_pair(4, -4));

    oaTransform64 u;
    u.ty = -2.5;
    EXPECT_FALSE(u.isIdentity());
    // 10 - 2.5 is 7.5, which truncates to 7.
    EXPECT_EQ(mapped64(u, 1, 10), std::make_pair(1, 7));
    oaTransform64 v(3, 3, 0.0, 2.0, true);
    v.a = v.d = 1.0;
    v.tx = v.ty = 0.0;
    EXPECT_TRUE(v.isIdentity());
    oaTransform64 w;
    w *= u;
    EXPECT_EQ(mapped64(w, 1, 10), std::make_pair(1, 7));
}
