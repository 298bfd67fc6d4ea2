// The cell view's corner rounding: a new figure whose corners are circular
// arcs, snapped to a grid in user units.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <vector>

#include "db_CellView.h"
#include "db_PolyOffset.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Utils.h"
#include "kiv_exception.h"

namespace cdb {

namespace {

// Collects arc points in database units, each coordinate snapped to the
// nearest multiple of the grid (user units; 0 for none) and rounded half
// away from zero, saturating at the 32-bit limits.
class snappedArc : public arcSink {
public:
    snappedArc(std::vector<Point>& out, double unitsPerUser, double grid)
        : m_out(out), m_units(unitsPerUser), m_grid(grid)
    {
    }

    void arcPoint(const QPointF& c, double radius, double a) override
    {
        m_out.push_back(Point(snapped(c.x() + radius * std::cos(a)), snapped(c.y() + radius * std::sin(a))));
    }

private:
    int snapped(double v) const
    {
        v /= m_units;
        if (m_grid != 0)
            v = std::trunc(v > 0 ? v / m_grid + 0.5 : v / m_grid - 0.5) * m_grid;
        v *= m_units;
        if (std::isnan(v))
            return 0;
        if (v > 2147483647.0)
            return INT_MAX;
        if (v <= -2147483648.0)
            return INT_MIN;
        return int(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5));
    }

    std::vector<Point>& m_out;
    double m_units;
    double m_grid;
};

} // namespace

shape* cellView::roundCorners(shape* s, int concaveRadius, int convexRadius, int steps, double grid)
{
    if (!s)
        kivThrowComposed("NULL Pointer: ", "shape pointer", "db_CellView", __LINE__);
    // Zero or negative steps would never advance along an arc.
    if (steps < 1) {
        db::error("Invalid number of steps %d in roundCorners\n", steps);
        return nullptr;
    }
    const unsigned count = s->nPoints();
    std::unique_ptr<Point[]> source(s->ptlist());
    std::vector<Point> ring;
    if (source)
        ring.assign(source.get(), source.get() + count);
    unsigned n = unsigned(ring.size());
    compressPoints(ring.data(), n, true);
    ring.resize(n < 3 ? 0 : n);

    std::vector<Point> out;
    out.reserve(size_t(std::min<int64_t>((int64_t(count) + 1) * 2 * steps, int64_t(1) << 20)));
    snappedArc sink(out, m_dbuPerUU > 0 ? double(m_dbuPerUU) : 1000.0, grid);
    for (size_t i = 0, m = ring.size(); i < m; ++i)
        filletCorner(ring[(i + m - 1) % m], ring[i], ring[(i + 1) % m], concaveRadius, convexRadius, steps, sink);
    return dbCreatePolygon(out.data(), unsigned(out.size()), s->layer(), false);
}

} // namespace cdb
