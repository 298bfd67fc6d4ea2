#pragma once

#include <cstdint>
#include <vector>

#include "db_Names.h"
#include "db_PathStyle.h"
#include "kiv_hashtableimpl.h"

class QDataStream;

namespace cdb {

class cell;
class view;
class cellView;
class techFile;
class via;
struct dbSegParam;
class style;
class nonDefRule;
class dbObj;
class inst;
struct mppRule;
struct mppLayer;
struct nonDefLayer;

// A design library: its cells and views (whose pairs are the cell views),
// its technology, the library-wide rule tables and the units its layout is
// drawn in. The registry keeps every library; a library owns its cells
// (which own their cell views), its views and, while the technology names
// this library as its owner, its technology. The library object itself is
// allocated the ordinary way. One thread at a time.
class library {
public:
    static constexpr int libVersion = 730;
    static constexpr int viaTableSize = 8192;
    static constexpr int segParamTableSize = 32767;
    static constexpr int styleTableSize = 8192;
    static constexpr int nonDefRuleListSize = 32767;

    template <class T>
    using nameTable = kivHashTable<char*, T*, kivHasherString<char*>, db_CompareString, kivObjectAlloc>;

    // Both register the new library; a named library first destroys a
    // registered library of the same name.
    library();
    explicit library(const char* name);
    ~library();
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    // "microns", "inches" or "unknown".
    const char* units() const;
    const char* libName() const { return m_name; }
    // Renames in memory; a set path has its last component replaced. A null
    // name throws.
    void libName(const char* name);
    const char* path() const { return m_path; }
    void path(const char* p);

    cell* dbFindCellByName(const char* name) const;
    cell* dbCreateCell(const char* name);
    view* dbFindViewByName(const char* name) const;
    // A new view takes its type from its name ("schematic", "symbol") before
    // the type given; an existing view is returned unchanged.
    view* dbCreateView(const char* name, db_viewType type);
    cellView* dbFindCellViewByName(const char* cell, const char* view) const;

    nameTable<cell>* cellTable() const { return m_cellTable; }
    nameTable<view>* viewTable() const { return m_viewTable; }
    techFile* tech() const { return m_tech; }

    // What the technology asks of its library when a layer goes or two layers
    // swap their drawing order: whether a cell view holds objects on the
    // layer, the renumbering of every layer above the deleted one, and the
    // re-sorting of the containers of the two layers.
    // Renumbering: the layers above deleted up to lastMoved each take the
    // number below.
    bool layerInUse(short layer) const;
    void renumberLayers(short deleted, short lastMoved);
    void reorderLayers(short a, short b);

    // Rule tables (db_LibraryTables.cpp). Vias stand densely in 0..count-1
    // and are named by position; segment parameters stand from index 1 (0
    // means none); styles are kept by the caller's index and not owned;
    // non-default rules by name and by position; multi-part-path rules by
    // name (a null name is the empty name). The library owns every via,
    // segment parameter and rule in its tables.
    int addVia(via* v, bool checkDuplicate);
    via* getVia(unsigned short index) const;
    const char* getViaNameByIndex(unsigned short index) const;
    via* getViaByName(const char* name) const;
    short getViaIndexByName(const char* name) const;
    // Whether a via instance in an open library's cell view places the via.
    bool viaInUse(unsigned short index) const;
    // Refused (false, with an error) while the via is placed; the instances
    // of later vias are renumbered with the table.
    bool dbDeleteVia(const char* name);
    // Refused as a whole, with an error, while any via is placed.
    void dbDeleteVias();
    unsigned short addSegParam(dbSegParam* seg);
    dbSegParam* getSegParam(unsigned short index) const;
    dbSegParam* getSegParamByLayer(short layer) const;
    unsigned short getSegIndexByLayerAndWidth(short layer, int width) const;
    unsigned short getSegIndexByLayerAndWidthAndStyle(short layer, int width, db_PathStyle style) const;
    // The first record of the layer with the technology's width of it.
    unsigned short getSegIndexByLayer(short layer) const;
    void addStyle(unsigned short index, style* s);
    style* getStyle(unsigned short index) const;
    short createNonDefRule(const char* name);
    short createNonDefRule(nonDefRule* rule);
    bool addNonDefRuleLayer(const char* rule, short layer, int v1, int v2, int v3, int v4);
    bool addNonDefRuleLayer(const char* rule, const nonDefLayer& values);
    nonDefRule* getNonDefRule(const char* name) const;
    short getNonDefRuleIndex(const char* name) const;
    short getNonDefRuleIndex(const nonDefRule* rule) const;
    bool createMPPRule(const char* name);
    bool createMPPRule(mppRule* rule);
    bool addMPPLayer(const char* rule, const mppLayer& layer);
    bool setMPPRule(mppRule* rule);
    mppRule* getMPPRule(const char* name) const;
    int mppMaxWidth(const char* name) const;
    bool deleteMPPRule(const char* name);
    void dbDeleteMPPs();
    // The containers of the layer take its current name and purpose strings.
    void refreshLayerNames(short layer);

