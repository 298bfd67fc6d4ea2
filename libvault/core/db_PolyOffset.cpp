#include "db_PolyOffset.h"

#include <QLineF>
#include <QPointF>

#include <algorithm>
#include <cmath>

namespace cdb {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;
// Angles within a thousandth of a radian of a full turn count as a full turn.
constexpr double kNearlyTwoPi = 6.282185307179586;
constexpr double kDegToRad = 0.017453292519943295;

// The geometry of corner q between its neighbours p (before) and r (after).
struct Corner {
    QPointF q;
    double turn;    // < 0: right turn (concave corner of a counter-clockwise ring)
    double angle;   // corner angle A, radians, corrected for right turns
    QLineF toNext;  // L1 = q -> r
    QLineF toPrev;  // L2 = q -> p
    QPointF mid;    // M: midpoint of the points at the shorter edge length on both edges
    double bisectorLength; // |q -> M|

    Corner(const Point& p, const Point& q_, const Point& r)
        : q(q_.x, q_.y), toNext(q, QPointF(r.x, r.y)), toPrev(q, QPointF(p.x, p.y))
    {
        turn = (double(q_.x) - p.x) * (double(r.y) - p.y) - (double(q_.y) - p.y) * (double(r.x) - p.x);
        angle = toPrev.angleTo(toNext) * kPi / 180;
        if (turn < 0 && angle > kHalfPi) {
            angle -= kHalfPi;
            if (angle * 180 / kPi == 180)
                angle -= kHalfPi;
        }
        const double s = std::min(toNext.length(), toPrev.length());
        const QPointF t1 = along(toNext, s), t2 = along(toPrev, s);
        mid = (t1 + t2) / 2;
        bisectorLength = QLineF(q, mid).length();
    }

    // The point at distance d from q along line l (which starts at q).
    QPointF along(const QLineF& l, double d) const { return q + (d / l.length()) * (l.p2() - q); }
    // The point at distance d from q along the bisector (negative: backwards).
    QPointF onBisector(double d) const { return q + (d / bisectorLength) * (mid - q); }
};

Point truncPoint(const QPointF& p)
{
    return Point(truncCoord(p.x()), truncCoord(p.y()));
}

// Angle of the direction centre -> to, in radians, measured as Qt measures
// the angle from that line to the positive x direction.
double directionAngle(const QPointF& centre, const QPointF& to)
{
    return QLineF(centre, to).angleTo(QLineF(centre, centre + QPointF(10, 0))) * kDegToRad;
}

// Appends arc points to a polygon sized up front, growing it only if the
// estimate was short.
class arcWriter : public arcSink {
public:
    explicit arcWriter(QPolygon& out) : m_out(out) {}
    void point(const Point& p)
    {
        if (m_used < m_out.size())
            m_out[m_used] = QPoint(p.x, p.y);
        else
            m_out.append(QPoint(p.x, p.y));
        ++m_used;
    }
    void arcPoint(const QPointF& c, double radius, double a) override
    {
        point(Point(truncCoord(c.x() + radius * std::cos(a)), truncCoord(c.y() + radius * std::sin(a))));
    }
    void finish() { m_out.resize(m_used); }

private:
    QPolygon& m_out;
    qsizetype m_used = 0;
};

// A step that does not advance would never end the arc: emit its first point only.
bool advances(double step)
{
    return step > 0 && std::isfinite(step);
}

void ascendingArc(arcSink& w, const QPointF& c, double radius, double a1, double a2, double step)
{
    if (a2 > a1) {
        double a = a1;
        do {
            w.arcPoint(c, radius, a);
            a += step;
        } while (advances(step) && a <= a2);
    } else if (a2 >= std::fabs(a1 - kTwoPi)) {
        // Across angle 0.
        double a = a1;
        do {
            w.arcPoint(c, radius, a);
            a += step;
        } while (advances(step) && a2 >= std::fabs(a - kTwoPi));
    }
}

void descendingFrom(arcSink& w, const QPointF& c, double radius, double from, double to, double step)
{
    double a = from;
    do {
        w.arcPoint(c, radius, a);
        a -= step;
    } while (advances(step) && a >= to);
}

void descendingArc(arcSink& w, const QPointF& c, double radius, double a1, double a2, double step)
{
    if (a2 <= a1) {
        descendingFrom(w, c, radius, a1, a2, step);
    } else if (a2 > kNearlyTwoPi) {
        a2 -= kTwoPi;
        if (a1 >= a2)
            descendingFrom(w, c, radius, a1, a2, step);
    } else if (a1 == 0 && a2 <= kTwoPi) {
        descendingFrom(w, c, radius, kTwoPi, a2, step);
    }
}

// The fillet of radius r at a corner: the circle's centre on the bisector,
// the angles of the tangent points on the incoming (a1) and outgoing (a2)
// edge, and the step over the corner angle.
struct filletArc {
    QPointF centre;
    double radius;
    double a1;
    double a2;
    double step;

