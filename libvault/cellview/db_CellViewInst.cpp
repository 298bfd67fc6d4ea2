// Placing masters into a cell view: instances, arrays and their entry into
// the instance layer and the instance table.
#include <algorithm>
#include <string>
#include <vector>

#include "db_Array.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

std::string generatedName(const cellView* cv)
{
    // Appended, not "I" + std::string: GCC 12 at -O2 and above takes the
    // insertion at the front for an overlapping copy (-Wrestrict).
    std::string name = "I";
    name += std::to_string(cv->instTable() ? cv->instTable()->Count() : 0);
    return name;
}

// The steps shared by instances and arrays once the object is built: name,
// master names and placement, binding, the view's box and the entry into
// the view. The object is freed when the named library is not open.
inst* placeNew(cellView* cv, inst* made, library* lib, const char* libName, const char* cellName,
               const char* viewName, const Point& origin, orient_t orient, double mag, const char* name,
               bool nameLater = false)
{
    cv->lppFor(cellView::instLayer);
    made->instName(cv, name ? name : generatedName(cv).c_str(), false);
    made->viewName(viewName);
    made->m_origin = origin;
    made->setOrient(orient);
    made->mag(mag);
    if (!lib)
        lib = db::getLibByName(libName);
    if (!lib) {
        db::errorNoPrompt("Destination library %s not found!\n", libName ? libName : "(null)");
        delete made;
        return nullptr;
    }
    if (cellView* master = lib->dbFindCellViewByName(cellName, viewName)) {
        made->setMaster(master);
        if (master->m_flags & cellView::flagBoxStale) {
            cv->m_flags |= cellView::flagBoxStale;
        } else {
            made->updateBbox();
            cv->bBox(made->bBox());
            cv->m_flags &= uint8_t(~cellView::flagBoxStale);
        }
    } else {
        // Only an unbound instance keeps a copy of the master's cell name.
        made->cellName(cellName);
        cv->m_flags |= cellView::flagBoxStale;
    }
    if (nameLater)
        cv->lppFor(cellView::instLayer)->insertObj(made, Rect(0, 0, 0, 0));
    else
        cv->addInst(made, name);
    return made;
}

array* newArray(unsigned short rows, unsigned short cols, int colX, int rowY, int rowX, int colY)
{
    auto* a = new array;
    a->m_colXSpacing = colX;
    a->m_rowYSpacing = rowY;
    a->m_rowXSpacing = rowX;
    a->m_colYSpacing = colY;
    a->m_numRows = rows;
    a->m_numCols = cols;
    return a;
}

void requireLib(const library* lib)
{
    if (!lib)
        kivThrowComposed("NULL Pointer: ", "library pointer", "db_CellView", __LINE__);
}

} // namespace

inst* cellView::dbCreateInst(const char* libName, const char* cellName, const char* viewName, const Point& origin,
                             orient_t orient, double mag, const char* name)
{
    return placeNew(this, new inst, nullptr, libName, cellName, viewName, origin, orient, mag, name);
}

inst* cellView::dbCreateInst(library* lib, const char* cellName, const char* viewName, const Point& origin,
                             orient_t orient, double mag, const char* name)
{
    requireLib(lib);
    return placeNew(this, new inst, lib, lib->libName(), cellName, viewName, origin, orient, mag, name);
}

inst* cellView::dbCreateInstNamedLater(library* lib, const char* cellName, const char* viewName,
                                       const Point& origin, orient_t orient, double mag, const char* name)
{
    requireLib(lib);
    if (!name)
        kivThrowComposed("NULL Pointer: ", "instance name", "db_CellView", __LINE__);
    return placeNew(this, new inst, lib, lib->libName(), cellName, viewName, origin, orient, mag, name, true);
}

void cellView::enterInstNames(const std::vector<inst*>& made)
{
    if (made.empty())
        return;
    if (!m_instTable)
        m_instTable = new dbNameTable<inst>;
    // Every chain is asked for first, then walked: the look-ups wait for
    // memory together rather than one after another.
    constexpr size_t group = 32;
    dbNameTable<inst>::Warmer warm[group];
    for (size_t first = 0; first < made.size(); first += group) {
        const size_t n = std::min(group, made.size() - first);
        for (size_t k = 0; k < n; ++k)
            m_instTable->WarmStart(made[first + k]->m_name, warm[k]);
        for (int step = 0; step < 3; ++step)
            for (size_t k = 0; k < n; ++k)
                m_instTable->WarmStep(warm[k]);
        for (size_t k = 0; k < n; ++k)
            enterInstName(made[first + k]);
    }
}

inst* cellView::dbCreateArray(const char* libName, const char* cellName, const char* viewName, const Point& origin,
                              orient_t orient, double mag, unsigned short rows, unsigned short cols,
                              int rowSpacing, int colSpacing, const char* name)
{
    return dbCreateArray(libName, cellName, viewName, origin, orient, mag, rows, cols, colSpacing, rowSpacing, 0,
                         0, name);
}

inst* cellView::dbCreateArray(const char* libName, const char* cellName, const char* viewName, const Point& origin,
                              orient_t orient, double mag, unsigned short rows, unsigned short cols, int colX,
                              int rowY, int rowX, int colY, const char* name)
{
    return placeNew(this, newArray(rows, cols, colX, rowY, rowX, colY), nullptr, libName, cellName, viewName,
                    origin, orient, mag, name);
}

inst* cellView::dbCreateArray(library* lib, const char* cellName, const char* viewName, const Point& origin,
                              orient_t orient, double mag, unsigned short rows, unsigned short cols,
                              int rowSpacing, int colSpacing, const char* name)
{
    return dbCreateArray(lib, cellName, viewName, origin, orient, mag, rows, cols, colSpacing, rowSpacing, 0, 0,
                         name);
}

inst* cellView::dbCreateArray(library* lib, const char* cellName, const char* viewName, const Point& origin,
                              orient_t orient, double mag, unsigned short rows, unsigned short cols, int colX,
                              int rowY, int rowX, int colY, const char* name)
{
    requireLib(lib);
    return placeNew(this, newArray(rows, cols, colX, rowY, rowX, colY), lib, lib->libName(), cellName, viewName,
                    origin, orient, mag, name);
}

void cellView::addInst(inst* i, const char* name)
{
    if (!i)
        kivThrowComposed("NULL Pointer: ", "inst pointer", "db_CellView", __LINE__);
    lppFor(instLayer)->insertObj(i, Rect(0, 0, 0, 0));
    if (!m_instTable)
        m_instTable = new dbNameTable<inst>;
    if (name && kivStrcmp(name, i->m_name) != 0)
        i->instName(this, name, true);
    // The table is keyed by the name string: an unnamed instance gets one.
    if (!i->m_name)
        i->instName(this, generatedName(this).c_str(), true);
    enterInstName(i);
}

void cellView::enterInstName(inst* i)
{
    // One walk of the name's chain both tests and enters a new name: a view
    // of a million instances spends much of its opening here.
    if (m_instTable->InsertIfAbsent(i->m_name, i))
        return;
    std::string candidate;
    for (unsigned n = m_instTable->Count();; ++n) {
        candidate = std::string(i->m_name) + "_" + std::to_string(n);
        if (!dbNameFind(m_instTable, candidate.c_str()))
            break;
    }
    db::warnNoPrompt("Inst name %s already exists, renaming to %s\n", i->m_name, candidate.c_str());
    i->instName(this, candidate.c_str(), true);
    m_instTable->InsertShadowing(i->m_name, i);
}

} // namespace cdb
