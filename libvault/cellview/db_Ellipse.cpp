/*
 * Keeps an ellipse as centre, radii and point count, with a cached box that serves the side
 * queries and the hit test. Code that changes centre or radii has to bring the box up to date
 * afterwards: the setters do it per axis, Move shifts it, and scale, bias and the transforms
 * rebuild it through boxFromRadii. Outline points are not stored; indexing, ptlist and the
 * conversion to a polygon all compute them with the same helper, so they agree. Copy, Flatten and
 * shapeToPoly get their new figures from the cell view, which may refuse.
 */
#include "db_Ellipse.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_ObjTail.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Point i of the n-point polygon: the point at angle 2t, t = i·pi/n, written
// through sin² and sin·cos of t so that point 0 is exact.
Point polygonPoint(const Point& c, int rx, int ry, unsigned i, unsigned n)
{
    // The early return also keeps n = 0 away from the division below, which operator[] would reach
    // with index 0 on an ellipse of no points.
    if (i == 0)
        return Point(clampCoord(int64_t(c.x) + rx), c.y);
    const double t = double(i) * ellipse::pi / n;
    const double s = std::sin(t);
    // Equals cx + rx·cos 2t, as y equals cy + ry·sin 2t. For i = 1 of n = 4, t is about pi/4 and
    // sin² about 0.5, so x comes to about cx and y to about cy + ry.
    const double x = (double(c.x) + rx) + (-(2.0 * rx)) * s * s;
    const double y = double(c.y) + (2.0 * ry) * s * std::cos(t);
    return Point(truncCoord(x), truncCoord(y));
}

} // namespace

ellipse::~ellipse() = default;

void ellipse::setOrigin(int x, int y)
{
    m_centre = Point(x, y);
    // Setting each radius to its own value again recomputes that axis of the box around the new
    // centre.
    setXRadius(m_xRadius);
    setYRadius(m_yRadius);
}

void ellipse::setXRadius(int r)
{
    m_xRadius = r;
    // Only the box uses the absolute value; the stored radius keeps its sign. Centre 10 with
    // radius -4 gives edges 6 and 14. Widening to 64 bits first lets even the smallest int be
    // negated.
    const int64_t a = std::llabs(int64_t(r));
    m_bBox.x1 = clampCoord(m_centre.x - a);
    m_bBox.x2 = clampCoord(m_centre.x + a);
}

void ellipse::setYRadius(int r)
{
    m_yRadius = r;
    const int64_t a = std::llabs(int64_t(r));
    m_bBox.y1 = clampCoord(m_centre.y - a);
    m_bBox.y2 = clampCoord(m_centre.y + a);
}

void ellipse::boxFromRadii()
{
    m_bBox = Rect(clampCoord(int64_t(m_centre.x) - m_xRadius), clampCoord(int64_t(m_centre.y) - m_yRadius),
                  clampCoord(int64_t(m_centre.x) + m_xRadius), clampCoord(int64_t(m_centre.y) + m_yRadius));
}

void ellipse::createPolygon(Point* pts, unsigned& n) const
{
    for (unsigned i = 0; i < n; ++i)
        pts[i] = polygonPoint(m_centre, m_xRadius, m_yRadius, i, n);
}

Point ellipse::operator[](int i) const
{
    if (i < 0 || unsigned(i) > m_numPoints)
        kivThrowComposed("Index out of range: ", "Ellipse index out of range", "db_Ellipse", __LINE__);
    // Lets a caller walk the closed outline: with 128 points, index 128 returns to the start and
    // 129 throws.
    if (unsigned(i) == m_numPoints)
        i = 0;
    return polygonPoint(m_centre, m_xRadius, m_yRadius, unsigned(i), m_numPoints);
}

int ellipse::objType() const { return 18; }
const char* ellipse::objName() const { return "ELLIPSE"; }

bool ellipse::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    return offGridCoord(m_xRadius, grid) || offGridCoord(m_yRadius, grid);
}

Rect ellipse::bBox() const { return m_bBox; }
void ellipse::bBox(const Rect&) { kivThrow("Hit unreachable code! ", "db_Ellipse", __LINE__); }

QRect ellipse::qBox() const { return QRect(QPoint(m_bBox.x1, m_bBox.y1), QPoint(m_bBox.x2, m_bBox.y2)); }

