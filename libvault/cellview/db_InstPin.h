#pragma once

#include "db_Point.h"
#include "kiv_objectalloc.h"

namespace cdb {

class inst;
class net;
class pin;

// Connects a net of a cell view to one terminal of an instance. Once the
// instance is bound to its master the terminal is the master's pin (null when
// the master has none of that name); before, it is the pin's own copy of the
// terminal name (a file reader's strings die before the masters are bound).
// Nets and instances list instance pins; neither list owns them.
class instPin : public kivObjectAlloc {
public:
    static constexpr int specialBit = 0x1;
    static constexpr int resolvedBit = 0x10;

    instPin(inst* i, net* n, const char* terminal, bool warn);
    ~instPin();
    instPin(const instPin&) = delete;
    instPin& operator=(const instPin&) = delete;

    inst* getInst() const { return m_inst; }
    net* getNet() const { return m_net; }
    void setNet(net* n) { m_net = n; }
    bool isResolved() const { return m_flags & resolvedBit; }
    // The master's pin; null while unresolved or when the master lacks it.
    pin* masterPin() const { return isResolved() ? m_term.resolved : nullptr; }
    // Binds the terminal to a master pin (null when the master lacks it); the
    // stored name is freed.
    void resolve(pin* p);
    // The resolved pin's name, else the stored terminal name.
    const char* name() const;

    // Where the terminal is: the centre of the master pin's first port in the
    // master's coordinates, or, for a pin without ports, the centre of the
    // instance's box in the parent's; (0, 0) while unresolved.
    Point getPortLoc() const;
    // The master pin has ports (so getPortLoc is in the master's coordinates).
    bool hasPorts() const;
    // The resolved pin is a GROUND or POWER pin.
    bool isSupplyPin() const;

    inst* m_inst;
    net* m_net;
    union {
        cdb::pin* resolved;
        char* name;
    } m_term;
    int m_flags = 0;
};

} // namespace cdb
