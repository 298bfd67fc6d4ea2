/*
 * Places a shared via definition at an origin with an orientation and works out the rest on
 * demand. getVia looks the definition up by library and index, placedOrZero turns and shifts its
 * box, and the box and hit queries build on that. Moving, scaling and turning change only the
 * instance's own origin and orientation, whereas bias edits the shared definition. For a turn or a
 * flattened copy, composeMatrix joins the transform with the present orientation and getOrient
 * names the result. Callers must expect fallback answers when the definition is missing.
 */
#include "db_ViaInst.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <memory>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_Group.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Properties.h"
#include "db_Rectangle.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Vertex.h"
#include "db_Via.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// These numbers go into the stream as they are, so changing one changes the record format.
constexpr qint32 tokViaInst = 45;
constexpr qint32 tokViaName = 46;
constexpr qint32 viaTokNet = 4;
constexpr qint32 viaTokGroup = 77;
constexpr qint32 viaTokEnd = 65;

// The nearest multiple of grid, halves away from zero.
int viaSnap(int c, int grid)
{
    // Adds half a step towards the sign of c, then truncates. On grid 5, 7 gives 1.4 + 0.5 = 1.9
    // and so 5, 8 gives 2.1 and so 10, and -8 gives -10. The grid must not be 0; the callers test
    // that first.
    const double q = double(c) / grid + (c > 0 ? 0.5 : -0.5);
    return int(std::trunc(q)) * grid;
}

Point orientPoint(orient_t o, const Point& p)
{
    // Only the matrix is applied, so the point turns about (0, 0). With m0..m3 = 0, 1, -1, 0 the
    // point (3, 1) becomes (-1, 3).
    const orientMatrix m = orientCoefficients(o);
    return Point(int(std::trunc(double(m.m0) * p.x + double(m.m2) * p.y)),
                 int(std::trunc(double(m.m1) * p.x + double(m.m3) * p.y)));
}

// The matrix of transform t applied after orientation o.
cdb::transform composeMatrix(const cdb::transform& t, orient_t o)
{
    const orientMatrix m = orientCoefficients(o);
    // The identity flag outranks the stored coefficients: a flagged transform counts as 1, 0, 0, 1
    // whatever its fields hold.
    const double a0 = t.identity ? 1 : t.m0, a1 = t.identity ? 0 : t.m1;
    const double a2 = t.identity ? 0 : t.m2, a3 = t.identity ? 1 : t.m3;
    cdb::transform c;
    c.m0 = a0 * m.m0 + a2 * m.m1;
    c.m1 = a1 * m.m0 + a3 * m.m1;
    c.m2 = a0 * m.m2 + a2 * m.m3;
    c.m3 = a1 * m.m2 + a3 * m.m3;
    // The translation is left out because the callers place the origin themselves. The flag stays
    // off even for a unit matrix, so that the coefficients count.
    c.tx = c.ty = 0;
    c.identity = false;
    return c;
}

cdb::transform widen(const cdb::transform64& t)
{
    cdb::transform w(double(t.m0), double(t.m1), double(t.m2), double(t.m3), double(t.tx), double(t.ty));
    // The constructor has just recomputed the flag from the coefficients; this puts the source's
    // own flag back.
    w.identity = t.identity;
    return w;
}

} // namespace

viaInst::viaInst(library* lib, unsigned short index, const Point& origin)
    : m_origin(origin), m_lib(lib), m_viaIndex(index)
{
}

viaInst::~viaInst()
{
    m_net = nullptr;
    m_lib = nullptr;
}

via* viaInst::getVia() const { return m_lib ? m_lib->getVia(m_viaIndex) : nullptr; }
via* viaInst::getVia(unsigned short i) const { return m_lib ? m_lib->getVia(i) : nullptr; }

const char* viaInst::viaName() const { return m_lib ? m_lib->getViaNameByIndex(m_viaIndex) : nullptr; }

short viaInst::getLowerLayer() const
{
    // A missing definition gives -1, but one without entries gives the 4055 that getFirstLayer
    // starts from.
    const via* v = getVia();
    return v ? v->getFirstLayer() : -1;
}

