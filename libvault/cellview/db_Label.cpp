/*
 * Measures a text, places its box about the origin, and moves, copies, flattens and writes labels.
 * The sides, width, corners, hit test and nearest edge all start from bBox, which works the box
 * out anew at each call, so a changed text, height or origin needs no refresh. There the text
 * gives a width and a height in units, place looks up a span for each axis, and the origin is
 * added last. Copy and Flatten create their labels through the target view, which may refuse them.
 */
#include "db_Label.h"

#include <QDataStream>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "db_BoxHandles.h"
#include "db_CellView.h"
#include "db_FigureEdit.h"
#include "db_Properties.h"
#include "db_Group.h"
#include "db_ObjTail.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// How a box side of n units lies about the origin: F [0, n-1], B [-n, -1],
// C [-(n/2), n - n/2 - 1], S [n/2, n + n/2 - 1].
enum span : char { F = 'F', B = 'B', C = 'C', S = 'S' };

// Per alignment (rows, topLeft to bottomRight) and orientation (columns, R0
// to MYR90): the x span, then the y span. Quarter-turned orientations measure
// x by the height and y by the width.
constexpr const char* s_placement[9][8] = {
    {"FB", "FF", "BF", "BB", "FF", "FB", "BB", "FB"}, // topLeft
    {"FC", "SF", "BC", "CB", "FC", "CB", "BC", "CF"}, // centreLeft
    {"FF", "BF", "BB", "BB", "FB", "FB", "BF", "FF"}, // bottomLeft
    {"CB", "BC", "CF", "FC", "CF", "BC", "CB", "FC"}, // topCentre
    {"CC", "CC", "CC", "CC", "CC", "CC", "CC", "CC"}, // centreCentre
    {"CF", "FC", "CB", "BC", "CB", "FC", "CF", "BC"}, // bottomCentre
    {"BB", "FB", "FF", "BF", "BF", "FF", "FB", "BB"}, // topRight
    {"BC", "CB", "FC", "CF", "BC", "CF", "FC", "CB"}, // centreRight
    {"BF", "FB", "FB", "BF", "BB", "FF", "FF", "BB"}, // bottomRight
};

bool quarterTurned(orient_t o) { return o == R90 || o == R270 || o == MXR90 || o == MYR90; }

// Both ends belong to the span, so each kind covers exactly n units. For n = 5, F is 0 to 4, B is
// -5 to -1, C is -2 to 2 and S, the default case, is 2 to 6.
void spanOf(char kind, int64_t n, int64_t& lo, int64_t& hi)
{
    switch (kind) {
    case F: lo = 0; hi = n - 1; break;
    case B: lo = -n; hi = -1; break;
    case C: lo = -(n / 2); hi = n - n / 2 - 1; break;
    default: lo = n / 2; hi = n + n / 2 - 1; break;
    }
}

// The placed box for a text box of w x h units, relative to the origin;
// false for an alignment or orientation without a placement.
bool place(db_TextAlign align, orient_t o, int64_t w, int64_t h, int64_t lo[2], int64_t hi[2])
{
    // The casts turn negative values into large ones, so one test covers both ends. lo and hi are
    // left untouched on failure, which bBox relies on.
    if (unsigned(align) > 8 || unsigned(o) > 7)
        return false;
    const char* cell = s_placement[align][o];
    // For bottomLeft at R90 the cell is BF: a text of 40 by 11 units takes x from -11 to -1 by its
    // height and y from 0 to 39 by its width.
    const bool turned = quarterTurned(o);
    spanOf(cell[0], turned ? h : w, lo[0], hi[0]);
    spanOf(cell[1], turned ? w : h, lo[1], hi[1]);
    return true;
}

// A measured side in units, at least 1.
int64_t sideUnits(double v)
{
    v = std::trunc(v);
    // Written as a negation so that NaN also gives 1. The upper limit is tested before the cast,
    // as converting a double that is out of range is undefined.
    if (!(v >= 1))
        return 1;
    return v >= double(INT32_MAX) ? INT32_MAX : int64_t(v);
}

} // namespace

