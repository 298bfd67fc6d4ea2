/*
 * Cuts a polygon with holes into triangles in three passes over static tables. triangulate loads
 * the contours as linked segments, construct_trapezoids inserts them in random order into a map of
 * trapezoids with a search structure, monotonate_trapezoids walks the inner trapezoids and adds
 * diagonals until the pieces are monotone, and triangulate_monotone_polygons cuts these into
 * triangles. Each pass reads what the one before left in the tables, so their order is fixed and
 * two calls must not overlap. is_point_inside_polygon searches the map that the last triangulation
 * built.
 */
#include "kiv_traptree.h"

#include "kiv_exception.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

// The check does not depend on NDEBUG, so it also guards the table bounds in release builds. The
// do-while makes the macro a single statement.
#define TRAP_ASSERT(cond)                                                            \
    do {                                                                             \
        if (!(cond))                                                                 \
            kivThrowComposed("Assertion failed: ", #cond, "kiv_traptree", __LINE__); \
    } while (0)

namespace kivTrapTree {

namespace {

// The tolerance is absolute and not scaled to the input: heights 1.0 and 1.00000005 count as
// equal, so contours with details finer than this lose them.
constexpr double C_EPS = 1.0e-7;
// Stands for the open top and bottom of the map (1073741824). Input coordinates must stay inside
// this range, because the loops that walk down the map compare against these corners.
constexpr double INFINITY_COORD = double(1 << 30);

constexpr int FIRSTPT = 1;
constexpr int LASTPT = 2;
constexpr int S_LEFT = 1;
constexpr int S_RIGHT = 2;
constexpr int TR_FROM_UP = 1;
constexpr int TR_FROM_DN = 2;
constexpr int TRI_LHS = 1;
constexpr int TRI_RHS = 2;

// Entry 0 of the segment, node and trapezoid tables is not handed out, so a link of 0 or -1 means
// "none". This is why links are tested with > 0 throughout.
segment_t s_seg[SEGSIZE];
node_t s_qs[QSIZE];
trap_t s_tr[TRSIZE];
vertexchain_t s_vert[SEGSIZE];
monchain_t s_mchain[TRSIZE];
int s_mon[SEGSIZE];
bool s_visited[TRSIZE];
int s_permute[SEGSIZE];

// Each counter is reset by the pass that uses it, not by one common routine, so a pass cannot be
// skipped or run twice on its own.
int s_qIdx;      // next free query node
int s_trIdx;     // next free trapezoid
int s_monIdx;    // last monotone polygon
int s_chainIdx;  // last chain entry
int s_opIdx;     // next output triangle
int s_chooseIdx; // next permutation position
int s_holes;     // holes of the polygon being triangulated

inline bool fpEqual(double s, double t)
{
    return std::fabs(s - t) <= C_EPS;
}

// Positive when v2 lies left of the line from v0 to v1: (0,0), (1,0), (0,1) gives 1.
inline double cross(const point_t& v0, const point_t& v1, const point_t& v2)
{
    return (v1.x - v0.x) * (v2.y - v0.y) - (v1.y - v0.y) * (v2.x - v0.x);
}

inline double dot(const point_t& v0, const point_t& v1)
{
    return v0.x * v1.x + v0.y * v1.y;
}

// Positive when v1 points anticlockwise of v0, up to half a turn.
inline double crossSine(const point_t& v0, const point_t& v1)
{
    return v0.x * v1.y - v1.x * v0.y;
}

inline double length(const point_t& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y);
}

// Threading a segment through trapezoid t whose upper side it enters: fixes
// the upper neighbours of t and of tn, the new trapezoid right of the segment.
void splitUpperNeighbours(int t, int tn, const segment_t& s)
{
    // tn must already be a copy of t. Links not written below, such as tn.u0 for a fresh segment,
    // keep t's value on purpose.
    trap_t* tr = s_tr;
    if (tr[t].u0 > 0 && tr[t].u1 > 0) { // continuation of a chain from above
        if (tr[t].usave > 0) {          // three upper neighbours
            // S_LEFT means the segment came through the left upper neighbour, so from left to
            // right they are u0, u1, usave: t keeps u0 and tn takes the other two. Otherwise the
            // order is usave, u0, u1, and tn takes just u1.
            if (tr[t].uside == S_LEFT) {
                tr[tn].u0 = tr[t].u1;
                tr[t].u1 = -1;
                tr[tn].u1 = tr[t].usave;

                tr[tr[t].u0].d0 = t;
                tr[tr[tn].u0].d0 = tn;
                tr[tr[tn].u1].d0 = tn;
            } else { // the third one is on the right
                tr[tn].u1 = -1;
                tr[tn].u0 = tr[t].u1;
                tr[t].u1 = tr[t].u0;
                tr[t].u0 = tr[t].usave;

                tr[tr[t].u0].d0 = t;
                tr[tr[t].u1].d0 = t;
                tr[tr[tn].u0].d0 = tn;
            }
            // The copy in tn carries usave too, so both are cleared; a value left behind would
            // look like a third neighbour to a later segment.
            tr[t].usave = tr[tn].usave = 0;
        } else {
            tr[tn].u0 = tr[t].u1;
            tr[t].u1 = tr[tn].u1 = -1;
            tr[tr[tn].u0].d0 = tn;
        }
    } else { // a fresh segment or an upward cusp
        const int tmpU = tr[t].u0;
        const int td0 = tr[tmpU].d0;
        if (td0 > 0 && tr[tmpU].d1 > 0) { // upward cusp
            // Another segment already hangs from the same upper point. If the lower end s.v1 lies
            // to its right, t is the wedge between the two segments and has nothing above it,
            // while tn becomes the right lower neighbour. Otherwise the wedge is tn, and t keeps
            // the link upwards.
            if (tr[td0].rseg > 0 && !is_left_of(tr[td0].rseg, &s.v1)) {
                tr[t].u0 = tr[t].u1 = tr[tn].u1 = -1;
                tr[tr[tn].u0].d1 = tn;
            } else { // cusp going leftwards
                tr[tn].u0 = tr[tn].u1 = tr[t].u1 = -1;
                tr[tr[t].u0].d0 = t;
            }
        } else {
            // Nothing else starts at this point, so the trapezoid above gets t as its left and tn
            // as its right lower neighbour.
            tr[tr[t].u0].d0 = t;
            tr[tr[t].u0].d1 = tn;
        }
    }
}

// Splits the trapezoid that holds endpoint v (located from root, with the
// other end vo) by a horizontal line through v; returns the upper part, whose
// lower neighbour is the new lower part.
int splitAtEndpoint(int segnum, const point_t& v, const point_t& vo, int root, int* lower)
{
    trap_t* tr = s_tr;
    node_t* qs = s_qs;
    const int tu = locate_endpoint(&v, &vo, root);
    const int tl = newtrap();
    // The lower part starts as a copy and so inherits both bounding segments and the links
    // downwards; the lines below change just what differs.
    tr[tl] = tr[tu];
    tr[tl].state = ST_VALID;
    tr[tu].lo = tr[tl].hi = v;
    tr[tu].d0 = tl;
    tr[tu].d1 = 0;
    tr[tl].u0 = tu;
    tr[tl].u1 = 0;

    // The trapezoids underneath still name tu as their upper neighbour, but they now touch tl.
    for (int d : {tr[tl].d0, tr[tl].d1}) {
        if (d > 0 && tr[d].u0 == tu)
            tr[d].u0 = tl;
        if (d > 0 && tr[d].u1 == tu)
            tr[d].u1 = tl;
    }

    const int i1 = newnode(); // sink of the upper part
    const int i2 = newnode(); // sink of the lower part
    const int sk = tr[tu].sink;

    // The old sink becomes the y-node in place, so parents and stored roots that name it stay
    // valid. In a y-node, left leads below the point and right leads above it.
    qs[sk].nodetype = T_Y;
    qs[sk].yval = v;
    qs[sk].segnum = segnum;
    qs[sk].left = i2;
    qs[sk].right = i1;

    qs[i1].nodetype = T_SINK;
    qs[i1].trnum = tu;
    qs[i1].parent = sk;

    qs[i2].nodetype = T_SINK;
    qs[i2].trnum = tl;
    qs[i2].parent = sk;

    tr[tu].sink = i1;
    tr[tl].sink = i2;
    *lower = tl;
    // The upper part keeps the old index. add_segment needs this: when both ends of a segment fall
    // into one trapezoid, the second split must leave tfirst naming the piece the segment runs
    // through.
    return tu;
}

} // namespace

// Points are ordered by height and, at equal height, by x, so a level edge has a higher end too:
// (2,5) ranks above (1,5).
int _max(point_t* yval, const point_t* v0, const point_t* v1)
{
    if (v0->y > v1->y + C_EPS)
        *yval = *v0;
    else if (fpEqual(v0->y, v1->y))
        *yval = (v0->x > v1->x + C_EPS) ? *v0 : *v1;
    else
        *yval = *v1;
    return 0;
}

int _min(point_t* yval, const point_t* v0, const point_t* v1)
{
    if (v0->y < v1->y - C_EPS)
        *yval = *v0;
    else if (fpEqual(v0->y, v1->y))
        *yval = (v0->x < v1->x) ? *v0 : *v1;
    else
        *yval = *v1;
    return 0;
}

// Heights within the tolerance are left to x, which is compared exactly. (0, 1.00000005) is
// therefore not greater than (3, 1), although it lies a little higher.
bool _greater_than(const point_t* v0, const point_t* v1)
{
    if (v0->y > v1->y + C_EPS)
        return true;
    if (v0->y < v1->y - C_EPS)
        return false;
    return v0->x > v1->x;
}

// Differs from _greater_than just for coinciding points. The loops that walk down to tlast need
// that case, or they would stop before handling tlast itself.
bool _greater_than_equal_to(const point_t* v0, const point_t* v1)
{
    if (v0->y > v1->y + C_EPS)
        return true;
    if (v0->y < v1->y - C_EPS)
        return false;
    return v0->x >= v1->x;
}

bool _equal_to(const point_t* v0, const point_t* v1)
{
    return fpEqual(v0->y, v1->y) && fpEqual(v0->x, v1->x);
}

bool _less_than(const point_t* v0, const point_t* v1)
{
    if (v0->y < v1->y - C_EPS)
        return true;
    if (v0->y > v1->y + C_EPS)
        return false;
    return v0->x < v1->x;
}

int initialise(int n)
{
    for (int i = 1; i <= n; ++i)
        s_seg[i].is_inserted = false;
    generate_random_ordering(n);
    return 0;
}

// The order is drawn from the current second, so that runs within one second
// insert the segments alike.
int generate_random_ordering(int n)
{
    static int st[SEGSIZE];
    // choose_segment hands out the new order from its start, so this reset belongs with the
    // shuffle.
    s_chooseIdx = 1;
    srand48(long(std::time(nullptr)));
    for (int i = 0; i <= n; ++i)
        st[i] = i;
    int* p = st;
    for (int i = 1; i <= n; ++i, ++p) {
        // The candidates left are p[1] to p[n + 1 - i]. The one drawn is replaced by p[1], and p
        // then moves on by one. With n = 3 and m = 2, segment 2 is taken, 1 moves into its place,
        // and 1 and 3 remain.
        const int m = int(lrand48() % (n + 1 - i)) + 1;
        s_permute[i] = p[m];
        if (m != 1)
            p[m] = p[1];
    }
    return 0;
}

int choose_segment()
{
    // One ordering holds n entries and nothing here checks the end, so construct_trapezoids must
    // draw exactly n times.
    return s_permute[s_chooseIdx++];
}

// Counts how often log2 can be applied before the value drops below 1, less one. For 16 the values
// run 16, 4, 2, 1, 0, which is four steps, so the result is 3.
int math_logstar_n(int n)
{
    int i = 0;
    for (double v = n; v >= 1; ++i)
        v = std::log2(v);
    return i - 1;
}

// How many segments are to be in the map after phase h: n divided by its h-fold log2, rounded up.
// For n = 16 and h = 0 to 3 this gives 1, 4, 8 and 16. h must not exceed math_logstar_n(n), or the
// divisor falls below 1.
int math_N(int n, int h)
{
    double v = n;
    for (int i = 0; i < h; ++i)
        v = std::log2(v);
    return int(std::ceil(double(n) / v));
}

// Nodes are handed out in sequence and not given back during a run, so a full table ends the run
// with an exception. The entry is not cleared here.
int newnode()
{
    if (s_qIdx >= QSIZE)
        kivThrow("newnode: Query-table overflow", "kiv_traptree", __LINE__);
    return s_qIdx++;
}

// Sets just the bounding segments and the state. The other fields are zero from
// init_query_structure until the caller fills them or copies another trapezoid over them.
int newtrap()
{
    if (s_trIdx >= TRSIZE)
        kivThrow("newtrap: Trapezoid-table overflow", "kiv_traptree", __LINE__);
    s_tr[s_trIdx].lseg = -1;
    s_tr[s_trIdx].rseg = -1;
    s_tr[s_trIdx].state = ST_VALID;
    return s_trIdx++;
}

// The first segment: a y-node for each end, an x-node for the segment, and
// four trapezoids (above, left, right, below).
int init_query_structure(int segnum)
{
    node_t* qs = s_qs;
    trap_t* tr = s_tr;
    segment_t* s = &s_seg[segnum];

    // Restarting at 1 makes the first node, the root, number 1, which is_point_inside_polygon
    // relies on. Zeroing both tables gives new entries empty links.
    s_qIdx = s_trIdx = 1;
    std::memset(static_cast<void*>(s_tr), 0, sizeof(s_tr));
    std::memset(static_cast<void*>(s_qs), 0, sizeof(s_qs));

    const int i1 = newnode();
    qs[i1].nodetype = T_Y;
    _max(&qs[i1].yval, &s->v0, &s->v1);
    const int root = i1;

    const int i2 = newnode();
    // The right branch of a y-node is the side above its point, so this sink stands for the
    // topmost trapezoid.
    qs[i1].right = i2;
    qs[i2].nodetype = T_SINK;
    qs[i2].parent = i1;

    const int i3 = newnode();
    qs[i1].left = i3;
    qs[i3].nodetype = T_Y;
    _min(&qs[i3].yval, &s->v0, &s->v1);
    qs[i3].parent = i1;

    const int i4 = newnode();
    qs[i3].left = i4;
    qs[i4].nodetype = T_SINK;
    qs[i4].parent = i3;

    const int i5 = newnode();
    qs[i3].right = i5;
    // Reached for points between the two ends. Left and right in an x-node are the sides of the
    // segment.
    qs[i5].nodetype = T_X;
    qs[i5].segnum = segnum;
    qs[i5].parent = i3;

    const int i6 = newnode();
    qs[i5].left = i6;
    qs[i6].nodetype = T_SINK;
    qs[i6].parent = i5;

    const int i7 = newnode();
    qs[i5].right = i7;
    qs[i7].nodetype = T_SINK;
    qs[i7].parent = i5;

    const int t1 = newtrap(); // middle left
    const int t2 = newtrap(); // middle right
    const int t3 = newtrap(); // bottom-most
    const int t4 = newtrap(); // topmost

    tr[t1].hi = tr[t2].hi = tr[t4].lo = qs[i1].yval;
    tr[t1].lo = tr[t2].lo = tr[t3].hi = qs[i3].yval;
    tr[t4].hi = {INFINITY_COORD, INFINITY_COORD};
    tr[t3].lo = {-INFINITY_COORD, -INFINITY_COORD};
    tr[t1].rseg = tr[t2].lseg = segnum;
    // Both middle trapezoids touch the same one above and the same one below; in the links back,
    // index 0 is the left neighbour and index 1 the right one.
    tr[t1].u0 = tr[t2].u0 = t4;
    tr[t1].d0 = tr[t2].d0 = t3;
    tr[t4].d0 = tr[t3].u0 = t1;
    tr[t4].d1 = tr[t3].u1 = t2;

    tr[t1].sink = i6;
    tr[t2].sink = i7;
    tr[t3].sink = i4;
    tr[t4].sink = i2;

    tr[t1].state = tr[t2].state = ST_VALID;
    tr[t3].state = tr[t4].state = ST_VALID;

    qs[i2].trnum = t4;
    qs[i4].trnum = t3;
    qs[i6].trnum = t1;
    qs[i7].trnum = t2;

    s->is_inserted = true;
    return root;
}

// Whether v lies left of the segment, seen along the segment's upward direction.
bool is_left_of(int segnum, const point_t* v)
{
    // A point level with one end is judged by x against that end, which fits the ordering of
    // points and also settles level segments. Otherwise the sign of the area decides: for
    // (0,0)-(2,4) and the point (0,2) it is 4, so the point lies left. A point on the line counts
    // as not left.
    const segment_t* s = &s_seg[segnum];
    double area;
    if (fpEqual(s->v1.y, v->y))
        area = (v->x < s->v1.x) ? 1.0 : -1.0;
    else if (fpEqual(s->v0.y, v->y))
        area = (v->x < s->v0.x) ? 1.0 : -1.0;
    else if (_greater_than(&s->v1, &s->v0)) // going upwards
        area = cross(s->v0, s->v1, *v);
    else
        area = cross(s->v1, s->v0, *v);
    return area > 0.0;
}

// Whether the neighbouring segment at the given end is in the map already,
// which means that end point is.
bool inserted(int segnum, int whichpt)
{
    // The contour links make v0 of a segment the v1 of its prev, and its v1 the v0 of its next.
    if (whichpt == FIRSTPT)
        return s_seg[s_seg[segnum].prev].is_inserted;
    return s_seg[s_seg[segnum].next].is_inserted;
}

// The trapezoid holding v; vo, the other end of v's segment, decides between
// the trapezoids that meet at v when v is already in the map.
int locate_endpoint(const point_t* v, const point_t* vo, int r)
{
    // r need not be the top of the structure. It may be an inner node, as long as the sink wanted
    // lies below it, which is how root0 and root1 shorten the search.
    for (;;) {
        const node_t* rptr = &s_qs[r];
        switch (rptr->nodetype) {
        case T_SINK:
            return rptr->trnum;
        case T_Y:
            // If v is the node's own point, the segment leaves it towards vo, so the trapezoid
            // above is wanted when vo is higher and the one below otherwise.
            if (_greater_than(v, &rptr->yval))
                r = rptr->right;
            else if (_equal_to(v, &rptr->yval))
                r = _greater_than(vo, &rptr->yval) ? rptr->right : rptr->left;
            else
                r = rptr->left;
            break;
        case T_X:
            // v is an end of this very segment and so lies on neither side; the position of vo
            // tells on which side the new segment leaves. If both are level, their x values
            // decide.
            if (_equal_to(v, &s_seg[rptr->segnum].v0) || _equal_to(v, &s_seg[rptr->segnum].v1)) {
                if (fpEqual(v->y, vo->y)) // horizontal segment
                    r = (vo->x < v->x) ? rptr->left : rptr->right;
                else
                    r = is_left_of(rptr->segnum, vo) ? rptr->left : rptr->right;
            } else {
                r = is_left_of(rptr->segnum, v) ? rptr->left : rptr->right;
            }
            break;
        default:
            kivThrow("locate_endpoint: Internal error", "kiv_traptree", __LINE__);
        }
    }
}

// Merges vertically adjacent trapezoids on one side of the new segment that
// have the same bounding segments; their sinks had one parent each.
int merge_trapezoids(int segnum, int tfirst, int tlast, int side)
{
    trap_t* tr = s_tr;
    node_t* qs = s_qs;
    int t = tfirst;
    while (t > 0 && _greater_than_equal_to(&tr[t].lo, &tr[tlast].lo)) {
        int tnext;
        bool cond;
        // Looks below t for a trapezoid that also borders the new segment on this side. When
        // neither does, tnext is left as d1, and the walk goes on there or ends if that link is
        // empty.
        if (side == S_LEFT)
            cond = ((tnext = tr[t].d0) > 0 && tr[tnext].rseg == segnum) ||
                   ((tnext = tr[t].d1) > 0 && tr[tnext].rseg == segnum);
        else
            cond = ((tnext = tr[t].d0) > 0 && tr[tnext].lseg == segnum) ||
                   ((tnext = tr[t].d1) > 0 && tr[tnext].lseg == segnum);

        // t is not advanced after a merge, so the next round compares the grown trapezoid with its
        // new lower neighbour, and a run of several pieces collapses into one.
        if (cond && tr[t].lseg == tr[tnext].lseg && tr[t].rseg == tr[tnext].rseg) {
            // Keep the upper one, t, and redirect the lower one's parent.
            const int ptnext = qs[tr[tnext].sink].parent;
            // The parent now points to t's sink, which thereby gets more than one parent: the
            // search structure is a graph with shared sinks, not a strict tree.
            if (qs[ptnext].left == tr[tnext].sink)
                qs[ptnext].left = tr[t].sink;
            else
                qs[ptnext].right = tr[t].sink;

            // The trapezoids under the removed one must name t as their upper neighbour, or later
            // walks would enter an invalid entry.
            if ((tr[t].d0 = tr[tnext].d0) > 0) {
                if (tr[tr[t].d0].u0 == tnext)
                    tr[tr[t].d0].u0 = t;
                else if (tr[tr[t].d0].u1 == tnext)
                    tr[tr[t].d0].u1 = t;
            }
            if ((tr[t].d1 = tr[tnext].d1) > 0) {
                if (tr[tr[t].d1].u0 == tnext)
                    tr[tr[t].d1].u0 = t;
                else if (tr[tr[t].d1].u1 == tnext)
                    tr[tr[t].d1].u1 = t;
            }
            tr[t].lo = tr[tnext].lo;
            // The entry stays in the table, and inside_polygon skips it by this state.
            tr[tnext].state = ST_INVALID;
        } else {
            t = tnext;
        }
    }
    return 0;
}

// Puts one segment into the map. Its ends cut their trapezoids level unless a neighbouring segment
// has done so, then the segment is threaded from tfirst down to tlast, and pieces that no longer
// need a cut between them are merged again.
int add_segment(int segnum)
{
    trap_t* tr = s_tr;
    node_t* qs = s_qs;

    // Work on a copy with the higher end in v0.
    segment_t s = s_seg[segnum];
    // inserted and the prev and next links follow the stored direction, so the swap has to be
    // remembered to ask about the right end.
    bool isSwapped = false;
    if (_greater_than(&s.v1, &s.v0)) {
        std::swap(s.v0, s.v1);
        // Each root was located for its own end and has to move with it.
        std::swap(s.root0, s.root1);
        isSwapped = true;
    }

    int tfirst, tlast;
    bool tribot = false;
    if (!inserted(segnum, isSwapped ? LASTPT : FIRSTPT)) {
        int tl;
        splitAtEndpoint(segnum, s.v0, s.v1, s.root0, &tl);
        tfirst = tl;
    } else { // the upper end is in place: start at the trapezoid below it
        tfirst = locate_endpoint(&s.v0, &s.v1, s.root0);
    }

    // This runs after the upper cut, so a lower end in the same trapezoid is found in the piece
    // below that cut.
    if (!inserted(segnum, isSwapped ? FIRSTPT : LASTPT)) {
        int tl;
        tlast = splitAtEndpoint(segnum, s.v1, s.v0, s.root1, &tl);
    } else { // the lower end is in place: end at the trapezoid above it
        tlast = locate_endpoint(&s.v1, &s.v0, s.root1);
        // Other segments may already meet at the lower end, in which case one of the two last
        // pieces narrows to a point.
        tribot = true;
    }

    // Thread the segment downwards, splitting every trapezoid it crosses into
    // a left one (the old) and a right one (new), each under a new x-node.
    int tfirstr = 0, tlastr = 0;
    int t = tfirst;
    while (t > 0 && _greater_than_equal_to(&tr[t].lo, &tr[tlast].lo)) {
        const int sk = tr[t].sink;
        const int i1 = newnode(); // left trapezoid's sink
        const int i2 = newnode(); // right trapezoid's sink

        // The sink turns into an x-node in place, as in splitAtEndpoint, so links to it need no
        // change.
        qs[sk].nodetype = T_X;
        qs[sk].segnum = segnum;
        qs[sk].left = i1;
        qs[sk].right = i2;

        qs[i1].nodetype = T_SINK;
        qs[i1].trnum = t;
        qs[i1].parent = sk;

        const int tn = newtrap();
        qs[i2].nodetype = T_SINK;
        qs[i2].trnum = tn;
        qs[i2].parent = sk;

        // The first and last right-hand pieces are kept for the second merge below.
        if (t == tfirst)
            tfirstr = tn;
        if (_equal_to(&tr[t].lo, &tr[tlast].lo))
            tlastr = tn;

        // tn begins with the same corners, bounds and neighbours as t. The rest of the loop relies
        // on this and writes just the links in which they differ.
        tr[tn] = tr[t];
        tr[tn].state = ST_VALID;
        tr[t].sink = i1;
        tr[tn].sink = i2;
        // t moves on before the loop body ends, but both halves still need their new bounding
        // segment.
        const int tSav = t;
        const int tnSav = tn;

        const bool atBottom =
            fpEqual(tr[t].lo.y, tr[tlast].lo.y) && fpEqual(tr[t].lo.x, tr[tlast].lo.x) && tribot;

        if (tr[t].d0 <= 0 && tr[t].d1 <= 0) {
            kivThrow("add_segment: internal error", "kiv_traptree", __LINE__);
        } else if ((tr[t].d0 > 0) != (tr[t].d1 > 0)) {
            // One trapezoid below: t and tn become its two upper neighbours.
            const bool viaD0 = tr[t].d0 > 0;
            splitUpperNeighbours(t, tn, s);
            const int below = viaD0 ? tr[t].d0 : tr[t].d1;
            const int belowN = viaD0 ? tr[tn].d0 : tr[tn].d1;
            if (atBottom) { // the bottom forms a triangle
                // The segment that shares the lower end: prev if the ends were swapped, since the
                // lower end is then the stored v0, otherwise next.
                const int tmptriseg = isSwapped ? s_seg[segnum].prev : s_seg[segnum].next;
                // If the upper end lies left of that segment, tn is the wedge between the two and
                // ends at the point, so t alone rests on the trapezoid below. Otherwise t is the
                // wedge and tn rests on it.
                if (tmptriseg > 0 && is_left_of(tmptriseg, &s.v0)) { // L-R downward cusp
                    tr[below].u0 = t;
                    tr[tn].d0 = tr[tn].d1 = -1;
                } else { // R-L downward cusp
                    tr[belowN].u1 = tn;
                    tr[t].d0 = tr[t].d1 = -1;
                }
            } else {
                // The trapezoid below already has two upper neighbours, and splitting one of them
                // makes three. The untouched one is parked in usave, with the side passed through
                // in uside, and splitUpperNeighbours shares the three out in the next round.
                if (tr[below].u0 > 0 && tr[below].u1 > 0) {
                    if (tr[below].u0 == t) { // passes through the left one
                        tr[below].usave = tr[below].u1;
                        tr[below].uside = S_LEFT;
                    } else {
                        tr[below].usave = tr[below].u0;
                        tr[below].uside = S_RIGHT;
                    }
                }
                tr[below].u0 = t;
                tr[below].u1 = tn;
            }
            t = viaD0 ? tr[t].d0 : tr[t].d1;
        } else {
            // Two trapezoids below: continue into the one the segment crosses.
            bool iD0;
            // A level segment is decided here by x, so it does not reach the division by its own
            // height.
            if (fpEqual(tr[t].lo.y, s.v0.y)) {
                iD0 = tr[t].lo.x > s.v0.x;
            } else {
                point_t tmppt;
                tmppt.y = tr[t].lo.y;
                // Finds where the segment crosses the level of the bottom point. From (0,4) to
                // (4,0) with t.lo at (3,2), yt is 0.5 and x is 2; this is left of 3, so the
                // segment goes on into d0.
                const double yt = (tmppt.y - s.v0.y) / (s.v1.y - s.v0.y);
                tmppt.x = s.v0.x + yt * (s.v1.x - s.v0.x);
                iD0 = _less_than(&tmppt, &tr[t].lo);
            }

            splitUpperNeighbours(t, tn, s);

            int tnext;
            if (atBottom) {
                // Only at tlast, when the lower end was in the map already.
                tr[tr[t].d0].u0 = t;
                tr[tr[t].d0].u1 = -1;
                tr[tr[t].d1].u0 = tn;
                tr[tr[t].d1].u1 = -1;

                // Each half rests on one of the two: t on the left one, tn on the right one.
                tr[tn].d0 = tr[t].d1;
                tr[t].d1 = tr[tn].d1 = -1;
                // t.d1 has just been set to -1, so this ends the loop.
                tnext = tr[t].d1;
            } else if (iD0) {
                // The segment enters the left one, which now has both halves above it. The right
                // one lies wholly under tn, which keeps both lower links from the copy.
                tr[tr[t].d0].u0 = t;
                tr[tr[t].d0].u1 = tn;
                tr[tr[t].d1].u0 = tn;
                tr[tr[t].d1].u1 = -1;
                tr[t].d1 = -1;
                tnext = tr[t].d0;
            } else {
                // The mirror case: the right one has both halves above it, and the left one lies
                // under t alone.
                tr[tr[t].d0].u0 = t;
                tr[tr[t].d0].u1 = -1;
                tr[tr[t].d1].u0 = t;
                tr[tr[t].d1].u1 = tn;
                tr[tn].d0 = tr[t].d1;
                tr[tn].d1 = -1;
                tnext = tr[t].d1;
            }
            t = tnext;
        }

        // Done last because splitUpperNeighbours may read the old right bound: in its cusp test
        // td0 can be t itself. t keeps its old left bound and tn its old right one.
        tr[tSav].rseg = tr[tnSav].lseg = segnum;
    }

    // A cut made by a point on one side of the segment has no purpose on the other side, so both
    // sides are merged separately. The bounds set in the loop above are what the merge compares.
    merge_trapezoids(segnum, tfirst, tlast, S_LEFT);
    merge_trapezoids(segnum, tfirstr, tlastr, S_RIGHT);

    s_seg[segnum].is_inserted = true;
    return 0;
}

// Relocates the roots of a segment's ends deeper in the query structure, so
// that later insertions start their searches close to the answer.
int find_new_roots(int segnum)
{
    segment_t* s = &s_seg[segnum];
    if (s->is_inserted)
        return 0;
    // Stored sinks stay usable, since later insertions turn a sink into an inner node without
    // moving it, and a merge drops just sinks made by the same insertion.
    s->root0 = s_tr[locate_endpoint(&s->v0, &s->v1, s->root0)].sink;
    s->root1 = s_tr[locate_endpoint(&s->v1, &s->v0, s->root1)].sink;
    return 0;
}

int construct_trapezoids(int nseg)
{
    // This draws the first segment, so the phases below start with the second: math_N(nseg, 0) is
    // 1.
    const int root = init_query_structure(choose_segment());
    for (int i = 1; i <= nseg; ++i)
        s_seg[i].root0 = s_seg[i].root1 = root;

    const int phases = math_logstar_n(nseg);
    for (int h = 1; h <= phases; ++h) {
        // With 16 segments the three phases insert numbers 2 to 4, 5 to 8 and 9 to 16 of the
        // random order, and the roots are refreshed after each phase.
        for (int i = math_N(nseg, h - 1) + 1; i <= math_N(nseg, h); ++i)
            add_segment(choose_segment());
        for (int i = 1; i <= nseg; ++i)
            find_new_roots(i);
    }
    // Inserts what rounding and the last phase left over. For 100 segments math_N gives 69 after
    // phase 3, so 70 to 100 are inserted here.
    for (int i = math_N(nseg, phases) + 1; i <= nseg; ++i)
        add_segment(choose_segment());
    return 0;
}

// A valid trapezoid bounded on both sides, with a triangle's point at its top
// or bottom, whose right segment runs upwards: the interior side.
bool inside_polygon(const trap_t* t)
{
    if (t->state == ST_INVALID)
        return false;
    if (t->lseg <= 0 || t->rseg <= 0)
        return false;
    // An inner trapezoid with neighbours both above and below is turned down as well. The result
    // serves to find a starting piece for traverse_polygon, not to classify each trapezoid.
    // Interior lies left of a segment, hence the upward test on the right bound.
    if ((t->u0 <= 0 && t->u1 <= 0) || (t->d0 <= 0 && t->d1 <= 0))
        return _greater_than(&s_seg[t->rseg].v1, &s_seg[t->rseg].v0);
    return false;
}

int newmon()
{
    // Counts up before returning, so the first call gives 1; polygon 0 is the one the walk starts
    // with.
    return ++s_monIdx;
}

int new_chain_element()
{
    TRAP_ASSERT(s_chainIdx < TRSIZE - 1);
    return ++s_chainIdx;
}

// An angle measure of vp0->vp1 against vp0->vpnext that grows anticlockwise
// from -3 to 1; only its order matters.
double get_angle(const point_t* vp0, const point_t* vpnext, const point_t* vp1)
{
    const point_t v0 = {vpnext->x - vp0->x, vpnext->y - vp0->y};
    const point_t v1 = {vp1->x - vp0->x, vp1->y - vp0->y};
    // Up to half a turn from the next edge to vp1 the value is the cosine, beyond that its
    // negative less 2. With the next edge along (1,0), the directions (0,1), (-1,0) and (0,-1)
    // give 0, -1 and -2. Neither vector may have length zero, as both lengths are divisors.
    if (crossSine(v0, v1) >= 0)
        return dot(v0, v1) / length(v0) / length(v1);
    return -1.0 * dot(v0, v1) / length(v0) / length(v1) - 2;
}

// For the new diagonal (v0, v1): the chains through v0 and through v1 that the
// diagonal splits, the first ones met turning from the diagonal.
int get_vertex_positions(int v0, int v1, int* ip, int* iq)
{
    const vertexchain_t* vp0 = &s_vert[v0];
    const vertexchain_t* vp1 = &s_vert[v1];
    int tp = 0, tq = 0;

    // Lies below the smallest angle value of -3, so the first used slot wins over it. A slot with
    // no next vertex is unused.
    double angle = -4.0;
    for (int i = 0; i < 4; ++i) {
        if (vp0->vnext[i] <= 0)
            continue;
        const double temp = get_angle(&vp0->pt, &s_vert[vp0->vnext[i]].pt, &vp1->pt);
        if (temp > angle) {
            angle = temp;
            tp = i;
        }
    }
    *ip = tp;

    angle = -4.0;
    for (int i = 0; i < 4; ++i) {
        if (vp1->vnext[i] <= 0)
            continue;
        const double temp = get_angle(&vp1->pt, &s_vert[vp1->vnext[i]].pt, &vp0->pt);
        if (temp > angle) {
            angle = temp;
            tq = i;
        }
    }
    *iq = tq;
    return 0;
}

// Splits monotone polygon mcur by the diagonal (v0, v1), v0 and v1 in
// anticlockwise order; returns the new polygon.
int make_new_monotone_poly(int mcur, int v0, int v1)
{
    // Cuts the circular list at two places. In the chain 1 to 6 with the diagonal (1, 4), mcur
    // keeps 1, 4, 5, 6, while the copies i and j of the two ends close the new chain 1, 2, 3, 4.
    // The order of v0 and v1 thus decides which part stays mcur.
    monchain_t* mchain = s_mchain;
    const int mnew = newmon();
    vertexchain_t* vp0 = &s_vert[v0];
    vertexchain_t* vp1 = &s_vert[v1];

    int ip, iq;
    get_vertex_positions(v0, v1, &ip, &iq);
    const int p = vp0->vpos[ip];
    const int q = vp1->vpos[iq];

    const int i = new_chain_element();
    const int j = new_chain_element();

    mchain[i].vnum = v0;
    mchain[j].vnum = v1;

    // The old neighbours must be linked to i and j before p and q are joined below, which
    // overwrites p's next and q's prev.
    mchain[i].next = mchain[p].next;
    mchain[mchain[p].next].prev = i;
    mchain[i].prev = j;
    mchain[j].next = i;
    mchain[j].prev = mchain[q].prev;
    mchain[mchain[q].prev].next = j;

    mchain[p].next = q;
    mchain[q].prev = p;

    const int nf0 = vp0->nextfree;
    const int nf1 = vp1->nextfree;
    // A vertex has four slots, one for each chain that passes through it.
    TRAP_ASSERT(nf0 < 4 && nf1 < 4);

    // The slot used so far now follows the diagonal, and the new slot takes over v0's former next
    // vertex. v1's old slot needs no change, because q keeps its next.
    vp0->vnext[ip] = v1;

    vp0->vpos[nf0] = i;
    vp0->vnext[nf0] = mchain[mchain[i].next].vnum;
    vp1->vpos[nf1] = j;
    vp1->vnext[nf1] = v0;

    vp0->nextfree++;
    vp1->nextfree++;

    TRAP_ASSERT(mnew < SEGSIZE);
    // The former starting element of mcur may now belong to the new chain, so both starts are set
    // to elements known to lie in their chains.
    s_mon[mcur] = p;
    s_mon[mnew] = i;
    return mnew;
}

// Walks the trapezoids inside the polygon from trnum (reached from `from`,
// above or below as dir says), adding a diagonal wherever a trapezoid joins
// two vertices that no polygon edge joins.
int traverse_polygon(int mcur, int trnum, int from, int dir)
{
    // Neighbour links lead back to where the walk came from; the visited mark stops that and lets
    // a trapezoid add its diagonal just once.
    if (trnum <= 0 || s_visited[trnum])
        return 0;
    s_visited[trnum] = true;

    const trap_t* t = &s_tr[trnum];
    const trap_t* tr = s_tr;
    const segment_t* seg = s_seg;
    // Segment numbers serve as vertex numbers here, since vertex i is v0 of segment i. Interior
    // lies left of the segments, so a left bound runs down and a right bound up: lseg names its
    // upper end, rseg its lower end, and next gives the opposite end.
    int v0, v1, mnew;

    auto visitAll = [&]() {
        traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
        traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
        traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
        traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
    };

    if (t->u0 <= 0 && t->u1 <= 0) {
        if (t->d0 > 0 && t->d1 > 0) { // downward-opening triangle
            v0 = tr[t->d1].lseg;
            v1 = t->lseg;
            // The order of the two vertices makes mcur keep the side the walk came from. From top
            // to cusp the diagonal runs down with the right part on its left hand, so mcur stays
            // with d1 and d0 goes to mnew. The cases below follow the same rule.
            if (from == t->d1) {
                mnew = make_new_monotone_poly(mcur, v1, v0);
                traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
            } else {
                mnew = make_new_monotone_poly(mcur, v0, v1);
                traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
            }
        } else {
            visitAll();
        }
    } else if (t->d0 <= 0 && t->d1 <= 0) {
        if (t->u0 > 0 && t->u1 > 0) { // upward-opening triangle
            // The diagonal joins the bottom point to the point between the two upper neighbours.
            v0 = t->rseg;
            v1 = tr[t->u0].rseg;
            if (from == t->u1) {
                mnew = make_new_monotone_poly(mcur, v1, v0);
                traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
            } else {
                mnew = make_new_monotone_poly(mcur, v0, v1);
                traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
            }
        } else {
            visitAll();
        }
    } else if (t->u0 > 0 && t->u1 > 0) {
        if (t->d0 > 0 && t->d1 > 0) { // downward and upward cusps
            // Here the points between the lower and between the upper neighbours are joined, which
            // parts u0 and d0 from u1 and d1.
            v0 = tr[t->d1].lseg;
            v1 = tr[t->u0].rseg;
            if ((dir == TR_FROM_DN && t->d1 == from) || (dir == TR_FROM_UP && t->u1 == from)) {
                mnew = make_new_monotone_poly(mcur, v1, v0);
                traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
            } else {
                mnew = make_new_monotone_poly(mcur, v0, v1);
                traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
            }
        } else if (_equal_to(&t->lo, &seg[t->lseg].v1)) { // downward cusp, on the left
            // The bottom point ends the left bound, so the diagonal goes from the upper cusp to
            // the lower left corner. It cuts off the part under u0, while u1 and the links
            // downwards stay on the other side.
            v0 = tr[t->u0].rseg;
            v1 = seg[t->lseg].next;
            if (dir == TR_FROM_UP && t->u0 == from) {
                mnew = make_new_monotone_poly(mcur, v1, v0);
                traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
            } else {
                mnew = make_new_monotone_poly(mcur, v0, v1);
                traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
            }
        } else { // downward cusp, on the right
            // The mirror case: the diagonal ends in the lower right corner and cuts off the part
            // under u1.
            v0 = t->rseg;
            v1 = tr[t->u0].rseg;
            if (dir == TR_FROM_UP && t->u1 == from) {
                mnew = make_new_monotone_poly(mcur, v1, v0);
                traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
            } else {
                mnew = make_new_monotone_poly(mcur, v0, v1);
                traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
            }
        }
    } else if (t->u0 > 0 || t->u1 > 0) { // no downward cusp
        if (t->d0 > 0 && t->d1 > 0) {    // only an upward cusp
            if (_equal_to(&t->hi, &seg[t->lseg].v0)) {
                // The top point starts the left bound, so the diagonal runs from the upper left
                // corner to the lower cusp and cuts off the part above d0.
                v0 = tr[t->d1].lseg;
                v1 = t->lseg;
                if (!(dir == TR_FROM_DN && t->d0 == from)) {
                    mnew = make_new_monotone_poly(mcur, v1, v0);
                    traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                    traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                    traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
                } else {
                    mnew = make_new_monotone_poly(mcur, v0, v1);
                    traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                    traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
                }
            } else {
                // The mirror case: the diagonal starts in the upper right corner and cuts off the
                // part above d1.
                v0 = tr[t->d1].lseg;
                v1 = seg[t->rseg].next;
                if (dir == TR_FROM_DN && t->d1 == from) {
                    mnew = make_new_monotone_poly(mcur, v1, v0);
                    traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                    traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
                } else {
                    mnew = make_new_monotone_poly(mcur, v0, v1);
                    traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                    traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
                }
            }
        } else { // no cusp
            if (_equal_to(&t->hi, &seg[t->lseg].v0) && _equal_to(&t->lo, &seg[t->rseg].v0)) {
                // Top and bottom points are opposite corners, upper left and lower right, so the
                // diagonal parts what lies above from what lies below. The next case joins the
                // other two corners.
                v0 = t->rseg;
                v1 = t->lseg;
                if (dir == TR_FROM_UP) {
                    mnew = make_new_monotone_poly(mcur, v1, v0);
                    traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
                    traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
                } else {
                    mnew = make_new_monotone_poly(mcur, v0, v1);
                    traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                    traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                    traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
                }
            } else if (_equal_to(&t->hi, &seg[t->rseg].v1) && _equal_to(&t->lo, &seg[t->lseg].v1)) {
                v0 = seg[t->rseg].next;
                v1 = seg[t->lseg].next;
                if (dir == TR_FROM_UP) {
                    mnew = make_new_monotone_poly(mcur, v1, v0);
                    traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->d1, trnum, TR_FROM_UP);
                    traverse_polygon(mnew, t->d0, trnum, TR_FROM_UP);
                } else {
                    mnew = make_new_monotone_poly(mcur, v0, v1);
                    traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
                    traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                    traverse_polygon(mnew, t->u0, trnum, TR_FROM_DN);
                    traverse_polygon(mnew, t->u1, trnum, TR_FROM_DN);
                }
            } else { // no split possible
                // Reached, for example, when both points are the ends of the left bound: that edge
                // already joins them, and the walk goes on in the same polygon.
                traverse_polygon(mcur, t->u0, trnum, TR_FROM_DN);
                traverse_polygon(mcur, t->d0, trnum, TR_FROM_UP);
                traverse_polygon(mcur, t->u1, trnum, TR_FROM_DN);
                traverse_polygon(mcur, t->d1, trnum, TR_FROM_UP);
            }
        }
    }
    return 0;
}

