#pragma once

#include <QPolygon>

#include <cstdint>

#include "db_Shape.h"

namespace cdb {

// The polyline figure: points without an outline. Its width is a display
// attribute that no geometry uses. A new line holds two points (0, 0).
// Created, indexed and deleted by its cell view; edits leave the layer's
// index and the view's box to the caller. Where not said otherwise an
// operation behaves as the path's of the same name.
class line : public shape {
public:
    line();
    ~line() override;
    line(const line&) = delete;
    line& operator=(const line&) = delete;

    int width() const { return m_width; }
    void width(int w) { m_width = w; }
    // The stored points themselves (nPoints() of them).
    Point* points() const { return m_points; }
    // Resizes to n points: the first ones kept, new ones (0, 0).
    void nPoints(unsigned n);

    int objType() const override;
    const char* objName() const override;
    bool offGrid(int grid) const override;
    // The points' box; an axis without extent is widened by 2 each way.
    // Empty without points.
    Rect bBox() const override;
    void bBox(const Rect& box) override;
    // x1 the smallest and x2 the largest x, y1 the largest and y2 the
    // smallest y (y1 above y2); equal x values move 2 apart.
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    // The first two points taken as opposite corners: left and bottom set
    // point 0, right and top point 1. A line of fewer points is left alone.
    void setLeft(int v) override;
    void setRight(int v) override;
    void setBottom(int v) override;
    void setTop(int v) override;
    bool getSegAdjPts(const segment& seg, Point& before, Point& after) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const override;
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;
    // Only the line's own segments count; the flags are ignored.
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    // The width is not scaled.
    void scale(double factor, int grid) override;
    void Move(cellView* cv, Point delta, bool reindex) override;
    dbObj* Copy(cellView* cv, Point delta, short layer) override;
    // The new line has width 0 and no net.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    void Stretch(Point delta, segment* seg, bool keepDiagonals, bool addEnds) override;
    // Not compacted afterwards.
    void Stretch(Point delta, vertex* vtx) override;
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream& out) override;
    unsigned nPoints() const override;
    // A new array of the points, released by the caller with delete[]
    // (null without points); points() reads the stored array.
    Point* ptlist() const override;
    void bias(int, int, int, short) override;
    // A count other than the line's replaces the array (also for 0).
    void ptlist(Point* pts, unsigned n, bool) override;
    void ptlist(int* xs, int* ys, unsigned n, bool) override;
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    // On a segment, ends included.
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

    bool ptInPoly(const Point& p, bool ends) const;
    bool ptInPoly(const QPoint& p, bool ends) const;
    // Some segment crosses r (a line wholly inside gives false).
    bool ptInRect(Rect& r) const;
    bool ptInRect(QRect& r) const;
    // Euclidean length, truncated once at the end.
    int getLength() const;
    void getTransformPoints(cdb::transform& t, QPolygon& out, double scale);

    bool addPoint(Point* p);
    Point deletePoint(unsigned k);
    vertex* addVertex(Point& p);
    // A middle segment splits the line; the split-off part (width 0) is
    // returned. When the view refuses it nothing changes.
    line* deleteSeg(cellView* cv, segment* s);
    bool compressPoints();
    void reshape(int* xs, int* ys, int n);
    // Joins other onto this line where their ends meet (null, nothing
    // changed, when their nets differ or no ends meet). other then leaves
    // cv's index and its net but is not destroyed.
    line* merge(line* other, cellView* cv);

private:
    Point* m_points = nullptr;
    int32_t m_nPoints = 0;
    int32_t m_width = 0;
};

} // namespace cdb
