// Loading a technology text file: the load procedure with its stop and
// continue rules, the display statements LAYER, STIPPLE and LINE, and the
// closing pass that resolves the fill and line styles the layers name.

#include <QBitmap>
#include <QBrush>
#include <QImage>
#include <QPen>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include "db_Library.h"
#include "db_RegularFile.h"
#include "db_Registry.h"
#include "db_TechText.h"
#include "db_Techfile.h"
#include "kiv_exception.h"

namespace cdb {

namespace techText {

// The number is read from the techFile at the moment of the call, so a message names the line the
// load loop has reached, not the one where this state was built.
int loadState::line() const { return tech.m_lineNumber; }

// atof gives 0 for a word that does not start with a number, so callers cannot tell such a word
// from a written 0.
double loadState::number(int i) const { return std::atof(w(i)); }

namespace {

// Converting a double outside the int range is undefined, so the callers test here first. The
// bounds are open and lie one beyond the range because int() cuts towards zero: 2147483647.9 still
// becomes INT_MAX, while 2147483648.0 is refused. NaN and infinity fail the isfinite test.
bool fitsInt(double v)
{
    return std::isfinite(v) && v > double(INT_MIN) - 1.0 && v < double(INT_MAX) + 1.0;
}

} // namespace

// Converts user units to database units. With round set, half a unit is added away from zero
// before the cut: at a dbu of 1000, 0.0016 gives 1.6, which becomes 2 when rounding and 1 when
// not. A value that does not fit is reported and leaves out untouched, so callers must test the
// result before they store anything.
bool loadState::toDbu(double value, int& out, bool round) const
{
    double p = value * double(dbu);
    double r = round ? (p >= 0 ? p + 0.5 : p - 0.5) : p;
    if (!fitsInt(r)) {
        db::error("Line %d: Value %.4f does not fit in database units\n", line(), value);
        return false;
    }
    out = int(r);
    return true;
}

// An area scales with the square of the unit, hence the two factors: at a dbu of 1000, 0.5 becomes
// 500000. The int limit is therefore reached early, at about 2147.48 square units for that dbu.
// The result is cut, not rounded.
bool loadState::toDbuArea(double value, int& out) const
{
    double p = value * double(dbu) * double(dbu);
    if (!fitsInt(p)) {
        db::error("Line %d: Value %.4f does not fit in database units\n", line(), value);
        return false;
    }
    out = int(p);
    return true;
}

// Looks up the layer named by two neighbouring words, the name and the purpose after it; the
// caller must have checked that both exist. A negative result has already been reported here, so
// callers just return.
short loadState::layer(int nameWord)
{
    QByteArray key = words[nameWord];
    // The NUL between the two words keeps the pairs "ab" "c" and "a" "bc" from sharing one key. It
    // cannot occur inside a word, since techLoad refuses a line that holds one.
    key.append('\0').append(words[nameWord + 1]);
    auto known = layerCache.constFind(key);
    if (known != layerCache.constEnd())
        return known.value();
    short l = tech.getLayerNum(w(nameWord), w(nameWord + 1), true);
    // A failed lookup is not remembered, so each statement that names the missing layer reports it
    // with its own line number.
    if (l < 0)
        db::error("Line %d: Layer '%s' purpose '%s' not found!\n", line(), w(nameWord),
                  w(nameWord + 1));
    else
        layerCache.insert(key, l);
    return l;
}

namespace {

// Strict decimal integer of a whole word (no sign-less junk, no blanks).
bool decimal(const QByteArray& word, int& out)
{
    bool ok = false;
    int v = word.toInt(&ok, 10);
    // A word that fails yields 0, not garbage. layerColour counts on this: "(x,10,20)" is reported
    // and then loads as 0, 10, 20.
    out = ok ? v : 0;
    return ok;
}

// Empty pieces are dropped, so brackets and doubled separators leave no trace: "(255,0,0)" cut at
// "(,)" gives three parts, and "10:0,,11:0" cut at "," gives two.
QList<QByteArray> splitAt(const QByteArray& text, const char* separators)
{
    QList<QByteArray> parts;
    QByteArray part;
    for (char c : text) {
        if (std::strchr(separators, c)) {
            if (!part.isEmpty())
                parts.append(part);
            part.clear();
        } else {
            part.append(c);
        }
    }
    if (!part.isEmpty())
        parts.append(part);
    return parts;
}

// "layer:datatype"; false unless the text splits into exactly two stream
// numbers (0 to 32767), so that no number wraps into another layer's.
bool streamPair(const QByteArray& text, int& layer, int& datatype)
{
    QList<QByteArray> p = splitAt(text, ":");
    if (p.size() != 2)
        return false;
    return decimal(p[0], layer) && decimal(p[1], datatype) && layer >= 0 && layer <= 32767 &&
           datatype >= 0 && datatype <= 32767;
}

// Reads "(r,g,b)" or "(r,g,b,a)". Fewer than three parts, or a component outside 0 to 255, is
// reported and gives opaque grey, so a bad colour does not cost the layer. Alpha is looked at when
// there are exactly four parts and is otherwise 255.
QColor layerColour(loadState& st, const QByteArray& word)
{
    const QColor grey(128, 128, 128, 255);
    QList<QByteArray> parts = splitAt(word, "(,)");
    if (parts.size() < 3) {
        // The message names three components, but the list may be shorter; the missing ones print
        // as empty text instead of being read past the end.
        auto part = [&parts](int i) { return i < parts.size() ? parts[i].constData() : ""; };
        db::error("Line %d: Bad RGB (%s,%s,%s), setting to default.\n", st.line(), part(0),
                  part(1), part(2));
        return grey;
    }
    int rgb[3];
    const char* const what[3] = {"Line %d: Bad RGB r (%d).\n", "Line %d: Bad RGB g (%d).\n",
                                 "Line %d: Bad RGB b (%d).\n"};
    for (int i = 0; i < 3; ++i)
        if (!decimal(parts[i], rgb[i]))
            db::error(what[i], st.line(), 0);
    int alpha = 255;
    if (parts.size() == 4)
        decimal(parts[3], alpha);
    for (int v : rgb) {
        if (v < 0 || v > 255) {
            db::error("Line %d: Bad RGB (%d,%d,%d), setting to default.\n", st.line(), rgb[0],
                      rgb[1], rgb[2]);
            return grey;
        }
    }
    if (alpha < 0 || alpha > 255)
        return QColor();
    return QColor(rgb[0], rgb[1], rgb[2], alpha);
}

// Anything that does not begin with f or F counts as true, an empty word included.
bool startsFalse(const char* word) { return word[0] == 'f' || word[0] == 'F'; }

// The words after the keyword are name, purpose, export numbers, import numbers, colour,
// selectable, visible, stipple name and line name, then optionally valid and mask. A wrong count
// ends the load; other bad words are reported and the load goes on. The words are parsed before
// the slot is created, and the N:M pairs are checked when they are stored.
outcome readLayer(loadState& st)
{
    techFile& t = st.tech;
    if (st.n() < 10 || st.n() > 12) {
        db::error("Line %d: Invalid number of LAYER parameters\n", st.line());
        return outcome::stop;
    }
    const QByteArray& out = st.words[3];
    const QByteArray& in = st.words[4];
    // A colon selects the pair form. In a plain statement, "10" and "0" give layer 10 and datatype
    // 0 for both directions. In the pair form, "10:0,11:0" and "10:0" export to two stream layers
    // and import from one.
    const bool outPairs = out.contains(':');
    const bool inPair = in.contains(':');
    int gds = -1, datatype = -1;
    QList<QByteArray> exportPairs;
    if (outPairs) {
        exportPairs = splitAt(out, ",");
    } else if (!decimal(out, gds) || gds < 0 || gds > 32767) {
        db::error("Line %d: Bad layernum %s, setting to 0\n", st.line(), out.constData());
        gds = 0;
    }
    if (!inPair && (!decimal(in, datatype) || datatype < 0 || datatype > 32767)) {
        db::error("Line %d: Bad datatype %s, setting to 0\n", st.line(), in.constData());
        datatype = 0;
    }
    QColor colour = layerColour(st, st.words[5]);
    int mask = 0;
    if (st.n() == 12 && !decimal(st.words[11], mask))
        db::error("Line %d: Bad MASK number %s\n", st.line(), st.w(11));

    // Creating a layer can change what a name and purpose resolve to, so the slots remembered by
    // loadState::layer are dropped first.
    st.layerCache.clear();
    short slot = t.createLayer(st.w(1), st.w(2), st.verbose);
    if (slot < 0)
        return outcome::next;
    if (!outPairs && !inPair) {
        t.setLayerGdsLayer(slot, short(gds));
        t.setLayerDataType(slot, short(datatype));
    }
    Layer& l = t.layerTable(slot);
    l.m_visible = !startsFalse(st.w(7));
    l.m_selectable = !startsFalse(st.w(6));
    l.m_colour = colour;
    if (l.m_pen)
        l.m_pen->setColor(colour);
    if (l.m_brush)
        l.m_brush->setColor(colour);
    t.setStippleName(slot, st.w(8));
    t.setLineName(slot, st.w(9));
    // The order follows the LAYER statements that obtained a slot; one refused by createLayer does
    // not use up a number.
    l.m_order = st.layerCount++;
    // With ten words there is no valid flag and the layer counts as valid.
    l.m_valid = st.n() < 11 || !startsFalse(st.w(10));
    l.m_maskNum = mask;

    // The slot may have been filled before, so its old export pairs go first; otherwise the new
    // ones would be added to them.
    t.clearLayerGDSPairs(slot);
    int a = 0, b = 0;
    for (const QByteArray& e : exportPairs) {
        if (streamPair(e, a, b)) {
            t.addLayerGDSPair(slot, short(a), short(b));
        } else {
            db::error("Line %d: Invalid export pair specified: %s. Should be of form N:M\n",
                      st.line(), e.constData());
        }
    }
    if (!outPairs)
        t.addLayerGDSPair(slot, short(gds), short(datatype));
    if (inPair) {
        if (streamPair(in, a, b)) {
            t.setLayerGdsLayer(slot, short(a));
            t.setLayerDataType(slot, short(b));
        } else {
            db::error("Line %d: Invalid import pair specified: %s. Should be of form N:M\n",
                      st.line(), in.constData());
        }
    }
    return outcome::next;
}

// The words are the keyword, the name, the fill style and, for a stipple fill, one word per bit in
// row order. The result is a 32 by 32 pattern under that name, which closingPass copies into the
// layers.
outcome readStipple(loadState& st)
{
    techFile& t = st.tech;
    if (st.n() < 3) {
        db::error("Line %d: expecting at least 3 parameters, %d given.\n", st.line(), st.n());
        return outcome::next;
    }
    if (st.verbose && t.getStipple(st.w(1))) {
        db::warn("Line %d: Stipple %s already defined, ignoring.\n", st.line(), st.w(1));
        return outcome::next;
    }
    auto* s = new stipple;
    s->name = dbStrdup(st.w(1));
    // The trailing brackets zero the bytes; a hollow fill relies on that, as nothing below writes
    // its pattern.
    s->pattern = new unsigned char[techFile::stippleBytes]();
    s->fill = lyrFillType(4);
    // The list receives the object before its fill and pattern are final, and the code below goes
    // on writing through the same pointer.
    t.pushStipple(s);
    int fill = techFile::wordToFill(st.w(2));
    if (fill == 4)
        db::error("Line %d: Unknown fill style\n", st.line());
    s->fill = lyrFillType(fill);
    // Fills other than STIPPLE take no bit words: solid sets every bit, hollow keeps the zeros,
    // and the rest, an unknown style included, get the cross pattern.
    if (fill != STIPPLE) {
        if (fill == SOLID)
            std::memset(s->pattern, 0xff, size_t(techFile::stippleBytes));
        else if (fill != HOLLOW)
            techFile::setCrossFillPattern32(s->pattern);
        s->xbits = s->ybits = 32;
        return outcome::next;
    }
    // The pattern sizes the writer produces: the square ones the store tiles.
    const int bits = st.n() - 3;
    // The side is the whole part of the root, so 64 to 80 bits give 8 and the surplus words are
    // ignored, while 60 bits give 7 and are refused.
    const int n = int(std::sqrt(double(bits)));
    if (n != 4 && n != 8 && n != 16 && n != 24 && n != 32) {
        db::error("Line %d: Stipple size must be one of 4x4, 8x8, 16x16, 24x24 or 32x32!\n",
                  st.line());
        return outcome::stop;
    }
    if (bits < n * n) {
        db::error("Line %d: Missing stipple data - %d bits read, %d expected.\n", st.line(), bits,
                  n * n);
        return outcome::stop;
    }
    // Rows start on a byte boundary: one byte for a side of 4 or 8, two for 16, three for 24, four
    // for 32.
    const int rowBytes = (n + 7) / 8;
    unsigned char packed[techFile::stippleBytes] = {};
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
            if (std::atoi(st.w(3 + r * n + c)) != 0)
                packed[r * rowBytes + c / 8] |= uint8_t(1u << (c % 8));
    s->xbits = s->ybits = uint8_t(n);
    if (n == 32)
        std::memcpy(s->pattern, packed, sizeof packed);
    else
        techFile::extendBits(s->pattern, packed, n, n);
    return outcome::next;
}

outcome readLineStyle(loadState& st)
{
    techFile& t = st.tech;
    if (st.n() < 4) {
        db::error("Line %d: expecting at least 4 parameters, %d given.\n", st.line(), st.n());
        return outcome::next;
    }
    if (st.verbose && t.findLineStyle(st.w(1))) {
        db::warn("Line %d: Line %s already defined, ignoring.\n", st.line(), st.w(1));
        return outcome::next;
    }
    auto* ls = new lineStyle;
    ls->name = dbStrdup(st.w(1));
    ls->builtIn = false;
    int width = std::atoi(st.w(2));
    // Qt draws a pen of width 0 one pixel wide at any zoom, so widths below 2, and words that are
    // no number, become 0.
    ls->width = width < 2 ? 0 : width;
    ls->style = techFile::wordToLine(st.w(3));
    // An unknown style is reported but the line is still stored, so layers that name it will find
    // it.
    if (ls->style == 0)
        db::error("Line %d: Unknown line style\n", st.line());
    t.pushLine(ls);
    // Turns the 1 and 0 words into run lengths, dash first and then gap, as QPen expects: 1 1 1 0
    // 1 0 0 gives 3, 1, 1, 2. A pattern that starts with 0 gets a leading dash of length 0, which
    // keeps the gaps at the odd positions. Other words are skipped without ending a run.
    if (ls->style == Qt::CustomDashLine && st.n() >= 5) {
        bool inZeros = false;
        int ones = 0, zeros = 0;
        for (int i = 4; i < st.n(); ++i) {
            if (st.words[i] == "1") {
                if (inZeros) {
                    ls->dashes.append(zeros);
                    zeros = 0;
                    inZeros = false;
                }
                ++ones;
            } else if (st.words[i] == "0") {
                if (!inZeros) {
                    ls->dashes.append(ones);
                    ones = 0;
                    inZeros = true;
                }
                ++zeros;
            }
        }
        ls->dashes.append(inZeros ? zeros : ones);
    }
    return outcome::next;
}

outcome dispatch(loadState& st)
{
    // readRuleStatement treats any key it has no case for as the obstruction-spacing switch, so a
    // new keyword number needs its own case here or there.
    const int key = techFile::wordToKey(st.w(0));
    switch (key) {
    case 0:
        return readLayer(st);
    case 1:
        return readStipple(st);
    case 2:
        return readLineStyle(st);
    case 3:
    case 14:
    case 15:
    case 19:
        return readLibStatement(st, key);
    case 27:
        db::error("Line %d: Unknown keyword %s encountered\n", st.line(), st.w(0));
        return outcome::stop;
    default:
        return readRuleStatement(st, key);
    }
}

// Fill and line styles are resolved once the whole file is read, so that a
// layer may name a style defined further down.
void closingPass(techFile& t)
{
    // Thousands of slots name a handful of styles: each name is looked up
    // in the lists once.
    QHash<QByteArray, stipple*> stipples;
    QHash<QByteArray, lineStyle*> lines;
    for (short i = 0; i < techFile::numLayers; ++i) {
        Layer& l = t.layerTable(i);
        if (!l.m_stippleName)
            continue;
        // A name that is not found is remembered as null, so the list is not searched again, yet
        // each layer that uses it is still reported and keeps its former fill.
        const QByteArray key(l.m_stippleName);
        auto known = stipples.constFind(key);
        stipple* s = known != stipples.constEnd() ? known.value()
                                                  : stipples.insert(key, t.getStipple(l.m_stippleName)).value();
        if (!s) {
            db::error("Fill style %s not defined.\n", l.m_stippleName);
            continue;
        }
        l.m_fillType = s->fill;
        // Each layer owns a copy of the pattern; a buffer left from an earlier load is reused and
        // overwritten.
        if (!l.m_stipple)
            l.m_stipple = new unsigned char[techFile::stippleBytes]();
        std::memcpy(l.m_stipple, s->pattern, size_t(techFile::stippleBytes));
    }
    for (short i = 0; i < techFile::numLayers; ++i) {
        Layer& l = t.layerTable(i);
        if (!l.m_lineStyleName)
            continue;
        const QByteArray key(l.m_lineStyleName);
        auto known = lines.constFind(key);
        lineStyle* found = nullptr;
        if (known != lines.constEnd()) {
            found = known.value();
        } else {
            // The search ends at the first match, so with two lines of one name the one nearer the
            // head of the list wins.
            for (lineStyle* ls = t.getLineTable(); ls && !found; ls = ls->next)
                if (kivStrcmp(ls->name, l.m_lineStyleName) == 0)
                    found = ls;
            lines.insert(key, found);
        }
        if (!found) {
            db::error("Line style %s not defined.\n", l.m_lineStyleName);
            continue;
        }
        l.m_penStyle = found->style;
        if (l.m_pen)
            l.m_pen->setStyle(Qt::PenStyle(found->style));
        // A custom line given without dash words has an empty list, and the pen's pattern is then
        // left alone.
        if (found->style == Qt::CustomDashLine) {
            l.m_dashes = found->dashes;
            if (l.m_pen && !l.m_dashes.isEmpty())
                l.m_pen->setDashPattern(l.m_dashes);
        }
        l.m_lineWidth = found->width;
        if (l.m_pen)
            l.m_pen->setWidth(found->width);
    }
    // This pass must follow the stipple pass, which sets the fill type and pattern it reads. It
    // also covers slots that name no stipple, and gives a brush to those that have none.
    for (short i = 0; i < techFile::numLayers; ++i) {
        Layer& l = t.layerTable(i);
        if (!l.m_brush)
            l.m_brush = new QBrush(l.m_colour, Qt::NoBrush);
        if (l.m_fillType == SOLID) {
            l.m_brush->setStyle(Qt::SolidPattern);
        } else if (l.m_fillType == STIPPLE) {
            // A QBitmap needs a running GUI application, so without one the texture is not built;
            // the pattern bytes stay in the layer.
            if (db::m_hasGui && l.m_stipple)
                l.m_brush->setTexture(QBitmap::fromData(
                    QSize(techFile::m_X_STIPPLE_BYTES * 8, techFile::m_Y_STIPPLE_BITS), l.m_stipple,
                    QImage::Format_MonoLSB));
        } else {
            l.m_brush->setStyle(Qt::NoBrush);
        }
    }
    // The first defined slot becomes the current layer; if none is defined, the current layer
    // stays as it was.
    for (short i = 0; i < techFile::numLayers; ++i) {
        if (t.layerTable(i).m_defined) {
            t.setCurrentLayer(i);
            break;
        }
    }
}

struct fileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

} // namespace techText

// Returns false when the file cannot be read or a statement asks to stop. Statements carried out
// before that point stay in effect, and closingPass is not run. True means the end was reached;
// statements that were reported and skipped do not change it.
bool techFile::techLoad(const char* path, bool merge, bool verbose)
{
    using namespace techText;
    // A folder, a pipe or a device is refused before a fresh load empties
    // the tables (a pipe without a writer would be waited on for ever).
    QByteArray why;
    bool refused = false;
    const int fd = openRegularFile(path, why, &refused);
    if (fd < 0) {
        if (refused)
            db::error("Can't read file %s : %s\n", path, why.constData());
        else
            db::error("Can't open file %s\n", path ? path : "");
        return false;
    }
    // From here the stream owns the descriptor and closes it on every return. If fdopen fails
    // there is no stream to do so, hence the explicit close.
    std::unique_ptr<FILE, fileCloser> file(::fdopen(fd, "r"));
    if (!file) {
        ::close(fd);
        db::error("Can't open file %s\n", path);
        return false;
    }
    // atof in loadState::number follows the decimal point of the C locale, so this object has to
    // live through the whole read loop.
    cLocaleScope cLocale;
    // A fresh load drops the old rules of each slot; a merge keeps them and lets the new
    // statements add to or replace them.
    if (!merge) {
        clearConnLayers();
        m_deviceMap.clear();
        if (m_lib)
            m_lib->dbDeleteMPPs();
        for (Layer& l : m_layers) {
            l.m_spacingRules.clear();
            l.m_enclosureRules.clear();
            l.m_overlapRules.clear();
            l.m_tableLengths.clear();
            l.m_tableWidths.clear();
            l.m_tableSpaces.clear();
        }
    }
    loadState st(*this, m_lib, merge, verbose, dbuPerUU(*this));
    m_lineNumber = 1;
    for (;;) {
        const int counted = getLine(file.get());
        if (counted == nulByte) {
            db::error("Line %d holds a NUL byte\n", m_lineNumber);
            return false;
        }
        if (counted < 0) {
            // A read error (a directory given as the file, a failing disk)
            // is not the end of the file.
            if (std::ferror(file.get())) {
                db::error("Can't read file %s : %s\n", path, std::strerror(errno));
                return false;
            }
            break;
        }
        splitStatement(m_lineBuffer, st.words);
        // A line without words must not reach dispatch, which reads word 0.
        if (st.words.isEmpty())
            continue;
        if (dispatch(st) == outcome::stop)
            return false;
    }
    file.reset();
    closingPass(*this);
    return true;
}

} // namespace cdb