    // Cell-view files (db_CellViewFile.cpp). dbWriteCell saves every cell
    // view of the cell into the library directory's folder of the cell,
    // each file replaced atomically; false when a view could not be saved.
    // dbReadCell reads one file from the stream (its device names the file)
    // and returns the cell view made, or null. The three readers below
    // are the parts of dbReadCell: each starts after the token that
    // announces its section and returns the token that ended it.
    bool dbWriteCell(cell* c, bool verbose);
    cellView* dbReadCell(QDataStream& in, bool verbose);
    int dbReadProp(dbObj* obj, QDataStream& in);
    int dbReadNets(cellView* cv, QDataStream& in);
    int dbReadInstPins(cellView* cv, inst* i, QDataStream& in);

    bool m_open = false;
    int32_t m_version = libVersion;
    int32_t m_fileVersion = 0;
    unsigned char m_createDate[6] = {};
    unsigned char m_modDate[6] = {};
    int32_t m_dbuPerUU = 1000;
    double m_userUnit = 1e-9;
    int32_t m_units = 0;
    techFile* m_tech = nullptr;
    char* m_name = nullptr;
    char* m_path = nullptr;
    nameTable<cell>* m_cellTable = nullptr;
    nameTable<view>* m_viewTable = nullptr;
    via* m_vias[viaTableSize] = {};
    uint16_t m_numVias = 0;
    dbSegParam* m_segParams[segParamTableSize] = {};
    int16_t m_numSegParams = 0;
    style* m_styles[styleTableSize] = {};
    int16_t m_numStyles = 0;
    nameTable<nonDefRule>* m_nonDefRuleTable = nullptr;
    nonDefRule* m_nonDefRules[nonDefRuleListSize] = {};
    uint16_t m_numNonDefRules = 0;
    nameTable<mppRule>* m_mppRuleTable = nullptr;
    int32_t m_libFileInt = 1000;
    int32_t m_spareInt = 1000;
    const char* m_delimiter = "/";
    const char* m_busBrackets = "[]";
    const char* m_busBrackets2 = "[]";

private:
    void construct(const char* name);
    // Destroys every via, segment parameter and rule (db_LibraryTables.cpp).
    void releaseRuleTables();
    void destroyVias();
    template <class F>
    void forEachCellView(F f) const;
};

// The objects of one of the library's name tables, in table order.
template <class T>
std::vector<T*> libTableValues(library::nameTable<T>* table)
{
    struct collect : library::nameTable<T>::HashVisitor {
        std::vector<T*> values;
        bool VisitOneItem(char* const&, T*& value) override
        {
            values.push_back(value);
            return true;
        }
    } visitor;
    if (table)
        table->Visit(visitor);
    return visitor.values;
}

} // namespace cdb
