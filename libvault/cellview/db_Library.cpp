#include "db_Library.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

#include <cstring>
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "db_MppRule.h"
#include "db_NonDefRule.h"
#include "db_SegParam.h"
#include "db_Via.h"
#include "db_View.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

template <class T>
T* tableFind(library::nameTable<T>* table, const char* name)
{
    T* found = nullptr;
    if (name && *name && table)
        table->Lookup(const_cast<char*>(name), found);
    return found;
}

} // namespace

library::library()
{
    construct(nullptr);
}

// The name is copied before the namesake goes: a caller may well hand us the
// namesake's own name string.
library::library(const char* name)
{
    char* copy = dbStrdup(name);
    if (library* namesake = db::getLibByName(copy))
        db::deleteLib(namesake);
    construct(copy);
    delete[] copy;
}

void library::construct(const char* name)
{
    m_name = dbStrdup(name);
    m_cellTable = new nameTable<cell>;
    m_viewTable = new nameTable<view>;
    const unsigned char* stamp = db_DateTime();
    std::memcpy(m_createDate, stamp, 6);
    std::memcpy(m_modDate, stamp, 6);
    m_nonDefRuleTable = new nameTable<nonDefRule>;
    m_mppRuleTable = new nameTable<mppRule>;
    m_tech = new techFile;
    m_tech->lib(this);
    db::addLib(this);
}

library::~library()
{
    // Cells go first: their figures name vias, segment parameters and rules
    // of the tables below.
    for (cell* c : libTableValues(m_cellTable))
        delete c;
    for (view* v : libTableValues(m_viewTable))
        delete v;
    releaseRuleTables();
    delete m_cellTable;
    m_cellTable = nullptr;
    delete m_viewTable;
    m_viewTable = nullptr;
    delete[] m_name;
    m_name = nullptr;
    delete[] m_path;
    m_path = nullptr;
    delete m_nonDefRuleTable;
    m_nonDefRuleTable = nullptr;
    delete m_mppRuleTable;
    m_mppRuleTable = nullptr;
    if (m_tech && m_tech->lib() == this)
        delete m_tech;
    m_tech = nullptr;
}

const char* library::units() const
{
    switch (m_units) {
    case 0:
        return "microns";
    case 1:
        return "inches";
    default:
        return "unknown";
    }
}

void library::libName(const char* name)
{
    if (!name)
        kivThrowComposed("NULL Pointer: ", "library name", "db_Library", __LINE__);
    // Copied first, since the name may be our own.
    char* copy = dbStrdup(name);
    delete[] m_name;
    m_name = copy;
    // The parent is taken from the text of the path, so that a library whose
    // directory is not on disk yet keeps its parent too.
    if (m_path) {
        QString parent = QFileInfo(QDir::cleanPath(QString::fromLatin1(m_path))).path();
        path((parent + "/" + QString::fromLatin1(m_name)).toLatin1().constData());
    }
}

void library::path(const char* p)
{
    char* copy = dbStrdup(p);
    delete[] m_path;
    m_path = copy;
}

cell* library::dbFindCellByName(const char* name) const
{
    return tableFind(m_cellTable, name);
}

cell* library::dbCreateCell(const char* name)
{
    if (!name || !*name)
        return nullptr;
    if (cell* c = dbFindCellByName(name))
        return c;
    cell* c = new cell;
    c->m_name = dbStrdup(name);
    m_cellTable->Insert(c->m_name, c);
    return c;
}

view* library::dbFindViewByName(const char* name) const
{
    return tableFind(m_viewTable, name);
}

view* library::dbCreateView(const char* name, db_viewType type)
{
    if (!name || !*name)
        return nullptr;
    if (view* v = dbFindViewByName(name))
        return v;
    view* v = new view;
    v->m_name = dbStrdup(name);
    if (std::strstr(name, "schematic"))
        v->m_type = schematic;
    else if (std::strstr(name, "symbol"))
        v->m_type = symbol;
    else
        v->m_type = type;
    m_viewTable->Insert(v->m_name, v);
    return v;
}

cellView* library::dbFindCellViewByName(const char* cellName, const char* viewName) const
{
    if (!cellName || !*cellName || !viewName || !*viewName || !m_cellTable ||
        m_cellTable->Count() == 0)
        return nullptr;
    cell* c = dbFindCellByName(cellName);
    return c ? c->dbFindCellViewByView(viewName) : nullptr;
}

template <class F>
void library::forEachCellView(F f) const
{
    for (cell* c : libTableValues(m_cellTable))
        for (cellView* cv : *c->m_cellViews)
            f(cv);
}

