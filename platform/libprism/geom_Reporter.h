#pragma once

// The callback bases the engine calls. Each has one virtual call (the
// partition, tile and check reporters two); none has a virtual destructor,
// since callers own their reporters by their own type. The engine calls every reporter on
// the thread that called the operation, one call at a time, whatever the
// check-thread count.

#include <cstddef>
#include <functional>
#include <vector>

class geom_Net;

// A ring handed over with others at once: its point count, its part id, and
// as in a call one by one, whether it is a hole and its net.
struct geom_RingOf {
    unsigned count;
    int id;
    bool hole;
    geom_Net* net;
};

// One call per ring: x and y of its n points, the ring's partition entries
// (partitions[0] is ~part), whether it is a hole (any ring after its part's
// first), and the part's net when the operation passes nets (else null).
class geom_PartitionReporter {
public:
    virtual void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                            geom_Net* net) = 0;
    // Told before a run of calls how many rings and points it brings, so
    // that a reporter may take their room at once; by default nothing.
    virtual void expect(std::size_t rings, std::size_t points)
    {
        (void)rings;
        (void)points;
    }
    // Writes the points of ring k; may be called from several threads at
    // once, each ring once.
    using RingFill = std::function<void(std::size_t k, int* x, int* y)>;
    // n rings at once, standing for the calls one by one in the same order
    // (partitions ~id, then id); a reporter that overrides it may have fill
    // called on up to `threads` threads. By default the calls one by one.
    virtual void rings(std::size_t n, const geom_RingOf* ring, const RingFill& fill, int threads)
    {
        (void)threads;
        std::vector<int> xs, ys, parts;
        for (std::size_t k = 0; k < n; ++k) {
            const geom_RingOf& r = ring[k];
            xs.resize(r.count);
            ys.resize(r.count);
            fill(k, xs.data(), ys.data());
            parts.assign(r.count, r.id);
            if (r.count)
                parts[0] = ~r.id;
            (*this)(xs.data(), ys.data(), parts.data(), r.count, r.hole, r.net);
        }
    }
};

// One violating edge pair: a value, then the two edges.
struct geom_CheckPair {
    int value;
    int x1, y1, x2, y2, x3, y3, x4, y4;
};

// One call per violating edge pair: a value, then the two edges; or the
// pairs of a check many at once, in the same order, through pairs(), which
// by default makes the calls one by one. A reporter that overrides it may
// prepare the pairs on threads of its own; it answers on the calling thread.
// A check with many pairs hands them over in several calls of pairs(), told
// first through expectPairs() how many come in all.
class geom_CheckReporter {
public:
    virtual void operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) = 0;
    virtual void pairs(const geom_CheckPair* p, std::size_t n)
    {
        for (std::size_t k = 0; k < n; ++k)
            (*this)(p[k].value, p[k].x1, p[k].y1, p[k].x2, p[k].y2, p[k].x3, p[k].y3, p[k].x4, p[k].y4);
    }
    // n pairs follow through pairs() (repeats included): a reporter may take
    // its room for them once.
    virtual void expectPairs(std::size_t n) { (void)n; }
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
