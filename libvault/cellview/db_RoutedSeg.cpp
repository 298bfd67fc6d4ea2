/*
 * Gives a routed wire its geometry, net membership and stream record; the template flag H picks
 * the axis. Most geometry goes one way: the owner slot leads to the cell view, that to its
 * library, and the segment index to a parameter record, from which sides() works out the outline
 * that the box, hit test and area methods use. The owner slot holds a net or a cell view and the
 * on-net bit tells which, so the two have to change together. Copy and Flatten build new segments
 * through create(), which chooses the axis afresh from the end points.
 */
#include "db_RoutedSeg.h"

#include <QDataStream>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_Group.h"
#include "db_HSeg.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Properties.h"
#include "db_SegParam.h"
#include "db_Segment.h"
#include "db_VSeg.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Tags that write() puts before fields and at the end of a record. They are part of the stream
// format, as is their 32-bit width.
constexpr qint32 tokOrigin = 0;
constexpr qint32 segTokNet = 4;
constexpr qint32 tokLength = 57;
constexpr qint32 tokSegIndex = 58;
constexpr qint32 segTokGroup = 77;
constexpr qint32 segTokEnd = 65;

// Indexed by shapeType(). Entry 0 has no name, and the table stops at 11 although the four-bit
// field can hold up to 15.
const char* const s_segShapeNames[] = {nullptr,     "RING",      "PADRING",  "BLOCKRING",
                                        "STRIPE",    "FOLLOWPIN", "IOWIRE",   "COREWIRE",
                                        "BLOCKWIRE", "BLOCKAGEWIRE", "FILLWIRE", "DRCFILL"};

int segTruncDistance(const Point& a, const Point& b)
{
    // Converting before subtracting avoids integer overflow. The result is cut, not rounded: from
    // (0,0) to (2,2) is 2.
    const double dx = double(a.x) - b.x, dy = double(a.y) - b.y;
    return int(std::sqrt(dx * dx + dy * dy));
}

} // namespace

template <bool H>
routedSeg<H>& routedSeg<H>::operator=(const routedSeg& o)
{
    // Owner and flags go together because the on-net bit says how to read the owner. The net's
    // shape list is not changed by an assignment.
    m_owner = o.m_owner;
    m_x = o.m_x;
    m_y = o.m_y;
    m_length = o.m_length;
    m_segIndex = o.m_segIndex;
    m_flags = o.m_flags;
    return *this;
}

template <bool H>
routedSeg<H>::~routedSeg()
{
    m_owner = nullptr;
}

template <bool H>
void routedSeg<H>::setPoints(int x1, int y1, int x2, int y2)
{
    if (H) {
        // The order of the end points is lost: (10,5) and (4,5) give start x 4, length 6 and y 5.
        m_x = std::min(x1, x2);
        m_length = std::abs(x2 - x1);
        m_y = y1;
        if (y1 != y2)
            kivThrowComposed("Assertion failed: ", "y1 == y2", "db_HSeg", __LINE__);
    } else {
        m_y = std::min(y1, y2);
        m_length = std::abs(y2 - y1);
        m_x = x1;
        if (x1 != x2)
            kivThrowComposed("Assertion failed: ", "x1 == x2", "db_VSeg", __LINE__);
    }
}

template <bool H>
void routedSeg<H>::setCv(cellView* cv)
{
    // On a net the slot holds the net pointer; writing a view there would make getNet() cast it to
    // the wrong type.
    if (!onNet())
        m_owner = cv;
}

template <bool H>
cellView* routedSeg<H>::cv() const
{
    if (onNet())
        return m_owner ? static_cast<net*>(m_owner)->getCellView() : nullptr;
    return static_cast<cellView*>(m_owner);
}

template <bool H>
void routedSeg<H>::setNet(net* n, bool checkDuplicate)
{
    if (!n)
        return;
    // The old net is read and left before m_owner is overwritten, as the slot is the sole record
    // of it here.
    if (net* old = getNet(); old && old != n)
        old->unlinkShape(this);
    if (checkDuplicate && n->shapes() && n->shapes()->contains(this))
        return;
    n->addShape(this, checkDuplicate);
    m_flags |= onNetBit;
    // Stored through void*, so it must be exactly a net pointer for the cast in getNet() to be
    // valid.
    m_owner = n;
}

