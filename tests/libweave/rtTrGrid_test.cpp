/*
 * Checks rtTrGrid from three sides: the 64-bit word it keeps per node, its rules for accepting
 * edges, and the reuse of its arrays from one grid to the next. Small hand-laid grids are changed
 * through calls such as addEdge and modVia, and the raw words in nodes are then compared, so the
 * bit layout is pinned along with the behaviour. One filled grid is also compared as dumped text.
 * The array tests run in threads of their own, because a destroyed grid leaves its arrays to a
 * per-thread spare that the next grid takes, so earlier grids would change the result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <array>
#include <memory>
#include <string>
#include <thread>

#include "db_Net.h"
#include "rt_trgrid.h"

namespace {

using cdb::Rect;

// Collects what dump writes in memory instead of a file. open_memstream allocates the buffer, and
// the caller has to free it once the text is copied.
std::string trDumpText(const rtTrGrid& g, int base)
{
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    g.dump(f, base);
    // Closing must come before buf and len are read: the stream brings them up to date only on a
    // flush or close.
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}

TEST(rtTrGrid, NodeWordBitsAndCorrect)
{
    EXPECT_EQ(rtTrGrid::edgeE | rtTrGrid::edgeN | rtTrGrid::edgeU, 0x7u);
    EXPECT_EQ(rtTrGrid::blockE | rtTrGrid::blockN | rtTrGrid::blockU, 0x38u);
    EXPECT_EQ(rtTrGrid::apViaMark, 0x800u);
    EXPECT_EQ(rtTrGrid::costE | rtTrGrid::costN | rtTrGrid::costU, 0x7000u);
    // Directions 0 to 2 stay at their node; 3 to 5 are rewritten as the opposite direction of the
    // lower neighbour. Direction 3 at (5,5,1) becomes direction 0 at (4,5,1), so both ends of an
    // edge lead to one stored bit.
    struct Case {
        int dir, x, y, z, outDir;
    } cases[] = {{0, 5, 5, 1, 0}, {1, 5, 5, 1, 1}, {2, 5, 5, 1, 2}, {3, 4, 5, 1, 0}, {4, 5, 4, 1, 1}, {5, 5, 5, 0, 2}};
    for (const Case& c : cases) {
        int x = 5, y = 5, z = 1, d = c.dir;
        rtTrGrid::correct(x, y, z, d);
        EXPECT_EQ(x, c.x) << c.dir;
        EXPECT_EQ(y, c.y) << c.dir;
        EXPECT_EQ(z, c.z) << c.dir;
        EXPECT_EQ(d, c.outDir) << c.dir;
    }

    rtGridTech t;
    rtTrGrid g(t.tech);
    rtTrLayOut(g, {0, 100, 200}, {0, 100});
    // Each counter byte at its place in the word; the two ops per byte.
    struct Op {
        bool via;
        int op, shift;
    } ops[] = {{false, 1, 16}, {true, 1, 24}, {true, 3, 48}, {false, 3, 56}};
    // An odd op adds one to its byte and the op below it takes one away: via op 3 counts up at bit
    // 48, and op 2 counts the same byte down.
    for (const Op& o : ops) {
        // Starting from zero lets the comparisons cover the whole word, so a change to a wrong
        // byte shows too.
        std::fill(g.nodes.begin(), g.nodes.end(), 0);
        o.via ? g.modVia(1, 1, 2, o.op) : g.modPlanar(1, 1, 2, o.op);
        EXPECT_EQ(g.nodes[g.nodeNum(1, 1, 2)], uint64_t(1) << o.shift);
        o.via ? g.modVia(1, 1, 2, o.op - 1) : g.modPlanar(1, 1, 2, o.op - 1);
        // The second decrement meets a counter already at 0. Without the stop it would borrow from
        // the bytes above and corrupt their counters.
        o.via ? g.modVia(1, 1, 2, o.op - 1) : g.modPlanar(1, 1, 2, o.op - 1);
        EXPECT_EQ(g.nodes[g.nodeNum(1, 1, 2)], 0u) << "a counter stops at 0";
    }
    // Three calls that must change nothing: a layer past the top one (2), an x index below 0, and
    // an op that has no counter.
    g.modPlanar(1, 1, 3, 1);
    g.modVia(-1, 0, 0, 1);
    g.modPlanar(0, 0, 0, 7);
    EXPECT_EQ(std::count(g.nodes.begin(), g.nodes.end(), 0u), long(g.nodes.size()));
    // Node numbers are counted in 64 bits.
    rtTrGrid big(t.tech);
    // Only the line lists are filled, since nodeNum needs their sizes and not the node array. One
    // layer already has 4,900,000,000 nodes, more than 32 bits can count.
    big.xs.assign(70000, 0);
    big.ys.assign(70000, 0);
    EXPECT_EQ(big.nodeNum(69999, 69999, 2), 69999ull + 70000ull * (69999ull + 70000ull * 2ull));
}

TEST(rtTrGrid, BytesSaturateAndIdxBox)
{
    rtGridTech t;
    rtTrGrid g(t.tech);
    rtTrLayOut(g, {0, 100, 250, 400}, {0, 50, 300});
    // The first argument is a node number and the second the bit position of the byte. 100 + 200
    // would be 300 and is held at 255; taking 300 from that is held at 0.
    g.addToBits(3, 32, 100);
    g.addToBits(3, 32, 200);
    EXPECT_EQ(rtTrGrid::bits(g.nodes[3], 32), 255u);
    g.subToBits(3, 32, 300);
    EXPECT_EQ(rtTrGrid::bits(g.nodes[3], 32), 0u);
    for (int i = 0; i < 300; ++i)
        g.modVia(1, 1, 0, 1);
    EXPECT_EQ(rtTrGrid::bits(g.nodes[g.nodeNum(1, 1, 0)], 24), 255u) << "an increment at 255 leaves 255";
    EXPECT_EQ(g.nodes[g.nodeNum(1, 1, 0)] & ~(uint64_t(0xFF) << 24), 0u) << "no carry into the next byte";

    struct Case {
        Rect r;
        int xlo, ylo, xhi, yhi;
    } cases[] = {
        {Rect(120, 60, 200, 200), 2, 2, 1, 1}, // between two lines on both axes: empty
        {Rect(100, 0, 250, 50), 1, 0, 2, 1},   // borders included
        {Rect(-50, -50, 1000, 1000), 0, 0, 3, 2},
        {Rect(401, 0, 500, 10), 4, 0, 3, 0},
    };
    for (const Case& c : cases) {
        int xlo, ylo, xhi, yhi;
        g.idxBox(c.r, xlo, ylo, xhi, yhi);
        EXPECT_EQ(xlo, c.xlo);
        EXPECT_EQ(ylo, c.ylo);
        EXPECT_EQ(xhi, c.xhi);
        EXPECT_EQ(yhi, c.yhi);
    }
    EXPECT_EQ(g.netIndex(nullptr), -1);
}

TEST(rtTrGrid, AddEdgeCases)
{
    rtGridTech t;
    // Lines 0..400; the route box 100..300 on both axes, the rest halo.
    auto make = [&](bool halfOpen, bool noRuns) {
        auto g = std::make_unique<rtTrGrid>(t.tech);
        g->halfOpen = halfOpen;
        g->noEdgeRuns = noRuns;
        rtTrLayOut(*g, {0, 100, 200, 300, 400}, {0, 100, 200, 300, 400}, Rect(100, 100, 300, 300));
        return g;
    };
    auto g = make(false, false);
    EXPECT_FALSE(g->addEdge(4, 2, 0, rtTrGrid::E)) << "last x line towards E";
    // Index 0 is x = 0, outside the route box, and index 1 is x = 100, on its border. An edge
    // needs both ends inside or on the border.
    EXPECT_FALSE(g->addEdge(0, 2, 0, rtTrGrid::E)) << "one end in the halo";
    EXPECT_FALSE(g->addEdge(3, 2, 0, rtTrGrid::E)) << "other end in the halo";
    EXPECT_FALSE(g->addEdge(2, 2, 2, rtTrGrid::U)) << "top layer";
    // Directions run from 0 to 5, so 6 is refused.
    EXPECT_FALSE(g->addEdge(2, 2, 1, 6));
    EXPECT_TRUE(g->addEdge(2, 2, 0, rtTrGrid::W));
    EXPECT_EQ(g->nodes[g->nodeNum(1, 2, 0)], rtTrGrid::edgeE) << "W is stored as E of the neighbour";
    EXPECT_TRUE(g->addEdge(2, 2, 1, rtTrGrid::D));
    EXPECT_EQ(g->nodes[g->nodeNum(2, 2, 0)], rtTrGrid::edgeU);

    // halfOpen: the node on x = xhi gets no N and no U edge; on x = xlo all.
    auto h = make(true, false);
    // Index 3 is the line at 300, the high border. Low borders keep their edges and high borders
    // lose those along them, so where two such boxes share a border line, only one of them gets
    // the edges on it.
    EXPECT_FALSE(h->addEdge(3, 1, 0, rtTrGrid::N));
    EXPECT_FALSE(h->addEdge(3, 1, 0, rtTrGrid::U));
    // This one fails for another reason: its far end, x = 400, lies in the halo.
    EXPECT_FALSE(h->addEdge(3, 1, 0, rtTrGrid::E));
    EXPECT_FALSE(h->addEdge(1, 3, 0, rtTrGrid::E)) << "top border line";
    EXPECT_TRUE(h->addEdge(2, 1, 0, rtTrGrid::E)) << "an edge into the right border line stays";
    EXPECT_TRUE(h->addEdge(1, 1, 0, rtTrGrid::N));
    EXPECT_TRUE(h->addEdge(1, 1, 0, rtTrGrid::U));
    EXPECT_TRUE(h->addEdge(1, 1, 0, rtTrGrid::E));

    // noEdgeRuns: planar edges along a border line go, via edges stay.
    auto n = make(false, true);
    // Node (1,1) is the low corner of the route box, so N runs along x = 100 and E along y = 100;
    // both are border lines.
    EXPECT_FALSE(n->addEdge(1, 1, 0, rtTrGrid::N));
    EXPECT_FALSE(n->addEdge(1, 1, 0, rtTrGrid::E));
    EXPECT_FALSE(n->addEdge(3, 2, 0, rtTrGrid::N));
    EXPECT_TRUE(n->addEdge(1, 1, 0, rtTrGrid::U));
    EXPECT_TRUE(n->addEdge(3, 3, 1, rtTrGrid::U));
    EXPECT_TRUE(n->addEdge(1, 2, 0, rtTrGrid::E)) << "crossing the border line";

    // Blocked and grid-cost bits go to the lower node; outside does nothing.
    g->setBlocked(2, 2, 0, rtTrGrid::S);
    EXPECT_TRUE(g->nodes[g->nodeNum(2, 1, 0)] & rtTrGrid::blockN);
    g->resetBlocked(2, 2, 0, rtTrGrid::S);
    EXPECT_FALSE(g->nodes[g->nodeNum(2, 1, 0)] & rtTrGrid::blockN);
    // The west neighbour would have x = -1, so the call has to return before a node number is
    // formed from it.
    g->setGridCost(0, 0, 0, rtTrGrid::W);
    // Unlike addEdge, this accepts U on the top layer: the bit is stored although no layer lies
    // above.
    g->setGridCost(2, 2, 2, rtTrGrid::U);
    EXPECT_TRUE(g->nodes[g->nodeNum(2, 2, 2)] & rtTrGrid::costU);
}

TEST(rtTrGrid, DumpByteForByte)
{
    rtGridTech t;
    rtTrGrid g(t.tech);
    rtTrLayOut(g, {0, 100}, {0, 120}, Rect(0, 0, 100, 120));
    g.extBox = Rect(-10, -20, 110, 140);
    cdb::net n1;
    n1.name("n1");
    rtTrGrid::Net a;
    a.net = &n1;
    a.aps.push_back({0, 120, 1});
    // The last three numbers are the half width and the extensions at the start and the end. From
    // (-10,0) to (0,0) with 20, 5, 0 the dumped box is -15 -20 0 20.
    a.extSegs.push_back({0, -10, 0, 0, 0, 20, 5, 0});
    a.segs.push_back({1, 0, 0, 0, 120, 25, 0, 25});
    a.vias.push_back({0, 0, 0, nullptr});
    a.patches.push_back({2, Rect(1, 2, 3, 4)});
    g.nets.push_back(a);
    // A net entry with no net set is dumped under the name "?".
    g.nets.emplace_back();
    g.addEdge(0, 0, 0, rtTrGrid::E);
    // Op 3 puts a 1 at bit 56, which the dump prints in hex as 1 followed by fourteen zeros.
    g.modPlanar(1, 1, 2, 3);
    // Layers are written as base + 2 * z, so with base 2 the indices 0, 1, 2 appear as 2, 4, 6.
    // The route count of 3 adds up one segment, one via and one patch. Of the twelve nodes, just
    // the two with a nonzero word get an "n" line.
    const std::string want = "routeBox 0 0 100 120\n"
                             "extBox -10 -20 110 140\n"
                             "net n1 ext 1 route 3 pins 1\n"
                             "ap 0 120 4 0\n"
                             "net ? ext 0 route 0 pins 0\n"
                             "fignet n1\n"
                             "fig seg ext 2 -10 0 0 0 box -15 -20 0 20\n"
                             "fig seg route 4 0 0 0 120 box -25 0 25 145\n"
                             "fig via route 2 0 0\n"
                             "fig patch route 6 1 2 3 4\n"
                             "fignet ?\n"
                             "dims 2 2 3\n"
                             "x 0 100\n"
                             "y 0 120\n"
                             "z 2:1 4:0 6:1\n"
                             "n 0 0 0 1\n"
                             "n 1 1 2 100000000000000\n";
    EXPECT_EQ(trDumpText(g, 2), want);
}

// The thread's spare buffers: taken by a new grid, given back by a dead one.
struct TrSpareLook {
    const void* nodes;
    size_t capacity;
};

// Records the node array as the new grid received it, before resize can move it. On return the
// grid dies and hands its five arrays of at least n entries to the thread's spare.
TrSpareLook trSpareRouteOne(const rtTech& tech, size_t n)
{
    rtTrGrid g(tech);
    TrSpareLook look{g.nodes.data(), g.nodes.capacity()};
    g.nodes.resize(n);
    for (auto* v : {&g.backDir, &g.srcMark, &g.dstMark, &g.guideMark})
        v->resize(n);
    return look;
}

TEST(rtTrGrid, SpareArraysRecycleCapAndDrop)
{
    rtGridTech t;
    // A fresh thread has no spare yet, which the capacity of 0 for the first grid depends on.
    std::thread([&] {
        TrSpareLook first = trSpareRouteOne(t.tech, 5000);
        EXPECT_EQ(first.capacity, 0u);
        const void* kept;
        {
            rtTrGrid g(t.tech);
            kept = g.nodes.data();
            EXPECT_GE(g.nodes.capacity(), 5000u) << "a warm thread's grid starts with the kept buffer";
            EXPECT_TRUE(g.nodes.empty());
            for (auto* v : {&g.backDir, &g.srcMark, &g.dstMark, &g.guideMark})
                EXPECT_GE(v->capacity(), 5000u);
            // 4000 entries fit the kept capacity, so the array stays where it is and goes back to
            // the spare at the same address.
            g.nodes.resize(4000);
        }
        {
            rtTrGrid again(t.tech);
            EXPECT_EQ(again.nodes.data(), kept) << "no new node array for the next clip";
        }
        {
            // Two grids at once: the first holds the kept buffer, the
            // second starts empty; dying last, it does not displace it.
            auto first = std::make_unique<rtTrGrid>(t.tech);
            auto second = std::make_unique<rtTrGrid>(t.tech);
            EXPECT_EQ(second->nodes.capacity(), 0u);
            second->nodes.resize(10);
            // The order matters: the large buffer returns first, so the ten-entry one then meets a
            // spare that is already filled.
            first.reset();
            second.reset();
        }
        {
            rtTrGrid third(t.tech);
            EXPECT_EQ(third.nodes.data(), kept) << "a smaller buffer does not replace the kept one";
        }
        rtTrGrid::dropSpare();
        {
            rtTrGrid cold(t.tech);
            EXPECT_EQ(cold.nodes.capacity(), 0u) << "dropSpare freed the kept buffers";
        }
        // Past 256 MiB a buffer is not kept.
        {
            rtTrGrid huge(t.tech);
            // One word more than 256 MiB holds. Reserving is enough, because the limit goes by
            // capacity and not by the number of entries.
            huge.nodes.reserve(0x10000000 / sizeof(uint64_t) + 1);
        }
        rtTrGrid after(t.tech);
        EXPECT_EQ(after.nodes.capacity(), 0u);
    }).join();
}

TEST(rtTrGrid, WarmThreadBuildsWithoutNewArrays)
{
    rtGridTech t;
    std::thread([&] {
        std::array<const void*, 5> first{};
        auto arrays = [](const rtTrGrid& g) {
            return std::array<const void*, 5>{g.nodes.data(), g.backDir.data(), g.srcMark.data(), g.dstMark.data(),
                                              g.guideMark.data()};
        };
        for (int clip = 0; clip < 3; ++clip) {
            rtTrGrid g(t.tech);
            // The clips get narrower, 2000, 1900, then 1800, so a later grid needs no more room
            // than the first left behind; a larger one could force a new allocation and change the
            // addresses.
            g.build(nullptr, nullptr, Rect(0, 0, 2000 - 100 * clip, 2000), 500, {{600, 600, 0}}, false, nullptr,
                    nullptr);
            if (clip == 0)
                first = arrays(g);
            else
                EXPECT_EQ(arrays(g), first) << "clip " << clip << " reuses all five arrays";
        }
    }).join();
}

namespace {

// The resident memory of this process, in KiB.
long residentKb()
{
    // Reads the VmRSS line that Linux reports. If the file can't be opened or has no such line the
    // result stays -1, which the caller's check for a positive value catches.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kb = -1;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld", &kb) == 1)
            break;
    if (f)
        std::fclose(f);
    return kb;
}

} // namespace

// A grid destroyed after its thread's spare frees its arrays itself. Four
// threads each leave 32 MiB of node words that way: what they leave behind
// stays under one thread's worth (the sanitizer build, whose allocator holds
// freed memory back, has its leak checker instead).
TEST(rtTrGrid, GridOutlivingItsSpareFreesItsArrays)
{
    rtGridTech t;
    const long before = residentKb();
    for (int k = 0; k < 4; ++k)
        std::thread([&] {
            // Made before the spare, so destroyed after it at thread exit.
            static thread_local std::unique_ptr<rtTrGrid> late;
            late.reset();
            late = std::make_unique<rtTrGrid>(t.tech);
            // 2^22 words of 8 bytes are 32 MiB. Writing a value to them makes the pages resident,
            // so they show up in VmRSS.
            late->nodes.assign(size_t(1) << 22, 1);
            late->guideMark.assign(1000, 1);
        }).join();
#if !defined(__SANITIZE_ADDRESS__)
    ASSERT_GT(before, 0);
    // If the four threads' arrays stayed allocated, growth would be near 128 MiB; the limit of 32
    // MiB leaves room for ordinary allocator noise.
    EXPECT_LT(residentKb() - before, 32L * 1024) << "the arrays of grids that outlived their spare are still held";
#else
    (void)before;
#endif
}

} // namespace
