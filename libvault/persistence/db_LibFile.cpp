// The binary library file: writing every section at the current version, and
// reading any version from 220 on, every count bounded by the bytes left.

#include "db_LibFile.h"

#include <QBrush>
#include <QPen>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "db_BinStream.h"
#include "db_Library.h"
#include "db_MppRule.h"
#include "db_Registry.h"
#include "db_SegParam.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_View.h"

namespace cdb {
namespace libFile {

namespace {

// These numbers are part of the file format. The view list carries no count, so the reader goes on
// as long as the next integer is viewToken and takes a different value as the end of the list.
constexpr int32_t viewToken = 49;
constexpr int32_t viewTypeToken = 72;
constexpr int32_t gridToken = 76;

// The defined layers in the order the file lists them: by order position, a
// position without a layer standing for the layer of that number, each layer
// once.
std::vector<short> layersToWrite(techFile& t)
{
    // For example, if position 5 holds layer 9, layer 9 is listed there. If position 5 answers
    // with a negative number, layer 5 is listed instead, unless an earlier position already gave
    // it.
    std::vector<short> out;
    std::vector<bool> seen(techFile::numLayers, false);
    for (int p = 0; p < techFile::numLayers; ++p) {
        short l = t.getLayerByOrder((unsigned short)p);
        if (l < 0)
            l = short(p);
        // The range test has to come first, because both seen and the layer table are indexed by
        // l.
        if (!techFile::inRange(l) || seen[size_t(l)] || !t.layerTable(l).m_defined)
            continue;
        seen[size_t(l)] = true;
        out.push_back(l);
    }
    return out;
}

// A stipple's own rows from the 32 x 32 store: ybits rows of xbits / 8 bytes.
void writeStippleBits(QDataStream& s, const stipple& st)
{
    const int rowBytes = st.xbits / 8;
    if (rowBytes <= 0 || !st.pattern)
        return;
    // The store keeps four bytes per row whatever the stipple's width, hence the index r * 4 + c.
    // In a 16 x 16 stipple, byte 1 of row 3 is pattern[13].
    const int cols = rowBytes > 4 ? 4 : rowBytes;
    const int rows = st.ybits > 32 ? 32 : st.ybits;
    // The loops run over the declared size and write zero outside the store, because the reader
    // works out the byte count from xbits and ybits alone. A 64 x 40 stipple gives 40 * 8 = 320
    // bytes, of which only the first 4 in each of the first 32 rows come from the pattern.
    for (int r = 0; r < st.ybits; ++r)
        for (int c = 0; c < rowBytes; ++c)
            s << quint8(r < rows && c < cols ? st.pattern[r * 4 + c] : 0);
}

// Each rule takes 2 + 4 + 1 + 4 = 11 bytes, the record size readRules expects from version 570 on.
// A field added here needs a new version test there.
void writeRules(QDataStream& s, const std::vector<techRule>& rules)
{
    s << qint32(rules.size());
    for (const techRule& r : rules)
        s << qint16(r.layer) << qint32(r.value) << qint8(r.mirrored) << qint32(r.kind);
}

// The fields carry no tags, so their order and widths are the format: readLayer must take them in
// exactly this sequence. The caller passes one switched48 for all layers, so that the stream
// version changes at most once per file.
void writeLayer(QDataStream& s, techFile& t, short n, bool& switched48)
{
    Layer& l = t.layerTable(n);
    writeCStr(s, l.m_name);
    writeCStr(s, l.m_purpose);
    s << qint16(l.m_gdsLayer) << qint16(l.m_gdsDatatype);
    s << qint32(l.m_gdsPairs.size());
    for (const auto& p : l.m_gdsPairs)
        s << qint16(p.first) << qint16(p.second);
    s << qint8(l.m_visible) << qint8(l.m_selectable) << qint8(l.m_valid);
    s << quint32(l.m_colour.rgba());
    s << qint32(l.m_fillType) << qint32(l.m_function) << qint32(l.m_width)
      << qint32(l.m_wrongWayWidth) << qint32(l.m_spacing) << qint32(l.m_diagWidth)
      << qint32(l.m_diagSpacing) << qint32(l.m_height) << qint32(l.m_thickness);
    s << l.m_epsilon << l.m_resistance << l.m_areaCap << l.m_edgeCap;
    s << qint32(l.m_area) << qint32(l.m_holeArea);
    s << qint32(l.m_eolSpace) << qint32(l.m_eolWidth) << qint32(l.m_eolWithin);
    s << qint32(l.m_tableLengths.size()) << qint32(l.m_tableWidths.size());
    for (int32_t v : l.m_tableLengths)
        s << qint32(v);
    for (int32_t v : l.m_tableWidths)
        s << qint32(v);
    // The number of spacings is not stored, since the reader multiplies the two sizes above. With
    // 2 lengths and 3 widths exactly 6 values must follow, so a short table is filled up with
    // zeros.
    for (size_t i = 0; i < l.m_tableLengths.size() * l.m_tableWidths.size(); ++i)
        s << qint32(i < l.m_tableSpaces.size() ? l.m_tableSpaces[i] : 0);
    s << qint32(l.m_pitch) << qint32(l.m_offset) << qint32(l.m_dir) << qint32(l.m_dimFactor);
    writeRules(s, l.m_spacingRules);
    writeRules(s, l.m_enclosureRules);
    writeRules(s, l.m_overlapRules);
    writeRules(s, l.m_extensionRules);
    // The device map belongs to the technology, yet it is repeated in every layer record. Exactly
    // three strings go out per entry, with null strings filling a short one, because the reader
    // takes them in threes.
    s << qint32(t.m_deviceMap.size());
    for (const QList<QString>& triple : t.m_deviceMap)
        for (int i = 0; i < 3; ++i)
            s << (i < triple.size() ? triple[i] : QString());
    // The lower stream version is set just before the first pen and is not put back, so it holds
    // for everything written after this point.
    if (!switched48 && std::getenv("TORVO_WRITE_48_LIBS")) {
        s.setVersion(12);
        switched48 = true;
    }
    // A default pen or brush stands in for a missing one: the reader steps over both in every
    // record and would lose its place if either were left out.
    s << (l.m_pen ? *l.m_pen : QPen());
    s << (l.m_brush ? *l.m_brush : QBrush());
    // A name has to be written even when the layer has none, because readLayer takes a null name
    // here as the sign of an old format and gives up the attempt.
    writeCStr(s, l.m_stippleName ? l.m_stippleName : "empty");
    writeCStr(s, l.m_lineStyleName ? l.m_lineStyleName : "plain");
}

} // namespace

bool write(QIODevice& dev, library& lib)
{
    QDataStream s(&dev);
    // Pinned: a newer Qt must not change how pens and brushes are laid out.
    s.setVersion(QDataStream::Qt_6_4);
    techFile& t = *lib.tech();
    lib.m_fileVersion = lib.m_version;
    // The version goes in front of all sections because it decides which fields the reader looks
    // for. A library whose own m_version is lower than this number refuses the file.
    s << quint32(magic) << qint32(lib.m_version);

    // The list has to be walked twice, since the reader needs the count before the first entry.
    int stipples = 0;
    for (stipple* st = t.getStippleTable(); st; st = st->next)
        ++stipples;
    s << qint32(stipples);
    for (stipple* st = t.getStippleTable(); st; st = st->next) {
        writeCStr(s, st->name);
        s << qint32(st->xbits) << qint32(st->ybits);
        writeStippleBits(s, *st);
        s << qint32(st->fill) << qint8(st->builtIn);
    }
    int lines = 0;
    for (lineStyle* ls = t.getLineTable(); ls; ls = ls->next)
        ++lines;
    s << qint32(lines);
    for (lineStyle* ls = t.getLineTable(); ls; ls = ls->next) {
        writeCStr(s, ls->name);
        s << qint32(ls->width) << qint32(ls->style) << qint8(ls->builtIn) << ls->dashes;
    }

    const std::vector<short> layers = layersToWrite(t);
    s << qint16(layers.size());
    bool switched48 = false;
    for (short n : layers)
        writeLayer(s, t, n, switched48);

    writeCStr(s, lib.libName());
    writeCStr(s, lib.path());
    // The two dates are interleaved byte by byte: created[0], modified[0], created[1] and so on,
    // twelve bytes in all.
    for (int i = 0; i < 6; ++i)
        s << qint8(lib.m_createDate[i]) << qint8(lib.m_modDate[i]);
    s << qint32(lib.m_dbuPerUU) << lib.m_userUnit << qint32(lib.m_libFileInt);

    s << qint16(lib.m_numVias);
    for (int i = 0; i < lib.m_numVias; ++i) {
        const via* v = lib.getVia((unsigned short)i);
        writeCStr(s, v->getViaName());
        s << qint32(v->getNumLayers());
        for (const via::layerEntry* e = v->layers(); e; e = e->m_next)
            s << qint16(e->m_layer) << qint32(e->m_rect.x1) << qint32(e->m_rect.y1)
              << qint32(e->m_rect.x2) << qint32(e->m_rect.y2);
        s << qint8(v->getViaDefault());
    }

    // Slots are looked up from 1, and empty ones are left out. The slot number itself is not
    // stored, so reading adds the parameters again in this order without saying where each one
    // stood.
    std::vector<const dbSegParam*> segs;
    for (int i = 1; i < library::segParamTableSize; ++i)
        if (const dbSegParam* p = lib.getSegParam((unsigned short)i))
            segs.push_back(p);
    s << qint16(segs.size());
    for (const dbSegParam* p : segs)
        s << qint16(p->m_layer) << qint32(p->m_width) << qint32(p->m_beginExt)
          << qint32(p->m_endExt) << qint8(p->m_style);

    s << qint32(t.getNumConnLayers());
    for (int i = 0; i < t.getNumConnLayers(); ++i) {
        const connectLayer* c = t.getConnLayer(i);
        // The flag tells the reader whether a via number follows, so a record is 5 bytes without a
        // via and 7 with one. A negative via means there is none.
        const bool hasVia = c->via >= 0;
        s << qint8(hasVia) << qint16(c->layer1);
        if (hasVia)
            s << qint16(c->via);
        s << qint16(c->layer2);
    }

    const std::vector<mppRule*> rules = libTableValues(lib.m_mppRuleTable);
    s << qint32(rules.size());
    for (const mppRule* r : rules) {
        writeCStr(s, r->m_name);
        s << qint32(r->m_numLayers) << qint32(r->m_maxWidth);
        for (uint32_t i = 0; i < r->m_numLayers; ++i) {
            const mppLayer& m = r->m_layers[i];
            s << qint16(m.m_layer) << qint32(m.m_width) << qint32(m.m_beginExt)
              << qint32(m.m_endExt) << qint32(m.m_space) << qint32(m.m_length)
              << qint32(m.m_offset);
        }
    }

    // Each view starts with its own token in place of a leading count. The grid token after the
    // last view is what ends the list for the reader.
    for (const view* v : libTableValues(lib.viewTable())) {
        s << qint32(viewToken);
        writeCStr(s, v->name());
        s << qint32(viewTypeToken) << qint32(v->type());
    }
    s << qint32(gridToken) << t.m_mfgGrid;
    // A stream keeps its first error, so this one test covers every write above.
    return s.status() == QDataStream::Ok;
}

namespace {

// Maps layer names found in files to the names used now, for example "Fliteline" to "hilite". The
// match is exact, including case. Any other name comes back as the same pointer, so the result
// must not outlive the argument.
const char* currentLayerName(const char* name)
{
    static const char* const renames[][2] = {
        {"Region", "region"}, {"Row", "row"},   {"drcMarker", "marker"}, {"Device", "device"},
        {"Wire", "wire"},     {"Pin", "pin"},   {"Text", "text"},        {"Fliteline", "hilite"}};
    for (const auto& r : renames)
        if (std::strcmp(name, r[0]) == 0)
            return r[1];
    return name;
}

// Only oldFormat makes read() rewind and try again; failed ends the reading at once.
enum class outcome { ok, failed, oldFormat };

// One attempt at reading the file. read() makes a new reader for each attempt, so the version, the
// bad-layer mark and the placement tables start afresh. m_t is null until run() has checked the
// header and made the technology, and the layer methods rely on it.
class libReader {
public:
    libReader(QDataStream& s, library& lib, bool takeName, const char* fileName)
        : m_s(s), m_in(s), m_lib(lib), m_takeName(takeName), m_file(fileName ? fileName : "")
    {
    }

