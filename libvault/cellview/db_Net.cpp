/*
 * Holds a net's name and what hangs on it: lists of pins, shapes and instance pins, made when
 * something is first added, and a table of subnets keyed by a hash of their names. Setting a bus
 * name passes its range to busBits and builds a signal per bit. Signals, and subnets still in the
 * table, are destroyed with the net. Removals differ in who clears the back link: deletePin and
 * deleteShape call setNet on the object, while the others change only the net.
 */
#include "db_Net.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "db_Obj.h"
#include "db_Pin.h"
#include "kiv_exception.h"
#include "kiv_hash.h"
#include "kiv_strings.h"

namespace cdb {

namespace {

const char* const s_useNames[] = {"SIGNAL", "ANALOG", "CLOCK",  "GROUND", "POWER",
                                  "RESET",  "SCAN",   "TIEOFF", "TIEHI",  "TIELO"};
const char* const s_sourceNames[] = {"DIST", "NETLIST", "TEST", "TIMING", "USER"};
// Value 3 has no name; its null entry keeps WIREDLOGIC at 4.
const char* const s_patternNames[] = {"BALANCED", "STEINER", "TRUNK", nullptr, "WIREDLOGIC"};

template <size_t N>
const char* nameIn(const char* const (&names)[N], int value)
{
    return value >= 0 && value < int(N) ? names[value] : nullptr;
}

void throwNull(const char* what)
{
    kivThrowComposed("NULL Pointer: ", what, "db_Net", __LINE__);
}

// Moves p to the next decimal digit; false at the end of the string.
bool skipToDigit(const char*& p)
{
    // The cast matters, because isdigit is undefined for a negative char.
    while (*p && !std::isdigit(static_cast<unsigned char>(*p)))
        ++p;
    return *p != '\0';
}

// The value of the leading digits of at most 63 characters before a stop
// character or the end, kept as a 16-bit value; p is left on the character
// that ended the collection.
short collectNumber(const char*& p, const char* stops)
{
    uint32_t value = 0;
    bool inDigits = true;
    // *p is tested first because strchr also finds the terminating null. Digits after a non-digit
    // are passed over, so 12a3: gives 12 with p on the colon; 40000 wraps to -25536.
    for (int n = 0; *p && !std::strchr(stops, *p) && n < 63; ++n, ++p) {
        if (inDigits && std::isdigit(static_cast<unsigned char>(*p)))
            value = value * 10u + uint32_t(*p - '0');
        else
            inDigits = false;
    }
    return short(uint16_t(value));
}

void deleteSignals(dbObjList<signal>*& list)
{
    if (!list)
        return;
    for (signal* s : *list)
        delete s;
    delete list;
    list = nullptr;
}

} // namespace

const char* netUseName(int use)
{
    return nameIn(s_useNames, use);
}

net::net() = default;

net::net(cellView* cv) : m_cellView(cv) {}

net::~net()
{
    delete[] m_name;
    m_name = nullptr;
    delete m_pins;
    m_pins = nullptr;
    delete m_shapes;
    m_shapes = nullptr;
    delete m_instPins;
    m_instPins = nullptr;
    deleteSignals(m_signals);
    // Subnets still on the net when it goes belong to nobody else, nor do
    // the resistors and capacitors between them.
    if (m_subnets) {
        // The pointers are copied out and the table dropped before any subnet is destroyed, so a
        // deleteSubnet call made meanwhile finds no table and returns at once.
        std::vector<subnet*> all;
        all.reserve(m_subnets->size());
        for (auto& entry : *m_subnets)
            all.push_back(entry.second);
        delete m_subnets;
        m_subnets = nullptr;
        destroySubnets(all);
    }
}

short net::busBits(const char* text, short& from, short& to, short& step)
{
    // The outputs are set before any early return, so text lacking <, : or > yields one bit with
    // from 0, to 0 and step 1.
    from = 0;
    to = 0;
    step = 1;
    if (!text || !std::strchr(text, '<') || !std::strchr(text, ':') || !std::strchr(text, '>'))
        return 1;
    const char* p = std::strchr(text, '<') + 1;
    if (!skipToDigit(p))
        return 1;
    from = collectNumber(p, ":>");
    if (!skipToDigit(p))
        return 1;
    to = collectNumber(p, ":>");
    if (*p == ':') {
        if (!skipToDigit(p))
            return 1;
        step = collectNumber(p, ">");
    }
    if (step == 0)
        step = 1;
    // The bits are from, from + step, ... up to to: an uneven range still
    // holds its first bit and every full step after it.
    const unsigned span = uint16_t(std::abs(int(to) - int(from)));
    // For a<7:0:2> the span is 7 and 7 / 2 + 1 is 4: bits 7, 5, 3 and 1. step is nonzero by now,
    // so the division is defined.
    return short(span / unsigned(std::abs(int(step))) + 1);
}

void net::name(const char* text)
{
    if (!text)
        throwNull("net name");
    char* copy = kivStrdup(text);
    delete[] m_name;
    m_name = copy;
    const char* open = std::strchr(text, '<');
    if (!open)
        return;
    deleteSignals(m_signals);
    short from = 0, to = 0, step = 1;
    const short bits = busBits(text, from, to, step);
    // A name with a single bit, such as a<3>, has no signals; the old ones are already gone.
    if (bits < 2)
        return;
    const std::string base(text, size_t(open - text));
    const int stride = std::abs(int(step));
    m_signals = new dbObjList<signal>;
    for (int k = 0; k < bits; ++k) {
        // stride is positive, so from and to alone set the direction: data<0:3> makes data<0> up
        // to data<3>, and data<3:0> makes them in reverse.
        const int bit = from < to ? from + k * stride : from - k * stride;
        auto* s = new signal(this);
        s->m_name = kivStrdup((base + "<" + std::to_string(bit) + ">").c_str());
        m_signals->append(s);
    }
    m_signals->first();
}

char* net::baseName() const
{
    // The result is a new string that the caller releases, or null for an unnamed net: data<7:0>
    // gives data.
    if (!m_name)
        return nullptr;
    const char* open = std::strchr(m_name, '<');
    const std::string base = open ? std::string(m_name, size_t(open - m_name)) : std::string(m_name);
    return kivStrdup(base.c_str());
}

void net::dbPrint(FILE* f)
{
    std::fprintf(f, "\tNET name %s \n", m_name ? m_name : "(null)");
}

const char* net::getUseStr() const
{
    return netUseName(use());
}

const char* net::getSourceStr() const
{
    return nameIn(s_sourceNames, source());
}

const char* net::getPatternStr() const
{
    return nameIn(s_patternNames, pattern());
}

void net::addPin(pin* p, bool checkDuplicate)
{
    if (!p)
        throwNull("pin pointer");
    if (!m_pins)
        m_pins = new dbObjList<pin>;
    if (checkDuplicate && m_pins->contains(p))
        return;
    m_pins->prepend(p);
}

bool net::deletePin(pin* p)
{
    if (!p)
        throwNull("pin pointer");
    if (!m_pins)
        return false;
    // The pin's net is cleared even when the pin was not in this list; only a net without a pin
    // list leaves it alone.
    const bool removed = m_pins->remove(p);
    p->setNet(nullptr);
    return removed;
}

void net::addShape(dbObj* shape, bool checkDuplicate)
{
    if (!shape)
        throwNull("shape pointer");
    if (!m_shapes)
        m_shapes = new dbObjList<dbObj>;
    if (checkDuplicate && m_shapes->contains(shape))
        return;
    m_shapes->prepend(shape);
}

bool net::deleteShape(dbObj* shape)
{
    if (!shape)
        throwNull("shape pointer");
    if (!m_shapes || m_shapes->empty())
        return false;
    // A figure on this net leaves the list through its own setNet (and the
    // list's removal is then not needed: false); a second walk of the list
    // would only miss it, and on a net of 1e5 figures that walk made
    // deleting its routing quadratic.
    const int before = m_shapes->count();
    shape->setNet(nullptr, true);
    if (m_shapes->count() != before)
        return false;
    // Reached when setNet took nothing off this list, so the figure is removed here if it is
    // listed.
    return m_shapes->remove(shape);
}

bool net::unlinkShape(dbObj* shape)
{
    // Touches the list alone: unlike deleteShape, it leaves the shape's own net as it is.
    return m_shapes && m_shapes->remove(shape);
}

void net::clearShapes()
{
    if (m_shapes)
        m_shapes->clear();
}

void net::addInstPin(instPin* ip)
{
    if (!ip)
        throwNull("instPin pointer");
    if (!m_instPins)
        m_instPins = new dbObjList<instPin>;
    m_instPins->prepend(ip);
}

bool net::dbDeleteInstPin(instPin* ip)
{
    if (!ip)
        throwNull("instPin pointer");
    return m_instPins && m_instPins->remove(ip);
}

subnet* net::findSubnet(unsigned key, const char* name) const
{
    if (!m_subnets)
        return nullptr;
    // Different names can share a hash key, so the name is compared too; null and empty names
    // count as equal.
    auto [first, last] = m_subnets->equal_range(key);
    for (auto it = first; it != last; ++it)
        if (kivStrcmp(it->second ? it->second->m_name : nullptr, name) == 0)
            return it->second;
    return nullptr;
}

void net::addSubNet(unsigned key, subnet* s)
{
    if (!m_subnets) {
        m_subnets = new subnetTable;
        m_subnets->max_load_factor(1.0f);
    }
    const char* name = s ? s->m_name : nullptr;
    auto [first, last] = m_subnets->equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (kivStrcmp(it->second ? it->second->m_name : nullptr, name) == 0) {
            // The subnet already under this name is replaced in the table, not deleted.
            it->second = s;
            return;
        }
    }
    m_subnets->emplace(key, s);
}