int monotonate_trapezoids(int n)
{
    // The chains, marks and visited flags of an earlier run would otherwise stop this walk or mix
    // with its polygons.
    std::memset(static_cast<void*>(s_vert), 0, sizeof(s_vert));
    std::memset(static_cast<void*>(s_visited), 0, sizeof(s_visited));
    std::memset(static_cast<void*>(s_mchain), 0, sizeof(s_mchain));
    std::memset(static_cast<void*>(s_mon), 0, sizeof(s_mon));

    int trStart = 0;
    while (trStart < TRSIZE && !inside_polygon(&s_tr[trStart]))
        ++trStart;
    // None when the outer contour runs clockwise.
    TRAP_ASSERT(trStart < TRSIZE);

    // At first each contour, holes included, is a ring of its own in which element i stands for
    // vertex i. The diagonals later split and join these rings.
    for (int i = 1; i <= n; ++i) {
        s_mchain[i].prev = s_seg[i].prev;
        s_mchain[i].next = s_seg[i].next;
        s_mchain[i].vnum = i;
        s_vert[i].pt = s_seg[i].v0;
        s_vert[i].vnext[0] = s_seg[i].next;
        s_vert[i].vpos[0] = i;
        s_vert[i].nextfree = 1;
    }

    // Elements 1 to n are taken by the vertices, so copies made for diagonals start at n + 1.
    s_chainIdx = n;
    s_monIdx = 0;
    s_mon[0] = 1; // any vertex of the first chain

    if (s_tr[trStart].u0 > 0)
        traverse_polygon(0, trStart, s_tr[trStart].u0, TR_FROM_UP);
    else if (s_tr[trStart].d0 > 0)
        traverse_polygon(0, trStart, s_tr[trStart].d0, TR_FROM_DN);

    // Indices start at 0, so one more than the last index is the count: after polygons 0 to 3 this
    // gives 4.
    return newmon();
}

