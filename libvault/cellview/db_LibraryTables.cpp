// The library's rule tables: vias, segment parameters, path styles,
// non-default routing rules and multi-part-path rules.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Library.h"
#include "db_MppRule.h"
#include "db_NonDefRule.h"
#include "db_Registry.h"
#include "db_SegParam.h"
#include "db_Style.h"
#include "db_Techfile.h"
#include "db_Via.h"
#include "db_ViaInst.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

constexpr const char* s_libraryUnit = "db_Library";
constexpr int tableViaInstType = 10;
// Index 0 means no record, so the table holds at most 32766 records, in 1 to 32766.
constexpr int maxSegIndex = library::segParamTableSize - 1;
// A list of 32766 rules is full: the last index given is 32765, which fits the short that the
// index functions return, with -1 left for not found.
constexpr int maxNonDefRules = library::nonDefRuleListSize - 1;

// A null rule name stands for the empty name.
const char* mppKey(const char* name) { return name ? name : ""; }

// Every via instance of every open library's cell views that names a via of
// lib, live ones only; with othersOnly, lib's own cell views are left out.
template <class F>
void forEachViaInstOf(const library* lib, F f, bool othersOnly = false)
{
    if (!db::m_libs)
        return;
    for (library* owner : *db::m_libs) {
        if (othersOnly && owner == lib)
            continue;
        for (cell* c : libTableValues(owner->cellTable())) {
            for (cellView* cv : *c->cellViews()) {
                // Via instances can lie in the view's mapped container and in refused ones as
                // well. Both are gathered, since a placement missed here would let dbDeleteVia
                // free a via still in use.
                std::vector<lpp*> containers;
                if (lpp* vias = cv->getLpp(cellView::viaInstLayer))
                    containers.push_back(vias);
                for (lpp* kept : cv->refusedLpps())
                    if (kept->m_layer == cellView::viaInstLayer)
                        containers.push_back(kept);
                for (lpp* container : containers) {
                    kdtree::iterator it(container->m_tree);
                    while (dbObj* obj = it.next()) {
                        // Dead objects can still lie in the tree. The type test has to come before
                        // the static_cast, which checks nothing itself.
                        if (obj->isDead() || obj->objType() != tableViaInstType)
                            continue;
                        auto* vi = static_cast<viaInst*>(obj);
                        if (vi->lib() == lib)
                            f(*vi);
                    }
                }
            }
        }
    }
}

// The first record from index 1 up that matches, stopping at the first empty
// entry; 0 for none.
template <class Match>
unsigned short findSegIndex(dbSegParam* const* table, Match match)
{
    // Relies on the records standing without gaps from 1 up; one behind an empty entry would not
    // be found. Where two records match, the lower index wins.
    for (int i = 1; i <= maxSegIndex && table[i]; ++i)
        if (match(*table[i]))
            return static_cast<unsigned short>(i);
    return 0;
}

} // namespace

// Vias.

int library::addVia(via* v, bool checkDuplicate)
{
    if (checkDuplicate) {
        // With the check on, a via of the same name keeps its place and its index is returned; v
        // is neither stored nor freed, so it stays with the caller. Null and empty names count as
        // equal.
        for (int i = 0; i < m_numVias; ++i) {
            if (std::strcmp(m_vias[i]->getViaName() ? m_vias[i]->getViaName() : "",
                            v->getViaName() ? v->getViaName() : "")
                == 0) {
                db::error("Via %s already exists, ignoring redefinition!\n", v->getViaName());
                return i;
            }
        }
    }
    // Tested before the copy below is made, so that a throw leaves the table as it was and no copy
    // behind.
    if (m_numVias >= viaTableSize)
        kivThrow("Via table size overflow!", s_libraryUnit, __LINE__);
    // A via that belongs to another library is copied, because each library deletes the vias in
    // its own table and a shared one would be deleted twice. The caller then reaches the stored
    // via through the returned index, not through v.
    if (v->lib() && v->lib() != this) {
        via* copy = new via;
        v->copyInto(*copy);
        v = copy;
    }
    v->lib(this);
    m_vias[m_numVias] = v;
    return m_numVias++;
}

via* library::getVia(unsigned short index) const { return index < m_numVias ? m_vias[index] : nullptr; }

const char* library::getViaNameByIndex(unsigned short index) const
{
    const via* v = getVia(index);
    return v ? v->getViaName() : nullptr;
}

