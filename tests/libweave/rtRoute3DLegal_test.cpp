// Found paths keep the spacing to other nets' metal, and routing the same
// connections on one thread and on eight gives the same results, over one
// shared lattice, over copies of a region lattice and over lattices that
// each route builds from the design.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "db_Net.h"
#include "rt_gridtech.h"
#include "rt_routedesign.h"
#include "rt_searchscene.h"

using cdb::Point;
using cdb::Rect;

namespace {

// Base options for the plain scenes; own() starts from these and changes two of them for the
// design-based routes.
rtRoute3D::Options options()
{
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    return o;
}

// Two outcomes are equal only if the whole record agrees. The statistics are doubles compared with
// no tolerance, so even a different order of summing would show up as a difference, and the
// expansion count catches a search that reached the same path by other work.
struct Outcome {
    bool ok = false;
    std::string failure;
    std::vector<rtPoint3> points;
    std::array<double, 12> stats{};
    uint64_t expansions = 0;
    int patched = 0;
    bool operator==(const Outcome& o) const
    {
        return ok == o.ok && failure == o.failure && points == o.points && stats == o.stats
            && expansions == o.expansions && patched == o.patched;
    }
};

// Searches r once; keep, when given, receives the path.
Outcome outcomeOf(rtRoute3D& r, rtRoutedPath* keep = nullptr)
{
    rtRoutedPath path;
    Outcome out;
    out.ok = r.route(path);
    // The failure text, statistics and expansion count are read from the router, so this has to
    // follow route(). The path is copied to keep on failure as well, and callers check ok first.
    out.failure = r.m_failure;
    out.points = path.points3;
    out.stats = r.m_stats;
    out.expansions = r.m_expansions;
    out.patched = path.patched;
    if (keep)
        *keep = path;
    return out;
}

// Builds a new router for each call over the scene's lattice, which is only passed as const. That
// is what lets several threads call this on one Scene.
Outcome routeOne(const Scene& s, const Connection& c, rtRoutedPath* keep = nullptr)
{
    rtRoute3D r(nullptr, s.t.tech, s.grid, "N", c.from, c.fromLayer, c.to, c.toLayer, rtRoute3D::Costs(), options());
    return outcomeOf(r, keep);
}

} // namespace

// Every wire rectangle and via pad of a found path keeps the layer's minimum
// spacing to every foreign metal rectangle, by a brute-force check.
TEST(rtRoute3DSearch, pathsKeepSpacingToForeignMetal)
{
    int found = 0;
    for (unsigned seed : {1u, 2u, 3u}) {
        Scene s(seed, 12);
        for (const Connection& c : s.connections) {
            rtRoutedPath path;
            if (!routeOne(s, c, &path).ok)
                continue;
            ++found;
            auto check = [&](int z, const Rect& r, const std::string& what) {
                const int64_t sp = s.t.tech.m_layers[size_t(z)].m_spacing;
                for (const Rect& o : s.grid.m_metalObstacles[size_t(z)])
                    EXPECT_FALSE(tooClose(r, o, sp)) << what << " on L" << z << " (" << r.x1 << "," << r.y1 << " "
                                                     << r.x2 << "," << r.y2 << ") near (" << o.x1 << "," << o.y1
                                                     << " " << o.x2 << "," << o.y2 << ")";
            };
            // A wire of n points gives n - 1 rectangles, and writing the bound as i + 1 < size()
            // keeps an empty wire from wrapping around. The flush ends belong to the outer
            // segments only: with three points, i = 0 takes flushFirst and i = 1 takes flushLast,
            // while a two-point wire has both on its single segment.
            for (const rtRoutedPath::Wire& w : path.wires)
                for (size_t i = 0; i + 1 < w.points.size(); ++i)
                    check(w.layer,
                          wireRect(s.t.tech.m_layers[size_t(w.layer)], w.points[i], w.points[i + 1],
                                   i == 0 && w.flushFirst, i + 2 == w.points.size() && w.flushLast),
                          "wire");
            // A via's layer is both its cut index and its lower metal layer, so the upper pad is
            // checked against the metal one layer higher. One variant index picks the bottom and
            // the top pad.
            for (const rtRoutedPath::Via& v : path.vias) {
                const size_t cut = size_t(v.layer);
                check(v.layer, padAt(s.grid.m_viaBottoms[cut][size_t(v.variant)], v.at), "lower pad");
                check(v.layer + 1, padAt(s.grid.m_viaTops[cut][size_t(v.variant)], v.at), "upper pad");
            }
        }
    }
    // Connections without a path are skipped above, so without this floor the test would pass with
    // nothing checked.
    EXPECT_GT(found, 20);
}

