/*
 * Manages how each technology layer is drawn: its colour, pen, brush, fill type, stipple bits and
 * line style. Stipples and line styles live in two linked lists looked up by name through an
 * index, so whatever changes a list must also tell its index. A layer refers to an entry by its
 * own copy of the name and keeps private copies of the bits, width and dashes, which means that a
 * later change to an entry does not reach the layer by itself. Pens and brushes are owned by the
 * layer and are replaced as heap objects when the look changes. Built-in tables seed both lists
 * and the system layers.
 */
#include <QBitmap>
#include <QBrush>
#include <QImage>
#include <QPen>

#include <cstdio>
#include <cstring>

#include "db_Registry.h"
#include "db_Techfile.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Each row holds 16 pixels. A pattern may list fewer than 16 rows but needs at least one, because
// setupDefaultStipples() takes the row number modulo the row count.
struct builtInStipple {
    const char* name;
    lyrFillType fill;
    std::initializer_list<uint16_t> rows; // repeated to fill 16 rows
};

const builtInStipple s_stipples[] = {
    {"zagl", STIPPLE, {0x8888, 0x4444, 0x2222, 0x1111}},
    {"zagr", STIPPLE, {0x1111, 0x2222, 0x4444, 0x8888}},
    {"zagl1", STIPPLE, {0x8080, 0x4040, 0x2020, 0x1010, 0x0808, 0x0404, 0x0202, 0x0101}},
    {"zagr1", STIPPLE, {0x0101, 0x0202, 0x0404, 0x0808, 0x1010, 0x2020, 0x4040, 0x8080}},
    {"zagl2", STIPPLE, {0x0080, 0x0040, 0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001, 0x8000,
                        0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100}},
    {"zagr2", STIPPLE, {0x0100, 0x0200, 0x0400, 0x0800, 0x1000, 0x2000, 0x4000, 0x8000, 0x0001,
                        0x0002, 0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080}},
    {"dots1", STIPPLE, {0x5555, 0xAAAA}},
    {"dots2", STIPPLE, {0x8888, 0x0000, 0x2222, 0x0000}},
    {"dots3", STIPPLE, {0x8080, 0x0000, 0x0000, 0x0000, 0x0808, 0x0000, 0x0000, 0x0000}},
    {"dots4", STIPPLE, {0x0000, 0x0000, 0x0000, 0x0000, 0x0808, 0x0000, 0x0000, 0x0000}},
    {"solid", SOLID, {0xFFFF}},
    {"empty", HOLLOW, {0x0000}},
    {"blank", HOLLOW, {0x0000}},
    {"cross", CROSSED, {0x0180, 0x0240, 0x0420, 0x0810, 0x1008, 0x2004, 0x4002, 0x8001, 0x8001,
                        0x4002, 0x2004, 0x1008, 0x0810, 0x0420, 0x0240, 0x0180}},
    {"X", CROSSED, {0x0180, 0x0240, 0x0420, 0x0810, 0x1008, 0x2004, 0x4002, 0x8001, 0x8001,
                    0x4002, 0x2004, 0x1008, 0x0810, 0x0420, 0x0240, 0x0180}},
    {"brick", STIPPLE, {0xFFFF, 0x2020, 0x2020, 0x2020, 0xFFFF, 0x0202, 0x0202, 0x0202}},
};

// Width 0 is Qt's cosmetic pen, drawn one pixel wide at any zoom.
struct builtInLine {
    const char* name;
    int width;
    Qt::PenStyle style;
};

const builtInLine s_lines[] = {
    {"plain", 0, Qt::SolidLine},   {"thicksolid", 4, Qt::SolidLine}, {"thick", 2, Qt::SolidLine},
    {"dashed", 0, Qt::DashLine},   {"dashed2", 2, Qt::DashLine},     {"dotted", 0, Qt::DotLine},
    {"dotted2", 2, Qt::DotLine},   {"dashdot", 0, Qt::DashDotLine},
    {"dashdotdot", 0, Qt::DashDotDotLine},
};

// Look of one system layer. The position in the table decides the layer, as entry i belongs to
// numUserLayers + i, so inserting or reordering entries shifts the look of those behind. pen holds
// a Qt::PenStyle value, for example 1 for solid and 3 for dotted.
struct systemDisplay {
    int r, g, b, a;
    lyrFillType fill;
    const char* stipple;
    const char* line;
    int pen;
    int width;
};

