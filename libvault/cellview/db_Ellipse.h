#pragma once

#include "db_Shape.h"

namespace cdb {

// The axis-parallel ellipse figure (a circle when both radii are equal),
// drawn and converted as a polygon of a chord count of points. The cached box
// is the centre minus and plus the radii. Angles use the shortened pi
// 3.1415926535 throughout, so that the points are the same wherever they are
// computed.
//
// Created, indexed and deleted by its cell view. Operations that change the
// geometry leave the layer's index to the caller, except Move with reindex.
class ellipse : public shape {
public:
    static constexpr double pi = 3.1415926535;
    static constexpr unsigned defaultPoints = 128;

    ellipse() = default;
    ~ellipse() override;

    // The setters keep the box with its low corner first whatever the signs.
    void setOrigin(int x, int y);
    void setOrigin(const Point& p) { setOrigin(p.x, p.y); }
    void setXRadius(int r);
    void setYRadius(int r);
    void setNumPoints(unsigned n) { m_numPoints = n; }
    const Point& centre() const { return m_centre; }
    int xRadius() const { return m_xRadius; }
    int yRadius() const { return m_yRadius; }

    // Fills pts[0 .. n-1] with the polygon of n points, counter-clockwise
    // from (cx + rx, cy); fewer than 2 points write only point 0 (none for 0).
    void createPolygon(Point* pts, unsigned& n) const;
    // Point i of the polygon of nPoints() points; i = nPoints() gives point 0
    // again, other indexes outside 0 .. nPoints() throw.
    Point operator[](int i) const;

    int objType() const override;
    const char* objName() const override;
    // A radius is off the grid (the centre is not tested; grid 0 never is).
    bool offGrid(int grid) const override;
    Rect bBox() const override;
    // Throws: the box follows centre and radii.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    // The box setters change the cached box only.
    void setLeft(int v) override;
    void setRight(int v) override;
    void setBottom(int v) override;
    void setTop(int v) override;
    // Centre and radii scaled, then snapped to the grid when it is not 0.
    void scale(double factor, int grid) override;
    // Moves the centre; with reindex the layer's index is rebuilt. The view's
    // box grows by the figure's box.
    void Move(cellView* cv, Point offset, bool reindex) override;
    // An ellipse of this centre, radii and chord count on layer (-1: this
    // layer), moved by offset, on this figure's net; null when refused.
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // The centre placed by t (M·p + t), the radii magnified (swapped by a
    // quarter turn); the net is not carried over.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    // Throw: an ellipse has no edges to stretch.
    void Stretch(Point p, segment* seg, bool, bool) override;
    void Stretch(Point p, vertex* vtx) override;
    // Turns the centre about the transform's translation, M·(c - t) + t; a
    // quarter turn swaps the radii.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    // The polygon of nPoints() points (null for none); delete[] by the caller.
    Point* ptlist() const override;
    using shape::ptlist;
    // Each radius grows by amount, snapped to its grid when that is not 0.
    void bias(int amount, int gridX, int gridY, short) override;
    // A polygon of the ellipse's points takes its place in the view and on
    // its net; the ellipse, now outside the view, is the caller's.
    shape* shapeToPoly(cellView* cv) override;
    double area() const override;
    int perimeter() const override;
    // In the box, borders included.
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

protected:
    // Box = centre minus and plus the radii as they are.
    void boxFromRadii();
    // transform() without the box: the centre turned about t's translation,
    // the radii swapped by a quarter turn.
    template <class T>
    void turnCentre(const T& t);
    // Flatten()'s placement: the centre placed by t, the radii magnified by
    // the larger of |m0| and |m1| and swapped by a quarter turn.
    void placed(const cdb::transform& t, Point& centre, int& xRadius, int& yRadius) const;
    void printFields(FILE* f, const char* tag);

    Rect m_bBox = Rect(0, 0, 0, 0);
    Point m_centre;
    int m_xRadius = 0;
    int m_yRadius = 0;
    unsigned m_numPoints = defaultPoints;
};

} // namespace cdb
