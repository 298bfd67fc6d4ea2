// The polygon measurement helpers: the small cases as tables, then random
// Manhattan, 45-degree and any-angle polygons of both orientations against
// Boost.Geometry (area, intersection area, boundary distance, touching,
// point containment) and shared boundary length against a walk over the
// lattice steps of every edge. Coordinates near the ends of the 32-bit range
// check that no product overflows.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <numeric>
#include <random>
#include <vector>

#include "../libvault/db_randompoly.h"
#include "extractGeom.h"
#include "judge_Geometry.h"
#include "judge_Regions.h"

namespace {

// A ring as the two coordinate arrays the helpers take.
struct geomRing {
    // Parallel arrays, where index i of both is one vertex. The ring closes implicitly from the
    // last vertex to the first, so a repeated first vertex is extra input and not the normal form.
    std::vector<int> x, y;
    geomRing() = default;
    // Left non-explicit so that the case tables can write a ring as a plain brace list of points.
    geomRing(std::initializer_list<std::pair<int, int>> pts)
    {
        for (auto [px, py] : pts)
            add(px, py);
    }
    void add(int px, int py)
    {
        x.push_back(px);
        y.push_back(py);
    }
    unsigned n() const { return unsigned(x.size()); }
    // Same outline with the opposite orientation. The starting vertex changes too: the former last
    // vertex comes first.
    geomRing reversed() const
    {
        geomRing r = *this;
        std::reverse(r.x.begin(), r.x.end());
        std::reverse(r.y.begin(), r.y.end());
        return r;
    }
    // Plain int additions, so the caller must pick offsets that keep every coordinate within the
    // int range.
    geomRing shifted(int dx, int dy) const
    {
        geomRing r = *this;
        for (int& v : r.x)
            v += dx;
        for (int& v : r.y)
            v += dy;
        return r;
    }
    // Every int is exact as a double, so the judge sees the same polygon. The first vertex is not
    // repeated at the end.
    judge::Ring judged() const
    {
        judge::Ring out;
        for (unsigned i = 0; i < n(); ++i)
            out.push_back({double(x[i]), double(y[i])});
        return out;
    }
};

// Counterclockwise from (x1, y1) when x1 < x2 and y1 < y2; use reversed() for the clockwise ring.
geomRing geomBox(int x1, int y1, int x2, int y2) { return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}}; }

// The L-shaped hexagon: a 20 by 20 square without its upper right quarter.
const geomRing kGeomL = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};

// Expands to the three arguments x, y and count, so the argument is evaluated three times. With a
// temporary such as A_(kGeomL.reversed()) the pointers come from separate but equal copies, which
// all live until the end of the enclosing full expression; do not store the pointers beyond it.
#define A_(r) (r).x.data(), (r).y.data(), (r).n()

