// Writing a technology text file: the header, the sections in their fixed
// order, and the file itself, which replaces an existing regular file only
// once everything has been written.

#include <QString>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "db_Library.h"
#include "db_MppRule.h"
#include "db_Registry.h"
#include "db_TechText.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "kiv_savefile.h"

namespace cdb {

namespace {

using namespace techText;

// Collects the whole file as one string in m_text. Each section method appends its statements, and
// problems found on the way are reported and remembered in m_namesOk instead of stopping the work.
// Nothing touches the disk here: techSave() runs the sections, has the finished text checked for
// statement length, and only then passes it on to be written.
class textWriter {
public:
    // The scale is held as a double so that len() and area() divide without dropping the fraction.
    textWriter(techFile& t) : m_tech(t), m_lib(t.lib()), m_dbu(double(dbuPerUU(t))) {}

    // Appends printf-style text to m_text. The format attribute counts the hidden this pointer as
    // argument 1, so the format is 2 and the values start at 3.
    void put(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        char small[512];
        va_list args;
        va_start(args, fmt);
        int n = std::vsnprintf(small, sizeof small, fmt, args);
        va_end(args);
        if (n < 0)
            return;
        // vsnprintf returns the full length without the NUL, so 511 characters still fit in the
        // 512-byte buffer, while 512 take the longer path below.
        if (size_t(n) < sizeof small) {
            m_text.append(small, size_t(n));
            return;
        }
        // One extra byte takes the NUL that vsnprintf writes; the append below leaves it out.
        std::string big(size_t(n) + 1, '\0');
        // The first vsnprintf used up the argument list, so it has to be started again before the
        // second pass.
        va_start(args, fmt);
        std::vsnprintf(big.data(), big.size(), fmt, args);
        va_end(args);
        m_text.append(big.data(), size_t(n));
    }

    // A name as the file holds it (UTF-8); a name that would not read back
    // as the one word it was is reported and fails the save.
    const char* name(const char* what, const char* text)
    {
        const char* s = text ? text : "";
        bool ascii = true;
        // An empty or null name counts as bad: it would leave no word in the statement and shift
        // the words after it.
        bool bad = !*s;
        for (const char* p = s; *p; ++p) {
            // Plain char may be signed; without the cast a byte such as 0xE9 could be negative and
            // pass the ASCII test.
            unsigned char c = static_cast<unsigned char>(*p);
            ascii = ascii && c < 0x80;
            // These are the blanks at which a statement is split, its end mark, and the start of a
            // comment. A single slash is allowed: "a/b" passes and "a//b" does not. Reading p[1]
            // stays inside the string, since at the last character it is the NUL.
            if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
                c == ';' || (c == '/' && p[1] == '/'))
                bad = true;
        }
        if (bad) {
            db::error("Can't write %s name '%s': a name must be one word without ';' or '//'\n",
                      what, s);
            // The name is still returned and written, so a single save reports all bad names and
            // not just the first.
            m_namesOk = false;
        }
        // ASCII is the same in Latin-1 and UTF-8, so the caller's own pointer is returned and must
        // stay alive until it has been used.
        if (ascii)
            return s;
        // Names are held in Latin-1, so 0xE9 becomes the two bytes 0xC3 0xA9. The result lives in
        // one of eight slots used in turn, because one put() may need several names at once;
        // CONNECT with BY needs six. A returned pointer holds until eight more names have been
        // converted, so a statement with more than eight names needs a larger array.
        m_converted[m_next] = QString::fromLatin1(s).toUtf8();
        const char* out = m_converted[m_next].constData();
        m_next = (m_next + 1) % 8;
        return out;
    }

    const char* layerName(short layer) { return name("layer", m_tech.getLayerName(layer, true)); }
    const char* purpose(short layer) { return name("purpose", m_tech.getLayerPurpose(layer, true)); }
    // Layers referred to from rules, vias and connections: "unknown" for an
    // undefined slot or a number outside the table.
    const char* refName(short layer) { return name("layer", m_tech.getLayerName(layer, false)); }
    const char* refPurpose(short layer)
    {
        return name("purpose", m_tech.getLayerPurpose(layer, false));
    }
    // Database units to user units: with 1000 units per user unit, 1500 gives 1.5.
    double len(int v) const { return double(v) / m_dbu; }
    // An area carries the scale twice, so it is divided twice: 2,000,000 at 1000 units gives 2.0.
    // Using len() here would give 2000.
    double area(int v) const { return double(v) / m_dbu / m_dbu; }

