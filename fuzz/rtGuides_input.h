// Shared by the route guide fuzz target and its seed program: a route
// database over 64 x 64 gcells with three routing layers and a few nets
// whose global routes carry pins, so that the reader's pin marking runs.

#pragma once

#include <deque>
#include <random>
#include <string>

#include "db_Net.h"
#include "rtRouteDB.h"
#include "rtTech.h"
#include "techFuzzSupport.h"

namespace rtGuidesFuzz {

struct design {
    rtTech tech;
    rtRouteDB db;
    std::deque<cdb::net> nets;

    design()
    {
        techFuzz::init();
        for (const char* name : {"M1", "M2", "M3"}) {
            rtLayer l;
            l.m_name = name;
            tech.m_layers.push_back(l);
        }
        db.m_tech = &tech;
        db.m_cols = 64;
        db.m_rows = 64;
        db.m_originX = -1000;
        db.m_originY = 500;
        db.m_gcellW = 200;
        db.m_gcellH = 160;
        std::mt19937 rng(5);
        std::uniform_int_distribution<int> cell(0, 63), layer(0, 2), pin(-1, 2);
        for (const char* name : {"a", "b", "clk", "n<3>", "vdd"}) {
            nets.emplace_back();
            nets.back().name(name);
            rtNetRoute& n = db.m_nets.emplace_back();
            n.net = &nets.back();
            for (int s = 0; s < 2; ++s) {
                const grPoint from{cell(rng), cell(rng)};
                const grPoint to{cell(rng), from.y};
                std::vector<grPoint> path{from};
                while (path.back().x != to.x)
                    path.push_back({path.back().x + (to.x > from.x ? 1 : -1), from.y});
                path.push_back({to.x, std::min(from.y + 1, 63)});
                std::vector<int> layers(path.size() - 1, layer(rng));
                db.addSegmentGnodes(n, path, layers, pin(rng), pin(rng));
            }
        }
        db.m_links.assign(64 * 64, {});
        for (size_t i = 0; i < db.m_nets.size(); ++i)
            db.indexNet(i);
    }
};

} // namespace rtGuidesFuzz
