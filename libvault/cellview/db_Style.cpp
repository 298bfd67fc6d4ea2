#include "db_Style.h"

#include <algorithm>

namespace cdb {

style::style(const Point* pts, unsigned short n)
{
    ptlist(pts, n);
}

style::~style() { delete[] m_points; }

void style::ptlist(const Point* pts, unsigned short n)
{
    // Copy first: pts may be this style's own array.
    auto* copy = new Point[n];
    std::copy(pts, pts + n, copy);
    delete[] m_points;
    m_points = copy;
    m_count = n;
}

} // namespace cdb