// Slots 4055 to 4095.
const systemDisplay s_systemDisplay[] = {
    {96, 96, 96, 255, SOLID, "solid", nullptr, 1, 0},       // y0
    {111, 64, 38, 255, SOLID, "solid", nullptr, 1, 0},      // y1
    {255, 0, 0, 255, SOLID, "solid", nullptr, 1, 0},        // y2
    {255, 128, 0, 255, SOLID, "solid", nullptr, 1, 0},      // y3
    {255, 255, 0, 255, SOLID, "solid", nullptr, 1, 0},      // y4
    {0, 204, 102, 255, SOLID, "solid", nullptr, 1, 0},      // y5
    {0, 0, 255, 255, SOLID, "solid", nullptr, 1, 0},        // y6
    {153, 0, 230, 255, SOLID, "solid", nullptr, 1, 0},      // y7
    {217, 204, 0, 255, SOLID, "solid", nullptr, 1, 0},      // y8
    {217, 230, 255, 255, SOLID, "solid", nullptr, 1, 0},    // y9
    {255, 0, 255, 255, HOLLOW, nullptr, nullptr, 1, 0},     // hilite
    {128, 255, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},     // coupling
    {255, 136, 0, 255, HOLLOW, nullptr, "dashed2", 4, 0},   // group
    {255, 128, 0, 255, SOLID, "solid", nullptr, 1, 0},      // annotate
    {255, 192, 242, 255, SOLID, "solid", nullptr, 1, 0},    // annotate drawing1
    {0, 255, 0, 255, SOLID, "solid", nullptr, 1, 0},        // drawing2
    {0, 230, 230, 255, SOLID, "solid", nullptr, 1, 0},      // drawing3
    {255, 255, 0, 255, SOLID, "solid", nullptr, 1, 0},      // drawing4
    {255, 255, 255, 255, SOLID, "solid", nullptr, 1, 0},    // drawing5
    {217, 230, 255, 255, SOLID, "solid", nullptr, 1, 0},    // drawing6
    {255, 0, 0, 255, SOLID, "solid", nullptr, 1, 0},        // drawing7
    {255, 230, 192, 255, SOLID, "solid", nullptr, 1, 0},    // drawing8
    {0, 204, 102, 255, SOLID, "solid", nullptr, 1, 0},      // drawing9
    {255, 0, 255, 255, SOLID, nullptr, nullptr, 1, 0},      // mpp
    {128, 0, 128, 255, HOLLOW, nullptr, nullptr, 1, 0},     // boundary
    {68, 170, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},      // region
    {0, 255, 255, 128, HOLLOW, nullptr, nullptr, 1, 0},     // row
    {255, 0, 255, 255, HOLLOW, nullptr, nullptr, 1, 2},     // marker
    {0, 192, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},       // device
    {0, 255, 255, 255, SOLID, "solid", nullptr, 1, 0},      // wire
    {255, 0, 0, 255, SOLID, "solid", nullptr, 1, 0},        // pin
    {255, 255, 255, 255, HOLLOW, nullptr, nullptr, 1, 0},   // text
    {255, 255, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},     // fliteline
    {255, 255, 255, 255, HOLLOW, nullptr, "thick", 1, 0},   // select
    {0, 128, 0, 128, SOLID, "solid", "dotted", 3, 1},       // mingrid
    {128, 128, 128, 128, SOLID, "solid", "dotted", 3, 1},   // majgrid
    {128, 128, 128, 255, SOLID, "solid", nullptr, 1, 0},    // axes
    {255, 255, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},     // cursor
    {128, 128, 255, 255, HOLLOW, nullptr, nullptr, 1, 0},   // viaInst
    {0, 128, 0, 255, HOLLOW, nullptr, nullptr, 1, 0},       // instance
    {0, 0, 0, 255, SOLID, nullptr, nullptr, 1, 0},          // backgnd
};

// The copy is made first: src may be the very string being replaced.
void replaceDisplayString(char*& dst, const char* src)
{
    char* copy = dbStrdup(src);
    delete[] dst;
    dst = copy;
}

// Allocates the bits on first use. fill applies to a new store only; an existing one keeps its
// contents, so a caller that needs given contents writes them afterwards.
unsigned char* ensureStore(unsigned char*& bits, unsigned char fill)
{
    if (!bits) {
        bits = new unsigned char[techFile::stippleBytes];
        std::memset(bits, fill, techFile::stippleBytes);
    }
    return bits;
}

bool allBytes(const unsigned char* bits, unsigned char value)
{
    for (int i = 0; i < techFile::stippleBytes; ++i)
        if (bits[i] != value)
            return false;
    return true;
}

// An entry owns its name and its pattern, both allocated with new[].
void destroyEntry(stipple* s)
{
    delete[] s->pattern;
    delete[] s->name;
    delete s;
}