template <bool H>
net* routedSeg<H>::getNet() const
{
    return onNet() ? static_cast<net*>(m_owner) : nullptr;
}

template <bool H>
const char* routedSeg<H>::getNetName()
{
    net* n = getNet();
    return n ? n->name() : nullptr;
}

template <bool H>
void routedSeg<H>::takeOffNet(cellView* cv)
{
    // The net's own shape list is not touched here.
    m_flags &= uint16_t(~onNetBit);
    m_owner = cv;
}

template <bool H>
dbSegParam* routedSeg<H>::segParam() const
{
    // Looked up afresh on each call, so a change to the record shows at once in all segments that
    // use its index. A missing view or library gives null, which width() turns into 0 and layer()
    // into -1.
    cellView* view = cv();
    library* lib = view ? view->lib() : nullptr;
    return lib ? lib->getSegParam(m_segIndex) : nullptr;
}

template <bool H>
int routedSeg<H>::width() const
{
    const dbSegParam* p = segParam();
    return p ? p->m_width : 0;
}

template <bool H>
short routedSeg<H>::layer() const
{
    const dbSegParam* p = segParam();
    return p ? p->m_layer : -1;
}

template <bool H>
void routedSeg<H>::sides(int& l, int& b, int& r, int& t) const
{
    // The extensions lengthen the wire along its axis and half the width goes to each side. A
    // horizontal segment at (100,50) with length 200, width 21 and extensions 5 and 7 spans 95 to
    // 307 by 40 to 60: the halving drops the odd unit.
    const dbSegParam* p = segParam();
    const int h = p ? p->m_width / 2 : 0;
    const int begin = p ? p->m_beginExt : 0, finish = p ? p->m_endExt : 0;
    if (H) {
        l = m_x - begin;
        r = m_x + m_length + finish;
        b = m_y - h;
        t = m_y + h;
    } else {
        l = m_x - h;
        r = m_x + h;
        b = m_y - begin;
        t = m_y + m_length + finish;
    }
}

template <bool H>
bool routedSeg<H>::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    // Start and length on the grid put the far end on it too; width and extensions are not tested.
    return offGridCoord(m_x, grid) || offGridCoord(m_y, grid) || offGridCoord(m_length, grid);
}

template <bool H>
Rect routedSeg<H>::bBox() const
{
    int l, b, r, t;
    sides(l, b, r, t);
    // Negative extensions on a short wire can cross the sides over, so they are sorted here.
    return normalised(Rect(l, b, r, t));
}

template <bool H>
QRect routedSeg<H>::qBox() const
{
    int l, b, r, t;
    sides(l, b, r, t);
    return QRect(QPoint(l, b), QPoint(r, t));
}

template <bool H>
int routedSeg<H>::left() const
{
    return bBox().x1;
}

template <bool H>
int routedSeg<H>::right() const
{
    return bBox().x2;
}

template <bool H>
int routedSeg<H>::bottom() const
{
    return bBox().y1;
}

template <bool H>
int routedSeg<H>::top() const
{
    return bBox().y2;
}

template <bool H>
int routedSeg<H>::coord(int index)
{
    return boxCoord(bBox(), index);
}

template <bool H>
bool routedSeg<H>::getSegAdjPts(const segment& seg, Point& p1, Point& p2) const
{
    // The outputs are filled even when the answer is false. A match may run in either direction.
    p1 = start();
    p2 = end();
    return (seg.m_p1 == p1 && seg.m_p2 == p2) || (seg.m_p1 == p2 && seg.m_p2 == p1);
}

template <bool H>
bool routedSeg<H>::getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const
{
    p1 = p2 = vtx.m_point;
    return vtx.m_point == start() || vtx.m_point == end();
}

