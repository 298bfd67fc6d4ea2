/*
 * Gathers, for the parts of one layer, the distinct parts each was paired with, then copies those
 * whose partner count passes a test into a new layer. The pairs have to arrive through operator()
 * before processInteractions runs, because it reads the counts as they stand. The new layer
 * belongs to the reporter until getBaseLayer is called.
 */
#include "geom_SelectionPolygonReporter.h"

#include "geom_EdgeLayer.h"

#include <stdexcept>

geom_SelectionPolygonReporter::geom_SelectionPolygonReporter(const geom_EdgeLayer* selectFrom, long long modifiers)
    : m_from(selectFrom), m_modifiers(modifiers)
{
    if (!selectFrom)
        throw std::invalid_argument("geom_SelectionPolygonReporter: null layer");
    m_layer = new geom_EdgeLayer(selectFrom->layer, 4096, nullptr);
}

geom_SelectionPolygonReporter::~geom_SelectionPolygonReporter()
{
    if (m_owned)
        delete m_layer;
}

geom_EdgeLayer* geom_SelectionPolygonReporter::getBaseLayer()
{
    // From here on the destructor leaves the layer alone and the caller has to delete it; further
    // calls return the same pointer.
    m_owned = false;
    return m_layer;
}

void geom_SelectionPolygonReporter::operator()(unsigned partA, unsigned partB)
{
    // The flag says which argument is the selected part, so it must be set before the first pair.
    // A repeated pair counts once.
    if (m_subjectFirst)
        m_partners[partA].insert(partB);
    else
        m_partners[partB].insert(partA);
}

void geom_SelectionPolygonReporter::processInteractions(int count, long long modifiers)
{
    constexpr long long not_equal = 0x100, equals = 0x200, greaterthan = 0x400, greaterorequal = 0x400000,
                        lessorequal = 0x800000;
    // With count 3 and no flag, k of 1 or 2 passes; lessorequal would also let 0 and 3 through.
    auto chosen = [&](long long k) {
        if (count == 0)
            return k >= 1;
        if (modifiers & equals)
            return k == count;
        if (modifiers & not_equal)
            return k != count;
        if (modifiers & greaterthan)
            return k > count;
        if (modifiers & greaterorequal)
            return k >= count;
        if (modifiers & lessorequal)
            return k <= count;
        return k >= 1 && k < count;
    };
    for (const auto& part : m_from->parts()) {
        auto it = m_partners.find(unsigned(part.id));
        // A part that was never paired still competes, with k = 0.
        long long k = it == m_partners.end() ? 0 : (long long)it->second.size();
        if (!chosen(k))
            continue;
        // Parts of one id that a dropped part kept apart must not meet.
        int id = m_layer->separatePartId(part.id);
        for (unsigned ri = part.firstRing; ri <= part.lastRing; ++ri) {
            const auto& ring = m_from->rings()[ri];
            m_layer->StartPoly(id);
            for (unsigned i = ring.first; i <= ring.last; ++i)
                m_layer->AddPoint(m_from->x[i], m_from->y[i]);
        }
        if (geom_Net* net = m_from->netOf(part.id))
            m_layer->addPartToNet(id, net);
        ++m_count;
    }
}
