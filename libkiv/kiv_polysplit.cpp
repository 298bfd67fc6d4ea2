/*
 * Cuts a polygon in stages that hand over through two members: SplitPoly holds the linked edges,
 * and OnLineEdges points at those lying on the cut. Split classifies the vertices and inserts the
 * crossings, sorts the on-line edges, bridges sources to destinations and walks the resulting
 * rings. Each stage relies on what the one before left behind, so their order is fixed. Break
 * derives an axis-parallel cut from the vertex coordinates, and Divide feeds pieces back into
 * Break.
 */
#include "kiv_polysplit.h"

#include "kiv_exception.h"

#include <QRect>

#include <algorithm>
#include <cmath>

#define POLYSPLIT_ASSERT(cond)                                                       \
    do {                                                                             \
        if (!(cond))                                                                 \
            kivThrowComposed("Assertion failed: ", #cond, "kiv_polysplit", __LINE__); \
    } while (0)

using LineSide = PolySplitter::LineSide;
using PolyEdge = PolySplitter::PolyEdge;

namespace {

// Sign of the cross product of (b - a) and (p - a), with a small dead band so
// that points on the line are recognised despite float rounding.
LineSide sideOf(const QPoint& p, const QLineF& line)
{
    // Integer points and an integer line give a whole number, so the 0.1 band then catches exact
    // hits only. For the line (5,0)-(5,10) the point (0,0) gives -50, which is Left.
    const double d = (p.x() - line.x1()) * (line.y2() - line.y1()) -
                     (p.y() - line.y1()) * (line.x2() - line.x1());
    const float df = float(d);
    if (df < -0.1f)
        return LineSide::Left;
    if (df > 0.1f)
        return LineSide::Right;
    return LineSide::On;
}

// A crossing coordinate truncated toward zero. A crossing that is a whole
// number comes out of the intersection a few ulps off (60 as 59.999...), and
// plain truncation would move it a whole unit and slant the cut.
int truncateCrossing(double v)
{
    // 59.9999999999 becomes 60, while 59.7 gives 59 and -3.5 gives -3. The tolerance grows with v,
    // as its rounding error does.
    const double nearest = std::round(v);
    if (std::fabs(v - nearest) <= 1e-9 * std::max(1.0, std::fabs(v)))
        return int(nearest);
    return int(v);
}

// Dot product with the line's direction, not divided by its length: fit for ordering, but not a
// distance.
double projection(const PolyEdge* e, const QLineF& line)
{
    return (e->Pos.x() - line.x1()) * (line.x2() - line.x1()) +
           (e->Pos.y() - line.y1()) * (line.y2() - line.y1());
}

// The outline passes from left to right here. If one neighbour is on the line too, this end must
// be the farther one along the cut, so SortEdges has to fill LineDist first.
bool isSource(const PolyEdge* e)
{
    const LineSide p = e->PrevEdge->Side;
    const LineSide q = e->NextEdge->Side;
    return (p == LineSide::Left && q == LineSide::Right) ||
           (p == LineSide::Left && q == LineSide::On && e->LineDist > e->NextEdge->LineDist) ||
           (p == LineSide::On && q == LineSide::Right && e->LineDist > e->PrevEdge->LineDist);
}

// Also accepts a vertex with both neighbours on the same side, a tip touching the line, which
// isSource rejects. No combination of sides passes both tests.
bool isDestination(const PolyEdge* e)
{
    const LineSide p = e->PrevEdge->Side;
    const LineSide q = e->NextEdge->Side;
    return (p == LineSide::Right && q == LineSide::Left) ||
           (p == LineSide::On && q == LineSide::Left) ||
           (p == LineSide::Right && q == LineSide::On) ||
           (p == LineSide::Right && q == LineSide::Right) ||
           (p == LineSide::Left && q == LineSide::Left);
}

} // namespace

PolyEdge* PolySplitter::addEdge(const QPoint& pos, LineSide side)
{
    PolyEdge& e = SplitPoly.emplace_back();
    e.Pos = pos;
    e.Side = side;
    return &e;
}

std::vector<QPolygon> PolySplitter::Split(const QPolygon& poly, const QLine& line)
{
    const QLineF lineF(line);
    SplitEdges(poly, lineF);
    SortEdges(lineF);
    SplitPolygon();
    return CollectPolys();
}

void PolySplitter::SplitEdges(const QPolygon& poly, const QLineF& line)
{
    SplitPoly.clear();
    OnLineEdges.clear();

    const int n = int(poly.size());
    for (int i = 0; i < n; ++i) {
        const QPoint& a = poly[i];
        const QPoint& b = poly[(i + 1) % n];
        const LineSide sideA = sideOf(a, line);
        const LineSide sideB = sideOf(b, line);
        PolyEdge* e = addEdge(a, sideA);
        // An end point on the line is left to its own turn as a start, so a crossing is added only
        // between ends strictly on opposite sides.
        if (sideA == LineSide::On) {
            OnLineEdges.push_back(e);
        } else if (sideB != LineSide::On && sideB != sideA) {
            QPointF cut;
            // Both lines count as endless here, so a cut line shorter than the polygon still
            // crosses it.
            const QLineF::IntersectionType res = QLineF(a, b).intersects(line, &cut);
            POLYSPLIT_ASSERT(res != QLineF::NoIntersection);
            const QPoint at(truncateCrossing(cut.x()), truncateCrossing(cut.y()));
            // Marked On without a test, since truncation can move the point off a slanted line.
            OnLineEdges.push_back(addEdge(at, LineSide::On));
        }
    }

    // Linking waits until the crossings are in place too. The modulo closes the ring, and an empty
    // polygon skips the loop.
    const size_t count = SplitPoly.size();
    for (size_t i = 0; i < count; ++i) {
        SplitPoly[i].NextEdge = &SplitPoly[(i + 1) % count];
        SplitPoly[(i + 1) % count].PrevEdge = &SplitPoly[i];
    }
}

void PolySplitter::SortEdges(const QLineF& line)
{
    std::sort(OnLineEdges.begin(), OnLineEdges.end(),
              [&line](const PolyEdge* a, const PolyEdge* b) {
                  return projection(a, line) < projection(b, line);
              });
    if (OnLineEdges.empty())
        return;
    const QPoint first = OnLineEdges[0]->Pos;
    for (size_t k = 1; k < OnLineEdges.size(); ++k) {
        PolyEdge* e = OnLineEdges[k];
        e->LineDist = std::hypot(float(e->Pos.x() - first.x()), float(e->Pos.y() - first.y()));
    }
}

void PolySplitter::SplitPolygon()
{
    PolyEdge* reused = nullptr;
    const size_t count = OnLineEdges.size();
    size_t i = 0;
    while (i < count) {
        // A reused source replaces the search; its destination is then sought from i, just past
        // the previous destination.
        PolyEdge* src = reused;
        reused = nullptr;
        while (!src && i < count) {
            PolyEdge* e = OnLineEdges[i++];
            const LineSide curSide = e->Side;
            POLYSPLIT_ASSERT(curSide == LineSide::On);
            if (isSource(e)) {
                e->IsSource = true;
                src = e;
            }
        }

        PolyEdge* dst = nullptr;
        for (; i < count; ++i) {
            if (isDestination(OnLineEdges[i])) {
                dst = OnLineEdges[i];
                dst->IsTarget = true;
                break;
            }
        }

        if (src && dst) {
            CreateBridge(src, dst);
            VerifyCycles();
            // A source can serve again when the polygon re-enters the line
            // right beside the bridge just made.
            if (src->PrevEdge->PrevEdge->Side == LineSide::Left) {
                // After CreateBridge this is the copy of dst, which took over the left neighbour
                // dst had before, so it can start the next bridge.
                reused = src->PrevEdge;
                reused->IsSource = true;
            } else if (dst->NextEdge->Side == LineSide::Right) {
                reused = dst;
                reused->IsSource = true;
            }
        }
        ++i;
    }
}

// Splits one ring in two. For the square (0,0), (10,0), (10,10), (0,10) cut at x = 5, src is (5,0)
// and dst is (5,10): a leads from (0,0) to dst, and b from (10,10) back to src.
void PolySplitter::CreateBridge(PolyEdge* src, PolyEdge* dst)
{
    PolyEdge* a = &SplitPoly.emplace_back(*src);
    PolyEdge* b = &SplitPoly.emplace_back(*dst);
    a->NextEdge = dst;
    a->PrevEdge = src->PrevEdge;
    b->NextEdge = src;
    b->PrevEdge = dst->PrevEdge;
    // The old neighbour must be redirected before src->PrevEdge is overwritten; the same holds for
    // dst below.
    src->PrevEdge->NextEdge = a;
    src->PrevEdge = b;
    dst->PrevEdge->NextEdge = b;
    dst->PrevEdge = a;
}

// No ring can have more edges than SplitPoly holds, so a longer walk means broken links and throws
// instead of looping forever.
void PolySplitter::VerifyCycles() const
{
    for (const PolyEdge& start : SplitPoly) {
        size_t count = 0;
        const PolyEdge* e = &start;
        do {
            POLYSPLIT_ASSERT(count < SplitPoly.size());
            e = e->NextEdge;
            ++count;
        } while (e != &start);
    }
}

// Seen puts each edge into one piece and is not reset here, so this works once per SplitEdges.
// Creation order makes the piece with the first vertex come first.
std::vector<QPolygon> PolySplitter::CollectPolys()
{
    std::vector<QPolygon> polys;
    for (PolyEdge& start : SplitPoly) {
        if (start.Seen)
            continue;
        QPolygon poly;
        PolyEdge* e = &start;
        do {
            e->Seen = true;
            poly.append(e->Pos);
            e = e->NextEdge;
        } while (e != &start);
        polys.push_back(poly);
    }
    return polys;
}

std::vector<QPolygon> PolySplitter::Break(const QPolygon& poly, int k)
{
    const int n = int(poly.size());
    const QRect box = poly.boundingRect();
    const bool horizontal = box.height() > box.width();

    std::vector<int> coords;
    coords.reserve(size_t(n));
    for (const QPoint& p : poly)
        coords.push_back(horizontal ? p.y() : p.x());
    std::sort(coords.begin(), coords.end());

    // The cut runs through the largest coordinate strictly below the (k+1)-th
    // smallest; when there is none (k out of range, or the k+1 smallest are
    // all equal) there is nothing to cut.
    int c;
    if (k == 0 && n > 0) {
        // The upper median: of six sorted coordinates, the fourth.
        c = coords[size_t(n / 2)];
    } else {
        if (k < 0 || k >= n)
            return {poly};
        // With 0, 0, 10, 10, 20, 20 and k = 4, coords[4] is 20, its first copy is at index 4, and
        // the cut runs through 10.
        const auto first = std::lower_bound(coords.begin(), coords.end(), coords[size_t(k)]);
        if (first == coords.begin())
            return {poly};
        c = *(first - 1);
    }

    // The margin of 5 keeps the line from shrinking to a point when the box is flat.
    const QLine line = horizontal ? QLine(box.left() - 5, c, box.right() + 5, c)
                                  : QLine(c, box.top() - 5, c, box.bottom() + 5);
    return Split(poly, line);
}

std::vector<QPolygon> PolySplitter::Divide(const QPolygon& poly, int k)
{
    std::vector<QPolygon> result;
    QPolygon current = poly;
    // The size test comes last, so even a polygon within the limit goes through Break once.
    do {
        std::vector<QPolygon> parts = Break(current, k);
        if (parts.size() == 1) {
            result.push_back(parts[0]);
            // Emptied so that the check after the loop does not add this piece again.
            current.clear();
            break;
        }
        if (parts.size() == 2) {
            result.push_back(parts[0]);
            current = parts[1];
            // Jumps to the loop test, so parts[1] is broken again only if it has more than k
            // vertices; parts[0] is kept whatever its size.
            continue;
        }
        // Small parts are done; the last large one is broken further and the
        // large ones before it are kept as they are.
        current.clear();
        for (QPolygon& part : parts) {
            if (part.size() < k) {
                result.push_back(part);
            } else {
                if (!current.isEmpty())
                    result.push_back(current);
                current = part;
            }
        }
    } while (current.size() > k);
    if (!current.isEmpty())
        result.push_back(current);
    return result;
}
