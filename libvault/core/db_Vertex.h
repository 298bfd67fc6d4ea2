#pragma once

#include "db_Obj.h"

namespace cdb {

// Edit handle for one corner of a figure, filled in by the figure's
// vertex queries and handed back to its stretch and adjacency operations.
// Never stored in a cell view; it does not own its owner.
class vertex : public dbObj {
public:
    vertex() = default;
    explicit vertex(const Point& p) : m_point(p) {}
    vertex(int x, int y);
    ~vertex() override;

    int objType() const override;
    const char* objName() const override;
    // The point grown by 10 on every side; also cached.
    Rect bBox() const override;
    // A handle's box cannot be set: throws.
    void bBox(const Rect& box) override;
    QRect qBox() const override;
    void Move(cellView* cv, Point offset, bool reindex) override;
    dbObj* Copy(cellView* cv, Point offset, short layer) override;
    // Turns the point about the transform's translation: M·(p - t) + t.
    void transform(cdb::transform& t) override;
    void transform(cdb::transform64& t) override;
    short layer() const override;

    Point m_point;
    dbObj* m_owner = nullptr;
    mutable Rect m_box = Rect(0, 0, 0, 0);
};

} // namespace cdb
