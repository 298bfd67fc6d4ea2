/*
 * Picks polygons by edge direction or by vertex count and copies the chosen ones to the output
 * layer. Rings arrive one at a time, an outer ring followed by its holes. The angle reporter
 * buffers them, because a hole can still change the choice, and writes them when the next outer
 * ring arrives; the last polygon therefore waits for a call to flush(). The vertex reporter
 * decides on the outer ring alone and writes at once.
 */
#include "drcAngleReporter.h"

#include <cstdlib>

#include "drcModifiers.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

namespace {

// Calls fn(dx, dy) for every edge of the closed ring; stops at true.
template <class Test>
bool anyEdge(const int* x, const int* y, unsigned n, Test fn)
{
    for (unsigned i = 0; i < n; ++i) {
        // The last point wraps round to the first, closing the ring.
        unsigned j = (i + 1) % n;
        // Widened before subtracting, since the difference of two ints may overflow an int.
        if (fn((long long)x[j] - x[i], (long long)y[j] - y[i]))
            return true;
    }
    return false;
}

void addRing(geom_EdgeLayer* out, int part, const int* x, const int* y, unsigned n)
{
    out->StartPoly(part);
    for (unsigned i = 0; i < n; ++i)
        out->AddPoint(x[i], y[i]);
}

} // namespace

bool drcAngleReporter::non90(const int* x, const int* y, unsigned n)
{
    return anyEdge(x, y, n, [](long long dx, long long dy) { return dx != 0 && dy != 0; });
}

bool drcAngleReporter::non45(const int* x, const int* y, unsigned n)
{
    // A step of (3, -3) is at 45 degrees; (3, 2) is not.
    return anyEdge(x, y, n,
                   [](long long dx, long long dy) { return dx != 0 && dy != 0 && std::llabs(dx) != std::llabs(dy); });
}

bool drcAngleReporter::isRect(const int* x, const int* y, unsigned n)
{
    return n == 4 && !non90(x, y, n);
}

bool drcAngleReporter::isPoly(const int* x, const int* y, unsigned n)
{
    return !isRect(x, y, n);
}

void drcAngleReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net* net)
{
    if (!isHole) {
        flush();
        m_net = net;
    } else if (m_rings.empty()) {
        // A hole with no outer ring pending has nothing to belong to.
        return;
    }
    switch (m_mode) {
    case reportNon90:
        // One matching edge in any ring, holes included, selects the whole polygon.
        m_selected = m_selected || non90(x, y, n);
        break;
    case reportNon45:
        m_selected = m_selected || non45(x, y, n);
        break;
    case reportRectangles:
        // Overwrites the outer ring's answer, so a rectangle with a hole is not chosen;
        // reportPolygons takes it instead.
        m_selected = !isHole && isRect(x, y, n);
        break;
    case reportPolygons:
        m_selected = isHole || isPoly(x, y, n);
        break;
    }
    m_rings.push_back({unsigned(m_xs.size()), n});
    m_xs.insert(m_xs.end(), x, x + n);
    m_ys.insert(m_ys.end(), y, y + n);
}

void drcAngleReporter::flush()
{
    if (m_selected && !m_rings.empty()) {
        for (const loop& l : m_rings)
            addRing(m_output, int(m_nextPart), m_xs.data() + l.first, m_ys.data() + l.first, l.count);
        linkNet(m_net, m_nextPart);
        ++m_nextPart;
    }
    // The buffers are emptied whether or not the polygon was chosen.
    m_xs.clear();
    m_ys.clear();
    m_rings.clear();
    m_net = nullptr;
    m_selected = false;
}

bool drcVertexReporter::takes(unsigned n) const
{
    const unsigned v = unsigned(m_vertices);
    // Modifier 0 means fewer than the given number.
    if (m_modifier == 0)
        return n < v;
    if (m_modifier == not_equal)
        return n != v;
    if (m_modifier == equals)
        return n == v;
    if (m_modifier == greaterthan)
        return n > v;
    if (m_modifier == greaterorequal)
        return n >= v;
    if (m_modifier == lessorequal)
        return n <= v;
    return false;
}

void drcVertexReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net* net)
{
    if (isHole) {
        // The outer ring has already advanced the part number, so its holes use the one before.
        if (m_taken)
            addRing(m_output, int(m_nextPart - 1), x, y, n);
        return;
    }
    m_taken = takes(n);
    if (!m_taken)
        return;
    addRing(m_output, int(m_nextPart), x, y, n);
    linkNet(net, m_nextPart);
    ++m_nextPart;
}
