#include "db_Inst.h"

#include "db_CellView.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

const char* const s_orientNames[] = {"R0", "R90", "R180", "R270", "MX", "MXR90", "MY", "MYR90"};

void throwNull(const char* what)
{
    kivThrowComposed("NULL Pointer: ", what, "db_Inst", __LINE__);
}

} // namespace

inst::~inst()
{
    delete[] m_name;
    m_name = nullptr;
    delete[] m_viewName;
    m_viewName = nullptr;
    if (!isBound())
        delete[] m_master.cellName;
    m_master.cellName = nullptr;
    delete m_instPins;
    m_instPins = nullptr;
}

void inst::dbPrint(FILE* f)
{
    std::fprintf(f, "\tINST %s (%s) orient %s mag %g bBox (%d %d),(%d %d)", cellName() ? cellName() : "(null)",
                 m_name ? m_name : "(null)", s_orientNames[orient() & 7], double(m_mag), m_bBox.x1, m_bBox.y1,
                 m_bBox.x2, m_bBox.y2);
}

void inst::setMaster(cellView* master)
{
    if (!isBound())
        delete[] m_master.cellName;
    m_master.cv = master;
    m_flags |= boundBit;
    const char* view = master ? master->viewName() : nullptr;
    if (view && kivStrcmp(view, m_viewName) != 0)
        viewName(view);
}

const char* inst::cellName() const
{
    if (isBound())
        return m_master.cv ? m_master.cv->cellName() : nullptr;
    return m_master.cellName;
}

void inst::cellName(const char* name)
{
    if (isBound())
        return;
    char* copy = kivStrdup(name);
    delete[] m_master.cellName;
    m_master.cellName = copy;
}

const char* inst::viewName(const char* name)
{
    char* copy = kivStrdup(name);
    delete[] m_viewName;
    m_viewName = copy;
    return m_viewName;
}

const char* inst::libName() const
{
    cellView* m = master();
    return m ? m->libName() : nullptr;
}

void inst::addInstPin(instPin* ip)
{
    if (!ip)
        throwNull("instPin pointer");
    if (!m_instPins)
        m_instPins = new dbObjList<instPin>;
    m_instPins->prepend(ip);
}

instPin* inst::dbCreateInstPin(net* n, const char* terminal, bool warn)
{
    if (!n)
        throwNull("net pointer");
    auto* ip = new instPin(this, n, terminal, warn);
    addInstPin(ip);
    n->addInstPin(ip);
    return ip;
}

instPin* inst::dbFindInstPinByName(const char* terminal) const
{
    if (!terminal)
        throwNull("inst name");
    if (!m_instPins)
        return nullptr;
    for (instPin* ip : *m_instPins)
        if (kivStrcmp(ip->name(), terminal) == 0)
            return ip;
    return nullptr;
}

bool inst::dbDeleteInstPin(net* n, const char* terminal)
{
    if (!n)
        throwNull("net pointer");
    instPin* ip = m_instPins && terminal ? dbFindInstPinByName(terminal) : nullptr;
    return ip && m_instPins->remove(ip);
}

bool inst::dbDeleteInstPin(instPin* ip)
{
    if (!ip)
        throwNull("instPin pointer");
    return m_instPins && m_instPins->remove(ip);
}

} // namespace cdb
