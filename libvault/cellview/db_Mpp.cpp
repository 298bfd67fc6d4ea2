/*
 * Implements a figure of several parts that follow one centre line, each with its own layer,
 * width, offset and end extensions. The points and the part records are two separately owned
 * arrays, and an outline is built from both only when a hit test or nearest-edge search asks for
 * it. Part records can be copied in from a named rule, after which they are independent of it; the
 * name is kept to find the rule again and is what gets saved. Copy, Flatten and chop all create
 * their figures through makeLike, which passes on the parts and then applies the rule of the
 * target library.
 */
#include "db_Mpp.h"

#include <QDataStream>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_CentreLine.h"
#include "db_FigureEdit.h"
#include "db_Library.h"
#include "db_Names.h"
#include "db_ObjTail.h"
#include "db_Outline.h"
#include "db_Registry.h"
#include "db_Segment.h"
#include "db_Utils.h"
#include "db_Vertex.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Narrows without clamping, so the value passed in must fit 32 bits.
int32_t side(int64_t v) { return int32_t(v); }

// Accepts the corners in either order, which matters when a negative extension pulls one end past
// the other.
Rect ordered(int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    return Rect(side(std::min(x1, x2)), side(std::min(y1, y2)), side(std::max(x1, x2)), side(std::max(y1, y2)));
}

} // namespace

// Gives the exact box only for two points on a common axis; otherwise it returns false and leaves
// box untouched. The half width is rounded down, so width 5 gives a box 4 across.
bool straightPartBox(const Point* pts, int32_t n, const mppLayer& part, Rect& box)
{
    if (n != 2)
        return false;
    const int64_t h = part.m_width / 2, off = part.m_offset, b = part.m_beginExt, e = part.m_endExt;
    const Point& p = pts[0];
    const Point& q = pts[1];
    if (p.x == q.x) {
        const bool up = p.y < q.y;
        // A positive offset lies to the left of the direction of travel, with y pointing up. From
        // (0, 0) to (0, 100) with width 10, offset 3 and extensions 2 and 4, x runs from -5 - 3 =
        // -8 to 5 - 3 = 2 and y from -2 to 104. Two equal points count as a downward run.
        const int64_t shift = up ? -off : off;
        box = ordered(p.x - h + shift, up ? p.y - b : q.y - e, p.x + h + shift, up ? q.y + e : p.y + b);
        return true;
    }
    if (p.y == q.y) {
        const bool right = p.x < q.x;
        const int64_t shift = right ? off : -off;
        box = ordered(right ? p.x - b : q.x - e, p.y - h + shift, right ? q.x + e : p.x + b, p.y + h + shift);
        return true;
    }
    return false;
}

namespace {

// The box of one solid part along the centre line.
Rect partBox(const Point* pts, int32_t n, const mppLayer& part)
{
    Rect straight;
    if (straightPartBox(pts, n, part, straight))
        return straight;
    const int64_t h = part.m_width / 2, off = part.m_offset, b = part.m_beginExt, e = part.m_endExt;
    int64_t x1 = INT_MAX, y1 = INT_MAX, x2 = INT_MIN, y2 = INT_MIN;
    for (int32_t i = 0; i < n; ++i) {
        x1 = std::min<int64_t>(x1, pts[i].x);
        y1 = std::min<int64_t>(y1, pts[i].y);
        x2 = std::max<int64_t>(x2, pts[i].x);
        y2 = std::max<int64_t>(y2, pts[i].y);
    }
    if (part.m_width > 1) {
        // Bends and diagonals get the same margin on all four sides, whatever the direction of the
        // segments. Width 10, offset -3 and extensions 2 and 4 give 5 + 3 + 4 = 12; negative
        // extensions count as 0 and do not shrink the box.
        const int64_t grow = h + std::llabs(off) + std::max({int64_t(0), b, e});
        x1 -= grow;
        y1 -= grow;
        x2 += grow;
        y2 += grow;
    } else {
        // A part this thin gets no margin, so an axis without extent is opened by 1 each way to
        // keep the box from being flat.
        if (x1 == x2) {
            --x1;
            ++x2;
        }
        if (y1 == y2) {
            --y1;
            ++y2;
        }
    }
    return ordered(x1, y1, x2, y2);
}

} // namespace

