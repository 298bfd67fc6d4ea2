#include "geom_EdgeLayer.h"
#include "geom_Net.h"
#include "geom_NetTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

template <class V>
std::vector<int> asVector(const V& v)
{
    return std::vector<int>(v.begin(), v.end());
}

struct RingIn {
    int part;
    std::vector<geom_Point> points;
};

struct LayerCase {
    const char* name;
    std::vector<RingIn> rings;
    std::vector<int> partition;  // expected, whole layer
    unsigned numPolys;
    std::vector<bool> holes;     // per stored ring
};

} // namespace

TEST(geom_EdgeLayer, PartitionEncodingRingsAndParts)
{
    const std::vector<LayerCase> cases = {
        {"4-point ring", {{7, {{0, 0}, {10, 0}, {10, 10}, {0, 10}}}}, {~7, 3, 7, 7}, 1, {false}},
        {"2-point ring", {{2, {{0, 0}, {5, 5}}}}, {~2, 1}, 1, {false}},
        {"1-point ring dropped", {{1, {{3, 3}}}, {2, {{0, 0}, {1, 0}, {1, 1}}}}, {~2, 2, 2}, 1, {false}},
        {"empty ring dropped", {{1, {}}, {4, {{0, 0}, {1, 0}, {1, 1}}}}, {~4, 2, 4}, 1, {false}},
        {"holed part",
         {{3, {{0, 0}, {9, 0}, {9, 9}, {0, 9}}}, {3, {{2, 2}, {2, 4}, {4, 4}, {4, 2}}}, {5, {{20, 0}, {21, 0}, {21, 1}}}},
         {~3, 3, 3, 3, ~3, 7, 3, 3, ~5, 10, 5},
         3,
         {false, true, false}},
        {"id met again starts a new part",
         {{1, {{0, 0}, {1, 0}, {1, 1}}}, {2, {{5, 0}, {6, 0}, {6, 1}}}, {1, {{9, 0}, {10, 0}, {10, 1}}}},
         {~1, 2, 1, ~2, 5, 2, ~1, 8, 1},
         3,
         {false, false, false}},
    };
    // Point by point, and a ring at a time (as a file load adds them).
    for (const auto& c : cases) {
        for (bool whole : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (whole ? ", whole rings" : ""));
            geom_EdgeLayer layer(-1, 4096, nullptr);
            for (const auto& r : c.rings) {
                if (whole) {
                    std::vector<int> xs, ys;
                    for (const auto& p : r.points)
                        xs.push_back(p.x), ys.push_back(p.y);
                    layer.AddPolygon(xs.data(), ys.data(), unsigned(xs.size()), r.part);
                    continue;
                }
                layer.StartPoly(r.part);
                for (const auto& p : r.points)
                    layer.AddPoint(p.x, p.y);
            }
            EXPECT_EQ(asVector(layer.partition), c.partition);
            EXPECT_EQ(layer.numEdges, c.partition.size());
            EXPECT_EQ(layer.numPolys, c.numPolys);
            ASSERT_EQ(layer.rings().size(), c.holes.size());
            for (std::size_t i = 0; i < c.holes.size(); ++i)
                EXPECT_EQ(layer.rings()[i].hole, c.holes[i]) << i;
            // Every ring's last edge from its first, as readers walk the layer.
            unsigned first = 0, rings = 0;
            while (first < layer.numEdges) {
                unsigned last = layer.getLastPartitionEdge(first, true);
                EXPECT_EQ(unsigned(layer.partition[first + 1]), last);
                first = last + 1;
                ++rings;
            }
            EXPECT_EQ(rings, c.numPolys);
            // The last ring stays open: a point added joins it.
            if (layer.numEdges > 0) {
                layer.AddPoint(-1, -1);
                EXPECT_EQ(unsigned(layer.partition[layer.rings().back().first + 1]), layer.numEdges - 1);
                EXPECT_EQ(layer.rings().back().last, layer.numEdges - 1);
            }
        }
    }
}

