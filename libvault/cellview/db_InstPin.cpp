/*
 * Ties one terminal of an instance to a net, holding either a pointer to the master's pin or an
 * owned copy of the terminal's name. The resolved bit in m_flags tells which member of the m_term
 * union is live, so reads and deletes test it first. The constructor sets the bit when the
 * instance already has a master; otherwise a later resolve does, and nothing here clears it again.
 */
#include "db_InstPin.h"

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

Point centreOf(const Rect& r)
{
    // 32-bit arithmetic, as the coordinates wrap: the empty box's centre is
    // its low corner.
    auto half = [](int32_t lo, int32_t hi) {
        // For 10 to 15, w is 5, w / 2 is 2 and the centre is 12: an odd side rounds toward lo.
        const int32_t w = int32_t(uint32_t(hi) - uint32_t(lo));
        return int32_t(uint32_t(lo) + uint32_t(w / 2));
    };
    return Point(half(r.x1, r.x2), half(r.y1, r.y2));
}

} // namespace

instPin::instPin(inst* i, net* n, const char* terminal, bool warn) : m_inst(i), m_net(n)
{
    if (!i)
        kivThrowComposed("NULL Pointer: ", "inst pointer", "db_InstPin", __LINE__);
    if (!n)
        kivThrowComposed("NULL Pointer: ", "net pointer", "db_InstPin", __LINE__);
    if (!terminal)
        kivThrowComposed("NULL Pointer: ", "instPin name", "db_InstPin", __LINE__);
    // A bound instance resolves at once: its terminal name is never copied
    // (an extraction makes hundreds of thousands of instance pins).
    if (cellView* master = i->master()) {
        pin* p = master->dbFindPinByName(terminal);
        m_term.resolved = p;
        // Set even when p is null: a master without such a pin still counts as resolved, and
        // name() then returns null.
        m_flags |= resolvedBit;
        if (!p && warn)
            db::warnNoPrompt("Can't find pin %s in master %s (inst %s) for net %s\n", terminal, i->cellName(),
                             i->m_name, n->name());
        return;
    }
    m_term.name = kivStrdup(terminal);
}

instPin::~instPin()
{
    if (!isResolved())
        delete[] m_term.name;
}

void instPin::resolve(pin* p)
{
    // Tested before the bit is set: on a second call m_term holds a pin, which must not be deleted
    // as a string.
    if (!isResolved())
        delete[] m_term.name;
    m_term.resolved = p;
    m_flags |= resolvedBit;
}

const char* instPin::name() const
{
    if (!isResolved())
        return m_term.name;
    return m_term.resolved ? m_term.resolved->name() : nullptr;
}

bool instPin::hasPorts() const
{
    pin* p = masterPin();
    return p && p->ports();
}

Point instPin::getPortLoc() const
{
    pin* p = masterPin();
    if (!p)
        return Point(0, 0);
    if (p->ports()) {
        // A port list without a first shape gives the centre of the empty box, not that of the
        // instance.
        shape* first = p->ports()->head() ? p->ports()->head()->m_obj : nullptr;
        return centreOf(first ? first->bBox() : Rect::emptyBox());
    }
    return centreOf(m_inst->bBox());
}

bool instPin::isSupplyPin() const
{
    pin* p = masterPin();
    return p && (p->use() == 3 || p->use() == 4);
}

} // namespace cdb
