#pragma once

#include <cstdint>
#include <cstdio>

typedef struct z_stream_s z_stream;

// Writes an OASIS stream file record by record. The caller opens a file and
// calls one member per record or per primitive field, in file order; the
// writer keeps no layout model, no name tables and no modal state. It decides
// only the point-list encoding of polygons and paths, where the first offset of
// each name table goes, the fixed 256-byte END record and the packing of
// compressed blocks. Errors are thrown as std::string. One object writes one
// file and belongs to one thread.
class oaWrite {
public:
    static constexpr unsigned kBufferSize = 262144;
    static constexpr unsigned kStageSize = 65536;

    oaWrite();
    // Ends an open compressed block, flushes what is buffered and closes the
    // file, so nothing already handed over is lost; a failure here is printed
    // on the standard error stream since a destructor cannot throw.
    ~oaWrite();

    oaWrite(const oaWrite&) = delete;
    oaWrite& operator=(const oaWrite&) = delete;

    // Set before START: the six table offsets go into END instead of START.
    bool m_tableOffsetsInEnd = false;

    // Lifecycle and settings.
    FILE* oaOpenFile(const char* path);
    // Ends an open compressed block and writes out the buffer before closing.
    void oaCloseFile();
    // Writes the buffer to the file; the byte count written. Inside a
    // compressed block there is nothing to hand over yet, so it writes nothing.
    uint64_t oaFlush();
    void oaAllowNonPrtChr(bool allow) { m_allowNonPrintable = allow; }
    void oaSetReportDubiousData(bool report) { m_reportDubious = report; }
    bool oaReportDubiousData() const { return m_reportDubious; }

    // Primitives. Every byte goes through oaWriteByte.
    void oaWriteByte(unsigned char b)
    {
        if (m_used < m_room) {
            m_out[m_used++] = b;
            m_written += m_countStep;
        } else {
            writeByteSlow(b);
        }
    }
    unsigned oaWriteUnsignedInt(unsigned v) { return writeVarint(v); }
    unsigned oaWriteExtendedUnsignedInt(unsigned v);
    unsigned oaWriteSignedInt(int v);
    void oaWriteFloat32(float v);
    void oaWriteFloat64(double v);
    void oaWritebString(const char* s);
    void oaWriteaString(const char* s);
    void oaWritenString(const char* s);
    void oaWrite1Delta(int d) { oaWriteSignedInt(d); }
    void oaWrite2Delta(int dx, int dy);
    void oaWrite3Delta(int dx, int dy);
    void oaWriteGDelta(int dx, int dy);

    // Point lists. d holds the alternating 1-deltas in d[1] onwards.
    void oaWritePointList0(unsigned n, int* d) { writePolyDeltaList(0, n, d); }
    void oaWritePointList1(unsigned n, int* d) { writePolyDeltaList(1, n, d); }
    void oaWritePathPointList0(unsigned n, int* d) { writePathDeltaList(0, n, d); }
    void oaWritePathPointList1(unsigned n, int* d) { writePathDeltaList(1, n, d); }
    void oaWritePointList2(unsigned n, int* x, int* y) { writeVectorList(2, n, x, y); }
    void oaWritePointList3(unsigned n, int* x, int* y) { writeVectorList(3, n, x, y); }
    void oaWritePointList4(unsigned n, int* x, int* y) { writeVectorList(4, n, x, y); }
    void oaWritePointList5(unsigned n, int* x, int* y);
    // The most compact point-list type for a closed polygon or an open path
    // of n vertices (the bool is not used).
    unsigned oaPolyPointListType(unsigned& n, int* x, int* y, bool);
    unsigned oaPathPointListType(unsigned& n, int* x, int* y, bool);

    // Repetitions, written after a record whose repetition bit the caller set.
    // Dimensions are element counts (at least 2); spaces and grids unsigned,
    // displacements signed. Spaces and displacements must be multiples of a grid.
    void oaWriteRepetition1(unsigned nx, unsigned ny, unsigned sx, unsigned sy);
    void oaWriteRepetition2(unsigned n, unsigned s) { writeUniformRepetition(2, n, s); }
    void oaWriteRepetition3(unsigned n, unsigned s) { writeUniformRepetition(3, n, s); }
    void oaWriteRepetition4(unsigned n, unsigned* s) { writeSpaceRepetition(4, n, 1, s); }
    void oaWriteRepetition5(unsigned n, unsigned grid, unsigned* s) { writeSpaceRepetition(5, n, grid, s); }
    void oaWriteRepetition6(unsigned n, unsigned* s) { writeSpaceRepetition(6, n, 1, s); }
    void oaWriteRepetition7(unsigned n, unsigned grid, unsigned* s) { writeSpaceRepetition(7, n, grid, s); }
    void oaWriteRepetition8(unsigned n, unsigned m, int ndx, int ndy, int mdx, int mdy);
    void oaWriteRepetition9(unsigned n, int dx, int dy);
    void oaWriteRepetition10(unsigned n, int* x, int* y) { writeDisplacementRepetition(10, n, 1, x, y); }
    void oaWriteRepetition11(unsigned n, unsigned grid, int* x, int* y) { writeDisplacementRepetition(11, n, grid, x, y); }