// A stand-in keeps only the tag and form of its content; the rings' storage
// goes back, and a new ring or emptying ends it.
TEST(geom_EdgeLayer, StandInKeepsTheTagAndFreesTheRings)
{
    geom_EdgeLayer layer(3, 4096, nullptr);
    layer.AddRect(0, 0, 10, 10, 0);
    layer.standIn(42, true);
    EXPECT_TRUE(layer.standsIn());
    EXPECT_EQ(layer.contentTag, 42u);
    EXPECT_TRUE(layer.regionForm);
    EXPECT_EQ(layer.layer, 3);
    EXPECT_EQ(layer.numEdges, 0u);
    EXPECT_EQ(layer.x.capacity() + layer.y.capacity() + layer.partition.capacity(), 0u);
    EXPECT_TRUE(layer.rings().empty());
    layer.StartPoly(1);
    EXPECT_FALSE(layer.standsIn());
    EXPECT_EQ(layer.contentTag, 0u);
    layer.standIn(43, false);
    layer.Zero();
    EXPECT_FALSE(layer.standsIn());
}

TEST(geom_EdgeLayer, LookUpsAddRectZeroAndErrors)
{
    geom_EdgeLayer layer(12, 4096, nullptr);
    layer.AddRect(1, 2, 5, 7, 4);
    std::vector<int> xs{0, 30, 30, 0}, ys{0, 0, 30, 30};
    layer.AddPolygon(xs.data(), ys.data(), 4, 9);
    layer.StartPoly(9);
    layer.AddPoint(10, 10);
    layer.AddPoint(10, 20);
    layer.AddPoint(20, 20);
    EXPECT_EQ(asVector(layer.x), (std::vector<int>{1, 5, 5, 1, 0, 30, 30, 0, 10, 10, 20}));
    EXPECT_EQ(asVector(layer.y), (std::vector<int>{2, 2, 7, 7, 0, 0, 30, 30, 10, 20, 20}));
    unsigned f = 0, l = 0;
    ASSERT_TRUE(layer.getEdges(9, &f, &l));
    EXPECT_EQ(f, 4u);
    EXPECT_EQ(l, 10u);
    ASSERT_TRUE(layer.getEdgesNoHoles(9, &f, &l));
    EXPECT_EQ(l, 7u);
    EXPECT_EQ(layer.getLastPartitionEdge(4, false), 10u);
    EXPECT_FALSE(layer.getEdges(5, &f, &l));
    EXPECT_THROW(layer.getLastPartitionEdge(5, true), std::out_of_range);
    EXPECT_THROW(layer.StartPoly(-1), std::invalid_argument);

    geom_Net* net = new geom_Net(3);
    net->setName("VDD");
    layer.addPartToNet(9, net);
    EXPECT_EQ(net->references(), 1);
    layer.Zero();
    EXPECT_EQ(layer.numEdges, 0u);
    EXPECT_EQ(layer.numPolys, 0u);
    EXPECT_EQ(layer.layer, 12);
    // Carried ids still find their nets after Zero.
    EXPECT_EQ(layer.netOf(9), net);
    EXPECT_STREQ(layer.netOf(9)->name, "VDD");
    geom_EdgeLayer fresh;
    EXPECT_THROW(fresh.AddPoint(0, 0), std::logic_error);
    layer.nets.clear();
    geom_Net::collect();
}

TEST(geom_EdgeLayer, DerivedLayerNumbersWrap)
{
    short first = ++geom_EdgeLayer::derivedLayer;
    EXPECT_GE(first, 4096);
    short previous = first;
    for (int i = 0; i < 40000; ++i) {
        short next = ++geom_EdgeLayer::derivedLayer;
        EXPECT_EQ(next, previous == 32767 ? 4096 : previous + 1);
        previous = next;
    }
}

