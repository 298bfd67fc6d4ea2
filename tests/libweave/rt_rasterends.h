#pragma once

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <vector>

#include "db_Rect.h"
#include "rtTech.h"

// The own line ends of a layout (rectangles inside [0, size) in x and y)
// found on a raster of its union: maximal runs of boundary unit edges facing
// one way, shorter than the end-of-line width, with no metal beside either
// end of the run (both corners convex), and some metal in the zone beyond.
// Every rectangle is new. Keys: side, edge box, zone box, distance.
using rtRasterEndKey = std::tuple<int, int, int, int, int, int, int, int, int, int>;

inline std::vector<rtRasterEndKey> rtRasterEnds(const rtLayer& l, const std::vector<cdb::Rect>& rects, int size)
{
    std::vector<uint8_t> cell(size_t(size * size), 0);
    auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < size && y < size && cell[size_t(x * size + y)]; };
    for (const cdb::Rect& r : rects)
        for (int x = r.x1; x < r.x2; ++x)
            for (int y = r.y1; y < r.y2; ++y)
                cell[size_t(x * size + y)] = 1;
    std::vector<rtRasterEndKey> out;
    const int within = l.m_eolWithin, space = l.m_eolSpace;
    for (int side = 0; side < 4; ++side)
        for (int c = 0; c <= size; ++c) {
            // Inside and outside cell of unit edge t on line c.
            auto in = [&](int t) {
                return side == 0 ? at(c - 1, t) : side == 1 ? at(c, t) : side == 2 ? at(t, c - 1) : at(t, c);
            };
            auto outside = [&](int t) {
                return side == 0 ? at(c, t) : side == 1 ? at(c - 1, t) : side == 2 ? at(t, c) : at(t, c - 1);
            };
            auto edge = [&](int t) { return in(t) && !outside(t); };
            for (int t = 0; t < size;) {
                if (!edge(t)) {
                    ++t;
                    continue;
                }
                const int lo = t;
                while (t < size && edge(t))
                    ++t;
                const int hi = t;
                if (hi - lo >= l.m_eolWidth || in(lo - 1) || outside(lo - 1) || in(hi) || outside(hi))
                    continue;
                cdb::Rect zone;
                switch (side) {
                case 0: zone = cdb::Rect(c, lo - within, c + space, hi + within); break;
                case 1: zone = cdb::Rect(c - space, lo - within, c, hi + within); break;
                case 2: zone = cdb::Rect(lo - within, c, hi + within, c + space); break;
                default: zone = cdb::Rect(lo - within, c - space, hi + within, c); break;
                }
                int best = -1;
                for (int x = std::max(zone.x1, 0); x < std::min(zone.x2, size); ++x)
                    for (int y = std::max(zone.y1, 0); y < std::min(zone.y2, size); ++y) {
                        if (!at(x, y))
                            continue;
                        const int d = std::max(side == 0 ? x - c : side == 1 ? c - (x + 1) : side == 2 ? y - c : c - (y + 1), 0);
                        best = best < 0 ? d : std::min(best, d);
                    }
                if (best < 0)
                    continue;
                const cdb::Rect e = side < 2 ? cdb::Rect(c, lo, c, hi) : cdb::Rect(lo, c, hi, c);
                out.emplace_back(side, e.x1, e.y1, e.x2, e.y2, zone.x1, zone.y1, zone.x2, zone.y2, best);
            }
        }
    std::sort(out.begin(), out.end());
    return out;
}