// Orders by falling width. The strict comparison makes equal widths equivalent, as a standard sort
// requires.
bool compareFunc(mppLayer a, mppLayer b)
{
    return a.m_width > b.m_width;
}

mpp::~mpp()
{
    delete[] m_layers;
    m_layers = nullptr;
    delete[] m_points;
    m_points = nullptr;
    m_nPoints = 0;
    delete[] m_ruleName;
    m_ruleName = nullptr;
}

void mpp::ptlist(Point* pts, unsigned n)
{
    centreLine::setPoints(m_points, m_nPoints, pts, n);
}

void mpp::ptlist(int* xs, int* ys, unsigned n)
{
    centreLine::setPoints(m_points, m_nPoints, xs, ys, n);
}

mppLayer mpp::getLayer(unsigned i) const
{
    // An index past the end yields a default record instead of reading outside the array.
    return i < m_numLayers ? m_layers[i] : mppLayer();
}

void mpp::setNumLayers(unsigned n)
{
    // The count only grows: asking for 2 records when there are 3 changes nothing. Added records
    // are default ones.
    if (m_layers && m_numLayers >= n)
        return;
    auto* grown = new mppLayer[n];
    if (m_layers)
        std::copy(m_layers, m_layers + m_numLayers, grown);
    delete[] m_layers;
    m_layers = grown;
    m_numLayers = n;
}

void mpp::addLayer(mppLayer part)
{
    auto* grown = new mppLayer[m_numLayers + 1];
    std::copy(m_layers, m_layers + m_numLayers, grown);
    // The old count is the index of the new slot, so it may be raised only after this.
    grown[m_numLayers] = part;
    delete[] m_layers;
    m_layers = grown;
    ++m_numLayers;
}

void mpp::setLayers(const mppLayer* src, unsigned n)
{
    // Handing the figure its own array is a no-op. With an equal count the records are overwritten
    // in place, otherwise the array is replaced.
    if (src == m_layers && n == m_numLayers)
        return;
    if (n == m_numLayers && m_layers) {
        std::copy(src, src + n, m_layers);
        return;
    }
    // Filled before the old array goes: src may point into it.
    auto* next = new mppLayer[n];
    std::copy(src, src + n, next);
    delete[] m_layers;
    m_layers = next;
    m_numLayers = n;
}

void mpp::setMppRule(mppRule* rule)
{
    // A null rule keeps the present parts and name; makeLike relies on this when the library does
    // not know the rule.
    if (!rule)
        return;
    setLayers(rule->m_layers, rule->m_numLayers);
    // The name is duplicated before the old one is released, so a rule that points at the same
    // string still works.
    char* name = dbStrdup(rule->m_name);
    delete[] m_ruleName;
    m_ruleName = name;
}

mppRule* mpp::getMppRule(library* lib) const
{
    return lib ? lib->getMPPRule(m_ruleName) : nullptr;
}

int mpp::maxWidth() const
{
    int best = 0;
    for (unsigned i = 0; i < m_numLayers; ++i)
        best = std::max(best, m_layers[i].m_width);
    return best;
}

int mpp::maxBegExt() const
{
    // Starting at 0 means negative extensions never show: -3 and -1 give 0.
    int best = 0;
    for (unsigned i = 0; i < m_numLayers; ++i)
        best = std::max(best, m_layers[i].m_beginExt);
    return best;
}

int mpp::maxEndExt() const
{
    int best = 0;
    for (unsigned i = 0; i < m_numLayers; ++i)
        best = std::max(best, m_layers[i].m_endExt);
    return best;
}

// Sorts by falling width; both bounds are inclusive, so an empty array must not be passed as count
// - 1, which would wrap.
void mpp::sort_objs(unsigned lo, unsigned hi, mppLayer* a)
{
    while (lo < hi) {
        const unsigned p = partition(lo, hi, a);
        // For p equal to 0 the value p - 1 would wrap to a huge index. The left side is sorted by
        // recursion, the right side by the next round of the loop.
        if (p > lo)
            sort_objs(lo, p - 1, a);
        lo = p + 1;
    }
}