TEST(geom_Net, CountedReferencesAndCollect)
{
    geom_Net::collect();
    std::size_t before = geom_Net::live();
    geom_Net* kept = new geom_Net(1);
    geom_Net* dropped = new geom_Net(2);
    kept->setName("VSS");
    {
        geom_EdgeLayer a, b;
        a.addPartToNet(0, kept);
        b.addPartToNet(5, kept);
        a.addPartToNet(1, dropped);
        EXPECT_EQ(kept->references(), 2);
        a.addPartToNet(1, kept); // replacing drops the old reference
        EXPECT_EQ(dropped->references(), 0);
        EXPECT_EQ(kept->references(), 3);
        EXPECT_EQ(geom_Net::collect(), 1u);
        EXPECT_EQ(geom_Net::live(), before + 1);
        a.nets.clear();
        EXPECT_EQ(kept->references(), 1);
        EXPECT_EQ(geom_Net::collect(), 0u);
    }
    EXPECT_EQ(geom_Net::collect(), 1u);
    EXPECT_EQ(geom_Net::live(), before);
}

// A name moves between the net's own room and a block of its own as it
// changes length, also when the new name is a piece of the old one, and so
// do the parts as they grow; nets
// made and collected by the thousand (several slabs, twice) keep their
// names apart, and a net made after all were collected is whole.
TEST(geom_Net, NamesAndPooledNets)
{
    const std::string longName = "a_label_longer_than_the_room_inside";
    struct step {
        const char* text; // null: clears
        int fromOwn;      // >= 0: the text is the net's own name from this offset
        const char* expected;
    };
    const step steps[] = {
        {"n12", -1, "n12"},
        {longName.c_str(), -1, longName.c_str()},
        {nullptr, 2, "label_longer_than_the_room_inside"}, // long from its own long name
        {nullptr, 18, "the_room_inside"},                 // short from its own long name
        {nullptr, 4, "room_inside"},                      // short from its own short name
        {"0123456789abcde", -1, "0123456789abcde"},       // exactly the room
        {"0123456789abcdef", -1, "0123456789abcdef"},     // one past it
        {nullptr, -1, nullptr},
        {"VDD", -1, "VDD"},
    };
    {
        // Off the heap: gone before anything is collected.
        geom_Net net(1);
        for (const step& s : steps) {
            const std::string before = net.name ? net.name : "";
            net.setName(s.fromOwn >= 0 ? net.name + s.fromOwn : s.text);
            if (!s.expected)
                EXPECT_EQ(net.name, nullptr) << "after " << before;
            else
                EXPECT_STREQ(net.name, s.expected) << "after " << before;
        }
        net.setName(net.name);
        EXPECT_STREQ(net.name, "VDD");
        // Parts keep their order across the move out of the net's own room.
        std::vector<int> added;
        for (int part : {7, 3, 9, 1, 4, 4, 0}) {
            net.addPart(part);
            added.push_back(part);
            EXPECT_EQ(std::vector<int>(net.parts.begin(), net.parts.end()), added);
        }
        EXPECT_EQ(net.count(), 7);
    }

    geom_Net::collect();
    const std::size_t before = geom_Net::live();
    for (int round = 0; round < 2; ++round) {
        std::vector<geom_Net*> nets;
        geom_NetTable table;
        for (int i = 0; i < 3000; ++i) {
            nets.push_back(new geom_Net(i));
            nets.back()->setName((i % 2 ? "n" + std::to_string(i) : longName + std::to_string(i)).c_str());
            table.set(i, nets.back());
        }
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(nets[std::size_t(i)]->name, i % 2 ? "n" + std::to_string(i) : longName + std::to_string(i));
        table.set(5, nullptr);
        delete nets[5]; // by its owner
        table.erase(7); // through the list
        EXPECT_EQ(geom_Net::collect(), 1u);
        table.clear();
        EXPECT_EQ(geom_Net::collect(), 2998u);
        EXPECT_EQ(geom_Net::live(), before);
    }
    geom_Net* after = new geom_Net(9);
    after->setName(longName.c_str());
    EXPECT_EQ(after->name, longName);
    delete after;
}

