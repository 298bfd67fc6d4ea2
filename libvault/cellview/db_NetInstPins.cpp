/*
 * Connects instance pins to a net, takes them off again, and measures the net's half-perimeter
 * from where they lie. An instance pin sits in two lists, the net's and its instance's, so
 * creation adds it to both and deletion removes it from both before freeing it. The overloads that
 * take an instance name look the instance up in the net's cell view, so a net without a view finds
 * none. A failed lookup returns null or false and leaves both lists unchanged.
 */
#include <algorithm>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

void throwNullNetPins(const char* what)
{
    kivThrowComposed("NULL Pointer: ", what, "db_Net", __LINE__);
}

} // namespace

instPin* net::dbCreateInstPin(inst* i, const char* pinName)
{
    if (!i)
        throwNullNetPins("inst pointer");
    if (!pinName)
        throwNullNetPins("pin name");
    auto* ip = new instPin(i, this, pinName, true);
    // Whether the master has such a pin shows only once the object is built, so a failed one is
    // deleted here, before either list holds it.
    if (!ip->masterPin()) {
        db::warnNoPrompt("Can't find inst %s for instPin %s\n", i->m_name, pinName);
        delete ip;
        return nullptr;
    }
    addInstPin(ip);
    i->addInstPin(ip);
    return ip;
}

instPin* net::dbCreateInstPin(const char* instName, const char* pinName)
{
    if (!instName)
        throwNullNetPins("inst name");
    if (!pinName)
        throwNullNetPins("pin name");
    inst* i = m_cellView ? m_cellView->dbFindInstByName(instName) : nullptr;
    if (!i) {
        db::warnNoPrompt("Can't find inst %s for instPin %s\n", instName, pinName);
        return nullptr;
    }
    auto* ip = new instPin(i, this, pinName, true);
    // Unlike the overload that takes the instance itself, this one returns null without a warning.
    if (!ip->masterPin()) {
        delete ip;
        return nullptr;
    }
    addInstPin(ip);
    i->addInstPin(ip);
    return ip;
}

// The instance pin leaves this net and its own instance's list, and is freed:
// nothing else holds it.
bool net::dbDeleteInstPin(inst* i, const char* pinName)
{
    if (!i)
        throwNullNetPins("inst pointer");
    if (!m_instPins) {
        db::warnNoPrompt("Net %s has no instPin %s for inst %s\n", m_name, pinName, i->m_name);
        return false;
    }
    // Instances are matched by pointer and pin names by text. The function returns straight after
    // the removal, so the loop never steps on from an unlinked node.
    for (instPin* ip : *m_instPins) {
        if (ip->getInst() == i && kivStrcmp(ip->name(), pinName) == 0) {
            m_instPins->remove(ip);
            i->dbDeleteInstPin(ip);
            delete ip;
            return true;
        }
    }
    db::warnNoPrompt("Can't find inst %s for instPin %s\n", i->m_name, pinName);
    return false;
}

bool net::dbDeleteInstPin(const char* instName, const char* pinName)
{
    if (!instName)
        throwNullNetPins("inst name");
    if (!m_instPins) {
        db::warnNoPrompt("Net %s has no instPin %s for inst %s\n", m_name, pinName, instName);
        return false;
    }
    inst* i = m_cellView ? m_cellView->dbFindInstByName(instName) : nullptr;
    if (!i) {
        db::warnNoPrompt("Can't find inst %s for instPin %s\n", instName, pinName);
        return false;
    }
    return dbDeleteInstPin(i, pinName);
}

// The box starts empty, so it holds the pins alone. A port location is in the
// master's coordinates and is placed by the instance; the centre of an
// instance's box (a pin without ports) is already in the parent's.
double net::getHPWL(double& dx, double& dy) const
{
    if (!m_instPins || m_instPins->count() < 2)
        return 0.0;
    Rect box = Rect::emptyBox();
    for (instPin* ip : *m_instPins) {
        Point p = ip->getPortLoc();
        if (ip->hasPorts()) {
            const PointF mapped = ip->getInst()->orientAndOrigin().map(double(p.x), double(p.y));
            p = Point(truncCoord(mapped.x), truncCoord(mapped.y));
        }
        box.x1 = std::min(box.x1, p.x);
        box.y1 = std::min(box.y1, p.y);
        box.x2 = std::max(box.x2, p.x);
        box.y2 = std::max(box.y2, p.y);
    }
    // Widened to 64 bits before subtracting, as far-apart 32-bit sides could overflow. Pins at
    // (10,20), (110,50) and (60,80) give dx 100, dy 60 and a result of 160.
    dx = double(int64_t(box.x2) - box.x1);
    dy = double(int64_t(box.y2) - box.y1);
    return dx + dy;
}

} // namespace cdb
