#include <Python.h>

#include "extractVariant.h"

#include <cstring>
#include <vector>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_Library.h"
#include "db_Properties.h"
#include "db_Registry.h"
#include "drcApi.h"

namespace {

bool sameText(const char* a, const char* b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool isNumber(const cdb::pListItem* p)
{
    return p->m_type == cdb::pListItem::Int || p->m_type == cdb::pListItem::Double;
}

double numberOf(const cdb::pListItem* p)
{
    return p->m_type == cdb::pListItem::Int ? double(p->m_value.i) : p->m_value.d;
}

bool sameValue(const cdb::pListItem* a, const cdb::pListItem* b)
{
    if (isNumber(a) && isNumber(b))
        return numberOf(a) == numberOf(b);
    if (a->m_type != b->m_type)
        return false;
    // A plain string has no choices on either side.
    if (a->hasStringValue())
        return sameText(a->m_value.s, b->m_value.s) && sameText(a->m_choices, b->m_choices);
    return a->m_type != cdb::pListItem::Bool || a->m_value.b == b->m_value.b;
}

// The figures, instances and via instances of a variant that is evaluated
// again: the evaluation draws into the view, and would otherwise draw every
// figure a second time. Nets and pins stay for the instance pins that use them.
void dropFigures(cdb::cellView* cv)
{
    std::vector<cdb::dbObj*> objects;
    for (const auto& entry : cv->lpps()) {
        cdb::kdtree::iterator it(entry.first->m_tree);
        while (cdb::dbObj* obj = it.next())
            objects.push_back(obj);
    }
    for (cdb::dbObj* obj : objects)
        cv->dbDeleteObj(obj, true, false);
}

std::string keyOf(cdb::library* lib, const char* cell)
{
    return std::string(lib->libName() ? lib->libName() : "") + "/" + cell;
}

} // namespace

bool extractVariantHolds(const cdb::cellView* cv, const char* pcell, const cdb::pListItem* params)
{
    if (!cv || !(cv->m_flags & cdb::cellView::flagVariant) || !sameText(cv->pcellName(), pcell))
        return false;
    for (const cdb::pListItem* p = params; p; p = p->m_next) {
        if (!p->m_name)
            continue;
        const cdb::pListItem* own = cv->dbGetProp(p->m_name);
        if (!own || !sameValue(own, p))
            return false;
    }
    return true;
}

std::string extractVariantName(cdb::library* lib, const char* base, const char* pcell,
                               const cdb::pListItem* params)
{
    std::string name = base ? base : "";
    for (unsigned n = 1;; ++n) {
        const cdb::cellView* cv = lib->dbFindCellViewByName(name.c_str(), "layout");
        // A cell view that is no variant keeps its name: extractSubMaster
        // refuses it with a message.
        if (!cv || !(cv->m_flags & cdb::cellView::flagVariant) || extractVariantHolds(cv, pcell, params))
            return name;
        name = std::string(base ? base : "") + "$" + std::to_string(n);
    }
}

cdb::dbObj* extractSubMaster(cdb::library* lib, const char* cell, const char* pcell, cdb::pListItem* params)
{
    if (!lib || !cell || !*cell || !pcell || !*pcell) {
        db::error("extractSubMaster: a library, a cell name and a PCell name are needed\n");
        return nullptr;
    }
    const std::string key = keyOf(lib, cell);
    cdb::cellView* cv = lib->dbFindCellViewByName(cell, "layout");
    if (cv) {
        if (!(cv->m_flags & cdb::cellView::flagVariant)) {
            // Replacing it would delete a design's own cell, its file and
            // every instance of it.
            db::error("extractSubMaster: cell %s of library %s is no PCell variant; it is not replaced\n", cell,
                      lib->libName());
            return nullptr;
        }
        if (g_builtSubMasters.count(key)) {
            if (extractVariantHolds(cv, pcell, params))
                return cv;
            // Evaluating it again would change the devices placed on it.
            db::error("extractSubMaster: variant %s was built for other parameters of %s\n", cell, pcell);
            return nullptr;
        }
        dropFigures(cv);
    } else {
        cv = lib->dbOpenCellView(cell, "layout", 'w');
        if (!cv) {
            db::error("PCell instance of %s not created!\n", pcell);
            return nullptr;
        }
    }
    cv->m_flags |= cdb::cellView::flagVariant;
    cv->pcellName(pcell);
    cv->dbSetPropList(params);
    bool failed;
    {
        // The cell's Python runs under the interpreter lock, whoever holds it now.
        const bool python = Py_IsInitialized();
        PyGILState_STATE gil = python ? PyGILState_Ensure() : PyGILState_UNLOCKED;
        failed = cv->dbCreatePCell(pcell);
        if (python)
            PyGILState_Release(gil);
    }
    if (failed) {
        lib->dbDeleteCellView(cell, "layout", true, true);
        g_builtSubMasters.erase(key);
        db::error("PCell instance of %s not created!\n", pcell);
        return nullptr;
    }
    g_builtSubMasters.insert(key);
    return cv;
}
