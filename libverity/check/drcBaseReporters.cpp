/*
 * Receives the rings and edge pairs the engine reports and turns them into a layer or into boxes
 * appended to the caller's vectors. Rings under 3 points are dropped, and the counters grow only
 * with what is kept.
 */
#include "drcBaseReporters.h"

#include <algorithm>

#include "geom_EdgeLayer.h"

namespace {

cdb::Rect ringBox(const int* x, const int* y, unsigned n)
{
    // Starts from the first point, so n must be at least 1.
    cdb::Rect b(x[0], y[0], x[0], y[0]);
    for (unsigned i = 1; i < n; ++i) {
        b.x1 = std::min(b.x1, x[i]);
        b.y1 = std::min(b.y1, y[i]);
        b.x2 = std::max(b.x2, x[i]);
        b.y2 = std::max(b.y2, y[i]);
    }
    return b;
}

} // namespace

shapeCollector::shapeCollector() : m_layer(new geom_EdgeLayer(-1, 4096, nullptr)) {}

shapeCollector::~shapeCollector()
{
    delete m_layer;
}

void shapeCollector::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (n < 3)
        return;
    // A hole reuses the current number, so its outer ring must be reported before it.
    if (!isHole)
        ++m_count;
    m_layer->StartPoly(int(m_count));
    for (unsigned i = 0; i < n; ++i)
        m_layer->AddPoint(x[i], y[i]);
}

void boxReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (isHole || n < 3)
        return;
    m_boxes->push_back(ringBox(x, y, n));
    ++m_count;
}

void holeReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (!isHole || n < 3)
        return;
    // Shoelace sum in 128 bits, as coordinate products can overflow 64. Its sign depends on ring
    // direction, hence the absolute value: a 10 by 4 hole sums to 80 either way, area 40.
    __int128 s = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned j = i + 1 == n ? 0 : i + 1;
        s += (__int128)x[i] * y[j] - (__int128)y[i] * x[j];
    }
    const long long area = (long long)((s < 0 ? -s : s) / 2);
    if (area >= m_limit)
        return;
    m_boxes->push_back(ringBox(x, y, n));
    m_areas->push_back(area);
    ++m_count;
}

void edgePairBoxReporter::operator()(int, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
    const int xs[4] = {x1, x2, x3, x4}, ys[4] = {y1, y2, y3, y4};
    m_boxes->push_back(ringBox(xs, ys, 4));
    ++m_count;
}
