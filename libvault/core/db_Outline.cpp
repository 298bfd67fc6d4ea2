#include "db_Outline.h"

#include "db_EdgeF.h"
#include "db_PolyOffset.h"
#include "db_Segment.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace cdb {

namespace {

constexpr double s_roundStep = 0.098174770421875; // a 32nd of a turn
constexpr double s_quarterTurn = 1.57079632675;

Point* toArray(const std::vector<Point>& pts, unsigned& n)
{
    n = unsigned(pts.size());
    Point* out = new Point[pts.size()];
    std::copy(pts.begin(), pts.end(), out);
    return out;
}

Vector operator*(double f, const Vector& v)
{
    return {f * v.dx, f * v.dy};
}

Vector operator+(const Vector& a, const Vector& b)
{
    return {a.dx + b.dx, a.dy + b.dy};
}

Vector operator-(const Vector& a, const Vector& b)
{
    return {a.dx - b.dx, a.dy - b.dy};
}

// Unit direction of a -> b and its left normal.
struct frame {
    Vector d;
    Vector n;
};

frame frameOf(const Point& a, const Point& b)
{
    const Vector v = b - a;
    const double len = std::hypot(v.dx, v.dy);
    const Vector d{v.dx / len, v.dy / len};
    return {d, {-d.dy, d.dx}};
}

// The outline of a single point: a circle, an octagon or a box.
std::vector<Point> pointOutline(const Point& c, int width, signed char style, int beginExt, int endExt)
{
    const int hwi = width / 2;
    std::vector<Point> out;
    if (style == 1) {
        out.push_back({truncCoord(double(c.x) + hwi), c.y});
        for (int k = 1; k < 16; ++k) {
            const double t = k * 3.1415926535 * 0.0625, s = std::sin(t), co = std::cos(t);
            out.push_back({truncCoord(c.x + hwi - 2.0 * hwi * s * s), truncCoord(c.y + 2.0 * hwi * s * co)});
        }
        return out;
    }
    if (style == 8) {
        const int d = int(std::ceil(width / 1.41421356237)) - hwi;
        const std::vector<Point> octagon{{hwi, d}, {d, hwi}, {-d, hwi}, {-hwi, d},
                                         {-hwi, -d}, {-d, -hwi}, {d, -hwi}, {hwi, -d}};
        return minkowski_sum(octagon, {c});
    }
    return {{c.x - beginExt, c.y - hwi}, {c.x + endExt, c.y - hwi}, {c.x + endExt, c.y + hwi}, {c.x - beginExt, c.y + hwi}};
}

// A vertical or horizontal two-point line as an integer box, counter-clockwise
// from its lower-left corner.
std::vector<Point> straightBox(const Point& a, const Point& b, int hwi, int beginExt, int endExt, int offset)
{
    int x1, y1, x2, y2;
    if (a.x == b.x) {
        const int shift = a.y < b.y ? -offset : offset;
        x1 = a.x - hwi + shift;
        x2 = a.x + hwi + shift;
        y1 = a.y < b.y ? a.y - beginExt : b.y - endExt;
        y2 = a.y < b.y ? b.y + endExt : a.y + beginExt;
    } else {
        const int shift = a.x < b.x ? offset : -offset;
        y1 = a.y - hwi + shift;
        y2 = a.y + hwi + shift;
        x1 = a.x < b.x ? a.x - beginExt : b.x - endExt;
        x2 = a.x < b.x ? b.x + endExt : a.x + beginExt;
    }
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
}

// One side of the general outline: the cap at the pass's first point, the
// joins at the interior points and the cap at its last point. `side` is the
// distance of this side from the centre line; `first` and `last` are the
// extensions at the pass's own start and end.
class sidePass {
public:
    sidePass(std::vector<Point>& out, double hw, double side, signed char style)
        : m_out(out), m_hw(hw), m_side(side), m_style(style)
    {
    }

