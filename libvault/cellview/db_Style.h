#pragma once

#include "db_Point.h"
#include "kiv_objectalloc.h"

namespace cdb {

// A path style: a list of points that the library keeps by index for the
// host. The style owns its copy of the points.
class style : public kivObjectAlloc {
public:
    style() = default;
    // An array is made even for no points.
    style(const Point* pts, unsigned short n);
    ~style();
    style(const style&) = delete;
    style& operator=(const style&) = delete;

    void ptlist(const Point* pts, unsigned short n);
    const Point* points() const { return m_points; }
    unsigned short count() const { return m_count; }

private:
    Point* m_points = nullptr;
    unsigned short m_count = 0;
};

} // namespace cdb