void destroyEntry(lineStyle* ls)
{
    delete[] ls->name;
    delete ls;
}

// Releases the entries of a style list and leaves the list empty.
template <class Entry>
void releaseEntries(Entry*& head)
{
    for (Entry* e = head; e;) {
        // The link is read first because destroyEntry() frees the entry that holds it.
        Entry* next = e->next;
        destroyEntry(e);
        e = next;
    }
    head = nullptr;
}

// Compares addresses, not names: an entry with the same name at another address does not count as
// held.
template <class Entry>
bool listHolds(const Entry* list, const Entry* entry)
{
    for (; list; list = list->next)
        if (list == entry)
            return true;
    return false;
}

// Replaces a style list. Entries that the new list still holds stay alive;
// other entries of our own are released, and dropped built-in entries, which
// callers may still point to, move to the retired list that lives as long as
// the technology.
template <class Entry>
void replaceEntries(Entry*& head, Entry*& retired, Entry* list)
{
    for (Entry* e = head; e;) {
        // The link is saved before the entry is freed or its next is redirected into the retired
        // list; otherwise the walk would continue in the wrong chain.
        Entry* next = e->next;
        if (!listHolds(list, static_cast<const Entry*>(e))) {
            if (e->builtIn) {
                e->next = retired;
                retired = e;
            } else {
                destroyEntry(e);
            }
        }
        e = next;
    }
    head = list;
}

} // namespace

// Precondition: layer is a system slot, since it indexes the table directly. Only the layer's
// values are set here; the pen and brush keep their former look until they are rebuilt from these
// values.
void techFile::setupSystemLayerDisplay(short layer)
{
    const systemDisplay& d = s_systemDisplay[layer - numUserLayers];
    Layer& l = m_layers[layer];
    l.m_colour = QColor(d.r, d.g, d.b, d.a);
    l.m_fillType = d.fill;
    replaceDisplayString(l.m_stippleName, d.stipple);
    replaceDisplayString(l.m_lineStyleName, d.line);
    l.m_penStyle = d.pen;
    l.m_lineWidth = d.width;
}

// Replaces the pen from the layer's current values, so the colour, width, style and dashes must be
// stored before the call. Pointers obtained earlier from getPen() are dead afterwards.
void techFile::rebuildPen(Layer& l)
{
    delete l.m_pen;
    l.m_pen = new QPen(l.m_colour, l.m_lineWidth, Qt::PenStyle(l.m_penStyle));
    // A new pen starts without the layer's dashes, so a custom style needs its pattern set again.
    if (l.m_penStyle == Qt::CustomDashLine)
        l.m_pen->setDashPattern(l.m_dashes);
}

// Brings pen, brush and an existing bit store in line with the layer's colour and fill type.
// Hollow layers get cleared bits and solid ones get all bits set; a layer without a store does not
// gain one. Other fill types receive a brush without a pattern here, while color() is the one that
// builds it from the bits.
void techFile::buildPenAndBrush(Layer& l)
{
    rebuildPen(l);
    delete l.m_brush;
    l.m_brush = new QBrush(l.m_colour, Qt::NoBrush);
    if (l.m_fillType == HOLLOW || l.m_fillType == 4) {
        if (l.m_stipple)
            std::memset(l.m_stipple, 0, stippleBytes);
    } else if (l.m_fillType == SOLID) {
        l.m_brush->setStyle(Qt::SolidPattern);
        if (l.m_stipple)
            std::memset(l.m_stipple, 0xff, stippleBytes);
    }
}

// Bitmaps need a user interface; without one a stippled layer is drawn with
// a brush that has no pattern.
QBrush techFile::patternBrush(const QColor& c, const unsigned char* bits) const
{
    if (!db::m_hasGui || !bits)
        return QBrush(c, Qt::NoBrush);
    // MonoLSB makes the lowest bit of each byte the leftmost pixel, the same bit order that
    // checkIfCross() assumes.
    QBitmap bitmap = QBitmap::fromData(QSize(m_X_STIPPLE_BYTES * 8, m_Y_STIPPLE_BITS), bits,
                                       QImage::Format_MonoLSB);
    return QBrush(c, bitmap);
}

// Recolouring rebuilds both pen and brush, because each carries its own copy of the colour. Solid
// and stippled layers get their pattern back; the other fill types end with a brush that paints
// nothing.
void techFile::color(short layer, QColor c)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    l.m_colour = c;
    rebuildPen(l);
    QBrush brush(c, Qt::NoBrush);
    if (l.m_fillType == SOLID) {
        brush.setStyle(Qt::SolidPattern);
    } else if (l.m_fillType == STIPPLE) {
        // A stippled layer without bits is reported and keeps the empty brush made above; its fill
        // type does not change.
        if (l.m_stipple)
            brush = patternBrush(c, l.m_stipple);
        else
            db::error("Invalid stipple data for layer %s %s, setting to empty.\n",
                      getLayerName(layer, false), getLayerPurpose(layer, false));
    }
    delete l.m_brush;
    l.m_brush = new QBrush(brush);
}

