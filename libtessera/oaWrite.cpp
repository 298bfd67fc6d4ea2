/*
 * Encodes layout records as OASIS bytes and buffers them on their way to the file. A record member
 * tests what could make it fail, then sends its id, info byte and the fields selected by the info
 * bits through small primitives ending in oaWriteByte. Outside a compressed block the bytes fill
 * the main buffer; inside one they fill the stage, deflate drains it, and the main buffer takes
 * the compressed output. m_written follows the file position, since table offsets and END padding
 * are computed from it. oaCloseFile or the destructor pushes out what is left.
 */
#include "oaWrite.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Errors are the text and a newline, or the text, " : ", the value and a newline.
[[noreturn]] void fail(const char* text)
{
    throw std::string(text) + "\n";
}

template <class T>
[[noreturn]] void fail(const char* text, const T& value)
{
    std::ostringstream os;
    os << text << " : " << value << "\n";
    throw os.str();
}

bool printableByte(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e;
}

// Widens before negating, so -2147483648 yields 2147483648 instead of overflowing.
uint64_t magnitude(int v)
{
    return v < 0 ? uint64_t(-int64_t(v)) : uint64_t(v);
}

// Direction codes of 2-, 3- and g-deltas.
enum Direction { kEast, kNorth, kWest, kSouth, kNorthEast, kNorthWest, kSouthWest, kSouthEast, kNone };

// The direction of (dx, dy) among the four axis directions; (0, 0) counts as
// east when zeroIsEast, else it has none.
Direction axisDirection(int dx, int dy, bool zeroIsEast)
{
    // The enumerators go into the file as numbers. The axis directions 0 to 3 fit the two low bits
    // of a 2-delta and all eight fit three bits, so their order must not change.
    if (dy == 0 && (dx > 0 || (dx == 0 && zeroIsEast)))
        return kEast;
    if (dx == 0 && dy > 0)
        return kNorth;
    if (dy == 0 && dx < 0)
        return kWest;
    if (dx == 0 && dy < 0)
        return kSouth;
    return kNone;
}

// A diagonal needs equal magnitudes. The opposite-sign tests negate in 64 bits because negating
// the lowest int would overflow.
Direction octangularDirection(int dx, int dy, bool zeroIsEast)
{
    Direction d = axisDirection(dx, dy, zeroIsEast);
    if (d != kNone)
        return d;
    if (dx == dy && dx > 0)
        return kNorthEast;
    if (dy > 0 && int64_t(dx) == -int64_t(dy))
        return kNorthWest;
    if (dx == dy && dx < 0)
        return kSouthWest;
    if (dx > 0 && int64_t(dx) == -int64_t(dy))
        return kSouthEast;
    return kNone;
}

enum SegmentClass { kZero, kHorizontal, kVertical, kDiagonal, kOther };

SegmentClass classify(int x0, int y0, int x1, int y1)
{
    // Coordinates at opposite ends of the int range differ by up to 4294967295, which needs 64
    // bits.
    const int64_t dx = int64_t(x1) - x0, dy = int64_t(y1) - y0;
    if (dx == 0 && dy == 0)
        return kZero;
    if (dy == 0)
        return kHorizontal;
    if (dx == 0)
        return kVertical;
    if (dx == dy || dx == -dy)
        return kDiagonal;
    return kOther;
}

// The point-list type for n vertices; a polygon is closed by an implied edge
// from the last vertex back to the first.
unsigned pointListType(bool polygon, unsigned n, const int* x, const int* y)
{
    // A path of 0 or 1 vertices has no edge, and segs.front() further down needs at least one.
    if (n < 2)
        return 4;
    std::vector<SegmentClass> segs;
    segs.reserve(n);
    for (unsigned i = 1; i < n; ++i)
        segs.push_back(classify(x[i - 1], y[i - 1], x[i], y[i]));
    if (polygon)
        segs.push_back(classify(x[n - 1], y[n - 1], x[0], y[0]));
    bool diagonal = false;
    for (SegmentClass c : segs) {
        // One zero-length or skew edge is enough to force the general type for the whole list.
        if (c == kZero || c == kOther)
            return 4;
        diagonal = diagonal || c == kDiagonal;
    }
    // Type 3 also encodes axis edges, so a mix of axis and diagonal edges lands here.
    if (diagonal)
        return 3;
    bool alternating = true;
    for (size_t i = 1; i < segs.size(); ++i)
        alternating = alternating && segs[i] != segs[i - 1];
    // A 1-delta polygon leaves its last two edges implied, so the closing edge must differ in axis
    // from the first one too. The rectangle (0,0) (10,0) (10,5) (0,5) has edges H V H V and gets
    // type 0; started with a vertical edge it gets type 1.
    if (polygon && (n < 4 || segs.back() == segs.front()))
        alternating = false;
    if (alternating)
        return segs.front() == kHorizontal ? 0 : 1;
    return 2;
}

} // namespace