// One set of connections over one shared lattice routed on one thread and
// on eight gives identical paths, statistics and texts.
TEST(rtRoute3DSearch, threadCountDoesNotChangeResults)
{
    Scene s(11, 32);
    std::vector<Outcome> serial;
    for (const Connection& c : s.connections)
        serial.push_back(routeOne(s, c));
    // Sized before the threads start, so no element moves while they write.
    std::vector<Outcome> parallel(s.connections.size());
    std::vector<std::thread> workers;
    for (size_t w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            // Worker w takes every eighth connection, for example 3, 11, 19 and so on for w = 3.
            // No two workers share a slot, so the writes need no lock.
            for (size_t k = w; k < s.connections.size(); k += 8)
                parallel[k] = routeOne(s, s.connections[k]);
        });
    for (std::thread& t : workers)
        t.join();
    for (size_t k = 0; k < serial.size(); ++k)
        EXPECT_TRUE(serial[k] == parallel[k]) << "connection " << k;
    // A warm workspace gives what a fresh one gave, also when the search
    // before it stopped half way at its expansion limit and left its marks.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(routeOne(s, s.connections[k]) == serial[k]) << "again " << k;
    // A new thread starts with empty per-thread state, and whatever the stopped searches leave
    // there ends with it. Within the thread the rounds run in sequence, each after the leftovers
    // of the one before.
    std::thread([&] {
        for (size_t k = 0; k < 8; ++k)
            for (uint64_t limit : {1u, 7u, 300u}) {
                // The stopped search takes the next connection, not the one compared afterwards,
                // so its leftovers belong to a different problem. With k up to 7 the scene needs
                // at least nine connections.
                const Connection& c = s.connections[k + 1];
                rtRoute3D::Options o = options();
                o.maxExpansions = limit;
                rtRoute3D stopped(nullptr, s.t.tech, s.grid, "N", c.from, c.fromLayer, c.to, c.toLayer,
                                  rtRoute3D::Costs(), o);
                // The result is dropped; this run matters only for the state it leaves behind.
                outcomeOf(stopped);
                EXPECT_TRUE(routeOne(s, s.connections[k]) == serial[k]) << "after a stop at " << limit << ", " << k;
            }
    }).join();
}

