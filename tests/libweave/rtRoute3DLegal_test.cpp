// Found paths keep the spacing to other nets' metal, and routing the same
// connections on one thread and on eight gives the same results.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rt_gridtech.h"
#include "rt_searchscene.h"

using cdb::Point;
using cdb::Rect;

namespace {

rtRoute3D::Options options()
{
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    return o;
}

struct Outcome {
    bool ok = false;
    std::string failure;
    std::vector<rtPoint3> points;
    std::array<double, 12> stats{};
    uint64_t expansions = 0;
    bool operator==(const Outcome& o) const
    {
        return ok == o.ok && failure == o.failure && points == o.points && stats == o.stats
            && expansions == o.expansions;
    }
};

Outcome routeOne(const Scene& s, const Connection& c, rtRoutedPath* keep = nullptr)
{
    rtRoute3D r(nullptr, s.t.tech, s.grid, "N", c.from, c.fromLayer, c.to, c.toLayer, rtRoute3D::Costs(), options());
    rtRoutedPath path;
    Outcome out;
    out.ok = r.route(path);
    out.failure = r.m_failure;
    out.points = path.points3;
    out.stats = r.m_stats;
    out.expansions = r.m_expansions;
    if (keep)
        *keep = path;
    return out;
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
            for (const rtRoutedPath::Wire& w : path.wires)
                for (size_t i = 0; i + 1 < w.points.size(); ++i)
                    check(w.layer,
                          wireRect(s.t.tech.m_layers[size_t(w.layer)], w.points[i], w.points[i + 1],
                                   i == 0 && w.flushFirst, i + 2 == w.points.size() && w.flushLast),
                          "wire");
            for (const rtRoutedPath::Via& v : path.vias) {
                const size_t cut = size_t(v.layer);
                check(v.layer, padAt(s.grid.m_viaBottoms[cut][size_t(v.variant)], v.at), "lower pad");
                check(v.layer + 1, padAt(s.grid.m_viaTops[cut][size_t(v.variant)], v.at), "upper pad");
            }
        }
    }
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
    std::vector<Outcome> parallel(s.connections.size());
    std::vector<std::thread> workers;
    for (size_t w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (size_t k = w; k < s.connections.size(); k += 8)
                parallel[k] = routeOne(s, s.connections[k]);
        });
    for (std::thread& t : workers)
        t.join();
    for (size_t k = 0; k < serial.size(); ++k)
        EXPECT_TRUE(serial[k] == parallel[k]) << "connection " << k;
    // A warm workspace gives what a fresh one gave.
    for (size_t k = 0; k < 4; ++k)
        EXPECT_TRUE(routeOne(s, s.connections[k]) == serial[k]) << "again " << k;
}