    filletArc(const Corner& c, double r, int segments) : radius(r)
    {
        const double h = c.angle / 2;
        const double t = r / std::tan(h);
        const QPointF tp1 = c.along(c.toNext, t), tp2 = c.along(c.toPrev, t);
        centre = c.onBisector(r / std::sin(h));
        a1 = directionAngle(centre, tp2);
        if (a1 >= kNearlyTwoPi)
            a1 -= kTwoPi;
        if (a1 < 0.001)
            a1 = 0;
        a2 = directionAngle(centre, tp1);
        if (a2 > kNearlyTwoPi)
            a2 -= kTwoPi;
        if (a2 < 0.001)
            a2 = kTwoPi;
        step = c.angle / segments;
    }

    // Convex corners run counter-clockwise about the centre, concave ones
    // clockwise.
    void sample(arcSink& w, bool concave) const
    {
        if (concave)
            descendingArc(w, centre, radius, a1, a2, step);
        else
            ascendingArc(w, centre, radius, a1, a2, step);
    }
};

} // namespace

void filletCorner(const Point& p, const Point& q, const Point& r, int concaveRadius, int convexRadius,
                  int segments, arcSink& sink)
{
    const Corner c(p, q, r);
    const bool concave = c.turn < 0;
    filletArc(c, concave ? concaveRadius : convexRadius, std::max(segments, 1)).sample(sink, concave);
}

void reorder_polygon(std::vector<Point>& P)
{
    if (P.size() < 2)
        return;
    const auto lowest = std::min_element(P.begin(), P.end(), [](const Point& a, const Point& b) {
        return a.y < b.y || (a.y == b.y && a.x < b.x);
    });
    std::rotate(P.begin(), lowest, P.end());
}

std::vector<Point> minkowski_sum(std::vector<Point> P, std::vector<Point> Q)
{
    std::vector<Point> result;
    if (P.empty() || Q.empty())
        return result;
    reorder_polygon(P);
    reorder_polygon(Q);
    for (std::vector<Point>* poly : {&P, &Q}) {
        const Point first = (*poly)[0], second = (*poly)[poly->size() > 1 ? 1 : 0];
        poly->push_back(first);
        poly->push_back(second);
    }
    const size_t pEnd = P.size() - 2, qEnd = Q.size() - 2;
    result.reserve(pEnd + qEnd);
    size_t i = 0, j = 0;
    while (i < pEnd || j < qEnd) {
        result.push_back(P[i] + Q[j]);
        const Vector a = P[i + 1] - P[i], b = Q[j + 1] - Q[j];
        const double cross = a.dx * b.dy - a.dy * b.dx;
        const bool advanceP = cross >= 0 && i < pEnd, advanceQ = cross <= 0 && j < qEnd;
        i += advanceP;
        j += advanceQ;
        // Input that is not convex and counter-clockwise can stall the merge:
        // finish the polygon that is left.
        if (!advanceP && !advanceQ)
            (i < pEnd ? i : j)++;
    }
    return result;
}

Point* sizePoly(const Point* pts, unsigned& n, int amount)
{
    Point* out = new Point[n];
    for (unsigned k = 0; k < n; ++k) {
        const Corner c(pts[k], pts[(k + 1) % n], pts[(k + 2) % n]);
        const double d = amount / std::sin(c.angle / 2);
        out[k] = truncPoint(c.onBisector(c.turn < 0 ? d : -d));
    }
    return out;
}

void roundPoly(QPolygon& in, QPolygon& out, int concaveRadius, int convexRadius, int segments, bool grow)
{
    const unsigned n = unsigned(in.size());
    segments = std::max(segments, 1);
    out.resize(qsizetype(2) * segments * (n + 1));
    arcWriter w(out);
    auto vertex = [&](unsigned i) { return Point(in[i % n].x(), in[i % n].y()); };
    for (unsigned k = 0; k < n; ++k) {
        const Corner c(vertex(k), vertex(k + 1), vertex(k + 2));
        const bool concave = c.turn < 0;
        const filletArc f(c, concave ? concaveRadius : convexRadius, segments);
        if (grow && concave)
            w.point(truncPoint(f.centre));
        else if (grow)
            ascendingArc(w, c.q, convexRadius, f.a1, f.a2, f.step);
        else
            f.sample(w, concave);
    }
    w.finish();
}

} // namespace cdb
