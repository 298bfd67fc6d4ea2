/*
 * Outlines a horizontal segment: the inherited outline or, for octagonal ends, the centre line
 * swept by an octagon.
 */
#include "db_HSeg.h"

#include <cmath>
#include <vector>

#include "db_PolyOffset.h"
#include "db_SegParam.h"

namespace cdb {

namespace {

constexpr int octagonalStyle = 8;

} // namespace

unsigned HSeg::nPoints() const { return style() == octagonalStyle ? 8 : 4; }

Point* HSeg::ptlist() const
{
    if (style() != octagonalStyle)
        return routedSeg<true>::ptlist();
    const dbSegParam* p = segParam();
    const int w = p ? p->m_width : 0;
    const int h = w / 2;
    // Width 10 gives h = 5 and a = 8 - 5 = 3, so corners such as (5, 3) and (3, 5).
    const int a = int(std::ceil(w / 1.41421356237)) - h;
    const std::vector<Point> octagon = {Point(h, a),   Point(a, h),   Point(-a, h), Point(-h, a),
                                        Point(-h, -a), Point(-a, -h), Point(a, -h), Point(h, -a)};
    const std::vector<Point> swept = minkowski_sum({start(), end()}, octagon);
    auto* pts = new Point[8];
    // A sweep of fewer points repeats its last one, as nPoints() promises eight.
    for (size_t i = 0; i < 8; ++i)
        pts[i] = i < swept.size() ? swept[i] : swept.back();
    return pts;
}

} // namespace cdb