unsigned mpp::partition(unsigned lo, unsigned hi, mppLayer* a)
{
    // A range of one record is already in place; the scan below would step
    // j to lo - 1 and read before the range.
    if (lo >= hi)
        return lo;
    const int pivot = a[hi].m_width;
    // Signed cursors: i starts one below lo, which may be 0.
    int64_t i = int64_t(lo) - 1, j = hi;
    for (;;) {
        // This scan needs no bound, since it stops at the pivot in a[hi] at the latest; the scan
        // from the right has none to meet and must check lo. Widths 3, 9, 5 have pivot 5: 3 and 9
        // are swapped, then the pivot goes to index 1, giving 9, 5, 3.
        while (a[++i].m_width > pivot) {
        }
        while (a[--j].m_width < pivot && j != int64_t(lo)) {
        }
        if (i >= j)
            break;
        std::swap(a[i], a[j]);
    }
    if (i != int64_t(hi))
        std::swap(a[i], a[hi]);
    return unsigned(i);
}

int mpp::objType() const { return 20; }
const char* mpp::objName() const { return "MPP"; }
// One fixed layer stands for the whole figure; the parts carry their own in m_layer.
short mpp::layer() const { return 4078; }

bool mpp::offGrid(int grid) const { return centreLine::offGrid(m_points, m_nPoints, grid); }

Rect mpp::bBox() const
{
    Rect box;
    if (m_nPoints == 0)
        return box;
    for (unsigned i = 0; i < m_numLayers; ++i)
        if (m_layers[i].m_space == 0)
            box.unionWith(partBox(m_points, m_nPoints, m_layers[i]));
    return box;
}

void mpp::bBox(const Rect&)
{
    kivThrow("Hit unreachable code! ", "db_Mpp", __LINE__);
}

QRect mpp::qBox() const
{
    const Rect r = bBox();
    // The smaller y becomes the top here, whereas line::qBox puts the larger y there.
    return QRect(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2));
}

int mpp::left() const { return bBox().x1; }
int mpp::right() const { return bBox().x2; }
int mpp::bottom() const { return bBox().y1; }
int mpp::top() const { return bBox().y2; }
int mpp::coord(int index) { return boxCoord(bBox(), index); }
// The index is ignored in these four: they all answer from the box of the whole figure.
int mpp::rectXLo(unsigned) { return left(); }
int mpp::rectYLo(unsigned) { return bottom(); }
int mpp::rectXHi(unsigned) { return right(); }
int mpp::rectYHi(unsigned) { return top(); }

bool mpp::getSegAdjPts(const segment& seg, Point& before, Point& after) const
{
    return centreLine::segAdjPts(m_points, m_nPoints, seg, before, after);
}

bool mpp::getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const
{
    return centreLine::vertexAdjPts(m_points, m_nPoints, vtx, before, after);
}

void mpp::getSegsInRect(const Rect& r, dbObjList<segment>* list) const
{
    centreLine::segsInRect(m_points, m_nPoints, r, list, const_cast<mpp*>(this));
}

void mpp::getVertsInRect(const Rect& r, dbObjList<vertex>* list) const
{
    centreLine::vertsInRect(m_points, m_nPoints, r, list, const_cast<mpp*>(this));
}

Point* mpp::partOutline(const mppLayer& part, unsigned& n, bool normalise) const
{
    // n goes in as the number of centre points and comes back as the number of outline points. The
    // array returned belongs to the caller, who frees it with delete[].
    n = unsigned(std::max(m_nPoints, 0));
    return createPathPolygon(m_points, n, part.m_width, 4, part.m_beginExt, part.m_endExt, part.m_offset,
                             normalise);
}

Point* mpp::createPolygon(mppLayer part, Point*, unsigned& n, bool normalise) const
{
    // The incoming n is only tested; the outline comes from the figure's stored points, and the
    // Point argument is ignored.
    if (n < 2)
        return nullptr;
    return partOutline(part, n, normalise);
}

