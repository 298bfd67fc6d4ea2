#pragma once

#include <QColor>
#include <QPolygon>

#include "db_Shape.h"

namespace cdb {

// The capacitance a coupling marker shows: the two nets and the value. Made
// and owned by whoever attaches it to a marker.
struct couplingCap {
    net* m_net1 = nullptr;
    net* m_net2 = nullptr;
    float m_value = 0;
};

// A display marker for the coupling capacitance between two nets: a line
// between two points on a layer, drawn in its own colour. It picks and
// searches like a zero-width line and is not written to cell-view files.
class coupling : public shape {
public:
    coupling() = default;
    ~coupling() override;

    // Stores the points smaller x first, with equal x smaller y first (equal
    // points: b first), as the two-point line does.
    void setPoints(const Point& a, const Point& b);
    const Point& p1() const { return m_p1; }
    const Point& p2() const { return m_p2; }
    const QColor& colour() const { return m_colour; }
    void setColour(const QColor& c) { m_colour = c; }
    couplingCap* capRecord() const { return m_capRecord; }
    void setCapRecord(couplingCap* r) { m_capRecord = r; }

    double getCapValue() const;
    const char* getNet1Name() const;
    const char* getNet2Name() const;
    int getLength() const { return length(); }
    bool ptInPoly(const Point& p, bool ends) const;
    bool ptInPoly(const QPoint& p, bool ends) const;
    bool ptInRect(Rect& r) const;
    bool ptInRect(QRect& r) const;
    // Drawing points placed by t (M·p + t), divided by zoom.
    void getTransformPoints(cdb::transform& t, QPolygon& out, double zoom) const;

    int objType() const override;
    const char* objName() const override;
    bool offGrid(int grid) const override;
    Rect bBox() const override;
    // Throws: the box follows the points.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment&, Point&, Point&) const override { return false; }
    bool getVertexAdjPts(const vertex&, Point&, Point&) const override { return false; }
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    // At most one vertex: p1 when inside, else p2 when inside.
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;
    int getNearestEdge(const Point& p, segment& out, bool, bool) const override;
    int getNearestVertex(const Point& p, vertex& out) const override;
    void scale(double factor, int grid) override;
    void Move(cellView* cv, Point offset, bool reindex) override;
    // Layer -1 keeps the marker's layer; the copy keeps the net.
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // Placed by t (M·p + t); the net is not carried over.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    void Stretch(Point, segment*, bool, bool) override {}
    void Stretch(Point, vertex*) override {}
    // Turns both points about the transform's translation.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream&) override {}
    unsigned nPoints() const override;
    Point* ptlist() const override;
    using shape::ptlist;
    void bias(int, int, int, short) override {}
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

private:
    template <class T>
    void turn(const T& t);

    QColor m_colour = QColor(Qt::yellow);
    Point m_p1;
    Point m_p2;
    couplingCap* m_capRecord = nullptr;
};

} // namespace cdb
