#include "cdlNetlist.h"

#include <cstring>

#include "kiv_strings.h"

namespace {

char s_noOwnedName[] = "";

} // namespace

cdlDevice::cdlDevice(const char* name, NameKind kind)
    : m_name(kivStrdup(name ? name : "")), m_ownedName(nullptr), m_pins(new cdlTable<cdlPin>)
{
    if (kind == Model)
        m_ownedName = m_name;
    else if (kind == Generic)
        m_ownedName = s_noOwnedName;
}

// m_ownedName is this device's own name, null, or the shared empty text:
// the name is freed once, whatever its length (an empty model name too).
cdlDevice::~cdlDevice()
{
    delete[] m_name;
    m_pins->walk([](cdlPin* pin) { delete pin; });
    delete m_pins;
}

cdlPin* cdlDevice::addPin(const char* name)
{
    if (cdlPin* pin = findPin(name))
        return pin;
    cdlPin* pin = new cdlPin(name, int(m_pinOrder.size()));
    m_pins->insert(pin);
    m_pinOrder.append(pin->m_name);
    return pin;
}

cdlSubckt::cdlSubckt(const char* name)
    : cdlDevice(name, Subcircuit), m_nets(new cdlTable<cdlNet>), m_elements(new cdlTable<cdlElement>)
{
}

cdlSubckt::~cdlSubckt()
{
    m_nets->walk([](cdlNet* net) { delete net; });
    delete m_nets;
    m_elements->walk([](cdlElement* element) { delete element; });
    delete m_elements;
}

cdlElement* cdlSubckt::addElem(const cdlNameProbe& name)
{
    if (cdlElement* element = m_elements->find(name))
        return element;
    cdlElement* element = new cdlElement(m_nameStore.store(name.name));
    m_elements->insertAbsent(element, name);
    return element;
}

cdlNet* cdlSubckt::addNet(const cdlNameProbe& name)
{
    if (cdlNet* net = m_nets->find(name))
        return net;
    cdlNet* net = new cdlNet(m_nameStore.store(name.name));
    m_nets->insertAbsent(net, name);
    return net;
}

cdlElement::cdlElement(char* storedName) : m_name(storedName) {}

cdlElement::~cdlElement()
{
    qDeleteAll(m_instPins);
}

void cdlElement::setMasterName(const char* name)
{
    m_masterName = name ? name : "";
}

cdlPin::cdlPin(const char* name, int position) : m_name(kivStrdup(name ? name : "")), m_position(position) {}

cdlPin::~cdlPin()
{
    delete[] m_name;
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

cdlNet::cdlNet(char* storedName) : m_name(storedName) {}

cdlNet::~cdlNet() = default;
