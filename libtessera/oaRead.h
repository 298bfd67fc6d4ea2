#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "oaModal.h"
#include "oaModalPropList.h"
#include "oaModalRepetition.h"
#include "oaNameTable.h"

struct z_stream_s;

// Reader of OASIS stream files. A host derives from it, overrides the
// callbacks it needs, opens a file with oaOpenFile, calls oaRun once and
// closes the file with oaCloseFile. The reader decodes records, keeps the
// modal state and the name tables, expands repetitions and makes one callback
// per element. Strings and arrays handed to a callback belong to the reader
// and are valid only during the call.
//
// Errors are thrown as std::string: a message alone ("text\n") or
// "oaReadData text : value\n"; a run that runs out of memory, in the reader
// or in a callback, ends with "oaRun: out of memory\n". A broken file gives
// an error, never more work or memory than its own bytes can justify: counts
// are checked against the input left where that is known (inside a
// compressed block, what the block can still inflate to), and lists and
// tables grow as their entries arrive, never by a claimed count. One reader,
// one thread.
class oaRead {
public:
    oaRead();
    virtual ~oaRead();
    oaRead(const oaRead&) = delete;
    oaRead& operator=(const oaRead&) = delete;

    // Callbacks; every default does nothing.
    virtual void oaStart() {}
    virtual void oaProgress(unsigned bytes) { (void)bytes; }
    virtual void oaVersion(const char* version) { (void)version; }
    virtual void oaUnits(double unit) { (void)unit; }
    virtual void oaLayerName(const char* name, unsigned layerMin, unsigned layerMax, unsigned datatypeMin,
                             unsigned datatypeMax);
    virtual void oaBeginCell(const char* name) { (void)name; }
    virtual void oaPlaceCell(const char* cell, int x, int y, bool mirror, double angle, double mag);
    virtual void oaPlaceArray(const char* cell, int x, int y, unsigned columns, unsigned rows, unsigned xSpace,
                              unsigned ySpace, bool mirror, double angle, double mag);
    virtual void oaPlaceArray(const char* cell, int x, int y, unsigned columns, unsigned rows, unsigned colStepX,
                              unsigned rowStepY, unsigned rowStepX, unsigned colStepY, bool mirror, double angle,
                              double mag);
    virtual void oaText(const char* text, unsigned textlayer, unsigned texttype, int x, int y);
    virtual void oaRectangle(unsigned layer, unsigned datatype, int x, int y, unsigned width, unsigned height);
    virtual void oaPolygon(unsigned layer, unsigned datatype, unsigned n, int* x, int* y);
    virtual void oaPath(unsigned layer, unsigned datatype, unsigned halfwidth, int startExt, int endExt, unsigned n,
                        int* x, int* y);
    virtual void oaTrapezoid(unsigned layer, unsigned datatype, int x, int y, unsigned width, unsigned height,
                             int deltaA, int deltaB, bool vertical);
    virtual void oaCTrapezoid(unsigned layer, unsigned datatype, int x, int y, unsigned width, unsigned height,
                              unsigned type);
    virtual void oaCircle(unsigned layer, unsigned datatype, int x, int y, unsigned radius);
    virtual void oaProperty(const char* name, oaModalPropList* values, bool standard);
    virtual void oaInfo(const char* message) { (void)message; }
    virtual void oaWarn(const char* message) { (void)message; }
    virtual void oaError(const char* message) { (void)message; }
    virtual void oaEnd() {}

    // Opens path for binary reading; an earlier file is not closed.
    FILE* oaOpenFile(const char* path);
    int oaCloseFile();
    void oaRun();
    void oaSetDone(bool done) { m_done = done; }
    void oaVerbose(bool on) { m_verbose = on; }
    bool isVerbose() const { return m_verbose; }
    void oaSetReportDubiousData(bool on) { m_reportDubious = on; }
    bool oaReportDubiousData() const { return m_reportDubious; }
    void oaAllowNonPrtChr(bool on) { m_allowNonPrintable = on; }
    void oaSetCaseSens(unsigned mode) { m_caseMode = mode; }
    uint64_t oaGetFileSize();

