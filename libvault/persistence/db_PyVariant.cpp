/*
 * Places a PCell as an instance and rebuilds such an instance when its parameters have changed.
 * Both paths ask pcellVariantFor for the variant's name and whether it already exists, then either
 * open that cell for reading or have makeVariant create and evaluate it. The parameter list is the
 * link between the steps: it selects the variant, feeds the evaluation and is finally stored on
 * the instance, where a later update reads it again. Failures come back as a null pointer, while
 * null name or instance arguments throw.
 */
#include <QByteArray>
#include <QString>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Names.h"
#include "db_Net.h"
#include "db_Properties.h"
#include "db_PyCell.h"
#include "db_PyVariant.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

// PCell instances: placements of the variant of a set of parameter values,
// evaluated once and shared by every instance with those values.

namespace {

constexpr const char* s_variantUnit = "db_CellView";

[[noreturn]] void throwNullVariant(const char* what) { kivThrowComposed("NULL Pointer: ", what, s_variantUnit, __LINE__); }

// Makes and evaluates the variant (cell, view) of the PCell pcell with the
// parameter values; null, with the half-made view deleted, when the
// evaluation fails. Properties are exactly params when exact is set, else
// params and the defaults the evaluation added.
cdb::cellView* makeVariant(cdb::library* lib, const char* cell, const char* view, const char* pcell,
                           cdb::pListItem* params, bool exact)
{
    cdb::cellView* cv = lib->dbOpenCellView(cell, view, 'a');
    if (!cv) {
        db::error("PCell instance not created!\n");
        return nullptr;
    }
    if (exact) {
        ++cv->m_editCount;
        cv->m_flags |= cdb::cellView::flagEdited;
        cv->modDate(db_DateTime());
    }
    // The flag and the property list must both be in place before dbCreatePCell runs. It takes the
    // keyword arguments from the list, and only for a view flagged as a variant does it leave
    // existing properties alone instead of overwriting them with the function's defaults.
    cv->m_flags |= cdb::cellView::flagVariant;
    cv->pcellName(pcell);
    cv->dbSetPropList(params);
    // True means failure here.
    if (cv->dbCreatePCell(pcell)) {
        lib->dbDeleteCellView(cell, view, true, true);
        db::error("PCell instance not created!\n");
        return nullptr;
    }
    // Evaluation adds a property for each default that params lacks. With f(cv, w=2, l=3) and
    // params holding only w=5, the view then has w=5 and l=3; setting the list again leaves w=5
    // alone.
    if (exact)
        cv->dbSetPropList(params);
    cv->update(true);
    return cv;
}

struct instPinRecord {
    std::string net;
    std::string terminal;
};

} // namespace