via* library::getViaByName(const char* name) const
{
    const short i = getViaIndexByName(name);
    return i < 0 ? nullptr : m_vias[i];
}

short library::getViaIndexByName(const char* name) const
{
    // addVia without its check can store a name twice; the lowest index is then found. The table's
    // 8192 places keep every index within short.
    for (int i = 0; i < m_numVias; ++i)
        if (kivStrcmp(m_vias[i]->getViaName(), name) == 0)
            return short(i);
    return -1;
}

bool library::viaInUse(unsigned short index) const
{
    bool used = false;
    forEachViaInstOf(this, [&used, index](const viaInst& vi) { used = used || vi.viaIndex() == index; });
    return used;
}

// Via instances name their via by position. A via that instances still place
// is not deleted; the instances of the vias behind a deleted one follow their
// via down the table.
bool library::dbDeleteVia(const char* name)
{
    const short index = getViaIndexByName(name);
    if (index < 0)
        return false;
    if (viaInUse(index)) {
        db::error("Via %s is placed in a cell view, not deleting it\n", name);
        return false;
    }
    delete m_vias[index];
    // Closes the gap to keep the table dense: with five vias, deleting index 2 moves 3 to 2 and 4
    // to 3, and the vacated last entry is cleared.
    for (int i = index; i + 1 < m_numVias; ++i)
        m_vias[i] = m_vias[i + 1];
    m_vias[--m_numVias] = nullptr;
    // Follows the same shift: an instance at 4 goes to 3, one at 1 stays. No live instance holds
    // the deleted index itself, as viaInUse ruled that out.
    forEachViaInstOf(this, [index](viaInst& vi) {
        if (vi.viaIndex() > index)
            vi.setViaIndex(vi.viaIndex() - 1);
    });
    return true;
}

void library::dbDeleteVias()
{
    // Each via is tested before the first is deleted, so a refusal leaves the table whole. Every
    // test walks all open libraries, so the cost grows with vias times placed instances.
    for (int i = 0; i < m_numVias; ++i) {
        if (viaInUse(static_cast<unsigned short>(i))) {
            db::error("Via %s is placed in a cell view, not deleting the vias\n",
                      m_vias[i]->getViaName());
            return;
        }
    }
    destroyVias();
}

// Does not look for placements itself: dbDeleteVias makes sure beforehand that there are none, and
// releaseRuleTables first detaches the instances in other libraries.
void library::destroyVias()
{
    for (int i = 0; i < m_numVias; ++i) {
        delete m_vias[i];
        m_vias[i] = nullptr;
    }
    m_numVias = 0;
}

// Segment parameters.

unsigned short library::addSegParam(dbSegParam* seg)
{
    if (!seg)
        kivThrowComposed("NULL Pointer: ", "seg", s_libraryUnit, __LINE__);
    // Takes the lowest empty entry, which leaves no gap for findSegIndex to stop at. Equal records
    // are not merged: a second one of the same layer and width gets its own index, and lookups go
    // on returning the first.
    for (int i = 1; i <= maxSegIndex; ++i) {
        if (!m_segParams[i]) {
            seg->m_lib = this;
            m_segParams[i] = seg;
            ++m_numSegParams;
            return static_cast<unsigned short>(i);
        }
    }
    kivThrow("Seg table size overflow!", s_libraryUnit, __LINE__);
}

dbSegParam* library::getSegParam(unsigned short index) const
{
    return index >= 1 && index <= maxSegIndex ? m_segParams[index] : nullptr;
}

dbSegParam* library::getSegParamByLayer(short layer) const
{
    return getSegParam(findSegIndex(m_segParams, [layer](const dbSegParam& p) { return p.m_layer == layer; }));
}

unsigned short library::getSegIndexByLayerAndWidth(short layer, int width) const
{
    return findSegIndex(m_segParams, [=](const dbSegParam& p) { return p.m_layer == layer && p.m_width == width; });
}

unsigned short library::getSegIndexByLayerAndWidthAndStyle(short layer, int width, db_PathStyle style) const
{
    return findSegIndex(m_segParams, [=](const dbSegParam& p) {
        return p.m_layer == layer && p.m_width == width && int(p.m_style) == int(style);
    });
}

unsigned short library::getSegIndexByLayer(short layer) const
{
    // Without a technology the width sought is 0. With a layer width of 100 and records of widths
    // 200 and 100 at 1 and 2, the result is 2.
    const int width = m_tech ? m_tech->getLayerWidth(layer) : 0;
    return findSegIndex(m_segParams, [=](const dbSegParam& p) { return p.m_layer == layer && p.m_width == width; });
}

