#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db_Rect.h"

namespace cdb {
class cellView;
class library;
class techFile;
class via;
} // namespace cdb

// One track pattern of a routing layer: start + k * step for k < count. A
// step or count of 0 means no tracks. fromDef: read from a TRACK property.
struct rtTracks {
    int start = 0;
    int step = 0;
    int count = 0;
    bool fromDef = false;
};

// One routing layer of the router's technology view, with the rules that the
// router checks. Distances are database units; areas their square.
class rtLayer {
public:
    short m_num = -1;
    short m_pinNum = -1;
    short m_boundaryNum = -1;
    std::string m_name;
    bool m_horizontal = true;
    int m_pitch = 0;
    int m_offset = 0;
    int m_width = 0;
    int m_spacing = 0;
    int64_t m_minArea = 0;
    int m_eolSpace = 0;
    int m_eolWidth = 0;
    int m_eolWithin = 0;
    // Width x parallel-run-length spacing table: columns, rows, and the
    // entries row by row. No widths means no table.
    std::vector<int> m_tableLengths;
    std::vector<int> m_tableWidths;
    std::vector<int> m_tableSpacings;
    // [0] preferred-direction tracks, [1] cross tracks.
    rtTracks m_tracks[2];

    // The spacing a wire of that width needs from a shape alongside it over
    // that parallel run; never below m_spacing.
    int spacingFor(int width, int runLength) const;
    // The largest of m_spacing and every table entry.
    int maxSpacing() const;
    // Spacing between two rectangles facing each other in x (spaceX, run
    // length their overlap in y) and in y; the width is the larger of their
    // smaller sides, or, for pairSpacingMin, a's smaller side alone.
    void pairSpacing(const cdb::Rect& a, const cdb::Rect& b, int& spaceX, int& spaceY) const;
    void pairSpacingMin(const cdb::Rect& a, const cdb::Rect& b, int& spaceX, int& spaceY) const;

private:
    void pairSpacingWidth(int width, const cdb::Rect& a, const cdb::Rect& b, int& spaceX,
                          int& spaceY) const;
};

// The via choice between router layers i and i + 1. vias holds the chosen via
// first, then at most three variants; a via variant number indexes it. The
// vias belong to the library.
struct rtCut {
    short layer = -1;
    std::string name;
    int spacing = 0;
    cdb::via* via = nullptr;
    int count = 0;
    std::vector<cdb::via*> vias;

    // The via of a variant number; a number out of range means the chosen via.
    cdb::via* variant(int i) const
    {
        if (i >= 0 && size_t(i) < vias.size())
            return vias[size_t(i)];
        return vias.empty() ? via : vias[0];
    }
};

// The detail router's compact view of a library's technology: the routing
// layers bottom-up (the router layer index is a position in m_layers), one
// via choice per adjacent pair, every layer's tracks and the manufacturing
// grid. Built once per routing request on one thread, then read by every
// router thread without a lock. Building may add a quarter-turned copy of a
// via to the library; it stays there.
class rtTech {
public:
    std::vector<rtLayer> m_layers;
    std::vector<rtCut> m_cuts;
    int m_grid = 1;
    bool m_padsAlong = true;
    bool m_turnVias = false;
    int m_maxLayers = 0;
    bool m_obsMinSpacing = false;
    // The design's boundary (the box of its boundary layer), which nothing
    // the router makes may leave; empty without one.
    cdb::Rect m_die;

    // Rebuilds the view for the cell view's library; false when no routing
    // layer qualified (reported as an error unless quiet).
    bool build(cdb::cellView* cv, bool quiet);
    void findLayers(cdb::techFile* tech);
    void findCuts(cdb::library* lib);
    void findTracks(cdb::cellView* cv);

    // Router layer of a net, pin or boundary layer number; -1 when none.
    int layerIndex(short layerNum) const;

    // Prints the layers, tracks and vias with rtMsg.
    void report() const;
};
