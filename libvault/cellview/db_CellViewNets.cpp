#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_CellViewLinks.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "kiv_exception.h"

namespace cdb {

net* cellView::dbCreateNet(const char* name)
{
    if (!name)
        return nullptr;
    if (net* existing = dbFindNetByName(name))
        return existing;
    auto* n = new net(this);
    n->name(name);
    addNet(n);
    const size_t len = std::strlen(name);
    if (len > 0 && name[len - 1] == '!')
        n->setGlobal(true);
    return n;
}

// GCC 12 at -O2 reports an overlapping copy (-Wrestrict) inside
// std::string's operator+ for "n" + std::to_string(k): a known false
// positive of that compiler's string inlining, silenced for this function.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
net* cellView::dbCreateUniqueNet()
{
    unsigned k = m_netTable ? m_netTable->Count() : 0;
    std::string name;
    for (;; ++k) {
        name = "n" + std::to_string(k);
        if (!dbFindNetByName(name.c_str()))
            break;
    }
    return dbCreateNet(name.c_str());
}
#pragma GCC diagnostic pop

void cellView::addNet(net* n)
{
    if (!n)
        kivThrowComposed("NULL Pointer: ", "net pointer", "db_CellView", __LINE__);
    if (!m_netTable)
        m_netTable = new dbNameTable<net>;
    m_netTable->InsertShadowing(n->name(), n);
}

void cellView::detachNet(net* n)
{
    if (n && m_netTable)
        m_netTable->DetachEntry(n->name(), n);
}

pin* cellView::dbCreatePin(const char* name, net* n, db_PinDirection dir)
{
    if (!name || !n)
        return nullptr;
    if (pin* existing = dbFindPinByName(name))
        return existing;
    auto* p = new pin;
    p->setNet(n);
    p->name(name);
    p->setDirection(int(dir));
    // A pin made just now is on no net's list yet.
    n->addPin(p, false);
    addPin(p);
    return p;
}

void cellView::addPin(pin* p)
{
    if (!p)
        kivThrowComposed("NULL Pointer: ", "pin pointer", "db_CellView", __LINE__);
    if (!m_pinTable)
        m_pinTable = new dbNameTable<pin>;
    m_pinTable->InsertShadowing(p->name(), p);
}

void cellView::detachPin(pin* p)
{
    if (p && m_pinTable)
        m_pinTable->DetachEntry(p->name(), p);
}

void cellView::dbCreatePort(pin* p, shape* s)
{
    if (!p || !s)
        return;
    p->addPort(s);
    s->setNet(p->getNet(), true);
    s->setPort(true);
}

void cellView::addInstName(const char* name, inst* i)
{
    if (!i)
        kivThrowComposed("NULL Pointer: ", "inst pointer", "db_CellView", __LINE__);
    if (!m_instTable)
        m_instTable = new dbNameTable<inst>;
    m_instTable->InsertShadowing(name, i);
}

void cellView::dbMergeNet(net*& source, net* target)
{
    // A net that never held a figure keeps its pins and stays.
    if (!source || !target || !source->shapes() || source == target)
        return;

    std::vector<dbObj*> figures(source->shapes()->begin(), source->shapes()->end());
    source->clearShapes();
    // Every figure points at the target and joins the tail of its list.
    // Figures that keep their net elsewhere than a shape's field (routed
    // segments) move through their own setNet and are then re-placed.
    for (dbObj* obj : figures) {
        if (auto* s = dynamic_cast<shape*>(obj)) {
            s->assignNet(target);
        } else {
            obj->setNet(target, true);
            target->unlinkShape(obj);
        }
        if (target->shapes())
            target->shapes()->append(obj);
        else
            target->addShape(obj, false);
    }

    // The moved pins take the surviving net's name; each leaves the pin
    // table under its old name before that name is freed.
    if (source->pins()) {
        std::vector<pin*> pins(source->pins()->begin(), source->pins()->end());
        std::unordered_set<const pin*> onTarget;
        if (target->pins())
            onTarget.insert(target->pins()->begin(), target->pins()->end());
        for (pin* p : pins) {
            p->setNet(target);
            if (onTarget.insert(p).second)
                target->addPin(p, false);
            detachPin(p);
            p->name(target->name());
            addPin(p);
        }
    }

    if (source->instPins()) {
        std::vector<instPin*> instPins(source->instPins()->begin(), source->instPins()->end());
        for (instPin* ip : instPins) {
            setInstPinNet(ip, target);
            target->addInstPin(ip);
        }
    }

    detachNet(source);
    delete source;
    source = target;
}

net* cellView::dbFindNetByName(const char* name) const
{
    return dbNameFind(m_netTable, name);
}

pin* cellView::dbFindPinByName(const char* name) const
{
    return dbNameFind(m_pinTable, name);
}

inst* cellView::dbFindInstByName(const char* name) const
{
    return dbNameFind(m_instTable, name);
}

net* cellView::dbFindNetByNameNoCase(const char* name) const
{
    return dbNameFindNoCase(m_netTable, name);
}

pin* cellView::dbFindPinByNameNoCase(const char* name) const
{
    return dbNameFindNoCase(m_pinTable, name);
}

inst* cellView::dbFindInstByNameNoCase(const char* name) const
{
    return dbNameFindNoCase(m_instTable, name);
}

dbObjList<net>* cellView::dbFindNetsByRegExp(const char* pattern) const
{
    return dbNameFindRegExp(m_netTable, pattern);
}

dbObjList<pin>* cellView::dbFindPinsByRegExp(const char* pattern) const
{
    return dbNameFindRegExp(m_pinTable, pattern);
}

dbObjList<inst>* cellView::dbFindInstsByRegExp(const char* pattern) const
{
    return dbNameFindRegExp(m_instTable, pattern);
}

} // namespace cdb