short viaInst::getUpperLayer() const
{
    const via* v = getVia();
    return v ? v->getLastLayer() : -1;
}

short viaInst::getCutLayer() const
{
    const via* v = getVia();
    return v ? v->getCutLayer() : -1;
}

bool viaInst::isDefault() const
{
    if (const via* v = getVia())
        return v->getViaDefault();
    db::error("No via with index %d found in library!\n", int(m_viaIndex));
    return false;
}

int viaInst::objType() const { return 10; }
const char* viaInst::objName() const { return "VIAINST"; }

bool viaInst::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    return offGridCoord(m_origin.x, grid) || offGridCoord(m_origin.y, grid);
}

Rect viaInst::placedOrZero() const
{
    const via* v = getVia();
    if (!v)
        return Rect(0, 0, 0, 0);
    const Rect& d = v->bBox();
    Rect placed = d;
    // Two opposite corners are enough for a box, but a turn can swap which is lower, hence
    // normalised. A quarter turn that takes (x, y) to (-y, x) sends (0, 0, 4, 2) to corners (0, 0)
    // and (-2, 4), so the box is (-2, 0, 0, 4).
    if (orient() != R0) {
        const Point lo = orientPoint(orient(), Point(d.x1, d.y1));
        const Point hi = orientPoint(orient(), Point(d.x2, d.y2));
        placed = normalised(Rect(lo.x, lo.y, hi.x, hi.y));
    }
    return Rect(placed.x1 + m_origin.x, placed.y1 + m_origin.y, placed.x2 + m_origin.x, placed.y2 + m_origin.y);
}

Rect viaInst::bBox() const
{
    // Tested here because placedOrZero would put a missing definition at (0, 0) instead of at the
    // instance's origin.
    if (!getVia())
        return Rect(m_origin.x - 1, m_origin.y - 1, m_origin.x + 1, m_origin.y + 1);
    return placedOrZero();
}

void viaInst::bBox(const Rect&) { kivThrow("Hit unreachable code! ", "db_ViaInst", 438); }

QRect viaInst::qBox() const
{
    // QRect counts both corner points as inside, so these two corners already make a rectangle 2
    // wide and 2 high.
    if (!getVia())
        return QRect(QPoint(m_origin.x - 1, m_origin.y - 1), QPoint(m_origin.x, m_origin.y));
    const Rect b = placedOrZero();
    return QRect(QPoint(b.x1, b.y1), QPoint(b.x2, b.y2));
}

int viaInst::left() const { return bBox().x1; }
int viaInst::right() const { return bBox().x2; }
int viaInst::bottom() const { return bBox().y1; }
int viaInst::top() const { return bBox().y2; }
int viaInst::coord(int index) { return boxCoord(bBox(), index); }

bool viaInst::getSegAdjPts(const segment& seg, Point& p1, Point& p2) const
{
    const Rect b = placedOrZero();
    if (boxHandles{b.x1, b.y1, b.x2, b.y2}.segAdjPts(seg, p1, p2))
        return true;
    // Without a match the segment's own ends go back, so p1 and p2 are set even when the answer is
    // false.
    p1 = seg.m_p1;
    p2 = seg.m_p2;
    return false;
}

bool viaInst::getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const
{
    const Rect b = placedOrZero();
    return boxHandles{b.x1, b.y1, b.x2, b.y2}.vertexAdjPts(vtx, p1, p2);
}