QColor techFile::color(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_colour : QColor();
}

// The layer takes ownership of pen and frees the one it held, so pen must come from new and must
// not be deleted by the caller.
void techFile::setPen(short layer, QPen* pen)
{
    if (!inRange(layer))
        return;
    delete m_layers[layer].m_pen;
    m_layers[layer].m_pen = pen;
}

// Ownership passes to the layer just as in setPen().
void techFile::setBrush(short layer, QBrush* brush)
{
    if (!inRange(layer))
        return;
    delete m_layers[layer].m_brush;
    m_layers[layer].m_brush = brush;
}

// The layer keeps ownership. The pointer lasts only until the pen is next replaced, for instance
// by color() or setLineWidth().
QPen* techFile::getPen(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_pen : nullptr;
}

QBrush* techFile::getBrush(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_brush : nullptr;
}

// The pointing and grid layers (4087 and above) never dim.
QColor techFile::getDimColor(short layer) const
{
    if (!inRange(layer))
        return QColor();
    const Layer& l = m_layers[layer];
    if (layer >= 4087)
        return l.m_colour;
    // Integer percentages round down: a red of 200 at factor 33 gives 66. A factor above 100
    // brightens, and once a component passes 255 (200 at 150 gives 300) the result is an invalid
    // colour.
    int r = l.m_colour.red() * l.m_dimFactor / 100;
    int g = l.m_colour.green() * l.m_dimFactor / 100;
    int b = l.m_colour.blue() * l.m_dimFactor / 100;
    if (r < 0 || r > 255 || g < 0 || g > 255 || b < 0 || b > 255)
        return QColor();
    return QColor(r, g, b, l.m_colour.alpha());
}

// The percentage is stored unchecked; an unusable value shows up later as an invalid colour from
// getDimColor().
void techFile::setLayerDimFactor(short layer, int percent)
{
    if (inRange(layer))
        m_layers[layer].m_dimFactor = percent;
}

int techFile::getLayerDimFactor(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_dimFactor : 0;
}

void techFile::setDimFactor(int percent)
{
    // Leaves out the last layer slot, and skips undefined layers, which keep their old factor.
    for (int i = 0; i < numLayers - 1; ++i)
        if (m_layers[i].m_defined)
            m_layers[i].m_dimFactor = percent;
}

// The first defined layer below 4087 speaks for all of them. After setLayerDimFactor() other
// layers may hold different values. With no defined layer the answer is 100, meaning undimmed.
int techFile::getDimFactor() const
{
    for (int i = 0; i <= 4086; ++i)
        if (m_layers[i].m_defined)
            return m_layers[i].m_dimFactor;
    return 100;
}

// Updates the style of that name, or puts a new one at the head of the list. An existing entry
// keeps its builtIn flag, and its dashes too unless the new style is a custom dash.
lineStyle* techFile::addLine(const char* name, int width, Qt::PenStyle style, bool builtIn,
                             const QList<double>& dashes)
{
    if (lineStyle* ls = m_lineIndex.find(m_lineStyles, m_lineStyleCount, name)) {
        ls->width = width;
        ls->style = style;
        if (style == Qt::CustomDashLine)
            ls->dashes = dashes;
        return ls;
    }
    lineStyle* ls = new lineStyle;
    ls->name = dbStrdup(name);
    ls->width = width;
    ls->style = style;
    ls->builtIn = builtIn;
    ls->dashes = dashes;
    ls->next = m_lineStyles;
    m_lineStyles = ls;
    ++m_lineStyleCount;
    // The index is told last, when the head and the count already include the new entry.
    m_lineIndex.added(ls, m_lineStyles, m_lineStyleCount);
    return ls;
}

// Frees the live and the retired entries alike, so style pointers handed out earlier end here. The
// indexes are made to forget because the entries they were built over are gone.
void techFile::releaseStyleLists()
{
    releaseEntries(m_stipples);
    releaseEntries(m_retiredStipples);
    releaseEntries(m_lineStyles);
    releaseEntries(m_retiredLineStyles);
    m_stippleIndex.forget();
    m_lineIndex.forget();
}

