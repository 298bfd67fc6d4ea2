/*
 * Bounds, places, copies and stores elliptical arcs held as a centre, two radii, a start angle and
 * a signed sweep in degrees. Angles set by a caller pass through normaliseNew, while transform and
 * Flatten turn them with orientAngles; both routes fold away surplus turns. bBox and createPolygon
 * work from the stored values at each call, so changed angles leave nothing to refresh here.
 */
#include "db_Arc.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <memory>

#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_Group.h"
#include "db_ObjTail.h"
#include "db_Properties.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

constexpr double degree = ellipse::pi / 180;
// Both constants lie just under the exact 2π and π/2, and four quarters make one fullTurn. A
// counter-clockwise arc ending at 90 degrees therefore still meets that quarter point in bBox
// despite rounding.
constexpr double fullTurn = 6.283185307;
constexpr double quarterTurn = 1.57079632675;

// Whole turns beyond ±360 removed; a multiple of one turn keeps one turn.
double foldTurns(double a)
{
    // fmod keeps the sign: 725 gives 5 and -725 gives -5. A zero remainder becomes one signed
    // turn, so a sweep of 720 stays a full ellipse.
    if (a > 360 || a < -360) {
        const double r = std::fmod(a, 360.0);
        return r != 0 ? r : (a > 0 ? 360.0 : -360.0);
    }
    return a;
}

// An orientation turns the angles: quarter turns add to the start, mirrors
// reflect it and reverse the sweep.
void orientAngles(orient_t o, double& start, double& sweep)
{
    switch (o) {
    case R90: start += 90; break;
    case R180: start += 180; break;
    case R270: start += 270; break;
    case MX: start = -start; break;
    case MXR90: start = 90 - start; break;
    case MY: start = 180 - start; break;
    case MYR90: start = 270 - start; break;
    default: break;
    }
    // A mirror swaps clockwise and counter-clockwise. Under MXR90, start 30 and sweep 60 become 60
    // and -60, so the arc runs from 60 down to 0.
    if (o == MX || o == MXR90 || o == MY || o == MYR90)
        sweep = -sweep;
    start = foldTurns(start);
    sweep = foldTurns(sweep);
}

struct extent {
    double lo[2] = {HUGE_VAL, HUGE_VAL};
    double hi[2] = {-HUGE_VAL, -HUGE_VAL};

    void include(double angle, int rx, int ry)
    {
        const double p[2] = {std::trunc(std::cos(angle) * rx), std::trunc(std::sin(angle) * ry)};
        for (int k = 0; k < 2; ++k) {
            lo[k] = std::min(lo[k], p[k]);
            hi[k] = std::max(hi[k], p[k]);
        }
    }
};

int32_t placeCoord(int c, double offset) { return truncCoord(double(c) + offset); }

} // namespace

arc::~arc() = default;

void arc::normaliseNew(double& start, double& sweep)
{
    // This has to precede the folding: a NaN fails both comparisons in foldTurns and would be
    // stored, and fmod turns an infinity into NaN.
    if (!std::isfinite(start))
        start = 0;
    if (!std::isfinite(sweep))
        sweep = 0;
    start = foldTurns(start);
    // Only the start is pulled towards 0: 720 folds to 360 and then becomes 0. A sweep of 360 must
    // remain a full turn.
    if (std::fabs(start - 360) < 0.001)
        start -= 360;
    sweep = foldTurns(sweep);
}

void arc::setAngles(double start, double sweep)
{
    normaliseNew(start, sweep);
    m_startAngle = start;
    m_sweepAngle = sweep;
}

void arc::createPolygon(Point* pts, unsigned& n) const
{
    if (n == 0)
        return;
    // The points follow the sweep's own direction, so that the polygon runs
    // over the same part of the ellipse as the box.
    const double step = n > 1 ? m_sweepAngle / double(n - 1) : 0.0;
    for (unsigned i = 0; i < n; ++i) {
        const double a = (step * i + m_startAngle) * degree;
        pts[i] = Point(truncCoord(std::cos(a) * m_xRadius + m_centre.x), truncCoord(std::sin(a) * m_yRadius + m_centre.y));
    }
}