oaWrite::oaWrite()
    : m_buffer(new unsigned char[kBufferSize]),
      m_stage(new unsigned char[kStageSize])
{
    m_out = m_buffer;
    m_room = kBufferSize;
}

oaWrite::~oaWrite()
{
    if (m_file) {
        try {
            finishOnClose();
        } catch (const std::string& e) {
            std::fprintf(stderr, "%s", e.c_str());
        }
        std::fclose(m_file);
    }
    // A stream is still held here when ending the block failed, just now or in an earlier
    // oaCloseFile.
    if (m_zstream) {
        deflateEnd(m_zstream);
        delete m_zstream;
    }
    delete[] m_buffer;
    delete[] m_stage;
}

// ---- lifecycle -------------------------------------------------------------

FILE* oaWrite::oaOpenFile(const char* path)
{
    // A previous file is finished first; if that throws, the new one is not opened.
    oaCloseFile();
    m_file = path ? std::fopen(path, "wb") : nullptr;
    if (!m_file)
        fail("Cannot open file", path ? path : "<null>");
    return m_file;
}

void oaWrite::finishOnClose()
{
    // The block must end before the flush, because oaFlush writes nothing while a block is open.
    if (m_inCBlock)
        oaEndCBlock();
    oaFlush();
}

void oaWrite::oaCloseFile()
{
    if (!m_file)
        return;
    try {
        finishOnClose();
    } catch (const std::string&) {
        // The file is given up either way; the caller learns why.
        std::fclose(m_file);
        m_file = nullptr;
        throw;
    }
    // The C library may hold bytes until fclose, so a write error can first show up here. The
    // handle is cleared before throwing, or the destructor would close it again.
    const int rc = std::fclose(m_file);
    m_file = nullptr;
    if (rc != 0)
        fail("Failed to close output file!");
}

uint64_t oaWrite::oaFlush()
{
    if (m_inCBlock)
        return 0;
    const uint64_t n = m_used;
    writeOut(m_buffer, n);
    // Reached only after a successful write; when writeOut throws, the bytes still count as
    // buffered.
    m_used = 0;
    return n;
}

void oaWrite::writeOut(const unsigned char* data, uint64_t n)
{
    // Flushing nothing succeeds even when no file is open.
    if (n == 0)
        return;
    if (!m_file || std::fwrite(data, 1, n, m_file) != n)
        fail("Failed to write to output file!");
}

void oaWrite::writeByteSlow(unsigned char b)
{
    // Both branches leave m_used at 0, so the repeated oaWriteByte takes its fast path. Inside a
    // block oaFlush would return without emptying the stage, and the two functions would call each
    // other endlessly.
    if (m_inCBlock)
        deflateStage(Z_SYNC_FLUSH, "zlib error writing CBLOCK data ");
    else
        oaFlush();
    oaWriteByte(b);
}

// ---- primitives ------------------------------------------------------------

unsigned oaWrite::writeVarint(uint64_t v)
{
    // Seven bits per byte, lowest group first, with the top bit set on all but the last byte. 300
    // becomes 0xAC 0x02 and returns 2; 0 still takes one byte.
    unsigned n = 1;
    while (v >= 0x80) {
        oaWriteByte((unsigned char)(v | 0x80));
        v >>= 7;
        ++n;
    }
    oaWriteByte((unsigned char)v);
    return n;
}

unsigned oaWrite::oaWriteExtendedUnsignedInt(unsigned v)
{
    // Takes five bytes whatever the value, so that a count can be patched over a placeholder of
    // known size. 300 becomes 0xAC 0x82 0x80 0x80 0x00; the fifth byte holds the top four bits.
    for (int i = 0; i < 4; ++i)
        oaWriteByte((unsigned char)(((v >> (7 * i)) & 0x7f) | 0x80));
    oaWriteByte((unsigned char)(v >> 28));
    return 5;
}

unsigned oaWrite::oaWriteSignedInt(int v)
{
    // The sign sits in bit 0 and the magnitude above it: -5 becomes 11 and 5 becomes 10. The
    // lowest int needs 33 bits here, hence the 64-bit varint.
    return writeVarint(magnitude(v) << 1 | (v < 0 ? 1 : 0));
}

void oaWrite::oaWriteFloat32(float v)
{
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    oaWriteByte(6);
    // Shifting the bits out puts the low byte first on hosts of either byte order.
    for (int i = 0; i < 4; ++i)
        oaWriteByte((unsigned char)(bits >> (8 * i)));
}

void oaWrite::oaWriteFloat64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    oaWriteByte(7);
    for (int i = 0; i < 8; ++i)
        oaWriteByte((unsigned char)(bits >> (8 * i)));
}