namespace {

// A design with other nets' wires on M1..M3 and connections between free
// lattice points.
class rtRoute3DThreads : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 12000, 12000), 4079, false);
        // The fixed seed repeats the design from run to run, but the distributions may give other
        // numbers with another standard library, so the tests compare runs with each other and not
        // with stored paths.
        std::mt19937 rng(27);
        std::uniform_int_distribution<int> pos(200, 11000), len(300, 2000), lz(0, 2);
        const short layers[3] = {m1, m2, m3};
        const int widths[3] = {60, 70, 100};
        for (int k = 0; k < 120; ++k) {
            // The integer division snaps positions down to multiples of 200, so 1234 becomes 1200.
            // Wires on the middle layer run along y, those on the other two along x.
            const int z = lz(rng), x = pos(rng) / 200 * 200, y = pos(rng) / 200 * 200, l = len(rng);
            // The 120 wires share seven net names, none of them the "N" given to the routers.
            cdb::net* n = cv->dbCreateNet(("other" + std::to_string(k % 7)).c_str());
            rect(cv, z == 1 ? Rect(x, y, x + widths[z], y + l) : Rect(x, y, x + l, y + widths[z]), layers[z], n);
        }
        buildTech();
        // The end points fall on multiples of 220 in x (880 to 11000) and 200 in y (800 to 10000),
        // inside the 12000 square drawn above.
        std::uniform_int_distribution<int> at(4, 50);
        for (int k = 0; k < 24; ++k)
            connections.push_back({Point(at(rng) * 220, at(rng) * 200), Point(at(rng) * 220, at(rng) * 200), lz(rng),
                                   lz(rng)});
    }

    // Shared by fresh(), borrowed() and the region lattice, so that a lattice and the routes over
    // it are set up with the same options.
    static rtRoute3D::Options own()
    {
        rtRoute3D::Options o = options();
        o.patchArea = true;
        o.halo = 4;
        return o;
    }

    Outcome fresh(const Connection& c)
    {
        rtRoute3D r(cv, rt, "N", c.from, c.fromLayer, c.to, c.toLayer, rtRoute3D::Costs(), own());
        return outcomeOf(r);
    }

    Outcome borrowed(const rtGrid3D& g, const Connection& c)
    {
        rtRoute3D r(cv, rt, g, "N", c.from, c.fromLayer, c.to, c.toLayer, rtRoute3D::Costs(), own());
        return outcomeOf(r);
    }

    // Runs job(k) for every connection on eight threads.
    template <class Job>
    std::vector<Outcome> onEight(Job&& job)
    {
        // All eight threads call the same job object at once, so a job may only read shared data
        // and must return its result instead of storing it.
        std::vector<Outcome> out(connections.size());
        std::vector<std::thread> workers;
        for (size_t w = 0; w < 8; ++w)
            workers.emplace_back([&, w] {
                for (size_t k = w; k < connections.size(); k += 8)
                    out[k] = job(k);
            });
        for (std::thread& t : workers)
            t.join();
        return out;
    }

    std::vector<Connection> connections;
};

} // namespace

// Each way of getting a lattice is compared with its own serial run; results over own lattices are
// not compared with those over the region.
TEST_F(rtRoute3DThreads, ownAndCopiedLatticesGiveTheSameOnEightThreads)
{
    std::vector<Outcome> serial;
    for (const Connection& c : connections)
        serial.push_back(fresh(c));
    int found = 0;
    // A route counts only if it succeeded with points; more than half of the 24 connections must
    // do so, or equal failures could satisfy the comparisons.
    for (const Outcome& o : serial)
        found += o.ok && !o.points.empty();
    EXPECT_GT(found, 12);
    const std::vector<Outcome> parallel = onEight([&](size_t k) { return fresh(connections[k]); });
    for (size_t k = 0; k < serial.size(); ++k)
        EXPECT_TRUE(serial[k] == parallel[k]) << "own lattice, connection " << k;

    const std::unique_ptr<rtGrid3D> region = rtRoute3D::buildGrid(cv, rt, Rect(0, 0, 12000, 12000), 0, 2, {},
                                                                  rtRoute3D::Costs(), own());
    std::vector<Outcome> regionSerial;
    for (const Connection& c : connections)
        regionSerial.push_back(borrowed(*region, c));
    // The serial runs used the region itself, so a match also shows that a copy carries what the
    // search reads. Each copy lives in its job until the route is done, and the region is only
    // read while the threads copy it.
    const std::vector<Outcome> copies = onEight([&](size_t k) {
        const rtGrid3D copy(*region);
        return borrowed(copy, connections[k]);
    });
    for (size_t k = 0; k < regionSerial.size(); ++k)
        EXPECT_TRUE(regionSerial[k] == copies[k]) << "region copy, connection " << k;
}