int ellipse::left() const { return m_bBox.x1; }
int ellipse::right() const { return m_bBox.x2; }
int ellipse::bottom() const { return m_bBox.y1; }
int ellipse::top() const { return m_bBox.y2; }
int ellipse::coord(int index) { return boxCoord(m_bBox, index); }
// An edge written here is shifted along by Move, but lost as soon as the radii or the centre are
// set, or the box is rebuilt from them.
void ellipse::setLeft(int v) { m_bBox.x1 = v; }
void ellipse::setRight(int v) { m_bBox.x2 = v; }
void ellipse::setBottom(int v) { m_bBox.y1 = v; }
void ellipse::setTop(int v) { m_bBox.y2 = v; }

void ellipse::scale(double factor, int grid)
{
    m_xRadius = scaledCoord(m_xRadius, factor, grid);
    m_yRadius = scaledCoord(m_yRadius, factor, grid);
    m_centre = Point(scaledCoord(m_centre.x, factor, grid), scaledCoord(m_centre.y, factor, grid));
    // Has to come last, since it reads the scaled centre and radii; the box is derived again, not
    // scaled itself.
    boxFromRadii();
}

void ellipse::Move(cellView* cv, Point offset, bool reindex)
{
    m_centre = Point(clampCoord(int64_t(m_centre.x) + offset.x), clampCoord(int64_t(m_centre.y) + offset.y));
    m_bBox = Rect(clampCoord(int64_t(m_bBox.x1) + offset.x), clampCoord(int64_t(m_bBox.y1) + offset.y),
                  clampCoord(int64_t(m_bBox.x2) + offset.x), clampCoord(int64_t(m_bBox.y2) + offset.y));
    afterMove(cv, this, reindex);
}

dbObj* ellipse::Copy(cellView* cv, Point offset, short toLayer)
{
    ellipse* copy =
        cv->dbCreateEllipse(m_centre, m_xRadius, m_yRadius, toLayer == -1 ? layer() : toLayer, defaultPoints);
    if (!copy)
        return nullptr;
    // Creation used the default count, so the original's own count is restored here.
    copy->setNumPoints(m_numPoints);
    copy->Move(cv, offset, true);
    shareNet(this, copy);
    return copy;
}

void ellipse::placed(const cdb::transform& t, Point& centre, int& xRadius, int& yRadius) const
{
    centre = placePoint(m_centre, t);
    // The magnification in single precision, as the radii are scaled.
    const float mag = std::max(std::fabs(float(t.m0)), std::fabs(float(t.m1)));
    // In a quarter turn m0 is 0 and the magnification sits in m1, which is why the larger of the
    // two is taken. With m0 = m3 = 0 and m1 = 2, radii 30 and 10 become 60 and 20, then swap to 20
    // and 60.
    xRadius = truncCoord(float(m_xRadius) * mag);
    yRadius = truncCoord(float(m_yRadius) * mag);
    if (t.m0 == 0 && t.m3 == 0)
        std::swap(xRadius, yRadius);
}

dbObjList<dbObj>* ellipse::Flatten(cellView* cv, cdb::transform& t, bool)
{
    Point c;
    int rx = 0, ry = 0;
    placed(t, c, rx, ry);
    auto out = std::make_unique<dbObjList<dbObj>>();
    if (ellipse* flat = cv->dbCreateEllipse(c, rx, ry, layer(), defaultPoints)) {
        flat->setNumPoints(m_numPoints);
        out->append(flat);
    }
    return out.release();
}

void ellipse::Stretch(Point, segment*, bool, bool) { kivThrow("Hit unreachable code! ", "db_Ellipse", __LINE__); }
void ellipse::Stretch(Point, vertex*) { kivThrow("Hit unreachable code! ", "db_Ellipse", __LINE__); }