    outcome run();
    int version() const { return m_v; }

private:
    bool readLayer(int index);
    void readRules(short layer, int which);

    QDataStream& m_s;
    binReader m_in;
    library& m_lib;
    bool m_takeName;
    const char* m_file;
    int m_v = 0;
    techFile* m_t = nullptr;
    // Set when a layer record yields a null name where one is required. It lets run() tell an old
    // layout from a damaged file, as readLayer returns false for both.
    bool m_badLayer = false;
    // User layers already met in this reading, and the layer this reading
    // put at each stacking position.
    std::vector<bool> m_placed = std::vector<bool>(techFile::numLayers, false);
    std::vector<short> m_placedAt = std::vector<short>(techFile::numLayers, short(-1));
};

void libReader::readRules(short layer, int which)
{
    const int32_t n = m_in.i32();
    // A rule takes 11 bytes from version 570 on and 6 before, when it had neither flag nor kind.
    const qint64 each = m_v >= 570 ? 2 + 4 + 1 + 4 : 2 + 4;
    if (!m_in.fits(n, each)) {
        m_in.fail();
        return;
    }
    for (int32_t i = 0; i < n && m_in.ok(); ++i) {
        const short other = m_in.i16();
        const int32_t value = m_in.i32();
        // The shorter old rules are read only to move past them; none of them is applied.
        if (m_v < 570)
            continue;
        const bool flag = m_in.i8() != 0;
        // The stored kind is dropped, because the list a rule stands in already decides which
        // setter it goes to.
        m_in.i32();
        // Tested before the setters, so that a rule cut off by the end of the file is not applied
        // with made-up values.
        if (!m_in.ok())
            return;
        // The numbers follow the order in which writeLayer puts out the lists: spacing, enclosure,
        // overlap, extension.
        switch (which) {
        case 0: m_t->set2LayerSpacing(layer, other, value, flag); break;
        case 1: m_t->setLayerEnc(layer, other, value, flag); break;
        case 2: m_t->setLayerOvlp(layer, other, value, flag); break;
        default: m_t->setLayerExt(layer, other, value, flag); break;
        }
    }
}

// Reads one layer record; index is its place in the file and becomes its stacking position. A
// false result means an old layout if m_badLayer is set, and a failure otherwise. Stipples and
// line styles must be loaded already, because the record refers to them by name.
bool libReader::readLayer(int index)
{
    short n;
    if (m_v > 220) {
        auto name = m_in.cstr();
        auto purpose = m_in.cstr();
        if (!m_in.ok())
            return false;
        if (!name) {
            m_badLayer = true;
            return false;
        }
        n = m_t->createLayer(currentLayerName(name.get()), purpose ? purpose.get() : "", true);
        if (n < 0)
            return m_in.fail(), false;
    } else {
        // Only version 220 gets here, as run() refuses anything older. Its records have no names,
        // so each one takes the next free slot, which has to be marked as defined by hand.
        n = m_t->getNextFreeSlot();
        if (n < 0)
            return m_in.fail(), false;
        m_t->layerTable(n).m_defined = true;
    }
    // A user layer met for the first time takes its place in the list as its
    // stacking position; a later record of the same layer keeps the first.
    // Making the layer put it at the position of its own number, over a
    // layer placed there by an earlier record: that one goes back.
    if (n <= techFile::lastUserLayer && !m_placed[size_t(n)]) {
        m_placed[size_t(n)] = true;
        // Suppose record 3 placed layer 40 at position 3, and record 5 now creates layer 3, which
        // takes position 3. Then displaced is 40: layer 3 moves to position 5 and layer 40 goes
        // back to position 3.
        const short displaced = m_placedAt[size_t(n)];
        if (m_t->getLayerByOrder((unsigned short)n) != n)
            m_t->getLayerOrder(n);
        // The bound on index protects m_placedAt, since a file may announce more records than
        // there are positions. The displaced layer is moved only once the new one has left its
        // place.
        if (index < techFile::numLayers && m_t->setLayerOrderPosition(n, (unsigned short)index)) {
            m_placedAt[size_t(index)] = n;
            if (displaced >= 0 && displaced != n)
                m_t->setLayerOrderPosition(displaced, (unsigned short)n);
        }
    }
    const short gds = m_in.i16();
    const short dt = m_in.i16();
    m_t->setLayerGdsLayer(n, gds);
    m_t->setLayerDataType(n, dt);
    if (n < 4056 && gds != 0)
        m_t->addLayerGDSPair(n, gds, dt);
    // The single pair above has already been added. From version 670 on the full list follows, at
    // two 16-bit numbers or 4 bytes per pair.
    if (m_v >= 670) {
        const int32_t pairs = m_in.i32();
        if (!m_in.fits(pairs, 4))
            return m_in.fail(), false;
        for (int32_t i = 0; i < pairs && m_in.ok(); ++i) {
            const short pg = m_in.i16();
            const short pd = m_in.i16();
            if (n < 4056 && pg != 0)
                m_t->addLayerGDSPair(n, pg, pd);
        }
    }
    Layer& l = m_t->layerTable(n);
    l.m_visible = m_in.i8() != 0;
    l.m_selectable = m_in.i8() != 0;
    if (m_v >= 580)
        l.m_valid = m_in.i8() != 0;
    const QColor colour = QColor::fromRgba(m_in.u32());
    // Kept in a local because setting the stipple further down changes the layer's fill type,
    // which is then restored from here.
    const lyrFillType fill = lyrFillType(m_in.i32());
    m_t->setFillType(n, fill);
    m_t->setLayerType(n, lyrType(m_in.i32()));
    m_t->setLayerWidth(n, m_in.i32());
    if (m_v >= 680)
        m_t->setLayerWrongWayWidth(n, m_in.i32());
    m_t->setLayerSpacing(n, m_in.i32());
    if (m_v >= 690) {
        m_t->setLayerDiagWidth(n, m_in.i32());
        m_t->setLayerDiagSpacing(n, m_in.i32());
    }
    if (m_v >= 460) {
        l.m_height = m_in.i32();
        l.m_thickness = m_in.i32();
        l.m_epsilon = m_in.f64();
        m_t->setLayerResistance(n, m_in.f64());
        m_t->setLayerAreaCap(n, m_in.f64());
        m_t->setLayerEdgeCap(n, m_in.f64());
        m_t->setLayerArea(n, m_in.i32());
        if (m_v >= 690)
            m_t->setLayerHoleArea(n, m_in.i32());
        if (m_v >= 720) {
            const int32_t space = m_in.i32();
            const int32_t width = m_in.i32();
            const int32_t within = m_in.i32();
            m_t->setLayerEolSpacing(n, space, width, within);
        }
        if (m_v >= 730) {
            const int32_t nl = m_in.i32();
            const int32_t nw = m_in.i32();
            // The counts are tested before they size the vectors, first alone and then with their
            // product, computed in 64 bits so that it cannot wrap. With 100 lengths and 200
            // widths, 100 + 200 + 20000 values, or 81200 bytes, must still be there.
            if (!m_in.fits(nl, 4) || !m_in.fits(nw, 4)
                || !m_in.fits(qint64(nl) + nw + qint64(nl) * nw, 4))
                return m_in.fail(), false;
            std::vector<int> lengths(static_cast<size_t>(nl)), widths(static_cast<size_t>(nw));
            std::vector<int> spaces(static_cast<size_t>(nl) * static_cast<size_t>(nw));
            for (int& v : lengths)
                v = m_in.i32();
            for (int& v : widths)
                v = m_in.i32();
            for (int& v : spaces)
                v = m_in.i32();
            // Without widths there are no spacings, however many lengths were given, so the
            // layer's table is cleared.
            if (nw > 0)
                m_t->setLayerSpacingTable(n, lengths, widths, spaces);
            else
                m_t->clearLayerSpacingTable(n);
        }
        m_t->setLayerPitch(n, m_in.i32());
        if (m_v >= 630)
            m_t->setLayerOffset(n, m_in.i32());
        m_t->setLayerDir(n, db_RouteDir(m_in.i32()));
        m_t->setLayerDimFactor(n, m_in.i32());
        if (m_v >= 510) {
            // Versions 510 to 689 hold three rule lists; the fourth, extension, came with 690.
            // Reading it from an older file would swallow the fields that follow.
            for (int which = 0; which < (m_v >= 690 ? 4 : 3); ++which)
                readRules(n, which);
        }
        if (m_v >= 470) {
            const int32_t triples = m_in.i32();
            // A stored string takes at least its 4-byte length, so three of them need 12 bytes or
            // more.
            if (!m_in.fits(triples, 3 * 4))
                return m_in.fail(), false;
            QList<QList<QString>> map;
            for (int32_t i = 0; i < triples && m_in.ok(); ++i) {
                QList<QString> triple;
                for (int k = 0; k < 3; ++k)
                    triple.append(m_in.qstring());
                if (!map.contains(triple))
                    map.append(triple);
            }
            // The map is replaced as a whole and only after an intact read. Since every layer
            // record carries one, the last record's map is the one that stays.
            if (m_in.ok())
                m_t->m_deviceMap = map;
        }
    }
    if (!m_in.ok())
        return false;
    // The pen and brush are rebuilt from the colour below; they are passed
    // over without Qt's readers (see binReader).
    const int before = m_s.version();
    if (std::getenv("TORVO_READ_48_LIBS"))
        m_s.setVersion(9);
    // The brush starts where the pen ends, so it is tried only if the pen was passed. The stream
    // version is put back before the result is looked at, which leaves it unchanged on both paths.
    const bool passed = m_in.skipPen() && m_in.skipBrush();
    m_s.setVersion(before);
    if (!passed)
        return false;
    auto stippleName = m_in.cstr();
    auto lineName = m_in.cstr();
    if (!m_in.ok())
        return false;
    // A null name here is taken to mean that the pen and brush had another layout and were passed
    // over wrongly, so the attempt ends as oldFormat.
    if (!stippleName || !lineName) {
        m_badLayer = true;
        return false;
    }
    // A name the technology does not know is passed over, and the layer keeps the stipple it had.
    if (m_t->getStipple(stippleName.get()))
        m_t->setStipple(n, stippleName.get());
    // The stipple brings its own fill type; the record's is the layer's (a
    // solid layer without a stipple is written with "empty", whose fill
    // would otherwise make it hollow).
    m_t->layerTable(n).m_fillType = fill;
    const lineStyle* line = m_t->findLineStyle(lineName.get());
    if (line && line->name)
        m_t->setLine(n, lineName.get());
    m_t->color(n, colour);
    return true;
}

// Reads the sections in file order, with version tests deciding which fields and sections exist.
// The order also matters for the data: layers look up the stipples and line styles loaded before
// them. Whatever has been applied stays applied when a later section fails.
outcome libReader::run()
{
    const quint32 fileMagic = m_in.u32();
    if (!m_in.ok() || fileMagic != magic) {
        db::error("Bad magic %x in header for file %s\n", fileMagic, m_file);
        return outcome::failed;
    }
    m_v = m_in.i32();
    if (!m_in.ok() || m_v < oldestVersion || m_v > m_lib.m_version) {
        db::error("Bad version %d for file %s\n", m_v, m_file);
        return outcome::failed;
    }

    // Each reading starts from a fresh technology.
    techFile* old = m_lib.m_tech;
    m_t = new techFile;
    m_t->lib(&m_lib);
    m_lib.m_tech = m_t;
    // The old technology goes only if it names this library as its own; one that belongs to
    // another is left alone. The library already points to the new one by now. On a second
    // attempt, old is the technology made by the first.
    if (old && old->lib() == &m_lib)
        delete old;

    const int32_t nStipples = m_in.i32();
    if (!m_in.fits(nStipples, 4 + 4))
        return outcome::failed;
    for (int32_t i = 0; i < nStipples && m_in.ok(); ++i) {
        auto name = m_in.cstr();
        // Stipples before version 600 have no stored size and are 16 x 16, which makes 16 * 2 = 32
        // bytes of pattern.
        int32_t xbits = 16, ybits = 16;
        if (m_v >= 600) {
            xbits = m_in.i32();
            ybits = m_in.i32();
        }
        // A width under 8 or a height of zero or less means that no pattern bytes follow. The
        // count is checked against the remaining bytes before the buffer is allocated.
        const qint64 n = xbits >= 8 && ybits > 0 ? qint64(ybits) * (xbits / 8) : 0;
        if (!m_in.ok() || !m_in.fits(n, 1) || xbits > 255 || ybits > 255)
            return outcome::failed;
        // The store is read past the given rows for some sizes: pad it.
        std::vector<unsigned char> bits(size_t(n) + techFile::stippleBytes, 0);
        if (!m_in.bytes(bits.data(), n))
            return outcome::failed;
        const lyrFillType fill = lyrFillType(m_in.i32());
        const bool builtIn = m_v >= 401 ? m_in.i8() != 0 : false;
        if (!m_in.ok())
            return outcome::failed;
        const char* key = name ? name.get() : "";
        m_t->setStippleType(key, builtIn);
        m_t->addStipple(key, fill, bits.data(), builtIn, xbits, ybits);
    }

    const int32_t nLines = m_in.i32();
    if (!m_in.fits(nLines, 4 + 8))
        return outcome::failed;
    for (int32_t i = 0; i < nLines && m_in.ok(); ++i) {
        auto name = m_in.cstr();
        const int32_t width = m_in.i32();
        const int32_t style = m_in.i32();
        bool builtIn = false;
        QList<double> dashes;
        if (m_v >= 700) {
            builtIn = m_in.i8() != 0;
            dashes = m_in.dashList();
        }
        // Qt's pen styles run from no pen to the custom dash pattern.
        if (!m_in.ok() || style < Qt::NoPen || style > Qt::CustomDashLine)
            return outcome::failed;
        m_t->addLine(name ? name.get() : "", width, Qt::PenStyle(style), builtIn, dashes);
    }

    const int16_t nLayers = m_in.i16();
    if (!m_in.ok() || nLayers < 0 || !m_in.fits(nLayers, 4))
        return outcome::failed;
    for (int i = 0; i < nLayers; ++i)
        if (!readLayer(i))
            return m_badLayer ? outcome::oldFormat : outcome::failed;

    auto name = m_in.cstr();
    // The stored path is read only to step over it; this function leaves the library's path to the
    // caller.
    m_in.cstr();
    if (!m_in.ok())
        return outcome::failed;
    if (m_takeName) {
        if (name) {
            m_lib.libName(name.get());
        } else {
            // A null stored name clears the library's name too. The library owns this array, so it
            // is freed before the pointer is dropped.
            delete[] m_lib.m_name;
            m_lib.m_name = nullptr;
        }
    }
    for (int i = 0; i < 6; ++i) {
        m_lib.m_createDate[i] = uint8_t(m_in.i8());
        m_lib.m_modDate[i] = uint8_t(m_in.i8());
    }
    m_lib.m_dbuPerUU = m_in.i32();
    m_lib.m_userUnit = m_in.f64();
    m_lib.m_libFileInt = m_in.i32();
    if (!m_in.ok())
        return outcome::failed;
    // Catches zero and negative values as well. The three settings are reset together, so that a
    // stored unit is not combined with the replaced scale.
    if (m_lib.m_dbuPerUU <= 9) {
        db::error("Bad dbuPerUU %d - reset to 1000\n", m_lib.m_dbuPerUU);
        m_lib.m_dbuPerUU = 1000;
        m_lib.m_userUnit = 1e-9;
        m_lib.m_libFileInt = 1000;
    }

    const int16_t nVias = m_in.i16();
    if (!m_in.ok() || nVias < 0 || !m_in.fits(nVias, 4 + 4 + 1))
        return outcome::failed;
    for (int i = 0; i < nVias; ++i) {
        auto viaName = m_in.cstr();
        const int32_t nl = m_in.i32();
        if (!m_in.ok() || !m_in.fits(nl, 2 + 16))
            return outcome::failed;
        std::unique_ptr<via> v(new via(viaName ? viaName.get() : ""));
        for (int32_t k = 0; k < nl; ++k) {
            const short layer = m_in.i16();
            // Separate declarators are evaluated from left to right, which the file order needs.
            // Written directly as arguments of Rect, the four reads could happen in any order.
            const int32_t x1 = m_in.i32(), y1 = m_in.i32(), x2 = m_in.i32(), y2 = m_in.i32();
            v->addViaLayer(layer, Rect(x1, y1, x2, y2));
        }
        v->setViaDefault(m_in.i8() != 0);
        if (!m_in.ok())
            return outcome::failed;
        // A via without a name, or with one the library already has, is dropped only after its
        // record has been read whole, so the stream stands at the next one. The first via of a
        // name wins, and the pointer frees the rejected one.
        if (!viaName || !*viaName.get() || m_lib.getViaByName(viaName.get()))
            continue;
        v->lib(&m_lib);
        // From here on the library holds the via, so the local pointer must let go of it.
        m_lib.addVia(v.release(), false);
    }

    const int16_t nSegs = m_in.i16();
    if (!m_in.ok() || nSegs < 0 || !m_in.fits(nSegs, 2 + 12 + 1))
        return outcome::failed;
    for (int i = 0; i < nSegs; ++i) {
        auto* p = new dbSegParam;
        p->m_layer = m_in.i16();
        p->m_width = m_in.i32();
        p->m_beginExt = m_in.i32();
        p->m_endExt = m_in.i32();
        p->m_style = m_in.i8();
        if (!m_in.ok()) {
            delete p;
            return outcome::failed;
        }
        // Until the library has accepted the parameter it is this function's to free, also when
        // adding it throws.
        try {
            m_lib.addSegParam(p);
        } catch (...) {
            delete p;
            throw;
        }
    }

    if (m_v >= 420) {
        const int32_t nConn = m_in.i32();
        if (!m_in.fits(nConn, 1 + 4))
            return outcome::failed;
        for (int32_t i = 0; i < nConn && m_in.ok(); ++i) {
            connectLayer c;
            const bool hasVia = m_in.i8() != 0;
            c.layer1 = m_in.i16();
            // Without the flag no via number is stored, and -1 marks its absence, matching the
            // test for via >= 0 in write().
            c.via = hasVia ? m_in.i16() : int16_t(-1);
            c.layer2 = m_in.i16();
            if (m_in.ok())
                m_t->addConnLayer(c);
        }
    }

    // Files before version 430 end after the connections.
    if (m_v < 430)
        return m_in.ok() ? outcome::ok : outcome::failed;
    const int32_t nRules = m_in.i32();
    // Before version 550 a file holds the square of the rule count: 3 rules mean 9 records. All
    // must be stepped over, though only the first 3 are used below. The square of a negative count
    // is positive, so nRules needs its own sign test.
    const qint64 records = m_v >= 550 ? qint64(nRules) : qint64(nRules) * nRules;
    if (!m_in.ok() || nRules < 0 || !m_in.fits(records, 4 + 8))
        return outcome::failed;
    for (qint64 i = 0; i < records; ++i) {
        auto ruleName = m_in.cstr();
        const int32_t nl = m_in.i32();
        m_in.i32();
        // A layer takes 22 bytes, or 26 from version 560 on, when the offset was added.
        const qint64 each = 2 + 5 * 4 + (m_v >= 560 ? 4 : 0);
        if (!m_in.ok() || !m_in.fits(nl, each))
            return outcome::failed;
        for (int32_t k = 0; k < nl; ++k) {
            mppLayer m;
            m.m_layer = m_in.i16();
            m.m_width = m_in.i32();
            m.m_beginExt = m_in.i32();
            m.m_endExt = m_in.i32();
            m.m_space = m_in.i32();
            m.m_length = m_in.i32();
            if (m_v >= 560)
                m.m_offset = m_in.i32();
            if (!m_in.ok())
                return outcome::failed;
            if (i < nRules)
                m_lib.addMPPLayer(ruleName ? ruleName.get() : "", m);
        }
    }

    if (m_v >= 500) {
        int32_t token = m_in.i32();
        while (m_in.ok() && token == viewToken) {
            auto viewName = m_in.cstr();
            const int32_t typeToken = m_in.i32();
            // A wrong token is only reported. Reading goes on as if it had been right, since the
            // integer has been consumed either way.
            if (m_in.ok() && typeToken != viewTypeToken)
                db::error("View type expected, got %d\n", typeToken);
            const int32_t type = m_in.i32();
            if (!m_in.ok())
                return outcome::failed;
            m_lib.dbCreateView(viewName.get(), db_viewType(type));
            token = m_in.i32();
        }
        if (m_v >= 620) {
            if (!m_in.ok())
                return outcome::failed;
            // This is the token that ended the view loop, so it must not be read again. A mismatch
            // is reported and the next eight bytes are still taken as the grid.
            if (token != gridToken)
                db::error("Mfg grid expected, got %d\n", token);
            const double grid = m_in.f64();
            if (!m_in.ok())
                return outcome::failed;
            m_t->m_mfgGrid = grid;
        }
    }
    // A file of version 500 to 619 ends after its views: the token that
    // would start another view is missing, which is how the list ends.
    if (m_v < 620)
        return outcome::ok;
    return m_in.ok() ? outcome::ok : outcome::failed;
}

} // namespace

bool read(QIODevice& dev, library& lib, bool takeName, const char* fileName)
{
    QDataStream s(&dev);
    // Pinned: a newer Qt must not change how pens and brushes are laid out.
    s.setVersion(QDataStream::Qt_6_4);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            db::error("Bad library version, attempting to read using old format...\n");
            // A new attempt needs both the device at its start and a clean stream status, because
            // a stream with an error left on it would fail every further read. Version 9 then
            // stays set for the remaining attempts.
            if (!dev.seek(0))
                return false;
            s.resetStatus();
            s.setVersion(9);
        }
        libReader reader(s, lib, takeName, fileName);
        const outcome o = reader.run();
        if (o == outcome::ok) {
            // Recorded only on success, so a failed reading leaves the library's previous file
            // version in place.
            lib.m_fileVersion = reader.version();
            return true;
        }
        if (o == outcome::failed) {
            db::error("Library file %s cannot be read\n", fileName ? fileName : "");
            return false;
        }
    }
    // Reached when all three attempts ended as oldFormat.
    db::error("Library file %s cannot be read\n", fileName ? fileName : "");
    return false;
}

} // namespace libFile
} // namespace cdb