    // Records. The id-only forms leave the fields to the caller's primitives.
    void oaWriteHeader();
    void oaWriteStartRecord(double unit);
    // Always 256 bytes; ends with a flush.
    void oaWriteEndRecord();
    void oaWriteImplicitCellNameRecord();
    void oaWriteCellNameRecord();
    void oaWriteImplicitCellRefRecord(const char* name);
    void oaWriteCellRefRecord(const char* name, unsigned ref);
    void oaWriteImplicitTextStringRecord();
    void oaWriteTextStringRecord();
    void oaWriteImplicitTextRefRecord(const char* s);
    void oaWriteTextRefRecord(const char* s, unsigned ref);
    void oaWriteImplicitPropNameRecord();
    void oaWritePropNameRecord();
    void oaWriteImplicitPropRefRecord(const char* s);
    void oaWritePropRefRecord(const char* s, unsigned ref);
    void oaWriteImplicitPropStringRecord();
    void oaWritePropStringRecord();
    void oaWriteImplicitPropStringRefRecord(const char* s);
    void oaWritePropStringRefRecord(const char* s, unsigned ref);
    void oaWriteLayerNameRecord();
    void oaWriteLayer(const char* name, unsigned short layer, unsigned short datatype);
    void oaWriteCellRecord(unsigned ref);
    void oaWriteXYMode(bool relative);
    void oaWritePlacementRecord(unsigned char info, unsigned ref, int x, int y, char* name);
    void oaWritePlacementRecord(unsigned char info, unsigned ref, int x, int y, double angle, double mag,
                                char* name);
    void oaWriteTextRecord(unsigned char info, unsigned ref, unsigned textlayer, unsigned texttype, int x, int y);
    void oaWriteRectangleRecord(unsigned char info, unsigned layer, unsigned datatype, int x, int y, unsigned w,
                                unsigned h);
    void oaWriteSquareRecord(unsigned char info, unsigned layer, unsigned datatype, int x, int y, unsigned w);
    void oaWritePolygonRecord(unsigned char info, unsigned layer, unsigned datatype, unsigned n, int* x, int* y);
    void oaWritePathRecord(unsigned char info, unsigned layer, unsigned datatype, unsigned halfwidth, int startExt,
                           int endExt, unsigned n, int* x, int* y);
    void oaWritePropertyRecord(unsigned char info, unsigned ref, const char* s);
    void oaWritePropertyRecord(unsigned char info, unsigned ref, unsigned v);
    // The five values of the standard bounding-box property: flags, x, y, width, height.
    void oaWritePropertyRecord(unsigned char info, unsigned ref, unsigned count, int* v);
    void oaWritePropertyRefRecord(unsigned char info, unsigned ref, unsigned sref);
    void oaWriteXNameRecord();
    void oaStartCBlock();
    void oaEndCBlock();

private:
    enum Table { kCellName, kTextString, kPropName, kPropString, kLayerName, kXName, kTables };

    void writeByteSlow(unsigned char b);
    unsigned writeVarint(uint64_t v);
    void writeOut(const unsigned char* data, uint64_t n);
    void deflateStage(int flush, const char* errorText);
    void noteTableStart(Table t);
    void writeNameId(Table t, unsigned id);
    void writeNameRecord(Table t, unsigned id, const char* name);
    void writePlacementHead(unsigned id, unsigned char info, unsigned ref, const char* name);
    void writeBoxRecord(unsigned char info, unsigned layer, unsigned datatype, int x, int y, unsigned w, unsigned h);
    void checkString(const char* s, const char* errorText) const;
    void writeRawString(const char* s);
    void writePolyDeltaList(unsigned type, unsigned n, const int* d);
    void writePathDeltaList(unsigned type, unsigned n, const int* d);
    void writeVectorList(unsigned type, unsigned n, const int* x, const int* y);
    void writePointList(bool polygon, unsigned n, int* x, int* y);
    void writeUniformRepetition(unsigned type, unsigned n, unsigned s);
    void writeSpaceRepetition(unsigned type, unsigned n, unsigned grid, const unsigned* s);
    void writeDisplacementRepetition(unsigned type, unsigned n, unsigned grid, const int* x, const int* y);
    void checkPropertyInfo(unsigned char info, const char* errorText) const;
    void writePropertyHead(unsigned char info, unsigned ref);
    void finishOnClose();

    FILE* m_file = nullptr;
    unsigned char* m_buffer = nullptr;
    uint64_t m_used = 0;
    uint64_t m_written = 0;
    unsigned char* m_stage = nullptr;
    bool m_inCBlock = false;
    z_stream* m_zstream = nullptr;
    fpos_t m_sizePos{};
    uint64_t m_cblockIn = 0;
    uint64_t m_cblockOut = 0;
    // File offset of the open CBLOCK's id: a name table starting inside the
    // block is found through the block that holds it.
    uint64_t m_cblockStart = 0;
    // Where oaWriteByte puts the next byte: the buffer outside a compressed
    // block, the stage inside one, whose bytes are not yet file bytes.
    unsigned char* m_out = nullptr;
    uint64_t m_room = 0;
    uint64_t m_countStep = 1;
    bool m_reportDubious = false;
    bool m_allowNonPrintable = false;
    // Full file offsets: a table that starts beyond 4 GiB must still be found.
    uint64_t m_firstOffset[kTables] = {};
};