    // Byte input and primitive decoders.
    unsigned char oaReadByte()
    {
        if (m_left <= 0)
            oaFillBuf();
        ++m_offset;
        return m_window[m_size - m_left--];
    }
    unsigned oaReadUnsignedInt();
    int oaReadSignedInt();
    double oaReadReal();
    double oaReadFloat32();
    double oaReadFloat64();
    // New NUL-terminated strings in array storage; the caller owns them.
    char* oaReadaString();
    char* oaReadbString();
    char* oaReadnString();
    unsigned oaReadValidationSignature();
    void oaFillBuf();
    unsigned oaReadCBlockInput();
    void oaEndCBlock();
    void oaComputeChecksum();
    void oaReadHeader();
    void oaReadTableOffsets();
    void oaReadCellNameTable(unsigned offset);
    void oaReadTextStringTable(unsigned offset);
    void oaReadPropNameTable(unsigned offset);
    void oaReadPropStringTable(unsigned offset);
    void oaReadLayerNameTable(unsigned offset);
    void oaReadXNameTable(unsigned offset);

    // Record handlers, one per record id.
    void oaPadRecord() {}
    void oaStartRecord();
    void oaEndRecord();
    void oaCellNameRecord();
    void oaTextStringRecord();
    void oaPropNameRecord();
    void oaPropStringRecord();
    void oaLayerNameRecord();
    void oaCellRecord();
    void oaXYRecord();
    void oaPlacementRecord();
    void oaTextRecord();
    void oaRectangleRecord();
    void oaPolygonRecord();
    void oaPathRecord();
    void oaTrapezoidRecord();
    void oaCTrapezoidRecord();
    void oaCircleRecord();
    void oaPropertyRecord();
    void oaXNameRecord();
    void oaXElementRecord();
    void oaXGeometryRecord();
    void oaCBlockRecord();

    // Elements, point lists and repetitions.
    void oaProcessOneElement(int dx, int dy);
    unsigned oaReadPolyPointList();
    unsigned oaReadPathPointList();
    void oaReadPolyPointList0();
    void oaReadPolyPointList1();
    void oaReadPolyPointList2();
    void oaReadPolyPointList3();
    void oaReadPolyPointList4();
    void oaReadPolyPointList5();
    void oaReadPathPointList0();
    void oaReadPathPointList1();
    void oaReadPathPointList2();
    void oaReadPathPointList3();
    void oaReadPathPointList4();
    void oaReadPathPointList5();
    void oaRead1Delta(int& d);
    void oaRead2Delta(int& dx, int& dy);
    void oaRead3Delta(int& dx, int& dy);
    void oaReadGDelta(int& dx, int& dy);
    void allocPoly(unsigned n);
    void allocPath(unsigned n);

    void oaReadRepetition();
    void oaReadRepetition1();
    void oaReadRepetition2();
    void oaReadRepetition3();
    void oaReadRepetition4();
    void oaReadRepetition5();
    void oaReadRepetition6();
    void oaReadRepetition7();
    void oaReadRepetition8();
    void oaReadRepetition9();
    void oaReadRepetition10();
    void oaReadRepetition11();
    void oaProcessRepetition();
    void oaProcessRepetition1();
    void oaProcessRepetition2();
    void oaProcessRepetition3();
    void oaProcessRepetition4();
    void oaProcessRepetition5();
    void oaProcessRepetition6();
    void oaProcessRepetition7();
    void oaProcessRepetition8();
    void oaProcessRepetition9();
    void oaProcessRepetition10();
    void oaProcessRepetition11();

    [[noreturn]] void oaThrow(const char* message);
    [[noreturn]] void oaThrow(const char* message, unsigned value);
    [[noreturn]] void oaThrow(const char* message, int value);
    [[noreturn]] void oaThrow(const char* message, unsigned long long value);
    [[noreturn]] void oaThrow(const char* message, long long value);
    [[noreturn]] void oaThrow(const char* message, unsigned long value);
    [[noreturn]] void oaThrow(const char* message, double value);
    [[noreturn]] void oaThrow(const char* message, const char* value);

protected:
    using handler_t = void (oaRead::*)();
    enum { tableCellName, tableTextString, tablePropName, tablePropString, tableLayerName, tableXName };
    // Which characters a string may hold: a-string, b-string, name (n-string).
    enum { kindA, kindB, kindN };

