/*
 * Answers a cell view's small questions about its library, technology, cell, view and instances
 * through free functions. A null library, cell or view is accepted and gives a fallback value,
 * whereas instances, pins and labels must not be null.
 */
#include "db_CellViewLinks.h"

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_View.h"

namespace cdb {

layerIdentity lppIdentity(library* lib, short layer)
{
    techFile* tech = lib ? lib->tech() : nullptr;
    // The fallback order reads the number as unsigned, so layer -1 gets 65535 and sorts after the
    // non-negative layers.
    if (!tech)
        return {"unknown", "unknown", int(uint16_t(layer))};
    return {tech->getLayerName(layer, true), tech->getLayerPurpose(layer, true),
            int(tech->getLayerOrder(layer))};
}

short lppLayerNumber(library* lib, const char* name, const char* purpose)
{
    techFile* tech = lib ? lib->tech() : nullptr;
    if (tech)
        return tech->getLayerNum(name, purpose, true);
    db::warn("Layer %s purpose %s not defined in techfile.\n", name, purpose);
    return -1;
}

const char* libraryName(const library* lib) { return lib ? lib->libName() : nullptr; }
const char* cellNameOf(const cell* c) { return c ? c->name() : nullptr; }
const char* viewNameOf(const view* v) { return v ? v->name() : nullptr; }
int viewTypeOf(const view* v) { return v ? int(v->type()) : 0; }
// An unbound instance has no master and counts as not stale.
bool masterBoxStale(dbObj* instance)
{
    cellView* m = static_cast<inst*>(instance)->master();
    return m && (m->m_flags & cellView::flagBoxStale);
}

void setInstPinNet(instPin* ip, net* n)
{
    ip->setNet(n);
}

// The cast is unchecked, so the caller must already know that the object is a label.
Point labelOrigin(dbObj* l)
{
    return static_cast<label*>(l)->origin();
}

} // namespace cdb