int mpp::getNearestEdge(const Point& p, segment& seg, bool centre, bool outline) const
{
    int best = INT_MAX;
    Point a, b;
    if (centre && m_nPoints >= 2)
        best = centreLine::nearestSegment(m_points, m_nPoints, p, best, a, b);
    if (outline && m_nPoints >= 2)
        for (unsigned i = 0; i < m_numLayers; ++i) {
            unsigned n = 0;
            std::unique_ptr<Point[]> ring(partOutline(m_layers[i], n, false));
            std::vector<Point> edges;
            edges.reserve(n + 1);
            // Putting the last point in front adds the closing edge: an outline of 4 points
            // becomes 5 entries and thus 4 edges. The best distance so far is passed on, so parts
            // and centre line compete with each other.
            edges.push_back(ring[n - 1]);
            edges.insert(edges.end(), ring.get(), ring.get() + n);
            best = centreLine::nearestSegment(edges.data(), int32_t(edges.size()), p, best, a, b);
        }
    seg.m_p1 = a;
    seg.m_p2 = b;
    seg.m_owner = nullptr;
    seg.m_box = Rect(0, 0, 0, 0);
    return best;
}

int mpp::getNearestVertex(const Point& p, vertex& vtx) const
{
    return centreLine::nearestVertex(m_points, m_nPoints, p, vtx, const_cast<mpp*>(this));
}

void mpp::scale(double factor, int grid)
{
    centreLine::scale(m_points, m_nPoints, factor, grid);
    // Each value is truncated by itself and not snapped to the grid, which applies to the points
    // only: 5 scaled by 0.5 gives 2.
    auto scaled = [factor](int32_t& v) { v = truncCoord(v * factor); };
    for (unsigned i = 0; i < m_numLayers; ++i) {
        mppLayer& l = m_layers[i];
        scaled(l.m_width);
        scaled(l.m_length);
        scaled(l.m_space);
        scaled(l.m_beginExt);
        scaled(l.m_endExt);
        scaled(l.m_offset);
    }
}

void mpp::Move(cellView* cv, Point delta, bool reindex)
{
    centreLine::moveBy(m_points, m_nPoints, delta);
    afterMove(cv, this, reindex);
}

mpp* mpp::makeLike(cellView* cv, std::vector<int>& xs, std::vector<int>& ys) const
{
    mpp* made = cv->dbCreateMPP(xs.data(), ys.data(), unsigned(xs.size()));
    made->setLayers(m_layers, m_numLayers);
    // Must follow setLayers: a rule found in the target library replaces the copied parts, while
    // without one the copied parts stay. Parts edited away from their rule therefore revert to it
    // in the new figure.
    made->setMppRule(getMppRule(cv->lib()));
    return made;
}

dbObj* mpp::Copy(cellView* cv, Point delta, short)
{
    std::vector<int> xs, ys;
    centreLine::split(m_points, m_nPoints, xs, ys);
    mpp* copy = makeLike(cv, xs, ys);
    copy->Move(cv, delta, true);
    shareNet(const_cast<mpp*>(this), copy);
    return copy;
}

dbObjList<dbObj>* mpp::Flatten(cellView* cv, cdb::transform& t, bool)
{
    std::vector<int> xs, ys;
    centreLine::place(m_points, m_nPoints, t, xs, ys);
    auto* list = new dbObjList<dbObj>;
    // Unlike Copy and chop, this does not share the net with the new figure.
    list->append(makeLike(cv, xs, ys));
    return list;
}

void mpp::Stretch(Point delta, segment* seg, bool keepDiagonals, bool addEnds)
{
    centreLine::stretchSegment(m_points, m_nPoints, delta, seg, keepDiagonals, addEnds);
}

void mpp::Stretch(Point delta, vertex* vtx)
{
    // Only a stretch that reports success is compacted, which may lower the number of points.
    if (centreLine::stretchVertex(m_points, m_nPoints, delta, vtx))
        compressPoints();
}

void mpp::transform(cdb::transform& t) { centreLine::turn(m_points, m_nPoints, t); }
void mpp::transform(cdb::transform64& t) { centreLine::turn(m_points, m_nPoints, t); }

void mpp::getTransformPoints(cdb::transform& t, QPolygon& out, double scale)
{
    centreLine::getTransformPoints(m_points, m_nPoints, t, out, scale);
}

void mpp::write(QDataStream& out)
{
    // Checked before the first value goes out, so a refused figure leaves no partial record.
    if (!centreLine::writable(out, m_points, m_nPoints, "MPP"))
        return;
    // The rule name is written in place of the part records, so changes made to single parts are
    // not stored by this method.
    out << qint32(66) << qint32(67) << static_cast<const char*>(m_ruleName) << qint32(13) << qint16(m_nPoints);
    for (int32_t i = 0; i < m_nPoints; ++i)
        out << qint32(m_points[i].x) << qint32(m_points[i].y);
    writeObjectTail(out, this);
}