namespace cdb {

// Draws nothing into this view itself: it only places a reference to the variant's cell, as a
// single instance or as an array.
inst* cellView::dbCreatePCellInst(const char* libName, const char* cellName, const char* viewName,
                                  const Point& origin, orient_t orient, int rows, int cols, int rowSpacing,
                                  int colSpacing)
{
    if (!libName)
        throwNullVariant("library name");
    if (!cellName)
        throwNullVariant("cell name");
    if (!viewName)
        throwNullVariant("view name");
    // An array's size is 16 bits wide: a larger one would be cut.
    if (rows < 1 || cols < 1 || rows > 0xffff || cols > 0xffff) {
        db::error("Invalid array size %d x %d for PCell %s\n", rows, cols, cellName);
        return nullptr;
    }
    library* lib = db::getLibByName(libName);
    if (!lib) {
        db::error("Library '%s' not found.\n", libName);
        return nullptr;
    }
    cellView* super = lib->dbOpenCellView(cellName, viewName, 'r');
    if (!super) {
        db::error("Can't open PCell superMaster '%s %s %s'\n", libName, cellName, viewName);
        return nullptr;
    }
    if (!(super->m_flags & flagSuperMaster))
        return nullptr;
    // Still the super master's own list, not a copy, so it is only passed on here and not freed.
    pListItem* params = super->dbGetPropList();
    auto [variant, existing] = pcellVariantFor(lib, cellName, viewName, params);
    cellView* master = existing ? lib->dbOpenCellView(variant.constData(), viewName, 'r')
                                : makeVariant(lib, variant.constData(), viewName, cellName, params, false);
    if (!master)
        return nullptr;
    // A 1 x 1 request becomes a plain instance and its spacings are ignored; 1 x 2 already makes
    // an array.
    inst* placed = rows == 1 && cols == 1
                       ? dbCreateInst(lib, variant.constData(), viewName, origin, orient, 1.0, nullptr)
                       : dbCreateArray(lib, variant.constData(), viewName, origin, orient, 1.0,
                                       static_cast<unsigned short>(rows), static_cast<unsigned short>(cols),
                                       rowSpacing, colSpacing, nullptr);
    if (placed)
        placed->dbSetPropList(params);
    return placed;
}

// Replaces the instance by a new one whose master matches its present parameter values, keeping
// placement, name and pin connections. Returns null without touching the instance when its master
// is not a variant with a PCell name.
inst* cellView::dbUpdatePCell(inst* old)
{
    if (!old)
        throwNullVariant("instance pointer");
    cellView* oldMaster = old->master();
    if (!oldMaster || !(oldMaster->m_flags & flagVariant) || !oldMaster->pcellName())
        return nullptr;

    // Everything needed afterwards is copied: the instance and its property
    // list go when it is deleted.
    const Point origin = old->origin();
    const orient_t orient = old->orient();
    const double mag = old->mag();
    const bool isArray = old->objType() == 7;
    const unsigned short rows = old->numRows(), cols = old->numCols();
    // All four are plain ints, so the compiler won't notice a mix-up: dbCreateArray below takes
    // them as colX, rowY, rowX, colY.
    const int colX = old->colXSpacing(), rowY = old->rowYSpacing(), rowX = old->rowXSpacing(),
              colY = old->colYSpacing();
    const std::string name = old->name() ? old->name() : "";
    const std::string view = oldMaster->viewName() ? oldMaster->viewName() : "";
    const std::string pcell = oldMaster->pcellName();
    library* lib = m_lib;
    if (!lib)
        return nullptr;
    // The deleter frees the copy on every return path.
    const std::unique_ptr<pListItem, void (*)(pListItem*)> params(copyPropList(old->dbGetPropList()),
                                                                  deletePropList);

    auto [variant, existing] = pcellVariantFor(lib, pcell.c_str(), view.c_str(), params.get());
    cellView* master = existing ? lib->dbOpenCellView(variant.constData(), view.c_str(), 'r')
                                : makeVariant(lib, variant.constData(), view.c_str(), pcell.c_str(), params.get(),
                                              true);
    // The new master is settled before the old instance is deleted, so a failed evaluation leaves
    // the old one in place.
    if (!master)
        return nullptr;

    // Connections are kept as names, not pointers, because they are read again after the old
    // instance is gone. Pins without a net or a name are skipped.
    std::vector<instPinRecord> pins;
    if (dbObjList<instPin>* list = old->instPins())
        for (instPin* ip : *list)
            if (ip->getNet() && ip->name())
                pins.push_back({ip->getNet()->name() ? ip->getNet()->name() : "", ip->name()});

    // From here on old is a dangling pointer; callers must continue with the returned instance.
    dbDeleteObj(old, true, true);
    inst* fresh = isArray ? dbCreateArray(lib, variant.constData(), view.c_str(), origin, orient, mag, rows, cols,
                                          colX, rowY, rowX, colY, name.c_str())
                          : dbCreateInst(lib, variant.constData(), view.c_str(), origin, orient, mag, name.c_str());
    if (!fresh)
        return nullptr;
    fresh->dbSetPropList(params.get());
    // Nets are looked up afresh by name, and a pin whose net is not found stays unconnected.
    for (const instPinRecord& p : pins)
        if (net* n = dbFindNetByName(p.net.c_str()))
            fresh->dbCreateInstPin(n, p.terminal.c_str(), true);
    fresh->setMaster(master);
    update(true);
    return fresh;
}

} // namespace cdb