// Takes over list and its entries. The index has to start afresh because the list changed without
// addLine().
void techFile::setLineTable(lineStyle* list)
{
    replaceEntries(m_lineStyles, m_retiredLineStyles, list);
    m_lineIndex.forget();
}

// Looks the style up by name on each call, so a replaced table takes effect at once. Returns null
// when the layer has no style name or the name is unknown.
lineStyle* techFile::getLineStyle(short layer) const
{
    if (!inRange(layer) || !m_layers[layer].m_lineStyleName)
        return nullptr;
    return findLineStyle(m_layers[layer].m_lineStyleName);
}

lineStyle* techFile::findLineStyle(const char* name) const
{
    return m_lineIndex.find(m_lineStyles, m_lineStyleCount, name);
}

void techFile::setLine(short layer, const char* name)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    replaceDisplayString(l.m_lineStyleName, name);
    // Searches by the layer's stored copy, since name may have pointed to the string just freed.
    // An unknown name stays recorded, but style, width and dashes remain as they were.
    lineStyle* ls = getLineStyle(layer);
    if (!ls)
        return;
    l.m_penStyle = ls->style;
    l.m_lineWidth = ls->width;
    l.m_dashes = ls->dashes;
    // Only a custom dash pattern goes straight to the live pen; a change to another style or width
    // shows once the pen is rebuilt.
    if (ls->style == Qt::CustomDashLine && l.m_pen)
        l.m_pen->setDashPattern(l.m_dashes);
}

void techFile::setLineName(short layer, const char* name)
{
    if (inRange(layer))
        replaceDisplayString(m_layers[layer].m_lineStyleName, name);
}

int techFile::getLineType(short layer) const
{
    // 1 is Qt::SolidLine.
    return inRange(layer) ? m_layers[layer].m_penStyle : 1;
}

int techFile::getLineWidth(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_lineWidth : 0;
}

// Points into the layer itself. Edits made through it change the stored dashes, while the pen
// keeps its own pattern until it is rebuilt.
QList<double>* techFile::getLineDashes(short layer)
{
    return inRange(layer) ? &m_layers[layer].m_dashes : nullptr;
}

// Changes the layer and its live pen without touching the named line style. Dashes are ignored
// unless the style is a custom dash, so the stored ones survive a switch to solid and back.
void techFile::setLineStyle(short layer, Qt::PenStyle style, const QList<double>& dashes)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    l.m_penStyle = style;
    if (style == Qt::CustomDashLine)
        l.m_dashes = dashes;
    if (l.m_pen) {
        l.m_pen->setStyle(style);
        if (style == Qt::CustomDashLine)
            l.m_pen->setDashPattern(dashes);
    }
}

// A width of 1 on a layer of width 0 draws the same cosmetic line.
void techFile::setLineWidth(short layer, int width)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    if (width == l.m_lineWidth || (width == 1 && l.m_lineWidth == 0))
        return;
    l.m_lineWidth = width;
    rebuildPen(l);
    char name[32];
    // A changed width no longer matches the named style, so the layer moves to a style of its own
    // with its present pen style and dashes. With nine styles counted the name is custom10.
    std::snprintf(name, sizeof name, "custom%d", m_lineStyleCount + 1);
    lineStyle* ls = addLine(name, width, Qt::PenStyle(l.m_penStyle), false, l.m_dashes);
    replaceDisplayString(l.m_lineStyleName, ls->name);
}

// Stores a full-size copy of the pattern under name. An existing entry gets the new fill and
// pattern but keeps its address, builtIn flag and recorded size, so pointers to the entry stay
// good while pointers to its old pattern do not.
stipple* techFile::addStipple(const char* name, lyrFillType fill, const unsigned char* bits,
                              bool builtIn, int xbits, int ybits)
{
    unsigned char* store = new unsigned char[stippleBytes];
    try {
        // Done before the list is touched: when extendBits() throws, only the new buffer has to be
        // freed and the table is unchanged.
        extendBits(store, bits, xbits, ybits);
    } catch (kivException*) {
        delete[] store;
        throw;
    }
    if (stipple* s = m_stippleIndex.find(m_stipples, m_stippleCount, name)) {
        s->fill = fill;
        delete[] s->pattern;
        s->pattern = store;
        return s;
    }
    stipple* s = new stipple;
    s->pattern = store;
    s->name = dbStrdup(name);
    s->fill = fill;
    s->builtIn = builtIn;
    // Records the size of the source pattern; the stored pattern itself always takes up
    // stippleBytes.
    s->xbits = uint8_t(xbits);
    s->ybits = uint8_t(ybits);
    // New stipples go to the end, unlike line styles. The order matters because setFillType()
    // takes the first entry with a matching fill.
    if (stipple* last = m_stippleIndex.last(m_stipples, m_stippleCount))
        last->next = s;
    else
        m_stipples = s;
    ++m_stippleCount;
    m_stippleIndex.added(s, m_stipples, m_stippleCount);
    return s;
}

