#pragma once

#include <cstdint>

#include "db_Obj.h"

// Direction of a pin, as the LEF/DEF pin syntax names it.
enum db_PinDirection : int {
    INPUT = 0,
    OUTPUT = 1,
    INOUT = 2,
    FEEDTHRU = 3,
    OUTPUT_TRISTATE = 4,
};

namespace cdb {

class net;
class shape;

// A named terminal of a cell view: where one of its nets can be reached from
// outside. It belongs to one net and lists its port figures (the figures
// belong to the view's layer containers). No geometry of its own: it lives
// in the view's pin table, not in a layer index.
//
// Flag word: bits 0-3 direction, 4-7 use, 8-11 shape class, 13 special.
class pin : public dbObj {
public:
    static constexpr uint16_t specialBit = 1u << 13;

    pin() = default;
    ~pin() override;

    int objType() const override { return 12; }
    const char* objName() const override { return "PIN"; }
    net* getNet() const override { return m_net; }
    void setSpecial(bool on) override;
    bool isSpecial() const override { return m_flags & specialBit; }
    // Pins are written by their cell view.
    void write(QDataStream&) override {}
    void dbPrint(FILE* f) override;

    const char* name() const { return m_name; }
    // Replaces the name by a copy (the old one is freed).
    void name(const char* text);
    void setNet(net* n) { m_net = n; }
    const char* getNetName() const;

    // Ports: a figure is listed once.
    void addPort(shape* s);
    bool deletePort(shape* s);
    int getNumPorts() const { return m_ports ? m_ports->count() : 0; }
    dbObjList<shape>* ports() const { return m_ports; }

    int direction() const { return m_flags & 0xf; }
    void setDirection(int d) { m_flags = uint16_t((m_flags & ~0xfu) | (unsigned(d) & 0xfu)); }
    int use() const { return (m_flags >> 4) & 0xf; }
    void setUse(int u) { m_flags = uint16_t((m_flags & ~0xf0u) | ((unsigned(u) & 0xfu) << 4)); }
    int shapeClass() const { return (m_flags >> 8) & 0xf; }
    void setShapeClass(int c) { m_flags = uint16_t((m_flags & ~0xf00u) | ((unsigned(c) & 0xfu) << 8)); }
    uint16_t flags() const { return m_flags; }
    void setFlags(uint16_t f) { m_flags = f; }
    // "UNKNOWN" for a direction beyond the table; null for a use or shape
    // class without a name.
    const char* getDirStr() const;
    const char* getUseStr() const;
    const char* getShapeStr() const;

private:
    char* m_name = nullptr;
    net* m_net = nullptr;
    dbObjList<shape>* m_ports = nullptr;
    char* m_buffer = nullptr;
    uint16_t m_flags = 0;
};

} // namespace cdb
