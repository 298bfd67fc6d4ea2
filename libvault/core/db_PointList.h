#pragma once

// The vertex storage of a polygon: an owned array of points and a count word.
// Bits 0-25 of the count word hold the vertex count n, bit 31 marks the
// compact orthogonal form (made only by makeOrtho) and bit 30 its x-first
// mode. The compact form stores every other vertex, S[0..n/2-1]: v[2j] = S[j],
// and v[2j+1] = (S[j+1].x, S[j].y) with x-first, (S[j].x, S[j+1].y) without.
// Measurements and tests work on both forms; the editing operations and
// transform() first expand a compact list to the full form.
// The list is a ring; operations taking a `closed` flag also walk open chains.

#include "db_Edge.h"
#include "db_Point.h"
#include "db_Rect.h"
#include "db_Transform.h"
#include "db_Transform64.h"

#include <cstdint>
#include <vector>

namespace cdb {

class pointList {
public:
    static constexpr uint32_t kCountMask = 0x03FFFFFFu;
    static constexpr uint32_t kXFirstBit = 0x40000000u;
    static constexpr uint32_t kOrthoBit = 0x80000000u;

    pointList() = default;
    // The list of a cell view's figure: arrays of one to 16 points come from
    // the object allocator, whose blocks carry no header, so the list must
    // not outlive that allocator (as its figure cannot). Other lists draw on
    // new[].
    struct figureStorage {};
    explicit pointList(figureStorage) : m_figureStorage(true) {}
    // With compress and n > 2 the ring is compacted counter-clockwise from its
    // lowest vertex; the count may drop to 0.
    pointList(const Point* pts, unsigned n, bool compress);
    pointList(const int* xs, const int* ys, unsigned n, bool compress);
    // A copy draws on new[]; an assigned copy keeps this list's storage.
    // Moving hands the array over together with where it came from.
    pointList(const pointList& other);
    pointList(pointList&& other) noexcept;
    pointList& operator=(const pointList& other);
    pointList& operator=(pointList&& other) noexcept;
    ~pointList();

    unsigned count() const { return m_count & kCountMask; }
    uint32_t countWord() const { return m_count; }
    bool isCompact() const { return (m_count & kOrthoBit) != 0; }
    bool isXFirst() const { return (m_count & kXFirstBit) != 0; }
    // The stored points: n vertices, or n/2 in the compact form.
    const Point* points() const { return m_points; }
    // Vertex i (0 <= i < count()) in either form.
    Point vertex(unsigned i) const
    {
        if (!isCompact())
            return m_points[i];
        const unsigned m = count() / 2, j = i / 2;
        if ((i & 1) == 0)
            return m_points[j];
        const Point& a = m_points[j];
        const Point& b = m_points[j + 1 == m ? 0 : j + 1];
        return isXFirst() ? Point(b.x, a.y) : Point(a.x, b.y);
    }

    // Storage. The array is reused when the vertex count does not change.
    void setPtlist(const Point* pts, unsigned n, bool compress);
    void setPtlist(const int* xs, const int* ys, unsigned n, bool compress);
    // The four corners, counter-clockwise from the lower left.
    void setPtlist(const Rect& r);
    void append(const Point& p);
    void append(const pointList& other);
    // Compacts a full ring of more than two vertices as the constructors do.
    // The flags are not used.
    void compressPoints(bool& unused1, bool& unused2);
    // Rotates v[0..last-1] so that v[first] comes first; throws when
    // last < first or last exceeds the count.
    void setFirstVertex(int first, int last);

    // Converts a full list of an even count n >= 2 into the compact form; any
    // other list is left as it is.
    void makeOrtho(bool xFirst);
    // Every edge keeps its x or its y; false for a closed ring of odd count.
    bool isOrthogonal(bool closed) const;

    // Signed area, positive counter-clockwise.
    double area() const;
    // Sum of the edge lengths, each truncated.
    int perimeter() const;
    // A proper crossing between two non-adjacent edges.
    bool isSelfIntersecting(bool closed) const;
    // Ray-crossing containment. On the boundary the answer depends on touch
    // and on where the point lies (see the .cpp).
    bool contains(const Point& p, bool touch) const;
    // Any corner of r contained.
    bool contains(const Rect& r, bool touch) const;
    bool overlaps(const Rect& r, bool touch) const { return contains(r, touch); }
    // Any vertex of other contained; crossings without a contained vertex are
    // not seen.
    bool overlaps(const pointList& other, bool touch) const;
    // Intersection (rule R) of e's line with the first edge that e meets
    // (touching counts); (0, 0) without a hit.
    Point intersectsAt(const Edge& e, bool closed) const;

    // Stores t's identity flag; otherwise maps every vertex (rule T).
    void transform(cdb::transform& t);
    void transform(cdb::transform64& t);
    // Every stored coordinate becomes trunc(v·f), then, with a grid, the
    // nearest multiple of grid with halves away from zero.
    void scale(double f, int grid);

private:
    // The vertices in full form: the stored array, or a decoded copy.
    const Point* fullVertices(std::vector<Point>& scratch) const;
    void expand();
    Point* newPoints(unsigned n) const;
    void replaceStorage(Point* pts, uint32_t countWord);
    void copyIn(const Point* pts, unsigned n);
    void compressStored();
    template <typename Real>
    void mapVertices(const affine<Real>& t);

    Point* m_points = nullptr;
    uint32_t m_count = 0;
    // Small arrays from the object allocator; such an array holds exactly
    // the points the count word stores, which give its size when it goes.
    bool m_figureStorage = false;
};

} // namespace cdb