int triangulate_monotone_polygons(int nvert, int nmonpoly, int (*op)[3])
{
    monchain_t* mchain = s_mchain;
    // Each hole adds two triangles besides its own vertices. A square with a square hole has 8 - 2
    // + 2 = 8. The caller's op array must have room for this many.
    const int ntriangles = nvert - 2 + 2 * s_holes;
    s_opIdx = 0;
    for (int i = 0; i < nmonpoly; ++i) {
        int vcount = 1;
        bool processed = false;
        const int vfirst = mchain[s_mon[i]].vnum;
        point_t ymax = s_vert[vfirst].pt;
        point_t ymin = ymax;
        int posmax = s_mon[i];
        mchain[s_mon[i]].marked = true;
        int p = mchain[s_mon[i]].next;
        int v;
        while ((v = mchain[p].vnum) != vfirst) {
            // Two entries of s_mon can name the same chain, since a diagonal between the rings of
            // two contours joins them instead of splitting one. The marks keep such a chain from
            // being cut up twice.
            if (mchain[p].marked) {
                processed = true;
                break;
            }
            mchain[p].marked = true;
            if (_greater_than(&s_vert[v].pt, &ymax)) {
                ymax = s_vert[v].pt;
                posmax = p;
            }
            if (_less_than(&s_vert[v].pt, &ymin))
                ymin = s_vert[v].pt;
            p = mchain[p].next;
            ++vcount;
        }
        if (processed)
            continue;

        if (vcount == 3) {
            TRAP_ASSERT(s_opIdx < ntriangles);
            // The loop ended with p back at the first vertex, so p, its next and its prev are the
            // whole triangle in chain order.
            op[s_opIdx][0] = mchain[p].vnum;
            op[s_opIdx][1] = mchain[mchain[p].next].vnum;
            op[s_opIdx][2] = mchain[mchain[p].prev].vnum;
            ++s_opIdx;
        } else {
            // The chain runs anticlockwise, so next of the top vertex leads down the left side. If
            // that is already the bottom vertex, the left side is one edge and the right side is
            // the long one.
            v = mchain[mchain[posmax].next].vnum;
            const int side = _equal_to(&s_vert[v].pt, &ymin) ? TRI_LHS : TRI_RHS;
            triangulate_single_polygon(nvert, posmax, side, op);
        }
    }
    return s_opIdx;
}

