/*
 * Implements the geometry and editing of a two-point marker line that refers to a capacitance
 * record. setPoints puts the two ends in order, but scale and the turn routine shared by both
 * transforms rewrite them in place, so the box and side queries sort the coordinates again instead
 * of relying on that order. Copy and Flatten create their results through the cell view and handle
 * a refusal.
 */
#include "db_Coupling.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_Edge.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// The nearest multiple of grid, halves away from zero.
int couplingSnap(int c, int grid)
{
    // Half a step is added away from zero and the sum is truncated: on grid 5, 7 gives 1.9 and so
    // 5, while -8 gives -2.1 and so -10. The grid must not be 0, which scale tests first.
    const double q = double(c) / grid + (c > 0 ? 0.5 : -0.5);
    return int(std::trunc(q)) * grid;
}

Point placed(const Point& p, const cdb::transform& t)
{
    if (t.identity)
        return p;
    return Point(int(std::trunc(t.m0 * p.x + t.m2 * p.y + t.tx)), int(std::trunc(t.m1 * p.x + t.m3 * p.y + t.ty)));
}

bool inside(const Point& p, const Rect& r)
{
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

} // namespace

coupling::~coupling() { m_capRecord = nullptr; }

void coupling::setPoints(const Point& a, const Point& b)
{
    const bool aFirst = a.x < b.x || (a.x == b.x && a.y < b.y);
    m_p1 = aFirst ? a : b;
    m_p2 = aFirst ? b : a;
}

double coupling::getCapValue() const { return m_capRecord ? double(m_capRecord->m_value) : 0.0; }

const char* coupling::getNet1Name() const
{
    // Either net can be null in an attached record, because cellView::deleteNet clears the entries
    // that name the net it frees.
    return m_capRecord && m_capRecord->m_net1 ? m_capRecord->m_net1->name() : nullptr;
}

const char* coupling::getNet2Name() const
{
    return m_capRecord && m_capRecord->m_net2 ? m_capRecord->m_net2->name() : nullptr;
}

bool coupling::ptInPoly(const Point& p, bool ends) const { return Edge(m_p1, m_p2).contains(p, ends); }
bool coupling::ptInPoly(const QPoint& p, bool ends) const { return ptInPoly(Point(p.x(), p.y()), ends); }
bool coupling::ptInPoly(const Point& p) const { return ptInPoly(p, true); }
bool coupling::ptInPoly(const QPoint& p) const { return ptInPoly(p, true); }

bool coupling::ptInRect(Rect& r) const { return Edge(m_p1, m_p2).crosses(r, true); }

bool coupling::ptInRect(QRect& r) const
{
    // The named local is needed because the Rect overload takes a non-const reference, which
    // cannot bind to a temporary.
    Rect box = normalised(Rect(r.left(), r.top(), r.right(), r.bottom()));
    return ptInRect(box);
}

void coupling::getTransformPoints(cdb::transform& t, QPolygon& out, double zoom) const
{
    Point pts[2] = {placed(m_p1, t), placed(m_p2, t)};
    if (zoom != 1.0)
        for (Point& p : pts)
            p = Point(int(p.x / zoom), int(p.y / zoom));
    // Grows a shorter polygon to two points but does not shrink a longer one, whose entries from
    // index 2 on stay as they were.
    out.resize(std::max<qsizetype>(out.size(), 2));
    out[0] = QPoint(pts[0].x, pts[0].y);
    out[1] = QPoint(pts[1].x, pts[1].y);
}

// cellView::deleteNet casts objects of this type number to coupling, so it must stay equal to
// couplingType there and belong to no other class.
int coupling::objType() const { return 24; }
const char* coupling::objName() const { return "COUPLING"; }

bool coupling::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    return offGridCoord(m_p1.x, grid) || offGridCoord(m_p1.y, grid) || offGridCoord(m_p2.x, grid) ||
           offGridCoord(m_p2.y, grid);
}

Rect coupling::bBox() const { return normalised(Rect(m_p1.x, m_p1.y, m_p2.x, m_p2.y)); }

void coupling::bBox(const Rect&) { kivThrow("Hit unreachable code! ", "db_Coupling", __LINE__); }

QRect coupling::qBox() const
{
    const Rect b = bBox();
    return QRect(QPoint(b.x1, b.y1), QPoint(b.x2, b.y2));
}

int coupling::left() const { return std::min(m_p1.x, m_p2.x); }
int coupling::right() const { return std::max(m_p1.x, m_p2.x); }
int coupling::bottom() const { return std::min(m_p1.y, m_p2.y); }
int coupling::top() const { return std::max(m_p1.y, m_p2.y); }
int coupling::coord(int index) { return boxCoord(bBox(), index); }