TEST(extractGeomRing, vertexCountsAndConcavity)
{
    const struct {
        const char* what;
        geomRing r;
        // The counts hold after repeats and collinear vertices are dropped. The L has one concave
        // corner, at (10, 10), in either orientation, and the U has two.
        unsigned vertices, concave;
    } cases[] = {
        {"square", geomBox(0, 0, 10, 10), 4, 0},
        {"first vertex repeated", {{0, 0}, {10, 0}, {10, 10}, {0, 10}, {0, 0}}, 4, 0},
        {"duplicate in the middle", {{0, 0}, {10, 0}, {10, 0}, {10, 10}, {0, 10}}, 4, 0},
        {"midpoint on a side", {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, 4, 0},
        {"midpoint on the closing side", {{0, 5}, {0, 0}, {10, 0}, {10, 10}, {0, 10}}, 4, 0},
        {"L", kGeomL, 6, 1},
        {"L clockwise", kGeomL.reversed(), 6, 1},
        {"spike out and back", {{0, 0}, {10, 0}, {10, 5}, {15, 5}, {10, 5}, {10, 10}, {0, 10}}, 4, 0},
        {"triangle", {{0, 0}, {10, 0}, {0, 10}}, 3, 0},
        {"collinear triangle stays", {{0, 0}, {5, 0}, {10, 0}}, 3, 0},
        {"U", {{0, 0}, {30, 0}, {30, 20}, {20, 20}, {20, 10}, {10, 10}, {10, 20}, {0, 20}}, 8, 2},
        {"empty", {}, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(extractGeom::numVertices(A_(c.r)), c.vertices) << c.what;
        EXPECT_EQ(extractGeom::numConcave(A_(c.r)), c.concave) << c.what;
    }
    // The spike goes; the kept vertices stay in their order.
    const geomRing spike = {{0, 0}, {10, 0}, {10, 5}, {15, 5}, {10, 5}, {10, 10}, {0, 10}};
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    // (15, 5) is the tip of the spike and its two neighbours are both (10, 5). Once the tip and
    // the repeats are gone, (10, 5) lies straight between (10, 0) and (10, 10), so it goes as well
    // and the square remains.
    EXPECT_EQ(extractGeom::compressedRing(A_(spike)), expected);
}

// The order of erasures decides which vertices of a degenerate ring survive:
// the compressed ring must be exactly what erasing the first collinear vertex
// and rescanning from the start gives.
std::vector<std::pair<int, int>> rescanReference(const geomRing& r)
{
    // First pass: consecutive repeats collapse into one vertex. Repeats across the closing side
    // are left to the loop after it.
    std::vector<std::pair<int, int>> v;
    for (unsigned i = 0; i < r.n(); ++i)
        if (v.empty() || v.back() != std::make_pair(r.x[i], r.y[i]))
            v.emplace_back(r.x[i], r.y[i]);
    // The size test keeps one vertex when all points are equal; a single vertex is its own front
    // and back and would otherwise be popped too.
    while (v.size() > 1 && v.back() == v.front())
        v.pop_back();
    bool erased = true;
    // Erasing stops at three vertices, which is why a collinear triangle stays as it is while a
    // square with a midpoint loses it.
    while (v.size() >= 4 && erased) {
        erased = false;
        for (size_t k = 0; k < v.size(); ++k) {
            const auto& p = v[(k + v.size() - 1) % v.size()];
            const auto& c = v[k];
            const auto& q = v[(k + 1) % v.size()];
            // Zero cross product of p-c and p-q. When p and q are the same point both sides are 0,
            // so the tip of a spike is treated as collinear. The differences are taken in int,
            // which suits the small lattice used here.
            if ((long long)(q.second - p.second) * (c.first - p.first) ==
                (long long)(q.first - p.first) * (c.second - p.second)) {
                v.erase(v.begin() + long(k));
                erased = true;
                // Back to index 0 after each erasure: removing a vertex gives its neighbours new
                // neighbours, so a vertex that was a corner before may now be collinear.
                break;
            }
        }
    }
    return v;
}

TEST(extractGeomRing, compressedRingMatchesTheRescan)
{
    std::mt19937 rng(7);
    // All draws share one generator with a fixed seed, so a failing trial number can be repeated
    // with the same standard library.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int trial = 0; trial < 3000; ++trial) {
        // Points on a tiny lattice make repeats, spikes and collinear runs
        // common, degenerate rings included.
        geomRing r;
        // Zero to twelve points out of only 4 by 3 = 12 lattice positions; the empty ring, single
        // points and two-point rings are drawn as well.
        const int n = pick(0, 12);
        for (int i = 0; i < n; ++i)
            r.add(pick(0, 3), pick(0, 2));
        ASSERT_EQ(extractGeom::compressedRing(A_(r)), rescanReference(r)) << "trial " << trial;
    }
}

TEST(extractGeomRing, areaPerimeterAndExactProducts)
{
    EXPECT_EQ(extractGeom::polyArea(nullptr, nullptr, 0), 0);
    // 20 * 20 less the missing 10 * 10 quarter is 300. The reversed ring must give the same
    // positive value, so the area is unsigned by orientation.
    EXPECT_EQ(extractGeom::polyArea(A_(kGeomL)), 300);
    EXPECT_EQ(extractGeom::polyArea(A_(kGeomL.reversed())), 300);
    EXPECT_EQ(extractGeom::polyPerimeter(A_(kGeomL)), 80);
    // The 3-4-5 triangle: 3 + 5 + 4 = 12, with the closing side included.
    EXPECT_DOUBLE_EQ(extractGeom::polyPerimeter(A_(geomRing({{0, 0}, {3, 0}, {0, 4}}))), 12);

    // The whole coordinate plane: each shoelace term and the sum pass 2^63.
    const geomRing world = geomBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    // 2^32 - 1, exact in a double. Its square is just below 2^64 and needs rounding, and the
    // equality below asks for that same correctly rounded value.
    const double side = double(INT_MAX) - double(INT_MIN);
    EXPECT_EQ(extractGeom::polyArea(A_(world)), side * side);
    // Sign convention: positive when the third point lies to the left of the line from the first
    // to the second, negative to the right.
    EXPECT_EQ(extractGeom::xprod(0, 0, 1, 0, 0, 1), 1);
    EXPECT_EQ(extractGeom::xprod(0, 0, 0, 1, 1, 0), -1);
    // The true product is nearly 2^64, beyond a signed 64-bit value; a wrapped result could have
    // the wrong sign.
    EXPECT_GT(extractGeom::xprod(INT_MIN, INT_MIN, INT_MAX, INT_MIN, INT_MIN, INT_MAX), 0);
    EXPECT_LT(extractGeom::xprod(INT_MIN, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN), 0);
    // Collinear across the plane: exactly zero, so the midpoint goes.
    const geomRing diagonal = {{INT_MIN, INT_MIN}, {0, 0}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}};
    EXPECT_EQ(extractGeom::numVertices(A_(diagonal)), 3u);
    // (0, 1) is a single unit off the diagonal and must stay, while (INT_MIN, 0) is on the left
    // side and must go: five vertices become four.
    const geomRing bent = {{INT_MIN, INT_MIN}, {0, 1}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MAX}, {INT_MIN, 0}};
    EXPECT_EQ(extractGeom::numVertices(A_(bent)), 4u);
    EXPECT_TRUE(extractGeom::pointInPoly(A_(world), INT_MAX, 0));
    EXPECT_TRUE(extractGeom::segsIntersect(INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MAX, INT_MAX, INT_MIN));
    // The second segment is the single point (0, 1). The long line passes x = 0 at about y = -0.5,
    // so the miss is only 1.5 units on a segment that spans the plane.
    EXPECT_FALSE(extractGeom::segsIntersect(INT_MIN, INT_MIN, INT_MAX, INT_MAX - 1, 0, 1, 0, 1));
}