    void run(const std::vector<Point>& pts, bool forward, int first, int last)
    {
        const size_t n = pts.size();
        auto at = [&](size_t k) -> const Point& { return forward ? pts[k] : pts[n - 1 - k]; };
        startCap(at(0), frameOf(at(0), at(1)), first);
        for (size_t k = 1; k + 1 < n; ++k)
            join(at(k - 1), at(k), at(k + 1));
        endCap(at(n - 1), frameOf(at(n - 2), at(n - 1)), last);
    }

private:
    void startCap(const Point& p, const frame& f, int ext)
    {
        if (m_style == 1) {
            for (double a = 0; a <= s_quarterTurn; a += s_roundStep)
                m_out.push_back(p + (std::sin(a) * ext * f.n - std::cos(a) * m_hw * f.d));
        } else if (m_style == 8) {
            m_out.push_back(p + (-double(ext) * f.d + (m_hw / 2.5) * f.n));
            m_out.push_back(p + (-0.4 * ext * f.d + m_hw * f.n));
        } else {
            m_out.push_back(p + (-double(ext) * f.d + m_side * f.n));
        }
    }

    void endCap(const Point& p, const frame& f, int ext)
    {
        if (m_style == 1) {
            for (double a = 0; a <= s_quarterTurn; a += s_roundStep)
                m_out.push_back(p + (std::cos(a) * ext * f.n + std::sin(a) * m_hw * f.d));
        } else if (m_style == 8) {
            m_out.push_back(p + (0.4 * ext * f.d + m_hw * f.n));
            m_out.push_back(p + (double(ext) * f.d + (m_hw / 2.5) * f.n));
        } else {
            m_out.push_back(p + (double(ext) * f.d + m_side * f.n));
        }
    }

    // The offset lines of the two segments, each lengthened by the side
    // distance at both ends, meet in the mitre point or, for a sharp outer
    // corner, are cut square.
    void join(const Point& q, const Point& p, const Point& s)
    {
        const frame in = frameOf(q, p), out = frameOf(p, s);
        const double w = m_side;
        const Point farEnd = p + w * (in.n + in.d);
        const Point nearEnd = p + w * (out.n - out.d);
        const EdgeF e1(PointF(q + w * (in.n - in.d)), PointF(farEnd));
        const EdgeF e2(PointF(nearEnd), PointF(s + w * (out.n + out.d)));
        PointF cut;
        switch (e1.intersects(e2, cut)) {
        case 1:
            m_out.push_back(Point(cut));
            break;
        case 2:
            m_out.push_back(farEnd);
            m_out.push_back(nearEnd);
            break;
        default:
            if (e1.parallel(e2)) {
                m_out.push_back(p + (m_hw * in.d + w * in.n));
                m_out.push_back(p + (m_hw * in.d + w * out.n));
            } else {
                m_out.push_back(p + w * in.n);
                m_out.push_back(p);
                m_out.push_back(p + w * out.n);
            }
        }
    }

    std::vector<Point>& m_out;
    double m_hw;
    double m_side;
    signed char m_style;
};

void normaliseRing(std::vector<Point>& ring)
{
    double sum = 0;
    for (size_t j = 0, prev = ring.size() - 1; j < ring.size(); prev = j++)
        sum += (double(ring[j].y) - ring[prev].y) * (double(ring[j].x) + ring[prev].x);
    if (sum < 0)
        std::reverse(ring.begin(), ring.end());
    size_t low = 0;
    for (size_t j = 1; j < ring.size(); ++j)
        if (ring[j].x < ring[low].x || (ring[j].x == ring[low].x && ring[j].y < ring[low].y))
            low = j;
    std::rotate(ring.begin(), ring.begin() + ptrdiff_t(low), ring.end());
}

} // namespace

Point* createPathPolygon(Point* centre, unsigned& n, int width, signed char style, int beginExt, int endExt,
                         int offset, bool normalise)
{
    if (n == 0)
        return nullptr;
    std::vector<Point> pts;
    pts.reserve(n);
    for (unsigned i = 0; i < n; ++i)
        if (pts.empty() || centre[i] != pts.back())
            pts.push_back(centre[i]);
    if (style == 0)
        beginExt = endExt = 0;

    if (pts.size() == 1)
        return toArray(pointOutline(pts[0], width, style, beginExt, endExt), n);
    const Point& a = pts[0];
    const Point& b = pts[1];
    if (pts.size() == 2 && style != 1 && style != 8 && (a.x == b.x || a.y == b.y))
        return toArray(straightBox(a, b, width / 2, beginExt, endExt, offset), n);

    const double hw = 0.5 * width;
    const size_t perPoint = style == 1 ? 64 : style == 8 ? 8 : 4;
    std::vector<Point> outline;
    outline.reserve(perPoint * pts.size());
    sidePass(outline, hw, hw + offset, style).run(pts, true, beginExt, endExt);
    sidePass(outline, hw, hw - offset, style).run(pts, false, endExt, beginExt);
    if (normalise)
        normaliseRing(outline);
    return toArray(outline, n);
}

