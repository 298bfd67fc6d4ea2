#include "fs_Parallel.h"
#include "fs_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>

using namespace fs_test;

namespace {

// The same integral by a fine midpoint sum over the square [0,1]^2 at z 0.
double midpointSquare(fs_Vec r, int m)
{
    double sum = 0, h = 1.0 / m;
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
            double x = (i + 0.5) * h - r.x, y = (j + 0.5) * h - r.y;
            sum += h * h / std::sqrt(x * x + y * y + r.z * r.z);
        }
    return sum;
}

void expectMaxwellMatrix(const std::vector<std::vector<double>>& c)
{
    for (size_t i = 0; i < c.size(); ++i) {
        double row = 0;
        for (size_t j = 0; j < c.size(); ++j) {
            row += c[i][j];
            if (j != i) {
                EXPECT_LT(c[i][j], 0) << i << "," << j;
                EXPECT_NEAR(c[i][j], c[j][i], 0.01 * std::fabs(c[i][j]));
            }
        }
        EXPECT_GT(row, 0) << "row " << i;
    }
}

} // namespace

TEST(fs_Solver, PanelIntegralIsExact)
{
    fs_Panel sq;
    sq.v[0] = {0, 0, 0}, sq.v[1] = {1, 0, 0}, sq.v[2] = {1, 1, 0}, sq.v[3] = {0, 1, 0};
    EXPECT_NEAR(fs_panelIntegral(sq, {0.5, 0.5, 0}), 4 * std::log(1 + std::sqrt(2.0)), 1e-12);
    // Points above, beside, on an edge's line and far away, against a midpoint
    // sum (coarser where the point is close to the plane).
    struct Case {
        fs_Vec r;
        int m;
        double tol;
    } cases[] = {{{0.5, 0.5, 0.3}, 800, 1e-5}, {{0.2, 0.7, 0.05}, 1600, 1e-4}, {{1.5, 0.5, 0}, 400, 1e-5},
                 {{-0.5, 0, 0}, 400, 1e-5},    {{2, -1, 1}, 200, 1e-6},     {{30, 20, -10}, 50, 1e-8}};
    for (const Case& c : cases) {
        double want = midpointSquare(c.r, c.m);
        EXPECT_NEAR(fs_panelIntegral(sq, c.r), want, c.tol * want) << c.r.x << " " << c.r.y << " " << c.r.z;
    }
    // A triangle is half the square, seen from far away.
    fs_Panel tri;
    tri.corners = 3;
    tri.v[0] = {0, 0, 0}, tri.v[1] = {1, 0, 0}, tri.v[2] = {0, 1, 0};
    EXPECT_NEAR(fs_panelIntegral(tri, {0, 0, 1000}), 0.5 / 1000, 1e-9);
}

// A dart (one corner bent in) is the sum of the two triangles it splits
// into, from either side, over its notch and just off its plane, in either
// winding: its first corner's fan of triangles runs outside it.
TEST(fs_Solver, PanelIntegralOfNotchedQuad)
{
    auto panel = [](std::initializer_list<fs_Vec> corners) {
        fs_Panel p;
        p.corners = int(corners.size());
        std::copy(corners.begin(), corners.end(), p.v);
        return p;
    };
    const fs_Vec a{2, 0, 0}, notch{0.5, 0.5, 0}, b{0, 2, 0}, o{0, 0, 0};
    const fs_Panel dart = panel({a, notch, b, o}), reversed = panel({o, b, notch, a});
    const fs_Panel left = panel({o, a, notch}), right = panel({o, notch, b});
    for (fs_Vec r : {fs_Vec{0.5, 0.3, 0.4}, fs_Vec{0.8, 0.8, 0.2}, fs_Vec{0.3, 0.3, -0.7}, fs_Vec{3, 1, 0.5},
                     fs_Vec{0.6, 0.2, 1e-9}, fs_Vec{0.6, 0.2, 0}, fs_Vec{20, -30, 15}}) {
        const double want = fs_panelIntegral(left, r) + fs_panelIntegral(right, r);
        EXPECT_NEAR(fs_panelIntegral(dart, r), want, 1e-12 * want) << r.x << " " << r.y << " " << r.z;
        EXPECT_NEAR(fs_panelIntegral(reversed, r), want, 1e-12 * want) << r.x << " " << r.y << " " << r.z;
    }
    // The integral grows with the panel's size, at any scale: the solid
    // angle's terms are products of three distances.
    for (double scale : {1e-60, 1e-9, 1e3, 1e60})
        for (fs_Vec r : {fs_Vec{0.5, 0.3, 0.4}, fs_Vec{2, 3, 1}}) {
            fs_Panel big = dart;
            for (fs_Vec& v : big.v)
                v = {v.x * scale, v.y * scale, v.z * scale};
            const double want = fs_panelIntegral(dart, r) * scale;
            EXPECT_NEAR(fs_panelIntegral(big, {r.x * scale, r.y * scale, r.z * scale}), want, 1e-12 * want)
                << scale << ": " << r.x << " " << r.y << " " << r.z;
        }
}