    void header();
    void layers(bool allLayers);
    void grid();
    void heights();
    void deviceMap();
    void functions();
    void directions();
    void pitchesAndOffsets();
    void connections();
    void rules();
    void vias();
    void mpps();
    void lineStyles();
    void stipples();

    // The text so far; techSave() reads it once all sections have run.
    std::string m_text;
    // Cleared by any problem that makes the text unfit to read back, an overlong dash pattern as
    // well as a bad name, and never set again, so one problem decides the result of the save.
    bool m_namesOk = true;

private:
    Layer& rec(short layer) { return m_tech.layerTable(layer); }
    void stippleBits(const stipple* s);

    techFile& m_tech;
    // May be null for a technology without a library; header(), vias() and mpps() test for that.
    library* m_lib;
    double m_dbu;
    QByteArray m_converted[8];
    int m_next = 0;
};

void textWriter::header()
{
    const char* libName = m_lib && m_lib->libName() ? m_lib->libName() : "unknown";
    if (std::strchr(libName, '\n')) {
        db::error("Can't write library name '%s' into a comment\n", libName);
        m_namesOk = false;
        libName = "unknown";
    }
    put("// Technology file for %s\n", name("library", libName));
    put("//\n");
    put("//\t\tName\tPurpose\t\t\tstrmout\t\tstrmin\tRGBA\t\t\t\tsel?\tvis?\tfillstyle\tlinestyle"
        "\tvalid?\tmasknum\n");
}

void textWriter::layers(bool allLayers)
{
    // Here p is a position in the layer order, not a slot number, so LAYER lines come out in that
    // order. The other sections walk the slots themselves.
    const int last = allLayers ? techFile::numLayers - 1 : techFile::lastUserLayer;
    for (int p = 0; p <= last; ++p) {
        short slot = m_tech.getLayerByOrder((unsigned short)p);
        // Positions without a valid slot, or whose slot is undefined, give no line. The range test
        // must come first because rec() indexes the table.
        if (!techFile::inRange(slot) || !rec(slot).m_defined)
            continue;
        const Layer& l = rec(slot);
        // The pair -1:-1 stands for no number set and is written as 0:0. If just one of the two is
        // -1, both are written as they are.
        QByteArray in = l.m_gdsLayer == -1 && l.m_gdsDatatype == -1
                            ? QByteArray("0:0")
                            : QByteArray::number(l.m_gdsLayer) + ':' +
                                  QByteArray::number(l.m_gdsDatatype);
        QByteArray out;
        // Pairs are joined by commas without blanks, since a blank would split them into separate
        // words: (10,0) and (10,5) give "10:0,10:5".
        for (const auto& pair : l.m_gdsPairs) {
            if (!out.isEmpty())
                out += ',';
            out += QByteArray::number(pair.first) + ':' + QByteArray::number(pair.second);
        }
        // Without pairs of its own the layer repeats the single number, so the column is never
        // empty and later columns keep their places.
        if (out.isEmpty())
            out = in;
        put("LAYER\t%s\t%s\t\t\t%s\t\t%s\t(%d,%d,%d,%d)\t\t%c\t\t%c\t\t%s\t\t%s\t\t%c\t\t%d ;\n",
            layerName(slot), purpose(slot), out.constData(), in.constData(), l.m_colour.red(),
            l.m_colour.green(), l.m_colour.blue(), l.m_colour.alpha(), l.m_selectable ? 't' : 'f',
            l.m_visible ? 't' : 'f', name("stipple", l.m_stippleName ? l.m_stippleName : "empty"),
            name("line style", l.m_lineStyleName ? l.m_lineStyleName : "plain"),
            l.m_valid ? 't' : 'f', l.m_maskNum);
    }
}

void textWriter::grid()
{
    put("//\n// Manufacturing Grid.\n//\n");
    // The grid is written as stored, without len(), and with six decimals where the lengths have
    // four.
    put("MFGGRID %f ;\n", m_tech.m_mfgGrid);
    if (m_tech.m_useMinSpacingObs)
        put("USEMINSPACING OBS ON ;\n");
}

void textWriter::heights()
{
    put("//\n// Layer height / thickness.\n//\n");
    for (short i = 0; i <= techFile::lastUserLayer; ++i) {
        const Layer& l = rec(i);
        // A height of 0 counts as not given. Only routing and cut layers have a statement for it,
        // and the function picks METLYR or VIALYR; both formats take the same five values, so they
        // can share one call.
        if (l.m_height == 0 || (l.m_function != ROUTING && l.m_function != CUT))
            continue;
        put(l.m_function == ROUTING ? "METLYR %s %s HEIGHT %.4f THICKNESS %.4f EPSILON %.4f ;\n"
                                    : "VIALYR %s %s HEIGHT %.4f THICKNESS %.4f EPSILON %.4f ;\n",
            layerName(i), purpose(i), len(l.m_height), len(l.m_thickness), l.m_epsilon);
    }
}

void textWriter::deviceMap()
{
    put("//\n// Device map table.\n//\n");
    for (const QList<QString>& entry : m_tech.m_deviceMap) {
        // The arrays own the Latin-1 bytes that name() may hand straight back, so they have to
        // outlive the put() below. An entry with fewer than three strings leaves empty ones, which
        // name() reports.
        QByteArray n[3];
        for (int k = 0; k < 3; ++k)
            n[k] = k < entry.size() ? entry[k].toLatin1() : QByteArray();
        put("MAP %s TO %s %s ;\n", name("device map", n[0].constData()),
            name("device map", n[1].constData()), name("device map", n[2].constData()));
    }
}

void textWriter::functions()
{
    put("//\n// Layer function.\n//\n");
    // Indexed by the function's number, so the order must follow the enumeration from CUT to
    // IMPLANT; a new function needs its word at the matching place.
    static const char* const words[] = {"CUT",     "MASTERSLICE", "ROUTING", "BLOCKAGE",
                                        "PIN",     "OVERLAP",     "WELL",    "DIFFUSION",
                                        "POLY",    "IMPLANT"};
    for (short i = 0; i <= techFile::lastUserLayer; ++i) {
        int f = rec(i).m_function;
        // Guards the index into words; a layer with a function outside the range gets no line.
        if (f < CUT || f > IMPLANT)
            continue;
        put("FUNCTION %s\t\t%s\t\t%s ;\n", layerName(i), purpose(i), words[f]);
    }
}

void textWriter::directions()
{
    put("//\n// Layer routing direction.\n//\n");
    for (short i = 0; i <= techFile::lastUserLayer; ++i) {
        const Layer& l = rec(i);
        // Only defined routing layers have a direction. One whose value is none of the three below
        // is passed over without a line.
        if (!l.m_defined || l.m_function != ROUTING)
            continue;
        if (l.m_dir == HORIZONTAL)
            put("ROUTINGDIR %s\t\t%s\t\tHORIZONTAL ;\n", layerName(i), purpose(i));
        else if (l.m_dir == VERTICAL)
            put("ROUTINGDIR %s\t\t%s\tVERTICAL ;\n", layerName(i), purpose(i));
        else if (l.m_dir == NODIR)
            put("ROUTINGDIR %s\t\t%s\tNONE ;\n", layerName(i), purpose(i));
    }
}

void textWriter::pitchesAndOffsets()
{
    // Two passes over the same layers keep all PITCH lines under one heading and all OFFSET lines
    // under the next. Zero values are written too.
    for (int pass = 0; pass < 2; ++pass) {
        put(pass == 0 ? "//\n// Layer Pitch.\n//\n" : "//\n// Layer Offset.\n//\n");
        for (short i = 0; i <= techFile::lastUserLayer; ++i) {
            const Layer& l = rec(i);
            if (!l.m_defined || l.m_function != ROUTING)
                continue;
            if (pass == 0)
                put("PITCH\t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i), len(l.m_pitch));
            else
                put("OFFSET\t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i), len(l.m_offset));
        }
    }
}

void textWriter::connections()
{
    put("//\n// Layer Connections.\n//\n");
    for (int i = 0; i < m_tech.getNumConnLayers(); ++i) {
        const connectLayer& c = *m_tech.getConnLayer(i);
        // A negative via number marks two layers that connect directly, written without the BY
        // part.
        if (c.via < 0)
            put("CONNECT %s %s TO %s %s ;\n", refName(c.layer1), refPurpose(c.layer1),
                refName(c.layer2), refPurpose(c.layer2));
        else
            put("CONNECT %s %s BY %s %s TO %s %s ;\n", refName(c.layer1), refPurpose(c.layer1),
                refName(c.via), refPurpose(c.via), refName(c.layer2), refPurpose(c.layer2));
    }
}

void textWriter::rules()
{
    put("//\n// Spacing rules.\n//\n");
    for (short i = 0; i <= techFile::lastUserLayer; ++i) {
        const Layer& l = rec(i);
        if (!l.m_defined)
            continue;
        // For the simple rules, 0 or less means no rule, and no line is written.
        if (l.m_width > 0)
            put("MINWIDTH\t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i), len(l.m_width));
        if (l.m_spacing > 0)
            put("MINSPACE\t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i), len(l.m_spacing));
        if (l.m_diagWidth > 0)
            put("MINDIAGWIDTH\t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i),
                len(l.m_diagWidth));
        if (l.m_diagSpacing > 0)
            put("MINDIAGSPACE\t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i),
                len(l.m_diagSpacing));
        if (l.m_area > 0)
            put("MINAREA \t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i), area(l.m_area));
        if (l.m_holeArea > 0)
            put("MINHOLEAREA \t%s\t\t%s\t\t%.4f ;\n", layerName(i), purpose(i),
                area(l.m_holeArea));
        if (l.m_eolSpace > 0)
            put("MINEOLSPACE\t%s\t\t%s\t\t%.4f %.4f %.4f ;\n", layerName(i), purpose(i),
                len(l.m_eolSpace), len(l.m_eolWidth), len(l.m_eolWithin));
        if (!l.m_tableWidths.empty()) {
            // The statement stays open over several put() calls: first the run lengths as column
            // heads, then a line for each width, and the ';' after the last.
            put("MINSPACETABLE\t%s\t\t%s\n\tPARALLELRUNLENGTH", layerName(i), purpose(i));
            for (int v : l.m_tableLengths)
                put(" %.4f", len(v));
            const size_t runs = l.m_tableLengths.size();
            for (size_t w = 0; w < l.m_tableWidths.size(); ++w) {
                put("\n\tWIDTH %.4f", len(l.m_tableWidths[w]));
                // Spacings are stored row by row. With 3 run lengths, the entry for width 1 and
                // length 2 is at 1 * 3 + 2 = 5. The second test ends a row early when fewer
                // spacings are stored than the table has cells.
                for (size_t k = 0; k < runs && w * runs + k < l.m_tableSpaces.size(); ++k)
                    put(" %.4f", len(l.m_tableSpaces[w * runs + k]));
            }
            put(" ;\n");
        }
        // Pairs a rule list with its statement. It refers to the layer's own vector without
        // copying it, and all formats must take four names and one length, as they share the put()
        // below.
        struct family {
            const std::vector<techRule>& rules;
            const char* format;
        };
        const family families[] = {
            {l.m_spacingRules, "MINSPACE\t%s\t\t%s\t\t%s\t\t%s\t\t%.4f ;\n"},
            {l.m_enclosureRules, "MINENC\t%s\t\t%s\t\t%s\t\t%s\t\t%.4f ;\n"},
            {l.m_overlapRules, "MINOVLP\t%s\t\t%s\t\t%s\t\t%s\t\t%.4f ;\n"},
            {l.m_extensionRules, "MINEXT\t%s\t\t%s\t\t%s\t\t%s\t\t%.4f ;\n"}};
        // Rules marked as mirrored are left out. The other layer goes through refName(), since
        // only layer i has been checked to be defined.
        for (const family& f : families)
            for (const techRule& r : f.rules)
                if (!r.mirrored)
                    put(f.format, layerName(i), purpose(i), refName(r.layer), refPurpose(r.layer),
                        len(r.value));
    }
}

void textWriter::vias()
{
    // Without vias even the heading is left out, unlike most other sections.
    if (!m_lib || m_lib->m_numVias == 0)
        return;
    put("//\n// Via rules.\n//\n");
    for (int i = 0; i < m_lib->m_numVias; ++i) {
        const char* viaName = m_lib->getViaNameByIndex((unsigned short)i);
        if (!viaName || !*viaName)
            continue;
        const via* v = m_lib->getViaByName(viaName);
        // One statement spans several lines: the name, a line per layer with its rectangle's two
        // corners in user units, and a ';' on its own line.
        put("VIA %s\n", name("via", viaName));
        for (const via::layerEntry* e = v->layers(); e; e = e->m_next)
            put("\t%s %s %.4f %.4f %.4f %.4f\n", refName(e->m_layer), refPurpose(e->m_layer),
                len(e->m_rect.x1), len(e->m_rect.y1), len(e->m_rect.x2), len(e->m_rect.y2));
        put(";\n");
    }
}

// Every value of a part is written, so that it reads back whole: the offset
// in the OFFSET forms, and the length also when the space is 0.
void textWriter::mpps()
{
    if (!m_lib)
        return;
    for (const mppRule* rule : libTableValues(m_lib->m_mppRuleTable)) {
        put("//\n// MultiPartPath rules.\n//\n");
        // Each part is a full statement that repeats the rule's name; that shared name ties the
        // parts together.
        for (uint32_t k = 0; k < rule->m_numLayers; ++k) {
            const mppLayer& p = rule->m_layers[k];
            put("MPP %s LAYER %s %s WIDTH %.4f BEGEXT %.4f ENDEXT %.4f ", name("MPP", rule->m_name),
                refName(p.m_layer), refPurpose(p.m_layer), len(p.m_width), len(p.m_beginExt),
                len(p.m_endExt));
            // Either value being set writes both: space 0 and length 2000 at 1000 units give
            // "SPACE 0.0000 LENGTH 2.0000".
            if (p.m_space != 0 || p.m_length != 0)
                put("SPACE %.4f LENGTH %.4f ", len(p.m_space), len(p.m_length));
            if (p.m_offset != 0)
                put("OFFSET %.4f ", len(p.m_offset));
            put(";\n");
        }
    }
}

void textWriter::lineStyles()
{
    put("//\n// Line Styles.\n//\n");
    put("//   Name  Width  Style\n");
    for (const lineStyle* ls = m_tech.getLineTable(); ls; ls = ls->next) {
        const char* lsName = name("line style", ls->name);
        // Predefined pen styles need just their word; only custom dashes carry a bit pattern.
        if (ls->style != Qt::CustomDashLine) {
            put("LINE\t%s\t%d\t%s ;\n", lsName, ls->width,
                techFile::LineToWord(Qt::PenStyle(ls->style)));
            continue;
        }
        // Each bit takes two characters of a statement that holds at most
        // 65,535; a longer pattern could not be read back.
        double total = 0;
        // Negative dashes count as 0, as they write no bits below. Summing as double keeps huge
        // values from overflowing, and since fractions are cut off later, the sum is never below
        // the real bit count.
        for (double d : ls->dashes)
            total += d > 0 ? d : 0;
        put("LINE\t%s\t%d\t%s ", lsName, ls->width, "CUSTOM");
        // Allows 30,000 bits, which leaves over 5,000 characters for the keyword, name and width.
        // A longer pattern is dropped, but the statement is still closed below.
        if (total * 2 > 60000) {
            db::error("Line style %s: dash pattern too long to write\n", lsName);
            m_namesOk = false;
        } else {
            // Dashes alternate between drawn and blank, starting with drawn: lengths 3 and 2 give
            // "1 1 1 0 0 ".
            for (int k = 0; k < int(ls->dashes.size()); ++k) {
                const int n = int(ls->dashes[k]);
                for (int b = 0; b < n; ++b)
                    m_text.append(k % 2 == 0 ? "1 " : "0 ");
            }
        }
        put(";\n");
    }
}

// Writes the pattern as rows of 0 and 1. The size chooses how much of the store is used: rows,
// bytes per row, and bits of the last byte.
void textWriter::stippleBits(const stipple* s)
{
    int rows = 32, rowBytes = 4, lastBits = 8;
    const int x = s->xbits, y = s->ybits;
    // A 32 x 32 pattern keeps the defaults above; the empty branch keeps it away from the error at
    // the end.
    if (x == 32 && y == 32) {
    } else if (x == 16 && (y == 16 || y == 8)) {
        // 16 x 8 fills the store as the 16 x 16 that repeats its rows.
        rows = 16;
        rowBytes = 2;
    } else if (x == 24 && (y == 24 || y == 16)) {
        // 24 x 16 fills the store as the 24 x 24 whose last rows are empty.
        rows = 24;
        rowBytes = 3;
    } else if (x == 8 && y == 8) {
        rows = 8;
        rowBytes = 1;
    } else if (x == 4 && y == 4) {
        rows = 4;
        rowBytes = 1;
        lastBits = 4;
    } else {
        // The store is written whole, so that the pattern still reads back.
        db::error("Unhandled stipple size xbits = %d ybits = %d\n", x, y);
    }
    m_text.append("\n\t\t\t");
    for (int r = 0; r < rows; ++r) {
        for (int b = 0; b < rowBytes; ++b) {
            // A stored row takes 4 bytes whatever the pattern's width, so row 2 of an 8 x 8
            // pattern starts at byte 8. A missing pattern is written as zeros.
            const unsigned char byte = s->pattern ? s->pattern[r * 4 + b] : 0;
            const int bits = b == rowBytes - 1 ? lastBits : 8;
            // The lowest bit comes first: 0x05 gives "1 0 1 0 0 0 0 0".
            for (int bit = 0; bit < bits; ++bit)
                m_text.append((byte >> bit) & 1 ? "1 " : "0 ");
        }
        m_text.append("\n\t\t\t");
    }
}

void textWriter::stipples()
{
    put("//\n// Stipple Patterns.\n//\n");
    put("//  Name  Type  Fill pattern\n");
    for (const stipple* s = m_tech.getStippleTable(); s; s = s->next) {
        put("STIPPLE\t%s\t%s", name("stipple", s->name), techFile::FillToWord(s->fill));
        // Other fill types are complete with their word and have no bits to write.
        if (s->fill == STIPPLE)
            stippleBits(s);
        put(" ;\n");
    }
}

// Counts as the reader does (a comment counts once, ';' not at all): a
// statement the reader would refuse as too long is reported, and the save
// fails, since its file would not load again.
bool statementsFit(const std::string& text)
{
    long count = 0;
    int line = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ';') {
            count = 0;
            continue;
        }
        // The 65,536th character since the last ';' is one too many. Newlines and blanks count as
        // well.
        if (++count >= 65536) {
            db::error("Statement at line %d is too long to be read back\n", line);
            return false;
        }
        if (c == '\n') {
            ++line;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            // Stops on the newline, which the outer loop then steps over; so the line is counted
            // here, and a ';' inside the comment resets nothing.
            while (i < text.size() && text[i] != '\n')
                ++i;
            ++line;
        }
    }
    return true;
}

// Writes text to path through kivSaveFile: a failed save leaves the old file
// as it was. A directory given as the file is refused without a message.
bool writeFile(const char* path, const std::string& text)
{
    const int error = kivSaveFile(path, text);
    if (error == 0)
        return true;
    // Other errors are errno values, so strerror() can put them into words.
    if (error != EISDIR)
        db::error("Failed to write technology file %s : %s\n", path, std::strerror(error));
    return false;
}

} // namespace

bool techFile::techSave(const char* path, bool allLayers)
{
    if (!path || !*path)
        return false;
    // Must stand before the sections and last until they are done: in a locale with a decimal
    // comma, %.4f would write 1.5 as "1,5000".
    cLocaleScope cLocale;
    textWriter w(*this);
    w.header();
    // Layers come ahead of the sections that refer to them by name.
    w.layers(allLayers);
    w.grid();
    w.heights();
    w.deviceMap();
    w.functions();
    w.directions();
    w.pitchesAndOffsets();
    w.connections();
    w.rules();
    w.vias();
    w.mpps();
    w.lineStyles();
    w.stipples();
    const bool readable = statementsFit(w.m_text);
    // The file is written first and the checks only shape the result, so after a reported name or
    // statement the new file is in place although false is returned.
    return writeFile(path, w.m_text) && w.m_namesOk && readable;
}

} // namespace cdb