Point* createPolygon(Point* centre, unsigned& n, int width, signed char style, int beginExt, int endExt,
                     bool normalise)
{
    return createPathPolygon(centre, n, width, style, beginExt, endExt, 0, normalise);
}

namespace {

Point* outlineOfPolygon(const QPolygon& line, unsigned& n, int width, signed char style, int beginExt, int endExt,
                        bool normalise)
{
    std::vector<Point> centre;
    for (unsigned i = 0; i < n; ++i)
        centre.push_back(Point(line[int(i)].x(), line[int(i)].y()));
    return createPathPolygon(centre.data(), n, width, style, beginExt, endExt, 0, normalise);
}

} // namespace

void createPolygon(unsigned& n, QPolygon& line, int width, signed char style, int beginExt, int endExt,
                   bool normalise)
{
    if (n == 0)
        return;
    Point* outline = outlineOfPolygon(line, n, width, style, beginExt, endExt, normalise);
    line.resize(int(n));
    for (unsigned i = 0; i < n; ++i)
        line[int(i)] = QPoint(outline[i].x, outline[i].y);
    delete[] outline;
}

Point* createPolygon(QPolygon& line, int width, signed char style, int beginExt, int endExt, unsigned& n,
                     bool normalise)
{
    if (n == 0)
        return nullptr;
    return outlineOfPolygon(line, n, width, style, beginExt, endExt, normalise);
}

// ---- stretching ----------------------------------------------------------------

namespace {

constexpr double s_verticalSlope = 2147483647.0;

// An edge next to the moved one, as the stretch rules see it.
struct neighbour {
    Point a, b;
    bool exists = false;

    bool degenerate() const { return !exists || a == b; }
    bool vertical() const { return !degenerate() && a.x == b.x; }
    bool horizontal() const { return !degenerate() && a.y == b.y; }
    bool diagonal() const { return !degenerate() && std::llabs(int64_t(b.x) - a.x) == std::llabs(int64_t(b.y) - a.y); }
};

double outlineSlopeOf(const Point& a, const Point& b)
{
    if (a.x == b.x)
        return s_verticalSlope;
    return double((int64_t(b.y) - a.y) / (int64_t(b.x) - a.x));
}

int outlineInterceptOf(const Point& p, double slope)
{
    return truncCoord(p.y - slope * p.x);
}

bool sameEdge(const Point& a, const Point& b, const segment& s)
{
    return (a == s.m_p1 && b == s.m_p2) || (a == s.m_p2 && b == s.m_p1);
}

// With keep45, an end whose neighbour runs at 45 degrees slides along it to
// the edge's new abscissa (vertical edge) or ordinate (horizontal edge).
void slideAlong45(Point& end, const neighbour& nb, const Point& delta, bool vertical)
{
    if (!nb.diagonal())
        return;
    const double slope = outlineSlopeOf(nb.a, nb.b);
    const int c = outlineInterceptOf(nb.a, slope);
    if (vertical)
        end.y = truncCoord(slope * (double(end.x) + delta.x) + c);
    else
        end.x = truncCoord((double(end.y) + delta.y - c) / slope);
}

// A 45-degree edge with keep45: each end follows its neighbour's direction.
void followNeighbour(Point& end, const neighbour& nb, const Point& delta)
{
    if (nb.vertical()) {
        end.y += delta.y;
    } else if (nb.horizontal()) {
        end.x += delta.x;
    } else if (nb.diagonal()) {
        end.x += delta.x;
        end.y += delta.y;
    }
}

// Moves the edge a -> b (a before b in list order) with neighbours before and
// after. freeA / freeB mark an end of an open list without a neighbour of its
// own. delta's zero components may be filled in for the rest of the call.
void moveEdge(Point& a, Point& b, const neighbour& before, const neighbour& after, Point& delta, bool keep45,
              bool freeA, bool freeB)
{
    // An edge of no length is neither vertical nor horizontal: it moves by
    // the whole (filled-in) delta like a slanted one. Held still, it would
    // keep matching the edge that addPoints puts after it.
    if (a.x == b.x && a.y != b.y) {
        if (keep45) {
            slideAlong45(a, before, delta, true);
            slideAlong45(b, after, delta, true);
        }
        a.x += delta.x;
        b.x += delta.x;
        return;
    }
    if (a.y == b.y && a.x != b.x) {
        if (keep45) {
            slideAlong45(a, before, delta, false);
            slideAlong45(b, after, delta, false);
        }
        a.y += delta.y;
        b.y += delta.y;
        return;
    }
    const double slope = outlineSlopeOf(a, b);
    if (delta.x == 0)
        delta.x = slope >= 0 ? -delta.y : delta.y;
    if (delta.y == 0)
        delta.y = slope >= 0 ? -delta.x : delta.x;
    const bool diagonal = a != b && std::llabs(int64_t(b.x) - a.x) == std::llabs(int64_t(b.y) - a.y);
    if (!keep45 || !diagonal) {
        a += delta;
        b += delta;
        return;
    }
    // A free end moves with its partner: along the partner's vertical or
    // horizontal neighbour both ends meet the shifted line of the edge.
    const int c = outlineInterceptOf(a, slope);
    auto moveWithPartner = [&](const neighbour& partnerNeighbour, Point& partner) {
        if (partnerNeighbour.vertical()) {
            a.y = truncCoord(slope * (double(a.x) - delta.x) + c);
            b.y = truncCoord(slope * (double(b.x) - delta.x) + c);
        } else if (partnerNeighbour.horizontal()) {
            a.x = truncCoord((double(a.y) - delta.y - c) / slope);
            b.x = truncCoord((double(b.y) - delta.y - c) / slope);
        } else {
            followNeighbour(partner, partnerNeighbour, delta);
        }
    };
    if (freeA && freeB)
        return; // neither end has a neighbour to follow
    if (freeA)
        moveWithPartner(after, b);
    else if (freeB)
        moveWithPartner(before, a);
    else {
        followNeighbour(a, before, delta);
        followNeighbour(b, after, delta);
    }
}

} // namespace

