// The OASIS reader's records between START and END: name records, CELL, the
// XY mode, the element records, properties, point lists and the callback of
// one element.

#include <algorithm>
#include <cstring>
#include <memory>

#include "oaRead.h"

namespace {
// Slots of m_lastRef, one for each numbered name table, so implicit numbering in one table does
// not move the numbers of another.
enum { refCellName, refTextString, refPropName, refPropString, refXName };

// Two to the power 28. The cap keeps n + 2 and the doubling in growPointArrays well inside 32
// bits, so neither can wrap to a small size.
const unsigned s_maxPointCount = 268435456u;

// Coordinates wrap like 32-bit hardware arithmetic; a broken file must not
// make them undefined.
int wrapAdd(int a, int b)
{
    // Unsigned addition is defined modulo 2^32, where signed overflow is not: 2147483647 plus 1
    // comes out as -2147483648.
    return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Subtracting from zero as unsigned works for the full range: 5 becomes 4294967291, which reads
// back as -5, and 2147483648 gives -2147483648 without a signed overflow.
int negate(uint32_t magnitude)
{
    return static_cast<int>(0u - magnitude);
}

// Direction vectors of 3-deltas and first-form g-deltas: east, north, west,
// south, northeast, northwest, southwest, southeast.
const int s_dirX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
const int s_dirY[8] = {0, 1, 0, -1, 1, 1, -1, -1};

// Turns a direction and a length into an offset. A diagonal applies the whole length to both axes,
// so direction 6 with magnitude 10 gives (-10, -10). The caller must mask dir to 0..7; 2-deltas
// use just the first four entries of the tables.
void directed(unsigned dir, uint32_t magnitude, int& dx, int& dy)
{
    // The table supplies a sign to choose by, not a factor to multiply with, so a magnitude above
    // the int range wraps and does not overflow.
    dx = s_dirX[dir] > 0 ? static_cast<int>(magnitude) : s_dirX[dir] < 0 ? negate(magnitude) : 0;
    dy = s_dirY[dir] > 0 ? static_cast<int>(magnitude) : s_dirY[dir] < 0 ? negate(magnitude) : 0;
}

// For growPointArrays, which has no reader object, as well as for readPointList. What is thrown is
// a std::string, so a handler for std::exception does not catch it.
[[noreturn]] void throwBadPointCount(unsigned n)
{
    throw "Bad point list vertex count : " + std::to_string(n) + "\n";
}
}  // namespace

// ---- name records

void oaRead::readNameRecord(oaNameTable& table, int counter, int kind, const char* inUseMessage)
{
    // Among the records that come here, an even number means that a reference number follows the
    // string; an odd one takes the next number of its counter.
    bool explicitRef = (m_record % 2) == 0;
    std::unique_ptr<char[]> name(readString(kind));
    // A strict table that has been read is complete, so the record is skipped. Its reference
    // number must still be consumed, or the next record would start at the wrong byte.
    if (m_tablesRead && table.strict) {
        if (explicitRef)
            oaReadUnsignedInt();
        return;
    }
    // The sum is made as unsigned, so a counter of -1 yields reference 0.
    unsigned ref = explicitRef ? oaReadUnsignedInt() : static_cast<unsigned>(m_lastRef[counter]) + 1u;
    // Explicit numbers move the counter too: after an explicit 7, an implicit record gets 8.
    m_lastRef[counter] = static_cast<int>(ref);
    growTable(table, ref);
    const char* held = table[ref];
    // A different name in the same slot is an error only when dubious input is to be reported;
    // repeating the same name is accepted either way.
    if (m_reportDubious && held && std::strcmp(held, name.get()) != 0)
        oaThrow(inUseMessage, ref);
    // Ownership passes to the table here and not earlier, so a throw above still frees the string.
    table.store(ref, name.release());
}

// This wrapper and the three after it differ in table, counter, message and string kind: kindN for
// cell and property names, kindA for texts, kindB for property strings.
void oaRead::oaCellNameRecord()
{
    readNameRecord(m_cellNames, refCellName, kindN, "oaCellNameRecord: Cell name table index already in use");
}

void oaRead::oaTextStringRecord()
{
    readNameRecord(m_textStrings, refTextString, kindA, "oaTextStringRecord: Text name table index already in use");
}

void oaRead::oaPropNameRecord()
{
    readNameRecord(m_propNames, refPropName, kindN, "oaPropNameRecord: Prop name table index already in use");
}

void oaRead::oaPropStringRecord()
{
    readNameRecord(m_propStrings, refPropString, kindB, "oaPropStringRecord: Prop string table index already in use");
}

void oaRead::oaXNameRecord()
{
    // The odd number is the explicit one here, the reverse of the parity rule in readNameRecord,
    // and an attribute comes before the string. That is why this record has its own reader.
    bool explicitRef = m_record == 31;
    oaReadUnsignedInt();  // the attribute; extensions are not reported
    std::unique_ptr<char[]> name(oaReadbString());
    if (m_tablesRead && m_xNames.strict) {
        if (explicitRef)
            oaReadUnsignedInt();
        return;
    }
    unsigned ref = explicitRef ? oaReadUnsignedInt() : static_cast<unsigned>(m_lastRef[refXName]) + 1u;
    m_lastRef[refXName] = static_cast<int>(ref);
    growTable(m_xNames, ref);
    // The same name again is no conflict: a table read at its offset meets
    // its records a second time when they are not strict.
    const char* held = m_xNames[ref];
    if (held && std::strcmp(held, name.get()) != 0)
        oaThrow("XNAME table index already in use", ref);
    m_xNames.store(ref, name.release());
}

// Reads one interval as inclusive bounds, with 4294967295 standing for no upper limit. Type 1
// followed by 5 gives 0..5, type 3 followed by 5 gives 5..5.
void oaRead::readInterval(unsigned& lo, unsigned& hi, const char* message)
{
    unsigned type = oaReadUnsignedInt();
    switch (type) {
    case 0: lo = 0, hi = 4294967295u; break;
    case 1: lo = 0, hi = oaReadUnsignedInt(); break;
    case 2: lo = oaReadUnsignedInt(), hi = 4294967295u; break;
    case 3: lo = hi = oaReadUnsignedInt(); break;
    case 4:
        lo = oaReadUnsignedInt();
        hi = oaReadUnsignedInt();
        break;
    default: oaThrow(message, type);
    }
}

void oaRead::oaLayerNameRecord()
{
    std::unique_ptr<char[]> name(oaReadnString());
    unsigned layerMin, layerMax, typeMin, typeMax;
    // Both intervals are read before the strict test below, so a skipped record is still consumed
    // to its end.
    readInterval(layerMin, layerMax, "oaLayerNameRecord: Unknown layer interval");
    readInterval(typeMin, typeMax, "oaLayerNameRecord: Unknown datatype interval");
    if (m_tablesRead && m_layerNames.strict)
        return;
    // The name is filed under the lower layer bound. After release() the local pointer is null, so
    // the callback has to fetch the name from the table.
    growTable(m_layerNames, layerMin);
    m_layerNames.store(layerMin, name.release());
    oaLayerName(m_layerNames[layerMin], layerMin, layerMax, typeMin, typeMax);
}

// ---- cells and modes

void oaRead::oaCellRecord()
{
    // A new cell starts in absolute mode with its own modal state, so positions and sizes do not
    // leak in from the cell before.
    m_xyRelative = false;
    // Positions get a real starting value of 0, not just a cleared flag, because relative mode
    // adds to them from the first element on.
    for (oaModalSignedInt* v : {&m_placementX, &m_placementY, &m_textX, &m_textY, &m_geometryX, &m_geometryY})
        v->set(0);
    m_repetition.defined = false;
    m_placementCell.defined = m_textString.defined = m_lastPropName.defined = false;
    // These have no starting value. Clearing the flag means the new cell has to set them before an
    // element may leave them out.
    for (oaModalUnsignedInt* v :
         {&m_layer, &m_datatype, &m_textlayer, &m_texttype, &m_pathHalfwidth, &m_ctrapezoidType, &m_circleRadius})
        v->defined = false;
    for (oaModalSignedInt* v : {&m_geometryW, &m_geometryH, &m_pathStartExt, &m_pathEndExt})
        v->defined = false;
    m_deltaA = m_deltaB = 0;

    // Record 13 names the cell by reference, so the name must already be in the table when the
    // cell starts; otherwise the name is in the record itself.
    if (m_record == 13) {
        m_cellRef = oaReadUnsignedInt();
        const char* name = m_cellNames[m_cellRef];
        if (!name)
            oaThrow("oaCellRecord: No cell name for reference", m_cellRef);
        // Kept beyond this record because oaPlacementRecord compares each placed cell with it.
        m_cellName = name;
        m_inCell = true;
        oaBeginCell(name);
        return;
    }
    std::unique_ptr<char[]> name(oaReadnString());
    m_cellName = name.get();
    m_inCell = true;
    oaBeginCell(m_cellName.c_str());
}

void oaRead::oaXYRecord()
{
    // Record 16 selects relative coordinates, the other one absolute. The mode lasts until the
    // next such record or the next CELL.
    m_xyRelative = m_record == 16;
}

void oaRead::readCoordinate(oaModalSignedInt& v)
{
    // With 100 as the last position, a value of 20 gives 120 in relative mode and 20 in absolute
    // mode. The relative branch changes the value without touching the defined flag, which works
    // because oaCellRecord has already set the positions to 0.
    int value = oaReadSignedInt();
    if (m_xyRelative)
        v.m_value = wrapAdd(v.m_value, value);
    else
        v.set(value);
}

// ---- elements

void oaRead::oaPlacementRecord()
{
    // Without a cell there is nothing to place into, and the recursion test
    // has no name to compare with.
    if (!m_inCell)
        oaThrow("oaPlacementRecord: PLACEMENT before the first CELL");
    // Magnification, angle and mirroring are not modal: each placement starts from the defaults,
    // whatever the one before used.
    m_mag = 1.0;
    m_angle = 0.0;
    m_mirror = false;
    unsigned info = oaReadByte();
    // Record 17 packs the angle into two bits as quarter turns: info 0x06 gives 3, hence 270
    // degrees. In record 18 the same bits announce real numbers that follow.
    if (m_record == 17)
        m_angle = ((info >> 1) & 3) * 90.0;
    m_mirror = (info & 0x01) != 0;
    // A missing name is only noted here and reported once the remaining fields have been read, so
    // the record is consumed and its positions are updated before the throw.
    bool emptyRef = false;
    if (info & 0x80) {
        if (info & 0x40) {
            m_cellRef = oaReadUnsignedInt();
            const char* name = m_cellNames[m_cellRef];
            if (name)
                m_placementCell.set(name);
            else
                emptyRef = true;
        } else {
            std::unique_ptr<char[]> name(oaReadnString());
            m_placementCell.set(name.get());
        }
    }
    // The fields must be read in this order, magnification, angle, x, y, repetition, since each
    // test that succeeds takes bytes from the input.
    if (m_record == 18) {
        if (info & 0x04)
            m_mag = oaReadReal();
        if (info & 0x02)
            m_angle = oaReadReal();
    }
    if (info & 0x20)
        readCoordinate(m_placementX);
    if (info & 0x10)
        readCoordinate(m_placementY);
    if (info & 0x08)
        oaReadRepetition();
    if (emptyRef)
        oaThrow("oaPlacementRecord: No cell name for reference", m_cellRef);
    const char* cell = m_placementCell.value();
    // Compares the text of the names, and so catches a cell that places itself directly, even when
    // the placement left the name out and reuses the modal one.
    if (m_cellName == cell)
        oaThrow("oaPlacementRecord: Recursive cell placement", cell);
    // Written as a negated test so that NaN is rejected along with zero and negative values.
    if (!(m_mag > 0.0))
        oaThrow("oaPlacementRecord: Bad magnification", m_mag);
    if (info & 0x08)
        oaProcessRepetition();
    else
        oaProcessOneElement(0, 0);
}

void oaRead::oaTextRecord()
{
    unsigned info = oaReadByte();
    // Without this bit the last text string of the cell is used again. The position and repetition
    // bits sit one place lower than in a placement: 0x10, 0x08 and 0x04.
    if (info & 0x40) {
        if (info & 0x20) {
            unsigned ref = oaReadUnsignedInt();
            const char* text = m_textStrings[ref];
            if (!text)
                oaThrow("oaTextRecord: No text name for reference", ref);
            m_textString.set(text);
        } else {
            std::unique_ptr<char[]> text(oaReadaString());
            m_textString.set(text.get());
        }
    }
    if (info & 0x01)
        m_textlayer.set(oaReadUnsignedInt());
    if (info & 0x02)
        m_texttype.set(oaReadUnsignedInt());
    if (info & 0x10)
        readCoordinate(m_textX);
    if (info & 0x08)
        readCoordinate(m_textY);
    if (info & 0x04) {
        oaReadRepetition();
        oaProcessRepetition();
    } else {
        oaProcessOneElement(0, 0);
    }
}

// Every geometry record starts with the same two optional modal fields.
void oaRead::readLayerAndDatatype(unsigned info)
{
    // A field that is left out keeps the value of an earlier record, whatever kind of geometry
    // that record was.
    if (info & 0x01)
        m_layer.set(oaReadUnsignedInt());
    if (info & 0x02)
        m_datatype.set(oaReadUnsignedInt());
}

void oaRead::finishGeometry(unsigned info)
{
    // Position and repetition end the record, and the callbacks run from here. A caller must
    // therefore have read its own fields and set its modal values first.
    if (info & 0x10)
        readCoordinate(m_geometryX);
    if (info & 0x08)
        readCoordinate(m_geometryY);
    if (info & 0x04) {
        oaReadRepetition();
        oaProcessRepetition();
    } else {
        oaProcessOneElement(0, 0);
    }
}

void oaRead::oaRectangleRecord()
{
    unsigned info = oaReadByte();
    readLayerAndDatatype(info);
    if (info & 0x40)
        m_geometryW.set(static_cast<int>(oaReadUnsignedInt()));
    if (info & 0x20) {
        m_geometryH.set(static_cast<int>(oaReadUnsignedInt()));
        if (info & 0x80)
            oaThrow("oaRectangleRecord: Height specified for square!");
    } else if (info & 0x80) {
        // The square's side also becomes the modal height: after a square of width 50, a rectangle
        // that leaves out both sizes is 50 by 50.
        m_geometryH.set(m_geometryW.value());
    }
    finishGeometry(info);
}

void oaRead::oaPolygonRecord()
{
    unsigned info = oaReadByte();
    readLayerAndDatatype(info);
    if (info & 0x20) {
        m_polyType = oaReadPolyPointList();
        m_polyDefined = true;
    } else if (!m_polyDefined) {
        oaThrow("oaPolygonRecord: No point list to reuse");
    }
    // Types 0 and 1 leave out the closing corner. Two deltas give three vertices, which the
    // implied one completes to a rectangle; fewer enclose no area. A reused list passes the same
    // test.
    if (m_polyType <= 1 && m_polyCount < 2)
        oaThrow("oaPolygonRecord: Bad number of polygon vertices", m_polyCount);
    finishGeometry(info);
}

void oaRead::oaPathRecord()
{
    unsigned info = oaReadByte();
    readLayerAndDatatype(info);
    // Must come before the extensions, because scheme value 2 copies the half-width just set.
    if (info & 0x40)
        m_pathHalfwidth.set(oaReadUnsignedInt());
    if (info & 0x80) {
        unsigned scheme = oaReadUnsignedInt();
        for (int end = 0; end < 2; ++end) {
            oaModalSignedInt& ext = end ? m_pathEndExt : m_pathStartExt;
            // Bits 2 and 3 describe the start, bits 0 and 1 the end. Scheme 11 gives 2 for the
            // start, which takes the half-width, and 3 for the end, which reads an explicit value.
            // Value 0 keeps the modal extension. The start goes first because its explicit value
            // comes first in the input.
            switch (end ? scheme & 3 : (scheme >> 2) & 3) {
            case 1: ext.set(0); break;
            case 2: ext.set(static_cast<int>(m_pathHalfwidth.value())); break;
            case 3: ext.set(oaReadSignedInt()); break;
            default: break;
            }
        }
    }
    if (info & 0x20) {
        m_pathType = oaReadPathPointList();
        m_pathDefined = true;
    } else if (!m_pathDefined) {
        oaThrow("oaPathRecord: No point list to reuse");
    }
    finishGeometry(info);
}

void oaRead::oaTrapezoidRecord()
{
    unsigned info = oaReadByte();
    readLayerAndDatatype(info);
    if (info & 0x40)
        m_geometryW.set(static_cast<int>(oaReadUnsignedInt()));
    if (info & 0x20)
        m_geometryH.set(static_cast<int>(oaReadUnsignedInt()));
    // The deltas are not modal. Record 23 reads both, 24 only A and 25 only B, and the one not
    // read has to be zero.
    m_deltaA = m_deltaB = 0;
    if (m_record == 23 || m_record == 24)
        oaRead1Delta(m_deltaA);
    if (m_record == 23 || m_record == 25)
        oaRead1Delta(m_deltaB);
    m_vertical = (info & 0x80) != 0;
    finishGeometry(info);
}

void oaRead::oaCTrapezoidRecord()
{
    unsigned info = oaReadByte();
    readLayerAndDatatype(info);
    if (info & 0x80)
        m_ctrapezoidType.set(oaReadUnsignedInt());
    if (info & 0x40)
        m_geometryW.set(static_cast<int>(oaReadUnsignedInt()));
    if (info & 0x20)
        m_geometryH.set(static_cast<int>(oaReadUnsignedInt()));
    // The raw value is taken so that the message can show it; the flag is tested separately, since
    // a leftover number from an earlier cell could look valid.
    unsigned type = m_ctrapezoidType.m_value;
    if (!m_ctrapezoidType.defined || type >= 26)
        oaThrow("oaCTrapezoidRecord: Bad ctrapezoid type ", type);
    // These types are fixed by one dimension, so the other is derived and replaces whatever the
    // record or the modal state held.
    if ((type >= 16 && type <= 19) || type == 22 || type == 23 || type == 25)
        m_geometryH.set(m_geometryW.value());
    else if (type == 20 || type == 21)
        m_geometryW.set(m_geometryH.value());
    // The callbacks read the modal sizes, so they must run before the adjustment below: type 22
    // with width 30 is reported as 30 by 30, and then leaves 60 as the modal height.
    finishGeometry(info);
    // The callbacks get width and height as above, and the host applies the
    // factor of its type; the modal variable, though, holds the dimension the
    // format implies (width twice the height for 20 and 21, height twice the
    // width for 22 and 23), which a later record that leaves it out uses.
    if (type == 20 || type == 21)
        m_geometryW.set(static_cast<int>(2u * static_cast<unsigned>(m_geometryH.value())));
    else if (type == 22 || type == 23)
        m_geometryH.set(static_cast<int>(2u * static_cast<unsigned>(m_geometryW.value())));
}

void oaRead::oaCircleRecord()
{
    unsigned info = oaReadByte();
    readLayerAndDatatype(info);
    if (info & 0x20)
        m_circleRadius.set(oaReadUnsignedInt());
    finishGeometry(info);
}

// ---- properties

void oaRead::oaPropertyRecord()
{
    // Record 29 repeats the last property whole: name, values and standard flag.
    if (m_record == 29) {
        oaProperty(m_lastPropName.value(), &m_lastValueList, m_lastPropName.standard);
        return;
    }
    if (m_record != 28)
        oaThrow("oaPropertyRecord: Bad record ", m_record);
    unsigned info = oaReadByte();
    if (info & 0x04) {
        if (info & 0x02) {
            unsigned ref = oaReadUnsignedInt();
            const char* name = m_propNames[ref];
            if (!name)
                oaThrow("No property name for reference ", ref);
            m_lastPropName.set(name);
        } else {
            std::unique_ptr<char[]> name(oaReadnString());
            m_lastPropName.set(name.get());
        }
    }
    // The upper four bits hold the value count, with 15 meaning that the real count follows: 0x24
    // announces two values, 0xF4 an explicit count.
    unsigned count = info >> 4;
    // This bit reuses the last value list, so a count beside it would contradict it and must be 0.
    if (info & 0x08) {
        if (count != 0)
            oaThrow("oaPropertyRecord: Bad property value count ", count);
        m_lastPropName.standard = (info & 0x01) != 0;
    } else {
        if (count == 15)
            count = oaReadUnsignedInt();
        m_lastValueList.clear();
        m_lastPropName.standard = (info & 0x01) != 0;
        for (unsigned v = 0; v < count; ++v) {
            unsigned type = oaReadUnsignedInt();
            if (type > 15)
                oaThrow("oaPropertyRecord: Bad property type", type);
            const char* name = m_lastPropName.value();
            // The type number has already been consumed here, so the real is read by its known
            // type and not with oaReadReal.
            if (type <= 7) {
                m_lastValueList.addProp(name, readRealOfType(type, false));
            } else if (type == 8) {
                m_lastValueList.addProp(name, oaReadUnsignedInt());
            } else if (type == 9) {
                m_lastValueList.addProp(name, oaReadSignedInt());
            } else if (type <= 12) {
                std::unique_ptr<char[]> s(readString(type == 10 ? kindA : type == 11 ? kindB : kindN));
                // The buffer is freed at the end of this block, so addProp has to make its own
                // copy.
                m_lastValueList.addProp(name, static_cast<const char*>(s.get()));
            } else {
                // Types 13 to 15 are references, and the three share one string table.
                unsigned ref = oaReadUnsignedInt();
                const char* s = m_propStrings[ref];
                if (!s)
                    oaThrow("oaPropertyRecord: No property string for reference ", ref);
                m_lastValueList.addProp(name, s);
            }
        }
    }
    oaProperty(m_lastPropName.value(), &m_lastValueList, m_lastPropName.standard);
}

// ---- point lists

void oaRead::oaRead1Delta(int& d)
{
    // Carries a signed distance but no axis; readDeltas picks the axis from the position in the
    // list.
    d = oaReadSignedInt();
}

void oaRead::oaRead2Delta(int& dx, int& dy)
{
    int bytes;
    uint64_t v = readVarint(bytes);
    // Each byte carries seven bits. Five bytes hold 35, which leaves 33 after the two direction
    // bits, so the magnitude may lose its top bit in the cast below.
    if (bytes >= 5 && m_verbose)
        oaWarn("Unsigned int greater than 32 bits in oaRead2Delta!");
    // A value of 42 has direction 2 and magnitude 10, giving (-10, 0).
    directed(v & 3, static_cast<uint32_t>(v >> 2), dx, dy);
}

void oaRead::oaRead3Delta(int& dx, int& dy)
{
    int bytes;
    uint64_t v = readVarint(bytes);
    // Three direction bits leave exactly 32 of the 35 bits in five bytes, so the limit is one byte
    // higher than for a 2-delta.
    if (bytes >= 6 && m_verbose)
        oaWarn("Unsigned int greater than 32 bits in oaRead3Delta!");
    // A value of 85 has direction 5 and magnitude 10, giving (-10, 10).
    directed(v & 7, static_cast<uint32_t>(v >> 3), dx, dy);
}

void oaRead::oaReadGDelta(int& dx, int& dy)
{
    int bytes;
    uint64_t v = readVarint(bytes);
    // A clear lowest bit means one integer with a direction: 162 has direction 1 and magnitude 10,
    // giving (0, 10).
    if ((v & 1) == 0) {
        if (bytes >= 6 && m_verbose)
            oaWarn("Unsigned int greater than 32 bits in oaReadGDelta!");
        directed((v >> 1) & 7, static_cast<uint32_t>(v >> 4), dx, dy);
        return;
    }
    // The second form spends two integers. The first has the sign of x in bit 1, the second the
    // sign of y in bit 0: 43 and then 14 give (-10, 7).
    uint32_t mx = static_cast<uint32_t>(v >> 2);
    dx = (v & 2) ? negate(mx) : static_cast<int>(mx);
    int bytesY;
    uint64_t w = readVarint(bytesY);
    if ((bytes >= 5 || bytesY >= 5) && m_verbose)
        oaWarn("Unsigned int greater than 32 bits in oaReadGDelta!");
    uint32_t my = static_cast<uint32_t>(w >> 1);
    dy = (w & 1) ? negate(my) : static_cast<int>(my);
}

void oaRead::readDeltas(unsigned type, unsigned count, bool polygon)
{
    // Running sums for type 5, whose entries are changes to the previous delta.
    int sx = 0, sy = 0;
    unsigned& cap = polygon ? m_polyCap : m_pathCap;
    for (unsigned i = 0; i < count; ++i) {
        // The arrays grow as deltas arrive, so a claimed count that the input
        // does not hold never sizes an allocation.
        if (i + 2 > cap) {
            // With a capacity of 8 and a count of 100, i = 7 asks for 16, and growPointArrays
            // makes that 32. For a count of 10 it asks for 10 and gets 16.
            unsigned want = std::min(count, cap * 2);
            polygon ? allocPoly(want) : allocPath(want);
        }
        // Fetched anew in each round, because growing replaces the arrays and would leave older
        // pointers dangling.
        int* dx = polygon ? m_polyDX : m_pathDX;
        int* dy = polygon ? m_polyDY : m_pathDY;
        switch (type) {
        case 0:
        case 1: {
            int d;
            oaRead1Delta(d);
            // The axes alternate: type 0 starts horizontally, type 1 vertically.
            bool horizontal = (i % 2 == 0) == (type == 0);
            dx[i] = horizontal ? d : 0;
            dy[i] = horizontal ? 0 : d;
            break;
        }
        case 2: oaRead2Delta(dx[i], dy[i]); break;
        case 3: oaRead3Delta(dx[i], dy[i]); break;
        case 4: oaReadGDelta(dx[i], dy[i]); break;
        default: {
            int gx, gy;
            oaReadGDelta(gx, gy);
            // Entries (10, 0) and (0, 5) are stored as the deltas (10, 0) and (10, 5), so
            // buildVertices needs no special case for this type.
            sx = wrapAdd(sx, gx);
            sy = wrapAdd(sy, gy);
            dx[i] = sx;
            dy[i] = sy;
            break;
        }
        }
    }
    // Room for the vertices: one more than the deltas, and the closing one.
    polygon ? allocPoly(count) : allocPath(count);
}

namespace {
// Grows the four arrays of one point list kind (deltas and vertices) to hold
// n deltas and the extra closing vertex, doubling the capacity.
void growPointArrays(unsigned n, unsigned& cap, int** const arrays[4])
{
    if (n > s_maxPointCount)
        throwBadPointCount(n);
    if (n + 2 <= cap)
        return;
    unsigned grown = cap;
    // Relies on a capacity above zero, since doubling zero would never end.
    while (grown < n + 2)
        grown *= 2;
    for (int i = 0; i < 4; ++i) {
        int* fresh = new int[grown];
        std::memcpy(fresh, *arrays[i], sizeof(int) * cap);
        delete[] *arrays[i];
        *arrays[i] = fresh;
    }
    // Raised only after the four arrays are replaced. If an allocation throws midway, the old
    // capacity is still true of each array.
    cap = grown;
}
}  // namespace

void oaRead::allocPoly(unsigned n)
{
    // The four arrays share one capacity and so must grow together.
    int** const arrays[4] = {&m_polyDX, &m_polyDY, &m_polyX, &m_polyY};
    growPointArrays(n, m_polyCap, arrays);
}

void oaRead::allocPath(unsigned n)
{
    int** const arrays[4] = {&m_pathDX, &m_pathDY, &m_pathX, &m_pathY};
    growPointArrays(n, m_pathCap, arrays);
}

unsigned oaRead::readPointList(bool polygon)
{
    unsigned type = oaReadUnsignedInt();
    unsigned count = oaReadUnsignedInt();
    // Every delta takes at least one byte: a count beyond the input is broken.
    if (count > s_maxPointCount || !inputHolds(count))
        throwBadPointCount(count);
    type &= 0xff;
    if (type > 5)
        oaThrow("Unknown pointlist type", type);
    // Until the list is whole there is none to reuse or to build vertices of.
    unsigned& held = polygon ? m_polyCount : m_pathCount;
    (polygon ? m_polyDefined : m_pathDefined) = false;
    held = 0;
    readDeltas(type, count, polygon);
    // The count becomes visible only now that the deltas are in. The caller then stores the
    // returned type and sets the defined flag.
    held = count;
    return type;
}

unsigned oaRead::oaReadPolyPointList()
{
    return readPointList(true);
}

unsigned oaRead::oaReadPathPointList()
{
    return readPointList(false);
}

// This and the five methods below read as many deltas as m_polyCount already says; they leave the
// count, the type and the defined flag alone.
void oaRead::oaReadPolyPointList0() { readDeltas(0, m_polyCount, true); }
void oaRead::oaReadPolyPointList1() { readDeltas(1, m_polyCount, true); }
void oaRead::oaReadPolyPointList2() { readDeltas(2, m_polyCount, true); }
void oaRead::oaReadPolyPointList3() { readDeltas(3, m_polyCount, true); }
void oaRead::oaReadPolyPointList4() { readDeltas(4, m_polyCount, true); }
void oaRead::oaReadPolyPointList5() { readDeltas(5, m_polyCount, true); }
// The same for paths, with the count taken from m_pathCount.
void oaRead::oaReadPathPointList0() { readDeltas(0, m_pathCount, false); }
void oaRead::oaReadPathPointList1() { readDeltas(1, m_pathCount, false); }
void oaRead::oaReadPathPointList2() { readDeltas(2, m_pathCount, false); }
void oaRead::oaReadPathPointList3() { readDeltas(3, m_pathCount, false); }
void oaRead::oaReadPathPointList4() { readDeltas(4, m_pathCount, false); }
void oaRead::oaReadPathPointList5() { readDeltas(5, m_pathCount, false); }

// ---- one element

void oaRead::buildVertices(int x, int y, unsigned n, const int* dx, const int* dy, int* vx, int* vy)
{
    // Makes n + 1 vertices from n deltas. The deltas stay as they are, so the outline can be built
    // again at another offset.
    vx[0] = x;
    vy[0] = y;
    for (unsigned i = 1; i <= n; ++i) {
        vx[i] = wrapAdd(vx[i - 1], dx[i - 1]);
        vy[i] = wrapAdd(vy[i - 1], dy[i - 1]);
    }
}

void oaRead::placeAt(int dx, int dy)
{
    // The offset is added to the modal position without changing it, so copies do not shift one
    // another or the next record's relative coordinates.
    oaPlaceCell(m_placementCell.value(), wrapAdd(m_placementX.value(), dx), wrapAdd(m_placementY.value(), dy),
                m_mirror, m_angle, m_mag);
}

void oaRead::oaProcessOneElement(int dx, int dy)
{
    // Placements and texts are dealt with first because they do not use the geometry layer and
    // datatype, which may be undefined when they occur.
    switch (m_record) {
    case 17:
    case 18: placeAt(dx, dy); return;
    case 19:
        oaText(m_textString.value(), m_textlayer.value(), m_texttype.value(), wrapAdd(m_textX.value(), dx),
               wrapAdd(m_textY.value(), dy));
        return;
    default: break;
    }
    if (m_record < 20 || m_record > 27)
        oaThrow("Fail to process record type", m_record);
    unsigned layer = m_layer.value();
    unsigned datatype = m_datatype.value();
    int x = wrapAdd(m_geometryX.value(), dx);
    int y = wrapAdd(m_geometryY.value(), dy);
    switch (m_record) {
    case 20:
        oaRectangle(layer, datatype, x, y, static_cast<unsigned>(m_geometryW.value()),
                    static_cast<unsigned>(m_geometryH.value()));
        break;
    case 21: {
        unsigned n = m_polyCount;
        buildVertices(x, y, n, m_polyDX, m_polyDY, m_polyX, m_polyY);
        unsigned count = n + 1;
        // Example for type 0: deltas of 10 across and 5 up from (0, 0) end at (10, 5). Here n is
        // 2, so x comes from the first vertex and y from the last, giving (0, 5). An odd n swaps
        // the roles.
        if (m_polyType <= 1) {
            // Close the outline with two axis-parallel edges.
            bool takeXOfFirst = (n % 2 == 0) == (m_polyType == 0);
            m_polyX[n + 1] = takeXOfFirst ? m_polyX[0] : m_polyX[n];
            m_polyY[n + 1] = takeXOfFirst ? m_polyY[n] : m_polyY[0];
            count = n + 2;
        }
        oaPolygon(layer, datatype, count, m_polyX, m_polyY);
        break;
    }
    case 22:
        // A path stays open: there is no closing vertex, and the count passed on is the deltas
        // plus one.
        buildVertices(x, y, m_pathCount, m_pathDX, m_pathDY, m_pathX, m_pathY);
        oaPath(layer, datatype, m_pathHalfwidth.value(), m_pathStartExt.value(), m_pathEndExt.value(),
               m_pathCount + 1, m_pathX, m_pathY);
        break;
    case 23:
    case 24:
    case 25:
        oaTrapezoid(layer, datatype, x, y, static_cast<unsigned>(m_geometryW.value()),
                    static_cast<unsigned>(m_geometryH.value()), m_deltaA, m_deltaB, m_vertical);
        break;
    case 26:
        oaCTrapezoid(layer, datatype, x, y, static_cast<unsigned>(m_geometryW.value()),
                     static_cast<unsigned>(m_geometryH.value()), m_ctrapezoidType.value());
        break;
    // The range test above leaves only record 27 for this branch.
    default: oaCircle(layer, datatype, x, y, m_circleRadius.value()); break;
    }
}