int viaInst::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    // Without a definition or entries seg gets a fresh segment's data.
    int best = INT_MAX;
    segment nearest;
    const via* v = getVia();
    for (const via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next) {
        const int l = e->m_rect.x1 + m_origin.x, b = e->m_rect.y1 + m_origin.y;
        const int r = e->m_rect.x2 + m_origin.x, t = e->m_rect.y2 + m_origin.y;
        const segment sides[4] = {segment(Point(l, b), Point(r, b)), segment(Point(r, b), Point(r, t)),
                                  segment(Point(r, t), Point(l, t)), segment(Point(l, t), Point(l, b))};
        for (const segment& side : sides) {
            // The distance is cut to an integer before the comparison, so sides 3.2 and 3.9 away
            // tie at 3, and the one met first stays.
            const int d = int(std::fabs(side.DistanceToPoint(p)));
            if (d < best) {
                best = d;
                nearest.m_p1 = side.m_p1;
                nearest.m_p2 = side.m_p2;
                nearest.m_box = side.m_box;
            }
        }
    }
    seg.m_p1 = nearest.m_p1;
    seg.m_p2 = nearest.m_p2;
    seg.m_owner = nullptr;
    seg.m_box = nearest.m_box;
    // Still INT_MAX when there was no rectangle to measure.
    return best;
}

int viaInst::getNearestVertex(const Point& p, vertex& vtx) const
{
    vtx.m_point = m_origin;
    // Taken in double because the squares would soon overflow an int: 50000 squared is 2.5
    // billion.
    const double dx = double(p.x) - m_origin.x, dy = double(p.y) - m_origin.y;
    return int(std::sqrt(dx * dx + dy * dy));
}

void viaInst::scale(double factor, int grid)
{
    // Cut to an integer before snapping: 15 * 0.5 = 7.5 becomes 7, which grid 5 takes to 5, not
    // 10. The rectangles do not scale, as they belong to the definition.
    int x = int(std::trunc(m_origin.x * factor));
    int y = int(std::trunc(m_origin.y * factor));
    if (grid != 0) {
        x = viaSnap(x, grid);
        y = viaSnap(y, grid);
    }
    m_origin = Point(x, y);
}

void viaInst::Move(cellView* cv, Point offset, bool reindex)
{
    m_origin = Point(m_origin.x + offset.x, m_origin.y + offset.y);
    if (!cv)
        return;
    if (reindex)
        if (lpp* container = cv->getLpp(viaInstLayer))
            container->optimiseTree(true);
    // bBox() is worked out from m_origin, so the view gets it only after the move.
    cv->bBox(bBox());
}

dbObj* viaInst::Copy(cellView* cv, Point offset, short)
{
    // The definition is passed on by name, since an index counts only within one library's via
    // table.
    viaInst* copy = cv->dbCreateViaInst(viaName(), Point(m_origin.x + offset.x, m_origin.y + offset.y), R0);
    copy->setOrient(orient());
    if (net* n = getNet()) {
        // The link is made from both ends: the copy is told its net, and the net is given the
        // copy.
        copy->setNet(n, true);
        n->addShape(copy, true);
    }
    return copy;
}

dbObjList<dbObj>* viaInst::Flatten(cellView* cv, cdb::transform& t, bool asRectangles)
{
    // The unique_ptr frees the list if a later step throws; release hands it to the caller.
    auto out = std::make_unique<dbObjList<dbObj>>();
    const cdb::transform c = composeMatrix(t, orient());
    const double fx = t.identity ? m_origin.x : t.m0 * m_origin.x + t.m2 * m_origin.y + t.tx;
    const double fy = t.identity ? m_origin.y : t.m1 * m_origin.x + t.m3 * m_origin.y + t.ty;
    if (asRectangles) {
        const via* v = getVia();
        auto place = [&](int u, int w) {
            // c has no translation, so the transformed origin is added here, before truncation,
            // and fractions are cut once. With a pure shift of (100, 0) and the origin at (10,
            // 20), an unturned corner (-2, -2) lands on (108, 18).
            return Point(int(std::trunc(c.m0 * u + c.m2 * w + fx)), int(std::trunc(c.m1 * u + c.m3 * w + fy)));
        };
        for (const via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next) {
            const Point a = place(e->m_rect.x1, e->m_rect.y1);
            const Point z = place(e->m_rect.x2, e->m_rect.y2);
            if (rectangle* r = cv->dbCreateRect(normalised(Rect(a.x, a.y, z.x, z.y)), e->m_layer, true))
                out->append(r);
        }
        return out.release();
    }
    // Classified before anything is created, so that a transform that no
    // orientation matches leaves the target view untouched.
    const orient_t o = c.getOrient();
    viaInst* flat = cv->dbCreateViaInst(viaName(), placePoint(m_origin, t), R0);
    // o already includes this instance's own orientation, so it replaces the R0 used at creation.
    flat->setOrient(o);
    out->append(flat);
    return out.release();
}

