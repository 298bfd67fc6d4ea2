#pragma once

#include "db_Ellipse.h"

namespace cdb {

// An elliptical arc: the part of its ellipse from the start angle over the
// sweep (degrees, counter-clockwise for a positive sweep). The cached box of
// the ellipse class still holds the whole ellipse; bBox() is the arc's own.
//
// Every stored arc has start and sweep within one turn either way, so that
// its box can always be had: a start within 0.001 of 360 becomes its small
// equivalent near 0, starts and sweeps beyond ±360 lose whole turns (a sweep
// of exactly one turn stays a full turn).
class arc : public ellipse {
public:
    arc() = default;
    ~arc() override;

    double startAngle() const { return m_startAngle; }
    double sweepAngle() const { return m_sweepAngle; }
    // Stores the angles normalised as a new arc's are.
    void setAngles(double start, double sweep);
    // The normalisation of a new arc's angles, in place. Angles that are not
    // numbers become 0.
    static void normaliseNew(double& start, double& sweep);

    // Fills pts[0 .. n-1] with n points from the start angle to the end of
    // the sweep; one point is the start point, none writes nothing.
    void createPolygon(Point* pts, unsigned& n) const;

    int objType() const override;
    const char* objName() const override;
    // The box of the arc itself, from its ends and the quarter points it
    // passes.
    Rect bBox() const override;
    using ellipse::bBox;
    // An arc of this geometry on layer (-1: this layer), moved by offset, on
    // this figure's net; null when refused.
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // Placed as the ellipse is; the angles follow the orientation of t.
    dbObjList<dbObj>* Flatten(cellView* cv, cdb::transform& t, bool) override;
    // The ellipse's turn, then the angles follow the orientation of t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    void write(QDataStream& out) override;
    void dbPrint(FILE* f) override;
    // Throws: an arc has no polygon form.
    shape* shapeToPoly(cellView* cv) override;
    double area() const override;
    int perimeter() const override;

private:
    double m_startAngle = 0;
    double m_sweepAngle = 0;
};

} // namespace cdb
