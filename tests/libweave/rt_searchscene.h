#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtRouteSearch.h"
#include "rt_gridtech.h"

// Too close under the minimum spacing s (corner gaps measured diagonally);
// touching and overlapping count.
inline bool tooClose(const cdb::Rect& a, const cdb::Rect& b, int64_t s)
{
    const int64_t gx = std::max(int64_t(b.x1) - a.x2, int64_t(a.x1) - b.x2);
    const int64_t gy = std::max(int64_t(b.y1) - a.y2, int64_t(a.y1) - b.y2);
    if (gx >= s || gy >= s)
        return false;
    if (gx > 0 && gy > 0)
        return gx * gx + gy * gy < s * s;
    return true;
}

inline cdb::Rect padAt(const cdb::Rect& pad, const cdb::Point& p)
{
    return cdb::Rect(pad.x1 + p.x, pad.y1 + p.y, pad.x2 + p.x, pad.y2 + p.y);
}

struct Connection {
    cdb::Point from, to;
    int fromLayer, toLayer;
};

// A lattice with random foreign metal and connections between nodes that are
// usable and clear of it.
struct Scene {
    rtGridTech t{4000};
    rtGrid3D grid{t.tech, cdb::Rect(0, 0, 3000, 3000), 0, 2, {}, 0, false, nullptr};
    std::vector<Connection> connections;

    explicit Scene(unsigned seed, int count)
    {
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> pos(0, 2900), len(40, 400), lz(0, 2);
        for (int k = 0; k < 250; ++k) {
            const int z = lz(rng), x = pos(rng), y = pos(rng);
            const bool horizontal = t.tech.m_layers[size_t(z)].m_horizontal;
            const int w = t.tech.m_layers[size_t(z)].m_width;
            grid.addMetalObstacle(
                z, horizontal ? cdb::Rect(x, y, x + len(rng), y + w) : cdb::Rect(x, y, x + w, y + len(rng)), false);
        }
        std::uniform_int_distribution<int> ix(0, int(grid.nx()) - 1), iy(0, int(grid.ny()) - 1);
        auto clear = [&](int i, int j, int z) {
            const uint8_t f = grid.m_flags[grid.node(i, j, z)];
            return (f & rtGrid3D::Usable) && !(f & rtGrid3D::Blocked);
        };
        while (int(connections.size()) < count) {
            const int fi = ix(rng), fj = iy(rng), fz = lz(rng), ti = ix(rng), tj = iy(rng), tz = lz(rng);
            if (!clear(fi, fj, fz) || !clear(ti, tj, tz) || (fi == ti && fj == tj && fz == tz))
                continue;
            connections.push_back({cdb::Point(grid.m_xs[size_t(fi)], grid.m_ys[size_t(fj)]),
                                   cdb::Point(grid.m_xs[size_t(ti)], grid.m_ys[size_t(tj)]), fz, tz});
        }
    }

    // Whether r keeps less than layer z's minimum spacing to some foreign
    // metal rectangle, by brute force.
    bool clashes(int z, const cdb::Rect& r) const
    {
        const int64_t sp = t.tech.m_layers[size_t(z)].m_spacing;
        for (const cdb::Rect& o : grid.m_metalObstacles[size_t(z)])
            if (tooClose(r, o, sp))
                return true;
        return false;
    }
};

// Sizes a workspace's search arrays for the lattice, every node unreached.
inline void clearWorkspace(rtRoute3D::Workspace& ws, const rtGrid3D& grid)
{
    const size_t count = size_t(grid.nodeCount());
    ws.m_cost.reset(count);
    ws.m_predecessor.reset(count);
    ws.m_state.reset(count);
    ws.m_variant.reset(count);
}

// A workspace whose search arrays a test writes by hand, sized for the
// lattice, every node unreached. Its arrays become the thread's spare when
// it ends, and a later search relies on their entries reading untouched:
// it zeroes everything written, listed or not, before it goes.
struct HandWorkspace : rtRoute3D::Workspace {
    explicit HandWorkspace(const rtGrid3D& grid) { clearWorkspace(*this, grid); }
    HandWorkspace(const HandWorkspace&) = delete;
    HandWorkspace& operator=(const HandWorkspace&) = delete;
    ~HandWorkspace()
    {
        m_cost.reset(0);
        m_predecessor.reset(0);
        m_state.reset(0);
        m_variant.reset(0);
        m_touched.clear();
    }
};

// The lattice technology with a wide via pad on M2: cut 0's only via has a
// 120 x 120 upper pad, wider than M2's first spacing-table step (100).
struct WidePadTech : rtGridTech {
    WidePadTech()
    {
        cut(0, 11, 40, {via("VW", 10, {-30, -20, 30, 20}, 11, {-10, -10, 10, 10}, 12, {-60, -60, 60, 60})});
    }
};

// A search of a route prepared by hand, its workspace all unreached: tests
// place the current node and the predecessor links, then call one step.
struct HandSearch {
    HandWorkspace ws;
    rtRouteSearch::Lists lists;
    rtRouteSearch s;
    rtRouteSearch::OpenList open{false, {}};

    HandSearch(rtRoute3D& route, const rtGrid3D& grid) : ws(grid), s(route, ws, lists) { s.open = &open; }

    // Makes node the one being expanded, reached at no cost.
    void expandAt(const rtGrid3D& grid, size_t node)
    {
        s.cur = node;
        grid.decode(node, s.cx, s.cy, s.cz);
        s.cp = cdb::Point(grid.m_xs[size_t(s.cx)], grid.m_ys[size_t(s.cy)]);
        ws.m_cost[node] = 0.0;
    }
};
