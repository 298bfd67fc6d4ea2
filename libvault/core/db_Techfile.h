#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db_Layer.h"
#include "db_Names.h"
#include "db_TechStyles.h"
#include "kiv_hashtableimpl.h"

namespace cdb {

class library;

// The technology of one library: a fixed table of 4096 layer records indexed
// by layer number (0-4054 the technology's own layers, 4055-4095 system layers
// with fixed names), the stacking-order table, the design rules and routing
// attributes kept in the records, the stipple and line-style lists and the
// display packets.
//
// Layer numbers are tested as unsigned 16-bit values: a negative or too large
// number gives the operation's default or does nothing, and never reaches
// outside the table. The owning library is set by the library; the technology
// renumbers and reorders the library's layer users through it. One thread at
// a time.
class techFile {
public:
    static constexpr int numLayers = 4096;
    static constexpr int numUserLayers = 4055;
    static constexpr short firstSystemLayer = 4055;
    static constexpr short lastUserLayer = 4054;
    static constexpr int stippleBytes = 128;

    static int m_Y_STIPPLE_BITS;
    static int m_X_STIPPLE_BYTES;

    techFile();
    ~techFile();
    techFile(const techFile&) = delete;
    techFile& operator=(const techFile&) = delete;

    static bool inRange(short layer) { return uint16_t(layer) < numLayers; }

    void lib(library* l) { m_lib = l; }
    library* lib() const { return m_lib; }

    // A number outside the table throws rather than reaching past it.
    Layer& layerTable(short layer);
    void setLayerTable(short layer, const Layer& from);

    void setCurrentLayer(short layer);
    short getCurrentLayer() const { return m_currentLayer; }

    // Names and purposes.
    const char* getLayerName(short layer, bool force) const;
    const char* getLayerPurpose(short layer, bool force) const;
    // "name purpose" as a new[] string owned by the caller, for an
    // out-of-range layer too (then "unknown").
    char* getLayerPurposePair(short layer) const;
    void setLayerName(short layer, const char* name);
    void setLayerPurpose(short layer, const char* purpose);
    short getLayerNum(const char* name, const char* purpose, bool warn);
    short createLayer(const char* name, const char* purpose, bool info);
    short getNextFreeSlot();
    bool deleteLayer(short layer);

    // Stream numbers.
    void setLayerGdsLayer(short layer, short gds);
    void setLayerDataType(short layer, short datatype);
    short getLayerGdsLayer(short layer) const;
    short getLayerDataType(short layer) const;
    void addLayerGDSPair(short layer, const std::pair<short, short>& p);
    void addLayerGDSPair(short layer, short gds, short datatype);
    std::vector<std::pair<int16_t, int16_t>>* getLayerGDSPair(short layer);
    void clearLayerGDSPairs(short layer);
    short getLayerNum(short gds, short datatype, bool create, bool warn);

    // Order, mask number and function.
    unsigned short getLayerOrder(short layer);
    short getLayerByOrder(unsigned short position) const;
    void changeLayerOrder(short a, short b);
    // Moves a layer to a free stacking position: what a stored technology
    // does for a layer it lists, whose position is its place in the list.
    // False, changing nothing, when the position holds another layer.
    bool setLayerOrderPosition(short layer, unsigned short position);
    void setMaskNum(short layer, int mask);
    int maskNum(short layer) const;
    void setLayerType(short layer, lyrType type);
    lyrType getLayerType(short layer) const;
    const char* getLayerTypeAsStr(short layer) const;
    int getSize() const;

    // Rules: single-layer values (0 out of range).
    void setLayerWidth(short layer, int v);
    int getLayerWidth(short layer) const;
    int getLayerWidth(const char* name, const char* purpose);
    void setLayerDiagWidth(short layer, int v);
    int getLayerDiagWidth(short layer) const;
    int getLayerDiagWidth(const char* name, const char* purpose);
    void setLayerWrongWayWidth(short layer, int v);
    int getLayerWrongWayWidth(short layer) const;
    int getLayerWrongWayWidth(const char* name, const char* purpose);
    void setLayerSpacing(short layer, int v);
    int getLayerSpacing(short layer) const;
    int getLayerSpacing(const char* name, const char* purpose);
    void setLayerDiagSpacing(short layer, int v);
    int getLayerDiagSpacing(short layer) const;
    int getLayerDiagSpacing(const char* name, const char* purpose);
    void setLayerArea(short layer, int v);
    int getLayerArea(short layer) const;
    int getLayerArea(const char* name, const char* purpose);
    void setLayerHoleArea(short layer, int v);
    int getLayerHoleArea(short layer) const;
    int getLayerHoleArea(const char* name, const char* purpose);
    void setLayerPitch(short layer, int v);
    int getLayerPitch(short layer) const;
    void setLayerOffset(short layer, int v);
    int getLayerOffset(short layer) const;
    void setLayerDir(short layer, db_RouteDir dir);
    db_RouteDir getLayerDir(short layer) const;
    const char* getLayerDirAsStr(short layer) const;
    void setLayerResistance(short layer, double v);
    double getLayerResistance(short layer) const;
    void setLayerAreaCap(short layer, double v);
    double getLayerAreaCap(short layer) const;
    void setLayerEdgeCap(short layer, double v);
    double getLayerEdgeCap(short layer) const;
    void setLayerEolSpacing(short layer, int space, int width, int within);
    int getLayerEolSpace(short layer) const;
    int getLayerEolWidth(short layer) const;
    int getLayerEolWithin(short layer) const;

