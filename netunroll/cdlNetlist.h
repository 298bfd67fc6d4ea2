#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "cdlNameStore.h"
#include "cdlTable.h"
#include "kiv_objectalloc.h"

// The records of a hierarchical CDL netlist as the flattener holds it.
//
// Names are NUL-terminated Latin-1 strings; the tables are keyed by those
// same pointers. Every name lies in a name store: the netlist's one store,
// or that of a device made on its own, which then keeps a store of its own.
// One heap block a name cost four times its bytes, and a store per
// subcircuit most of what a one-line cell needs. Devices, subcircuits,
// pins, elements, nets and connections come from the object free lists. A
// subcircuit owns its nets and elements, an element its connections, a
// device its pins.
//
// A library of a million one-line cells is a million subcircuits, so every
// record is kept small: the tables lie in their subcircuit, the pin order is
// the pin table's order of insertion, a net threads its connections through
// them, and an element without parameters holds none.

class cdlPin;
class cdlNet;

class cdlElement;
class cdlInstPin;

// Element kind codes (D and Q share the resistor's code).
enum : int {
    cdlTypeR = 0,
    cdlTypeC = 1,
    cdlTypeL = 2,
    cdlTypeD = 0,
    cdlTypeQ = 0,
    cdlTypeM = 4,
    cdlTypeX = 7,
};

// Pin directions.
enum : int {
    cdlDirInput = 0,
    cdlDirOutput = 1,
    cdlDirBoth = 2,
};

// A leaf device model, or the device part of a subcircuit.
class cdlDevice : public kivObjectAlloc {
public:
    enum NameKind : unsigned char { Model, Generic, Subcircuit };

    // Copies name into names, or into a store of the device's own when
    // names is null; a given store must outlive the device. The pins' names
    // go to the same store.
    cdlDevice(const char* name, NameKind kind, cdlNameStore* names = nullptr);
    virtual ~cdlDevice();
    cdlDevice(const cdlDevice&) = delete;
    cdlDevice& operator=(const cdlDevice&) = delete;

    bool isSubCkt() const { return m_kind == Subcircuit; }
    // The name a model owns, the empty text for a generic device, null for
    // a subcircuit.
    const char* ownedName() const;

    // The pin of that name, or a new pin (direction both, no net) appended
    // to the pin order.
    cdlPin* addPin(const char* name);
    cdlPin* findPin(const char* name) const { return m_pins.find(name); }
    // The pins in the order of the definition's header.
    unsigned pinCount() const { return m_pins.count(); }
    cdlPin* pinAt(unsigned position) const { return m_pins.entry(position); }

    char* m_name;
    cdlTable<cdlPin> m_pins; // inserted in pin order

protected:
    cdlNameStore& names() const { return *m_names; }

private:
    cdlNameStore* m_names;
    NameKind m_kind;
    bool m_ownsNames;
};

// A subcircuit definition: a device with local nets and element lines.
class cdlSubckt : public cdlDevice {
public:
    explicit cdlSubckt(const char* name, cdlNameStore* names = nullptr);
    ~cdlSubckt() override;

    // The record of that name, created (taking a copy of the name) when new.
    cdlElement* addElem(const char* name) { return addElem(m_elements.probe(name)); }
    cdlNet* addNet(const char* name) { return addNet(m_nets.probe(name)); }
    cdlElement* addElem(const cdlNameProbe& name);
    // storedName, when given, is the same name already in the store (a
    // pin's), which a new net takes instead of a copy.
    cdlNet* addNet(const cdlNameProbe& name, const char* storedName = nullptr);
    cdlElement* findElem(const char* name) const { return m_elements.find(name); }
    cdlNet* findNet(const char* name) const { return m_nets.find(name); }

    cdlTable<cdlNet> m_nets;
    cdlTable<cdlElement> m_elements;
};

// One connection of an element to a net. A net's connections are threaded
// through them, newest first.
class cdlInstPin : public kivObjectAlloc {
public:
    cdlInstPin(cdlElement* element, cdlNet* net) : m_element(element), m_net(net) {}

    cdlElement* m_element;
    cdlNet* m_net;
    cdlInstPin* m_older = nullptr; // the net's connection made before this one
};

// One element line: an instance of a subcircuit, a model or a generic device.
class cdlElement : public kivObjectAlloc {
public:
    // The name is not copied: its owner (a name store) keeps it as long as
    // the element.
    explicit cdlElement(char* storedName);
    ~cdlElement();
    cdlElement(const cdlElement&) = delete;
    cdlElement& operator=(const cdlElement&) = delete;

    // Names the master by name, which is not copied and must outlive the
    // element: the netlist keeps one copy of every master name, shared by
    // all its instances.
    void setMasterName(const char* name);

    // The connections in the order of the lines' net words.
    unsigned connectionCount() const { return m_firstCount + (m_more ? unsigned(m_more->connections.size()) : 0u); }
    cdlInstPin* connection(unsigned k) const
    {
        return k < m_firstCount ? m_first + k : m_more->connections[k - m_firstCount];
    }
    // The position of connection k's net word on its line, from 0.
    int lineIndex(unsigned k) const { return k < m_firstCount ? int(k) : m_more->indexes[k - m_firstCount]; }
    // Connects the element to the n nets of one line, in order, appending
    // to its connections and to each net's. The caller keeps the total
    // count within an int.
    void connect(cdlNet* const* nets, unsigned n);

    // The parameters; an element without any holds no list.
    const QStringList& params() const;
    // The list must outlive the element (the netlist keeps one copy of each).
    void setParams(const QStringList* params) { m_params = params && !params->isEmpty() ? params : nullptr; }

    char* m_name; // in a name store
    const char* m_masterName = nullptr;
    cdlDevice* m_master = nullptr;
    int m_type = 0;

private:
    // The connections of later lines of the same name (rare), one by one.
    struct laterLines {
        std::vector<cdlInstPin*> connections;
        std::vector<int> indexes;
    };
    // The connections of the first line with any, in one array.
    unsigned m_firstCount = 0;
    cdlInstPin* m_first = nullptr;
    laterLines* m_more = nullptr;
    const QStringList* m_params = nullptr;
};

class cdlPin : public kivObjectAlloc {
public:
    // The name is not copied: its owner (a name store) keeps it as long as
    // the pin. position is the pin's place in its device's pin order.
    cdlPin(const char* storedName, int position) : m_name(storedName), m_position(position) {}

    // Exactly "I", "O" or "B"; any other text changes nothing.
    void setDirection(const char* text);
    // "I", "O", "B", or "U" for an unknown code.
    const char* dirAsString() const;

    const char* m_name;
    cdlNet* m_net = nullptr;
    int m_direction = cdlDirBoth;
    int m_position;
};

class cdlNet : public kivObjectAlloc {
public:
    // The name is not copied: its owner (a name store) keeps it as long as
    // the net.
    explicit cdlNet(const char* storedName) : m_name(storedName) {}
    cdlNet(const cdlNet&) = delete;
    cdlNet& operator=(const cdlNet&) = delete;

    // The connections in the order they were made; a copy, for inspection.
    std::vector<cdlInstPin*> connections() const;
    // Forgets the count connections made last.
    void dropNewest(size_t count);

    const char* m_name;
    cdlInstPin* m_newest = nullptr; // the connections, newest first
    cdlPin* m_pin = nullptr;        // the subcircuit's pin of the same name, if any
};
