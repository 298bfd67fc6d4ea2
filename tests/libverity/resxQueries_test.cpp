// Resistance queries: the net, pin and point look-ups with their warnings,
// and nodeResistance against small known networks and against a dense LU
// solve of random networks whose resistances span seven decades.

#include <random>

#include "resxSolve.h"
#include "resx_lu.h"
#include "resx_support.h"

namespace {

using resx::test::luResistance;
using resx::test::network;

class resQueries : public resFixture {
protected:
    double resistance(const resx::netNetwork& n, int a, int b) { return ex.nodeResistance(n, a, b); }
    // A network of so many nodes and resistors, and its resistance between
    // nodes 0 and 2.
    struct row {
        const char* what;
        size_t nodes;
        std::vector<std::tuple<int, int, double>> resistors;
        double ohms;
    };
};

TEST_F(resQueries, SmallNetworks)
{
    const row rows[] = {
        {"series", 3, {{0, 1, 1.0}, {1, 2, 1.0}}, 2.0},
        {"parallel", 3, {{0, 2, 1.0}, {2, 0, 1.0}}, 0.5},
        {"direct 2 in parallel with a series pair", 3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 2.0}}, 1.0},
        {"a floating part beside", 5, {{0, 1, 1.0}, {1, 2, 1.0}, {3, 4, 5.0}}, 2.0},
        {"a dead end", 4, {{0, 1, 1.0}, {1, 2, 1.0}, {1, 3, 7.0}}, 2.0},
    };
    for (const row& r : rows)
        EXPECT_NEAR(resistance(network("n", r.nodes, r.resistors), 0, 2), r.ohms, 1e-12) << r.what;
    const resx::netNetwork open = network("n", 3, {{1, 2, 1.0}});
    EXPECT_DOUBLE_EQ(resistance(open, 0, 2), -1.0);
    EXPECT_DOUBLE_EQ(resistance(open, 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(resistance(open, 0, 3), -1.0);
}

// A conductor given no sheet resistance is still extracted and makes
// resistors of 0 ohms: those are shorts, not open circuits, and must not
// turn the whole solve into NaN.
TEST_F(resQueries, ZeroOhmResistorsAreShorts)
{
    const row rows[] = {
        {"a short in series", 3, {{0, 1, 0.0}, {1, 2, 1.0}}, 1.0},
        {"a short across the pins", 3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 0.0}}, 0.0},
        {"a chain of shorts", 4, {{0, 1, 0.0}, {1, 3, 0.0}, {3, 2, 0.0}}, 0.0},
        {"shorts inside a loop", 5, {{0, 1, 2.0}, {1, 3, 0.0}, {3, 2, 2.0}, {0, 4, 12.0}, {4, 2, 0.0}}, 3.0},
    };
    for (const row& r : rows)
        EXPECT_NEAR(resistance(network("n", r.nodes, r.resistors), 0, 2), r.ohms, 1e-12) << r.what;
    EXPECT_DOUBLE_EQ(resistance(network("n", 4, {{0, 1, 0.0}, {3, 2, 1.0}}), 0, 2), -1.0);
}

TEST_F(resQueries, RandomNetworksAgreeWithDenseLU)
{
    std::mt19937 rng(37);
    std::uniform_real_distribution<double> decade(0.0, 7.0);
    for (int trial = 0; trial < 40; ++trial) {
        const int n = 3 + int(rng() % 60);
        std::vector<std::tuple<int, int, double>> rs;
        // A random spanning tree keeps the network connected, then extra
        // resistors close loops (some in parallel with others).
        for (int i = 1; i < n; ++i)
            rs.emplace_back(int(rng() % unsigned(i)), i, std::pow(10.0, decade(rng) - 3));
        const int extra = int(rng() % unsigned(2 * n));
        for (int k = 0; k < extra; ++k) {
            const int a = int(rng() % unsigned(n)), b = int(rng() % unsigned(n));
            if (a != b)
                rs.emplace_back(a, b, std::pow(10.0, decade(rng) - 3));
        }
        const resx::netNetwork net = network("r", size_t(n), rs);
        const int a = int(rng() % unsigned(n));
        const int b = (a + 1 + int(rng() % unsigned(n - 1))) % n;
        const double expected = luResistance(net, a, b);
        ASSERT_GT(expected, 0.0);
        EXPECT_NEAR(resistance(net, a, b), expected, 1e-9 * expected) << "trial " << trial;
    }
}