void oaWrite::writeRawString(const char* s)
{
    // A null string is written like an empty one, as a length of 0.
    const size_t len = s ? std::strlen(s) : 0;
    writeVarint(len);
    for (size_t i = 0; i < len; ++i)
        oaWriteByte((unsigned char)s[i]);
}

void oaWrite::checkString(const char* s, const char* errorText) const
{
    if (m_allowNonPrintable || !s)
        return;
    for (const char* p = s; *p; ++p)
        if (!printableByte((unsigned char)*p))
            fail(errorText);
}

void oaWrite::oaWritebString(const char* s)
{
    writeRawString(s);
}

void oaWrite::oaWriteaString(const char* s)
{
    checkString(s, "Non-printable char or space in a-string!");
    writeRawString(s);
}

void oaWrite::oaWritenString(const char* s)
{
    // Checked before the length goes out, so a rejected name leaves no half field.
    checkString(s, "Non-printable char in n-string!");
    writeRawString(s);
}

void oaWrite::oaWrite2Delta(int dx, int dy)
{
    const Direction d = axisDirection(dx, dy, true);
    if (d == kNone)
        fail("Bad type 2 delta!");
    // One component is zero, so the OR picks out the other. (-5, 0) is west, code 2, and becomes 5
    // << 2 | 2 = 22; (0, 0) becomes 0.
    writeVarint((magnitude(dx) | magnitude(dy)) << 2 | d);
}

void oaWrite::oaWrite3Delta(int dx, int dy)
{
    const Direction d = octangularDirection(dx, dy, true);
    if (d == kNone)
        fail("Bad type 3 delta!");
    // Axis deltas have one zero component, diagonals two equal magnitudes.
    const uint64_t m = dx != 0 ? magnitude(dx) : magnitude(dy);
    // (-4, 4) is north-west, code 5, and becomes 4 << 3 | 5 = 37.
    writeVarint(m << 3 | d);
}

void oaWrite::oaWriteGDelta(int dx, int dy)
{
    // Bit 0 of the first number tells the two forms apart. A clear bit means one number with a
    // direction: (3, 3) becomes 3 << 4 | 4 << 1 = 56. A zero delta has no direction here and takes
    // the two-number form.
    const Direction d = octangularDirection(dx, dy, false);
    if (d != kNone) {
        const uint64_t m = dx != 0 ? magnitude(dx) : magnitude(dy);
        writeVarint(m << 4 | unsigned(d) << 1);
        return;
    }
    // Here x carries its sign in bit 1, above the form bit, while y carries it in bit 0. (3, -2)
    // becomes 13 and 5.
    writeVarint(magnitude(dx) << 2 | (dx < 0 ? 2 : 0) | 1);
    writeVarint(magnitude(dy) << 1 | (dy < 0 ? 1 : 0));
}

// ---- point lists -----------------------------------------------------------

void oaWrite::writePolyDeltaList(unsigned type, unsigned n, const int* d)
{
    if (n < 2)
        fail("Point list without points!");
    writeVarint(type);
    // The stored count is kept even, because the deltas alternate between the axes and the last
    // two edges are implied. Four vertices give two deltas; five give three deltas and a padding
    // 0, with a count of 4. d[0] is not read.
    if (n % 2 == 0) {
        writeVarint(n - 2);
        for (unsigned i = 1; i + 1 < n; ++i)
            oaWrite1Delta(d[i]);
    } else {
        writeVarint(n - 1);
        for (unsigned i = 1; i + 1 < n; ++i)
            oaWrite1Delta(d[i]);
        oaWrite1Delta(0);
    }
}

void oaWrite::writePathDeltaList(unsigned type, unsigned n, const int* d)
{
    if (n < 1)
        fail("Point list without points!");
    writeVarint(type);
    // An open path has no implied edge, so all n - 1 deltas are stored.
    writeVarint(n - 1);
    for (unsigned i = 1; i < n; ++i)
        oaWrite1Delta(d[i]);
}

void oaWrite::writeVectorList(unsigned type, unsigned n, const int* x, const int* y)
{
    if (n < 1)
        fail("Point list without points!");
    writeVarint(type);
    writeVarint(n - 1);
    for (unsigned i = 1; i < n; ++i) {
        // Unsigned subtraction wraps when two coordinates lie too far apart, where signed overflow
        // would be undefined.
        const int dx = int(unsigned(x[i]) - unsigned(x[i - 1]));
        const int dy = int(unsigned(y[i]) - unsigned(y[i - 1]));
        if (type == 2)
            oaWrite2Delta(dx, dy);
        else if (type == 3)
            oaWrite3Delta(dx, dy);
        else
            oaWriteGDelta(dx, dy);
    }
}