    // Width by parallel-run-length spacing table.
    bool setLayerSpacingTable(short layer, const std::vector<int>& lengths,
                              const std::vector<int>& widths, const std::vector<int>& spaces);
    void clearLayerSpacingTable(short layer);
    int getLayerSpacingTableNumLengths(short layer) const;
    int getLayerSpacingTableNumWidths(short layer) const;
    int getLayerSpacingTableLength(short layer, int i) const;
    int getLayerSpacingTableWidth(short layer, int i) const;
    int getLayerSpacingTableSpace(short layer, int w, int l) const;
    int getLayerTableSpacing(short layer, int width, int length) const;

    // Two-layer rules, kept on the first layer.
    void set2LayerSpacing(short a, short b, int value, bool mirrored);
    int get2LayerSpacing(short a, short b) const;
    int get2LayerSpacing(const char* nameA, const char* purposeA, const char* nameB,
                         const char* purposeB);
    std::vector<techRule> layerSpacingRules(short layer) const;
    void setLayerEnc(short a, short b, int value, bool mirrored);
    int getLayerEnc(short a, short b) const;
    int getLayerEnc(const char* nameA, const char* purposeA, const char* nameB,
                    const char* purposeB);
    std::vector<techRule> enclosureRules(short layer) const;
    void setLayerExt(short a, short b, int value, bool mirrored);
    int getLayerExt(short a, short b) const;
    int getLayerExt(const char* nameA, const char* purposeA, const char* nameB,
                    const char* purposeB);
    std::vector<techRule> extensionRules(short layer) const;
    void setLayerOvlp(short a, short b, int value, bool mirrored);
    int getLayerOvlp(short a, short b) const;
    int getLayerOvlp(const char* nameA, const char* purposeA, const char* nameB,
                     const char* purposeB);
    std::vector<techRule> overlapRules(short layer) const;
    void clearTwoLayerRules();

    // Next routing layer above or below through a cut layer; -1 for none.
    short getLayerUp(short layer) const;
    short getLayerDown(short layer) const;

    // Connectivity entries, in insertion order without duplicates.
    connectLayer& addConnLayer(connectLayer& c);
    int getNumConnLayers() const { return int(m_connLayers.size()); }
    int getTotalConnLayers() const;
    // Null for an index outside the entries.
    connectLayer* getConnLayer(int i);
    void clearConnLayers()
    {
        m_connLayers.clear();
        m_connIndex.clear();
        m_connIndexed = 0;
    }

    // Display: colour, pen and brush.
    void color(short layer, QColor c);
    QColor color(short layer) const;
    void setPen(short layer, QPen* pen);
    void setBrush(short layer, QBrush* brush);
    QPen* getPen(short layer) const;
    QBrush* getBrush(short layer) const;
    QColor getDimColor(short layer) const;
    void setLayerDimFactor(short layer, int percent);
    int getLayerDimFactor(short layer) const;
    void setDimFactor(int percent);
    int getDimFactor() const;

    // Display: line styles.
    lineStyle* addLine(const char* name, int width, Qt::PenStyle style, bool builtIn,
                       const QList<double>& dashes);
    lineStyle* getLineTable() const { return m_lineStyles; }
    // As setStippleTable.
    void setLineTable(lineStyle* list);
    lineStyle* getLineStyle(short layer) const;
    // The first line style of that name (null and empty names are one).
    lineStyle* findLineStyle(const char* name) const;
    void setLine(short layer, const char* name);
    void setLineName(short layer, const char* name);
    int getLineType(short layer) const;
    int getLineWidth(short layer) const;
    QList<double>* getLineDashes(short layer);
    void setLineStyle(short layer, Qt::PenStyle style, const QList<double>& dashes);
    void setLineWidth(short layer, int width);
    int lineStyleCount() const { return m_lineStyleCount; }

    // Display: stipples.
    stipple* addStipple(const char* name, lyrFillType fill, const unsigned char* bits, bool builtIn,
                        int xbits, int ybits);
    stipple* getStippleTable() const { return m_stipples; }
    // The technology takes the list over; entries of the old list that it
    // no longer holds are released (built-in ones when the technology dies).
    void setStippleTable(stipple* list);
    stipple* getStipple(const char* name) const;
    void setStippleType(const char* name, bool builtIn);
    void setStippleName(short layer, const char* name);
    void setStipple(short layer, const char* name);
    int getStippleBits(short layer) const;
    unsigned char* getStipple(short layer) const;
    unsigned char* getFillPattern(short layer);
    void setFillType(short layer, lyrFillType fill);
    lyrFillType getFillType(short layer) const;
    stipple* setFillPattern(short layer, const unsigned char* bits, bool existing, const char* name,
                            int xbits, int ybits);
    void changeFillStyle(short layer, stipple* s);
    static bool checkIfCross(const unsigned char* data, int xbits, int ybits);
    static void extendBits(unsigned char*& dest, const unsigned char* src, int xbits, int ybits);
    int stippleCount() const { return m_stippleCount; }

