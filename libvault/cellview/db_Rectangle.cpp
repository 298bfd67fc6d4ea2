/*
 * Keeps an axis-parallel box as four coordinates and edits, copies, places, streams and measures
 * it. The setters and bias can leave the box inverted; bBox sorts what it returns, while qBox, the
 * handle queries, ptInPoly and the size methods read the coordinates as stored. Handle queries
 * build a temporary boxHandles from the box and let it do the search. Copy, Flatten and
 * shapeToPoly ask the cell view for their new figure and handle a null answer.
 */
#include "db_Rectangle.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_Net.h"
#include "db_ObjTail.h"
#include "db_Segment.h"
#include "db_Vertex.h"

namespace cdb {

namespace {

// The nearest multiple of grid, halves away from zero.
int snap(int c, int grid)
{
    // The half takes the sign of c before the fraction is cut: with grid 5, 8 gives 2.1 and so 10,
    // and -8 gives -2.1 and so -10. The grid must not be 0; the callers here test that first.
    const double q = double(c) / grid + (c > 0 ? 0.5 : -0.5);
    return truncCoord(std::trunc(q) * grid);
}

// Signed overflow is undefined in C++, so the sum is formed unsigned and wraps round at the 32-bit
// limits.
int32_t wrapAdd(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }
int32_t wrapSub(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

} // namespace

rectangle::~rectangle() = default;

int rectangle::objType() const { return 5; }
const char* rectangle::objName() const { return "RECTANGLE"; }

bool rectangle::offGrid(int grid) const
{
    // A grid of 0 stands for no grid, so nothing counts as off it.
    if (grid == 0)
        return false;
    return offGridCoord(m_box.x1, grid) || offGridCoord(m_box.y1, grid) || offGridCoord(m_box.x2, grid) ||
           offGridCoord(m_box.y2, grid);
}

Rect rectangle::bBox() const { return normalised(m_box); }
void rectangle::bBox(const Rect& box) { m_box = normalised(box); }

QRect rectangle::qBox() const
{
    // QRect takes the second point as its last column and row, so its width() is x2 - x1 + 1: a
    // box from 0 to 10 reports 11.
    return QRect(QPoint(m_box.x1, m_box.y1), QPoint(m_box.x2, m_box.y2));
}

int rectangle::left() const { return m_box.x1; }
int rectangle::right() const { return m_box.x2; }
int rectangle::bottom() const { return m_box.y1; }
int rectangle::top() const { return m_box.y2; }

int rectangle::coord(int index) { return boxCoord(m_box, index); }

void rectangle::setLeft(int v) { m_box.x1 = v; }
void rectangle::setRight(int v) { m_box.x2 = v; }
void rectangle::setBottom(int v) { m_box.y1 = v; }
void rectangle::setTop(int v) { m_box.y2 = v; }

bool rectangle::getSegAdjPts(const segment& seg, Point& p1, Point& p2) const
{
    return boxHandles{m_box.x1, m_box.y1, m_box.x2, m_box.y2}.segAdjPts(seg, p1, p2);
}

bool rectangle::getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const
{
    return boxHandles{m_box.x1, m_box.y1, m_box.x2, m_box.y2}.vertexAdjPts(vtx, p1, p2);
}

void rectangle::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    boxHandles{m_box.x1, m_box.y1, m_box.x2, m_box.y2}.segsInRect(r, list, const_cast<rectangle*>(this));
}

void rectangle::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    boxHandles{m_box.x1, m_box.y1, m_box.x2, m_box.y2}.vertsInRect(r, list, const_cast<rectangle*>(this));
}

int rectangle::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    return boxHandles{m_box.x1, m_box.y1, m_box.x2, m_box.y2}.nearestEdge(p, seg);
}

int rectangle::getNearestVertex(const Point& p, vertex& vtx) const
{
    return boxHandles{m_box.x1, m_box.y1, m_box.x2, m_box.y2}.nearestVertex(p, vtx,
                                                                            const_cast<rectangle*>(this));
}

void rectangle::scale(double factor, int grid)
{
    int* c[4] = {&m_box.x1, &m_box.y1, &m_box.x2, &m_box.y2};
    // Each coordinate is scaled first and snapped afterwards, so the result lies on the grid
    // whatever the factor.
    for (int* v : c) {
        *v = truncCoord(*v * factor);
        if (grid != 0)
            *v = snap(*v, grid);
    }
    // A negative factor swaps low and high sides, so the box is sorted again.
    m_box = normalised(m_box);
}