void oaWrite::oaWritePointList5(unsigned n, int* x, int* y)
{
    if (n < 1)
        fail("Point list without points!");
    writeVarint(5);
    writeVarint(n - 1);
    // Stores the change from one delta to the next. The previous delta starts at zero, so the
    // first entry is a plain delta: x values 0, 10, 25 give 10 and then 5.
    unsigned pdx = 0, pdy = 0;
    for (unsigned i = 1; i < n; ++i) {
        const unsigned dx = unsigned(x[i]) - unsigned(x[i - 1]);
        const unsigned dy = unsigned(y[i]) - unsigned(y[i - 1]);
        oaWriteGDelta(int(dx - pdx), int(dy - pdy));
        pdx = dx;
        pdy = dy;
    }
}

unsigned oaWrite::oaPolyPointListType(unsigned& n, int* x, int* y, bool)
{
    return pointListType(true, n, x, y);
}

unsigned oaWrite::oaPathPointListType(unsigned& n, int* x, int* y, bool)
{
    return pointListType(false, n, x, y);
}

void oaWrite::writePointList(bool polygon, unsigned n, int* x, int* y)
{
    if (n == 0)
        fail("Point list without points!");
    const unsigned type = pointListType(polygon, n, x, y);
    // The type was picked from these same vertices, so the direction checks in the delta writers
    // cannot throw in the middle of a record.
    if (type >= 2) {
        writeVectorList(type, n, x, y);
        return;
    }
    // 1-deltas alternate between x and y, starting with x for type 0.
    std::vector<int> d(n, 0);
    // A polygon needs no delta to its last vertex, which follows from the alternation. The 10 by 5
    // rectangle yields d[1] = 10 and d[2] = 5 and is written as 0, 2, 20, 10. Types 0 and 1
    // require four polygon vertices, so n - 2 cannot wrap.
    const unsigned last = polygon ? n - 2 : n - 1;
    for (unsigned i = 1; i <= last; ++i) {
        const bool alongX = (i % 2 == 1) == (type == 0);
        d[i] = alongX ? int(unsigned(x[i]) - unsigned(x[i - 1])) : int(unsigned(y[i]) - unsigned(y[i - 1]));
    }
    if (polygon)
        writePolyDeltaList(type, n, d.data());
    else
        writePathDeltaList(type, n, d.data());
}

// ---- repetitions -----------------------------------------------------------

namespace {

void checkDimension(unsigned n)
{
    // A count below 2 would wrap to a repetition of four billion elements.
    if (n < 2)
        fail("Repetition dimension below 2", n);
}

void checkGrid(unsigned grid)
{
    if (grid == 0)
        fail("Repetition grid of 0!");
}

} // namespace

void oaWrite::oaWriteRepetition1(unsigned nx, unsigned ny, unsigned sx, unsigned sy)
{
    // Both counts are tested before the type goes out, and are stored less 2, so two columns are
    // written as 0.
    checkDimension(nx);
    checkDimension(ny);
    writeVarint(1);
    writeVarint(nx - 2);
    writeVarint(ny - 2);
    writeVarint(sx);
    writeVarint(sy);
}

void oaWrite::writeUniformRepetition(unsigned type, unsigned n, unsigned s)
{
    checkDimension(n);
    writeVarint(type);
    writeVarint(n - 2);
    writeVarint(s);
}

void oaWrite::writeSpaceRepetition(unsigned type, unsigned n, unsigned grid, const unsigned* s)
{
    checkDimension(n);
    checkGrid(grid);
    // There are n - 1 gaps between n elements, so s[0] is not read. Testing them all first means a
    // bad space leaves no partial repetition in the stream.
    for (unsigned i = 1; i < n; ++i)
        if (s[i] % grid != 0)
            fail("Repetition space not a multiple of its grid", s[i]);
    writeVarint(type);
    writeVarint(n - 2);
    // Types 4 and 6 come in with grid 1: the division changes nothing and no grid is written. Type
    // 5 with three elements, grid 5 and spaces 10 and 15 is written as 5, 1, 5, 2, 3.
    const bool gridded = type == 5 || type == 7;
    if (gridded)
        writeVarint(grid);
    for (unsigned i = 1; i < n; ++i)
        writeVarint(s[i] / grid);
}

void oaWrite::oaWriteRepetition8(unsigned n, unsigned m, int ndx, int ndy, int mdx, int mdy)
{
    checkDimension(n);
    checkDimension(m);
    writeVarint(8);
    writeVarint(n - 2);
    writeVarint(m - 2);
    oaWriteGDelta(ndx, ndy);
    oaWriteGDelta(mdx, mdy);
}

void oaWrite::oaWriteRepetition9(unsigned n, int dx, int dy)
{
    checkDimension(n);
    writeVarint(9);
    writeVarint(n - 2);
    oaWriteGDelta(dx, dy);
}

