/*
 * Carves both per-layer arrays of an edge from one zeroed allocation.
 */
#include "grEdge.h"

grEdge::grEdge(unsigned numLayers)
    : m_numLayers(numLayers), m_layerStore(new int[size_t(numLayers) * 3 + 1]())
{
    m_layerCap = m_layerStore.get();
    m_layerDemand = m_layerStore.get() + size_t(numLayers) * 2;
}