// Styles.

void library::addStyle(unsigned short index, style* s)
{
    if (!s)
        kivThrowComposed("NULL Pointer: ", "s", s_libraryUnit, __LINE__);
    if (index >= styleTableSize)
        kivThrowComposed("Invalid index: ", "Style table size overflow!", s_libraryUnit, __LINE__);
    m_styles[index] = s;
}

style* library::getStyle(unsigned short index) const { return index < styleTableSize ? m_styles[index] : nullptr; }

// Non-default rules. A full list is found before the rule enters the name
// table, so that an overflow leaves no rule without an index behind.

short library::createNonDefRule(const char* name)
{
    if (!name)
        kivThrowComposed("NULL Pointer: ", "name", s_libraryUnit, __LINE__);
    if (nonDefRule* existing = getNonDefRule(name)) {
        db::error("Duplicate non-default rule %s found, ignoring.\n", name);
        return getNonDefRuleIndex(existing);
    }
    if (int16_t(m_numNonDefRules) >= maxNonDefRules)
        kivThrow("NonDefault rule table size overflow!", s_libraryUnit, __LINE__);
    auto* rule = new nonDefRule(name);
    m_nonDefRuleTable->Insert(const_cast<char*>(rule->ruleName()), rule);
    m_nonDefRules[m_numNonDefRules] = rule;
    return short(m_numNonDefRules++);
}

short library::createNonDefRule(nonDefRule* rule)
{
    if (!rule)
        kivThrowComposed("NULL Pointer: ", "rule", s_libraryUnit, __LINE__);
    if (int16_t(m_numNonDefRules) >= maxNonDefRules)
        kivThrow("NonDefault rule table size overflow!", s_libraryUnit, __LINE__);
    // The rule itself is stored, not a copy, and releaseRuleTables deletes it. If the full list
    // throws above, the rule is still the caller's.
    m_nonDefRuleTable->Insert(const_cast<char*>(rule->ruleName()), rule);
    m_nonDefRules[m_numNonDefRules] = rule;
    return short(m_numNonDefRules++);
}

bool library::addNonDefRuleLayer(const char* rule, short layer, int v1, int v2, int v3, int v4)
{
    nonDefLayer values;
    values.m_layer = layer;
    values.m_v1 = v1;
    values.m_v2 = v2;
    values.m_v3 = v3;
    values.m_v4 = v4;
    return addNonDefRuleLayer(rule, values);
}

bool library::addNonDefRuleLayer(const char* rule, const nonDefLayer& values)
{
    nonDefRule* r = getNonDefRule(rule);
    if (!r)
        return false;
    r->addLayer(values);
    return true;
}

nonDefRule* library::getNonDefRule(const char* name) const
{
    nonDefRule* found = nullptr;
    if (name && m_nonDefRuleTable)
        m_nonDefRuleTable->Lookup(const_cast<char*>(name), found);
    return found;
}

short library::getNonDefRuleIndex(const char* name) const
{
    for (int i = 0; i < int16_t(m_numNonDefRules); ++i)
        if (kivStrcmp(m_nonDefRules[i]->ruleName(), name) == 0)
            return short(i);
    return -1;
}

short library::getNonDefRuleIndex(const nonDefRule* rule) const
{
    // Compares pointers, so a rule outside the list gives -1 even when a listed one has the same
    // name.
    for (int i = 0; i < int16_t(m_numNonDefRules); ++i)
        if (m_nonDefRules[i] == rule)
            return short(i);
    return -1;
}

// Multi-part-path rules.

bool library::createMPPRule(const char* name)
{
    if (getMPPRule(name)) {
        db::error("MPP rule %s already exists!\n", mppKey(name));
        return false;
    }
    auto* rule = new mppRule;
    rule->m_name = kivStrdup(mppKey(name));
    m_mppRuleTable->Insert(rule->m_name, rule);
    return true;
}

bool library::createMPPRule(mppRule* rule)
{
    if (!rule)
        return false;
    // A refused rule remains the caller's; an accepted one belongs to the library, which deletes
    // it in deleteMPPRule or dbDeleteMPPs.
    if (getMPPRule(rule->m_name)) {
        db::error("MPP rule %s already exists!\n", mppKey(rule->m_name));
        return false;
    }
    // getMPPRule looks a null name up as the empty one, so the key has to be a real empty string
    // for the rule to be found.
    if (!rule->m_name)
        rule->m_name = kivStrdup("");
    m_mppRuleTable->Insert(rule->m_name, rule);
    return true;
}