// An isolated sphere: 4 pi eps0 epsr R, dense and accelerated.
TEST(fs_Solver, IsolatedSphere)
{
    fs_Problem p = conductors(1, 3.9);
    addSphere(p, 0, {1e-6, 2e-6, 3e-6}, 2e-6, 10);
    double want = 4 * pi * eps0 * 3.9 * 2e-6;
    fs_Options o;
    fs_Result dense = fs_solve(p, o);
    EXPECT_TRUE(dense.dense);
    EXPECT_NEAR(dense.matrix[0][0], want, 0.01 * want);
    o.method = fs_Method::accelerated;
    o.tolerance = 1e-3;
    fs_Result fast = fs_solve(p, o);
    EXPECT_FALSE(fast.dense);
    EXPECT_NEAR(fast.matrix[0][0], want, 0.01 * want);
    EXPECT_NEAR(fast.matrix[0][0], dense.matrix[0][0], 0.002 * want);
}

// Two equal spheres, centres 3 radii apart, against the image series.
TEST(fs_Solver, TwoSpheresMatchTheImageSeries)
{
    const double a = 1, d = 3;
    fs_Problem p = conductors(2);
    addSphere(p, 0, {0, 0, 0}, a, 8);
    addSphere(p, 1, {d, 0, 0}, a, 8);
    double al = std::acosh(d / (2 * a)), self = 0, mutual = 0;
    for (int n = 0; n < 60; ++n) {
        self += 1 / std::sinh((2 * n + 1) * al);
        if (n > 0)
            mutual += 1 / std::sinh(2 * n * al);
    }
    self *= 4 * pi * eps0 * a * std::sinh(al);
    mutual *= -4 * pi * eps0 * a * std::sinh(al);
    fs_Result r = fs_solve(p, fs_Options());
    for (int i = 0; i < 2; ++i) {
        EXPECT_NEAR(r.matrix[size_t(i)][size_t(i)], self, 0.02 * self);
        EXPECT_NEAR(r.matrix[size_t(i)][size_t(1 - i)], mutual, 0.02 * std::fabs(mutual));
    }
    expectMaxwellMatrix(r.matrix);
}

// The unit square plate: 0.36679 times 4 pi eps0 per metre of side (the
// value of the random-walk and extrapolated boundary-element studies).
TEST(fs_Solver, UnitSquarePlate)
{
    fs_Problem p = conductors(1);
    addPlate(p, 0, 0, 0, 0, 1, 24);
    fs_Result r = fs_solve(p, fs_Options());
    EXPECT_NEAR(r.matrix[0][0] / (4 * pi * eps0), 0.36679, 0.005 * 0.36679);
}

// Parallel square plates a twentieth of their side apart: the capacitance
// between them approaches Palmer's formula as the panels refine. (At a tenth
// the converged value stays 3.5 % below it: the formula overestimates the
// fringe there, as a disc of the same area by Kirchhoff's formula shows.)
TEST(fs_Solver, ParallelPlatesApproachPalmer)
{
    const double s = 1, g = 0.05;
    double palmerFactor = 1 + g / (pi * s) * (1 + std::log(2 * pi * s / g));
    double palmer = eps0 * s * s / g * palmerFactor * palmerFactor;
    double lastError = HUGE_VAL;
    for (int n : {6, 12, 18}) {
        fs_Problem p = conductors(2);
        addPlate(p, 0, 0, 0, 0, s, n);
        addPlate(p, 1, 0, 0, g, s, n);
        fs_Result r = fs_solve(p, fs_Options());
        expectMaxwellMatrix(r.matrix);
        const auto& c = r.matrix;
        // Equal and opposite charges: the mutual part plus the two grounds in series.
        double g0 = c[0][0] + c[0][1], g1 = c[1][1] + c[1][0];
        double between = -c[0][1] + g0 * g1 / (g0 + g1);
        double error = std::fabs(between - palmer) / palmer;
        EXPECT_LT(error, lastError) << n << " panels a side";
        lastError = error;
    }
    EXPECT_LT(lastError, 0.03);
}