void rectangle::Move(cellView* cv, Point offset, bool reindex)
{
    // The box changes before afterMove runs, so the index and the view's box are brought up to
    // date from the new position.
    m_box = Rect(wrapAdd(m_box.x1, offset.x), wrapAdd(m_box.y1, offset.y), wrapAdd(m_box.x2, offset.x),
                 wrapAdd(m_box.y2, offset.y));
    afterMove(cv, this, reindex);
}

dbObj* rectangle::Copy(cellView* cv, Point offset, short toLayer)
{
    // The copy is created at the old position, hence the Move with reindex on afterwards. The net
    // is shared once the view has accepted the copy.
    rectangle* copy = cv->dbCreateRect(bBox(), toLayer == -1 ? layer() : toLayer, true);
    if (!copy)
        return nullptr;
    copy->Move(cv, offset, true);
    shareNet(this, copy);
    return copy;
}

dbObjList<dbObj>* rectangle::Flatten(cellView* cv, cdb::transform& t, bool)
{
    Rect box = bBox();
    if (!t.identity) {
        // Under quarter turns and mirrors opposite corners stay opposite, so two points fix the
        // placed box; they may change order, which normalised puts right.
        const Point lo = placePoint(Point(box.x1, box.y1), t);
        const Point hi = placePoint(Point(box.x2, box.y2), t);
        box = normalised(Rect(lo.x, lo.y, hi.x, hi.y));
    }
    auto* list = new dbObjList<dbObj>;
    // If the view refuses the rectangle the caller still gets a list, an empty one.
    if (rectangle* r = cv->dbCreateRect(box, layer(), true))
        list->append(r);
    return list;
}

shape* rectangle::shapeToPoly(cellView* cv)
{
    Point corners[4] = {Point(m_box.x1, m_box.y1), Point(m_box.x2, m_box.y1), Point(m_box.x2, m_box.y2),
                        Point(m_box.x1, m_box.y2)};
    // The polygon is made first, so a refusal leaves the rectangle in the view and on its net.
    shape* poly = cv->dbCreatePolygon(corners, 4, layer(), true);
    if (!poly)
        return nullptr;
    shareNet(this, poly);
    cv->dbDeleteObj(this, false, true);
    return poly;
}

void rectangle::bias(int amount, int xGrid, int yGrid, short)
{
    // Each side moves outwards by amount, so width and height grow by twice that; a negative
    // amount shrinks. Nothing is sorted: a box from 0 to 10 with amount -6 is stored as 6 to 4.
    m_box.x1 = wrapSub(m_box.x1, amount);
    m_box.y1 = wrapSub(m_box.y1, amount);
    m_box.x2 = wrapAdd(m_box.x2, amount);
    m_box.y2 = wrapAdd(m_box.y2, amount);
    if (xGrid != 0) {
        m_box.x1 = snap(m_box.x1, xGrid);
        m_box.x2 = snap(m_box.x2, xGrid);
    }
    if (yGrid != 0) {
        m_box.y1 = snap(m_box.y1, yGrid);
        m_box.y2 = snap(m_box.y2, yGrid);
    }
}

void rectangle::Stretch(Point offset, segment* seg, bool, bool)
{
    if (!seg || (offset.x == 0 && offset.y == 0))
        return;
    const Point a = seg->m_p1, z = seg->m_p2;
    // The segment is taken to be an edge of this box. For a box (0,0)-(10,20), the edge
    // (10,0)-(10,20) and offset (3,5), the edge is vertical, kept is (3,0) and x2 becomes 13.
    const bool horizontal = a.y == z.y && a.x != z.x;
    const bool vertical = a.x == z.x;
    // Only the component across the edge counts.
    const Point kept = horizontal ? Point(0, offset.y) : Point(offset.x, 0);
    const Point lowerLeft(m_box.x1, m_box.y1);
    // The left and bottom edges both end in the lower left corner, the right and top edges do not;
    // with the direction this picks the side to move.
    if (a == lowerLeft || z == lowerLeft) {
        if (vertical)
            m_box.x1 = wrapAdd(m_box.x1, kept.x);
        else
            m_box.y1 = wrapAdd(m_box.y1, kept.y);
    } else {
        if (vertical)
            m_box.x2 = wrapAdd(m_box.x2, kept.x);
        else
            m_box.y2 = wrapAdd(m_box.y2, kept.y);
    }
    // The caller's segment follows the edge, so it can be passed in again for the next drag step.
    seg->m_p1 = Point(wrapAdd(a.x, kept.x), wrapAdd(a.y, kept.y));
    seg->m_p2 = Point(wrapAdd(z.x, kept.x), wrapAdd(z.y, kept.y));
    m_box = normalised(m_box);
}