void oaWrite::writeDisplacementRepetition(unsigned type, unsigned n, unsigned grid, const int* x, const int* y)
{
    checkDimension(n);
    checkGrid(grid);
    // The signed 64-bit copy keeps negative displacements right. Against an unsigned grid of 5,
    // -10 would convert to 4294967286 and leave a remainder of 1.
    const int64_t g = grid;
    for (unsigned i = 1; i < n; ++i)
        if (x[i] % g != 0 || y[i] % g != 0)
            fail("Repetition displacement not a multiple of its grid", i);
    writeVarint(type);
    writeVarint(n - 2);
    if (type == 11)
        writeVarint(grid);
    // The entries are written as given, without differencing, and entry 0 is not read.
    for (unsigned i = 1; i < n; ++i)
        oaWriteGDelta(int(x[i] / g), int(y[i] / g));
}

// ---- records ---------------------------------------------------------------

void oaWrite::oaWriteHeader()
{
    static const char magic[] = "%SEMI-OASIS\r\n";
    // The terminating NUL is left out, so 13 bytes are written.
    for (size_t i = 0; i < sizeof magic - 1; ++i)
        oaWriteByte((unsigned char)magic[i]);
}

void oaWrite::oaWriteStartRecord(double unit)
{
    writeVarint(1);
    oaWriteaString("1.0");
    oaWriteFloat64(unit);
    // With the flag set the offsets are promised for END and nothing more follows. Otherwise six
    // pairs of zeros stand in START, as no table position is known yet. The flag must not change
    // between START and END.
    if (m_tableOffsetsInEnd) {
        writeVarint(1);
    } else {
        writeVarint(0);
        for (int i = 0; i < 2 * kTables; ++i)
            writeVarint(0);
    }
}

void oaWrite::oaWriteEndRecord()
{
    // END never sits inside a compressed block, and its length counts file bytes.
    if (m_inCBlock)
        oaEndCBlock();
    // Taken before the id goes out, as the record length is measured from here.
    const uint64_t start = m_written;
    writeVarint(2);
    if (m_tableOffsetsInEnd) {
        // The pairs follow the order of enum Table, so reordering it would change the file. A
        // table that was never started keeps offset 0.
        for (int t = 0; t < kTables; ++t) {
            writeVarint(1);
            writeVarint(m_firstOffset[t]);
        }
    }
    // The padding string is empty, its length stretched so the record is 256 bytes.
    const int64_t stretch = int64_t(start + 254) - int64_t(m_written);
    // 0x80 means zero payload with more to follow, so the run plus the final 0x00 still decodes as
    // length 0. Without offsets one byte is out by now, so 253 are added, and the last two bytes
    // make 256.
    for (int64_t i = 0; i < stretch; ++i)
        oaWriteByte(0x80);
    oaWriteByte(0x00);
    writeVarint(0); // validation scheme: none
    oaFlush();
}

void oaWrite::noteTableStart(Table t)
{
    // Zero doubles as not seen yet, so later records leave the first offset alone. Offsets are
    // recorded only while m_tableOffsetsInEnd is set, so it must be set before the first name
    // record.
    if (m_tableOffsetsInEnd && m_firstOffset[t] == 0)
        m_firstOffset[t] = m_inCBlock ? m_cblockStart : m_written;
}

void oaWrite::writeNameId(Table t, unsigned id)
{
    // Must come before the id is written, or the offset would point past the start of the record.
    noteTableStart(t);
    writeVarint(id);
}

void oaWrite::writeNameRecord(Table t, unsigned id, const char* name)
{
    // oaWritenString tests the name again, but by then the id would already be in the stream.
    checkString(name, "Non-printable char in n-string!");
    writeNameId(t, id);
    oaWritenString(name);
}

void oaWrite::oaWriteImplicitCellNameRecord()
{
    writeNameId(kCellName, 3);
}

void oaWrite::oaWriteCellNameRecord()
{
    writeNameId(kCellName, 4);
}

// The implicit form carries no reference number.
void oaWrite::oaWriteImplicitCellRefRecord(const char* name)
{
    writeNameRecord(kCellName, 3, name);
}

// The explicit form ends with the number that other records use to refer to this name.
void oaWrite::oaWriteCellRefRecord(const char* name, unsigned ref)
{
    writeNameRecord(kCellName, 4, name);
    writeVarint(ref);
}

void oaWrite::oaWriteImplicitTextStringRecord()
{
    writeNameId(kTextString, 5);
}

void oaWrite::oaWriteTextStringRecord()
{
    writeNameId(kTextString, 6);
}

void oaWrite::oaWriteImplicitTextRefRecord(const char* s)
{
    writeNameRecord(kTextString, 5, s);
}

void oaWrite::oaWriteTextRefRecord(const char* s, unsigned ref)
{
    writeNameRecord(kTextString, 6, s);
    writeVarint(ref);
}

void oaWrite::oaWriteImplicitPropNameRecord()
{
    writeNameId(kPropName, 7);
}