TEST(extractGeomRing, pointsAndSegments)
{
    const geomRing sq = geomBox(0, 0, 10, 10);
    // Corners and sides count as inside. (-1, 0) is on the line of the bottom side but beyond its
    // end, so it must be outside.
    const struct {
        int px, py;
        bool in;
    } points[] = {{0, 0, true},   {10, 10, true},  {5, 0, true},   {10, 5, true},
                  {5, 5, true},   {5, 11, false},  {11, 5, false}, {-1, 0, false}};
    for (const auto& p : points) {
        EXPECT_EQ(extractGeom::pointInPoly(A_(sq), p.px, p.py), p.in) << p.px << "," << p.py;
        EXPECT_EQ(extractGeom::pointInPoly(A_(sq.reversed()), p.px, p.py), p.in) << p.px << "," << p.py;
    }
    // (10, 15) lies on the inner vertical side of the L and counts as inside; (15, 15) is in the
    // quarter that was cut away, though still within the bounding box.
    EXPECT_TRUE(extractGeom::pointInPoly(A_(kGeomL), 10, 15));
    EXPECT_FALSE(extractGeom::pointInPoly(A_(kGeomL), 15, 15));

    const struct {
        const char* what;
        // Two segments as x1, y1, x2, y2 each. Equal end points make a segment a single point,
        // which is valid input.
        int s[8];
        bool meet;
    } segs[] = {
        {"crossing", {0, 0, 10, 10, 0, 10, 10, 0}, true},
        {"collinear sharing an end", {0, 0, 5, 0, 5, 0, 10, 0}, true},
        {"collinear overlapping", {0, 0, 6, 0, 4, 0, 10, 0}, true},
        {"collinear disjoint", {0, 0, 4, 0, 5, 0, 10, 0}, false},
        {"parallel one apart", {0, 0, 10, 0, 0, 1, 10, 1}, false},
        {"T touching", {0, 0, 10, 0, 5, 0, 5, 5}, true},
        {"end short of the line", {0, 0, 10, 0, 5, 1, 5, 5}, false},
        {"point on segment", {0, 0, 10, 0, 3, 0, 3, 0}, true},
        {"point off segment", {0, 0, 10, 0, 3, 1, 3, 1}, false},
        {"point on point", {3, 3, 3, 3, 3, 3, 3, 3}, true},
        {"lines cross beyond the ends", {0, 0, 1, 1, 3, 0, 2, 1}, false},
    };
    // The answer must not depend on which segment comes first or on the direction of either one,
    // so each case is asked again with the segments swapped and with the ends swapped.
    for (const auto& c : segs) {
        const int* s = c.s;
        EXPECT_EQ(extractGeom::segsIntersect(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7]), c.meet) << c.what;
        EXPECT_EQ(extractGeom::segsIntersect(s[4], s[5], s[6], s[7], s[0], s[1], s[2], s[3]), c.meet) << c.what;
        EXPECT_EQ(extractGeom::segsIntersect(s[2], s[3], s[0], s[1], s[6], s[7], s[4], s[5]), c.meet) << c.what;
    }
    // Here the nearest point is inside the segment. For (13, 4) it is the end (10, 0), giving
    // 3-4-5, and for the zero-length segment it is the point itself, with no division by the
    // length.
    EXPECT_DOUBLE_EQ(extractGeom::pointSegDist(5, 3, 0, 0, 10, 0), 3);
    EXPECT_DOUBLE_EQ(extractGeom::pointSegDist(13, 4, 0, 0, 10, 0), 5);
    EXPECT_DOUBLE_EQ(extractGeom::pointSegDist(3, 4, 0, 0, 0, 0), 5);
}

