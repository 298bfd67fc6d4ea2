/*
 * Builds and frees the netlist's records and links elements to nets. The add methods look a name
 * up first and create a record only when it is absent, so a repeated name yields the same record.
 * cdlElement::connect makes the connections, which the element owns, and pushes each onto its
 * net's list through m_older. That list is newest first, so cdlNet::connections reverses it and
 * dropNewest just moves its head.
 */
#include "cdlNetlist.h"

#include <algorithm>
#include <cstring>
#include <new>

cdlDevice::cdlDevice(const char* name, NameKind kind, cdlNameStore* names)
    : m_name(nullptr), m_names(names ? names : new cdlNameStore), m_kind(kind), m_ownsNames(!names)
{
    try {
        m_name = m_names->store(name);
    } catch (...) {
        // No destructor runs for a device whose constructor failed.
        if (m_ownsNames)
            delete m_names;
        throw;
    }
}

cdlDevice::~cdlDevice()
{
    m_pins.walk([](cdlPin* pin) { delete pin; });
    if (m_ownsNames)
        delete m_names;
}

const char* cdlDevice::ownedName() const
{
    switch (m_kind) {
    case Model:
        return m_name;
    case Generic:
        return "";
    default:
        return nullptr;
    }
}

cdlPin* cdlDevice::addPin(const char* name)
{
    if (cdlPin* pin = findPin(name))
        return pin;
    // The count before insertion is the new pin's index, so the first pin gets position 0 and
    // m_position agrees with pinAt.
    cdlPin* pin = new cdlPin(m_names->store(name), int(m_pins.count()));
    m_pins.insertAbsent(pin);
    return pin;
}

cdlSubckt::cdlSubckt(const char* name, cdlNameStore* names) : cdlDevice(name, Subcircuit, names) {}

cdlSubckt::~cdlSubckt()
{
    // This body runs before the base destructor, so the name store is still there. Nets can go
    // first because an element frees its connections without following m_net.
    m_nets.walk([](cdlNet* net) { delete net; });
    m_elements.walk([](cdlElement* element) { delete element; });
}

cdlElement* cdlSubckt::addElem(const cdlNameProbe& name)
{
    if (cdlElement* element = m_elements.find(name))
        return element;
    cdlElement* element = new cdlElement(names().store(name.name));
    m_elements.insertAbsent(element, name);
    return element;
}

cdlNet* cdlSubckt::addNet(const cdlNameProbe& name, const char* storedName)
{
    if (cdlNet* net = m_nets.find(name))
        return net;
    // storedName must be the same text as name and live as long as the net, since only the pointer
    // is kept.
    cdlNet* net = new cdlNet(storedName ? storedName : names().store(name.name));
    m_nets.insertAbsent(net, name);
    return net;
}

cdlElement::cdlElement(char* storedName) : m_name(storedName) {}

namespace {

// The first line's connections of most elements are a few: their arrays come
// from the object free lists, without a heap block's header; longer ones
// from the heap, so that no free list is made for every odd size.
constexpr unsigned kPooledConnections = 8;

// Returns raw memory; connect constructs the entries in place. Eight connections still come from
// the free lists, nine from the heap.
cdlInstPin* allocateConnections(unsigned n)
{
    const size_t bytes = sizeof(cdlInstPin) * size_t(n);
    return static_cast<cdlInstPin*>(n <= kPooledConnections ? kivObjectAlloc::operator new(bytes)
                                                             : ::operator new(bytes));
}

// n must be the count given at allocation, because it selects which allocator gets the block back.
void releaseConnections(cdlInstPin* connections, unsigned n)
{
    const size_t bytes = sizeof(cdlInstPin) * size_t(n);
    if (n <= kPooledConnections)
        kivObjectAlloc::operator delete(connections, bytes);
    else
        ::operator delete(connections);
}

} // namespace

// The nets' lists are not unlinked here. A net that outlives the element must forget these
// connections first, through dropNewest, or its list points to freed memory.
cdlElement::~cdlElement()
{
    if (m_first)
        releaseConnections(m_first, m_firstCount);
    if (m_more) {
        for (cdlInstPin* connection : m_more->connections)
            delete connection;
        delete m_more;
    }
}

void cdlElement::connect(cdlNet* const* nets, unsigned n)
{
    if (n == 0)
        return;
    // The first line is held at its size; later lines append one by one to
    // lists that grow geometrically, so that a name repeated on many lines
    // costs linear time.
    const bool first = connectionCount() == 0;
    // Nets hold pointers into m_first, so that array is never resized or moved. After a first line
    // of three nets, a second line of two becomes connections 3 and 4, with line indexes 0 and 1.
    if (first) {
        m_first = allocateConnections(n);
        m_firstCount = n;
    } else if (!m_more) {
        m_more = new laterLines;
    }
    for (unsigned k = 0; k < n; ++k) {
        cdlInstPin* connection = nullptr;
        if (first) {
            connection = ::new (m_first + k) cdlInstPin(this, nets[k]);
        } else {
            std::vector<cdlInstPin*>& later = m_more->connections;
            // Both lists grow before the connection is made, so the push_backs below find room and
            // a failed allocation does not leave a new connection without an owner.
            if (later.size() == later.capacity()) {
                later.reserve(std::max<size_t>(4, 2 * later.size()));
                m_more->indexes.reserve(later.capacity());
            }
            connection = new cdlInstPin(this, nets[k]);
            later.push_back(connection);
            m_more->indexes.push_back(int(k));
        }
        // The old head must be saved in m_older before it is replaced. A net named twice on one
        // line is linked twice, once per connection.
        connection->m_older = nets[k]->m_newest;
        nets[k]->m_newest = connection;
    }
}

const QStringList& cdlElement::params() const
{
    // One shared empty list lets the method return a reference even when m_params is null.
    static const QStringList s_none;
    return m_params ? *m_params : s_none;
}

void cdlElement::setMasterName(const char* name)
{
    // After this call m_masterName is not null, even for a null name.
    m_masterName = name ? name : "";
}

void cdlPin::setDirection(const char* text)
{
    if (!text)
        return;
    if (std::strcmp(text, "I") == 0)
        m_direction = cdlDirInput;
    else if (std::strcmp(text, "O") == 0)
        m_direction = cdlDirOutput;
    else if (std::strcmp(text, "B") == 0)
        m_direction = cdlDirBoth;
}

const char* cdlPin::dirAsString() const
{
    switch (m_direction) {
    case cdlDirInput:
        return "I";
    case cdlDirOutput:
        return "O";
    case cdlDirBoth:
        return "B";
    default:
        return "U";
    }
}

std::vector<cdlInstPin*> cdlNet::connections() const
{
    std::vector<cdlInstPin*> all;
    for (cdlInstPin* c = m_newest; c; c = c->m_older)
        all.push_back(c);
    std::reverse(all.begin(), all.end());
    return all;
}

void cdlNet::dropNewest(size_t count)
{
    // Only the head moves: the connections stay with their elements and still point to this net.
    // Dropping 2 of 5 leaves the third one made as the newest, and a count beyond the length
    // empties the list.
    for (; count > 0 && m_newest; --count)
        m_newest = m_newest->m_older;
}
