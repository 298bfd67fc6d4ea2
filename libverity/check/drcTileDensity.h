#pragma once

// The windowed density check's parts: the per-window test that collects the
// failing windows and marks them (drcTileDensityReporter), the feed of a
// layer into the engine's tile grid (drcTileReporter, addTileShapes), and
// the area table of an axis-parallel layer (tileAreas).
//
// A window grid has its origin (x0, y0) and cols x rows windows of W x H
// database units; window (c, r) spans x0 + c*W .. x0 + (c+1)*W and
// likewise in y. An area table holds cols*rows doubled signed areas, index
// r*cols + c.
//
// The reporters lock their own mutex: the engine may call them from several
// threads.

#include <QMutex>

#include <vector>

#include "geom_Reporter.h"

class drcEdgeFile;
class geom_EdgeLayer;
class geom_Tiles;
namespace cdb {
class cellView;
}

class drcTileDensityReporter : public geom_TilePolygonReporter {
public:
    struct failedTile {
        unsigned col, row;
        int x1, y1, x2, y2;
    };

    drcTileDensityReporter(double bound, long long modifiers, const char* rule);

    void tileArea(int x1, int y1, int x2, int y2, unsigned col, unsigned row, double area) override;
    // Whether density d (percent) fails the bound by the comparison modifier.
    bool fails(double d) const;
    const char* opText() const;
    // A marker for every failed window inside the view's box, in column then
    // row order; the failed list is emptied. Returns the markers made.
    unsigned createMarkers(cdb::cellView* view);
    const std::vector<failedTile>& failed() const { return m_failed; }

private:
    QBasicMutex m_mutex;
    double m_bound;
    long long m_modifiers;
    const char* m_rule;
    std::vector<failedTile> m_failed;
};

class drcTileReporter : public geom_PartitionReporter {
public:
    explicit drcTileReporter(geom_Tiles* tiles) : m_tiles(tiles) {}
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    unsigned outerRings() const { return m_count; }

private:
    geom_Tiles* m_tiles;
    QBasicMutex m_mutex;
    unsigned m_count = 0;
};

// Fills areas for the grid; false when the layer cannot be loaded, is empty
// or has an edge that is neither horizontal nor vertical.
bool tileAreas(drcEdgeFile* layer, int x0, int y0, int W, int H, int cols, int rows, std::vector<long long>& areas);
// The same over a loaded layer, on `threads` threads above 50,000 rings
// (0: the machine's ideal count); the table is the same for any count.
bool tileAreas(const geom_EdgeLayer& layer, int x0, int y0, int W, int H, int cols, int rows,
               std::vector<long long>& areas, int threads = 0);
// Feeds the layer's rings into the grid; the outer rings fed (0 for a null
// or unloadable layer).
unsigned addTileShapes(drcEdgeFile* layer, geom_Tiles* tiles);

extern int g_Cols;
extern int g_Rows;
