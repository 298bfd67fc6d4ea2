#pragma once

#include <QPolygon>

#include <cstdint>

#include "db_PathStyle.h"
#include "db_Shape.h"

namespace cdb {

class polygon;

// The wire figure: a centre line through its points, drawn with a width, an
// end style (flag bits 16-19) and an extension beyond each end. The routers
// write their wires as paths and read each back as one rectangle per
// segment (rectXLo and its siblings); the checker takes the outline
// (createPolygon). Created, indexed and deleted by its cell view; edits leave
// the layer's index and the view's box to the caller (Move offers to rebuild
// the index).
//
// The point array may be longer than the count; only the first nPoints()
// points count.
class path : public shape {
public:
    static constexpr int styleShift = 16;
    static constexpr uint32_t styleMask = 0xfu << styleShift;

    path() = default;
    ~path() override;
    path(const path&) = delete;
    path& operator=(const path&) = delete;

    int width() const { return m_width; }
    int beginExt() const { return m_beginExt; }
    int endExt() const { return m_endExt; }
    db_PathStyle style() const { return db_PathStyle((m_flags & styleMask) >> styleShift); }
    void width(int w) { m_width = w; }
    void beginExt(int e) { m_beginExt = e; }
    void endExt(int e) { m_endExt = e; }
    void setStyle(int s) { setField(styleMask, styleShift, uint32_t(s)); }
    // The stored points themselves (nPoints() of them).
    Point* points() const { return m_points; }

    int objType() const override;
    const char* objName() const override;
    bool offGrid(int grid) const override;
    Rect bBox() const override;
    // A path's box follows its points: setting it throws.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment& seg, Point& before, Point& after) const override;
    bool getVertexAdjPts(const vertex& vtx, Point& before, Point& after) const override;
    void getSegsInRect(const Rect& r, dbObjList<segment>* list) const override;
    void getVertsInRect(const Rect& r, dbObjList<vertex>* list) const override;
    // The nearest centre-line segment (centre) and outline edge (outline).
    int getNearestEdge(const Point& p, segment& seg, bool centre, bool outline) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    // Points scaled (and snapped to grid when it is not 0), width scaled;
    // the extensions stay.
    void scale(double factor, int grid) override;
    void Move(cellView* cv, Point delta, bool reindex) override;
    // Made through the view on layer (-1: this layer), moved by delta, on
    // this path's net; null when the view refuses it.
    dbObj* Copy(cellView* cv, Point delta, short layer) override;
    // Points placed with M·p + t; a new list the caller owns, empty when the
    // view refuses the path. The net is not carried over.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    void Stretch(Point delta, segment* seg, bool keepDiagonals, bool addEnds) override;
    void Stretch(Point delta, vertex* vtx) override;
    // Turns about the transform's translation: M·(p - t) + t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    // A new array of the points, released by the caller with delete[]
    // (null without points), as every figure's ptlist() is; points() reads
    // the stored array.
    Point* ptlist() const override;
    void bias(int amount, int gridX, int gridY, short) override;
    // n = 0 changes nothing; the array is replaced only when it is too short.
    void ptlist(Point* pts, unsigned n, bool) override;
    void ptlist(int* xs, int* ys, unsigned n, bool) override;
    // The outline becomes a polygon of the view on this layer and net; the
    // path leaves its net and its layer's index (it is not destroyed: the
    // caller may delete it). When the view refuses the polygon the path
    // stays where it is and null is returned.
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    double area() const override;
    int perimeter() const override;
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

    // The rectangle that segment k covers; throws for a segment that does
    // not exist. segmentRect gives its four sides at once, for callers that
    // read every side of every segment.
    int rectXLo(unsigned k);
    int rectYLo(unsigned k);
    int rectXHi(unsigned k);
    int rectYHi(unsigned k);
    Rect segmentRect(unsigned k) const;
    // The outline (a new array, or null when n is 0 on entry); n becomes its
    // count. The first argument is not used.
    Point* createPolygon(Point*, unsigned& n, bool normalise) const;
    void createPolygon(QPolygon& poly, bool normalise) const;
    void getTransformPoints(cdb::transform& t, QPolygon& out, double scale);

    // Editing; none of these updates the index or the view's box.
    bool addPoint(Point* p);
    Point deletePoint(unsigned k);
    // Inserts the foot of p on the nearest segment line and returns a new
    // handle there (the caller's); null for a path of fewer than 2 points.
    vertex* addVertex(Point& p);
    // Removes the segment named by s. A middle segment splits the path: the
    // points after it become a new path of the view, returned. When the view
    // refuses the new path nothing changes and null is returned.
    path* deleteSeg(cellView* cv, segment* s);
    bool compressPoints();
    void reshape(int* xs, int* ys, int n);
    // The pieces of the centre line outside r (sides included) as new paths
    // of the view on this path's net, in path order; a list the caller owns.
    // The path itself is not changed.
    dbObjList<dbObj>* chop(cellView* cv, Rect& r);
    static int edges_intersect(Point a1, Point a2, Point b1, Point b2, Point& out1, Point& out2);
    static bool inSegment(Point p, Point a, Point b);

private:
    // How far the outline reaches beyond the first and the last point in
    // the segment rectangles.
    int reachFirst() const;
    int reachLast() const;
    Point* buildOutline(unsigned& n, bool normalise) const;
    template <class T>
    void turnPoints(T& t);

    Point* m_points = nullptr;
    int32_t m_width = 0;
    int32_t m_beginExt = 0;
    int32_t m_endExt = 0;
    int32_t m_nPoints = 0;
};

} // namespace cdb