template <class T>
void viaInst::turn(const T& t)
{
    // turnAbout handles the position; the orientation comes from the matrix alone.
    m_origin = turnAbout(m_origin, t);
    cdb::transform c = composeMatrix(t, orient());
    setOrient(c.getOrient());
}

void viaInst::transform(cdb::transform& t) { turn(t); }

void viaInst::transform(cdb::transform64& t) { turn(widen(t)); }

short viaInst::layer() const { return viaInstLayer; }

// Each part starts with a token. Orientation, net and group appear only when set, so a reader must
// go by the tokens up to the closing one.
void viaInst::write(QDataStream& out)
{
    out << tokViaInst << qint32(0) << qint32(m_origin.x) << qint32(m_origin.y);
    out << tokViaName << viaName();
    // The orientation has no place of its own in the record: an optional
    // orientation token follows the name when it is not R0.
    if (orient() != R0)
        out << qint32(22) << qint32(orient());
    if (m_net)
        out << viaTokNet << getNetName();
    writePropRecord(out, dbGetPropList());
    if (cdb::group* g = group())
        out << viaTokGroup << g->name();
    out << viaTokEnd;
}

void viaInst::dbPrint(FILE* f)
{
    const char* name = viaName();
    if (!name)
        return;
    // A null must not reach %s, so a missing net and a net without a name both print as none.
    const char* netName = m_net ? getNetName() : nullptr;
    fprintf(f, "\tVIAINST %s xy (%d %d) net %s", name, m_origin.x, m_origin.y, netName ? netName : "none");
}

unsigned viaInst::nPoints() const { return 4; }

Point* viaInst::ptlist() const
{
    const via* v = getVia();
    if (!v)
        return nullptr;
    const Rect& d = v->bBox();
    const Point corners[4] = {Point(d.x1, d.y1), Point(d.x2, d.y1), Point(d.x2, d.y2), Point(d.x1, d.y2)};
    // The array is not kept here: the caller releases it with delete[]. Without a definition the
    // result is null although nPoints still says 4, so test the pointer. Corners keep the
    // definition's order, so after a turn the first need not be the lower left.
    auto* pts = new Point[4];
    for (int i = 0; i < 4; ++i) {
        const Point q = orientPoint(orient(), corners[i]);
        pts[i] = Point(q.x + m_origin.x, q.y + m_origin.y);
    }
    return pts;
}

void viaInst::bias(int amount, int xGrid, int yGrid, short layer)
{
    via* v = getVia();
    for (via::layerEntry* e = v ? v->layers() : nullptr; e; e = e->m_next) {
        // Layer -1 selects every entry.
        if (layer != -1 && e->m_layer != layer)
            continue;
        Rect& r = e->m_rect;
        // Each side moves by amount, so 2 makes a width of 10 into 14, and a negative amount
        // shrinks. Snapping follows and can undo a small change: on grid 5, sides -5 and 5 move to
        // -7 and 7 and snap back.
        r = Rect(r.x1 - amount, r.y1 - amount, r.x2 + amount, r.y2 + amount);
        if (xGrid != 0) {
            r.x1 = viaSnap(r.x1, xGrid);
            r.x2 = viaSnap(r.x2, xGrid);
        }
        if (yGrid != 0) {
            r.y1 = viaSnap(r.y1, yGrid);
            r.y2 = viaSnap(r.y2, yGrid);
        }
    }
}

bool viaInst::ptInPoly(const QPoint& p) const { return ptInPoly(Point(p.x(), p.y())); }

bool viaInst::ptInPoly(const Point& p) const
{
    // Tests the placed box, not the single rectangles; points on its border count as inside.
    const Rect b = bBox();
    return p.x >= b.x1 && p.x <= b.x2 && p.y >= b.y1 && p.y <= b.y2;
}

} // namespace cdb