    // Text-file definitions go in front of the list, so that a later
    // definition of a name hides an earlier one; the technology takes the
    // entry over (pattern new[]-allocated, name from dbStrdup).
    void pushStipple(stipple* s);
    void pushLine(lineStyle* ls);

    // Display: defaults and packets.
    void setupDefaultStipples();
    void setupDefaultLineStyles();
    void insertPacketTable(const char* name, skillpacket p);
    bool getPacket(const char* name, skillpacket& out) const;
    const char* getPurposeName(unsigned short number) const;

    // Technology text file (libvault/persistence).
    // Reads a technology text file. Text the reader cannot take is reported
    // through the message functions and answered with false: a file that
    // cannot be opened or read, and text that stops the load (an unknown
    // keyword, a LAYER of the wrong length, a stipple of a bad size or short
    // of bits, a NUL byte); a statement with a bad value is reported and
    // skipped. Only what the reader or the technology has no room for
    // throws kivException*: a statement longer than the statement buffer
    // (65,535 characters), no free layer slot, a full via table. Either way
    // the file is closed and what earlier statements set stays.
    bool techLoad(const char* path, bool merge, bool verbose);
    bool techSave(const char* path, bool allLayers);
    // getLine's answer for a statement holding a NUL byte, which would end
    // its text unseen.
    static constexpr int nulByte = -2;
    // Reads one statement into m_lineBuffer: the characters counted, -1 at
    // the end of the file or nulByte; throws kivException* past 65,535
    // characters.
    int getLine(FILE* file);
    static int wordToKey(const char* word);
    static int wordToFill(const char* word);
    static int wordToLine(const char* word);
    static const char* LineToWord(Qt::PenStyle style);
    static const char* FillToWord(lyrFillType fill);
    static void setCrossFillPattern8(unsigned char* store);
    static void setCrossFillPattern16(unsigned char* store);
    static void setCrossFillPattern32(unsigned char* store);

    // Layer-properties and layer-map files (libvault/persistence).
    bool techLoadLyp(const char* fileName, bool, bool);
    void readElements();
    void readProperty();
    void skipUnknownElement();
    bool mapLoad(const char* fileName);
    QColor getColour(const QString& layerName) const;

    // Read by the technology text, library file and layer-property readers.
    char* m_lineBuffer;
    int m_lineNumber = 0;
    QList<QList<QString>> m_deviceMap;
    double m_mfgGrid = 0.005;
    QXmlStreamReader m_lypReader;
    bool m_useMinSpacingObs = false;

private:
    // Set by readProperty when an entry held a bad value, so that the load
    // as a whole reports failure.
    bool m_lypBadValue = false;
    // Unknown elements met by the load under way; past the first
    // lypUnknownNamed they are counted, not named.
    static constexpr long long lypUnknownNamed = 10;
    long long m_lypUnknown = 0;

    using purposeTable = kivHashTable<unsigned short, const char*, kivHasherToInt<short>,
                                      std::equal_to<unsigned short>, kivObjectAlloc>;
    using nameTable = kivHashTable<const char*, unsigned int, kivHasherString<const char*>,
                                   db_CompareString, kivObjectAlloc>;
    using packetTable = kivHashTable<const char*, skillpacket, kivHasherString<const char*>,
                                     db_CompareString, kivObjectAlloc>;

    void setupDefaultLayers();
    void layerNamesChanged(short layer);
    void setupSystemLayerDisplay(short layer);
    void buildPenAndBrush(Layer& l);
    void rebuildPen(Layer& l);
    QBrush patternBrush(const QColor& c, const unsigned char* bits) const;
    void receiveLayer(short to, short from);
    short findLayerSlot(const char* name, const char* purpose) const;
    bool orderHolds(short layer) const;
    void releaseStyleLists();

    purposeTable* m_purposes;
    nameTable* m_nameNumbers;
    packetTable* m_packets;
    library* m_lib = nullptr;
    Layer m_layers[numLayers];
    int16_t m_order[numLayers];
    int16_t m_currentLayer = 0;
    stipple* m_stipples = nullptr;
    lineStyle* m_lineStyles = nullptr;
    stipple* m_retiredStipples = nullptr;
    lineStyle* m_retiredLineStyles = nullptr;
    int m_stippleCount = 0;
    int m_lineStyleCount = 0;
    mutable styleIndex<stipple> m_stippleIndex;
    mutable styleIndex<lineStyle> m_lineIndex;
    std::vector<connectLayer> m_connLayers;
    // Each connection of m_connLayers to its first position, for the test
    // for duplicates; it covers the first m_connIndexed entries.
    std::unordered_map<uint64_t, size_t> m_connIndex;
    size_t m_connIndexed = 0;
};

} // namespace cdb
