// Network reduction: the listed shapes of network, and random networks whose
// kept nodes see the same resistances (by dense LU) and whose total
// capacitance stays after reduction.

#include <limits>
#include <random>

#include "resx_lu.h"
#include "resx_support.h"

namespace {

using resx::test::luResistance;
using resx::test::network;

class resReduce : public resFixture {
protected:
    resReduce()
    {
        ex.conductors.push_back({nullptr, 0.5, 0, 0, "M1", "", ""});
        ex.conductors.push_back({nullptr, 0.2, 0, 0, "M2", "", ""});
    }
    // A wire resistor on conductor c of the given length and width.
    static resx::netRes wire(int a, int b, double length, double width, int c, double sheet)
    {
        resx::netRes r;
        r.a = a;
        r.b = b;
        r.length = length;
        r.width = width;
        r.conductor = c;
        r.ohms = sheet * length / width;
        return r;
    }
    static resx::netRes via(int a, int b, double ohms)
    {
        resx::netRes r;
        r.a = a;
        r.b = b;
        r.ohms = ohms;
        r.via = 0;
        r.cuts = 2;
        return r;
    }
};

TEST_F(resReduce, StraightWireBecomesOneResistor)
{
    resx::netNetwork n = network("w", 7, {});
    n.nodes[0].keep = n.nodes[6].keep = true;
    for (int i = 0; i < 6; ++i)
        n.resistors.push_back(wire(i, i + 1, 1000.0 * (i + 1), 200, 0, 0.5));
    for (auto& node : n.nodes)
        node.capacitance = 1e-15;
    n.nodesBefore = 7;
    ex.reduceNet(n);
    ASSERT_EQ(n.nodes.size(), 2u);
    ASSERT_EQ(n.resistors.size(), 1u);
    const resx::netRes& r = n.resistors[0];
    EXPECT_NEAR(r.ohms, 0.5 * 21000 / 200, 1e-9);
    EXPECT_NEAR(r.length, 21000, 1e-6);
    EXPECT_NEAR(r.width, 200, 1e-9);
    EXPECT_EQ(r.conductor, 0);
    EXPECT_NEAR(n.nodes[0].capacitance + n.nodes[1].capacitance, 7e-15, 1e-27);
    EXPECT_EQ(n.nodesBefore, 7u);
}

TEST_F(resReduce, ParallelStubsViasAndIsolatedNodes)
{
    // 0 and 1 kept with two parallel M1 wires; a stub 1-2-3-4 off node 1;
    // node 5 joins a via from kept node 6 and a wire to kept node 0; node 7
    // isolated without capacitance, node 8 isolated with; node 9 has three
    // resistors until its stub neighbour 10 goes.
    resx::netNetwork n = network("p", 11, {});
    for (int k : {0, 1, 6})
        n.nodes[size_t(k)].keep = true;
    n.resistors = {wire(0, 1, 1000, 100, 0, 0.5), wire(1, 0, 1000, 300, 0, 0.5),
                   wire(1, 2, 100, 100, 0, 0.5),  wire(2, 3, 100, 100, 0, 0.5),
                   wire(3, 4, 100, 100, 0, 0.5),  via(6, 5, 3.0),
                   wire(5, 0, 400, 100, 0, 0.5),  wire(9, 0, 100, 100, 0, 0.5),
                   wire(9, 1, 100, 100, 0, 0.5),  wire(9, 10, 100, 100, 0, 0.5)};
    n.nodes[4].capacitance = 2e-15;
    n.nodes[3].capacitance = 1e-15;
    n.nodes[8].capacitance = 5e-15;
    ex.reduceNet(n);
    // Left: 0, 1, 6 and the isolated capacitive 8.
    ASSERT_EQ(n.nodes.size(), 4u);
    EXPECT_NEAR(n.nodes[1].capacitance, 3e-15, 1e-27);
    EXPECT_NEAR(n.nodes[3].capacitance, 5e-15, 1e-27);
    ASSERT_EQ(n.resistors.size(), 2u);
    // 0-1: the two wires and the path through 9 in parallel; the merged
    // wires keep their conductor and the wider width.
    const resx::netRes& w = n.resistors[0];
    EXPECT_EQ(std::pair(w.a, w.b), std::pair(0, 1));
    EXPECT_NEAR(w.ohms, 1.0 / (1 / 5.0 + 1 / (5.0 / 3) + 1 / 1.0), 1e-12);
    EXPECT_EQ(w.conductor, 0);
    EXPECT_DOUBLE_EQ(w.width, 300);
    // 0-6 through node 5: a via and a wire merged, nothing of either kept.
    const resx::netRes& v = n.resistors[1];
    EXPECT_EQ(std::pair(v.a, v.b), std::pair(0, 2));
    EXPECT_NEAR(v.ohms, 3.0 + 2.0, 1e-12);
    EXPECT_EQ(v.conductor, -1);
    EXPECT_EQ(v.via, -1);
    EXPECT_DOUBLE_EQ(v.length, 0);
    EXPECT_DOUBLE_EQ(v.width, 0);
}

// A conductor without sheet resistance gives 0-ohm wires, an infinite one
// open ones: a node between two of them still hands its capacitance on, as
// a number.
TEST_F(resReduce, ZeroAndInfiniteOhmSeriesKeepCapacitance)
{
    for (double ohms : {0.0, std::numeric_limits<double>::infinity()}) {
        resx::netNetwork n = network("z", 3, {{0, 1, ohms}, {1, 2, ohms}});
        n.nodes[0].keep = n.nodes[2].keep = true;
        n.nodes[1].capacitance = 2e-15;
        ex.reduceNet(n);
        ASSERT_EQ(n.nodes.size(), 2u) << ohms;
        ASSERT_EQ(n.resistors.size(), 1u) << ohms;
        EXPECT_DOUBLE_EQ(n.resistors[0].ohms, ohms);
        EXPECT_NEAR(n.nodes[0].capacitance, 1e-15, 1e-27) << ohms;
        EXPECT_NEAR(n.nodes[1].capacitance, 1e-15, 1e-27) << ohms;
    }
}

TEST_F(resReduce, RandomNetworksKeepResistancesAndCapacitance)
{
    std::mt19937 rng(113);
    std::uniform_real_distribution<double> decade(0.0, 7.0);
    for (int trial = 0; trial < 30; ++trial) {
        const int n = 4 + int(rng() % 50);
        std::vector<std::tuple<int, int, double>> rs;
        for (int i = 1; i < n; ++i)
            rs.emplace_back(int(rng() % unsigned(i)), i, std::pow(10.0, decade(rng) - 3));
        for (int k = int(rng() % unsigned(n)); k > 0; --k) {
            const int a = int(rng() % unsigned(n)), b = int(rng() % unsigned(n));
            if (a != b)
                rs.emplace_back(a, b, std::pow(10.0, decade(rng) - 3));
        }
        resx::netNetwork net = network("r", size_t(n), rs);
        double total = 0;
        std::vector<int> kept;
        for (int i = 0; i < n; ++i) {
            net.nodes[size_t(i)].capacitance = double(rng() % 5) * 1e-15;
            total += net.nodes[size_t(i)].capacitance;
            if (rng() % 4 == 0 || i < 2) {
                net.nodes[size_t(i)].keep = true;
                kept.push_back(i);
            }
            net.nodes[size_t(i)].subnodes = {i};
        }
        resx::netNetwork reduced = net;
        ex.reduceNet(reduced);
        double after = 0;
        std::vector<int> newIndex(size_t(n), -1);
        for (size_t k = 0; k < reduced.nodes.size(); ++k) {
            after += reduced.nodes[k].capacitance;
            newIndex[size_t(reduced.nodes[k].subnodes[0])] = int(k);
        }
        EXPECT_NEAR(after, total, 1e-9 * total + 1e-30) << "trial " << trial;
        EXPECT_LE(reduced.nodes.size(), net.nodes.size());
        for (size_t i = 0; i < kept.size(); ++i)
            for (size_t j = i + 1; j < kept.size(); ++j) {
                const double before = luResistance(net, kept[i], kept[j]);
                const double now = luResistance(reduced, newIndex[size_t(kept[i])], newIndex[size_t(kept[j])]);
                ASSERT_GE(newIndex[size_t(kept[i])], 0);
                EXPECT_NEAR(now, before, 1e-9 * before) << "trial " << trial << " nodes " << kept[i] << "-" << kept[j];
            }
    }
}

} // namespace