bool library::addMPPLayer(const char* name, const mppLayer& layer)
{
    mppRule* rule = getMPPRule(name);
    if (!rule) {
        rule = new mppRule;
        rule->m_name = kivStrdup(mppKey(name));
        rule->m_numLayers = 1;
        rule->m_layers = new mppLayer[1]{layer};
        rule->m_maxWidth = layer.m_width;
        m_mppRuleTable->Insert(rule->m_name, rule);
        return true;
    }
    if (rule->m_numLayers == UINT32_MAX)
        return false;
    // A capacity below the count also leads here, as a rule handed to createMPPRule may bring one.
    // One layer grows to room for 4, 4 to 8, 8 to 16; the doubling is done in 64 bits so that a
    // large count cannot wrap.
    if (rule->m_capacity <= rule->m_numLayers) {
        // Room doubles, so that a rule of many parts is not copied per part.
        const uint32_t room =
            uint32_t(std::min<uint64_t>(UINT32_MAX, std::max<uint64_t>(4, uint64_t(rule->m_numLayers) * 2)));
        auto* grown = new mppLayer[room];
        std::copy(rule->m_layers, rule->m_layers + rule->m_numLayers, grown);
        delete[] rule->m_layers;
        rule->m_layers = grown;
        rule->m_capacity = room;
    }
    rule->m_layers[rule->m_numLayers] = layer;
    ++rule->m_numLayers;
    // The maximum only rises: widths 100, 300 and 200 added in turn leave 300.
    if (layer.m_width > rule->m_maxWidth)
        rule->m_maxWidth = layer.m_width;
    return true;
}

bool library::setMPPRule(mppRule* rule)
{
    if (!rule)
        return false;
    mppRule* r = getMPPRule(rule->m_name);
    if (!r)
        return false;
    // Thrown before the first layer is copied, so a rule of another size leaves the registered one
    // unchanged.
    if (r->m_numLayers != rule->m_numLayers)
        kivThrowComposed("Assertion failed: ", "r->numLayers == rule->numLayers", s_libraryUnit, __LINE__);
    for (uint32_t i = 0; i < r->m_numLayers; ++i)
        r->m_layers[i] = rule->m_layers[i];
    return true;
}

mppRule* library::getMPPRule(const char* name) const
{
    mppRule* found = nullptr;
    if (m_mppRuleTable)
        m_mppRuleTable->Lookup(const_cast<char*>(mppKey(name)), found);
    return found;
}

int library::mppMaxWidth(const char* name) const
{
    const mppRule* rule = getMPPRule(name);
    return rule ? rule->m_maxWidth : 0;
}

bool library::deleteMPPRule(const char* name)
{
    mppRule* rule = name ? getMPPRule(name) : nullptr;
    if (!rule)
        return false;
    // Detached first, since the key is read from the rule itself.
    m_mppRuleTable->Detach(rule->m_name);
    delete rule;
    return true;
}

void library::dbDeleteMPPs()
{
    if (!m_mppRuleTable)
        return;
    // Iterates over a copied list of the table's values, so detaching does not disturb the walk.
    // The table itself stays and can take new rules.
    for (mppRule* rule : libTableValues(m_mppRuleTable)) {
        m_mppRuleTable->Detach(rule->m_name);
        delete rule;
    }
}

void library::releaseRuleTables()
{
    // Cell views of other libraries may place this library's vias; once the
    // table is gone they hold no definition rather than a dead library. Its
    // own cells are already gone, so only the others are visited.
    forEachViaInstOf(this, [](viaInst& vi) { vi.lib(nullptr); }, true);
    destroyVias();
    // Walks all entries and not just the counted ones; deleting a null entry does nothing.
    for (int i = 1; i <= maxSegIndex; ++i) {
        delete m_segParams[i];
        m_segParams[i] = nullptr;
    }
    m_numSegParams = 0;
    for (int i = 0; i < int16_t(m_numNonDefRules); ++i) {
        delete m_nonDefRules[i];
        m_nonDefRules[i] = nullptr;
    }
    m_numNonDefRules = 0;
    dbDeleteMPPs();
}

} // namespace cdb
