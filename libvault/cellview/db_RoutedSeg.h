#pragma once

#include <QPoint>

#include <cstdint>

#include "db_Obj.h"

namespace cdb {

class library;
struct dbSegParam;

// What the horizontal and the vertical routed segment share. A segment is a
// compact wire: a start point, a length along its axis and the index of a
// segment-parameter record of its cell view's library, which supplies the
// width, the end extensions, the style and the layer. The owner slot holds
// the net while the segment is on one (flag bit 6), else the cell view; a
// segment must reach a cell view before its geometry is read.
//
// Flag word: bits 0-3 end style, 4-5 route status (0 routed), 6 on net,
// 7 special, 8-11 DEF shape type.
template <bool Horizontal>
class routedSeg : public dbObj {
public:
    static constexpr uint16_t styleMask = 0xf;
    static constexpr int routeStatusShift = 4;
    static constexpr uint16_t onNetBit = 1u << 6;
    static constexpr uint16_t specialBit = 1u << 7;
    static constexpr int shapeTypeShift = 8;

    routedSeg() = default;
    explicit routedSeg(cellView* cv) : m_owner(cv) {}
    // Copies owner, position, length, index and flags; the object header
    // (properties, group) stays the target's own.
    routedSeg(const routedSeg& o) : dbObj(), m_owner(o.m_owner), m_x(o.m_x), m_y(o.m_y), m_length(o.m_length),
                                    m_segIndex(o.m_segIndex), m_flags(o.m_flags) {}
    routedSeg& operator=(const routedSeg& o);
    ~routedSeg() override;

    // Start point (lower or left end) and length from two end points; throws
    // an assertion after storing them when they do not line up on the axis.
    void setPoints(int x1, int y1, int x2, int y2);
    void setCv(cellView* cv);
    cellView* cv() const;

    // Puts the segment on n and sets the on-net bit; null changes nothing.
    void setNet(net* n, bool checkDuplicate) override;
    net* getNet() const override;
    const char* getNetName() override;
    // Clears the on-net bit and makes cv the owner.
    void takeOffNet(cellView* cv);
    bool onNet() const { return m_flags & onNetBit; }

    // From the parameter record.
    dbSegParam* segParam() const;
    int width() const;
    short layer() const override;

    bool offGrid(int grid) const override;
    Rect bBox() const override;
    void bBox(const Rect&) override {}
    // The box's corners as stored, low end first, not reordered.
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment& seg, Point& p1, Point& p2) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const override;
    void getSegsInRect(const Rect&, dbObjList<segment>*) const override {}
    void getVertsInRect(const Rect&, dbObjList<vertex>*) const override {}
    int getNearestEdge(const Point& p, segment& out, bool centre, bool outline) const override;
    int getNearestVertex(const Point& p, vertex& out) const override;
    void Move(cellView* cv, Point offset, bool reindex) override;
    // On the copy's view, the same layer, width and style; a copy into
    // another view goes on that view's net of the same name.
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // The segment placed by t (M·p + t) in cv, horizontal or vertical as the
    // placement leaves it.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    // Turns the start point about the transform's translation.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64&) override {}
    void setSpecial(bool on) override;
    bool isSpecial() const override;
    void write(QDataStream& out) override;
    unsigned nPoints() const override;
    // Corners counter-clockwise from the low corner.
    Point* ptlist() const override;
    int objType() const override { return Horizontal ? 16 : 17; }
    const char* objName() const override { return Horizontal ? "HSEG" : "VSEG"; }
    // "\tHSEG origin (x y) extent length width w", no line end.
    void dbPrint(FILE* f) override;
    // Refused: throws.
    void scale(double, int) override;

    bool ptInPoly(const Point& p) const;
    bool ptInPoly(const QPoint& p) const { return ptInPoly(Point(p.x(), p.y())); }
    // Of the outline box: full height (twice the half width) times length.
    double area() const;
    int perimeter() const;

    const char* getTypeStr() const;
    const char* getShapeStr() const;

    int style() const { return m_flags & styleMask; }
    void setStyle(int s) { m_flags = uint16_t((m_flags & ~styleMask) | (unsigned(s) & styleMask)); }
    int routeStatus() const { return (m_flags >> routeStatusShift) & 3; }
    void setRouteStatus(int s);
    int shapeType() const { return (m_flags >> shapeTypeShift) & 0xf; }
    void setShapeType(int t);
    uint16_t flags() const { return m_flags; }
    unsigned short segIndex() const { return m_segIndex; }
    void setSegIndex(unsigned short i) { m_segIndex = i; }
    int x() const { return m_x; }
    int y() const { return m_y; }
    int length() const { return m_length; }
    Point start() const { return Point(m_x, m_y); }
    Point end() const { return Horizontal ? Point(m_x + m_length, m_y) : Point(m_x, m_y + m_length); }

protected:
    // Box sides as stored: left, bottom, right, top.
    void sides(int& l, int& b, int& r, int& t) const;
    // A horizontal or vertical segment on cv from a to z, whichever they
    // line up as (this segment's kind for a single point).
    static dbObj* create(cellView* cv, const Point& a, const Point& z, short layer, net* n, int width, int style);

    void* m_owner = nullptr;
    int32_t m_x = 0;
    int32_t m_y = 0;
    int32_t m_length = 0;
    uint16_t m_segIndex = 0;
    uint16_t m_flags = 0;
};

extern template class routedSeg<true>;
extern template class routedSeg<false>;

} // namespace cdb
