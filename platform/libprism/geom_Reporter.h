#pragma once

// The callback bases the engine calls. Each has one virtual call (the tile
// reporter two); none has a virtual destructor, since callers own their
// reporters by their own type. The engine calls every reporter on the thread
// that called the operation, one call at a time, whatever the check-thread
// count.

class geom_Net;

// One call per ring: x and y of its n points, the ring's partition entries
// (partitions[0] is ~part), whether it is a hole (any ring after its part's
// first), and the part's net when the operation passes nets (else null).
class geom_PartitionReporter {
public:
    virtual void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                            geom_Net* net) = 0;
};

// One call per violating edge pair: a value, then the two edges.
class geom_CheckReporter {
public:
    virtual void operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) = 0;
};

// One call per edge: the part it belongs to and its two end points.
class geom_EdgeReporter {
public:
    virtual void operator()(int part, int x1, int y1, int x2, int y2) = 0;
};

// One call per related pair of parts: a part of the first layer, a part of
// the second.
class geom_SelectionReporter {
public:
    virtual void operator()(unsigned partA, unsigned partB) = 0;
};

// Tile grids: a clipped ring of a window (not called by the area operation)
// and the covered area of one window.
class geom_TilePolygonReporter {
public:
    virtual void operator()(const int*, const int*, unsigned, bool, unsigned, unsigned) {}
    virtual void tileArea(int x1, int y1, int x2, int y2, unsigned col, unsigned row, double area) = 0;
};
