#pragma once

#include <QPoint>

#include "db_Obj.h"

namespace cdb {

// Edit handle for one edge of a figure, filled in by the figure's edge
// queries and handed back to its stretch and adjacency operations. Never
// stored in a cell view; it does not own its owner.
class segment : public dbObj {
public:
    segment() = default;
    segment(const Point& a, const Point& b) : m_p1(a), m_p2(b) {}
    segment(int x1, int y1, int x2, int y2);
    ~segment() override;

    int objType() const override;
    const char* objName() const override;
    // The end points' box; a vertical or horizontal segment is widened across
    // its direction by a tenth of its length (so it can be picked). Cached.
    Rect bBox() const override;
    // A handle's box cannot be set: throws.
    void bBox(const Rect& box) override;
    // The box cached by the last bBox(); nothing is recomputed.
    QRect qBox() const override;
    void Move(cellView* cv, Point offset, bool reindex) override;
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // Places both ends with M·p + t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    short layer() const override;

    // Euclidean distance from p to the nearest point of the segment.
    double DistanceToPoint(const Point& p) const;
    // The point of the segment's line nearest to p, clamped into the
    // segment's box coordinate by coordinate.
    Point NearestPoint(const Point& p) const;
    QPoint NearestPoint(const QPoint& p) const;

    Point m_p1;
    Point m_p2;
    dbObj* m_owner = nullptr;
    mutable Rect m_box = Rect(0, 0, 0, 0);
};

} // namespace cdb