    void runRecords();
    uint64_t readVarint(int& bytes);
    char* readString(int kind);
    double readRealOfType(unsigned type, bool zeroDenominatorIsError);
    uint64_t fileBytesLeft();  // file bytes not yet read into a buffer
    uint64_t inputLeft();
    bool inputHolds(uint64_t count);  // count bytes may still come
    void growTable(oaNameTable& table, unsigned index);
    void readTableAt(int table, unsigned offset);
    bool belongsToTable(int table, unsigned id) const;
    void readNameRecord(oaNameTable& table, int counter, int kind, const char* inUseMessage);
    void readCoordinate(oaModalSignedInt& v);
    void readLayerAndDatatype(unsigned info);
    void finishGeometry(unsigned info);
    void readCBlockRecords();
    unsigned readRepetitionDimension(bool holdsArray);
    unsigned readRepetitionGrid();
    void readSpaces(unsigned dim);
    void readDisplacements(unsigned dim);
    void processSpaces(unsigned dim, unsigned grid, bool alongX);
    void processDisplacements(unsigned grid);
    void readDeltas(unsigned type, unsigned count, bool polygon);
    unsigned readPointList(bool polygon);
    void readInterval(unsigned& lo, unsigned& hi, const char* message);
    void placeAt(int dx, int dy);
    void buildVertices(int x, int y, unsigned n, const int* dx, const int* dy, int* vx, int* vy);

    // Input.
    FILE* m_file = nullptr;
    unsigned char* m_fileBuf;
    unsigned char* m_saveBuf;
    unsigned char* m_inflated;  // made by the first CBLOCK
    unsigned char* m_window;
    int64_t m_size = 65536;
    int64_t m_left = 0;
    uint64_t m_offset = 0;
    uint64_t m_fileSize = 0;
    bool m_sizeKnown = false;  // a regular file: its size bounds what can follow
    z_stream_s* m_zstream = nullptr;
    bool m_inCBlock = false;
    uint64_t m_cblockSize = 0;
    int64_t m_cblockLeft = 0;
    int m_lastInflate = 0;

    // Switches.
    bool m_allowNonPrintable = false;
    unsigned m_caseMode = 0;
    bool m_done = false;
    bool m_verbose = false;
    bool m_reportDubious = false;

    // Records and tables.
    handler_t m_handlers[35];
    unsigned m_record = 0;
    unsigned m_prevRecord = 0;
    bool m_tablesRead = false;
    bool m_offsetsInEnd = false;
    unsigned m_tableFlag[6] = {0, 0, 0, 0, 0, 0};
    uint64_t m_checksum = 0;
    uint32_t m_crc = 0;
    int m_readingTable = -1;     // the table being read at its offset, or -1
    bool m_tableEnded = false;   // a CBLOCK met a record that ends that table

    oaNameTable m_cellNames, m_textStrings, m_propNames, m_propStrings, m_layerNames, m_xNames;
    int m_lastRef[5] = {-1, -1, -1, -1, -1};  // cellname, textstring, propname, propstring, xname
    unsigned m_cellRef = 0;
    std::string m_cellName;
    bool m_inCell = false;
    bool m_xyRelative = false;
    double m_mag = 1.0;
    double m_angle = 0.0;
    bool m_mirror = false;

    // Point lists: deltas as read, vertices handed to the callbacks.
    unsigned m_polyType = 0;
    unsigned m_polyCount = 0;
    bool m_polyDefined = false;
    unsigned m_pathType = 0;
    unsigned m_pathCount = 0;
    bool m_pathDefined = false;
    unsigned m_polyCap = 8192;
    unsigned m_pathCap = 8192;
    int* m_polyDX;
    int* m_polyDY;
    int* m_polyX;
    int* m_polyY;
    int* m_pathDX;
    int* m_pathDY;
    int* m_pathX;
    int* m_pathY;
    int m_deltaA = 0;
    int m_deltaB = 0;
    bool m_vertical = false;

    // Modal variables.
    oaModalRepetition m_repetition;
    oaModalSignedInt m_placementX, m_placementY;
    oaModalString m_placementCell;
    oaModalUnsignedInt m_layer, m_datatype, m_textlayer, m_texttype;
    oaModalSignedInt m_textX, m_textY;
    oaModalString m_textString;
    oaModalSignedInt m_geometryX, m_geometryY, m_geometryW, m_geometryH;
    oaModalUnsignedInt m_pathHalfwidth;
    oaModalSignedInt m_pathStartExt, m_pathEndExt;
    oaModalUnsignedInt m_ctrapezoidType, m_circleRadius;
    oaModalString m_lastPropName;
    oaModalPropList m_lastValueList;
};