// Puts a finished entry at the head and takes ownership. It does not look for an entry of the same
// name, and the pattern must already hold stippleBytes, since setStipple() copies that many.
void techFile::pushStipple(stipple* s)
{
    s->next = m_stipples;
    m_stipples = s;
    ++m_stippleCount;
    m_stippleIndex.added(s, m_stipples, m_stippleCount);
}

// Like pushStipple(), takes ownership and leaves it to the caller to avoid duplicate names.
void techFile::pushLine(lineStyle* ls)
{
    ls->next = m_lineStyles;
    m_lineStyles = ls;
    ++m_lineStyleCount;
    m_lineIndex.added(ls, m_lineStyles, m_lineStyleCount);
}

// Takes over list under the same rules as setLineTable().
void techFile::setStippleTable(stipple* list)
{
    replaceEntries(m_stipples, m_retiredStipples, list);
    m_stippleIndex.forget();
}

stipple* techFile::getStipple(const char* name) const
{
    if (!name)
        return nullptr;
    stipple* s = m_stippleIndex.find(m_stipples, m_stippleCount, name);
    if (!s || s->name)
        return s;
    // An unnamed entry stands under the empty name; a named one may follow.
    for (s = s->next; s; s = s->next)
        if (s->name && std::strcmp(s->name, name) == 0)
            return s;
    return nullptr;
}

// The flag decides what happens when the table is replaced: a dropped built-in entry is retired
// and stays readable, another one is freed.
void techFile::setStippleType(const char* name, bool builtIn)
{
    if (stipple* s = getStipple(name))
        s->builtIn = builtIn;
}

void techFile::setStippleName(short layer, const char* name)
{
    if (inRange(layer))
        replaceDisplayString(m_layers[layer].m_stippleName, name);
}

void techFile::setStipple(short layer, const char* name)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    replaceDisplayString(l.m_stippleName, name);
    // From here on the layer's own copy: name may have been the old one.
    name = l.m_stippleName;
    stipple* s = getStipple(name);
    // An unknown name stays recorded on the layer, while its fill type, brush and bits do not
    // change.
    if (!s)
        return;
    l.m_fillType = s->fill;
    // name cannot be null here, because getStipple() returns no entry for a null name.
    if (std::strcmp(name, "solid") == 0 && l.m_brush)
        l.m_brush->setStyle(Qt::SolidPattern);
    // The layer gets its own copy of the bits, so editing them does not alter the shared entry or
    // other layers.
    std::memcpy(ensureStore(l.m_stipple, 0), s->pattern, stippleBytes);
}

// Gives the width in pixels of the pattern as it was supplied; 16 stands in when the layer is out
// of range or its stipple is not found.
int techFile::getStippleBits(short layer) const
{
    if (!inRange(layer))
        return 16;
    const char* name = m_layers[layer].m_stippleName;
    stipple* s = getStipple(name);
    return s ? s->xbits : 16;
}

unsigned char* techFile::getStipple(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_stipple : nullptr;
}

// A lookup with a side effect: a layer without bits becomes STIPPLE and gets a cleared store that
// the caller can write into. A layer that has bits keeps its fill type.
unsigned char* techFile::getFillPattern(short layer)
{
    if (!inRange(layer))
        return nullptr;
    Layer& l = m_layers[layer];
    if (!l.m_stipple) {
        setFillType(layer, STIPPLE);
        ensureStore(l.m_stipple, 0);
    }
    return l.m_stipple;
}

void techFile::setFillType(short layer, lyrFillType fill)
{
    if (!inRange(layer))
        return;
    Layer& l = m_layers[layer];
    l.m_fillType = fill;
    delete l.m_brush;
    l.m_brush = new QBrush(l.m_colour, Qt::NoBrush);
    // A stipple fill does not determine a pattern, so the name and bits are left for the caller to
    // choose.
    if (fill == STIPPLE)
        return;
    stipple* match = nullptr;
    // The first entry with the fill wins. With the built-in table HOLLOW selects "empty" rather
    // than "blank", and CROSSED selects "cross" rather than "X".
    for (stipple* s = m_stipples; s && !match; s = s->next)
        if (s->fill == fill)
            match = s;
    if (!match)
        return;
    replaceDisplayString(l.m_stippleName, match->name);
    if (fill == HOLLOW)
        ensureStore(l.m_stipple, 0);
    else if (fill == SOLID)
        ensureStore(l.m_stipple, 0xff);
}