TEST(extractGeomRing, pairsOfSquares)
{
    const geomRing a = geomBox(0, 0, 10, 10);
    // The distance is between the outlines, not the filled areas: the box nested without contact
    // touches a and still has distance 2. For the one nested on a side, x = 0 is shared from y = 2
    // to 8, giving length 6, and the area is 8 * 6 = 48.
    const struct {
        const char* what;
        geomRing b;
        bool touch;
        double coincident, area, distance;
    } cases[] = {
        {"identical", a, true, 40, 100, 0},
        {"sharing an edge", geomBox(10, 0, 20, 10), true, 10, 0, 0},
        {"offset half an edge", geomBox(10, 5, 20, 15), true, 5, 0, 0},
        {"sharing a corner", geomBox(10, 10, 20, 20), true, 0, 0, 0},
        {"overlapping", geomBox(5, 5, 15, 15), true, 0, 25, 0},
        {"nested without contact", geomBox(2, 2, 8, 8), true, 0, 36, 2},
        {"nested on one side", geomBox(0, 2, 8, 8), true, 6, 48, 0},
        {"one apart", geomBox(11, 0, 21, 10), false, 0, 0, 1},
        {"seven apart", geomBox(17, 0, 27, 10), false, 0, 0, 7},
    };
    for (const auto& c : cases) {
        // Four orientation pairs for each case. Shared edges run in opposite directions for some
        // and in the same direction for others, and the results must not differ.
        for (const geomRing& b : {c.b, c.b.reversed()}) {
            for (const geomRing& aa : {a, a.reversed()}) {
                EXPECT_EQ(extractGeom::polysTouch(A_(aa), A_(b)), c.touch) << c.what;
                EXPECT_EQ(extractGeom::polysTouch(A_(b), A_(aa)), c.touch) << c.what;
                EXPECT_DOUBLE_EQ(extractGeom::coincidentLength(A_(aa), A_(b)), c.coincident) << c.what;
                EXPECT_NEAR(extractGeom::intersectionArea(A_(aa), A_(b)), c.area, 1e-9) << c.what;
                EXPECT_DOUBLE_EQ(extractGeom::edgeDistance(A_(aa), A_(b)), c.distance) << c.what;
            }
        }
    }
    // No edges means no distance, reported as DBL_MAX. A two-point ring encloses nothing and gives
    // area 0, and an empty ring touches nothing.
    EXPECT_EQ(extractGeom::edgeDistance(A_(a), nullptr, nullptr, 0), DBL_MAX);
    EXPECT_EQ(extractGeom::intersectionArea(A_(a), A_(geomRing({{0, 0}, {5, 5}}))), 0);
    EXPECT_FALSE(extractGeom::polysTouch(A_(a), nullptr, nullptr, 0));
}