label::~label() { delete[] m_text; }

void label::theLabel(const char* text)
{
    if (!text)
        kivThrowComposed("NULL Pointer: ", "label text", "db_Label", __LINE__);
    // Copied before the old text is freed, so a label may be given its own text.
    char* copy = dbStrdup(text);
    delete[] m_text;
    m_text = copy;
}

// The x extent of the placed box, so a quarter-turned label measures its text height here. Both
// borders are inside the box, so 32 units give 31. The subtraction is in double because it could
// overflow an int.
double label::width() const
{
    const Rect r = bBox();
    return double(r.x2) - double(r.x1);
}

void label::align(db_TextAlign a)
{
    // Negative values become large when unsigned and throw as well; the old alignment then stays.
    if (unsigned(a) >= 10)
        kivThrowComposed("Index out of range: ", "label textAlign", "db_Label", __LINE__);
    m_align = a;
}

// Mirrored quarter turns draw like R90, and plain mirrors draw at 0, so the text itself is not
// shown mirrored.
int label::getTextOrient() const
{
    switch (m_orient) {
    case R90:
    case MXR90:
    case MYR90: return -90;
    case R180: return -180;
    case R270: return -270;
    default: return 0;
    }
}

// Only the size of the given box counts, not its position. QRect's width() and height() include
// both borders, which matches the spans.
void label::adjustBbox(QRect& box) const
{
    int64_t lo[2], hi[2];
    if (!place(m_align, m_orient, box.width(), box.height(), lo, hi))
        return;
    box = QRect(QPoint(clampCoord(lo[0]), clampCoord(lo[1])), QPoint(clampCoord(hi[0]), clampCoord(hi[1])));
}

int label::objType() const { return 6; }
const char* label::objName() const { return "LABEL"; }

bool label::offGrid(int grid) const
{
    if (grid == 0)
        return false;
    return offGridCoord(m_origin.x, grid) || offGridCoord(m_origin.y, grid);
}

Rect label::bBox() const
{
    // The products in single precision, the tenths in double.
    const float units = m_cellView ? float(m_cellView->m_dbuPerUU) : 1000.0f;
    // Counts bytes, not characters, so a multi-byte character widens the box by its byte count. A
    // null text counts 0, and sideUnits still makes the box one unit wide.
    const float chars = float(m_text ? std::strlen(m_text) : 0);
    // Four characters of height 1 at 1000 units give 1000 * 32 / 10 = 3200 wide and 1100 high;
    // with bottomLeft, R0 and the origin (0, 0) the box is (0, 0, 3199, 1099).
    const int64_t w = sideUnits(double(units * (chars * m_height * 8.0f)) / 10.0);
    const int64_t h = sideUnits(double(units * (m_height * 11.0f)) / 10.0);
    // These starting values stand when place fails, as for alignment 9: the box then begins at the
    // origin.
    int64_t lo[2] = {0, 0}, hi[2] = {w - 1, h - 1};
    place(m_align, m_orient, w, h, lo, hi);
    // Added in 64 bits and then clamped, so a box at the edge of the coordinate range is cut off
    // and does not wrap round.
    const int32_t x1 = clampCoord(lo[0] + m_origin.x), x2 = clampCoord(hi[0] + m_origin.x);
    const int32_t y1 = clampCoord(lo[1] + m_origin.y), y2 = clampCoord(hi[1] + m_origin.y);
    return Rect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
}

void label::bBox(const Rect&) { kivThrow("Hit unreachable code! ", "db_Label", __LINE__); }

QRect label::qBox() const
{
    const Rect r = bBox();
    return QRect(QPoint(r.x1, r.y1), QPoint(r.x2, r.y2));
}

// Each of these measures the text again; code that needs several sides should call bBox once.
int label::left() const { return bBox().x1; }
int label::right() const { return bBox().x2; }
int label::bottom() const { return bBox().y1; }
int label::top() const { return bBox().y2; }
int label::coord(int index) { return boxCoord(bBox(), index); }