template <bool H>
int routedSeg<H>::getNearestEdge(const Point& p, segment& out, bool centre, bool outline) const
{
    // With both flags off, INT_MAX comes back and out is left alone.
    int best = INT_MAX;
    auto measure = [&p](const segment& s) { return int(std::fabs(s.DistanceToPoint(p))); };
    if (centre) {
        const segment line(start(), end());
        best = measure(line);
        out.m_p1 = line.m_p1;
        out.m_p2 = line.m_p2;
    }
    if (outline) {
        int l, b, r, t;
        sides(l, b, r, t);
        const segment edges[4] = {segment(Point(l, b), Point(r, b)), segment(Point(r, b), Point(r, t)),
                                  segment(Point(r, t), Point(l, t)), segment(Point(l, t), Point(l, b))};
        for (const segment& e : edges) {
            const int d = measure(e);
            // Distances are compared as whole numbers and a tie keeps the earlier candidate, so
            // the centre line wins over an outline edge equally far away.
            if (d < best) {
                best = d;
                out.m_p1 = e.m_p1;
                out.m_p2 = e.m_p2;
            }
        }
    }
    return best;
}

template <bool H>
int routedSeg<H>::getNearestVertex(const Point& p, vertex& out) const
{
    const dbSegParam* param = segParam();
    const int h = param ? param->m_width / 2 : 0;
    // The candidates are the two ends pushed out by half the width on both axes, without the
    // extensions: at (100,50) with length 200 and width 21 they are (90,40) and (310,60). A tie
    // goes to the low one.
    const Point a(m_x - h, m_y - h);
    const Point z(end().x + h, end().y + h);
    const int da = segTruncDistance(p, a), dz = segTruncDistance(p, z);
    out.m_point = dz < da ? z : a;
    out.m_owner = const_cast<routedSeg*>(this);
    return std::min(da, dz);
}

template <bool H>
void routedSeg<H>::Move(cellView* cv, Point offset, bool reindex)
{
    m_x += offset.x;
    m_y += offset.y;
    // Without a view just the coordinates change; the index and the view's box are skipped.
    if (!cv)
        return;
    if (reindex)
        if (lpp* container = cv->getLpp(layer()))
            container->optimiseTree(true);
    cv->bBox(bBox());
}

template <bool H>
dbObj* routedSeg<H>::create(cellView* cv, const Point& a, const Point& z, short layer, net* n, int width, int style)
{
    // A single point satisfies both axes, so H decides and the result keeps this segment's kind.
    const bool horizontal = a.y == z.y && (a.x != z.x || H);
    if (horizontal)
        return cv->dbCreateHSeg(a.x, a.y, z.x, z.y, layer, n, width, db_PathStyle(style), true, 0, 0);
    // Points that share neither x nor y cannot form a segment, and the caller gets null.
    if (a.x != z.x)
        return nullptr;
    return cv->dbCreateVSeg(a.x, a.y, z.x, z.y, layer, n, width, db_PathStyle(style), true, 0, 0);
}

namespace {

// The net a copy in target goes on: this segment's own in its own view, the
// net of the same name in another view (a net belongs to one view), none for
// a segment without a net (the creator then makes a fresh one).
template <class Seg>
net* netIn(Seg& s, cellView* target)
{
    net* n = s.getNet();
    if (!n || n->getCellView() == target)
        return n;
    return target->dbCreateNet(n->name());
}

} // namespace

template <bool H>
dbObj* routedSeg<H>::Copy(cellView* cv, Point offset, short)
{
    net* n = netIn(*this, cv);
    // The layer argument is ignored; the copy stays on this segment's layer, and is made in place
    // before being moved.
    dbObj* copy = create(cv, start(), end(), layer(), n, width(), style());
    if (!copy)
        return nullptr;
    copy->Move(cv, offset, true);
    // The creator was already given n, so the duplicate check is switched on here.
    if (n)
        n->addShape(copy, true);
    return copy;
}

template <bool H>
dbObjList<dbObj>* routedSeg<H>::Flatten(cellView* cv, cdb::transform& t, bool)
{
    // The unique_ptr frees the list if creation throws; release() then hands it to the caller.
    auto out = std::make_unique<dbObjList<dbObj>>();
    // Both ends are placed, so a quarter turn makes a horizontal wire vertical. If the placed ends
    // share no axis the list stays empty.
    const Point a = placePoint(start(), t), z = placePoint(end(), t);
    if (dbObj* flat = create(cv, a, z, layer(), netIn(*this, cv), width(), style()))
        out->append(flat);
    return out.release();
}

template <bool H>
void routedSeg<H>::transform(cdb::transform& t)
{
    // Length and axis stay as they are, the axis being fixed by the template argument.
    const Point p = turnAbout(start(), t);
    m_x = p.x;
    m_y = p.y;
}

