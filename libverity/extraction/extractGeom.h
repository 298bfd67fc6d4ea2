#pragma once

// Exact integer and floating-point polygon geometry under every device
// recogniser and the parameter measurement. A polygon is a ring given as two
// parallel arrays of database-unit coordinates and a vertex count, closed
// implicitly (the edge of vertex 0 runs from vertex n - 1); orientation is
// never required. Products of coordinate differences are taken in 64 bits;
// lengths, areas and distances are doubles in database units.
//
// Static functions only, without state of their own: the ring functions may
// run on several threads at once. edgeSides, nearestEdge, sdShare, setSDProps
// and measureDevice search a measureLayer, whose searches update its visit
// stamps, so two of them must not run at the same time on one layer.

#include <utility>
#include <vector>

namespace cdb {
struct Edge;
class cellView;
class shape;
struct Point;
struct Rect;
} // namespace cdb
class extractedDevice;
class measureLayer;
struct measureParam;

class extractGeom {
public:
    // (bx-ax)(cy-ay) - (cx-ax)(by-ay): positive when C lies left of A->B.
    // Exact, saturated at the 64-bit limits (the sign is always right).
    static long long xprod(long long ax, long long ay, long long bx, long long by, long long cx, long long cy);

    // |shoelace sum| / 2.
    static double polyArea(const int* x, const int* y, unsigned n);
    // Sum of the Euclidean edge lengths, closing edge included.
    static double polyPerimeter(const int* x, const int* y, unsigned n);
    // The ring without repeated and collinear vertices (spikes included); a
    // ring reduced to 3 vertices is returned as it is.
    static std::vector<std::pair<int, int>> compressedRing(const int* x, const int* y, unsigned n);
    static unsigned numVertices(const int* x, const int* y, unsigned n);
    // Reflex vertices of the compressed ring.
    static unsigned numConcave(const int* x, const int* y, unsigned n);

    // Inside or on the boundary.
    static bool pointInPoly(const int* x, const int* y, unsigned n, int px, int py);
    // The closed segments P1P2 and Q1Q2 meet (crossing, touching or collinear
    // overlap); a zero-length segment is a point.
    static bool segsIntersect(int p1x, int p1y, int p2x, int p2y, int q1x, int q1y, int q2x, int q2y);
    // Some edge of A meets some edge of B.
    static bool edgesCross(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn);
    // The closed polygons share at least one point.
    static bool polysTouch(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn);
    // Length of A's boundary lying on B's boundary.
    static double coincidentLength(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                   unsigned bn);
    // Edge e lies on edge f: both vertical at one x, both horizontal at one
    // y, or both slanted with slopes within 0.001 and e's end points exactly
    // on f's line; in each case e's x and y ranges lie within f's.
    static bool edgeOnEdge(const cdb::Edge& e, const cdb::Edge& f);
    // Two slanted edges on one line: slopes within 0.001 and both of e's end
    // points exactly on f's line.
    static bool slantedOnOneLine(const cdb::Edge& e, const cdb::Edge& f);
    // Distance from P to the closed segment AB.
    static double pointSegDist(double px, double py, double ax, double ay, double bx, double by);
    // Smallest distance between the boundaries (0 when they meet); the
    // largest finite double when either ring is empty.
    static double edgeDistance(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn);
    // Area of A intersected with B, never negative.
    static double intersectionArea(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                   unsigned bn);

    // A's boundary length split by which sides the layer covers, counting the
    // listed outer rings and holes (query and queryHoles results for a box
    // around A). Outputs: both sides, outside only, inside only, neither.
    static void edgeSides(const int* x, const int* y, unsigned n, const measureLayer& layer,
                          const std::vector<unsigned>& outerRings, const std::vector<unsigned>& holeRings,
                          double& both, double& outsideOnly, double& insideOnly, double& neither);
    // Winding-number containment of p in the shape's outline; a point on an
    // upward edge, its start vertex included, counts as inside.
    static bool shapeContains(const cdb::shape* shape, const cdb::Point& p);
    // Distance from A to the nearest ring of the layer, searching outwards
    // from box; the largest finite double when there is none.
    static double nearestEdge(const int* x, const int* y, unsigned n, const cdb::Rect& box, const measureLayer& layer);
    // The gate G's share of the diffusion's area and perimeter, split between
    // all gates of the layer that abut the diffusion by their shared lengths.
    // False (outputs untouched) when G shares no boundary with it.
    static bool sdShare(const cdb::shape* diffusion, const int* gx, const int* gy, unsigned gn,
                        const measureLayer* gateLayer, double& area, double& perimeter);
    // Source/drain area, perimeter and (for a width above 0) squares of the
    // diffusion as instance properties, in square metres, metres and a ratio.
    static void setSDProps(extractedDevice& device, cdb::cellView* view, const cdb::shape* diffusion,
                           const char* areaName, const char* perimeterName, const char* squaresName, const int* gx,
                           const int* gy, unsigned gn, const measureLayer* gateLayer, unsigned gateCount,
                           double width);

    // Evaluates every entry of params on the recognition polygon (x, y, n)
    // and stores it in the device under its name; box (the polygon's box
    // grown by 1) is the query rectangle. Nothing for an empty list or n <= 2.
    static void measureDevice(extractedDevice& device, cdb::cellView* view, const std::vector<measureParam>& params,
                              const int* x, const int* y, unsigned n, const cdb::Rect& box);
};
