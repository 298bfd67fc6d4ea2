#pragma once

#include <cstdint>
#include <string>

#include "db_Obj.h"
#include "db_Orient.h"
#include "db_Transform.h"

namespace cdb {

class cellView;
class instPin;
class library;
class net;

// The placement of a master cell view inside another cell view: a name, the
// master (bound to its cell view, or remembered by cell name until then), an
// origin, an orientation and a magnification, and the instance pins that
// connect the parent's nets to the master's pins. Lives on layer 4094 of its
// cell view and in the view's instance table, under its own name string.
// A master point p lands at origin + mag · R(orientation) · p.
//
// Flag word: bits 0-3 orientation, 4-7 placement status, 8-11 placement
// source, 15 bound. An unbound instance keeps its box (only moves shift it)
// and never reaches for a master.
class inst : public dbObj {
public:
    static constexpr uint16_t boundBit = 1u << 15;

    inst() = default;
    ~inst() override;
    inst(const inst&) = delete;
    inst& operator=(const inst&) = delete;

    int objType() const override { return 4; }
    const char* objName() const override { return "INST"; }
    bool offGrid(int grid) const override;
    Rect bBox() const override { return m_bBox; }
    void bBox(const Rect& r) override { m_bBox = r; }
    QRect qBox() const override;
    int left() const override { return m_bBox.x1; }
    int right() const override { return m_bBox.x2; }
    int bottom() const override { return m_bBox.y1; }
    int top() const override { return m_bBox.y2; }
    int coord(int index) override;
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    // Scales the origin only (snapped to grid unless it is 0).
    void scale(double factor, int grid) override;
    void Move(cellView* cv, Point delta, bool rebuild) override;
    // A bound instance copied into cv under a generated name, moved by delta;
    // null when unbound or when the copy cannot be made.
    dbObj* Copy(cellView* cv, Point delta, short) override;
    // The master's contents mapped into target: figures always, instances
    // as figures with recurse, else as instances.
    dbObjList<dbObj>* Flatten(cellView* target, cdb::transform& t, bool recurse) override;
    // Turns the placement about the transform's translation.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    short layer() const override { return 4094; }
    void setSpecial(bool) override {}
    bool isSpecial() const override { return false; }
    void dbPrint(FILE* f) override;
    // The instance record of the cell-view file, with its instance pins.
    void write(QDataStream& out) override;
    unsigned nPoints() const override { return 4; }
    Point* ptlist() const override;

    // The master's box placed by the instance (a bound instance only).
    virtual void updateBbox();

    // Array shape: a plain instance is one element and refuses the setters.
    virtual void numRows(unsigned short);
    virtual unsigned short numRows() const { return 1; }
    virtual void numCols(unsigned short);
    virtual unsigned short numCols() const { return 1; }
    virtual void rowSpacing(int);
    virtual int rowSpacing() const { return 0; }
    virtual void rowXSpacing(int);
    virtual int rowXSpacing() const { return 0; }
    virtual void rowYSpacing(int);
    virtual int rowYSpacing() const { return 0; }
    virtual void colSpacing(int);
    virtual int colSpacing() const { return 0; }
    virtual void colXSpacing(int);
    virtual int colXSpacing() const { return 0; }
    virtual void colYSpacing(int);
    virtual int colYSpacing() const { return 0; }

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
    library* lib() const;

    orient_t orient() const { return orient_t(m_flags & 0xf); }
    void setOrient(orient_t o) { m_flags = uint16_t((m_flags & ~0xfu) | (unsigned(o) & 0xfu)); }
    float mag() const { return m_mag; }
    void mag(double m) { m_mag = float(m); }
    const Point& origin() const { return m_origin; }
    void origin(const Point& p);
    void origin(int x, int y) { origin(Point(x, y)); }
    // The placement I: origin + mag · R(orientation) · p.
    cdb::transform placement() const { return cdb::transform(orient(), double(m_mag), m_origin); }
    // Origin and orientation, without the magnification.
    cdb::transform orientAndOrigin() const { return cdb::transform(orient(), 1.0, m_origin); }
    // The master's boundary placed by I; (0, 0, 0, 0) while unbound.
    Rect getBoundary() const;

    int placementStatus() const { return (m_flags >> 4) & 0xf; }
    void setPlacementStatus(int s) { m_flags = uint16_t((m_flags & ~0xf0u) | ((unsigned(s) & 0xfu) << 4)); }
    int placementSource() const { return (m_flags >> 8) & 0xf; }
    void setPlacementSource(int s) { m_flags = uint16_t((m_flags & ~0xf00u) | ((unsigned(s) & 0xfu) << 8)); }
    const char* getPlacementStatusStr() const;
    const char* getPlacementSourceStr() const;

    const char* name() const { return m_name; }
    // Names or renames the instance in cv's table; force only sets the text.
    void instName(cellView* cv, const char* name, bool force);
    short numBits() const { return m_numBits; }
    // The bus width of the name: I<0:7> has 8 bits, a plain name 1.
    short nBits() const;

    // Instance pins, most recent first.
    void addInstPin(instPin* ip);
    instPin* dbCreateInstPin(net* n, const char* terminal, bool warn);
    bool dbDeleteInstPin(net* n, const char* terminal);
    bool dbDeleteInstPin(instPin* ip);
    instPin* dbFindInstPinByName(const char* terminal) const;
    dbObjList<instPin>* instPins() const { return m_instPins; }
    // The sum of the half-perimeters of the nets on the instance's pins;
    // width and height grow by each net's box (they are not reset).
    double getHPWL(double& width, double& height) const;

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

protected:
    // The master's box placed by the placement (and an element offset);
    // only for a bound instance.
    Rect placedMasterBox(const Point& offset) const;
    // Copies the contents of the master, placed by t, into target.
    void flattenMaster(cellView* target, const cdb::transform& t, bool recurse, dbObjList<dbObj>* out) const;
    // The name a copy of this instance takes in target: I<n>, with the bus
    // range of this instance's name, n the instances target holds.
    std::string copyName(cellView* target) const;
    // A copy in target at origin with orientation o and magnification mag
    // (an array's steps turned by turn when given), named by copyName and
    // carrying this instance's properties; null when it cannot be created.
    virtual inst* makeCopy(cellView* target, const Point& origin, orient_t o, double mag,
                           const cdb::transform* turn) const;
    // The copy placed by t, as a one-level flatten makes it.
    inst* copyPlaced(cellView* target, const cdb::transform& t) const;
    void copyProperties(inst* copy) const;
};

// The base name of a bus name (a new[] array the caller frees) and its range:
// A<0:3> gives A, 0, 3, 1; D<7:0:2> gives D, 7, 0, 2; A<5> and A give A, 0,
// 0, 1. Signs are not read: the bounds are never negative.
char* busbits(const char* name, short& from, short& to, short& step);

// The orientation of the product of two orientation matrices, parent on the
// left; throws for a product that is none of the eight.
orient_t orientProduct(const cdb::transform& parent, orient_t child);

} // namespace cdb
