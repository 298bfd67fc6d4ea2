#pragma once

#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "db_ObjList.h"
#include "db_Signal.h"
#include "db_Subnet.h"

namespace cdb {

class cellView;
class dbObj;
class pin;
class inst;
class instPin;

// The name of a net or pin use: "SIGNAL", "ANALOG", "CLOCK", "GROUND",
// "POWER", "RESET", "SCAN", "TIEOFF", "TIEHI", "TIELO"; null beyond them.
const char* netUseName(int use);

// One named electrical net of a cell view (not a dbObj: no layer, no box).
// It records its members: the view's pins of that net, the figures on it and
// the instance pins that connect instances' master pins to it. Its lists own
// their nodes only; the members belong to the view. A bus name (d<0:7>)
// gets one signal per bit; the parasitic extractor hangs named subnets on it.
//
// Flag word: bits 0-3 use, 4-7 source, 8-11 pattern, 12 global, 13 special.
// One thread at a time.
class net : public kivObjectAlloc {
public:
    static constexpr uint16_t globalBit = 1u << 12;
    static constexpr uint16_t specialBit = 1u << 13;

    // Subnets under the hash of their names; names that share a hash keep
    // separate entries.
    using subnetTable = std::unordered_multimap<unsigned, subnet*>;

    net();
    explicit net(cellView* cv);
    ~net();
    net(const net&) = delete;
    net& operator=(const net&) = delete;

    // Stores a copy of the name; a bus name also gets its signals.
    void name(const char* text);
    const char* name() const { return m_name; }
    // Bit count of a bus range "<from:to[:step]>", and its bounds.
    static short busBits(const char* text, short& from, short& to, short& step);
    // A new array copy of the name before the first "<".
    char* baseName() const;
    void dbPrint(FILE* f);

    int use() const { return m_flags & 0xf; }
    void setUse(int u) { m_flags = uint16_t((m_flags & ~0xfu) | (unsigned(u) & 0xfu)); }
    int source() const { return (m_flags >> 4) & 0xf; }
    void setSource(int s) { m_flags = uint16_t((m_flags & ~0xf0u) | ((unsigned(s) & 0xfu) << 4)); }
    int pattern() const { return (m_flags >> 8) & 0xf; }
    void setPattern(int p) { m_flags = uint16_t((m_flags & ~0xf00u) | ((unsigned(p) & 0xfu) << 8)); }
    bool isGlobal() const { return m_flags & globalBit; }
    void setGlobal(bool on) { m_flags = uint16_t(on ? (m_flags | globalBit) : (m_flags & ~globalBit)); }
    bool isSpecial() const { return m_flags & specialBit; }
    void setSpecial(bool on) { m_flags = uint16_t(on ? (m_flags | specialBit) : (m_flags & ~specialBit)); }
    uint16_t flags() const { return m_flags; }
    void setFlags(uint16_t f) { m_flags = f; }
    // Names of the use, source and pattern; null beyond their tables.
    const char* getUseStr() const;
    const char* getSourceStr() const;
    const char* getPatternStr() const;

    // Membership: adds push at the head of their list (made on first use).
    void addPin(pin* p, bool checkDuplicate);
    bool deletePin(pin* p);
    void addShape(dbObj* shape, bool checkDuplicate);
    bool deleteShape(dbObj* shape);
    // Unlinks the figure from the shape list only.
    bool unlinkShape(dbObj* shape);
    void addInstPin(instPin* ip);
    instPin* dbCreateInstPin(inst* i, const char* pinName);
    instPin* dbCreateInstPin(const char* instName, const char* pinName);
    bool dbDeleteInstPin(inst* i, const char* pinName);
    bool dbDeleteInstPin(const char* instName, const char* pinName);
    bool dbDeleteInstPin(instPin* ip);

    dbObjList<pin>* pins() const { return m_pins; }
    dbObjList<dbObj>* shapes() const { return m_shapes; }
    dbObjList<instPin>* instPins() const { return m_instPins; }
    dbObjList<signal>* getSignals() const { return m_signals; }
    cellView* getCellView() const { return m_cellView; }
    void setCellView(cellView* cv) { m_cellView = cv; }
    // Empties the shape list (nodes freed), leaving the figures alone.
    void clearShapes();

    // Half-perimeter of the box around the instance pins' port locations;
    // 0, with dx and dy untouched, for fewer than two instance pins.
    double getHPWL(double& dx, double& dy) const;

    // Subnets (see subnetTable).
    void addSubNet(unsigned key, subnet* s);
    // Removes one entry of the key (the first); with names sharing a hash,
    // deleteSubnet(s) removes exactly that subnet's entry (false when absent).
    void deleteSubnet(unsigned key);
    bool deleteSubnet(const subnet* s);
    subnetTable* subnets() const { return m_subnets; }
    int getNumSubnets() const { return m_subnets ? int(m_subnets->size()) : 0; }
    subnet* createSubNet(const char* name, int x, int y);
    subnet* getSubNet(const char* name, int& key);
    subnet* getSubNet(int key) const;

private:
    subnet* findSubnet(unsigned key, const char* name) const;

    char* m_name = nullptr;
    dbObjList<pin>* m_pins = nullptr;
    dbObjList<dbObj>* m_shapes = nullptr;
    dbObjList<instPin>* m_instPins = nullptr;
    cellView* m_cellView = nullptr;
    dbObjList<signal>* m_signals = nullptr;
    subnetTable* m_subnets = nullptr;
public:
    // Capacitance of the net to ground found by the parasitic extractor, farads.
    float m_capacitance = 0.0f;

private:
    int32_t m_reservedCount = 0;
    int16_t m_reservedNumber = -1;
    uint16_t m_flags = 0;
};

} // namespace cdb
