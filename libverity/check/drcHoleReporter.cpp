/*
 * Records the rings of one layer as index ranges and later copies the chosen ones into an output
 * layer. Each call of operator() appends a ring to m_loops; an outer ring also opens an entry in
 * m_polys, and a hole is counted on the latest entry. The holes of a polygon therefore follow its
 * outer ring directly in m_loops, which the report methods rely on. They read the points back from
 * the input layer, so it must stay alive and unchanged until processInteractions is done.
 */
#include "drcHoleReporter.h"

#include <cstdlib>

#include "drcModifiers.h"
#include "geom_EdgeLayer.h"

drcHoleReporterBase::drcHoleReporterBase(geom_EdgeLayer* input) : m_input(input)
{
    m_output->layer = input->layer;
}

void drcHoleReporterBase::operator()(const int* x, const int*, const int*, unsigned n, bool isHole, geom_Net*)
{
    // The ring's points are the input layer's own: where the engine hands
    // them from is where they start in that array.
    const int* base = m_input->x.data();
    // If x lies outside the input's array, the running total stands in: after rings of 4 and 6
    // points the next one starts at 10.
    unsigned first = x >= base && x < base + m_input->x.size() ? unsigned(x - base) : unsigned(m_pointTotal);
    m_pointTotal += int(n);
    if (isHole) {
        if (m_polys.empty())
            return;
        ++m_polys.back().holes;
    } else {
        // Taken before the push below, so the index names this outer ring itself.
        m_polys.push_back({unsigned(m_loops.size()), 0});
    }
    m_loops.push_back({first, int(n)});
}

bool drcHoleReporterBase::matches(const poly& p, long long modifiers, int count)
{
    const int h = p.holes;
    // The first comparison flag in this order decides; further ones are ignored.
    if (modifiers & equals)
        return h == count;
    if (modifiers & not_equal)
        return h != count;
    if (modifiers & lessorequal)
        return h <= count;
    if (modifiers & greaterorequal)
        return h >= count;
    if (modifiers & greaterthan)
        return h > count;
    // lessthan is 0 and can't be tested, so it is the fallback. Count 3 accepts 1 or 2 holes;
    // count 0 accepts every polygon with a hole.
    return h > 0 && (count == 0 || h < count);
}

void drcHoleReporterBase::reportOuter(const poly& p)
{
    const loop& l = m_loops[p.loopIndex];
    m_output->StartPoly(++m_outputCount);
    for (int i = 0; i < l.count; ++i)
        m_output->AddPoint(m_input->x[l.first + unsigned(i)], m_input->y[l.first + unsigned(i)]);
}

void drcHoleReporterBase::reportHoles(const poly& p)
{
    for (int h = 1; h <= p.holes; ++h) {
        const loop& l = m_loops[p.loopIndex + unsigned(h)];
        m_output->StartPoly(++m_outputCount);
        for (int i = l.count - 1; i >= 0; --i)
            m_output->AddPoint(m_input->x[l.first + unsigned(i)], m_input->y[l.first + unsigned(i)]);
    }
}

void drcHoleReporter::processInteractions(long long modifiers, int count)
{
    if (!m_holes) {
        for (const poly& p : m_polys)
            reportOuter(p);
        return;
    }
    // With inner set, neither the comparison flags nor count are looked at.
    if (!(modifiers & inner)) {
        for (const poly& p : m_polys)
            if (p.holes > 0 && matches(p, modifiers, count))
                reportHoles(p);
        return;
    }
    // Twice the area each polygon's holes cover; 128 bits, since a sum over
    // many large holes does not fit 64.
    const poly* chosen = nullptr;
    __int128 least = 0;
    for (const poly& p : m_polys) {
        if (p.holes == 0)
            continue;
        __int128 total = 0;
        for (int h = 1; h <= p.holes; ++h) {
            const loop& l = m_loops[p.loopIndex + unsigned(h)];
            __int128 s = 0;
            for (int i = 0; i < l.count; ++i) {
                unsigned a = l.first + unsigned(i), b = l.first + unsigned((i + 1) % l.count);
                s += (__int128)m_input->x[a] * m_input->y[b] - (__int128)m_input->y[a] * m_input->x[b];
            }
            // The sign depends on the ring's direction, so the absolute value is summed; a square
            // hole of side 10 adds 200.
            total += s < 0 ? -s : s;
        }
        // The strict comparison keeps the earlier polygon on a tie.
        if (!chosen || total < least) {
            chosen = &p;
            least = total;
        }
    }
    if (chosen)
        reportHoles(*chosen);
}

void drcHoledReporter::processInteractions(long long modifiers, int count)
{
    for (const poly& p : m_polys)
        if (p.holes > 0 && matches(p, modifiers, count))
            reportHoles(p);
}

void drcUnHoledReporter::processInteractions(long long modifiers, int count)
{
    // Without a test for holes > 0, equals with count 0 selects the polygons that have no holes.
    for (const poly& p : m_polys)
        if (matches(p, modifiers, count))
            reportOuter(p);
}
