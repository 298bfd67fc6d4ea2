#pragma once

#include <QList>
#include <QPolygon>

#include <cstdint>
#include <utility>
#include <vector>

#include "db_MppRule.h"
#include "db_Shape.h"

namespace cdb {

class library;

// A multi-part path: several parts (a strip, wider enclosing strips, rows of
// cuts) running side by side along one shared centre line, each on its own
// layer with its own width, extensions and sideways offset. The parts are
// copied from a rule of the library, whose name the path keeps; the path
// itself lives on layer 4078 and its parts become shapes only through
// createPolygons. Created, indexed and deleted by its cell view. Centre-line
// operations behave as the path's of the same name; the parts are never
// touched by them.
class mpp : public shape {
public:
    using partShapes = QList<std::pair<QPolygon, short>>;

    mpp() = default;
    ~mpp() override;
    mpp(const mpp&) = delete;
    mpp& operator=(const mpp&) = delete;

    // Points: n = 0 changes nothing; the array is replaced only when it is
    // too short.
    using shape::ptlist;
    void ptlist(Point* pts, unsigned n);
    void ptlist(int* xs, int* ys, unsigned n);
    Point* points() const { return m_points; }

    // Parts.
    unsigned numLayers() const { return m_numLayers; }
    mppLayer* getLayers() const { return m_layers; }
    // A copy of part i; a default part when there is no part i.
    mppLayer getLayer(unsigned i) const;
    // Only grows: new parts are default ones.
    void setNumLayers(unsigned n);
    void addLayer(mppLayer part);
    void setLayers(const mppLayer* src, unsigned n);
    // The rule's parts and name; null changes nothing.
    void setMppRule(mppRule* rule);
    mppRule* getMppRule(library* lib) const;
    const char* ruleName() const { return m_ruleName; }
    int maxWidth() const;
    int maxBegExt() const;
    int maxEndExt() const;
    // Sorts a[lo..hi] (both included) by width, widest first.
    static void sort_objs(unsigned lo, unsigned hi, mppLayer* a);
    static unsigned partition(unsigned lo, unsigned hi, mppLayer* a);

    int objType() const override;
    const char* objName() const override;
    short layer() const override;
    bool offGrid(int grid) const override;
    // The union of the solid parts' boxes; empty without points or solid
    // parts.
    Rect bBox() const override;
    // Throws: the box follows the points and parts.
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
    // The outline edges are those of every part in turn.
    int getNearestEdge(const Point& p, segment& seg, bool centre, bool outline) const override;
    int getNearestVertex(const Point& p, vertex& vtx) const override;
    // Points and every length of every part (not snapped to the grid).
    void scale(double factor, int grid) override;
    void Move(cellView* cv, Point delta, bool reindex) override;
    // Made in the view with this path's parts, then the view's library rule
    // of the same name (when it has one) replaces them; moved, on this
    // path's net.
    dbObj* Copy(cellView* cv, Point delta, short) override;
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    void Stretch(Point delta, segment* seg, bool keepDiagonals, bool addEnds) override;
    void Stretch(Point delta, vertex* vtx) override;
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    // The points and the rule name; a reader takes the parts from the rule.
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    // A new array of the points, released by the caller with delete[]
    // (null without points); points() reads the stored array.
    Point* ptlist() const override;
    // Grows the parts on layer (every part for -1) by amount on each side
    // and at each end.
    void bias(int amount, int, int, short layer) override;
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    double area() const override;
    int perimeter() const override;
    // Inside or on the outline of some part.
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

    // The sides of the whole box, whatever the segment.
    int rectXLo(unsigned);
    int rectYLo(unsigned);
    int rectXHi(unsigned);
    int rectYHi(unsigned);
    // The outline of one part (a new array; null when n is below 2 on
    // entry); n becomes its count.
    Point* createPolygon(mppLayer part, Point*, unsigned& n, bool normalise) const;
    // The shapes of all parts, each with its layer: an outline per solid
    // part, a rectangle per cut. A new list the caller owns.
    partShapes* createPolygons(int gridX, int gridY) const;
    void getTransformPoints(cdb::transform& t, QPolygon& out, double scale);

    bool addPoint(Point* p);
    Point deletePoint(unsigned k);
    vertex* addVertex(Point& p);
    void compressPoints();
    void reshape(int* xs, int* ys, int n);
    // The pieces outside r as new multi-part paths of the view with this
    // path's parts and rule, on its net; a list the caller owns.
    dbObjList<dbObj>* chop(cellView* cv, Rect& r);
    static int edges_intersect(Point a1, Point a2, Point b1, Point b2, Point& out1, Point& out2);
    static bool inSegment(Point p, Point a, Point b);

private:
    // A multi-part path made in cv from points with this path's parts and
    // the rule of its name from cv's library.
    mpp* makeLike(cellView* cv, std::vector<int>& xs, std::vector<int>& ys) const;
    Point* partOutline(const mppLayer& part, unsigned& n, bool normalise) const;

    Point* m_points = nullptr;
    mppLayer* m_layers = nullptr;
    int32_t m_nPoints = 0;
    uint32_t m_numLayers = 0;
    char* m_ruleName = nullptr;
};

// True when a is wider than b.
bool compareFunc(mppLayer a, mppLayer b);

// The rectangle a solid part covers along a two-point vertical or
// horizontal centre line, its left edge width/2 + offset from the line in
// the direction of travel; false for any other centre line.
bool straightPartBox(const Point* pts, int32_t n, const mppLayer& part, Rect& box);

} // namespace cdb