// Threads split rows only: 1 and 8 threads give the same bits.
TEST(fs_Solver, SameForOneAndEightThreads)
{
    fs_Problem p = conductors(3);
    addSphere(p, 0, {0, 0, 0}, 1, 6);
    addSphere(p, 1, {3, 0, 0}, 1, 6);
    addPlate(p, 2, -2, -2, -2, 6, 16);
    for (fs_Method method :
         {fs_Method::dense, fs_Method::denseIterative, fs_Method::matrixFree, fs_Method::accelerated}) {
        fs_Options o;
        o.method = method;
        o.threads = 1;
        fs_Result one = fs_solve(p, o);
        o.threads = 8;
        fs_Result eight = fs_solve(p, o);
        EXPECT_EQ(one.matrix, eight.matrix) << "method " << int(method);
        expectMaxwellMatrix(one.matrix);
    }
}

// Wires over a substrate, solved by the treecode and iteratively over the
// whole matrix, stored or not: at the default tolerance every entry, every capacitance to
// ground (row sum) and the small coupling of the outer wires lie within 1 %
// of a solution taken to 1e-6, and the matrix is symmetric.
TEST(fs_Solver, DefaultToleranceHoldsGroundAndCouplings)
{
    const struct {
        fs_Method method;
        int wires;
        double panelSize;
    } cases[] = {{fs_Method::accelerated, 3, 0.25e-6},
                 {fs_Method::accelerated, 5, 0.25e-6},
                 {fs_Method::denseIterative, 3, 0.4e-6},
                 {fs_Method::denseIterative, 5, 0.4e-6},
                 {fs_Method::matrixFree, 3, 0.4e-6},
                 {fs_Method::matrixFree, 5, 0.4e-6}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.wires) + " wires, method " + std::to_string(int(t.method)));
        fs_Problem p = wiresOverSubstrate(t.wires, t.panelSize);
        fs_Options o;
        o.method = t.method;
        o.threads = 4;
        fs_Result loose = fs_solve(p, o);
        o.tolerance = 1e-6;
        fs_Result tight = fs_solve(p, o);
        const auto &c = loose.matrix, &want = tight.matrix;
        for (size_t i = 0; i < c.size(); ++i) {
            double row = 0, wantRow = 0;
            for (size_t j = 0; j < c.size(); ++j) {
                EXPECT_NEAR(c[i][j], want[i][j], 0.01 * std::fabs(want[i][j])) << i << "," << j;
                EXPECT_EQ(c[i][j], c[j][i]);
                row += c[i][j];
                wantRow += want[i][j];
            }
            EXPECT_NEAR(row, wantRow, 0.01 * std::fabs(wantRow)) << "row " << i;
        }
        expectMaxwellMatrix(c);
    }
}

// A shallow tree (-d) leaves large leaves and long runs of near panels
// that join across leaves: the treecode still gives the whole matrix's
// solution.
TEST(fs_Solver, ShallowTreecodeAgreesWithTheWholeMatrix)
{
    fs_Problem p = wiresOverSubstrate(3, 0.25e-6);
    fs_Options o;
    o.tolerance = 1e-6;
    o.method = fs_Method::dense;
    const fs_Result whole = fs_solve(p, o);
    o.method = fs_Method::accelerated;
    for (int depth : {1, 2, 3, 0}) {
        o.depth = depth;
        const fs_Result tree = fs_solve(p, o);
        for (size_t i = 0; i < whole.matrix.size(); ++i) {
            double row = 0, wantRow = 0;
            for (size_t j = 0; j < whole.matrix.size(); ++j) {
                // The small couplings differ by the approximations apart
                // from the solution: a part of the conductor's own.
                EXPECT_NEAR(tree.matrix[i][j], whole.matrix[i][j], 2e-3 * std::fabs(whole.matrix[i][i]))
                    << "depth " << depth << ": " << i << "," << j;
                row += tree.matrix[i][j];
                wantRow += whole.matrix[i][j];
            }
            EXPECT_NEAR(row, wantRow, 2e-3 * std::fabs(wantRow)) << "depth " << depth << ": row " << i;
        }
    }
}

