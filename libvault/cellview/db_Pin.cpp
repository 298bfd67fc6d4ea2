/*
 * Manages a pin's name and port list and turns its packed flag word into text. The port list is
 * made when the first port is added, so a pin without ports may hold none, and the functions that
 * use it allow for null.
 */
#include "db_Pin.h"

#include <iterator>

#include "db_Net.h"
#include "db_Shape.h"
#include "kiv_exception.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

// Indexed by the direction value, so the order must follow db_PinDirection.
const char* const s_dirNames[] = {"INPUT", "OUTPUT", "INOUT", "FEEDTHRU", "OUTPUT TRISTATE"};

} // namespace

pin::~pin()
{
    delete[] m_name;
    m_name = nullptr;
    delete m_ports;
    m_ports = nullptr;
    delete[] m_buffer;
    m_buffer = nullptr;
}

void pin::setSpecial(bool on)
{
    m_flags = uint16_t(on ? (m_flags | specialBit) : (m_flags & ~specialBit));
}

void pin::dbPrint(FILE* f)
{
    std::fprintf(f, "\tPIN name %s \n", m_name ? m_name : "(null)");
}

void pin::name(const char* text)
{
    // The copy is made before the old name is freed, so text may point into the current name.
    char* copy = kivStrdup(text);
    delete[] m_name;
    m_name = copy;
}

const char* pin::getNetName() const
{
    return m_net ? m_net->name() : nullptr;
}

void pin::addPort(shape* s)
{
    if (!s)
        kivThrowComposed("NULL Pointer: ", "shape pointer", "db_Pin", __LINE__);
    if (!m_ports)
        m_ports = new dbObjList<shape>;
    if (!m_ports->contains(s))
        m_ports->prepend(s);
}

bool pin::deletePort(shape* s)
{
    if (!s)
        kivThrowComposed("NULL Pointer: ", "shape pointer", "db_Pin", __LINE__);
    return m_ports && m_ports->remove(s);
}

const char* pin::getDirStr() const
{
    const int d = direction();
    // Four bits hold 0 to 15 but the table has five entries; 7, say, gives "UNKNOWN".
    return d < int(std::size(s_dirNames)) ? s_dirNames[d] : "UNKNOWN";
}

const char* pin::getUseStr() const
{
    return netUseName(use());
}

const char* pin::getShapeStr() const
{
    switch (shapeClass()) {
    case 1: return "ABUTMENT";
    case 2: return "RING";
    case 3: return "FEEDTHRU";
    default: return nullptr;
    }
}

} // namespace cdb