lyrFillType techFile::getFillType(short layer) const
{
    return inRange(layer) ? m_layers[layer].m_fillType : HOLLOW;
}

// Gives the layer a new bit pattern, derives its fill type from the bits and records the pattern
// in the stipple table. bits must hold stippleBytes bytes even when xbits and ybits name a smaller
// pattern, because the copy and the tests below read the full store.
stipple* techFile::setFillPattern(short layer, const unsigned char* bits, bool existing,
                                  const char* name, int xbits, int ybits)
{
    if (!inRange(layer))
        return nullptr;
    if (!bits)
        kivThrowComposed("NULL Pointer: ", "srcbits", "db_Techfile", __LINE__);
    Layer& l = m_layers[layer];
    bool cross = checkIfCross(bits, xbits, ybits);
    std::memcpy(ensureStore(l.m_stipple, 0), bits, stippleBytes);
    lyrFillType fill = STIPPLE;
    if (allBytes(bits, 0xff))
        fill = SOLID;
    else if (allBytes(bits, 0))
        fill = HOLLOW;
    else if (cross)
        fill = CROSSED;
    l.m_fillType = fill;
    QBrush brush(l.m_colour, fill == SOLID ? Qt::SolidPattern : Qt::NoBrush);
    // Only a true stipple needs a texture; uniform and crossed patterns are settled by the fill
    // type.
    if (fill == STIPPLE)
        brush = patternBrush(l.m_colour, bits);
    delete l.m_brush;
    l.m_brush = new QBrush(brush);

    // With existing set, the named entry is expected to be in the table: only its recorded size
    // changes, and the layer's stipple name is left alone. A missing entry is added with a
    // warning.
    if (existing) {
        if (stipple* s = getStipple(name)) {
            s->xbits = uint8_t(xbits);
            s->ybits = uint8_t(ybits);
            return s;
        }
        stipple* s = addStipple(name, STIPPLE, bits, false, xbits, ybits);
        db::warn("Stipple %s not found!\n", name ? name : "");
        return s;
    }
    char custom[32];
    if (!name) {
        // Numbered from the count, so with 16 stipples in the table the name becomes custom17.
        std::snprintf(custom, sizeof custom, "custom%d", m_stippleCount + 1);
        name = custom;
    }
    char* entryName = dbStrdup(name);
    // If the name is already taken, that entry's pattern is overwritten; layers that copied the
    // old bits keep them.
    stipple* s = addStipple(entryName, fill, bits, false, xbits, ybits);
    replaceDisplayString(l.m_stippleName, entryName);
    delete[] entryName;
    return s;
}

// Switches the layer to an entry the caller already holds, without a lookup by name. Does nothing
// for a null entry.
void techFile::changeFillStyle(short layer, stipple* s)
{
    if (!inRange(layer) || !s)
        return;
    Layer& l = m_layers[layer];
    QBrush brush(l.m_colour, Qt::NoBrush);
    if (s->fill == SOLID) {
        brush.setStyle(Qt::SolidPattern);
        std::memset(ensureStore(l.m_stipple, 0), 0xff, stippleBytes);
    } else if (s->fill == STIPPLE) {
        // A bitmap texture is painted in the brush's colour. Without a user interface the brush
        // stays empty.
        if (db::m_hasGui)
            brush.setTexture(QBitmap::fromData(QSize(m_X_STIPPLE_BYTES * 8, m_Y_STIPPLE_BITS),
                                               s->pattern, QImage::Format_MonoLSB));
    } else {
        std::memset(ensureStore(l.m_stipple, 0), 0, stippleBytes);
    }
    delete l.m_brush;
    l.m_brush = new QBrush(brush);
    replaceDisplayString(l.m_stippleName, s->name);
    l.m_fillType = s->fill;
}

// A cross of n x n pixels (bits r and n - 1 - r of row r) tiled over the
// whole store.
bool techFile::checkIfCross(const unsigned char* data, int xbits, int ybits)
{
    // The three accepted sizes divide 32 evenly, so whole crosses fill the store without a cut one
    // at the edge.
    if (!data || xbits != ybits || (xbits != 8 && xbits != 16 && xbits != 32))
        return false;
    int n = xbits;
    for (int row = 0; row < 32; ++row) {
        int r = row % n;
        for (int byte = 0; byte < 4; ++byte) {
            // The byte that this row of the cross must have. For n = 8, row 0 sets bits 0 and 7,
            // giving 0x81, and row 3 sets bits 3 and 4, giving 0x18.
            unsigned char expected = 0;
            for (int bit = 0; bit < 8; ++bit) {
                int c = (byte * 8 + bit) % n;
                if (c == r || c == n - 1 - r)
                    expected |= uint8_t(1u << bit);
            }
            if (data[row * 4 + byte] != expected)
                return false;
        }
    }
    return true;
}

