#pragma once

#include "db_Shape.h"

namespace cdb {

class library;
class via;

// A via definition placed in a cell view at an origin with an orientation.
// The geometry is not stored: the definition is looked up on every use by
// library and index in that library's via table, so the instance follows
// any change to the definition. Lives on the via-instance layer 4093 and is
// created, indexed and deleted by its cell view.
class viaInst : public shape {
public:
    static constexpr short viaInstLayer = 4093;

    viaInst() = default;
    explicit viaInst(library* lib) : m_lib(lib) {}
    viaInst(library* lib, unsigned short index, const Point& origin);
    ~viaInst() override;

    via* getVia() const;
    via* getVia(unsigned short i) const;
    const char* viaName() const;
    short getLowerLayer() const;
    short getUpperLayer() const;
    short getCutLayer() const;
    // The definition's default flag; a missing definition is reported.
    bool isDefault() const;

    const Point& origin() const { return m_origin; }
    void setOrigin(const Point& p) { m_origin = p; }
    library* lib() const { return m_lib; }
    void lib(library* l) { m_lib = l; }
    unsigned short viaIndex() const { return m_viaIndex; }
    void setViaIndex(unsigned short i) { m_viaIndex = i; }

    int objType() const override;
    const char* objName() const override;
    bool offGrid(int grid) const override;
    // The definition's box placed by orientation and origin; a missing
    // definition gives the 2x2 box around the origin.
    Rect bBox() const override;
    // Throws: the box comes from the definition.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment& seg, Point& p1, Point& p2) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const override;
    // Over the definition's rectangles at the origin (not turned).
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    void scale(double factor, int grid) override;
    void Move(cellView* cv, Point offset, bool reindex) override;
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // With asRectangles one rectangle per layer entry, else one via instance.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool asRectangles) override;
    void Stretch(Point, segment*, bool, bool) override {}
    void Stretch(Point, vertex*) override {}
    // Turns the instance about the transform's translation.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    short layer() const override;
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    Point* ptlist() const override;
    using shape::ptlist;
    // Grows the definition's rectangles: every instance of it sees the change.
    void bias(int amount, int xGrid, int yGrid, short layer) override;
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;

private:
    // The placed box, or the zero box without a definition.
    Rect placedOrZero() const;
    template <class T>
    void turn(const T& t);

    Point m_origin;
    library* m_lib = nullptr;
    unsigned short m_viaIndex = 0;
};

} // namespace cdb