// collect() looks only at nets that may have lost every reference: a net
// deleted by its owner leaves that list, and nets whose last references go
// on several threads at once are each listed and collected once.
TEST(geom_Net, CollectListAcrossDeletesAndThreads)
{
    geom_Net::collect();
    const std::size_t before = geom_Net::live();
    delete new geom_Net(1); // listed from its making, then gone
    geom_Net* held = new geom_Net(2);
    {
        geom_NetTable table;
        table.set(0, held);
        EXPECT_EQ(geom_Net::collect(), 0u); // referenced: off the list
    }
    delete held; // off the list already
    EXPECT_EQ(geom_Net::live(), before);

    constexpr int kNets = 64, kThreads = 4;
    std::vector<geom_Net*> nets;
    for (int i = 0; i < kNets; ++i)
        nets.push_back(new geom_Net(i));
    std::vector<geom_NetTable> tables(kThreads);
    for (auto& table : tables)
        for (int i = 0; i < kNets; ++i)
            table.set(i, nets[std::size_t(i)]);
    EXPECT_EQ(geom_Net::collect(), 0u);
    std::vector<std::thread> threads;
    for (auto& table : tables)
        threads.emplace_back([&table] { table.clear(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(geom_Net::collect(), std::size_t(kNets));
    EXPECT_EQ(geom_Net::live(), before);
}

// The part-to-net table against a plain map through random changes: small
// ids, ids far beyond the entries (held apart) that the array later grows
// over, huge ids, replacing, erasing, copying and clearing; every look-up,
// the size and each net's reference count agree; in the last rounds the
// array has room reserved (or kept from before the clear), which takes ids in
// any order.
TEST(geom_Net, NetTableAgreesWithAMap)
{
    geom_Net::collect();
    std::vector<geom_Net*> nets;
    for (int i = 0; i < 5; ++i)
        nets.push_back(new geom_Net(i));
    std::mt19937 rng(5);
    auto anyId = [&]() -> int {
        switch (rng() % 4) {
        case 0: return int(rng() % 64);
        case 1: return int(rng() % 20000);
        case 2: return 2147483647 - int(rng() % 8);
        default: return 100000 * int(rng() % 50);
        }
    };
    {
        geom_NetTable table;
        std::map<int, geom_Net*> model;
        auto agree = [&](const geom_NetTable& t, const std::map<int, geom_Net*>& m, int copies) {
            ASSERT_EQ(t.size(), m.size());
            for (const auto& [part, net] : m)
                ASSERT_EQ(t.get(part), net) << part;
            for (int i = 0; i < 200; ++i) {
                const int part = anyId();
                auto it = m.find(part);
                ASSERT_EQ(t.get(part), it == m.end() ? nullptr : it->second) << part;
            }
            for (geom_Net* net : nets) {
                int held = 0;
                for (const auto& entry : m)
                    held += entry.second == net;
                ASSERT_EQ(net->references(), held * copies);
            }
        };
        for (int round = 0; round < 3; ++round) {
            if (round == 2)
                table.reserve(1 << 16);
            // Far ids first, so that the array grows over them later.
            table.set(5000 + round, nets[0]);
            model[5000 + round] = nets[0];
            for (int step = 0; step < 20000; ++step) {
                const int part = step % 3 == 0 ? step / 3 : anyId();
                geom_Net* net = rng() % 6 == 0 ? nullptr : nets[rng() % nets.size()];
                if (rng() % 10 == 0) {
                    table.erase(part);
                    model.erase(part);
                } else {
                    table.set(part, net);
                    if (net)
                        model[part] = net;
                    else
                        model.erase(part);
                }
            }
            agree(table, model, 1);
            {
                geom_NetTable copy(table);
                agree(copy, model, 2);
                geom_NetTable assigned;
                assigned.set(7, nets[1]);
                assigned = table;
                agree(assigned, model, 3);
            }
            agree(table, model, 1);
            table.clear();
            model.clear();
            agree(table, model, 1);
        }
    }
    EXPECT_EQ(geom_Net::collect(), nets.size());
}

namespace {

// What a layer holds, to compare two layers whole.
std::string layerState(const geom_EdgeLayer& l)
{
    std::string s = std::to_string(l.numEdges) + "/" + std::to_string(l.numPolys) + "/" +
                    std::to_string(l.regionForm) + ":";
    for (unsigned i = 0; i < l.numEdges; ++i)
        s += std::to_string(l.x[i]) + "," + std::to_string(l.y[i]) + "," + std::to_string(l.partition[i]) + ";";
    for (const auto& r : l.rings())
        s += "r" + std::to_string(r.first) + "-" + std::to_string(r.last) + "p" + std::to_string(r.part) + "g" +
             std::to_string(r.group) + (r.hole ? "h" : "");
    for (const auto& p : l.parts()) {
        unsigned first = 0, last = 0;
        l.getEdges(p.id, &first, &last);
        s += "P" + std::to_string(p.id) + ":" + std::to_string(p.firstRing) + "-" + std::to_string(p.lastRing) +
             "@" + std::to_string(first) + "-" + std::to_string(last);
    }
    return s;
}

} // namespace

// Rings added at once are the rings added one by one, on any thread count
// and in one call or several (the layer growing under rings it holds):
// rings of 0 and 1 points dropped, a ring of the last part's id its hole, an
// id met again later a new part (the first keeps the look-up), huge ids, an
// open ring before dropped; the last ring stays open for AddPoint.
TEST(geom_EdgeLayer, RingsAddedAtOnceAreTheRingsAddedOneByOne)
{
    std::mt19937 rng(11);
    const unsigned sizes[] = {0, 1, 2, 3, 4, 4, 4, 7};
    std::vector<int> parts;
    std::vector<unsigned> counts;
    int id = 0;
    for (int k = 0; k < 40000; ++k) {
        const unsigned roll = rng() % 10;
        if (roll < 6)
            id = k;
        else if (roll == 6)
            id = int(rng() % 1000);
        else if (roll == 7)
            id = 2000000000 - k;
        parts.push_back(id);
        counts.push_back(sizes[rng() % 8]);
    }
    // Holes that join the part added last before the call: the layer's
    // rectangle (part 7) first, and the rings that begin the second and
    // third of three calls.
    parts[0] = 7, counts[0] = 4;
    for (std::size_t at : {parts.size() / 3, parts.size() * 2 / 3}) {
        parts[at] = parts[at - 1];
        counts[at] = counts[at - 1] = 3;
    }
    // Where the rings are split among eight threads (every 4,000th ring in
    // one call): a part's holes on both sides of the split with a dropped
    // ring on it, or a hole on it whose part is behind dropped rings.
    for (std::size_t at = 4000; at < parts.size(); at += 4000) {
        if (at % 8000 == 0) {
            parts[at] = parts[at + 1] = parts[at - 1];
            counts[at - 1] = 3, counts[at] = 1, counts[at + 1] = 3;
        } else {
            parts[at] = parts[at - 1] = parts[at - 2] = parts[at - 3];
            counts[at - 3] = 4, counts[at - 2] = 0, counts[at - 1] = 1, counts[at] = 3;
        }
    }
    auto pointOf = [](std::size_t k, unsigned i) { return geom_Point{int(k) * 3 + int(i), -int(k) + int(i * i)}; };
    // Three endings: an empty last ring, one of one point, one of three.
    for (unsigned tail : {0u, 1u, 3u}) {
        counts.back() = tail;
        std::string expected;
        // A room of several megabytes taken first (mapped apart, in large
        // pages): the later calls fill it without growing.
        struct Way {
            int threads, calls;
            bool room;
        };
        for (auto [threads, calls, room] :
             std::vector<Way>{{0, 0, false}, {1, 1, false}, {8, 1, false}, {1, 3, false}, {8, 3, false}, {1, 3, true},
                              {8, 3, true}}) {
            SCOPED_TRACE(std::to_string(tail) + " points last, threads " + std::to_string(threads) + ", calls " +
                         std::to_string(calls) + (room ? ", room first" : ""));
            geom_EdgeLayer l(2, 4096, nullptr);
            if (room)
                l.expectMore(parts.size(), std::size_t(3) << 20);
            l.AddRect(0, 0, 5, 5, 7);
            l.StartPoly(8);
            l.AddPoint(1, 1);
            if (threads == 0) {
                for (std::size_t k = 0; k < parts.size(); ++k) {
                    l.StartPoly(parts[k]);
                    for (unsigned i = 0; i < counts[k]; ++i)
                        l.AddPoint(pointOf(k, i).x, pointOf(k, i).y);
                }
            } else {
                l.regionForm = true;
                for (int c = 0; c < calls; ++c) {
                    const std::size_t from = parts.size() * std::size_t(c) / std::size_t(calls);
                    const std::size_t to = parts.size() * std::size_t(c + 1) / std::size_t(calls);
                    l.appendRings(to - from, &parts[from], &counts[from], threads,
                                  [&](std::size_t k, int* xs, int* ys) {
                                      for (unsigned i = 0; i < counts[from + k]; ++i)
                                          xs[i] = pointOf(from + k, i).x, ys[i] = pointOf(from + k, i).y;
                                  });
                }
            }
            l.AddPoint(90, 91);
            l.AddPoint(92, 93);
            const std::string state = layerState(l);
            if (threads == 0)
                expected = state;
            else
                EXPECT_EQ(state, expected);
        }
    }

    // A negative id anywhere: nothing is added.
    geom_EdgeLayer l(2, 4096, nullptr);
    l.AddRect(0, 0, 5, 5, 7);
    const std::string before = layerState(l);
    const int bad[] = {1, -2, 3};
    const unsigned four[] = {4, 4, 4};
    EXPECT_THROW(l.appendRings(3, bad, four, 8, [](std::size_t, int* xs, int* ys) {
        for (int i = 0; i < 4; ++i)
            xs[i] = ys[i] = i;
    }), std::invalid_argument);
    EXPECT_EQ(layerState(l), before);

    // A fill that throws half way: the layer is put back, part for part
    // (the rings joining the last part as holes too), and takes rings after.
    const int holeAndNew[] = {7, 8, 9};
    for (int threads : {1, 8}) {
        std::atomic<int> calls{0};
        EXPECT_THROW(l.appendRings(3, holeAndNew, four, threads, [&](std::size_t, int* xs, int* ys) {
            if (calls++ == 1)
                throw std::runtime_error("fill");
            for (int i = 0; i < 4; ++i)
                xs[i] = ys[i] = i;
        }), std::runtime_error);
        EXPECT_EQ(layerState(l), before);
        EXPECT_EQ(l.x.size(), l.numEdges);
        EXPECT_EQ(l.rings().size(), l.numPolys);
    }
    l.appendRings(1, holeAndNew + 1, four, 8, [](std::size_t, int* xs, int* ys) {
        for (int i = 0; i < 4; ++i)
            xs[i] = ys[i] = 10 + i;
    });
    EXPECT_EQ(l.numPolys, 2u);
    unsigned first = 0, last = 0;
    ASSERT_TRUE(l.getEdges(8, &first, &last));
    EXPECT_EQ(first, 4u);
    EXPECT_EQ(l.x[first], 10);
}