void oaWrite::oaWritePropNameRecord()
{
    writeNameId(kPropName, 8);
}

void oaWrite::oaWriteImplicitPropRefRecord(const char* s)
{
    writeNameRecord(kPropName, 7, s);
}

void oaWrite::oaWritePropRefRecord(const char* s, unsigned ref)
{
    writeNameRecord(kPropName, 8, s);
    writeVarint(ref);
}

void oaWrite::oaWriteImplicitPropStringRecord()
{
    writeNameId(kPropString, 9);
}

void oaWrite::oaWritePropStringRecord()
{
    writeNameId(kPropString, 10);
}

void oaWrite::oaWriteImplicitPropStringRefRecord(const char* s)
{
    writeNameRecord(kPropString, 9, s);
}

void oaWrite::oaWritePropStringRefRecord(const char* s, unsigned ref)
{
    writeNameRecord(kPropString, 10, s);
    writeVarint(ref);
}

void oaWrite::oaWriteLayerNameRecord()
{
    writeNameId(kLayerName, 11);
}

void oaWrite::oaWriteLayer(const char* name, unsigned short layer, unsigned short datatype)
{
    writeNameRecord(kLayerName, 11, name);
    // Interval type 3: exactly one value.
    writeVarint(3);
    writeVarint(layer);
    writeVarint(3);
    writeVarint(datatype);
}

void oaWrite::oaWriteXNameRecord()
{
    writeNameId(kXName, 31);
}

void oaWrite::oaWriteCellRecord(unsigned ref)
{
    writeVarint(13);
    writeVarint(ref);
}

void oaWrite::oaWriteXYMode(bool relative)
{
    writeVarint(relative ? 16 : 15);
}

void oaWrite::writePlacementHead(unsigned id, unsigned char info, unsigned ref, const char* name)
{
    // Bit 0x80 says a cell is given and 0x40 that it is given by number. The name is tested only
    // when it will be written, and before the id.
    if ((info & 0x80) && !(info & 0x40))
        checkString(name, "Non-printable char in n-string!");
    writeVarint(id);
    oaWriteByte(info);
    if (info & 0x80) {
        if (info & 0x40)
            writeVarint(ref);
        else
            oaWritenString(name);
    }
}

void oaWrite::oaWritePlacementRecord(unsigned char info, unsigned ref, int x, int y, char* name)
{
    writePlacementHead(17, info, ref, name);
    // The info byte has gone out unchanged, so the fields here must match its bits exactly or a
    // reader loses its place. An omitted coordinate takes the value the reader still holds.
    if (info & 0x20)
        oaWriteSignedInt(x);
    if (info & 0x10)
        oaWriteSignedInt(y);
}

void oaWrite::oaWritePlacementRecord(unsigned char info, unsigned ref, int x, int y, double angle, double mag,
                                     char* name)
{
    writePlacementHead(18, info, ref, name);
    // The magnification comes before the angle in the file, opposite to the parameter order.
    if (info & 0x04)
        oaWriteFloat64(mag);
    if (info & 0x02)
        oaWriteFloat64(angle);
    if (info & 0x20)
        oaWriteSignedInt(x);
    if (info & 0x10)
        oaWriteSignedInt(y);
}

void oaWrite::oaWriteTextRecord(unsigned char info, unsigned ref, unsigned textlayer, unsigned texttype, int x,
                                int y)
{
    // This member has no string parameter, so explicit text must come as a reference number; the
    // test precedes the first byte.
    if ((info & 0x40) && !(info & 0x20))
        fail("oaWriteTextRecord: Only reference number mode supported for TEXT!");
    writeVarint(19);
    oaWriteByte(info);
    if (info & 0x40)
        writeVarint(ref);
    if (info & 0x01)
        writeVarint(textlayer);
    if (info & 0x02)
        writeVarint(texttype);
    if (info & 0x10)
        oaWriteSignedInt(x);
    if (info & 0x08)
        oaWriteSignedInt(y);
}

void oaWrite::writeBoxRecord(unsigned char info, unsigned layer, unsigned datatype, int x, int y, unsigned w,
                            unsigned h)
{
    // Rectangles and squares share this id and field order; sizes precede the position.
    writeVarint(20);
    oaWriteByte(info);
    if (info & 0x01)
        writeVarint(layer);
    if (info & 0x02)
        writeVarint(datatype);
    if (info & 0x40)
        writeVarint(w);
    if (info & 0x20)
        writeVarint(h);
    if (info & 0x10)
        oaWriteSignedInt(x);
    if (info & 0x08)
        oaWriteSignedInt(y);
}

void oaWrite::oaWriteRectangleRecord(unsigned char info, unsigned layer, unsigned datatype, int x, int y,
                                     unsigned w, unsigned h)
{
    writeBoxRecord(info, layer, datatype, x, y, w, h);
}

