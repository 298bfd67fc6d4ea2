#pragma once

#include <memory>
#include <ostream>
#include <vector>

#include "db_Via.h"
#include "rtGrid3D.h"
#include "rtTech.h"

namespace cdb {
inline void PrintTo(const Rect& r, std::ostream* os) { *os << "(" << r.x1 << ", " << r.y1 << ", " << r.x2 << ", " << r.y2 << ")"; }
} // namespace cdb

// A technology built in memory for lattice tests, without a library:
// M1 horizontal (pitch 100, width 40, spacing 40, line-end rule), M2
// vertical (pitch 120, width 50, spacing 45, line-end rule, spacing table),
// M3 horizontal (pitch 150, width 60, spacing 60). Tracks start at 0 and
// run over 0..span. Cut 0 has a chosen via and one variant with smaller
// pads; cut 1 a chosen via only. The vias live as long as the object.
struct rtGridTech {
    rtTech tech;
    std::vector<std::unique_ptr<cdb::via>> vias;

    explicit rtGridTech(int span = 3000)
    {
        tech.m_layers.push_back(layer(10, "M1", true, 100, 40, 40, span));
        tech.m_layers.push_back(layer(12, "M2", false, 120, 50, 45, span));
        tech.m_layers.push_back(layer(14, "M3", true, 150, 60, 60, span));
        rtLayer& m1 = tech.m_layers[0];
        m1.m_eolSpace = 50;
        m1.m_eolWidth = 60;
        m1.m_eolWithin = 20;
        rtLayer& m2 = tech.m_layers[1];
        m2.m_eolSpace = 60;
        m2.m_eolWidth = 70;
        m2.m_eolWithin = 25;
        m2.m_tableLengths = {0, 300};
        m2.m_tableWidths = {0, 100, 200};
        m2.m_tableSpacings = {45, 50, 60, 70, 80, 90};
        tech.m_cuts.resize(2);
        cut(0, 11, 40, {via("V1", 10, {-30, -20, 30, 20}, 11, {-10, -10, 10, 10}, 12, {-20, -30, 20, 30}),
                         via("V1S", 10, {-25, -20, 25, 20}, 11, {-10, -10, 10, 10}, 12, {-20, -25, 20, 25})});
        cut(1, 13, 50, {via("V2", 12, {-25, -35, 25, 35}, 13, {-12, -12, 12, 12}, 14, {-40, -30, 40, 30})});
    }

    static rtLayer layer(short num, const char* name, bool horizontal, int pitch, int width, int spacing, int span)
    {
        rtLayer l;
        l.m_num = num;
        l.m_name = name;
        l.m_horizontal = horizontal;
        l.m_pitch = pitch;
        l.m_width = width;
        l.m_spacing = spacing;
        l.m_tracks[0] = rtTracks{0, pitch, span / pitch + 1, false};
        return l;
    }

    cdb::via* via(const char* name, short low, cdb::Rect lowPad, short cutLayer, cdb::Rect cutRect, short high,
                  cdb::Rect highPad)
    {
        vias.emplace_back(new cdb::via(name));
        cdb::via* v = vias.back().get();
        v->addViaLayer(low, lowPad);
        v->addViaLayer(cutLayer, cutRect);
        v->addViaLayer(high, highPad);
        v->setViaDefault(true);
        return v;
    }

    void cut(size_t i, short layer, int spacing, std::vector<cdb::via*> choices)
    {
        rtCut& c = tech.m_cuts[i];
        c.layer = layer;
        c.spacing = spacing;
        c.via = choices.front();
        c.vias = choices;
        c.count = int(choices.size());
    }
};
