#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"

namespace cdb {
class cellView;
class net;
} // namespace cdb
class rtTech;

// The fixed metal the detail router routes around: the shapes inside placed
// instances on every routing layer (pins, blockages, other metal of their
// masters) and the via instances inside them; the top cell's own figures are
// not part of it. Each index is a uniform grid of square bins over the top
// cell's box. Blockages (boundary-purpose metal without a net) get corridors
// cut from their own placement's pins to their nearest edge; the uncut
// rectangles stay beside the cut ones.
//
// Built by the constructor on one thread (it searches the hierarchy, which may
// build spatial indexes: prepare them before other threads search), then only
// read, by any number of threads. The design must outlive it unchanged.
class rtFixedShapes {
public:
    // One fixed object. (master, xform) names one placement of one master.
    struct Shape {
        cdb::Rect box;
        cdb::cellView* master = nullptr;
        cdb::transform xform;
        cdb::net* net = nullptr;
        uint32_t firstPart = 0;
        uint32_t numParts = 0;
        uint32_t firstUncut = 0;
        uint32_t numUncut = 0;
        bool blockage = false;
        bool supply = false;
    };
    // One rectangle: on routing layer `layer` (cut -1) or on cut `cut`
    // between routing layers cut and cut + 1 (layer -1).
    struct Part {
        cdb::Rect rect;
        int32_t layer = -1;
        int32_t cut = -1;
    };
    // Shapes binned in rows: the shapes of bin b are items[starts[b]] up to
    // items[starts[b + 1]], ascending. starts is empty without shapes.
    // boxes[k] is the box of shape items[k]: a walk tests the boxes of a
    // bin in one run of memory instead of reading a record per entry.
    struct Index {
        std::vector<Shape> shapes;
        std::vector<uint32_t> starts;
        std::vector<uint32_t> items;
        std::vector<cdb::Rect> boxes;
    };

    cdb::Rect m_box = cdb::Rect(0, 0, 0, 0);
    int32_t m_binSize = 1;
    int32_t m_binsX = 0;
    int32_t m_binsY = 0;
    std::vector<Index> m_layers;
    Index m_vias;
    std::vector<Part> m_parts;
    std::vector<cdb::Rect> m_uncut;
    double m_seconds = 0.0;
    int32_t m_corridors = 0;

    rtFixedShapes(cdb::cellView* top, const rtTech& tech);

    // Bin columns x0..x1 and rows y0..y1 that r covers, clamped to the grid.
    void range(const cdb::Rect& r, int& x0, int& y0, int& x1, int& y1) const;
    size_t numShapes() const;
    // Cuts, per terminal in order, a corridor from the terminal to the nearest
    // edge of the obstacle rectangle it overlaps most (margin wider across the
    // corridor) out of every obstacle rectangle; returns the number of
    // terminals that overlapped an obstacle.
    static int carveCorridors(std::vector<cdb::Rect>& obstacles, const std::vector<cdb::Rect>& terminals,
                              int margin);
    // Bins an index's shapes (starts, items and their boxes); an index
    // without shapes stays unbinned.
    void bucket(Index& index) const;
    static void add(Index& index, const Shape& shape) { index.shapes.push_back(shape); }

    // Calls f once for every shape of index whose box touches r (edges count),
    // in bin order.
    template <class F>
    void visit(const Index& index, const cdb::Rect& r, F&& f) const
    {
        if (index.starts.empty())
            return;
        int x0, y0, x1, y1;
        range(r, x0, y0, x1, y1);
        for (int iy = y0; iy <= y1; ++iy) {
            // A shape is listed only in bins of its own range, so the lowest
            // bin it shares with the query is this one exactly when the row
            // (column) is the query's first or the shape starts in it.
            const int64_t rowLow = int64_t(m_box.y1) + int64_t(iy) * m_binSize;
            for (int ix = x0; ix <= x1; ++ix) {
                const int64_t columnLow = int64_t(m_box.x1) + int64_t(ix) * m_binSize;
                const size_t b = size_t(iy) * size_t(m_binsX) + size_t(ix);
                for (uint32_t k = index.starts[b]; k < index.starts[b + 1]; ++k) {
                    const cdb::Rect& box = index.boxes[k];
                    if (box.x2 < r.x1 || box.y2 < r.y1 || r.x2 < box.x1 || r.y2 < box.y1)
                        continue;
                    if ((ix != x0 && box.x1 < columnLow) || (iy != y0 && box.y1 < rowLow))
                        continue;
                    f(index.shapes[index.items[k]]);
                }
            }
        }
    }

private:
    int binOf(int64_t c, int64_t low, int bins) const;
};