void oaWrite::oaWriteSquareRecord(unsigned char info, unsigned layer, unsigned datatype, int x, int y, unsigned w)
{
    // Rejected before any byte goes out, so the stream stays whole.
    if (info & 0x20)
        fail("H bit set for oaWriteSquareRecord");
    // The height bit is clear here, so the 0 passed as height is never written.
    writeBoxRecord(info, layer, datatype, x, y, w, 0);
}

void oaWrite::oaWritePolygonRecord(unsigned char info, unsigned layer, unsigned datatype, unsigned n, int* x,
                                   int* y)
{
    // Bits 0x20, 0x10 and 0x08 each cause the vertex arrays to be read. With none of them set, n
    // may be 0 and the arrays are not touched.
    if (n == 0 && (info & 0x38))
        fail("Point list without points!");
    writeVarint(21);
    oaWriteByte(info);
    if (info & 0x01)
        writeVarint(layer);
    if (info & 0x02)
        writeVarint(datatype);
    if (info & 0x20)
        writePointList(true, n, x, y);
    // The point list holds differences alone; the first vertex is what places the polygon.
    if (info & 0x10)
        oaWriteSignedInt(x[0]);
    if (info & 0x08)
        oaWriteSignedInt(y[0]);
}

void oaWrite::oaWritePathRecord(unsigned char info, unsigned layer, unsigned datatype, unsigned halfwidth,
                                int startExt, int endExt, unsigned n, int* x, int* y)
{
    if (n == 0 && (info & 0x38))
        fail("Point list without points!");
    writeVarint(22);
    oaWriteByte(info);
    if (info & 0x01)
        writeVarint(layer);
    if (info & 0x02)
        writeVarint(datatype);
    if (info & 0x40)
        writeVarint(halfwidth);
    if (info & 0x80) {
        // 1: flush, 2: half-width, 3: explicit.
        auto scheme = [halfwidth](int ext) { return ext == int64_t(halfwidth) ? 2u : ext != 0 ? 3u : 1u; };
        // The half-width test comes first, so an extension of 0 on a path of half-width 0 gets
        // scheme 2. The comparison uses the argument even when bit 0x40 leaves it unwritten, so
        // callers must pass the half-width in force. The 64-bit cast keeps -1 from matching
        // 4294967295.
        const unsigned ss = scheme(startExt), ee = scheme(endExt);
        // The start scheme takes bits 2 and 3, the end scheme bits 0 and 1. Half-width 50 with
        // extensions 50 and 20 gives 2 << 2 | 3 = 11, followed by 20 as a signed integer.
        writeVarint(ss << 2 | ee);
        if (ss == 3)
            oaWriteSignedInt(startExt);
        if (ee == 3)
            oaWriteSignedInt(endExt);
    }
    if (info & 0x20)
        writePointList(false, n, x, y);
    if (info & 0x10)
        oaWriteSignedInt(x[0]);
    if (info & 0x08)
        oaWriteSignedInt(y[0]);
}

void oaWrite::checkPropertyInfo(unsigned char info, const char* errorText) const
{
    // Bit 0x04 says a property name is given, bit 0x02 that it is a number. A name given as a
    // string is refused, since the property members take no name text.
    if ((info & 0x04) && !(info & 0x02))
        fail(errorText);
}

void oaWrite::writePropertyHead(unsigned char info, unsigned ref)
{
    writeVarint(28);
    oaWriteByte(info);
    if (info & 0x04)
        writeVarint(ref);
}

void oaWrite::oaWritePropertyRecord(unsigned char info, unsigned ref, const char* s)
{
    checkPropertyInfo(info, "oaWritePropertyRecord: Only reference number mode supported for PROPERTY!");
    checkString(s, "Non-printable char in n-string!");
    writePropertyHead(info, ref);
    writeVarint(10);
    oaWritenString(s);
}

void oaWrite::oaWritePropertyRecord(unsigned char info, unsigned ref, unsigned v)
{
    checkPropertyInfo(info, "oaWritePropertyRecord: Only reference number mode supported for PROPERTY!");
    writePropertyHead(info, ref);
    writeVarint(8);
    writeVarint(v);
}

void oaWrite::oaWritePropertyRecord(unsigned char info, unsigned ref, unsigned count, int* v)
{
    checkPropertyInfo(info, "oaWritePropertyRecord: Only reference number mode supported for PROPERTY!");
    writePropertyHead(info, ref);
    // The high nibble of info holds the number of values; 15 means the number follows separately.
    // The loop below writes five values whatever count says, so v must hold five.
    if ((info >> 4) == 15)
        writeVarint(count);
    // Matches the types written ahead of the values, 9 for signed and 8 for unsigned: the two
    // coordinates may be negative.
    static const bool isSigned[5] = {false, true, true, false, false};
    for (int i = 0; i < 5; ++i) {
        writeVarint(isSigned[i] ? 9 : 8);
        if (isSigned[i])
            oaWriteSignedInt(v[i]);
        else
            writeVarint(unsigned(v[i]));
    }
}