// Walks a monotone polygon from its top down the long side, keeping the
// reflex chain and cutting off every convex corner as a triangle.
int triangulate_single_polygon(int nvert, int posmax, int side, int (*op)[3])
{
    static int rc[SEGSIZE]; // reflex chain
    monchain_t* mchain = s_mchain;
    const int ntriangles = nvert - 2 + 2 * s_holes;
    int ri, endv, vpos, v;

    if (side == TRI_RHS) { // the right side is a single segment
        rc[0] = mchain[posmax].vnum;
        const int tmp = mchain[posmax].next;
        rc[1] = mchain[tmp].vnum;
        ri = 1;
        vpos = mchain[tmp].next;
        v = mchain[vpos].vnum;
        if ((endv = mchain[mchain[posmax].prev].vnum) == 0)
            endv = nvert;
    } else { // the left side is a single segment
        // Here the walk starts at the bottom vertex, which follows the top in the chain, and
        // climbs the right side until v is the top.
        int tmp = mchain[posmax].next;
        rc[0] = mchain[tmp].vnum;
        tmp = mchain[tmp].next;
        rc[1] = mchain[tmp].vnum;
        ri = 1;
        vpos = mchain[tmp].next;
        v = mchain[vpos].vnum;
        endv = mchain[posmax].vnum;
    }

    // The chain falls to one vertex just while v is not yet endv, and the next round then adds v.
    // The loop therefore ends with exactly two vertices on the chain.
    while (v != endv || ri > 1) {
        if (ri > 0) {
            // With (1,3) and (0,2) on the chain and v = (1,0) the product is 3, so a triangle is
            // cut. With (2,2) in place of (0,2) it is -3, and v joins the chain, as it does for
            // three points in line.
            if (cross(s_vert[v].pt, s_vert[rc[ri - 1]].pt, s_vert[rc[ri]].pt) > 0) {
                // convex corner: cut it off
                TRAP_ASSERT(s_opIdx < ntriangles);
                op[s_opIdx][0] = rc[ri - 1];
                op[s_opIdx][1] = rc[ri];
                op[s_opIdx][2] = v;
                ++s_opIdx;
                // v stays the same, so the next round tests it against the vertices that are now
                // last on the chain.
                --ri;
            } else { // reflex: v joins the chain
                TRAP_ASSERT(ri < SEGSIZE - 1);
                rc[++ri] = v;
                vpos = mchain[vpos].next;
                v = mchain[vpos].vnum;
            }
        } else {
            // One vertex on the chain cannot form a corner, so v is added without a test.
            TRAP_ASSERT(ri < SEGSIZE - 1);
            rc[++ri] = v;
            vpos = mchain[vpos].next;
            v = mchain[vpos].vnum;
        }
    }

    // The bottom vertex closes the last triangle.
    TRAP_ASSERT(s_opIdx < ntriangles);
    op[s_opIdx][0] = rc[ri - 1];
    op[s_opIdx][1] = rc[ri];
    op[s_opIdx][2] = v;
    ++s_opIdx;
    return 0;
}

} // namespace kivTrapTree

