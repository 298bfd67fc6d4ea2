// The clip grid: squares of whole gcells laid over the design, shifted by an
// offset, on the router's gcell edge lists.

#include <algorithm>
#include <cstdint>

#include "db_CellView.h"
#include "rtDetailRouter.h"
#include "rtTech.h"

namespace {

// Appends lo, lo + step, ... while below hi, then hi. Steps in 64 bits, so a
// side reaching the coordinate limit ends instead of wrapping.
void stepEdges(std::vector<int>& out, int lo, int hi, int64_t step)
{
    for (int64_t v = lo; v < hi; v += step)
        out.push_back(int(v));
    out.push_back(hi);
}

// The gcell holding v on edges: the last edge at or below v, kept within the
// gcells (0 .. edges - 2, and 0 for fewer than two edges).
int64_t gcellOfEdge(const std::vector<int>& edges, int v)
{
    const int64_t last = int64_t(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()) - 1;
    const int64_t g = std::min(last, int64_t(edges.size()) - 2);
    return g > 0 ? g : 0;
}

// The edge range [lo, hi] of clip index c: lo = c x size + offset, hi up to
// size further, both within the list.
void clipEdges(size_t n, int c, int size, int offset, size_t& lo, size_t& hi)
{
    const int64_t last = int64_t(n) - 1;
    int64_t i0 = int64_t(c) * size + offset;
    const int64_t i1 = std::clamp<int64_t>(i0 + size, 0, last);
    i0 = std::clamp<int64_t>(i0, 0, last);
    lo = size_t(i0);
    hi = size_t(i1);
}

} // namespace

void rtDetailRouter::gcellEdges()
{
    std::vector<int>& xs = m_gcellEdges[0];
    std::vector<int>& ys = m_gcellEdges[1];
    xs.clear();
    ys.clear();
    if (m_routeDb && m_routeDb->m_cols > 0 && m_routeDb->m_rows > 0) {
        const rtRouteDB& db = *m_routeDb;
        for (int i = 0; i < db.m_cols; ++i)
            xs.push_back(db.gcellBox(i, 0).x1);
        xs.push_back(db.gcellBox(db.m_cols - 1, 0).x2);
        for (int j = 0; j < db.m_rows; ++j)
            ys.push_back(db.gcellBox(0, j).y1);
        ys.push_back(db.gcellBox(0, db.m_rows - 1).y2);
        return;
    }
    if (!m_view)
        return;
    const cdb::Rect box = m_view->bBox();
    // An empty design (the empty box, or any inverted one) has no gcells.
    if (box.x1 > box.x2 || box.y1 > box.y2)
        return;
    const int pitch = m_tech && !m_tech->m_layers.empty() ? m_tech->m_layers[0].m_pitch : 0;
    const int64_t step = std::max<int64_t>(15 * int64_t(pitch), 1);
    stepEdges(xs, box.x1, box.x2, step);
    stepEdges(ys, box.y1, box.y2, step);
}

void rtDetailRouter::clipOf(const cdb::Point& p, int size, int offset, int& column, int& row) const
{
    const int s = std::max(size, 1);
    column = int((gcellOfEdge(m_gcellEdges[0], p.x) - offset) / s);
    row = int((gcellOfEdge(m_gcellEdges[1], p.y) - offset) / s);
}

cdb::Rect rtDetailRouter::clipBox(int column, int row, int size, int offset) const
{
    const std::vector<int>& xs = m_gcellEdges[0];
    const std::vector<int>& ys = m_gcellEdges[1];
    if (xs.empty() || ys.empty())
        return cdb::Rect();
    const int s = std::max(size, 1);
    size_t i0, i1, j0, j1;
    clipEdges(xs.size(), column, s, offset, i0, i1);
    clipEdges(ys.size(), row, s, offset, j0, j1);
    return cdb::Rect(std::min(xs[i0], xs[i1]), std::min(ys[j0], ys[j1]), std::max(xs[i0], xs[i1]),
                     std::max(ys[j0], ys[j1]));
}