template <class T>
void ellipse::turnCentre(const T& t)
{
    const double tx = double(t.tx), ty = double(t.ty);
    const double cx = double(m_centre.x) - std::trunc(tx), cy = double(m_centre.y) - std::trunc(ty);
    m_centre = Point(truncCoord(cx), truncCoord(cy));
    if (t.identity)
        return;
    const double a = double(t.m0), b = double(t.m1), c = double(t.m2), d = double(t.m3);
    // Both coordinates are computed before the assignment, so each reads the centre relative to
    // the translation. With a = d = 0, b = 1, c = -1 and translation (10, 0), centre (15, 0) first
    // becomes (5, 0) and then (10, 5). The radii are not magnified here.
    m_centre = Point(truncCoord(tx + a * m_centre.x + c * m_centre.y), truncCoord(ty + b * m_centre.x + d * m_centre.y));
    if (a == 0 && d == 0)
        std::swap(m_xRadius, m_yRadius);
}

// The template body is visible only in this source file, so derived classes elsewhere can link
// against just these two instantiations.
template void ellipse::turnCentre(const cdb::transform&);
template void ellipse::turnCentre(const cdb::transform64&);

void ellipse::transform(cdb::transform& t)
{
    turnCentre(t);
    boxFromRadii();
}

void ellipse::transform(cdb::transform64& t)
{
    turnCentre(t);
    boxFromRadii();
}

void ellipse::write(QDataStream& out)
{
    // The order and the 32-bit widths are the stored format, so a reader must match them. Centre
    // (5, 7), radii 3 and 2 and 128 points give 61 0 5 7 62 3 62 2 62 128, then the object tail.
    out << qint32(61) << qint32(0) << qint32(m_centre.x) << qint32(m_centre.y);
    out << qint32(62) << qint32(m_xRadius) << qint32(62) << qint32(m_yRadius) << qint32(62) << qint32(m_numPoints);
    writeObjectTail(out, this);
}

void ellipse::printFields(FILE* f, const char* tag)
{
    fprintf(f, "\t%s centre (%d %d) xRadius %d yRadius %d layer %d bBox (%d %d),(%d %d)", tag, m_centre.x,
            m_centre.y, m_xRadius, m_yRadius, layer(), m_bBox.x1, m_bBox.y1, m_bBox.x2, m_bBox.y2);
}

void ellipse::dbPrint(FILE* f) { printFields(f, "ELLIPSE"); }

unsigned ellipse::nPoints() const { return m_numPoints; }

Point* ellipse::ptlist() const
{
    if (m_numPoints == 0)
        return nullptr;
    unsigned n = m_numPoints;
    auto* pts = new Point[n];
    createPolygon(pts, n);
    return pts;
}

void ellipse::bias(int amount, int gridX, int gridY, short)
{
    // The sum is formed in 64 bits and clamped, so a large amount cannot wrap around.
    m_xRadius = clampCoord(int64_t(m_xRadius) + amount);
    m_yRadius = clampCoord(int64_t(m_yRadius) + amount);
    if (gridX != 0)
        m_xRadius = snapToGrid(m_xRadius, gridX);
    if (gridY != 0)
        m_yRadius = snapToGrid(m_yRadius, gridY);
    boxFromRadii();
}

shape* ellipse::shapeToPoly(cellView* cv)
{
    std::unique_ptr<Point[]> pts(ptlist());
    shape* poly = cv->dbCreatePolygon(pts.get(), m_numPoints, layer(), true);
    if (!poly)
        return nullptr;
    // The net is shared before the removal below, because deleteShape takes the ellipse off its
    // net. Passing destroy as false keeps this object alive while its own method is still running.
    shareNet(this, poly);
    cv->dbDeleteObj(this, false, true);
    return poly;
}

double ellipse::area() const { return double(m_xRadius) * pi * double(m_yRadius); }

int ellipse::perimeter() const
{
    const double rx = m_xRadius, ry = m_yRadius;
    // Ramanujan's approximation, exact for a circle: with both radii 10 it is pi·(60 - 40), about
    // 62.8 before the conversion to int.
    return truncCoord(pi * (3 * (rx + ry) - std::sqrt((3 * rx + ry) * (rx + 3 * ry))));
}

bool ellipse::ptInPoly(const QPoint& p) const { return ptInPoly(Point(p.x(), p.y())); }

bool ellipse::ptInPoly(const Point& p) const
{
    return p.x >= m_bBox.x1 && p.x <= m_bBox.x2 && p.y >= m_bBox.y1 && p.y <= m_bBox.y2;
}

bool ellipse::manhattan() const { return true; }

} // namespace cdb