void net::deleteSubnet(unsigned key)
{
    if (!m_subnets)
        return;
    // Erases one entry, even when several names share the key, and does not delete the subnet.
    auto it = m_subnets->find(key);
    if (it != m_subnets->end())
        m_subnets->erase(it);
}

bool net::deleteSubnet(const subnet* s)
{
    if (!m_subnets || !s)
        return false;
    // Entries are matched by pointer, so others with the same hash stay. s must still be alive,
    // since its name gives the key.
    auto [first, last] = m_subnets->equal_range(kivXorHashString(s->m_name));
    for (auto it = first; it != last; ++it)
        if (it->second == s) {
            m_subnets->erase(it);
            return true;
        }
    // A name changed since the subnet went in: look through every entry.
    for (auto it = m_subnets->begin(); it != m_subnets->end(); ++it)
        if (it->second == s) {
            m_subnets->erase(it);
            return true;
        }
    return false;
}

subnet* net::createSubNet(const char* name, int x, int y)
{
    const unsigned key = kivXorHashString(name);
    // An existing subnet is moved to x, y rather than duplicated; getSubNet leaves its position
    // alone.
    if (subnet* s = findSubnet(key, name)) {
        s->m_x = x;
        s->m_y = y;
        return s;
    }
    auto* s = new subnet(this, name, x, y);
    addSubNet(key, s);
    return s;
}

subnet* net::getSubNet(const char* name, int& key)
{
    const unsigned hash = kivXorHashString(name);
    // The caller gets the hash as an int, which may be negative; the overload taking a key
    // converts it back.
    key = int(hash);
    if (!m_subnets) {
        m_subnets = new subnetTable;
        m_subnets->max_load_factor(1.0f);
    }
    if (subnet* s = findSubnet(hash, name))
        return s;
    auto* s = new subnet(this, name, 0, 0);
    addSubNet(hash, s);
    return s;
}

subnet* net::getSubNet(int key) const
{
    if (!m_subnets)
        return nullptr;
    // The key alone cannot tell colliding names apart, so one of their subnets comes back; a
    // lookup by name is exact.
    auto it = m_subnets->find(unsigned(key));
    return it == m_subnets->end() ? nullptr : it->second;
}

} // namespace cdb
