#pragma once

// The repair history update written with a plain list search for equal
// boxes, for tests and the benchmark to hold the router's hashed look-up
// against, and random marker runs to feed both.

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "rtDetailRouterOptions.h"
#include "rtMarker.h"
#include "rtRoute3D.h"
#include "rtTech.h"

inline void plainUpdateHistory(std::vector<rtRoute3D::CostBox>& history, const std::vector<rtMarker>& markers,
                               const rtTech& tech, const rtDetailRouterOptions& o)
{
    std::vector<rtRoute3D::CostBox> kept;
    for (rtRoute3D::CostBox b : history) {
        b.weight *= o.historyDecay;
        if (b.weight >= 0.1)
            kept.push_back(b);
    }
    history.swap(kept);
    for (const rtMarker& m : markers) {
        const double w = m.type == 3 || m.type == 4 ? o.historyCost : 1.0;
        auto same = std::find_if(history.begin(), history.end(),
                                 [&](const rtRoute3D::CostBox& b) { return b.layer == m.layer && b.box == m.box; });
        if (same != history.end())
            same->weight += w;
        else
            history.push_back({m.layer, m.box, w, false});
        if (o.historyFlag && m.end != cdb::Rect(0, 0, 1, 1) && m.end.x1 <= m.end.x2)
            history.push_back({m.layer, m.end, 1.0, false});
        if (m.type != 0 || m.layer < 0 || size_t(m.layer) >= tech.m_layers.size())
            continue;
        const rtLayer& l = tech.m_layers[size_t(m.layer)];
        const int64_t along = l.m_horizontal ? m.box.x2 - m.box.x1 : m.box.y2 - m.box.y1;
        const int64_t grow = std::max<int64_t>(l.m_minArea / std::max(l.m_width, 1) - along, 0) / 2 + l.m_spacing;
        cdb::Rect g = m.box;
        if (l.m_horizontal) {
            g.x1 = int(g.x1 - grow);
            g.x2 = int(g.x2 + grow);
        } else {
            g.y1 = int(g.y1 - grow);
            g.y2 = int(g.y2 + grow);
        }
        history.push_back({m.layer, g, 1.0, false});
    }
}

// count markers of every kind on layers 0..layers-1, their boxes drawn from
// a set of about count / 4 so that equal boxes recur; every fifth end-of-line
// marker carries a second box.
inline std::vector<rtMarker> randomMarkers(std::mt19937& rng, size_t count, int layers)
{
    const int spread = std::max(2, int(count / 4));
    std::uniform_int_distribution<int> pick(0, spread - 1), kind(0, 4), layer(0, layers - 1), size(20, 200);
    std::vector<rtMarker> out(count);
    for (rtMarker& m : out) {
        const int b = pick(rng);
        m.type = kind(rng);
        m.layer = layer(rng);
        const int x = (b % 97) * 500, y = (b / 97) * 500;
        m.box = cdb::Rect(x, y, x + 20 + b % 180, y + 20 + (b * 7) % 180);
        if (m.type == 1 && b % 5 == 0)
            m.end = cdb::Rect(x, y, x + size(rng), y + 30);
    }
    return out;
}
