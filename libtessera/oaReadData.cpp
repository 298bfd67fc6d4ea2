// The OASIS reader's input: buffers, compressed blocks, primitive decoders,
// the record loop, START and END with table offsets and validation.

#include "oaRead.h"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <sstream>

#include "kiv_strings.h"

namespace {
const int64_t s_fileBufSize = 65536;
const int64_t s_inflatedSize = 4194304;
// Deflate cannot expand one input byte into more than about 1032 bytes.
const uint64_t s_maxInflateRatio = 1040;

// Record ids of each name table (the table's two records), in table order
// cellname, textstring, propname, propstring, layername, xname.
const unsigned s_tableIds[6][2] = {{3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {30, 31}};

struct tableMessages {
    const char* noPos;
    const char* seek;
    const char* badRecord;
    const char* restore;
};
const tableMessages s_tableMessages[6] = {
    {"oaReadCellNameTable: Unable to get current file pos!", "oaReadCellNameTable: Error seeking cellname table offset!",
     "oaReadCellnameTable: Bad record number at file offset ", "oaReadCellNameTable: Unable to restore file pos!"},
    {"oaReadTextStringTable: Unable to get current file pos!", "oaReadTextStringTable: Error seeking text table offset!",
     "oaReadTextStringTable: Bad record number at file offset ", "oaReadTextStringTable: Unable to restore file pos!"},
    {"oaReadPropNameTable: Unable to get current file pos!", "oaReadPropNameTable: Error seeking propname table offset!",
     "oaReadPropNameTable: Bad record number at file offset ", "oaReadPropNameTable: Unable to restore file pos!"},
    {"oaReadPropStringTable: Unable to get current file pos!",
     "oaReadPropStringTable: Error seeking propstring table offset!",
     "oaReadPropStringTable: Bad record number at file offset ", "oaReadPropStringTable: Unable to restore file pos!"},
    {"oaReadLayerNameTable: Unable to get current file pos!", "oaReadLayerNameTable: Error seeking layer table offset!",
     "oaReadLayerNameTable: Bad record number at file offset ", "oaReadLayerNameTable: Unable to restore file pos!"},
    {"oaReadXNameTable: Unable to get current file pos!", "oaReadXNameTable: Error seeking xname table offset!",
     "oaReadXNameTable: Bad record number at file offset ", "oaReadXNameTable: Unable to restore file pos!"},
};

const char* const s_flagMessages[6] = {
    "oaReadTableOffsets: Bad cellname-flag ",   "oaReadTableOffsets: Bad textstring-flag ",
    "oaReadTableOffsets: Bad propname-flag ",   "oaReadTableOffsets: Bad propstring-flag ",
    "oaReadTableOffsets: Bad layername-flag ", "oaReadTableOffsets: Bad xname-flag ",
};

template <class T>
[[noreturn]] void throwWithValue(const char* message, const T& value)
{
    std::ostringstream out;
    out << "oaReadData " << message << " : " << value << "\n";
    throw out.str();
}

bool isPrintable(unsigned char c)
{
    return c >= 0x20 && c <= 0x7e;
}
}  // namespace

oaRead::oaRead()
    : m_fileBuf(new unsigned char[s_fileBufSize]), m_saveBuf(new unsigned char[s_fileBufSize]),
      m_inflated(nullptr), m_window(m_fileBuf), m_polyDX(new int[8192]),
      m_polyDY(new int[8192]), m_polyX(new int[8192]), m_polyY(new int[8192]), m_pathDX(new int[8192]),
      m_pathDY(new int[8192]), m_pathX(new int[8192]), m_pathY(new int[8192])
{
    handler_t* h = m_handlers;
    h[0] = &oaRead::oaPadRecord;
    h[1] = &oaRead::oaStartRecord;
    h[2] = &oaRead::oaEndRecord;
    h[3] = h[4] = &oaRead::oaCellNameRecord;
    h[5] = h[6] = &oaRead::oaTextStringRecord;
    h[7] = h[8] = &oaRead::oaPropNameRecord;
    h[9] = h[10] = &oaRead::oaPropStringRecord;
    h[11] = h[12] = &oaRead::oaLayerNameRecord;
    h[13] = h[14] = &oaRead::oaCellRecord;
    h[15] = h[16] = &oaRead::oaXYRecord;
    h[17] = h[18] = &oaRead::oaPlacementRecord;
    h[19] = &oaRead::oaTextRecord;
    h[20] = &oaRead::oaRectangleRecord;
    h[21] = &oaRead::oaPolygonRecord;
    h[22] = &oaRead::oaPathRecord;
    h[23] = h[24] = h[25] = &oaRead::oaTrapezoidRecord;
    h[26] = &oaRead::oaCTrapezoidRecord;
    h[27] = &oaRead::oaCircleRecord;
    h[28] = h[29] = &oaRead::oaPropertyRecord;
    h[30] = h[31] = &oaRead::oaXNameRecord;
    h[32] = &oaRead::oaXElementRecord;
    h[33] = &oaRead::oaXGeometryRecord;
    h[34] = &oaRead::oaCBlockRecord;
}

oaRead::~oaRead()
{
    oaEndCBlock();
    delete[] m_fileBuf;
    delete[] m_saveBuf;
    delete[] m_inflated;
    for (int* a : {m_polyDX, m_polyDY, m_polyX, m_polyY, m_pathDX, m_pathDY, m_pathX, m_pathY})
        delete[] a;
}

// Default callbacks: nothing.
void oaRead::oaLayerName(const char*, unsigned, unsigned, unsigned, unsigned) {}
void oaRead::oaPlaceCell(const char*, int, int, bool, double, double) {}
void oaRead::oaPlaceArray(const char*, int, int, unsigned, unsigned, unsigned, unsigned, bool, double, double) {}
void oaRead::oaPlaceArray(const char*, int, int, unsigned, unsigned, unsigned, unsigned, unsigned, unsigned, bool,
                          double, double)
{
}
void oaRead::oaText(const char*, unsigned, unsigned, int, int) {}
void oaRead::oaRectangle(unsigned, unsigned, int, int, unsigned, unsigned) {}
void oaRead::oaPolygon(unsigned, unsigned, unsigned, int*, int*) {}
void oaRead::oaPath(unsigned, unsigned, unsigned, int, int, unsigned, int*, int*) {}
void oaRead::oaTrapezoid(unsigned, unsigned, int, int, unsigned, unsigned, int, int, bool) {}
void oaRead::oaCTrapezoid(unsigned, unsigned, int, int, unsigned, unsigned, unsigned) {}
void oaRead::oaCircle(unsigned, unsigned, int, int, unsigned) {}
void oaRead::oaProperty(const char*, oaModalPropList*, bool) {}

// ---- errors

void oaRead::oaThrow(const char* message)
{
    throw std::string(message) + "\n";
}
void oaRead::oaThrow(const char* message, unsigned value) { throwWithValue(message, value); }
void oaRead::oaThrow(const char* message, int value) { throwWithValue(message, value); }
void oaRead::oaThrow(const char* message, unsigned long long value) { throwWithValue(message, value); }
void oaRead::oaThrow(const char* message, long long value) { throwWithValue(message, value); }
void oaRead::oaThrow(const char* message, unsigned long value) { throwWithValue(message, value); }
void oaRead::oaThrow(const char* message, double value) { throwWithValue(message, value); }
void oaRead::oaThrow(const char* message, const char* value) { throwWithValue(message, value ? value : "<null>"); }

// ---- file

FILE* oaRead::oaOpenFile(const char* path)
{
    m_file = path ? std::fopen(path, "rb") : nullptr;
    // A directory opens on Linux but reads nothing: it is no file to read.
    struct stat st;
    if (m_file && fstat(fileno(m_file), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(m_file);
        m_file = nullptr;
    }
    if (!m_file)
        oaThrow("Cannot open file", path ? path : "<null>");
    return m_file;
}

int oaRead::oaCloseFile()
{
    int rc = m_file ? std::fclose(m_file) : EOF;
    m_file = nullptr;
    return rc;
}

uint64_t oaRead::oaGetFileSize()
{
    struct stat st;
    if (!m_file || fstat(fileno(m_file), &st) != 0)
        throw std::string("oaGetFileSize: fstat failed: ") + std::strerror(m_file ? errno : EBADF);
    return static_cast<uint64_t>(st.st_size);
}

// ---- byte input

void oaRead::oaFillBuf()
{
    if (!m_inCBlock) {
        size_t n = std::fread(m_window, 1, static_cast<size_t>(m_size), m_file);
        // A failed read is no end of file: say what the system says.
        if (n == 0 && std::ferror(m_file))
            oaThrow("oaFillBuf: Error reading file", std::strerror(errno));
        if (n == 0)
            oaThrow("End of file encountered during read!");
        m_left = static_cast<int64_t>(n);
        if (m_left < m_size)
            m_size = m_left;
        oaProgress(static_cast<unsigned>(n));
        return;
    }
    unsigned fileBytes = 0;
    for (;;) {
        // A block's records may not read beyond its declared uncompressed count.
        if (m_lastInflate == Z_STREAM_END || m_zstream->total_out >= m_cblockSize)
            oaThrow("oaFillBuf: Reading past the end of CBLOCK data");
        // zlib may still hold output from input it has already consumed (a
        // block that inflates past one window): refill only when compressed
        // bytes remain, and let inflate show whether it can go on without.
        if (m_zstream->avail_in == 0 && m_cblockLeft > 0)
            fileBytes += oaReadCBlockInput();
        uint64_t room = std::min<uint64_t>(s_inflatedSize, m_cblockSize - m_zstream->total_out);
        m_zstream->next_out = m_inflated;
        m_zstream->avail_out = static_cast<uInt>(room);
        int rc = inflate(m_zstream, Z_NO_FLUSH);
        m_lastInflate = rc;
        if (rc == Z_NEED_DICT || (rc < 0 && rc != Z_BUF_ERROR))
            oaThrow("zlib error while reading CBLOCK data ", rc);
        int64_t produced = static_cast<int64_t>(room - m_zstream->avail_out);
        if (produced > 0) {
            m_window = m_inflated;
            m_size = m_left = produced;
            break;
        }
        // No progress at all: with no input left the data ends early (the
        // truncation error); a stream that stalls on input is never retried.
        if (rc == Z_BUF_ERROR) {
            if (m_zstream->avail_in == 0)
                oaReadCBlockInput();
            oaThrow("zlib error while reading CBLOCK data ", rc);
        }
    }
    oaProgress(fileBytes);
}

unsigned oaRead::oaReadCBlockInput()
{
    if (m_cblockLeft <= 0)
        oaThrow("oaReadCBlockInput: CBLOCK data is truncated");
    size_t want = static_cast<size_t>(std::min<int64_t>(m_cblockLeft, s_fileBufSize));
    size_t n = std::fread(m_fileBuf, 1, want, m_file);
    if (n != want)
        oaThrow("oaReadCBlockInput: Error reading CBLOCK data ", static_cast<unsigned long>(n));
    m_zstream->next_in = m_fileBuf;
    m_zstream->avail_in = static_cast<uInt>(n);
    m_cblockLeft -= static_cast<int64_t>(n);
    return static_cast<unsigned>(n);
}

void oaRead::oaEndCBlock()
{
    if (m_zstream) {
        inflateEnd(m_zstream);
        delete m_zstream;
        m_zstream = nullptr;
    }
    m_inCBlock = false;
}

uint64_t oaRead::fileBytesLeft()
{
    // A pipe or terminal has no size: the input then bounds nothing, and
    // counts are checked as their elements arrive.
    const uint64_t unbounded = std::numeric_limits<uint64_t>::max() / 4;
    if (!m_sizeKnown)
        return unbounded;
    long pos = m_file ? std::ftell(m_file) : -1;
    if (pos < 0)
        return unbounded;
    return static_cast<uint64_t>(pos) < m_fileSize ? m_fileSize - static_cast<uint64_t>(pos) : 0;
}

uint64_t oaRead::inputLeft()
{
    uint64_t left = m_left > 0 ? static_cast<uint64_t>(m_left) : 0;
    if (m_inCBlock) {
        // What the block can still inflate to: its declared count, and what
        // the compressed bytes it really has (in the inflater and in the
        // file, whatever the block claims) can expand to.
        uint64_t declared = m_cblockSize - std::min<uint64_t>(m_cblockSize, m_zstream->total_out);
        uint64_t inFile = std::min<uint64_t>(static_cast<uint64_t>(std::max<int64_t>(0, m_cblockLeft)), fileBytesLeft());
        uint64_t compressed = m_zstream->avail_in + inFile;
        return left + std::min(declared, (compressed + 1) * s_maxInflateRatio);
    }
    return left + fileBytesLeft();
}

bool oaRead::inputHolds(uint64_t count)
{
    // ftell costs a system call: ask only when the window alone does not do.
    return count <= static_cast<uint64_t>(std::max<int64_t>(m_left, 0)) || count <= inputLeft();
}

void oaRead::growTable(oaNameTable& table, unsigned index)
{
    // The table keeps far-off reference numbers sparse, so an index sizes
    // nothing; only its upper limit is checked here.
    table.resize(index + 1);
}

// ---- primitive decoders

uint64_t oaRead::readVarint(int& bytes)
{
    uint64_t v = 0;
    int shift = 0;
    unsigned char b;
    bytes = 0;
    do {
        b = oaReadByte();
        if (shift < 64)
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
        shift += 7;
        ++bytes;
    } while (b & 0x80);
    return v;
}

unsigned oaRead::oaReadUnsignedInt()
{
    int bytes;
    uint64_t v = readVarint(bytes);
    if (bytes >= 6 && m_verbose)
        oaWarn("Unsigned int greater than 32 bits!\n");
    return static_cast<uint32_t>(v);
}

int oaRead::oaReadSignedInt()
{
    int bytes;
    uint64_t v = readVarint(bytes);
    if (bytes >= 6 && m_verbose)
        oaWarn("Signed int greater than 32 bits!\n");
    uint32_t magnitude = static_cast<uint32_t>(v >> 1);
    return static_cast<int>((v & 1) ? 0u - magnitude : magnitude);
}

double oaRead::oaReadFloat32()
{
    uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= static_cast<uint32_t>(oaReadByte()) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

double oaRead::oaReadFloat64()
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(oaReadByte()) << (8 * i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double oaRead::readRealOfType(unsigned type, bool zeroDenominatorIsError)
{
    static const char* const zeroMessages[4] = {
        "Denominator is zero for type 2 float!", "Denominator is zero for type 3 float!",
        "Denominator is zero for type 4 float!", "Denominator is zero for type 5 float!"};
    double numerator = 1.0;
    int32_t denominator = 1;
    switch (type) {
    case 0: return static_cast<double>(oaReadUnsignedInt());
    case 1: return -static_cast<double>(oaReadUnsignedInt());
    case 2:
    case 3: denominator = static_cast<int32_t>(oaReadUnsignedInt()); break;
    case 4:
    case 5:
        numerator = static_cast<int32_t>(oaReadUnsignedInt());
        denominator = static_cast<int32_t>(oaReadUnsignedInt());
        break;
    case 6: return oaReadFloat32();
    case 7: return oaReadFloat64();
    default: oaThrow("Unknown float type", type);
    }
    double sign = (type == 3 || type == 5) ? -1.0 : 1.0;
    if (denominator == 0) {
        if (zeroDenominatorIsError)
            oaThrow(zeroMessages[type - 2]);
        if (numerator == 0.0)
            return std::numeric_limits<double>::quiet_NaN();
        return sign * std::copysign(std::numeric_limits<double>::infinity(), numerator);
    }
    return sign * numerator / denominator;
}

double oaRead::oaReadReal()
{
    return readRealOfType(oaReadUnsignedInt(), true);
}

unsigned oaRead::oaReadValidationSignature()
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(oaReadByte()) << (8 * i);
    return v;
}

char* oaRead::readString(int kind)
{
    unsigned length = oaReadUnsignedInt();
    if (kind == kindN && length == 0)
        oaThrow("Zero length string!");
    // Copied window by window, so a length beyond the input fails at its end
    // instead of allocating what the file claims.
    std::string text;
    unsigned need = length;
    while (need > 0) {
        if (m_left <= 0)
            oaFillBuf();
        unsigned take = static_cast<unsigned>(std::min<int64_t>(need, m_left));
        const unsigned char* from = m_window + (m_size - m_left);
        if (kind != kindB && !m_allowNonPrintable)
            for (unsigned i = 0; i < take; ++i)
                if (!isPrintable(from[i]))
                    oaThrow(kind == kindA ? "Non-printable char or space in a-string!"
                                          : "Non-printable char in n-string!");
        text.append(reinterpret_cast<const char*>(from), take);
        m_left -= take;
        m_offset += take;
        need -= take;
    }
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    if (m_caseMode == 1)
        kivToUpper(out);
    else if (m_caseMode == 2)
        kivToLower(out);
    return out;
}

char* oaRead::oaReadaString() { return readString(kindA); }
char* oaRead::oaReadbString() { return readString(kindB); }
char* oaRead::oaReadnString() { return readString(kindN); }

// ---- the run

void oaRead::oaReadHeader()
{
    static const char magic[13] = {'%', 'S', 'E', 'M', 'I', '-', 'O', 'A', 'S', 'I', 'S', '\r', '\n'};
    char got[14];
    for (int i = 0; i < 13; ++i)
        got[i] = static_cast<char>(oaReadByte());
    got[13] = '\0';
    if (std::memcmp(got, magic, 13) != 0)
        oaThrow("oaReadHeader: Bad header in OASIS file", got);
}

void oaRead::oaRun()
{
    // A valid file may still ask for more memory than there is (a compressed
    // block of billions of spaces): the host gets the reader's error and
    // carries on.
    try {
        runRecords();
    } catch (const std::bad_alloc&) {
        oaThrow("oaRun: out of memory");
    }
}

void oaRead::runRecords()
{
    oaStart();
    m_fileSize = oaGetFileSize();
    struct stat st;
    m_sizeKnown = fstat(fileno(m_file), &st) == 0 && S_ISREG(st.st_mode);
    oaReadHeader();
    if (oaReadUnsignedInt() != 1)
        oaThrow("START record missing");
    m_record = 1;
    oaStartRecord();
    m_prevRecord = 1;
    for (;;) {
        // A callback may have stopped the run inside a compressed block,
        // whose rest is then not read: no id may be read behind it.
        if (m_done)
            break;
        m_record = oaReadUnsignedInt();
        if (m_record == 2 || m_done)
            break;
        if (m_record >= 35)
            oaThrow("oaRun: Bad record number at file offset ", static_cast<unsigned long long>(m_offset));
        {
            handler_t handler = m_handlers[m_record];
            (this->*handler)();
        }
        m_prevRecord = m_record;
    }
    if (!m_done)
        oaEndRecord();
    oaEnd();
}

void oaRead::oaStartRecord()
{
    {
        std::unique_ptr<char[]> version(oaReadaString());
        oaVersion(version.get());
    }
    oaUnits(oaReadReal());
    if (oaReadUnsignedInt() == 0) {
        m_offsetsInEnd = false;
        oaReadTableOffsets();
        return;
    }
    m_offsetsInEnd = true;
    if (std::feof(m_file))
        std::rewind(m_file);
    long pos = std::ftell(m_file);
    if (pos < 0)
        oaThrow("oaStartRecord: Unable to get current file pos!");
    int64_t savedSize = m_size;
    int64_t savedLeft = m_left;
    m_left = 0;
    if (std::fseek(m_file, -256, SEEK_END) != 0)
        oaThrow("oaStartRecord: Error seeking end of file!");
    if (oaReadUnsignedInt() != 2)
        oaThrow("oaStartRecord: End record not found after seek!");
    oaReadTableOffsets();
    m_left = 0;
    if (std::fseek(m_file, 0, SEEK_SET) != 0)
        oaThrow("oaStartRecord: Error seeking start of file!");
    m_size = savedSize;
    oaReadUnsignedInt();
    m_left = savedLeft;
    if (std::fseek(m_file, pos, SEEK_SET) != 0)
        oaThrow("oaStartRecord: Unable to restore file pos!");
}

void oaRead::oaReadTableOffsets()
{
    unsigned offsets[6];
    for (int t = 0; t < 6; ++t) {
        unsigned flag = oaReadUnsignedInt();
        offsets[t] = oaReadUnsignedInt();
        if (flag >= 2)
            oaThrow(s_flagMessages[t], flag);
        m_tableFlag[t] = flag;
    }
    m_cellNames.strict = m_tableFlag[tableCellName] != 0;
    m_textStrings.strict = m_tableFlag[tableTextString] != 0;
    m_propNames.strict = m_tableFlag[tablePropName] != 0;
    m_propStrings.strict = m_tableFlag[tablePropString] != 0;
    m_layerNames.strict = m_tableFlag[tableLayerName] != 0;
    m_xNames.strict = m_tableFlag[tableXName] != 0;
    // Cell names last: the other tables may be needed by what the cell-name
    // region holds (properties).
    const int order[6] = {tablePropName, tablePropString, tableTextString, tableLayerName, tableXName, tableCellName};
    unsigned done[6];
    int doneCount = 0;
    for (int t : order) {
        unsigned at = offsets[t];
        // Tables that share one offset share one compressed block, which
        // yields all of their records in one pass; a second pass would
        // report its layer names and properties again.
        if (at == 0 || std::find(done, done + doneCount, at) != done + doneCount)
            continue;
        done[doneCount++] = at;
        switch (t) {
        case tablePropName: oaReadPropNameTable(at); break;
        case tablePropString: oaReadPropStringTable(at); break;
        case tableTextString: oaReadTextStringTable(at); break;
        case tableLayerName: oaReadLayerNameTable(at); break;
        case tableXName: oaReadXNameTable(at); break;
        default: oaReadCellNameTable(at); break;
        }
    }
    m_tablesRead = true;
}

bool oaRead::belongsToTable(int table, unsigned id) const
{
    return id == 0 || id == 28 || id == 34 || id == s_tableIds[table][0] || id == s_tableIds[table][1];
}

void oaRead::readTableAt(int table, unsigned offset)
{
    const tableMessages& msg = s_tableMessages[table];
    std::memcpy(m_saveBuf, m_window, static_cast<size_t>(m_size));
    if (std::feof(m_file))
        std::rewind(m_file);
    long pos = std::ftell(m_file);
    if (pos < 0)
        oaThrow(msg.noPos);
    int64_t savedSize = m_size;
    int64_t savedLeft = m_left;
    unsigned savedRecord = m_record;
    // The body meets the region's name records again; implicit numbers must
    // then start where they start now, not after this pass.
    int savedLastRef[5];
    std::copy(m_lastRef, m_lastRef + 5, savedLastRef);
    m_left = 0;
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0)
        oaThrow(msg.seek);
    m_readingTable = table;
    m_tableEnded = false;
    try {
        // A host that stopped the run may have stopped a block of this
        // region half-way; nothing behind it can be read then.
        while (!m_done) {
            unsigned id = oaReadUnsignedInt();
            if (id >= 35)
                oaThrow(msg.badRecord, static_cast<unsigned long long>(m_offset));
            if (!belongsToTable(table, id))
                break;
            m_record = id;
            {
            handler_t handler = m_handlers[id];
            (this->*handler)();
        }
            if (m_tableEnded)
                break;
        }
    } catch (...) {
        m_readingTable = -1;
        throw;
    }
    m_readingTable = -1;
    // The body meets that block again and must then read on behind it.
    m_tableEnded = false;
    m_record = savedRecord;
    std::copy(savedLastRef, savedLastRef + 5, m_lastRef);
    std::memcpy(m_window, m_saveBuf, static_cast<size_t>(savedSize));
    m_size = savedSize;
    m_left = savedLeft;
    if (std::fseek(m_file, pos, SEEK_SET) != 0)
        oaThrow(msg.restore);
}

void oaRead::oaReadCellNameTable(unsigned offset) { readTableAt(tableCellName, offset); }
void oaRead::oaReadTextStringTable(unsigned offset) { readTableAt(tableTextString, offset); }
void oaRead::oaReadPropNameTable(unsigned offset) { readTableAt(tablePropName, offset); }
void oaRead::oaReadPropStringTable(unsigned offset) { readTableAt(tablePropString, offset); }
void oaRead::oaReadLayerNameTable(unsigned offset) { readTableAt(tableLayerName, offset); }
void oaRead::oaReadXNameTable(unsigned offset) { readTableAt(tableXName, offset); }

void oaRead::oaEndRecord()
{
    if (m_offsetsInEnd)
        for (int t = 0; t < 6; ++t) {
            m_tableFlag[t] = oaReadUnsignedInt();
            oaReadUnsignedInt();
        }
    unsigned padding = oaReadUnsignedInt();
    for (unsigned i = 0; i < padding; ++i)
        oaReadByte();
    unsigned scheme = oaReadUnsignedInt();
    if (scheme == 0)
        return;
    if (scheme > 2)
        oaThrow("oaEndRecord: Invalid validation type", scheme);
    unsigned stored = oaReadValidationSignature();
    oaComputeChecksum();
    unsigned computed = scheme == 1 ? m_crc : static_cast<uint32_t>(m_checksum);
    char text[80];
    if (stored == computed) {
        oaInfo(scheme == 1 ? "CRC validated OK\n" : "Checksum validated OK\n");
    } else {
        std::snprintf(text, sizeof text,
                      scheme == 1 ? "CRC error, expecting %x, got %x\n" : "Checksum error, expecting %x, got %x\n",
                      stored, computed);
        oaError(text);
    }
}

void oaRead::oaComputeChecksum()
{
    uint64_t size = oaGetFileSize();
    uint64_t covered = size >= 4 ? size - 4 : 0;
    m_left = 0;
    m_size = s_fileBufSize;
    m_checksum = 0;
    m_crc = 0;
    if (std::fseek(m_file, 0, SEEK_SET) != 0)
        oaThrow("oaComputeChecksum: Error seeking start of file!");
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t done = 0;
    while (done < covered) {
        size_t n = std::fread(m_fileBuf, 1, s_fileBufSize, m_file);
        if (n == 0)
            oaThrow("oaComputeChecksum: Unexpected end of file!");
        size_t use = static_cast<size_t>(std::min<uint64_t>(n, covered - done));
        for (size_t i = 0; i < use; ++i)
            m_checksum += m_fileBuf[i];
        crc = crc32(crc, m_fileBuf, static_cast<uInt>(use));
        done += use;
    }
    m_crc = static_cast<uint32_t>(crc);
}

// ---- compressed blocks

void oaRead::oaCBlockRecord()
{
    if (m_inCBlock)
        oaThrow("oaCBlockRecord: Nested CBLOCK found");
    if (oaReadUnsignedInt() != 0)
        oaThrow("Only RFC1951 compression supported for CBLOCK!");
    m_cblockSize = oaReadUnsignedInt();
    m_cblockLeft = oaReadUnsignedInt();
    int64_t savedSize = m_size;
    int64_t savedLeft = m_left;
    int64_t compressed = m_cblockLeft;
    // The inflate window is made for the first block and kept: a file
    // without compressed blocks never needs its 4 MiB.
    if (!m_inflated)
        m_inflated = new unsigned char[s_inflatedSize];
    m_zstream = new z_stream();
    if (inflateInit2(m_zstream, -15) != Z_OK) {
        delete m_zstream;
        m_zstream = nullptr;
        oaThrow("oaCBlockRecord: Error initialising zlib");
    }
    m_inCBlock = true;
    m_lastInflate = 0;
    int64_t inWindow = std::min<int64_t>(m_cblockLeft, std::max<int64_t>(m_left, 0));
    m_zstream->next_in = m_window + (m_size - m_left);
    m_zstream->avail_in = static_cast<uInt>(inWindow);
    m_cblockLeft -= inWindow;
    m_size = m_left = 0;
    try {
        readCBlockRecords();
    } catch (...) {
        oaEndCBlock();
        m_window = m_fileBuf;
        throw;
    }
    oaEndCBlock();
    m_window = m_fileBuf;
    m_size = savedSize;
    m_record = 34;
    if (m_tableEnded) {
        // The table reader restores the window and the file position itself.
        m_left = 0;
        return;
    }
    m_left = savedLeft - compressed > 0 ? savedLeft - compressed : 0;
}

void oaRead::readCBlockRecords()
{
    // A host that stops the run (oaSetDone) stops it inside a block too: a
    // block of a few kilobytes can expand to billions of elements.
    while (!m_done && (m_left > 0 || m_zstream->total_out < m_cblockSize)) {
        unsigned id = oaReadUnsignedInt();
        if (id >= 35)
            oaThrow("oaCBlockRecord: Bad record number at file offset ", static_cast<unsigned long long>(m_offset));
        if (id == 34)
            oaThrow("oaCBlockRecord: Nested CBLOCK found");
        // START and END reposition the file; inside a block they can only
        // come from a broken file.
        if (id == 1 || id == 2)
            oaThrow("oaCBlockRecord: START or END record inside CBLOCK");
        if (m_readingTable >= 0) {
            // A block in a table region may hold several tables; the first
            // record that is no name record ends the table being read.
            bool nameRecord = id == 0 || (id >= 3 && id <= 12) || id == 28 || id == 30 || id == 31;
            if (!nameRecord) {
                m_tableEnded = true;
                return;
            }
        }
        m_record = id;
        {
            handler_t handler = m_handlers[id];
            (this->*handler)();
        }
        m_prevRecord = id;
    }
    if (m_done)
        return;
    unsigned char one;
    while (m_lastInflate != Z_STREAM_END) {
        if (m_zstream->avail_in == 0 && m_cblockLeft > 0)
            oaReadCBlockInput();
        m_zstream->next_out = &one;
        m_zstream->avail_out = 1;
        int rc = inflate(m_zstream, Z_NO_FLUSH);
        m_lastInflate = rc;
        if (rc == Z_NEED_DICT || (rc < 0 && rc != Z_BUF_ERROR))
            oaThrow("oaCBlockRecord: zlib stream error ", rc);
        if (m_zstream->avail_out == 0)
            oaThrow("oaCBlockRecord: CBLOCK holds more than its uncompressed byte count ",
                    static_cast<unsigned long long>(m_cblockSize));
        // No progress: the stream needs bytes the block does not have.
        if (rc == Z_BUF_ERROR) {
            if (m_zstream->avail_in == 0)
                oaReadCBlockInput();
            oaThrow("oaCBlockRecord: zlib stream error ", rc);
        }
    }
    if (m_cblockLeft > 0 && std::fseek(m_file, static_cast<long>(m_cblockLeft), SEEK_CUR) != 0)
        oaThrow("oaCBlockRecord: Error seeking past CBLOCK data");
}

void oaRead::oaXElementRecord()
{
    oaThrow("XELEMENT record currently unsupported!");
}

void oaRead::oaXGeometryRecord()
{
    oaThrow("XGEOMETRY record currently unsupported!");
}
