#pragma once

// The merged polygons of one layer as rings of database-unit points, indexed
// by two uniform grids (outer rings and holes) so that a recogniser can ask
// which rings lie near a device and whether a point is covered by the layer.
//
// The engine fills it through the ring callback (a merge with this object as
// the reporter); finish() is then called once, and after that the layer is
// only searched. A ring's index is the number of rings accepted before it.
//
// Searches are const but update the visit stamps: two searches on one layer
// must never run at the same time. Owners use a layer from one thread at a
// time. There is no virtual destructor: hold it by value or through a
// pointer of this exact type.

#include "db_Rect.h"
#include "geom_Parallel.h"
#include "geom_Reporter.h"

#include <vector>

class measureLayer : public geom_PartitionReporter {
public:
    struct ring {
        std::vector<int> x;
        std::vector<int> y;
        // Bounding box of the ring's points.
        cdb::Rect box;
        bool isHole = false;
        // For an outer ring: the holes attached to it by finish().
        std::vector<unsigned> holes;
        // For a hole: the outer ring it is attached to; -1 when none.
        int outer = -1;
        // For an outer ring after finish(): its area minus its holes' areas
        // (square database units), and its perimeter plus theirs; 0 for holes.
        double area = 0;
        double perimeter = 0;
    };

    struct grid {
        // The cells that hold rings and each one's rings, in insertion
        // order: cell k holds items[first[k]] .. items[first[k + 1] - 1].
        // A grid whose cells cover its rings' extent closely enough is
        // dense, cell k being (cx - cx0) * ny + (cy - cy0); a sparse one
        // lists its cells' keys (cx << 32) | uint32(cy), sorted, and where
        // each column's keys begin (keys[columns[cx - cx0]] on; none when
        // the columns would outnumber the cells by far). A search then
        // reads nearby cells and their rings in nearby memory, and a
        // layer's rings cost no node or block per cell.
        bool dense = false;
        long long cx0 = 0, cy0 = 0, nx = 0, ny = 0;
        std::vector<long long> keys;
        std::vector<unsigned> columns;
        std::vector<unsigned> first;
        std::vector<unsigned> items;
        // How many cells hold a ring.
        std::size_t cellsHeld = 0;
        // Rings whose box spans more than 1024 cells; in no cell.
        std::vector<unsigned> big;
        // Every ring of this grid, in insertion order.
        std::vector<unsigned> all;
    };

    measureLayer();

    // The engine's ring callback: appends a ring of 3 points or more; smaller
    // ones are dropped and take no index. The partitions and the net are not
    // used; a subclass keeping more per ring calls this one.
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    // Once, after the last ring: sizes the cells, indexes the rings, attaches
    // every hole to the innermost outer ring around it and computes the net
    // areas and perimeters of the outer rings.
    void finish();

    // Each ring of g whose box meets rect (closed: touching counts), once:
    // first the big rings, then by cell or, when the rectangle spans more
    // cells than the grid has, in insertion order.
    void search(const grid& g, const cdb::Rect& rect, std::vector<unsigned>& out) const;
    void query(const cdb::Rect& rect, std::vector<unsigned>& out) const { search(outerGrid, rect, out); }
    void queryHoles(const cdb::Rect& rect, std::vector<unsigned>& out) const { search(holeGrid, rect, out); }

    // The point lies inside or on the boundary of some outer ring and not
    // strictly inside a hole attached to that ring.
    bool covers(int x, int y) const;

    // Bounding box of all rings after finish() (all zero before).
    cdb::Rect box{0, 0, 0, 0};
    grid outerGrid;
    grid holeGrid;
    // A large layer's rings are mapped apart in large pages: one fault
    // each instead of one per small page.
    prism_detail::FillVector<ring> rings;
    // Grid cell side in database units, shared by both grids.
    long long cellSize = 1;
    // One visit stamp per ring, and the stamp of the current search.
    mutable std::vector<unsigned> stamps;
    mutable unsigned stamp = 0;

private:
    // floor(v / cellSize), towards minus infinity.
    long long cellOf(long long v) const;
    // Enters the rings of one kind (holes or outer rings) into g; finish()
    // only.
    void build(grid& g, bool holes);
    // The rings of the cell, or null when it holds none.
    const unsigned* cellRings(const grid& g, long long cx, long long cy, const unsigned** end) const;
};