int arc::objType() const { return 19; }
const char* arc::objName() const { return "ARC"; }

Rect arc::bBox() const
{
    double s = m_startAngle * degree, e = (m_startAngle + m_sweepAngle) * degree;
    // Both ends shift together, which keeps the sweep: 300 to 420 degrees becomes -60 to 60. Start
    // 0 with sweep 360 meets this test and the next, ending where it began.
    if (s < e && e >= fullTurn) {
        s -= fullTurn;
        e -= fullTurn;
    }
    if (s < e && s <= -fullTurn) {
        s += fullTurn;
        e += fullTurn;
    }
    extent box;
    box.include(s, m_xRadius, m_yRadius);
    box.include(e, m_xRadius, m_yRadius);
    // The quarter points passed between the two ends.
    if (s < e) {
        // With start 45, sweep 90 and both radii 100, the ends reach only y = 70; q = 1 adds the
        // point at 90 degrees and raises the box to 100.
        for (double q = std::floor(s / quarterTurn) + 1; q * quarterTurn <= e; ++q)
            box.include(q * quarterTurn, m_xRadius, m_yRadius);
    } else {
        // A zero sweep also comes here and adds no point.
        for (double q = std::ceil(s / quarterTurn) - 1; q * quarterTurn > e; --q)
            box.include(q * quarterTurn, m_xRadius, m_yRadius);
    }
    return Rect(placeCoord(m_centre.x, box.lo[0]), placeCoord(m_centre.y, box.lo[1]), placeCoord(m_centre.x, box.hi[0]),
                placeCoord(m_centre.y, box.hi[1]));
}

dbObj* arc::Copy(cellView* cv, Point offset, short toLayer)
{
    arc* copy = cv->dbCreateArc(m_centre, m_xRadius, m_yRadius, m_startAngle, m_sweepAngle,
                                toLayer == -1 ? layer() : toLayer);
    if (!copy)
        return nullptr;
    copy->Move(cv, offset, true);
    shareNet(this, copy);
    return copy;
}

dbObjList<dbObj>* arc::Flatten(cellView* cv, cdb::transform& t, bool)
{
    Point c;
    int rx = 0, ry = 0;
    placed(t, c, rx, ry);
    double start = m_startAngle, sweep = m_sweepAngle;
    orientAngles(t.getOrient(), start, sweep);
    auto out = std::make_unique<dbObjList<dbObj>>();
    if (arc* flat = cv->dbCreateArc(c, rx, ry, start, sweep, layer()))
        out->append(flat);
    // The caller takes over the list, which is empty when the arc was refused.
    return out.release();
}

void arc::transform(cdb::transform& t)
{
    // The orientation first: a transform that has none throws before
    // anything changed.
    const orient_t o = t.getOrient();
    ellipse::transform(t);
    orientAngles(o, m_startAngle, m_sweepAngle);
}

void arc::transform(cdb::transform64& t)
{
    const orient_t o = t.getOrient();
    ellipse::transform(t);
    orientAngles(o, m_startAngle, m_sweepAngle);
}

void arc::write(QDataStream& out)
{
    // The casts fix each integer at 32 bits and the angles go out as doubles; changing an order or
    // type changes the stored record.
    out << qint32(64) << qint32(0) << qint32(m_centre.x) << qint32(m_centre.y);
    out << qint32(62) << qint32(m_xRadius) << qint32(62) << qint32(m_yRadius);
    out << qint32(63) << m_startAngle << qint32(63) << m_sweepAngle;
    writeObjectTail(out, this);
}

void arc::dbPrint(FILE* f) { printFields(f, "ARC"); }

shape* arc::shapeToPoly(cellView*) { kivThrow("Hit unreachable code! ", "db_Arc", __LINE__); }

double arc::area() const { return 0.0; }
int arc::perimeter() const { return 0; }

} // namespace cdb
