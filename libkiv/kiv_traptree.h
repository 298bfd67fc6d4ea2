#pragma once

// Triangulation of a polygon with holes by Seidel's randomized incremental
// trapezoidation: the segments go in random order into a trapezoidal map with
// a query structure (expected O(n log* n)), the trapezoids are merged into
// monotone polygons, and each of those is triangulated along its reflex chain.
//
// All working storage is in fixed static tables, so the functions are neither
// reentrant nor thread-safe: calls must be serialised. Failures throw
// kivException* from unit kiv_traptree and leave the tables to the next call.

// ncontours contours, counts[i] vertices in contour i (counts <= 0 are
// skipped); the vertices follow one another in vertices[1 ...], each contour
// closed implicitly. The first contour is the outer boundary, anticlockwise;
// holes follow, clockwise. At most 8191 vertices in all. Writes n + 2h - 2
// triangles (h holes) of 1-based vertex indices to triangles[0 ...], which must
// hold that many. Returns 0.
int triangulate(int ncontours, int* counts, double (*vertices)[2], int (*triangles)[3]);

// 1 when the point lies inside the polygon of the last triangulate call.
int is_point_inside_polygon(double* point);

// The steps, exposed for the host and for testing.
namespace kivTrapTree {

constexpr int SEGSIZE = 8192;      // segments; vertices are numbered 1 ... SEGSIZE - 1
constexpr int QSIZE = 8 * SEGSIZE; // query-structure nodes
constexpr int TRSIZE = 4 * SEGSIZE; // trapezoids

struct point_t {
    double x, y;
};

struct segment_t {
    point_t v0, v1;     // its own vertex, then the next vertex of the contour
    bool is_inserted;
    int root0, root1;   // query-structure roots from which its ends are located
    int next, prev;     // neighbouring segments of the contour
};

enum nodetype_t : int { T_NONE = 0, T_X = 1, T_Y = 2, T_SINK = 3 };

struct node_t {
    int nodetype;       // x-node (segment), y-node (point) or sink (trapezoid)
    int segnum;
    point_t yval;
    int trnum;
    int parent;
    int left, right;
};

enum trapstate_t : int { ST_VALID = 1, ST_INVALID = 2 };

struct trap_t {
    int lseg, rseg;     // bounding segments, <= 0 for none
    point_t hi, lo;
    int u0, u1;         // upper neighbours, <= 0 for none
    int d0, d1;         // lower neighbours
    int sink;
    int usave, uside;   // a third upper neighbour met while threading a segment
    int state;
};

struct monchain_t {
    int vnum;
    int next, prev;
    bool marked;
};

struct vertexchain_t {
    point_t pt;
    int vnext[4];       // next vertex in each chain through this vertex
    int vpos[4];        // this vertex's entry in that chain
    int nextfree;
};

// Point order: by y, then x, with the tolerance 1e-7.
int _max(point_t* yval, const point_t* v0, const point_t* v1);
int _min(point_t* yval, const point_t* v0, const point_t* v1);
bool _greater_than(const point_t* v0, const point_t* v1);
bool _greater_than_equal_to(const point_t* v0, const point_t* v1);
bool _equal_to(const point_t* v0, const point_t* v1);
bool _less_than(const point_t* v0, const point_t* v1);

int initialise(int n);
int generate_random_ordering(int n);
int choose_segment();
int math_logstar_n(int n);
int math_N(int n, int h);

int newnode();
int newtrap();
int init_query_structure(int segnum);
bool is_left_of(int segnum, const point_t* v);
bool inserted(int segnum, int whichpt);
int locate_endpoint(const point_t* v, const point_t* vo, int r);
int merge_trapezoids(int segnum, int tfirst, int tlast, int side);
int add_segment(int segnum);
int find_new_roots(int segnum);
int construct_trapezoids(int nseg);

bool inside_polygon(const trap_t* t);
int newmon();
int new_chain_element();
double get_angle(const point_t* vp0, const point_t* vpnext, const point_t* vp1);
int get_vertex_positions(int v0, int v1, int* ip, int* iq);
int make_new_monotone_poly(int mcur, int v0, int v1);
int traverse_polygon(int mcur, int trnum, int from, int dir);
int monotonate_trapezoids(int n);
int triangulate_monotone_polygons(int nvert, int nmonpoly, int (*op)[3]);
int triangulate_single_polygon(int nvert, int posmax, int side, int (*op)[3]);

} // namespace kivTrapTree