// Random simple polygons: Manhattan and 45-degree monotone rings scaled onto
// a coarse lattice (so that shared edges are common), and star-shaped rings
// at any angle.
geomRing randomRing(std::mt19937& rng, int kind)
{
    geomRing r;
    // Kind 0 is Manhattan, kind 1 allows 45-degree edges, and any other value gives a star. The
    // factor 10 puts every vertex on multiples of 10, which the caller's shifts keep.
    if (kind < 2) {
        for (const cdb::Point& p : randomMonotonePolygon(rng, kind == 1, 1))
            r.add(p.x * 10, p.y * 10);
        return r;
    }
    std::uniform_real_distribution<double> angle(0, 2 * M_PI);
    std::uniform_int_distribution<int> radius(5, 60);
    std::vector<double> angles(std::uniform_int_distribution<int>(3, 12)(rng));
    for (double& a : angles)
        a = angle(rng);
    // Visiting the vertices by increasing angle makes the ring run once around its centre;
    // unsorted angles would give edges that cross.
    std::sort(angles.begin(), angles.end());
    // A centre with one positive and one negative coordinate, so that signs are mixed in the
    // products.
    const int cx = 1000, cy = -500;
    for (double a : angles) {
        const int rr = radius(rng);
        const int px = cx + int(std::lround(rr * std::cos(a))), py = cy + int(std::lround(rr * std::sin(a)));
        // Nearly equal angles can round to the same lattice point; consecutive repeats are left
        // out. The last point is not compared with the first.
        if (r.n() == 0 || px != r.x.back() || py != r.y.back())
            r.add(px, py);
    }
    // Sorted angles give only counterclockwise stars, so about half are turned round.
    if (std::uniform_int_distribution<int>(0, 1)(rng))
        r = r.reversed();
    return r;
}

// Star rings with nearly equal angles can cross themselves after rounding;
// Boost only judges valid polygons.
bool simple(const geomRing& r)
{
    // Checked first, since fewer than three vertices or zero area leaves no polygon to compare.
    if (r.n() < 3 || extractGeom::polyArea(A_(r)) == 0)
        return false;
    for (unsigned i = 0; i < r.n(); ++i)
        for (unsigned j = i + 1; j < r.n(); ++j) {
            // Edge i runs from vertex ip to vertex i. Edges i and i + 1 share vertex i, and edges
            // 0 and n - 1 share vertex n - 1, so these pairs always meet and are skipped. In a
            // square that leaves only the two pairs of opposite sides.
            const unsigned ip = (i + r.n() - 1) % r.n(), jp = (j + r.n() - 1) % r.n();
            if (j == i + 1 || (i == 0 && j == r.n() - 1))
                continue;
            if (extractGeom::segsIntersect(r.x[ip], r.y[ip], r.x[i], r.y[i], r.x[jp], r.y[jp], r.x[j], r.y[j]))
                return false;
        }
    return true;
}

// Shared boundary length by walking A's edges in lattice steps: between two
// lattice points of an edge nothing of another lattice ring can start or end,
// so a step is shared exactly when its midpoint lies on a parallel edge of B.
double latticeCoincidence(const geomRing& a, const geomRing& b)
{
    double total = 0;
    for (unsigned i = 0; i < a.n(); ++i) {
        const unsigned ip = (i + a.n() - 1) % a.n();
        const long long dx = a.x[i] - a.x[ip], dy = a.y[i] - a.y[ip];
        // The number of lattice steps along the edge. From (0, 0) to (20, 10) it is 10, each step
        // being (2, 1) with length sqrt(5). It is 0 only for a repeated vertex, which has no
        // length and would divide by zero below.
        const long long g = std::gcd(std::llabs(dx), std::llabs(dy));
        if (g == 0)
            continue;
        const long long sx = dx / g, sy = dy / g;
        for (long long k = 0; k < g; ++k) {
            // Coordinates are doubled so that midpoints stay whole numbers. For the first step of
            // that edge, (mx, my) = (2, 1) stands for the point (1, 0.5).
            const long long mx = 2LL * a.x[ip] + (2 * k + 1) * sx, my = 2LL * a.y[ip] + (2 * k + 1) * sy;
            bool shared = false;
            // Stopping at the first match counts a step once even if several edges of b cover it.
            for (unsigned j = 0; j < b.n() && !shared; ++j) {
                const unsigned jp = (j + b.n() - 1) % b.n();
                const long long x0 = 2LL * b.x[jp], y0 = 2LL * b.y[jp], x1 = 2LL * b.x[j], y1 = 2LL * b.y[j];
                // Nonzero cross product: not parallel, so the edges can meet only in a point,
                // which adds no length.
                if ((x1 - x0) * sy != (y1 - y0) * sx)
                    continue;
                // On the line of the edge and within its bounding box. A zero-length edge of b
                // gets this far but never matches: sx and sy have no common factor, so mx or my is
                // odd, while doubled vertices are even.
                shared = (mx - x0) * (y1 - y0) == (my - y0) * (x1 - x0) && mx >= std::min(x0, x1) &&
                         mx <= std::max(x0, x1) && my >= std::min(y0, y1) && my <= std::max(y0, y1);
            }
            if (shared)
                total += std::hypot(double(sx), double(sy));
        }
    }
    return total;
}

