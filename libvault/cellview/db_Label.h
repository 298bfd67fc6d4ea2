#pragma once

#include <QRect>

#include <cstdint>

#include "db_Names.h"
#include "db_Shape.h"

namespace cdb {

// A text placed at an origin on a layer, with a height in user units, an
// orientation and an alignment. Its extent is not stored: every box query
// measures the text (0.8 heights per character, 1.1 heights high) in the
// database units of the view the label belongs to (1000 per user unit without
// one) and places that box about the origin by alignment and orientation.
// The view's box counts a label by its origin only.
//
// Created, indexed and deleted by its cell view. The label reads its view's
// units but does not own the view.
class label : public shape {
public:
    label() = default;
    explicit label(cellView* cv) : m_cellView(cv) {}
    ~label() override;
    label(const label&) = delete;
    label& operator=(const label&) = delete;

    // The view whose units measure the text; null measures 1000 per user unit.
    cellView* cellViewOf() const { return m_cellView; }
    void setCellView(cellView* cv) { m_cellView = cv; }

    // The text (may be null). Setting a null text throws; otherwise the text
    // becomes a copy.
    const char* theLabel() const { return m_text; }
    void theLabel(const char* text);
    // The placed box's width; the setter has no effect.
    double width() const;
    void width(double) {}
    db_TextAlign align() const { return m_align; }
    // 0 to 9 are kept (9 is left unplaced); 10 and above throw.
    void align(db_TextAlign a);
    const Point& origin() const { return m_origin; }
    void origin(const Point& p) { m_origin = p; }
    void origin(int x, int y) { m_origin = Point(x, y); }
    float height() const { return m_height; }
    void height(double h) { m_height = float(h); }
    orient_t orientation() const { return m_orient; }
    void orientation(orient_t o) { m_orient = o; }
    int labelType() const { return m_labelType; }
    void labelType(int t) { m_labelType = uint16_t(t); }
    uint16_t labelFlags() const { return m_labelFlags; }
    void labelFlags(uint16_t f) { m_labelFlags = f; }
    // Degrees to draw the text at: 0, -90, -180 or -270.
    int getTextOrient() const;
    Rect textBox() const { return bBox(); }
    // Places a box of the text's width and height, given with its low
    // corner at (0, 0), about the origin (0, 0) by alignment and orientation.
    // QRect's top is the low y here. Alignments outside 0 to 8 leave it.
    void adjustBbox(QRect& box) const;

    int objType() const override;
    const char* objName() const override;
    // The origin is off the grid (grid 0 is never off).
    bool offGrid(int grid) const override;
    Rect bBox() const override;
    // Throws: the box follows the text.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    int left() const override;
    int right() const override;
    int bottom() const override;
    int top() const override;
    int coord(int index) override;
    bool getSegAdjPts(const segment&, Point&, Point&) const override { return false; }
    bool getVertexAdjPts(const vertex&, Point&, Point&) const override { return false; }
    // The box's sides bottom, right, top, left; ties keep the earlier side.
    int getNearestEdge(const Point& p, segment& seg, bool, bool) const override;
    // The origin only; the height stays.
    void scale(double factor, int grid) override;
    // Moves the origin; with reindex the layer's index is rebuilt. The view's
    // box grows by the label's box.
    void Move(cellView* cv, Point offset, bool reindex) override;
    // A label of this text on layer (-1: this layer), moved by offset, with
    // this label's type and flag bits 0 to 2; null when the view refuses it.
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // The origin placed by t (M·p + t); orientation, type and flags stay.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    void Stretch(Point, segment*, bool, bool) override {}
    void Stretch(Point, vertex*) override {}
    // Turns the origin about the transform's translation: M·(p - t) + t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64&) override {}
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    unsigned nPoints() const override;
    // The box's corners counter-clockwise from (left, bottom).
    Point* ptlist() const override;
    using shape::ptlist;
    void bias(int, int, int, short) override {}
    // Throws: a label has no polygon form.
    shape* shapeToPoly(cellView* cv) override;
    int length() const override;
    // In the box, borders included.
    bool ptInPoly(const QPoint& p) const override;
    bool ptInPoly(const Point& p) const override;
    bool manhattan() const override;

private:
    Point m_origin;
    char* m_text = nullptr;
    float m_height = 1.0f;
    orient_t m_orient = R0;
    db_TextAlign m_align = bottomLeft;
    uint16_t m_labelType = 0;
    uint16_t m_labelFlags = 0;
    cellView* m_cellView = nullptr;
};

} // namespace cdb