// A layer is in use while a figure lies on it or a via definition, a
// multi-part-path rule or a segment parameter draws on it: those would
// otherwise land on the layer that takes over the number.
bool library::layerInUse(short layer) const
{
    for (unsigned i = 0; i < m_numVias; ++i)
        for (via::layerEntry* e = m_vias[i] ? m_vias[i]->layers() : nullptr; e; e = e->m_next)
            if (e->m_layer == layer)
                return true;
    for (mppRule* rule : libTableValues(m_mppRuleTable))
        for (uint32_t i = 0; i < rule->m_numLayers; ++i)
            if (rule->m_layers[i].m_layer == layer)
                return true;
    for (int i = 1; i <= m_numSegParams && i < segParamTableSize; ++i)
        if (m_segParams[i] && m_segParams[i]->m_layer == layer)
            return true;
    bool used = false;
    forEachCellView([&used, layer](cellView* cv) {
        if (lpp* container = cv->getLpp(layer))
            used = used || container->m_count > 0;
        for (lpp* kept : cv->refusedLpps())
            used = used || (kept->m_layer == layer && kept->m_count > 0);
    });
    return used;
}

// Containers take the number, the name and the purpose of the slot their
// layer moved to (the technology's strings of the moved slots are new), and
// so does every figure they hold. An empty container of the deleted layer
// leaves its view, so that no two containers share a number.
void library::renumberLayers(short deleted, short lastMoved)
{
    auto moved = [deleted, lastMoved](short layer) { return layer > deleted && layer <= lastMoved; };
    for (unsigned i = 0; i < m_numVias; ++i)
        for (via::layerEntry* e = m_vias[i] ? m_vias[i]->layers() : nullptr; e; e = e->m_next)
            if (moved(e->m_layer))
                --e->m_layer;
    for (mppRule* rule : libTableValues(m_mppRuleTable))
        for (uint32_t i = 0; i < rule->m_numLayers; ++i)
            if (moved(rule->m_layers[i].m_layer))
                --rule->m_layers[i].m_layer;
    for (int i = 1; i <= m_numSegParams && i < segParamTableSize; ++i)
        if (m_segParams[i] && moved(m_segParams[i]->m_layer))
            --m_segParams[i]->m_layer;
    // Non-default rules are keyed by layer: their maps are refilled, without
    // the deleted layer.
    for (unsigned i = 0; i < m_numNonDefRules && i < unsigned(nonDefRuleListSize); ++i) {
        nonDefRule* rule = m_nonDefRules[i];
        if (!rule || !rule->getLayerMap())
            continue;
        struct collect : nonDefRule::layerMap::HashVisitor {
            std::vector<nonDefLayer> entries;
            bool VisitOneItem(const short&, nonDefLayer& value) override
            {
                entries.push_back(value);
                return true;
            }
        } visitor;
        nonDefRule::layerMap* map = rule->getLayerMap();
        map->Visit(visitor);
        for (const nonDefLayer& e : visitor.entries)
            map->Detach(e.m_layer);
        for (nonDefLayer e : visitor.entries) {
            if (e.m_layer == deleted)
                continue;
            if (moved(e.m_layer))
                --e.m_layer;
            map->Insert(e.m_layer, e);
        }
    }
    techFile* t = m_tech;
    auto renumber = [t, deleted, lastMoved](lpp* container) {
        short was = container->m_layer;
        if (was <= deleted || was > lastMoved)
            return false;
        short now = short(was - 1);
        container->m_layer = now;
        container->m_layerName = t->getLayerName(now, true);
        container->m_purpose = t->getLayerPurpose(now, true);
        kdtree::iterator it(container->m_tree);
        while (dbObj* obj = it.next())
            if (auto* s = dynamic_cast<shape*>(obj))
                s->setLayer(now);
        return true;
    };
    forEachCellView([&](cellView* cv) {
        if (lpp* gone = cv->getLpp(deleted)) {
            cv->deleteLpp(gone);
            delete gone;
        }
        for (auto& entry : cv->m_lppMap)
            if (renumber(entry.first))
                entry.second = entry.first->m_layer;
        for (lpp* kept : cv->refusedLpps())
            renumber(kept);
    });
}

void library::refreshLayerNames(short layer)
{
    techFile* t = m_tech;
    auto refresh = [t, layer](lpp* container) {
        if (container->m_layer != layer)
            return;
        container->m_layerName = t->getLayerName(layer, true);
        container->m_purpose = t->getLayerPurpose(layer, true);
    };
    forEachCellView([&refresh](cellView* cv) {
        for (auto& entry : cv->m_lppMap)
            refresh(entry.first);
        for (lpp* kept : cv->refusedLpps())
            refresh(kept);
    });
}

// The containers of a and b in layout views take the layers' new drawing
// positions, and each view's map is sorted again.
void library::reorderLayers(short a, short b)
{
    techFile* t = m_tech;
    forEachCellView([t, a, b](cellView* cv) {
        if (!cv->getView() || cv->getView()->m_type != maskLayout)
            return;
        for (short layer : {a, b})
            if (lpp* container = cv->getLpp(layer))
                container->m_order = t->getLayerOrder(layer);
        std::vector<std::pair<lpp*, short>> entries(cv->m_lppMap.begin(), cv->m_lppMap.end());
        cv->m_lppMap.clear();
        for (auto& [container, layer] : entries)
            cv->addLpp(container, layer);
    });
}

} // namespace cdb