TEST(extractGeomRing, randomPolygonsAgreeWithBoost)
{
    std::mt19937 rng(35);
    const char* kinds[] = {"Manhattan", "45-degree", "any-angle"};
    // Tallies of the situations met, checked after the loop so that a change to the generators or
    // the filter cannot quietly leave the comparisons with nothing to show.
    int touching = 0, apart = 0, shared = 0, nested = 0;
    for (int trial = 0; trial < 600; ++trial) {
        // The kinds take turns, up to 200 trials each, and both rings of a pair are of the same
        // kind.
        const int kind = trial % 3;
        const geomRing a = randomRing(rng, kind);
        geomRing b = randomRing(rng, kind);
        // A skipped trial has already used its draws for a and b, but not those for the shift and
        // the probes.
        if (!simple(a) || !simple(b))
            continue;
        // Moved by whole lattice steps, so that edges meet and coincide often.
        const int step = kind < 2 ? 10 : 1;
        std::uniform_int_distribution<int> shift(-12, 12);
        // Up to 120 units each way for the coarse lattice and 12 for the stars, small enough to
        // give overlapping, touching and separate pairs.
        b = b.shifted(step * shift(rng), step * shift(rng));
        SCOPED_TRACE(std::string(kinds[kind]) + " trial " + std::to_string(trial));

        const judge::Polygon ja{a.judged(), {}}, jb{b.judged(), {}};
        EXPECT_NEAR(extractGeom::polyArea(A_(a)), judge::area(ja), 1e-6);
        const double overlap = judge::area(judge::intersection({ja}, {jb}));
        // Relative tolerance for large overlaps, with a floor of 1e-6 so that an overlap of 0
        // still allows rounding. Both argument orders must agree with the judge.
        EXPECT_NEAR(extractGeom::intersectionArea(A_(a), A_(b)), overlap, 1e-6 * std::max(1.0, overlap));
        EXPECT_NEAR(extractGeom::intersectionArea(A_(b), A_(a)), overlap, 1e-6 * std::max(1.0, overlap));
        // Distance between the filled polygons, so it is 0 for nested ones too, unlike the outline
        // distance further down.
        const bool touch = judge::distance(ja, jb) == 0;
        EXPECT_EQ(extractGeom::polysTouch(A_(a), A_(b)), touch);
        (touch ? touching : apart)++;
        const double gap = judge::outlineDistance(a.judged(), b.judged());
        EXPECT_NEAR(extractGeom::edgeDistance(A_(a), A_(b)), gap, 1e-9 * std::max(1.0, gap));
        // Touching with a gap between the outlines means that one polygon lies strictly inside the
        // other.
        if (touch && gap > 0)
            ++nested;
        const double brute = latticeCoincidence(a, b);
        EXPECT_NEAR(extractGeom::coincidentLength(A_(a), A_(b)), brute, 1e-9 * std::max(1.0, brute));
        if (brute > 0)
            ++shared;

        // Every vertex, every edge midpoint on the lattice and random points.
        std::vector<std::pair<int, int>> probes;
        for (unsigned i = 0; i < b.n(); ++i) {
            const unsigned ip = (i + b.n() - 1) % b.n();
            probes.emplace_back(b.x[i], b.y[i]);
            // Both sums must be even for the midpoint to be a lattice point; pointInPoly takes
            // whole coordinates, and a rounded midpoint would leave the edge.
            if ((b.x[i] + b.x[ip]) % 2 == 0 && (b.y[i] + b.y[ip]) % 2 == 0)
                probes.emplace_back((b.x[i] + b.x[ip]) / 2, (b.y[i] + b.y[ip]) / 2);
        }
        // The bounding box of a widened by 5, so random probes fall inside, outside and near the
        // boundary.
        std::uniform_int_distribution<int> px(*std::min_element(a.x.begin(), a.x.end()) - 5,
                                              *std::max_element(a.x.begin(), a.x.end()) + 5);
        std::uniform_int_distribution<int> py(*std::min_element(a.y.begin(), a.y.end()) - 5,
                                              *std::max_element(a.y.begin(), a.y.end()) + 5);
        for (int k = 0; k < 20; ++k)
            probes.emplace_back(px(rng), py(rng));
        for (auto [qx, qy] : probes)
            EXPECT_EQ(extractGeom::pointInPoly(A_(a), qx, qy), judge::coveredBy({double(qx), double(qy)}, ja))
                << qx << "," << qy;
    }
    // The draw must exercise every branch, not only the easy one.
    EXPECT_GT(touching, 50);
    EXPECT_GT(apart, 50);
    EXPECT_GT(shared, 20);
    EXPECT_GT(nested, 2);
}