// Spreads a packed source pattern over the 32 rows of 4 bytes in dest, which must already have
// stippleBytes bytes. Patterns 4, 8 or 16 pixels wide are tiled in both directions; 24-pixel ones
// are not.
void techFile::extendBits(unsigned char*& dest, const unsigned char* src, int xbits, int ybits)
{
    if (!src)
        kivThrowComposed("NULL Pointer: ", "srcbits", "db_Techfile", 2460);
    if (!dest)
        kivThrowComposed("NULL Pointer: ", "destbits", "db_Techfile", 2461);
    // Clearing first leaves blank whatever the source does not cover, such as the last 8 columns
    // of a 24-pixel pattern.
    std::memset(dest, 0, stippleBytes);
    auto row = [dest](int r) { return dest + r * 4; };
    if (xbits == 32 && ybits == 32) {
        std::memcpy(dest, src, stippleBytes);
    } else if (xbits == 24 && (ybits == 24 || ybits == 16)) {
        for (int r = 0; r < ybits; ++r)
            std::memcpy(row(r), src + r * 3, 3);
    } else if (xbits == 16 && (ybits == 16 || ybits == 8)) {
        for (int r = 0; r < ybits; ++r)
            for (int copy = r; copy < 32; copy += ybits) {
                // Each two-byte row is doubled across the width. With ybits of 8, source row 0
                // lands in rows 0, 8, 16 and 24.
                row(copy)[0] = row(copy)[2] = src[r * 2];
                row(copy)[1] = row(copy)[3] = src[r * 2 + 1];
            }
    } else if (xbits == 8 && ybits == 8) {
        for (int r = 0; r < 8; ++r)
            for (int copy = r; copy < 32; copy += 8)
                std::memset(row(copy), src[r], 4);
    } else if (xbits == 4 && ybits == 4) {
        for (int r = 0; r < 4; ++r) {
            // The pixels sit in the low four bits of each source byte and are repeated in the high
            // four: 0x08 becomes 0x88.
            unsigned char b = uint8_t(src[r] | (src[r] << 4));
            for (int copy = r; copy < 32; copy += 4)
                std::memset(row(copy), b, 4);
        }
    } else {
        db::error("extendBits: unhandled size xbits = %d ybits = %d\n", xbits, ybits);
        // An unhandled size is copied as it stands, without tiling and never past the end of dest.
        // For 12 by 12 that is 12 * (12 / 8) = 12 bytes.
        long n = long(ybits) * long(xbits / 8);
        if (n > stippleBytes)
            n = stippleBytes;
        if (n > 0)
            std::memcpy(dest, src, size_t(n));
    }
}

void techFile::setupDefaultStipples()
{
    // Frees the old entries at once, built-in ones included, instead of retiring them, so no
    // stipple pointer may be held across this call.
    releaseEntries(m_stipples);
    m_stippleIndex.forget();
    for (const builtInStipple& b : s_stipples) {
        unsigned char pattern[32];
        size_t n = b.rows.size();
        for (size_t r = 0; r < 16; ++r) {
            // Short patterns repeat: "zagl" has four rows, so row 5 takes row 1 again, 0x4444.
            uint16_t v = *(b.rows.begin() + r % n);
            // The low byte goes first to suit the bit order of the bitmaps: 0x0180 is stored as
            // 0x80, 0x01.
            pattern[r * 2] = uint8_t(v & 0xff);
            pattern[r * 2 + 1] = uint8_t(v >> 8);
        }
        addStipple(b.name, b.fill, pattern, true, 16, 16);
    }
}

// Starts the line styles afresh, freeing old entries as setupDefaultStipples() does. Since
// addLine() inserts at the head, the list ends up in reverse table order, with "dashdotdot" first.
void techFile::setupDefaultLineStyles()
{
    releaseEntries(m_lineStyles);
    m_lineIndex.forget();
    for (const builtInLine& b : s_lines)
        addLine(b.name, b.width, b.style, true, QList<double>());
}

// The first definition of a name stands; a later one is dropped with a warning.
void techFile::insertPacketTable(const char* name, skillpacket p)
{
    if (!m_packets->InsertIfAbsent(name, p))
        db::warn("Ignoring packet %s as already defined\n", name ? name : "");
}

bool techFile::getPacket(const char* name, skillpacket& out) const
{
    return m_packets->Lookup(name, out);
}

} // namespace cdb