int label::getNearestEdge(const Point& p, segment& seg, bool, bool) const
{
    const Rect r = bBox();
    return boxHandles{r.x1, r.y1, r.x2, r.y2}.nearestEdge(p, seg);
}

void label::scale(double factor, int grid)
{
    m_origin = Point(scaledCoord(m_origin.x, factor, grid), scaledCoord(m_origin.y, factor, grid));
}

void label::Move(cellView* cv, Point offset, bool reindex)
{
    // Stops at the coordinate limits, where an instance's Move wraps.
    m_origin = Point(clampCoord(int64_t(m_origin.x) + offset.x), clampCoord(int64_t(m_origin.y) + offset.y));
    afterMove(cv, this, reindex);
}

// The view must not be null. The copy starts at this label's origin and is moved once its type and
// flags are set.
dbObj* label::Copy(cellView* cv, Point offset, short toLayer)
{
    label* copy = cv->dbCreateLabel(m_origin, m_text ? m_text : "", m_orient, m_height, m_align,
                                    toLayer == -1 ? layer() : toLayer);
    if (!copy)
        return nullptr;
    copy->m_labelType = m_labelType;
    // Bits already set on the new label stay: flags of 0xD here add only 0x5.
    copy->m_labelFlags = uint16_t(copy->m_labelFlags | (m_labelFlags & 0x7u));
    copy->Move(cv, offset, true);
    return copy;
}

dbObjList<dbObj>* label::Flatten(cellView* cv, cdb::transform& t, bool)
{
    // The list is held by a unique_ptr so that it is freed if creating the label throws. A refused
    // label leaves it empty, not null.
    auto out = std::make_unique<dbObjList<dbObj>>();
    if (label* flat = cv->dbCreateLabel(placePoint(m_origin, t), m_text ? m_text : "", m_orient, m_height,
                                        m_align, layer()))
        out->append(flat);
    return out.release();
}

void label::transform(cdb::transform& t) { m_origin = turnAbout(m_origin, t); }

// Each group starts with its number, and the casts fix the width of each value, so the order and
// types here are the stored format and must match the reader. QDataStream writes the text as a
// length and its bytes, with length 0 for null.
void label::write(QDataStream& out)
{
    out << qint32(20) << qint32(0) << qint32(m_origin.x) << qint32(m_origin.y);
    out << qint32(21) << static_cast<const char*>(m_text);
    out << qint32(22) << qint32(m_orient) << qint32(23) << qint32(m_align);
    out << qint32(24) << double(m_height) << qint32(70) << qint32(m_labelType);
    // A label on a net keeps it: readers take an optional net here.
    writeObjectTail(out, this);
}

void label::dbPrint(FILE* f)
{
    const char* orientName = getOrient(m_orient);
    fprintf(f, "\tTEXT %s orient %s mag %g layer %d origin (%d %d)", m_text ? m_text : "(null)",
            orientName ? orientName : "(null)", double(m_height), layer(), m_origin.x, m_origin.y);
}

// Must match the length of the array that ptlist returns.
unsigned label::nPoints() const { return 4; }

Point* label::ptlist() const
{
    const Rect r = bBox();
    return new Point[4]{Point(r.x1, r.y1), Point(r.x2, r.y1), Point(r.x2, r.y2), Point(r.x1, r.y2)};
}

shape* label::shapeToPoly(cellView*) { kivThrow("Hit unreachable code! ", "db_Label", __LINE__); }

int label::length() const { return 0; }

bool label::ptInPoly(const QPoint& p) const { return ptInPoly(Point(p.x(), p.y())); }

// Includes the borders because the box's high coordinates are units the text covers; a box one
// unit wide still contains its single x.
bool label::ptInPoly(const Point& p) const
{
    const Rect r = bBox();
    return p.x >= r.x1 && p.x <= r.x2 && p.y >= r.y1 && p.y <= r.y2;
}

// The placed box has sides parallel to the axes in every orientation.
bool label::manhattan() const { return true; }

} // namespace cdb