TEST_F(resQueries, UnconvergedIterationsAreNotTheAnswer)
{
    // A chain of 40 nodes with resistances over seven decades: one
    // iteration is far from the solution, and solve() must notice.
    std::mt19937 rng(5);
    std::vector<std::tuple<int, int, double>> rs;
    for (int i = 1; i < 40; ++i)
        rs.emplace_back(i - 1, i, std::pow(10.0, double(rng() % 8) - 3));
    rs.emplace_back(0, 39, 1e4);
    const resx::netNetwork net = network("c", 40, rs);
    resx::nodalSystem sys(38);
    for (const resx::netRes& r : net.resistors) {
        const int i = r.a - 1, j = r.b - 1;
        const double g = 1.0 / r.ohms;
        const bool ui = i >= 0 && i < 38, uj = j >= 0 && j < 38;
        if (ui)
            sys.diag[size_t(i)] += g;
        if (uj)
            sys.diag[size_t(j)] += g;
        if (ui && uj) {
            sys.rows[size_t(i)].push_back({j, -g});
            sys.rows[size_t(j)].push_back({i, -g});
        } else if (uj && r.a == 0) {
            sys.rhs[size_t(j)] += g;
        }
        if (ui && !uj)
            sys.tied[size_t(i)] = 1;
        if (uj && !ui)
            sys.tied[size_t(j)] = 1;
    }
    EXPECT_GT(sys.relativeResidual(sys.conjugateGradients(1)), 1e-6);
    const std::vector<double> direct = sys.direct();
    EXPECT_LT(sys.relativeResidual(direct), 1e-12);
    EXPECT_LT(sys.relativeResidual(sys.solve()), 1e-13);
    const double expected = luResistance(net, 0, 39);
    EXPECT_NEAR(resistance(net, 0, 39), expected, 1e-9 * expected);
    // Potentials that went NaN are no solution, however small the other
    // rows' residuals.
    std::vector<double> poisoned = direct;
    poisoned[5] = std::nan("");
    EXPECT_GT(sys.relativeResidual(poisoned), 1.0);
}

TEST_F(resQueries, LookupsAndTheirWarnings)
{
    // Not extracted yet.
    EXPECT_DOUBLE_EQ(resPinResistance("A", "p", "q"), -1.0);
    EXPECT_EQ(log.all(), "# WARNING: resPinResistance: there is no extracted network: run resExtract first\n");

    // Two nets; pins are labels (kind 3) and instance pins (kind 4).
    resx::netNetwork a = network("A", 4, {{0, 1, 1.0}, {1, 2, 1.0}});
    a.capacitance = 3e-15;
    auto pin = [&](int kind, const char* name) {
        resx::subnode s;
        s.kind = kind;
        s.name = name;
        ex.subnodes.push_back(s);
        return int32_t(ex.subnodes.size() - 1);
    };
    a.nodes[0].subnodes = {pin(resx::pinKind, "in")};
    a.nodes[2].subnodes = {pin(resx::viaKind, "out"), pin(resx::instPinKind, "I1:out")};
    a.nodes[3].subnodes = {pin(resx::pinKind, "far")};
    resx::netNetwork b = network("B", 1, {});
    b.nodes[0].subnodes = {pin(resx::pinKind, "other")};
    ex.nets = {a, b};
    ex.extracted = true;
    ex.dbu = 1000.0;

    struct row {
        std::function<double()> query;
        double result;
        const char* message;
    } rows[] = {
        {[] { return resPinResistance("A", "in", "I1:out"); }, 2.0, ""},
        {[] { return resPinResistance("A", "in", "in"); }, 0.0, ""},
        {[] { return resPinResistance("A", nullptr, "in"); }, -1.0,
         "# WARNING: resPinResistance: give two pin names\n"},
        {[] { return resPinResistance(nullptr, "in", "in"); }, -1.0, "# WARNING: resPinResistance: give a net name\n"},
        {[] { return resPinResistance("A", "out", "other"); }, -1.0,
         "# WARNING: resPinResistance: no pin out on net A (pins are labels, cell pins, or instance pins named "
         "instance:pin)\n"
         "# WARNING: resPinResistance: no pin other on net A (pins are labels, cell pins, or instance pins named "
         "instance:pin)\n"},
        {[] { return resPinResistance("A", "in", "far"); }, -1.0,
         "# WARNING: resPinResistance: pins in and far of net A are not connected in its network\n"},
        {[] { return resPinResistance("C", "in", "far"); }, -1.0,
         "# WARNING: resPinResistance: the last resExtract found no net C on the resConductor layers\n"},
        // A point halfway between nodes 0 and 1 takes node 0.
        {[] { return resPointResistance("A", 0.5, 0, 2, 0); }, 2.0, ""},
        {[] { return resPointResistance("A", 0.51, 0, 2, 0); }, 1.0, ""},
        {[] { return resPointResistance("A", 0, 0, 3, 0); }, -1.0,
         "# WARNING: resPointResistance: the nodes of net A nearest the two points, at (0, 0) and (3, 0), are not "
         "connected in its network\n"},
        // A point that is no number is near no node (not the first one).
        {[] { return resPointResistance("A", std::nan(""), 0, 0, 0); }, -1.0,
         "# WARNING: resPointResistance: the points must have finite coordinates\n"},
        {[] { return resNetCapacitance("A"); }, 3e-15, ""},
    };
    for (const row& r : rows) {
        log.clear();
        EXPECT_NEAR(r.query(), r.result, 1e-12) << r.message;
        EXPECT_EQ(log.all(), r.message);
    }

    ex.nets.push_back(network("E", 0, {}));
    log.clear();
    EXPECT_DOUBLE_EQ(resPointResistance("E", 0, 0, 1, 1), -1.0);
    EXPECT_EQ(log.all(), "# WARNING: resPointResistance: net E has no network nodes\n");

    ex.netFilter = "A";
    log.clear();
    EXPECT_DOUBLE_EQ(resNetCapacitance("B"), 0.0);
    EXPECT_EQ(log.all(), "");
    EXPECT_DOUBLE_EQ(resNetCapacitance("Z"), -1.0);
    EXPECT_EQ(log.all(), "# WARNING: resNetCapacitance: net Z was not extracted: the last resExtract was of net A "
                         "only\n");
}

} // namespace