void coupling::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    // Both ends must lie inside; a line that merely crosses the rectangle adds no segment.
    if (!list || !inside(m_p1, r) || !inside(m_p2, r))
        return;
    auto* s = new segment(m_p1, m_p2);
    s->m_owner = const_cast<coupling*>(this);
    list->append(s);
}

void coupling::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    if (!list)
        return;
    const Point* p = inside(m_p1, r) ? &m_p1 : inside(m_p2, r) ? &m_p2 : nullptr;
    if (!p)
        return;
    auto* v = new vertex(*p);
    v->m_owner = const_cast<coupling*>(this);
    list->append(v);
}

int coupling::getNearestEdge(const Point& p, segment& out, bool, bool) const
{
    out.m_p1 = m_p1;
    out.m_p2 = m_p2;
    return int(std::fabs(segment(m_p1, m_p2).DistanceToPoint(p)));
}

int coupling::getNearestVertex(const Point& p, vertex& out) const
{
    auto distance = [&p](const Point& q) { return dbRound(std::hypot(double(p.x) - q.x, double(p.y) - q.y)); };
    const int d1 = distance(m_p1), d2 = distance(m_p2);
    // The distances compared have already gone through dbRound, so two ends that come out equal
    // give m_p1.
    out.m_point = d2 < d1 ? m_p2 : m_p1;
    out.m_owner = const_cast<coupling*>(this);
    return std::min(d1, d2);
}

void coupling::scale(double factor, int grid)
{
    for (Point* p : {&m_p1, &m_p2}) {
        // Truncation comes before snapping and can change the result: 15 scaled by 0.5 on grid 5
        // goes to 7.5, 7 and then 5, where snapping 7.5 itself would give 10.
        int x = int(std::trunc(p->x * factor)), y = int(std::trunc(p->y * factor));
        if (grid != 0) {
            x = couplingSnap(x, grid);
            y = couplingSnap(y, grid);
        }
        *p = Point(x, y);
    }
}

void coupling::Move(cellView* cv, Point offset, bool reindex)
{
    m_p1 = Point(m_p1.x + offset.x, m_p1.y + offset.y);
    m_p2 = Point(m_p2.x + offset.x, m_p2.y + offset.y);
    if (!cv)
        return;
    // The rebuild has to follow the change of the points, or the tree would be built from the old
    // position.
    if (reindex)
        if (lpp* container = cv->getLpp(layer()))
            container->optimiseTree(true);
    cv->bBox(bBox());
}

dbObj* coupling::Copy(cellView* cv, Point offset, short layerNum)
{
    coupling* copy = cv->dbCreateCoupling(m_p1, m_p2, layerNum == -1 ? layer() : layerNum);
    if (!copy)
        return nullptr;
    // The copy is created at the original's place and shifted afterwards, hence the reindex for
    // its final position.
    copy->Move(cv, offset, true);
    if (net* n = getNet())
        copy->setNet(n, true);
    return copy;
}

dbObjList<dbObj>* coupling::Flatten(cellView* cv, cdb::transform& t, bool)
{
    auto out = std::make_unique<dbObjList<dbObj>>();
    if (coupling* flat = cv->dbCreateCoupling(placed(m_p1, t), placed(m_p2, t), layer()))
        out->append(flat);
    return out.release();
}

template <class T>
void coupling::turn(const T& t)
{
    const double tx = double(t.tx), ty = double(t.ty);
    for (Point* p : {&m_p1, &m_p2}) {
        // Both new coordinates are worked out from this saved point. With m0 = m3 = 0, m1 = 1, m2
        // = -1 and translation (10, 0), the point (15, 0) has dx 5 and dy 0 and lands on (10, 5).
        const Point before = *p;
        *p = Point(before.x - int(std::trunc(tx)), before.y - int(std::trunc(ty)));
        if (t.identity)
            continue;
        const double dx = before.x - tx, dy = before.y - ty;
        *p = Point(int(std::trunc(tx + double(t.m0) * dx + double(t.m2) * dy)),
                   int(std::trunc(ty + double(t.m1) * dx + double(t.m3) * dy)));
    }
}

void coupling::transform(cdb::transform& t) { turn(t); }
void coupling::transform(cdb::transform64& t) { turn(t); }

unsigned coupling::nPoints() const { return 2; }

Point* coupling::ptlist() const { return new Point[2]{m_p1, m_p2}; }

shape* coupling::shapeToPoly(cellView*) { kivThrow("Hit unreachable code! ", "db_Coupling", __LINE__); }

int coupling::length() const
{
    // Widening to double before subtracting avoids integer overflow for far-apart ends; the result
    // is cut, so (0, 0) to (1, 1) has length 1.
    return int(std::hypot(double(m_p2.x) - m_p1.x, double(m_p2.y) - m_p1.y));
}

bool coupling::manhattan() const { return m_p1.x == m_p2.x || m_p1.y == m_p2.y; }

} // namespace cdb
