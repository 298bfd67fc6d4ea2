#pragma once

#include <QList>
#include <QString>
#include "cdlNameStore.h"
#include "cdlTable.h"
#include "kiv_objectalloc.h"

// The records of a hierarchical CDL netlist as the flattener holds it.
//
// Names are NUL-terminated Latin-1 strings; the tables are keyed by those
// same pointers. A device and a pin own their names in array storage. The
// names of a subcircuit's nets and elements are packed in the subcircuit's
// name store, and those of global nets in the netlist's: they are the most
// numerous names, and one heap block each cost four times their bytes.
// Devices, subcircuits, elements, nets, connections and tables come from the
// object free lists; pins from the ordinary heap. A subcircuit owns its nets
// and elements, an element its connections and parameters, a device its pins.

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
    // How a device holds its name: a model owns its name's copy through
    // m_ownedName, a generic device holds an empty static text there, a
    // subcircuit leaves it null. Every device takes a copy of name.
    enum NameKind { Model, Generic, Subcircuit };

    cdlDevice(const char* name, NameKind kind);
    virtual ~cdlDevice();
    cdlDevice(const cdlDevice&) = delete;
    cdlDevice& operator=(const cdlDevice&) = delete;

    virtual bool isSubCkt() const { return false; }

    // The pin of that name, or a new pin (direction both, no net) appended
    // to the pin order.
    cdlPin* addPin(const char* name);
    cdlPin* findPin(const char* name) const { return m_pins->find(name); }

    char* m_name;
    char* m_ownedName;
    cdlTable<cdlPin>* m_pins;
    QList<const char*> m_pinOrder; // the pins' own name storage
};

// A subcircuit definition: a device with local nets and element lines.
class cdlSubckt : public cdlDevice {
public:
    explicit cdlSubckt(const char* name);
    ~cdlSubckt() override;

    bool isSubCkt() const override { return true; }

    // The record of that name, created (taking a copy of the name) when new.
    cdlElement* addElem(const char* name) { return addElem(m_elements->probe(name)); }
    cdlNet* addNet(const char* name) { return addNet(m_nets->probe(name)); }
    cdlElement* addElem(const cdlNameProbe& name);
    cdlNet* addNet(const cdlNameProbe& name);
    cdlElement* findElem(const char* name) const { return m_elements->find(name); }
    cdlNet* findNet(const char* name) const { return m_nets->find(name); }

    cdlTable<cdlNet>* m_nets;
    cdlTable<cdlElement>* m_elements;

private:
    // The names of m_nets and m_elements; destroyed after them.
    cdlNameStore m_nameStore;
};

// One element line: an instance of a subcircuit, a model or a generic device.
class cdlElement : public kivObjectAlloc {
public:
    // The name is not copied: its owner (the subcircuit's name store) keeps
    // it as long as the element.
    explicit cdlElement(char* storedName);
    ~cdlElement();
    cdlElement(const cdlElement&) = delete;
    cdlElement& operator=(const cdlElement&) = delete;

    // Names the master by name, which is not copied and must outlive the
    // element: the netlist keeps one copy of every master name, shared by
    // all its instances.
    void setMasterName(const char* name);

    char* m_name; // in the subcircuit's name store
    const char* m_masterName = nullptr;
    int m_type = 0;
    cdlDevice* m_master = nullptr;
    QList<cdlInstPin*> m_instPins; // owned, in the order of the line's net words
    QList<QString> m_params;
};

class cdlPin {
public:
    // Takes a copy of name; position is the pin's place in its device's pin order.
    cdlPin(const char* name, int position);
    ~cdlPin();
    cdlPin(const cdlPin&) = delete;
    cdlPin& operator=(const cdlPin&) = delete;

    // Exactly "I", "O" or "B"; any other text changes nothing.
    void setDirection(const char* text);
    // "I", "O", "B", or "U" for an unknown code.
    const char* dirAsString() const;

    char* m_name;
    int m_direction = cdlDirBoth;
    cdlNet* m_net = nullptr;
    int m_position;
};

class cdlNet : public kivObjectAlloc {
public:
    // The name is not copied: its owner (the name store of the subcircuit,
    // or of the netlist for a global net) keeps it as long as the net.
    explicit cdlNet(char* storedName);
    ~cdlNet();
    cdlNet(const cdlNet&) = delete;
    cdlNet& operator=(const cdlNet&) = delete;

    char* m_name; // in its owner's name store
    QList<cdlInstPin*> m_instPins; // not owned
    cdlPin* m_pin = nullptr;       // the subcircuit's pin of the same name, if any
};

// One connection of an element to a net; index is the position of the net
// word on the element line, from 0. Connections are the most numerous
// records, several to a device: they come from the object free lists, which
// keep them apart from the reader's short-lived strings on the heap.
class cdlInstPin : public kivObjectAlloc {
public:
    cdlInstPin(cdlElement* element, cdlNet* net, int index) : m_element(element), m_net(net), m_index(index) {}

    cdlElement* m_element;
    cdlNet* m_net;
    int m_index;
};
