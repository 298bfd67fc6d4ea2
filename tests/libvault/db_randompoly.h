#pragma once

// Random simple polygons for the cross-checks against Boost.Geometry:
// x-monotone rings made of a bottom and a top chain, with horizontal runs and
// vertical steps (Manhattan) and, on request, 45-degree runs, then placed in
// one of the eight orientations, started at a random vertex and given in
// either direction. Every run, step and every vertical gap between the chains
// is at least `feature` long, so that growing or shrinking by less than a
// quarter of it neither merges nor pinches anything.

#include <algorithm>
#include <random>
#include <vector>

#include "db_Point.h"
#include "judge_Geometry.h"

inline std::vector<cdb::Point> randomMonotonePolygon(std::mt19937& rng, bool diagonals, int feature)
{
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<cdb::Point> bottom, top;
    int x = 0, b = 0, t = pick(feature, 3 * feature);
    bottom.push_back({x, b});
    top.push_back({x, t});
    const int steps = pick(2, 12);
    for (int s = 0; s < steps; ++s) {
        const int len = pick(feature, 3 * feature);
        if (diagonals && pick(0, 1)) {
            int sb = pick(-1, 1), st = pick(-1, 1);
            if ((t + st * len) - (b + sb * len) < feature)
                sb = st = 0;
            x += len;
            b += sb * len;
            t += st * len;
            bottom.push_back({x, b});
            top.push_back({x, t});
            continue;
        }
        x += len;
        bottom.push_back({x, b});
        top.push_back({x, t});
        if (s + 1 == steps)
            break;
        // A vertical step of each chain, or none; the two steps may not come
        // closer than `feature` to each other.
        for (int tries = 0; tries < 20; ++tries) {
            const int nb = pick(0, 1) ? b : b + (pick(0, 1) ? 1 : -1) * pick(feature, 2 * feature);
            const int nt = pick(0, 1) ? t : t + (pick(0, 1) ? 1 : -1) * pick(feature, 2 * feature);
            if (std::max(b, nb) + feature <= std::min(t, nt)) {
                if (nb != b)
                    bottom.push_back({x, nb});
                if (nt != t)
                    top.push_back({x, nt});
                b = nb;
                t = nt;
                break;
            }
        }
    }
    std::vector<cdb::Point> ring = bottom;
    ring.insert(ring.end(), top.rbegin(), top.rend());

    // Any of the eight orientations, a random first vertex and direction.
    const int o = pick(0, 7);
    for (cdb::Point& p : ring) {
        int px = p.x, py = p.y;
        if (o & 4)
            py = -py;
        for (int q = 0; q < (o & 3); ++q) {
            const int nx = -py;
            py = px;
            px = nx;
        }
        p = cdb::Point(px + 1000, py - 500);
    }
    std::rotate(ring.begin(), ring.begin() + pick(0, int(ring.size()) - 1), ring.end());
    if (pick(0, 1))
        std::reverse(ring.begin(), ring.end());
    return ring;
}

inline judge::Polygon asPolygon(const std::vector<cdb::Point>& ring) { return judge::polygonOf(ring); }

// The exact outline grown (or, for an area, shrunk) by distance, with mitred
// corners that reach as far as any corner of these polygons needs.
template <class Geometry>
judge::MultiPolygon mitredBuffer(const Geometry& g, double distance)
{
    return judge::mitredBuffer(g, distance, 10.0);
}