// The products that compute the entries take distances in single
// precision: wires a micrometre wide a metre from the origin (where single
// precision resolves 0.06 um) give the matrix they give at the origin.
TEST(fs_Solver, MatrixFreeKeepsItsPrecisionFarFromTheOrigin)
{
    fs_Problem p = wiresOverSubstrate(3, 0.4e-6);
    fs_Options o;
    o.method = fs_Method::matrixFree;
    o.tolerance = 1e-4;
    const fs_Result here = fs_solve(p, o);
    for (fs_Panel& panel : p.panels)
        for (fs_Vec& v : panel.v)
            v = {v.x + 1, v.y - 1, v.z + 1};
    const fs_Result there = fs_solve(p, o);
    for (size_t i = 0; i < here.matrix.size(); ++i)
        for (size_t j = 0; j < here.matrix.size(); ++j)
            EXPECT_NEAR(there.matrix[i][j], here.matrix[i][j], 1e-3 * std::fabs(here.matrix[i][j])) << i << "," << j;
}

// Twenty crossing bars by the treecode. The conductors share their search
// directions; with none kept each solves alone, restarting after a few. At
// the default tolerance either way every entry and row sum lies within
// 1 % of a solution taken to 1e-6.
TEST(fs_Solver, ManyConductorsWithAndWithoutSharedDirections)
{
    fs_Problem p = conductors(20);
    p.panels = fs_test::busPanels(20, 500);
    fs_Options o;
    o.threads = 4;
    o.method = fs_Method::accelerated;
    o.tolerance = 1e-6;
    const fs_Result tight = fs_solve(p, o);
    o.tolerance = 0.01;
    for (size_t kept : {size_t(150), size_t(0)}) {
        SCOPED_TRACE(kept);
        o.keptDirections = kept;
        const fs_Result r = fs_solve(p, o);
        EXPECT_FALSE(r.dense);
        for (size_t i = 0; i < r.matrix.size(); ++i) {
            double row = 0, wantRow = 0;
            for (size_t j = 0; j < r.matrix.size(); ++j) {
                const double want = tight.matrix[i][j];
                EXPECT_NEAR(r.matrix[i][j], want, 0.01 * std::fabs(want)) << i << "," << j;
                row += r.matrix[i][j];
                wantRow += want;
            }
            EXPECT_NEAR(row, wantRow, 0.01 * std::fabs(wantRow)) << "row " << i;
        }
    }
}

// The treecode's product (far cells through the target cells' expansions)
// against the whole matrix on buses fine enough for several tree levels,
// both solved to 1e-6: every capacitance within 0.2 %, every row sum within
// 0.3 %, every coupling within 0.2 % of the smaller of its two conductors'
// own.
TEST(fs_Solver, AcceleratedAgreesWithTheWholeMatrix)
{
    for (int bars : {5, 20}) {
        SCOPED_TRACE(std::to_string(bars) + " bars");
        fs_Problem p = conductors(bars);
        p.panels = fs_test::busPanels(bars, 1500);
        fs_Options o;
        o.threads = 4;
        o.tolerance = 1e-6;
        o.method = fs_Method::dense;
        const fs_Result whole = fs_solve(p, o);
        o.method = fs_Method::accelerated;
        const fs_Result fast = fs_solve(p, o);
        const auto &c = fast.matrix, &want = whole.matrix;
        for (size_t i = 0; i < c.size(); ++i) {
            double row = 0, wantRow = 0;
            for (size_t j = 0; j < c.size(); ++j) {
                const double own = std::min(want[i][i], want[j][j]);
                EXPECT_NEAR(c[i][j], want[i][j], 0.002 * (i == j ? want[i][i] : own)) << i << "," << j;
                row += c[i][j];
                wantRow += want[i][j];
            }
            EXPECT_NEAR(row, wantRow, 0.003 * std::fabs(wantRow)) << "row " << i;
        }
    }
}

