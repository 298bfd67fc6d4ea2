// Deleting objects from a cell view: out of their container, name table and
// net, and nothing left pointing at what is freed.
#include <vector>

#include "db_Cell.h"
#include "db_CellView.h"
#include "db_Coupling.h"
#include "db_Group.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "db_Registry.h"
#include "db_ViaInst.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

constexpr int deleteInstType = 4;
constexpr int deleteArrayType = 7;
constexpr int deleteViaInstType = 10;
constexpr int pinType = 12;
constexpr int deleteMppType = 20;
constexpr int groupType = 23;
constexpr int couplingType = 24;

void throwNullCellView(const char* what)
{
    kivThrowComposed("NULL Pointer: ", what, "db_CellView", __LINE__);
}

// Figures: drawn objects with a layer, including routed segments (16, 17),
// multi-part paths, groups and coupling markers.
bool isFigureType(int type)
{
    switch (type) {
    case 5: case 6: case 8: case 9: case 14: case 16: case 17: case 18: case 19: case deleteMppType: case groupType:
    case couplingType:
        return true;
    default:
        return false;
    }
}

void leaveNet(dbObj* obj)
{
    if (net* n = obj->getNet())
        n->deleteShape(obj);
}

// A freed figure must not stay in a pin's port list.
void leavePorts(cellView* cv, dbObj* obj)
{
    auto* s = dynamic_cast<shape*>(obj);
    if (!s || !s->isPort())
        return;
    dbNameForEach(cv->pinTable(), [s](pin* p) { p->deletePort(s); });
    s->setPort(false);
}

// Instance pins placing the view (in any open library) that resolve to a
// freed terminal are left as bound to a master without it, not on the
// freed pin.
void forgetTerminal(const cellView* owner, const pin* p)
{
    if (!db::m_libs)
        return;
    for (library* lib : *db::m_libs)
        for (cell* c : libTableValues(lib->cellTable()))
            if (c->cellViews())
                for (cellView* cv : *c->cellViews())
                    dbNameForEach(cv->instTable(), [owner, p](inst* i) {
                        if (i->master() != owner || !i->instPins())
                            return;
                        for (instPin* ip : *i->instPins())
                            if (ip->masterPin() == p)
                                ip->resolve(nullptr);
                    });
}

// A freed pin leaves its net, and its figures are ports no more.
void releasePin(const cellView* owner, pin* p)
{
    forgetTerminal(owner, p);
    if (net* n = p->getNet())
        n->deletePin(p);
    p->setNet(nullptr);
    if (p->ports())
        for (shape* s : *p->ports())
            s->setPort(false);
}

} // namespace

lpp* cellView::containerOf(short layer) const
{
    if (lpp* mapped = getLpp(layer))
        return mapped;
    for (lpp* kept : m_refusedLpps)
        if (kept->m_layer == layer)
            return kept;
    return nullptr;
}

bool cellView::dbDeleteObj(dbObj* obj, bool destroy, bool pass)
{
    if (!obj || obj->isDead())
        return false;
    const int type = obj->objType();
    bool removed = false;
    if (type == deleteInstType || type == deleteArrayType) {
        removed = deleteInst(static_cast<inst*>(obj), pass);
    } else if (type == deleteViaInstType) {
        removed = deleteViaInst(static_cast<viaInst*>(obj), pass);
        if (removed && destroy)
            leavePorts(this, obj);
    } else if (type == pinType) {
        auto* p = static_cast<pin*>(obj);
        removed = m_pinTable && m_pinTable->DetachEntry(p->name(), p);
        if (removed && destroy)
            releasePin(this, p);
    } else if (isFigureType(type)) {
        removed = deleteShape(obj, pass);
        if (removed && destroy)
            leavePorts(this, obj);
    }
    if (!removed)
        return false;
    if (destroy)
        delete obj;
    return true;
}

bool cellView::dbDeleteObj(pin* p, bool)
{
    return deletePin(p);
}