void mpp::dbPrint(FILE* f)
{
    const Rect r = bBox();
    fprintf(f, "\tMPP nPoints %d bBox (%d %d),(%d %d)", m_nPoints, r.x1, r.y1, r.x2, r.y2);
}

unsigned mpp::nPoints() const { return unsigned(m_nPoints); }

Point* mpp::ptlist() const
{
    return centreLine::copyOf(m_points, m_nPoints);
}

void mpp::bias(int amount, int, int, short onLayer)
{
    for (unsigned i = 0; i < m_numLayers; ++i) {
        mppLayer& l = m_layers[i];
        if (onLayer != -1 && l.m_layer != onLayer)
            continue;
        // The width grows on both sides, the extensions at one end each: width 10 and extension 2
        // with amount 3 become 16 and 5. With amount -6 the width would be -2 and is held at 0,
        // while the extension becomes -4. A layer of -1 selects all parts.
        const int64_t w = int64_t(l.m_width) + 2 * int64_t(amount);
        l.m_width = w > 0 ? int32_t(std::min<int64_t>(w, INT_MAX)) : 0;
        l.m_beginExt = side(int64_t(l.m_beginExt) + amount);
        l.m_endExt = side(int64_t(l.m_endExt) + amount);
    }
}

shape* mpp::shapeToPoly(cellView*)
{
    kivThrow("Hit unreachable code! ", "db_Mpp", __LINE__);
}

int mpp::length() const { return centreLine::length(m_points, m_nPoints); }
double mpp::area() const { return 0.0; }
int mpp::perimeter() const { return 0; }

bool mpp::ptInPoly(const QPoint& p) const
{
    return ptInPoly(Point(p.x(), p.y()));
}

bool mpp::ptInPoly(const Point& p) const
{
    // Fewer than two points give no outline to test.
    if (m_nPoints < 2)
        return false;
    for (unsigned i = 0; i < m_numLayers; ++i) {
        unsigned n = 0;
        std::unique_ptr<Point[]> ring(partOutline(m_layers[i], n, false));
        // The cdb:: prefix is needed because the member functions of the same name hide the free
        // one. A nonzero result counts as a hit, and the first part hit ends the search.
        if (cdb::ptInPoly(ring.get(), n, p) != 0)
            return true;
    }
    return false;
}

bool mpp::manhattan() const { return centreLine::manhattan(m_points, m_nPoints); }

bool mpp::addPoint(Point* p)
{
    centreLine::addPoint(m_points, m_nPoints, *p, "db_Mpp", "m_nPoints > 0");
    return true;
}

Point mpp::deletePoint(unsigned k)
{
    return centreLine::deletePoint(m_points, m_nPoints, k, "db_Mpp", "nPoint < static_cast<uint32_t> (m_nPoints)");
}

vertex* mpp::addVertex(Point& p)
{
    return centreLine::addVertex(m_points, m_nPoints, p, this);
}

void mpp::compressPoints()
{
    centreLine::compress(m_points, m_nPoints);
}

void mpp::reshape(int* xs, int* ys, int n)
{
    centreLine::reshape(m_points, m_nPoints, xs, ys, n, false);
}

dbObjList<dbObj>* mpp::chop(cellView* cv, Rect& r)
{
    auto* list = new dbObjList<dbObj>;
    // Each piece becomes a figure of its own on the same net. This figure is not removed from the
    // view here, and no pieces means an empty list.
    for (const std::vector<Point>& piece : centreLine::chopPieces(m_points, m_nPoints, r)) {
        std::vector<int> xs, ys;
        centreLine::split(piece.data(), int32_t(piece.size()), xs, ys);
        mpp* made = makeLike(cv, xs, ys);
        shareNet(this, made);
        list->append(made);
    }
    return list;
}

int mpp::edges_intersect(Point a1, Point a2, Point b1, Point b2, Point& out1, Point& out2)
{
    return centreLine::edgesIntersect(a1, a2, b1, b2, out1, out2);
}

bool mpp::inSegment(Point p, Point a, Point b)
{
    return centreLine::inSegment(p, a, b);
}

} // namespace cdb
