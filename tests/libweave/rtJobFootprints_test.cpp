/*
 * Checks which rectangles a net's footprint is made of, how the router's pitch and reach follow
 * from the layer rules, and how long grid arrays outlive a parallel loop. The first two tests fill
 * a rig's layers and nets by hand and compare exact numbers. The last one tracks arrays by
 * address, comparing those the workers used with those held by the calling thread's spare and the
 * shared pool.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "rtGrid3D.h"
#include "rt_gridtech.h"
#include "rt_jobrig.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

Router::NetState netAt(std::initializer_list<cdb::Point> terminals)
{
    Router::NetState ns;
    for (const cdb::Point& p : terminals) {
        Router::Terminal t;
        t.point = p;
        ns.terminals.push_back(t);
    }
    return ns;
}

TEST(rtJobFootprints, netFootprintCases)
{
    rtJobRig rig;
    rtLayer a, b;
    a.m_pitch = 100;
    b.m_pitch = 140;
    rig.tech.m_layers = {a, b};
    Router& r = rig.router;
    r.m_nets.push_back(netAt({}));
    r.m_nets.push_back(netAt({cdb::Point(100, 200)}));
    Router::NetState guided = netAt({cdb::Point(100, 200)});
    guided.guides.push_back(rtGuide{Rect(0, 0, 300, 300), 0, 1});
    guided.guides.push_back(rtGuide{Rect(50, 60, 70, 80), 1, 1});
    r.m_nets.push_back(guided);
    Router::NetState wired = netAt({cdb::Point(0, 0), cdb::Point(300, 500)});
    Router::Piece piece;
    rtRoutedPath::Wire w;
    w.points = {cdb::Point(0, 0), cdb::Point(0, 500), cdb::Point(300, 500)};
    piece.path.wires.push_back(w);
    rtRoutedPath::Wire single;
    single.points = {cdb::Point(900, 900)};
    // The lone point lies far outside the rest of the net, so counting it would show up as a box
    // reaching 900.
    piece.path.wires.push_back(single);
    wired.pieces.push_back(piece);
    r.m_nets.push_back(wired);

    struct Case {
        size_t net;
        bool detailed;
        int shortSpan;
        std::vector<Rect> want;
    };
    // With shortSpan 2 the growth is 2 * 140 = 280, so the terminal at (100, 200) becomes (-180,
    // -80, 380, 480). The same span with detailed off leaves the point ungrown and the guides out,
    // as net 2 shows.
    const std::vector<Case> cases = {
        {0, false, 0, {}},
        {0, true, 2, {}},
        {1, false, 0, {Rect(100, 200, 100, 200)}},
        {2, true, 0, {Rect(100, 200, 100, 200), Rect(0, 0, 300, 300), Rect(50, 60, 70, 80)}},
        // Grown by shortSpan times the largest pitch.
        {1, true, 2, {Rect(-180, -80, 380, 480)}},
        {2, false, 2, {Rect(100, 200, 100, 200)}},
        // Wire segments, corners ordered; a one-point wire adds nothing.
        {3, true, 0, {Rect(0, 0, 0, 0), Rect(300, 500, 300, 500), Rect(0, 0, 0, 500), Rect(0, 500, 300, 500)}},
        {3, false, 0, {Rect(0, 0, 300, 500)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "net " << c.net << " detailed " << c.detailed);
        r.m_options.shortSpan = c.shortSpan;
        // The entry put in beforehand must survive in front: netFootprint appends to the list and
        // does not clear it.
        std::vector<Rect> out{Rect(1, 1, 1, 1)};
        r.netFootprint(c.net, c.detailed, out);
        std::vector<Rect> want{Rect(1, 1, 1, 1)};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(out, want);
    }
}

TEST(rtJobFootprints, reachOfTakesTheLargestOverTheLayers)
{
    rtJobRig rig;
    // Starting at -1 shows that reachOf writes both results even when there are no layers.
    int pitch = -1, reach = -1;
    rig.router.reachOf(pitch, reach);
    EXPECT_EQ(pitch, 0);
    EXPECT_EQ(reach, 0);
    rtLayer a, b;
    a.m_pitch = 100;
    a.m_spacing = 50;
    a.m_eolSpace = 60;
    a.m_eolWithin = 25;
    b.m_pitch = 140;
    b.m_spacing = 70;
    b.m_tableLengths = {0};
    b.m_tableWidths = {0};
    b.m_tableSpacings = {90};
    rig.tech.m_layers = {a, b};
    rig.router.reachOf(pitch, reach);
    // The two maxima are independent: the pitch comes from b, the reach from a.
    EXPECT_EQ(pitch, 140);
    EXPECT_EQ(reach, 135); // 50 + 60 + 25 beats 90 + 0 + 0
}

// Set data pointers of the calling thread's spare and of the shared pool.
std::set<const void*> spareArrays()
{
    // The pointers serve as identities and are never dereferenced.
    std::set<const void*> out;
    for (const auto& set : rtGrid3D::spare()->sets)
        out.insert(set.flags.data());
    std::lock_guard<std::mutex> lock(rtGrid3D::Spare::s_PoolMu);
    for (const auto& set : rtGrid3D::Spare::s_PoolSets)
        out.insert(set.flags.data());
    return out;
}

TEST(rtJobFootprints, keepSparesKeepsWorkersArraysBetweenLoops)
{
    rtGridTech g;
    rtJobRig rig(4);
    std::mutex mu;
    std::set<const void*> used;
    auto pass = [&] {
        used.clear();
        // Every worker runs one item: the items wait for each other.
        std::atomic<int> arrived{0};
        rig.router.parallelFor(4, [&](size_t) {
            ++arrived;
            // The deadline keeps the loop from hanging if fewer than four threads take part.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (arrived.load() < 4 && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
            rtGrid3D grid(g.tech, Rect(0, 0, 1500, 1500), 0, 2, std::vector<Rect>(), 0, false, nullptr);
            // Declared after the grid, so the mutex is released before the grid is destroyed.
            std::lock_guard<std::mutex> lock(mu);
            used.insert(grid.m_flags.data());
        });
    };
    rtGrid3D::dropSpares(); // arrays of earlier work on this thread
    {
        Router::KeepSpares keep;
        pass();
        // A copy, because the next pass clears the set.
        const std::set<const void*> first = used;
        // Every array of the loop outlives it: the caller's stays with it,
        // the extra threads' wait in the pool.
        const std::set<const void*> kept = spareArrays();
        for (const void* p : first) {
            EXPECT_TRUE(kept.count(p)) << p;
        }
        // The first pass's arrays are still allocated here, so an equal address means real reuse
        // and not a new allocation at an old place. One match is enough.
        pass();
        size_t reused = 0;
        for (const void* p : used)
            reused += first.count(p);
        EXPECT_GE(reused, 1u);
    }
    // The guard's scope has ended, which must empty both the spare and the pool.
    EXPECT_TRUE(spareArrays().empty());
    // Without the guard the loop frees the caller's arrays at its end.
    pass();
    EXPECT_TRUE(spareArrays().empty());
}

} // namespace