// Far from the origin the overlap is the same as near it: the area is not
// left to the cancellation of products of coordinates near 2^31.
TEST(extractGeomRing, intersectionAreaFarFromTheOrigin)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 60; ++trial) {
        const geomRing a = randomRing(rng, trial % 3), b = randomRing(rng, trial % 3).shifted(10 * (trial % 7), 0);
        // The value near the origin is the reference; the test above compares this same function
        // with Boost at such coordinates.
        const double near = extractGeom::intersectionArea(A_(a), A_(b));
        // The offsets stay short of 2^31 = 2147483648 by more than 47 million, which leaves room
        // for the rings themselves. The two pairs put them in opposite quadrants.
        for (auto [dx, dy] : {std::pair{2000000000, -2000000000}, std::pair{-2100000000, 2100000000}}) {
            const geomRing fa = a.shifted(dx, dy), fb = b.shifted(dx, dy);
            EXPECT_NEAR(extractGeom::intersectionArea(A_(fa), A_(fb)), near, 1e-6 * std::max(1.0, near))
                << "trial " << trial;
        }
    }
    // A small overlap far from both first vertices: a plane-sized ring (or a
    // long thin one) with a small square at its other end.
    const geomRing plane = geomBox(INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    // Full plane width but only 10 high, so its first vertex is almost 2^32 away from the square
    // placed at its other end.
    const geomRing bar = {{INT_MIN, INT_MIN}, {INT_MAX, INT_MIN}, {INT_MAX, INT_MIN + 10}, {INT_MIN, INT_MIN + 10}};
    const struct {
        const char* what;
        geomRing a, b;
        // Worked out by hand. The bar case is 5 wide, and its height runs from 3 to the bar's top
        // at 10, so 5 * 7 = 35. The last shape is a triangle with legs 3 and 5, so 7.5.
        double area;
    } far[] = {
        {"plane and a corner square", plane, geomBox(INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX), 100},
        {"corner square and the plane", geomBox(INT_MAX - 10, INT_MAX - 10, INT_MAX, INT_MAX), plane, 100},
        {"bar and a square at its end", bar, geomBox(INT_MAX - 7, INT_MIN + 3, INT_MAX - 2, INT_MIN + 20), 35},
        {"square at a corner of the plane", plane, {{INT_MAX - 3, INT_MAX - 5}, {INT_MAX, INT_MAX - 5}, {INT_MAX, INT_MAX}}, 7.5},
    };
    for (const auto& c : far) {
        // The tolerance is absolute and tight on purpose: doubles near 2^62, the size of a product
        // of two such coordinates, are 1024 apart, which is more than any of the expected areas.
        EXPECT_NEAR(extractGeom::intersectionArea(A_(c.a), A_(c.b)), c.area, 1e-6) << c.what;
        EXPECT_NEAR(extractGeom::intersectionArea(A_(c.b), A_(c.a)), c.area, 1e-6) << c.what;
    }
}

} // namespace

#undef A_
