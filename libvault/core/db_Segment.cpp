/*
 * Implements a two-point edge handle: its picking box, the shifting and matrix placement of both
 * ends, and the distance and nearest-point queries. Coordinates are integers, while projections
 * are computed in double and rounded back. Among these methods only bBox() refreshes m_box; Move()
 * and transform() leave it alone, so bBox() has to run after them before qBox() is asked.
 */
#include "db_Segment.h"

#include <algorithm>
#include <cmath>

#include "db_HandleMath.h"
#include "kiv_exception.h"

namespace cdb {

using namespace handleMath;

namespace {

// Subtracts as unsigned because the signed difference can overflow: between -2000000000 and
// 2000000000 the result is 4000000000, which no int32_t holds.
uint32_t coordDistance(int32_t a, int32_t b)
{
    return a > b ? uint32_t(a) - uint32_t(b) : uint32_t(b) - uint32_t(a);
}

template <class T>
Point placeSegment(const Point& p, const T& t)
{
    return apply(t.m0, t.m1, t.m2, t.m3, t.tx, t.ty, p);
}

} // namespace

segment::segment(int x1, int y1, int x2, int y2) : m_p1(point(x1, y1)), m_p2(point(x2, y2)) {}

segment::~segment() = default;

int segment::objType() const { return 13; }
const char* segment::objName() const { return "SEGMENT"; }

Rect segment::bBox() const
{
    Rect r = box(std::min(m_p1.x, m_p2.x), std::min(m_p1.y, m_p2.y), std::max(m_p1.x, m_p2.x),
                 std::max(m_p1.y, m_p2.y));
    if (m_p1.x == m_p2.x) {
        // For (5, 0) to (5, 100) w is 10 and the box spans x from -5 to 15. Below a length of 10
        // the division gives 0 and the box stays flat.
        int32_t w = int32_t(coordDistance(m_p1.y, m_p2.y) / 10u);
        r.x1 = wrapSub(r.x1, w);
        r.x2 = wrapAdd(r.x2, w);
    }
    if (m_p1.y == m_p2.y) {
        int32_t w = int32_t(coordDistance(m_p1.x, m_p2.x) / 10u);
        r.y1 = wrapSub(r.y1, w);
        r.y2 = wrapAdd(r.y2, w);
    }
    m_box = r;
    return r;
}

void segment::bBox(const Rect&)
{
    kivThrow("Hit unreachable code! ", "db_Segment", __LINE__);
}

QRect segment::qBox() const
{
    return QRect(QPoint(m_box.x1, m_box.y1), QPoint(m_box.x2, m_box.y2));
}

void segment::Move(cellView*, Point offset, bool)
{
    m_p1 = point(wrapAdd(m_p1.x, offset.x), wrapAdd(m_p1.y, offset.y));
    m_p2 = point(wrapAdd(m_p2.x, offset.x), wrapAdd(m_p2.y, offset.y));
}

dbObj* segment::Copy(cellView*, Point, short) { return nullptr; }

void segment::transform(cdb::transform& t)
{
    if (t.identity)
        return;
    m_p1 = placeSegment(m_p1, t);
    m_p2 = placeSegment(m_p2, t);
}

void segment::transform(cdb::transform64& t)
{
    if (t.identity)
        return;
    m_p1 = placeSegment(m_p1, t);
    m_p2 = placeSegment(m_p2, t);
}

short segment::layer() const
{
    // The layer is the owner's; a handle without an owner reports -1.
    return m_owner ? m_owner->layer() : -1;
}

double segment::DistanceToPoint(const Point& p) const
{
    double abx = double(m_p2.x) - m_p1.x, aby = double(m_p2.y) - m_p1.y;
    double apx = double(p.x) - m_p1.x, apy = double(p.y) - m_p1.y;
    double c = apx * abx + apy * aby;
    Point q = m_p1;
    // c / len is the position along the segment: c of 0 or less keeps m_p1, len or more takes
    // m_p2. A zero-length segment has c equal to 0, so it does not reach the division.
    if (c > 0) {
        double len = abx * abx + aby * aby;
        if (c >= len) {
            q = m_p2;
        } else {
            double f = c / len;
            // The foot is rounded to whole coordinates, and the distance is measured to that
            // rounded point.
            q = point(m_p1.x + roundHalfUp(abx * f), m_p1.y + roundHalfUp(aby * f));
        }
    }
    double dx = double(p.x) - q.x, dy = double(p.y) - q.y;
    return std::sqrt(dx * dx + dy * dy);
}

Point segment::NearestPoint(const Point& p) const
{
    double abx = double(m_p2.x) - m_p1.x, aby = double(m_p2.y) - m_p1.y;
    double len = abx * abx + aby * aby;
    // A zero-length segment has no direction: its one point is the answer.
    if (len == 0)
        return m_p1;
    double f = ((double(p.x) - m_p1.x) * abx + (double(p.y) - m_p1.y) * aby) / len;
    // Clamping the parameter first gives the same point as clamping each
    // coordinate afterwards, and keeps far-away points from overflowing.
    f = std::clamp(f, 0.0, 1.0);
    Point q = point(m_p1.x + roundHalfUp(abx * f), m_p1.y + roundHalfUp(aby * f));
    q.x = std::clamp(q.x, std::min(m_p1.x, m_p2.x), std::max(m_p1.x, m_p2.x));
    q.y = std::clamp(q.y, std::min(m_p1.y, m_p2.y), std::max(m_p1.y, m_p2.y));
    return q;
}

QPoint segment::NearestPoint(const QPoint& p) const
{
    Point q = NearestPoint(point(p.x(), p.y()));
    return QPoint(q.x, q.y);
}

} // namespace cdb
