#pragma once

#include <QPolygon>

#include "db_PointList.h"
#include "db_Shape.h"

namespace cdb {

// A closed ring of vertices on one layer; the edges run from vertex i-1 to
// vertex i, the first from the last vertex to vertex 0. The vertices live in
// a point list, plain or in its compact orthogonal form; every operation
// reads them through the list's vertex accessor and so works on both. Edits
// store the result compacted (counter-clockwise, from the lowest vertex)
// unless said otherwise. Created, indexed and deleted by its cell view.
class polygon : public shape {
public:
    polygon() = default;
    ~polygon() override;

    int objType() const override;
    const char* objName() const override;
    bool offGrid(int grid) const override;
    Rect bBox() const override;
    // A polygon's box follows its vertices: setting it throws.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment& seg, Point& before, Point& after) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const override;
    // Both add at the head of the list, which so ends in reverse ring order.
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    void scale(double factor, int grid) override;
    // Moves every vertex; with reindex the layer's index is rebuilt. The
    // view's box grows by the new box.
    void Move(cellView* cv, Point delta, bool reindex) override;
    // Made through the view's dbCreatePolygon (so an axis-parallel box comes
    // back as a rectangle) on layer (-1: this layer), moved by delta, on
    // this polygon's net; null when the view refuses it.
    dbObj* Copy(cellView* cv, Point delta, short layer) override;
    // Places the vertices with M·p + t in the view; a new list the caller
    // owns.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    // Moves every edge equal to seg (either direction), sliding its ends
    // along their neighbours where the edge is axis-parallel with keep45 or
    // at 45 degrees.
    void Stretch(Point delta, segment* seg, bool keep45, bool) override;
    void Stretch(Point delta, vertex* vtx) override;
    // Turns about the transform's translation: M·(p - t) + t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    // A new array of every vertex, released by the caller with delete[].
    Point* ptlist() const override;
    // Moves every vertex along its corner bisector; for a counter-clockwise
    // ring a positive amount grows the polygon.
    void bias(int amount, int gridX, int gridY, short) override;
    // Fewer than 3 points are ignored.
    void ptlist(Point* pts, unsigned n, bool compress) override;
    void ptlist(int* xs, int* ys, unsigned n, bool compress) override;
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    // Signed: positive for a counter-clockwise ring.
    double area() const override;
    int perimeter() const override;
    // Inside or on the boundary.
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

    // The vertex storage itself, for code that works on point lists.
    const pointList& points() const { return m_points; }
    pointList& points() { return m_points; }
    void compressPoints();
    void setFirstVertex(int i);
    bool selfIntersecting() const;
    // Inserts the foot of p on the nearest edge line; the caller owns the
    // returned handle.
    vertex* addVertex(Point& p);
    // Replaces the edge joining the chain's two ends by the chain; reports
    // through db::error when no edge joins them.
    void reshape(int* xs, int* ys, int n);
    // Point i of out (sized by the caller) becomes M·p + t, divided by scale
    // when scale is not 1.
    void getTransformPoints(cdb::transform& t, QPolygon& out, double scale);

private:
    std::vector<Point> vertices() const;
    template <class T>
    void turn(T& t);

    pointList m_points{pointList::figureStorage{}};
};

} // namespace cdb