void rectangle::Stretch(Point offset, vertex* vtx)
{
    if (!vtx)
        return;
    const Point p = vtx->m_point;
    // Each corner is compared with the box as the earlier corners left it.
    if (p == Point(m_box.x1, m_box.y1)) {
        // With a box shrunk to the point (5,5) and offset (2,3), this step gives x1 = 7, y1 = 8;
        // the second corner is then (5,8) and fails, the third still matches, and the whole box
        // ends at (7,8).
        m_box.x1 = wrapAdd(m_box.x1, offset.x);
        m_box.y1 = wrapAdd(m_box.y1, offset.y);
    }
    if (p == Point(m_box.x2, m_box.y1)) {
        m_box.x2 = wrapAdd(m_box.x2, offset.x);
        m_box.y1 = wrapAdd(m_box.y1, offset.y);
    }
    if (p == Point(m_box.x2, m_box.y2)) {
        m_box.x2 = wrapAdd(m_box.x2, offset.x);
        m_box.y2 = wrapAdd(m_box.y2, offset.y);
    }
    if (p == Point(m_box.x1, m_box.y2)) {
        m_box.x1 = wrapAdd(m_box.x1, offset.x);
        m_box.y2 = wrapAdd(m_box.y2, offset.y);
    }
    vtx->m_point = Point(wrapAdd(p.x, offset.x), wrapAdd(p.y, offset.y));
    m_box = normalised(m_box);
}

template <class T>
void rectangle::turn(T& t)
{
    // Both transform types share this body; two opposite corners are enough, as in Flatten.
    const Point lo = turnAbout(Point(m_box.x1, m_box.y1), t);
    const Point hi = turnAbout(Point(m_box.x2, m_box.y2), t);
    m_box = normalised(Rect(lo.x, lo.y, hi.x, hi.y));
}

void rectangle::transform(cdb::transform& t) { turn(t); }
void rectangle::transform(cdb::transform64& t) { turn(t); }

void rectangle::write(QDataStream& out)
{
    out << qint32(11) << qint32(1) << qint32(m_box.x1) << qint32(m_box.y1) << qint32(m_box.x2)
        << qint32(m_box.y2);
    writeObjectTail(out, this);
}

void rectangle::dbPrint(FILE* f)
{
    fprintf(f, "\tRECT layer %d bBox (%d %d),(%d %d)", layer(), m_box.x1, m_box.y1, m_box.x2, m_box.y2);
}

unsigned rectangle::nPoints() const { return 4; }

Point* rectangle::ptlist() const
{
    // Allocated on each call; the caller releases it with delete[].
    return new Point[4]{Point(m_box.x1, m_box.y1), Point(m_box.x2, m_box.y1), Point(m_box.x2, m_box.y2),
                        Point(m_box.x1, m_box.y2)};
}

int rectangle::length() const
{
    // The longer side, so a 10 by 20 box gives 20.
    return std::max(wrapSub(m_box.x2, m_box.x1), wrapSub(m_box.y2, m_box.y1));
}

double rectangle::area() const
{
    // The product is taken in double, since 100000 by 100000 would not fit in an int.
    return double(wrapSub(m_box.x2, m_box.x1)) * double(wrapSub(m_box.y2, m_box.y1));
}

int rectangle::perimeter() const
{
    // Upper sums less lower sums give width plus height: (1,2)-(4,6) gives 10 - 3 = 7, and so 14.
    const int32_t s = wrapSub(wrapAdd(m_box.x2, m_box.y2), wrapAdd(m_box.x1, m_box.y1));
    return wrapAdd(s, s);
}

bool rectangle::ptInPoly(const QPoint& p) const
{
    return ptInPoly(Point(p.x(), p.y()));
}

bool rectangle::ptInPoly(const Point& p) const
{
    // Points on the edges count as inside; an inverted box contains no point.
    return p.x >= m_box.x1 && p.x <= m_box.x2 && p.y >= m_box.y1 && p.y <= m_box.y2;
}

bool rectangle::manhattan() const { return true; }

} // namespace cdb