// The same plate given to two conductors: every method refuses it in its
// own words instead of printing a matrix (the iterative ones once printed
// zeros).
TEST(fs_Solver, CoincidentPanelsAreRefused)
{
    fs_Problem p = conductors(2);
    addPlate(p, 0, 0, 0, 0, 1, 10);
    addPlate(p, 1, 0, 0, 0, 1, 10);
    for (fs_Method method : {fs_Method::choose, fs_Method::dense, fs_Method::denseIterative, fs_Method::matrixFree,
                             fs_Method::accelerated}) {
        fs_Options o;
        o.method = method;
        try {
            fs_solve(p, o);
            ADD_FAILURE() << "method " << int(method) << " solved it";
        } catch (const fs_Error& e) {
            EXPECT_STREQ(e.what(), "the panels give a singular system (overlapping or coincident panels?)")
                << "method " << int(method);
        }
    }
}

// A worker's exception, out of memory included, reaches the caller as it
// would with one thread, instead of ending the program.
TEST(fs_Solver, WorkerExceptionReachesTheCaller)
{
    for (int threads : {1, 8}) {
        std::atomic<size_t> done{0};
        EXPECT_THROW(fs_parallelFor(10000, threads,
                                    [&](size_t i) {
                                        if (i == 5000)
                                            throw std::bad_alloc();
                                        ++done;
                                    }),
                     std::bad_alloc);
        EXPECT_LT(done.load(), 10000u);
    }
}

// A solution the memory cannot hold is refused before it is started, with
// the estimate in the message.
TEST(fs_Solver, RefusesWhatMemoryCannotHold)
{
    fs_Problem p = conductors(1);
    addSphere(p, 0, {0, 0, 0}, 1, 6);
    for (fs_Method m : {fs_Method::dense, fs_Method::accelerated}) {
        fs_Options o;
        o.method = m;
        o.memoryLimit = 1e6;
        try {
            fs_solve(p, o);
            ADD_FAILURE() << "no error";
        } catch (const fs_Error& e) {
            EXPECT_NE(std::string(e.what()).find("needs about 0.0"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("more than the 0.001 GB available"), std::string::npos) << e.what();
        }
        // A need just above the memory free prints as a larger number.
        const double need = fs_memoryEstimate(p.panels.size(), 1, m);
        for (const double below : {1.0, 1e3, 1e5}) {
            o.memoryLimit = need - below;
            try {
                fs_solve(p, o);
                ADD_FAILURE() << "no error";
            } catch (const fs_Error& e) {
                double a = 0, b = 0;
                const std::string text = e.what();
                const size_t at = text.find("needs about "), then = text.find("more than the ");
                ASSERT_NE(at, std::string::npos) << text;
                ASSERT_NE(then, std::string::npos) << text;
                a = std::strtod(text.c_str() + at + 12, nullptr);
                b = std::strtod(text.c_str() + then + 14, nullptr);
                EXPECT_GT(a, b) << text;
            }
        }
        o.memoryLimit = 0;
        EXPECT_EQ(fs_solve(p, o).matrix.size(), 1u);
    }
    EXPECT_GT(fs_memoryEstimate(2000000, 2, fs_Method::accelerated), 4e9);
    // A tree one level deep leaves most panels near each other: the
    // treecode's entries, some 90 MB here, pass the estimate and are
    // refused once counted, before they are taken.
    fs_Problem big = conductors(1);
    addSphere(big, 0, {0, 0, 0}, 1, 20);
    fs_Options o;
    o.method = fs_Method::accelerated;
    o.depth = 1;
    o.memoryLimit = 80e6;
    ASSERT_LT(fs_memoryEstimate(big.panels.size(), 1, fs_Method::accelerated), o.memoryLimit);
    try {
        fs_solve(big, o);
        ADD_FAILURE() << "no error";
    } catch (const fs_Error& e) {
        EXPECT_NE(std::string(e.what()).find("more than the 0.08 GB available"), std::string::npos) << e.what();
    }
}

TEST(fs_Solver, MatrixTextNamesItsUnit)
{
    EXPECT_EQ(fs_formatMatrix({{10e-15, -2e-15}, {-2e-15, 8e-15}}),
              "CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\nGROUP2 2 -2 8\n");
    EXPECT_EQ(fs_formatMatrix({{3e-9}}), "CAPACITANCE MATRIX, nanofarads\nGROUP1 1 3\n");
    EXPECT_EQ(fs_formatMatrix({{5e-20}}), "CAPACITANCE MATRIX, attofarads\nGROUP1 1 0.05\n");
}