template <bool H>
void routedSeg<H>::setSpecial(bool on)
{
    m_flags = uint16_t(on ? (m_flags | specialBit) : (m_flags & ~specialBit));
}

template <bool H>
bool routedSeg<H>::isSpecial() const
{
    return m_flags & specialBit;
}

template <bool H>
void routedSeg<H>::write(QDataStream& out)
{
    out << qint32(H ? 55 : 56) << tokOrigin << qint32(m_x) << qint32(m_y);
    out << tokLength << qint32(m_length);
    // The index is unsigned but goes out as qint16, so 40000 is written as -25536 and has to be
    // read back as unsigned.
    out << tokSegIndex << qint16(m_segIndex);
    out << segTokNet << getNetName();
    // Width and extensions travel with the parameter record the index names;
    // an end style other than that record's follows as an optional token.
    const dbSegParam* p = segParam();
    // The record's style is cut to four bits for a horizontal and three for a vertical segment.
    // With 9 in both places, a horizontal one writes no style token, while a vertical one compares
    // 9 with 1 and writes it.
    const int recorded = p ? (H ? (p->m_style & 15) : (p->m_style & 7)) : 0;
    if (style() != recorded)
        out << qint32(16) << qint8(style());
    writePropRecord(out, dbGetPropList());
    if (cdb::group* g = group())
        out << segTokGroup << g->name();
    out << segTokEnd;
}

template <bool H>
void routedSeg<H>::dbPrint(FILE* f)
{
    fprintf(f, "\t%s origin (%d %d) extent %d width %d", H ? "HSEG" : "VSEG", m_x, m_y, m_length, width());
}

template <bool H>
void routedSeg<H>::scale(double, int)
{
    kivThrow("Hit unreachable code! ", H ? "db_HSeg" : "db_VSeg", __LINE__);
}

template <bool H>
unsigned routedSeg<H>::nPoints() const
{
    return 4;
}

template <bool H>
Point* routedSeg<H>::ptlist() const
{
    int l, b, r, t;
    sides(l, b, r, t);
    // A new array on each call, to be released with delete[].
    return new Point[4]{Point(l, b), Point(r, b), Point(r, t), Point(l, t)};
}

template <bool H>
bool routedSeg<H>::ptInPoly(const Point& p) const
{
    const Rect box = bBox();
    return p.x >= box.x1 && p.x <= box.x2 && p.y >= box.y1 && p.y <= box.y2;
}

template <bool H>
double routedSeg<H>::area() const
{
    const Rect box = bBox();
    // For the wire traced in sides() this is 212 by 20, or 4240; the extensions count.
    return double(box.x2 - box.x1) * double(box.y2 - box.y1);
}

template <bool H>
int routedSeg<H>::perimeter() const
{
    const Rect box = bBox();
    return 2 * ((box.x2 - box.x1) + (box.y2 - box.y1));
}

template <bool H>
const char* routedSeg<H>::getTypeStr() const
{
    // Statuses 1 to 3 give null, so callers need to test for it.
    return routeStatus() == 0 ? "ROUTED" : nullptr;
}

template <bool H>
const char* routedSeg<H>::getShapeStr() const
{
    const int t = shapeType();
    // The bound test keeps types 12 to 15 from reading past the table; they give null, as type 0
    // does.
    return t < int(std::size(s_segShapeNames)) ? s_segShapeNames[t] : nullptr;
}

template <bool H>
void routedSeg<H>::setRouteStatus(int s)
{
    // The field is cleared and then filled with the low two bits, so the other flags survive and 5
    // is stored as 1.
    m_flags = uint16_t((m_flags & ~(3u << routeStatusShift)) | ((unsigned(s) & 3u) << routeStatusShift));
}

template <bool H>
void routedSeg<H>::setShapeType(int t)
{
    // With flags 0x0040, type 4 gives 0x0440: the on-net bit is kept.
    m_flags = uint16_t((m_flags & ~(0xfu << shapeTypeShift)) | ((unsigned(t) & 0xfu) << shapeTypeShift));
}

// The header declares both instances extern and the member bodies are in this source file, so
// dropping either line would break linking for its users.
template class routedSeg<true>;
template class routedSeg<false>;

} // namespace cdb
