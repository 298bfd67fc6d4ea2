/*
 * Gives each ring a part id, appends it to one edge layer and maps its net, if any, to that id.
 * Single rings and numbered batches both take their ids from nextId, which keeps the current id
 * and the part count between calls. Rings must therefore arrive in order, each hole after its
 * outer ring.
 */
#include "geom_PolygonReporter.h"

#include "geom_EdgeLayer.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

geom_PolygonReporter::geom_PolygonReporter(int layer, bool renumber, int firstPart, bool ringsAsParts)
    : m_layer(nullptr), m_renumber(renumber), m_firstPart(firstPart), m_ringsAsParts(ringsAsParts)
{
    // Checked before the layer is allocated, since the destructor does not run when a constructor
    // throws.
    if (firstPart < 0)
        throw std::invalid_argument("geom_PolygonReporter: negative first part id");
    m_layer = new geom_EdgeLayer(layer, 4096, nullptr);
}

geom_PolygonReporter::~geom_PolygonReporter()
{
    if (m_owned)
        delete m_layer;
}

geom_EdgeLayer* geom_PolygonReporter::getBaseLayer()
{
    // The pointer stays in use: rings fed later still go into the layer, so the caller must keep
    // it alive until then.
    m_owned = false;
    return m_layer;
}

void geom_PolygonReporter::expect(std::size_t rings, std::size_t points)
{
    m_layer->expectMore(rings, points);
}

int geom_PolygonReporter::nextId(bool isHole, const int* partitions)
{
    // A hole that comes first has no outer ring to join, so it starts a part.
    bool startsPart = !isHole || m_ringsAsParts || m_count == 0;
    if (startsPart) {
        // Summed in 64 bits: firstPart 2147483647 with one part counted gives 2147483648, which
        // throws before m_count changes.
        long long next = (long long)m_firstPart + m_count;
        if ((m_renumber || m_ringsAsParts || !partitions) && next > INT_MAX)
            throw std::overflow_error("geom_PolygonReporter: part ids beyond the 32-bit range");
        if (m_renumber || m_ringsAsParts || !partitions)
            m_current = int(next);
        else
            m_current = m_layer->separatePartId(~partitions[0]);
        ++m_count;
    }
    if (m_current < 0)
        throw std::invalid_argument("geom_PolygonReporter: ring without a part id");
    return m_current;
}

void geom_PolygonReporter::operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                                      geom_Net* net)
{
    // An empty ring may have null arrays; it still takes an id.
    if (n && (!x || !y))
        throw std::invalid_argument("geom_PolygonReporter: null points");
    nextId(isHole, partitions);
    m_layer->AddPolygon(x, y, n, m_current);
    if (net)
        m_layer->addPartToNet(m_current, net);
}

void geom_PolygonReporter::rings(std::size_t n, const geom_RingOf* ring, const RingFill& fill, int threads)
{
    // Without numbering a ring's id may depend on the rings before it in
    // the layer (separatePartId).
    if (!m_renumber && !m_ringsAsParts) {
        geom_PartitionReporter::rings(n, ring, fill, threads);
        return;
    }
    std::vector<int> ids(n);
    std::vector<unsigned> counts(n);
    std::size_t k = 0;
    // The rings before one that cannot be numbered are kept, as one by one.
    try {
        for (; k < n; ++k) {
            // Numbering is on here, so nextId never reads this value.
            const int id = ~ring[k].id;
            ids[k] = nextId(ring[k].hole, &id);
            counts[k] = ring[k].count;
        }
    } catch (...) {
        // ids and counts are filled only below k, the ring that failed.
        m_layer->appendRings(k, ids.data(), counts.data(), threads, fill);
        for (std::size_t i = 0; i < k; ++i)
            if (ring[i].net)
                m_layer->addPartToNet(ids[i], ring[i].net);
        throw;
    }
    m_layer->appendRings(n, ids.data(), counts.data(), threads, fill);
    for (std::size_t i = 0; i < n; ++i)
        if (ring[i].net)
            m_layer->addPartToNet(ids[i], ring[i].net);
}