void stretchPathEdge(Point*& pts, unsigned& n, unsigned& i, Point& delta, bool keep45, bool addPoints)
{
    if (addPoints && (i == n - 1 || i == 1)) {
        // The moved end edge stays joined to the old end by a new edge.
        const bool atEnd = i == n - 1, atStart = i == 1;
        const unsigned grown = n + (atEnd ? 1 : 0) + (atStart ? 1 : 0);
        Point* next = new Point[grown];
        unsigned k = 0;
        if (atStart)
            next[k++] = pts[0];
        for (unsigned j = 0; j < n; ++j)
            next[k++] = pts[j];
        if (atEnd)
            next[k++] = pts[n - 1];
        delete[] pts;
        pts = next;
        n = grown;
        if (atStart)
            ++i;
    }
    neighbour before, after;
    if (i >= 2)
        before = {pts[i - 1], pts[i - 2], true};
    if (i + 1 < n)
        after = {pts[i], pts[i + 1], true};
    moveEdge(pts[i - 1], pts[i], before, after, delta, keep45, i == 1, i == n - 1);
}

bool stretchPathPts(Point*& pts, unsigned& n, Point delta, segment* seg, bool keep45, bool addPoints)
{
    if (!seg || (delta.x == 0 && delta.y == 0))
        return true;
    if (n < 2)
        return false;
    bool matched = false;
    for (unsigned i = 1; i < n; ++i) {
        if (!sameEdge(pts[i - 1], pts[i], *seg))
            continue;
        matched = true;
        stretchPathEdge(pts, n, i, delta, keep45, addPoints);
    }
    return matched;
}

bool stretchPolyPts(Point* pts, unsigned n, Point delta, segment* seg, bool keep45)
{
    if (!seg || (delta.x == 0 && delta.y == 0))
        return true;
    if (n < 2)
        return false;
    bool matched = false;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned prev = (i + n - 1) % n;
        if (!sameEdge(pts[prev], pts[i], *seg))
            continue;
        matched = true;
        const neighbour before{pts[prev], pts[(prev + n - 1) % n], true};
        const neighbour after{pts[i], pts[(i + 1) % n], true};
        const bool straight = (pts[prev].x == pts[i].x) != (pts[prev].y == pts[i].y);
        moveEdge(pts[prev], pts[i], before, after, delta, keep45, false, false);
        if (straight)
            return true;
    }
    return matched;
}

} // namespace cdb
