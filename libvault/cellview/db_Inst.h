#pragma once

#include <cstdint>

#include "db_Obj.h"
#include "db_Orient.h"
#include "db_Transform.h"

namespace cdb {

class cellView;
class instPin;
class net;

// The placement of a master cell view inside another cell view: a name, the
// master (bound to its cell view, or remembered by cell name until then), an
// origin, an orientation and a magnification, and the instance pins that
// connect the parent's nets to the master's pins. Lives on layer 4094 of its
// cell view and in the view's instance table, under its own name string.
//
// Flag word: bits 0-3 orientation, 4-7 placement status, 8-11 placement
// source, 15 bound.
class inst : public dbObj {
public:
    static constexpr uint16_t boundBit = 1u << 15;

    inst() = default;
    ~inst() override;

    int objType() const override { return 4; }
    const char* objName() const override { return "INST"; }
    Rect bBox() const override { return m_bBox; }
    void bBox(const Rect& r) override { m_bBox = r; }
    short layer() const override { return 4094; }
    void dbPrint(FILE* f) override;
    virtual unsigned short numRows() const { return 1; }
    virtual unsigned short numCols() const { return 1; }

    bool isBound() const { return m_flags & boundBit; }
    // The bound master; null while unbound.
    cellView* master() const { return isBound() ? m_master.cv : nullptr; }
    // Binds the instance; the box is not recomputed.
    void setMaster(cellView* master);
    // The master's cell name: the bound master's, else the stored one.
    const char* cellName() const;
    // Stores a copy of the master cell name while unbound.
    void cellName(const char* name);
    const char* viewName() const { return m_viewName; }
    const char* viewName(const char* name);
    const char* libName() const;

    orient_t orient() const { return orient_t(m_flags & 0xf); }
    void setOrient(orient_t o) { m_flags = uint16_t((m_flags & ~0xfu) | (unsigned(o) & 0xfu)); }
    // Origin and orientation, without the magnification.
    cdb::transform orientAndOrigin() const { return cdb::transform(orient(), 1.0, m_origin); }

    // Instance pins, most recent first.
    void addInstPin(instPin* ip);
    instPin* dbCreateInstPin(net* n, const char* terminal, bool warn);
    bool dbDeleteInstPin(net* n, const char* terminal);
    bool dbDeleteInstPin(instPin* ip);
    instPin* dbFindInstPinByName(const char* terminal) const;
    dbObjList<instPin>* instPins() const { return m_instPins; }

    Rect m_bBox = Rect(0, 0, 0, 0);
    Point m_origin;
    char* m_name = nullptr;
    char* m_viewName = nullptr;
    union {
        char* cellName;
        cellView* cv;
    } m_master = {nullptr};
    dbObjList<instPin>* m_instPins = nullptr;
    float m_mag = 0.0f;
    uint16_t m_flags = 0x110;
    int16_t m_numBits = 1;
};

} // namespace cdb