using namespace kivTrapTree;

// Vertices are read from index 1 and the triangles name them by these numbers, but triangles
// itself fills from index 0. Contours must have the interior on their left: the outline
// anticlockwise, holes clockwise. Contours with a count of 0 or less are skipped, and failures are
// thrown, so the return value tells nothing.
int triangulate(int ncontours, int* counts, double (*vertices)[2], int (*triangles)[3])
{
    int n = 0;
    int contours = 0;
    for (int c = 0; c < ncontours; ++c) {
        if (counts[c] > 0) {
            n += counts[c];
            ++contours;
        }
    }
    // Segments are numbered 1 ... n in tables of SEGSIZE.
    TRAP_ASSERT(n < SEGSIZE);
    // Too few points for a triangle: nothing is written, and the tables keep the previous polygon.
    if (n < 3)
        return 0;

    std::memset(static_cast<void*>(s_seg), 0, sizeof(s_seg));
    int i = 1;
    for (int c = 0; c < ncontours; ++c) {
        const int npoints = counts[c];
        if (npoints <= 0)
            continue;
        const int first = i;
        const int last = first + npoints - 1;
        for (int j = 0; j < npoints; ++j, ++i) {
            s_seg[i].v0 = {vertices[i][0], vertices[i][1]};
            // Closes each contour into its own ring. With counts 4 and 3 the segments are 1 to 4
            // and 5 to 7; next of 4 is 1, and prev of 5 is 7.
            s_seg[i].next = (i == last) ? first : i + 1;
            s_seg[i].prev = (i == first) ? last : i - 1;
            s_seg[i].is_inserted = false;
        }
        // Needs a second pass, since the end of a segment is the start of its next, which was not
        // loaded yet above.
        for (int k = first; k <= last; ++k)
            s_seg[k].v1 = s_seg[s_seg[k].next].v0;
    }
    // One contour is taken as the outline and the others as holes; the triangle limits are
    // computed from this.
    s_holes = contours - 1;

    initialise(n);
    construct_trapezoids(n);
    const int nmonpoly = monotonate_trapezoids(n);
    triangulate_monotone_polygons(n, nmonpoly, triangles);
    return 0;
}

// Needs a finished triangulate call with at least three points, whose map it searches from root
// node 1. Unlike inside_polygon it accepts a trapezoid with neighbours above and below, so the
// right bound alone decides once both bounds exist.
int is_point_inside_polygon(double* point)
{
    const point_t v = {point[0], point[1]};
    // The point is its own other end, so one that coincides with a y-node's point is looked up
    // below it.
    const trap_t* t = &s_tr[locate_endpoint(&v, &v, 1)];
    if (t->state == ST_INVALID)
        return 0;
    if (t->lseg <= 0 || t->rseg <= 0)
        return 0;
    const int rseg = t->rseg;
    return _greater_than_equal_to(&s_seg[rseg].v1, &s_seg[rseg].v0) ? 1 : 0;
}