bool cellView::dbDeleteObj(net* n, bool)
{
    return deleteNet(n);
}

// The index goes first: an object it does not hold is not this view's (or
// was taken out before) and is left exactly as it is.
bool cellView::deleteShape(dbObj* s, bool pass)
{
    if (!s)
        throwNullCellView("shape pointer");
    const int type = s->objType();
    const short layer = type == deleteMppType ? mppLayer : s->layer();
    lpp* container = containerOf(layer);
    if (!container || !container->deleteObj(s, pass))
        return false;
    leaveNet(s);
    if (type == groupType) {
        // Members leave the group as they die: walk a copy.
        std::vector<dbObj*> members = static_cast<cdb::group*>(s)->members();
        for (dbObj* member : members)
            dbDeleteObj(member, true, true);
    }
    return true;
}

bool cellView::deleteInst(inst* i, bool pass)
{
    if (!i)
        throwNullCellView("inst pointer");
    lpp* container = containerOf(instLayer);
    if (!container || !container->deleteObj(i, pass))
        return false;
    // Each instance pin leaves its net and the instance, and is freed:
    // nothing else holds it.
    if (i->instPins()) {
        std::vector<instPin*> pins(i->instPins()->begin(), i->instPins()->end());
        for (instPin* ip : pins) {
            if (net* n = ip->getNet())
                n->dbDeleteInstPin(ip);
            i->dbDeleteInstPin(ip);
            delete ip;
        }
    }
    if (m_instTable)
        m_instTable->DetachEntry(i->m_name, i);
    return true;
}

bool cellView::deleteViaInst(viaInst* vi, bool pass)
{
    if (!vi)
        throwNullCellView("viaInst pointer");
    lpp* container = containerOf(viaInstLayer);
    if (!container || !container->deleteObj(vi, pass))
        return false;
    leaveNet(vi);
    return true;
}

bool cellView::deletePin(pin* p)
{
    if (!p)
        throwNullCellView("pin pointer");
    if (!m_pinTable || !m_pinTable->DetachEntry(p->name(), p))
        return false;
    releasePin(this, p);
    delete p;
    return true;
}

bool cellView::deleteNet(net* n)
{
    if (!n)
        throwNullCellView("net pointer");
    if (!m_netTable || !m_netTable->DetachEntry(n->name(), n))
        return false;
    // Everything that names the net drops it: the figures it lists, every
    // object of the view that points at it, its pins and instance pins.
    if (n->shapes()) {
        std::vector<dbObj*> listed(n->shapes()->begin(), n->shapes()->end());
        for (dbObj* obj : listed)
            if (obj->getNet() == n)
                obj->setNet(nullptr, true);
    }
    auto clearIn = [n](lpp* container) {
        if (!container->m_tree)
            return;
        kdtree::iterator it(container->m_tree);
        while (dbObj* obj = it.next()) {
            if (obj->isDead())
                continue;
            if (obj->getNet() == n)
                obj->setNet(nullptr, true);
            // A marker's capacitance record names its two nets as well.
            if (obj->objType() == couplingType)
                if (couplingCap* cap = static_cast<coupling*>(obj)->capRecord()) {
                    if (cap->m_net1 == n)
                        cap->m_net1 = nullptr;
                    if (cap->m_net2 == n)
                        cap->m_net2 = nullptr;
                }
        }
    };
    const lppMap containers = m_lppMap;
    for (const auto& entry : containers)
        clearIn(entry.first);
    for (lpp* kept : m_refusedLpps)
        clearIn(kept);
    if (n->pins())
        for (pin* p : *n->pins())
            p->setNet(nullptr);
    if (n->instPins()) {
        std::vector<instPin*> pins(n->instPins()->begin(), n->instPins()->end());
        for (instPin* ip : pins) {
            if (inst* owner = ip->getInst())
                owner->dbDeleteInstPin(ip);
            delete ip;
        }
    }
    delete n;
    return true;
}

} // namespace cdb
