// The shapes of a multi-part path's parts: an outline for each solid part
// and a row of cut rectangles along every vertical or horizontal segment for
// each cut part.
#include <QLineF>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "db_Mpp.h"
#include "db_Registry.h"

namespace cdb {

namespace {

// Half away from zero, limited to the 32-bit range.
int32_t roundAway(double v)
{
    const double r = std::round(v);
    // The limits are tested before the cast, because converting a double outside the int32_t range
    // is undefined.
    if (r >= 2147483647.0)
        return INT_MAX;
    if (r <= -2147483648.0)
        return INT_MIN;
    return int32_t(r);
}

// Keeps the low 32 bits, so callers can add in 64 bits without signed overflow.
int32_t wrap(int64_t v) { return int32_t(v); }

QPolygon box(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    const int32_t lx = wrap(std::min(x1, x2)), hx = wrap(std::max(x1, x2));
    const int32_t ly = wrap(std::min(y1, y2)), hy = wrap(std::max(y1, y2));
    return QPolygon({QPoint(lx, ly), QPoint(hx, ly), QPoint(hx, hy), QPoint(lx, hy)});
}

QPoint offsetBy(const Point& p, double dx, double dy)
{
    return QPoint(wrap(int64_t(p.x) + roundAway(dx)), wrap(int64_t(p.y) + roundAway(dy)));
}

QPoint rounded(const QPointF& p)
{
    return QPoint(roundAway(p.x()), roundAway(p.y()));
}

struct unitDir {
    double dx, dy;
};

// a and b must differ: equal points would give length 0 and a division by zero, which is why
// solidOutline drops repeated points first.
unitDir directionOf(const Point& a, const Point& b)
{
    const double dx = double(int64_t(b.x) - a.x), dy = double(int64_t(b.y) - a.y);
    const double len = std::hypot(dx, dy);
    return {dx / len, dy / len};
}

// One side of a solid outline: the left side of pts walked in order, at
// distance w, with extension startExt before the first point and endExt
// beyond the last.
void walkSide(const std::vector<Point>& pts, double w, int startExt, int endExt, QPolygon& out)
{
    const size_t n = pts.size();
    for (size_t i = 0; i + 1 < n; ++i) {
        const unitDir d = directionOf(pts[i], pts[i + 1]);
        // The direction turned a quarter to the left: travel along +x gives (0, 1), so a positive
        // w lies on the +y side.
        const double nx = -d.dy, ny = d.dx;
        if (i == 0)
            out << offsetBy(pts[0], -startExt * d.dx + w * nx, -startExt * d.dy + w * ny);
        if (i + 2 == n) {
            out << offsetBy(pts[n - 1], endExt * d.dx + w * nx, endExt * d.dy + w * ny);
            return;
        }
        // The offset lines of both segments, lengthened by w at each end.
        const unitDir d2 = directionOf(pts[i + 1], pts[i + 2]);
        const double nx2 = -d2.dy, ny2 = d2.dx;
        const Point& p = pts[i];
        const Point& q = pts[i + 1];
        const Point& s = pts[i + 2];
        const QLineF l1(QPointF(p.x + w * (nx - d.dx), p.y + w * (ny - d.dy)),
                        QPointF(q.x + w * (nx + d.dx), q.y + w * (ny + d.dy)));
        const QLineF l2(QPointF(q.x + w * (nx2 - d2.dx), q.y + w * (ny2 - d2.dy)),
                        QPointF(s.x + w * (nx2 + d2.dx), s.y + w * (ny2 + d2.dy)));
        QPointF cross;
        // A crossing within the lengthened lines gives a mitred corner. On the outer side of a
        // turn sharper than 90 degrees it lies past their ends, so two points cut the corner off.
        // Parallel segments have no crossing, and the outline goes through the centre point
        // itself.
        switch (l1.intersects(l2, &cross)) {
        case QLineF::BoundedIntersection:
            out << rounded(cross);
            break;
        case QLineF::UnboundedIntersection:
            out << rounded(l1.p2()) << rounded(l2.p1());
            break;
        default:
            out << offsetBy(q, w * nx, w * ny) << QPoint(q.x, q.y) << offsetBy(q, w * nx2, w * ny2);
        }
    }
}

QPolygon solidOutline(const Point* pts, int32_t n, const mppLayer& part)
{
    Rect r;
    if (straightPartBox(pts, n, part, r))
        return box(r.x1, r.y1, r.x2, r.y2);
    const int64_t h = part.m_width / 2, off = part.m_offset;
    // Points equal to the one before them are passed over.
    std::vector<Point> line;
    for (int32_t i = 0; i < n; ++i)
        if (line.empty() || pts[i] != line.back())
            line.push_back(pts[i]);
    QPolygon out;
    if (line.size() < 2)
        return out;
    // Walking the left side forwards and the right side backwards closes the ring; the reversal
    // also swaps the extensions. Width 10 and offset 2 give distances 5 + 2 = 7 on the left and 5
    // - 2 = 3 on the right.
    walkSide(line, double(h + off), part.m_beginExt, part.m_endExt, out);
    std::reverse(line.begin(), line.end());
    walkSide(line, double(h - off), part.m_endExt, part.m_beginExt, out);
    return out;
}

// The cuts of one cut part along every vertical or horizontal segment.
void cutRows(const Point* pts, int32_t n, const mppLayer& part, int gridX, int gridY, mpp::partShapes& out)
{
    const int64_t l = part.m_length, s = part.m_space, pitch = s + l;
    const int64_t h = part.m_width / 2, off = part.m_offset, b = part.m_beginExt, e = part.m_endExt;
    if (pitch <= 0) {
        // No pitch to count cuts by: nothing is made rather than dividing
        // by zero or stepping backwards.
        db::error("MPP cut layer %d has space %d and length %d: no cuts made\n", part.m_layer, part.m_space,
                  part.m_length);
        return;
    }
    for (int32_t k = 1; k < n; ++k) {
        const Point& a = pts[k - 1];
        const Point& z = pts[k];
        const bool vertical = a.x == z.x;
        if (!vertical && a.y != z.y)
            continue; // diagonal segments get no cuts
        const bool first = k == 1, last = k == n - 1;
        const int64_t grid = vertical ? gridY : gridX;
        const int64_t from = vertical ? a.y : a.x, to = vertical ? z.y : z.x;
        const int64_t sigma = to > from ? 1 : -1;
        int64_t span = std::llabs(to - from);
        if (first)
            span += b;
        if (last)
            span += e;
        const double len = double(std::max<int64_t>(0, span));
        // count whole pitches fit, and g is the space if count + 1 cuts shared the length. g is
        // below s, so the step exceeds the pitch only when rounding to the grid lifts the gap
        // above s. Length 10, space 9, grid 5 and len 94 give count 4, g 8, gap 10, step 20 and
        // rest 14.
        int64_t count = int64_t(len / double(pitch));
        const int64_t g = int64_t(std::floor(len / double(count + 1) - double(l)));
        const int64_t gap = int64_t(roundAway(double(g) / double(grid))) * grid;
        const int64_t step = std::max(gap, s) + l;
        int64_t rest = int64_t(len - double(count * step));
        // A gap rounded up can make the steps overrun: for the same part and len 398, 20 steps
        // need 400, so count drops to 19 and rest becomes 18.
        while (rest < 0) {
            --count;
            rest = int64_t(len - double(count * step));
        }
        // Only the last segment adds a cut for its far end, so even one shorter than a pitch gets
        // that single cut.
        const int64_t cuts = count + (last ? 1 : 0);
        if (cuts <= 0)
            continue;
        // m is half the rest in grid steps, rounded. A path of one segment halves the margin again
        // when m is even; for an odd m the half would fall off the grid.
        const int64_t m = int64_t(double(rest / 2) / double(grid) + (rest >= 2 ? 0.5 : -0.5));
        const int64_t wholeMargin = m * grid;
        const int64_t margin = first && last && m % 2 == 0 ? wholeMargin >> 1 : wholeMargin;
        int64_t c = from - (first ? sigma * b : 0);
        for (int64_t i = 0; i < cuts; ++i) {
            // The margin widens the first gap only, and the last cut is pinned to the extended
            // end, so the final gap takes up what remains. For one segment of len 94 from 0
            // without extensions, m is 1 and the centres are 0, 25, 45, 65 and 94.
            if (i == 1)
                c += sigma * margin;
            if (i == cuts - 1 && last)
                c = to + sigma * e;
            const int64_t lo = c - l / 2, hi = c + l / 2;
            // Left of travel is -x going up and +y going right, hence the opposite signs of the
            // offset.
            if (vertical)
                out.append({box(a.x - h - sigma * off, lo, a.x + h - sigma * off, hi), part.m_layer});
            else
                out.append({box(lo, a.y - h + sigma * off, hi, a.y + h + sigma * off), part.m_layer});
            c += sigma * step;
        }
    }
}

} // namespace

mpp::partShapes* mpp::createPolygons(int gridX, int gridY) const
{
    auto* out = new partShapes;
    // The result here is one empty polygon with layer -1, not an empty list.
    if (m_nPoints < 2) {
        out->append({QPolygon(), short(-1)});
        return out;
    }
    // cutRows divides by the grid, so it must be at least 1.
    gridX = std::max(gridX, 1);
    gridY = std::max(gridY, 1);
    for (unsigned i = 0; i < m_numLayers; ++i) {
        const mppLayer& part = m_layers[i];
        if (part.m_space == 0) {
            QPolygon outline = solidOutline(m_points, m_nPoints, part);
            if (!outline.isEmpty())
                out->append({outline, part.m_layer});
        } else {
            cutRows(m_points, m_nPoints, part, gridX, gridY, *out);
        }
    }
    return out;
}

} // namespace cdb
