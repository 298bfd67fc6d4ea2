#pragma once

#include "db_Shape.h"

namespace cdb {

// The axis-parallel box figure. The box is stored as left, bottom, right,
// top; operations that build a box keep it normalised, the four setters and
// bias store values as given. Created, indexed and deleted by its cell view;
// operations that change the box leave the layer's index to the caller,
// except Move with its reindex flag.
class rectangle : public shape {
public:
    rectangle() = default;
    ~rectangle() override;

    int objType() const override;
    const char* objName() const override;
    bool offGrid(int grid) const override;
    Rect bBox() const override;
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    void setLeft(int v) override;
    void setRight(int v) override;
    void setBottom(int v) override;
    void setTop(int v) override;
    bool getSegAdjPts(const segment& seg, Point& p1, Point& p2) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& p1, Point& p2) const override;
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    void scale(double factor, int grid) override;
    // Moves the box; with reindex the layer's index is rebuilt. The view's
    // box grows by the new box.
    void Move(cellView* cv, Point offset, bool reindex) override;
    // A rectangle of this box on layer (-1: this layer) moved by offset, on
    // this rectangle's net; null when the view refuses it.
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // Places the box with M·p + t in the view; a new list the caller owns.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    void Stretch(Point offset, segment* seg, bool, bool) override;
    void Stretch(Point offset, vertex* vtx) override;
    // Turns about the transform's translation: M·(p - t) + t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    Point* ptlist() const override;
    using shape::ptlist;
    void bias(int amount, int xGrid, int yGrid, short) override;
    // A four-point polygon of the box takes this rectangle's place in the
    // view and on its net; the rectangle, now outside the view, is the
    // caller's.
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    double area() const override;
    int perimeter() const override;
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

private:
    template <class T>
    void turn(T& t);

    Rect m_box = Rect(0, 0, 0, 0);
};

} // namespace cdb