void oaWrite::oaWritePropertyRefRecord(unsigned char info, unsigned ref, unsigned sref)
{
    checkPropertyInfo(info, "oaWritePropertyRefRecord: Only reference number mode supported for PROPERTY!");
    writePropertyHead(info, ref);
    // Type 13 marks the value as a reference to a property string by number.
    writeVarint(13);
    writeVarint(sref);
}

// ---- compressed blocks -----------------------------------------------------

void oaWrite::oaStartCBlock()
{
    if (m_inCBlock)
        fail("oaStartCBlock: a compressed block is already open!");
    m_cblockStart = m_written;
    writeVarint(34);
    writeVarint(0); // compression type: raw deflate
    m_cblockIn = m_cblockOut = 0;
    // Pending bytes must reach the file before the position is taken, or m_sizePos would not point
    // at the counts.
    oaFlush();
    if (!m_file || std::fgetpos(m_file, &m_sizePos) != 0)
        fail("oaStartCBlock: Unable to get current file pos!");
    // Room for the two byte counts, patched when the block ends.
    for (int i = 0; i < 10; ++i)
        oaWriteByte(0);
    // Empties the main buffer, which deflateStage overwrites with compressed output from now on.
    oaFlush();
    m_zstream = new z_stream{};
    // Negative window bits select raw deflate without the zlib header and trailer, matching the
    // compression type just written.
    if (deflateInit2(m_zstream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete m_zstream;
        m_zstream = nullptr;
        fail("oaStartCBlock: Error initialising zlib");
    }
    // Switched only once zlib is ready, so after a failed start the writer still counts as outside
    // a block. Stage bytes do not count towards m_written; deflateStage adds the compressed bytes
    // instead.
    m_inCBlock = true;
    m_out = m_stage;
    m_room = kStageSize;
    m_countStep = 0;
}

void oaWrite::deflateStage(int flush, const char* errorText)
{
    // The 5-byte count fields hold 32 bits.
    if (m_cblockIn + m_used > 0xffffffffull)
        fail("CBLOCK larger than 4 GiB!");
    m_zstream->next_in = m_stage;
    m_zstream->avail_in = unsigned(m_used);
    int rc;
    // One pass may fill the output buffer before the input is used up. A sync flush is complete
    // when room is left over, a finish only at the end of the stream.
    do {
        m_zstream->next_out = m_buffer;
        m_zstream->avail_out = kBufferSize;
        rc = deflate(m_zstream, flush);
        // Z_BUF_ERROR means no progress was possible, as when the previous pass filled the buffer
        // exactly, and does not damage the stream.
        if (rc < 0 && rc != Z_BUF_ERROR)
            fail(errorText, rc);
        const uint64_t produced = kBufferSize - m_zstream->avail_out;
        writeOut(m_buffer, produced);
        m_cblockOut += produced;
        m_written += produced;
        if (m_cblockOut != m_zstream->total_out)
            fail("cblock length written differs from compressed length!");
    } while (flush == Z_FINISH ? rc != Z_STREAM_END : m_zstream->avail_out == 0);
    m_cblockIn += m_used;
    m_used = 0;
}

void oaWrite::oaEndCBlock()
{
    if (!m_inCBlock)
        return;
    // Runs even with an empty stage, since the deflate stream still needs its final block.
    deflateStage(Z_FINISH, "oaEndCBlock: zlib error writing CBLOCK data ");
    deflateEnd(m_zstream);
    delete m_zstream;
    m_zstream = nullptr;
    // The state must switch back before the counts are patched: inside a block they would land in
    // the stage, and oaFlush would write nothing.
    m_inCBlock = false;
    m_out = m_buffer;
    m_room = kBufferSize;
    m_countStep = 1;

    fpos_t end;
    if (std::fgetpos(m_file, &end) != 0)
        fail("oaEndCBlock: Unable to get current file pos!");
    if (std::fsetpos(m_file, &m_sizePos) != 0)
        fail("oaEndCBlock: Error setting CBLOCK offset!");
    // The patch overwrites bytes already counted, so it does not add to the count.
    oaWriteExtendedUnsignedInt(unsigned(m_cblockIn));
    // Each count is flushed while the file still stands at the placeholder. The two five-byte
    // fields, uncompressed size first, fill its ten bytes exactly.
    oaFlush();
    m_written -= 5;
    oaWriteExtendedUnsignedInt(unsigned(m_cblockOut));
    oaFlush();
    m_written -= 5;
    // Returns to the end of the compressed data; otherwise the next record would overwrite it.
    if (std::fsetpos(m_file, &end) != 0)
        fail("oaEndCBlock: Error restoring CBLOCK offset!");
}
