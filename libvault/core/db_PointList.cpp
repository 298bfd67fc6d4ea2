/*
 * Manages the vertex array of a ring, its packed count word, and the geometry computed from them.
 * The word gives both the vertex count and the number of points held, so array and word are
 * replaced together and the old array is freed by its old word. Editing works on full vertices,
 * expanding a compact list first, and usually builds a new array before the old one goes.
 * Measurements and hit tests read through vertex(), which decodes either form, and walk the ring
 * with a previous index starting at the last vertex.
 */
#include "db_PointList.h"

#include "db_Compress.h"
#include "kiv_exception.h"
#include "kiv_objectalloc.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

namespace cdb {

namespace {

// With 8-byte pointers, the array pointer, the 4-byte count word and the flag leave only 3 bytes
// of padding, so a further member larger than that breaks this.
static_assert(sizeof(pointList) == 2 * sizeof(void*), "a figure's point list fits in a pointer and a word");

// A figure's arrays of one to kPooledPoints points come from the object
// allocator's per-thread lists: without the general heap's header the four
// points of a rule-check marker take 32 bytes rather than 48, and an
// octagon's eight 64 rather than 80. A block goes back by its size.
constexpr unsigned kPooledPoints = 16;

bool pooled(bool figureStorage, unsigned stored)
{
    // For zero points the unsigned subtraction wraps to the largest value, so an empty array
    // counts as not pooled and comes from new[].
    return figureStorage && stored - 1u < kPooledPoints;
}

// The points the array of a count word holds.
unsigned storedPoints(uint32_t countWord)
{
    const unsigned n = countWord & pointList::kCountMask;
    // The count word keeps the full vertex count even when compact: 8 vertices mean 4 stored
    // points.
    return (countWord & pointList::kOrthoBit) ? n / 2 : n;
}

// The count word and flag must be those the array was allocated under. They select the allocator
// and give the block size, so changing either while a pooled array is held would return it
// wrongly.
void freePoints(Point* pts, uint32_t countWord, bool figureStorage)
{
    if (!pts)
        return;
    const unsigned stored = storedPoints(countWord);
    if (pooled(figureStorage, stored))
        kivObjectAlloc::operator delete(pts, stored * sizeof(Point));
    else
        delete[] pts;
}

unsigned ringCompress(Point* pts, unsigned n)
{
    cdb_compress::PointArray<Point, int> array(pts);
    return cdb_compress::compress(array, n, true, true, cdb_compress::NoDelete());
}

} // namespace

// Every new array starts zero-filled.
Point* pointList::newPoints(unsigned n) const
{
    // The count has to fit the 26-bit field, or masking would later read back a smaller number
    // than was allocated.
    if (n > kCountMask)
        kivThrowComposed("Assertion failed: ", "n <= 0x3FFFFFF", "db_PointList", __LINE__);
    if (!pooled(m_figureStorage, n))
        return new Point[n]();
    Point* pts = static_cast<Point*>(kivObjectAlloc::operator new(n * sizeof(Point)));
    std::uninitialized_value_construct_n(pts, n);
    return pts;
}

pointList::pointList(const Point* pts, unsigned n, bool compress)
{
    replaceStorage(newPoints(n), n);
    copyIn(pts, n);
    if (compress && n > 2)
        compressStored();
}

pointList::pointList(const int* xs, const int* ys, unsigned n, bool compress)
{
    replaceStorage(newPoints(n), n);
    for (unsigned i = 0; i < n; ++i)
        m_points[i] = Point(xs[i], ys[i]);
    if (compress && n > 2)
        compressStored();
}

pointList::pointList(const pointList& other)
{
    *this = other;
}

// The storage flag travels with the array because it decides how the array is freed. The source is
// left empty but keeps its own flag, so it can be filled again.
pointList::pointList(pointList&& other) noexcept
    : m_points(std::exchange(other.m_points, nullptr)), m_count(std::exchange(other.m_count, 0)),
      m_figureStorage(other.m_figureStorage)
{
}

pointList& pointList::operator=(const pointList& other)
{
    if (this == &other)
        return *this;
    if (!other.m_points) {
        replaceStorage(nullptr, other.m_count);
        return *this;
    }
    // Only the stored points are copied, so a compact source stays compact. The copy is finished
    // before the old array is released, so a failed allocation leaves this list unchanged.
    const unsigned stored = other.isCompact() ? other.count() / 2 : other.count();
    Point* pts = newPoints(stored);
    std::copy(other.m_points, other.m_points + stored, pts);
    replaceStorage(pts, other.m_count);
    return *this;
}

pointList& pointList::operator=(pointList&& other) noexcept
{
    if (this != &other) {
        // The old array must go while this list's own flag and count word still describe it; both
        // are overwritten just below.
        freePoints(m_points, m_count, m_figureStorage);
        m_points = std::exchange(other.m_points, nullptr);
        m_count = std::exchange(other.m_count, 0);
        m_figureStorage = other.m_figureStorage;
    }
    return *this;
}

pointList::~pointList()
{
    freePoints(m_points, m_count, m_figureStorage);
    m_count = 0;
}

void pointList::replaceStorage(Point* pts, uint32_t countWord)
{
    freePoints(m_points, m_count, m_figureStorage);
    m_points = pts;
    m_count = countWord;
}

void pointList::copyIn(const Point* pts, unsigned n)
{
    // memmove allows the source to overlap the list's own array, which setPtlist may be reusing.
    // The test keeps a null source out of the call when there is nothing to copy.
    if (n)
        std::memmove(m_points, pts, n * sizeof(Point));
}

void pointList::compressStored()
{
    const unsigned n = count();
    // An array from new[] is freed without its size, so it can be compacted in place and stay
    // longer than the count says.
    if (!m_figureStorage) {
        m_count = ringCompress(m_points, n);
        return;
    }
    // A pooled array whose count changes is replaced by one of the new size,
    // so the ring is compacted on a copy: when no array can be had the list
    // stays as it was.
    Point small[kPooledPoints];
    std::vector<Point> large;
    Point* ring = small;
    if (n > kPooledPoints) {
        large.assign(m_points, m_points + n);
        ring = large.data();
    } else {
        std::copy(m_points, m_points + n, small);
    }
    const unsigned m = ringCompress(ring, n);
    // The array can stay if the count is unchanged or if neither size is pooled, as for 40 points
    // becoming 20. Going from 20 to 12 moves into the pool, and from 8 to 6 needs a block of the
    // other size.
    if (m == n || (!pooled(true, n) && !pooled(true, m))) {
        std::copy(ring, ring + m, m_points);
        m_count = m;
        return;
    }
    Point* pts = newPoints(m);
    std::copy(ring, ring + m, pts);
    replaceStorage(pts, m);
}

void pointList::expand()
{
    if (!isCompact())
        return;
    const unsigned n = count();
    Point* pts = newPoints(n);
    // vertex() still decodes from the old array and its flags here, so both must stay until the
    // new array is full. Storing the bare count afterwards clears the compact and x-first bits.
    for (unsigned i = 0; i < n; ++i)
        pts[i] = vertex(i);
    replaceStorage(pts, n);
}

// The result points into either the list or scratch, so it holds only until one of them changes.
const Point* pointList::fullVertices(std::vector<Point>& scratch) const
{
    if (!isCompact())
        return m_points;
    const unsigned n = count();
    scratch.resize(n);
    for (unsigned i = 0; i < n; ++i)
        scratch[i] = vertex(i);
    return scratch.data();
}

void pointList::setPtlist(const Point* pts, unsigned n, bool compress)
{
    // A compact list is never reused, even at an equal count, because its array has room for only
    // half the vertices.
    if (isCompact() || n != count() || !m_points)
        replaceStorage(newPoints(n), n);
    copyIn(pts, n);
    if (compress && count() > 2)
        compressStored();
}

void pointList::setPtlist(const int* xs, const int* ys, unsigned n, bool compress)
{
    if (isCompact() || n != count() || !m_points)
        replaceStorage(newPoints(n), n);
    for (unsigned i = 0; i < n; ++i)
        m_points[i] = Point(xs[i], ys[i]);
    if (compress && count() > 2)
        compressStored();
}

void pointList::setPtlist(const Rect& r)
{
    const Point corners[4] = {{r.x1, r.y1}, {r.x2, r.y1}, {r.x2, r.y2}, {r.x1, r.y2}};
    setPtlist(corners, 4, false);
}

void pointList::append(const Point& p)
{
    expand();
    const unsigned n = count();
    Point* pts = newPoints(n + 1);
    std::copy(m_points, m_points + n, pts);
    pts[n] = p;
    replaceStorage(pts, n + 1);
}

void pointList::append(const pointList& other)
{
    // Expanding before the counts are read, and freeing the old array last, lets a list be
    // appended to itself: 4 vertices become 8.
    expand();
    const unsigned n = count(), m = other.count();
    Point* pts = newPoints(n + m);
    std::copy(m_points, m_points + n, pts);
    for (unsigned i = 0; i < m; ++i)
        pts[n + i] = other.vertex(i);
    replaceStorage(pts, n + m);
}

void pointList::compressPoints(bool&, bool&)
{
    // A compact list reads as a negative count word and is left alone.
    if (static_cast<int32_t>(m_count) > 2)
        compressStored();
}

void pointList::setFirstVertex(int first, int last)
{
    if (last < first)
        kivThrowComposed("Assertion failed: ", "xFirst <= xLast", "db_PointList", 228);
    if (first == 0)
        return;
    if (first < 0 || static_cast<unsigned>(last) > count())
        kivThrowComposed("Assertion failed: ", "0 <= xFirst && xLast <= count()", "db_PointList", __LINE__);
    expand();
    // Vertices from last onward keep their place: with five vertices, first 2 and last 4 give v2
    // v3 v0 v1 v4.
    std::rotate(m_points, m_points + first, m_points + last);
}

void pointList::makeOrtho(bool xFirst)
{
    const unsigned n = count();
    if (isCompact() || n < 2 || n % 2 != 0)
        return;
    const unsigned m = n / 2;
    Point* s = newPoints(m);
    s[0] = m_points[0];
    // Each stored point takes one coordinate from the odd vertex before it, so decoding reproduces
    // that vertex. With x-first, (0,0) (4,0) (4,3) (0,3) is stored as (0,0) (4,3). The caller must
    // pass the mode that fits the first edge, since a ring that does not alternate that way
    // decodes to different vertices.
    for (unsigned j = 1; j < m; ++j)
        s[j] = xFirst ? Point(m_points[2 * j - 1].x, m_points[2 * j].y)
                      : Point(m_points[2 * j].x, m_points[2 * j - 1].y);
    replaceStorage(s, n | kOrthoBit | (xFirst ? kXFirstBit : 0u));
}

bool pointList::isOrthogonal(bool closed) const
{
    const unsigned n = count();
    if (closed && n % 2 != 0)
        return false;
    auto keepsAxis = [](const Point& a, const Point& b) { return a.x == b.x || a.y == b.y; };
    for (unsigned i = 1; i < n; ++i)
        if (!keepsAxis(vertex(i - 1), vertex(i)))
            return false;
    // An empty closed list passes, and the count test keeps vertex(n - 1) from being called on it.
    // Zero-length edges and successive edges in the same direction pass too.
    return !(closed && n > 0) || keepsAxis(vertex(n - 1), vertex(0));
}

// Sums (b.y - a.y) * (b.x + a.x) over the edges, which is twice the area. For (0,0) (4,0) (4,3)
// (0,3) only the right side adds anything, 3 * 8 = 24, giving 12. Converting to double first
// avoids integer overflow.
double pointList::area() const
{
    const unsigned n = count();
    double sum = 0.0;
    for (unsigned i = 0, prev = n - 1; i < n; prev = i++) {
        const Point a = vertex(prev), b = vertex(i);
        sum += (double(b.y) - a.y) * (double(b.x) + a.x);
    }
    return sum / 2;
}

// The closing edge is always included, so two points 5 apart give 10.
int pointList::perimeter() const
{
    const unsigned n = count();
    int sum = 0;
    for (unsigned i = 0, prev = n - 1; i < n; prev = i++)
        sum = detail::wrapAdd(sum, Edge(vertex(prev), vertex(i)).length());
    return sum;
}

bool pointList::isSelfIntersecting(bool closed) const
{
    const unsigned n = count();
    if (n < 3)
        return false;
    std::vector<Point> scratch;
    const Point* v = fullVertices(scratch);
    // Edge i ends at v[i]; edge 0 closes the ring and exists only when closed.
    auto edgeTo = [&](unsigned i) { return Edge(v[i == 0 ? n - 1 : i - 1], v[i]); };
    for (unsigned i = closed ? 0 : 1; i < n; ++i) {
        const Edge a = edgeTo(i);
        // Starting at i + 2 skips the next edge, which shares v[i]. In a closed ring edge 0 and
        // edge n - 1 also share a vertex but are still compared, so this relies on touching not
        // counting as an intersection.
        for (unsigned k = i + 2; k < n; ++k)
            if (a.intersects(edgeTo(k), false))
                return true;
    }
    return false;
}

// Crossings of the horizontal line through p are counted separately on the
// right (edges with an end strictly above p) and on the left (edges with an
// end strictly below p). Inside, both counts are odd; on an edge their
// parities differ. The right count decides; an even right count with an odd
// left one is the boundary, which answers touch.
bool pointList::contains(const Point& p, bool touch) const
{
    const unsigned n = count();
    unsigned right = 0, left = 0;
    Point prev = n ? vertex(n - 1) : Point();
    for (unsigned i = 0; i < n; ++i) {
        const Point cur = vertex(i);
        if (touch && cur == p)
            return true;
        const double xi = detail::wrapSub(cur.x, p.x), yi = detail::wrapSub(cur.y, p.y);
        const double xp = detail::wrapSub(prev.x, p.x), yp = detail::wrapSub(prev.y, p.y);
        // An end level with p counts as neither above nor below, so a chain passing through a
        // vertex at p's height is counted once. It also means yp and yi differ whenever the
        // division is reached.
        const bool above = (yi > 0) != (yp > 0), below = (yi < 0) != (yp < 0);
        if (above || below) {
            const double x = (xi * yp - xp * yi) / (yp - yi);
            right += above && x > 0;
            left += below && x < 0;
        }
        prev = cur;
    }
    if (right % 2)
        return true;
    // For the rectangle (0,0) to (4,3), the point (4,1) has no right crossing and one left, so
    // touch decides. The point (0,1) has one right crossing and has already been accepted,
    // whatever touch says.
    return touch && left % 2;
}

bool pointList::contains(const Rect& r, bool touch) const
{
    const Point corners[4] = {{r.x1, r.y1}, {r.x2, r.y1}, {r.x2, r.y2}, {r.x1, r.y2}};
    // Only corners are tested, so a rectangle that encloses the whole polygon gives false.
    for (const Point& c : corners)
        if (contains(c, touch))
            return true;
    return false;
}

bool pointList::overlaps(const pointList& other, bool touch) const
{
    for (unsigned i = 0, m = other.count(); i < m; ++i)
        if (contains(other.vertex(i), touch))
            return true;
    return false;
}

Point pointList::intersectsAt(const Edge& e, bool closed) const
{
    const unsigned n = count();
    // The first hit in list order wins, which need not be the one nearest to the start of e.
    for (unsigned i = closed ? 0 : 1; i < n; ++i) {
        const Edge s(vertex(i == 0 ? n - 1 : i - 1), vertex(i));
        if (s.intersects(e, true))
            return e.intersectsAt(s);
    }
    return Point();
}

template <typename Real>
void pointList::mapVertices(const affine<Real>& t)
{
    // A general matrix can tilt edges or swap their axes, which the compact form cannot express,
    // so the full vertices are mapped.
    expand();
    const double m0 = t.m0, m1 = t.m1, m2 = t.m2, m3 = t.m3, tx = t.tx, ty = t.ty;
    for (unsigned i = 0, n = count(); i < n; ++i) {
        const double x = m_points[i].x, y = m_points[i].y;
        m_points[i] = Point(truncCoord(m0 * x + m2 * y + tx), truncCoord(m1 * x + m3 * y + ty));
    }
}

void pointList::transform(cdb::transform& t)
{
    // An identity leaves the list untouched, and a compact one stays compact.
    if (!t.updateIdentity())
        mapVertices(t);
}

void pointList::transform(cdb::transform64& t)
{
    if (!t.updateIdentity())
        mapVertices(t);
}

void pointList::scale(double f, int grid)
{
    auto snap = [f, grid](int32_t v) {
        const int32_t w = truncCoord(v * f);
        if (grid == 0)
            return w;
        const double g = grid;
        // With f 1.5 and grid 5, 9 becomes 13.5, is cut to 13, and 13 / 5 + 0.5 = 3.1 gives 3
        // steps, so 15; -9 gives -15.
        return truncCoord(g * std::trunc(w > 0 ? w / g + 0.5 : w / g - 0.5));
    };
    // Scaling treats every coordinate alone and alike, so a compact list needs no expansion: its
    // derived vertices, built from the same coordinates, come out scaled too.
    const unsigned stored = isCompact() ? count() / 2 : count();
    for (unsigned i = 0; i < stored; ++i)
        m_points[i] = Point(snap(m_points[i].x), snap(m_points[i].y));
}

} // namespace cdb
