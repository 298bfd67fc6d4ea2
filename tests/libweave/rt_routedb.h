#pragma once

#include <deque>
#include <string>
#include <vector>

#include "db_Net.h"
#include "rtRouteDB.h"
#include "rtTech.h"
#include "test_Name.h"

// "col,row zlo..zhi f<flags> p<parent>" of each gnode.
inline std::string describe(const rtGnode& g)
{
    return std::to_string(g.col) + "," + std::to_string(g.row) + " " + std::to_string(g.zlo) + ".."
         + std::to_string(g.zhi) + " f" + std::to_string(g.flags) + " p" + std::to_string(g.parent);
}

inline std::vector<std::string> describe(const std::vector<rtGnode>& gnodes)
{
    std::vector<std::string> out;
    for (const rtGnode& g : gnodes)
        out.push_back(describe(g));
    return out;
}

// A route database over a gcell grid without a global router: layers M0..Mn
// by name only, gcells of 100 x 80 from (-500, 200), and nets made by name.
struct rtRouteDBSetup {
    rtTech tech;
    rtRouteDB db;
    std::deque<cdb::net> nets;

    explicit rtRouteDBSetup(int layers = 4, int cols = 64, int rows = 64)
    {
        for (int z = 0; z < layers; ++z) {
            rtLayer l;
            l.m_name = testName("M", z);
            l.m_horizontal = z % 2 == 0;
            tech.m_layers.push_back(l);
        }
        db.m_tech = &tech;
        db.m_cols = cols;
        db.m_rows = rows;
        db.m_originX = -500;
        db.m_originY = 200;
        db.m_gcellW = 100;
        db.m_gcellH = 80;
        db.m_links.assign(size_t(cols) * size_t(rows), {});
    }

    // A new net entry (its handle named name, or none for null).
    size_t addNet(const char* name)
    {
        rtNetRoute n;
        if (name) {
            nets.emplace_back();
            nets.back().name(name);
            n.net = &nets.back();
        }
        db.m_nets.push_back(n);
        return db.m_nets.size() - 1;
    }
};
