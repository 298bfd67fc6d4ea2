#pragma once

#include <QPoint>

#include <cstdint>

#include "db_Obj.h"

namespace cdb {

// Base of the figures on a layer. Adds the figure operations to the object
// table and holds the figure's net and its flag word:
//   bits 0-15  layer number (signed)       bit 22     pin-port flag
//   bits 20-21 route status (0 = routed)   bit 23     special flag
//   bits 24-27 DEF shape type              bits 28-31 orientation (orient_t)
// Bits 16-19 belong to the figure classes.
class shape : public dbObj {
public:
    static constexpr uint32_t layerMask = 0x0000ffffu;
    static constexpr int routeStatusShift = 20;
    static constexpr uint32_t routeStatusMask = 0x3u << routeStatusShift;
    static constexpr uint32_t portBit = 1u << 22;
    static constexpr uint32_t specialBit = 1u << 23;
    static constexpr int shapeTypeShift = 24;
    static constexpr uint32_t shapeTypeMask = 0xfu << shapeTypeShift;
    static constexpr int orientShift = 28;
    static constexpr uint32_t orientMask = 0xfu << orientShift;

    shape() = default;
    ~shape() override;

    // Moves the figure to another net, leaving the old net's figure list when
    // the net changes; with check, a figure already on the new net's list is
    // not added twice.
    void setNet(net* n, bool check) override;
    net* getNet() const override;
    const char* getNetName() override;
    short layer() const override;
    void setSpecial(bool on) override;
    bool isSpecial() const override;
    unsigned nPoints() const override;
    Point* ptlist() const override;

    virtual void bias(int, int, int, short);
    virtual void ptlist(Point* pts, unsigned n, bool);
    virtual void ptlist(int* xs, int* ys, unsigned n, bool);
    virtual shape* shapeToPoly(cellView* cv);
    virtual int length() const;
    virtual double area() const;
    virtual int perimeter() const;
    virtual bool ptInPoly(const QPoint& p) const;
    virtual bool ptInPoly(const Point& p) const;
    virtual bool manhattan() const;
    virtual bool operator==(shape* other);
    virtual bool operator!=(shape* other);
    virtual bool operator<(shape* other);

    // Stores the net pointer only; the net's own list is not touched.
    void assignNet(net* n) { m_net = n; }

    // Names of the DEF shape type (null for none or an unknown value), of the
    // route status ("ROUTED" or null) and of the orientation (null for the
    // values 8 to 15, which name none).
    const char* getShapeStr() const;
    const char* getTypeStr() const;
    const char* getOrientStr() const;

    uint32_t flags() const { return m_flags; }
    void setFlags(uint32_t f) { m_flags = f; }
    void setLayer(short l) { m_flags = (m_flags & ~layerMask) | uint16_t(l); }
    int routeStatus() const { return int((m_flags & routeStatusMask) >> routeStatusShift); }
    void setRouteStatus(int s) { setField(routeStatusMask, routeStatusShift, uint32_t(s)); }
    bool isPort() const { return m_flags & portBit; }
    void setPort(bool on) { m_flags = on ? (m_flags | portBit) : (m_flags & ~portBit); }
    int shapeType() const { return int((m_flags & shapeTypeMask) >> shapeTypeShift); }
    void setShapeType(int t) { setField(shapeTypeMask, shapeTypeShift, uint32_t(t)); }
    int orientBits() const { return int((m_flags & orientMask) >> orientShift); }
    orient_t orient() const { return orient_t(orientBits()); }
    void setOrient(orient_t o) { setField(orientMask, orientShift, uint32_t(o)); }

protected:
    void setField(uint32_t mask, int shift, uint32_t v) { m_flags = (m_flags & ~mask) | ((v << shift) & mask); }

    net* m_net = nullptr;
    uint32_t m_flags = 0;
};

} // namespace cdb
