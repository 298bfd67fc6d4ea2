/*
 * Keeps a via definition as a linked chain of layer rectangles plus a box that grows with them,
 * and answers layer questions by walking the chain from its head. The lowest and highest layer
 * come from the entries alone. The cut and other-layer queries also need the technology reached
 * through m_lib, so until a library is set they return their fallback value.
 */
#include "db_Via.h"

#include <algorithm>

#include "db_Library.h"
#include "db_Names.h"
#include "db_Registry.h"
#include "db_Techfile.h"

namespace cdb {

namespace {

// Layer numbers from here up are the system's own.
constexpr short firstSystemLayer = 4055;

// A fresh via's box is (0, 0, 0, 0), so adding (10, 10, 20, 20) gives (0, 0, 20, 20), not the
// rectangle itself.
void grow(Rect& box, const Rect& r)
{
    box.x1 = std::min(box.x1, r.x1);
    box.y1 = std::min(box.y1, r.y1);
    box.x2 = std::max(box.x2, r.x2);
    box.y2 = std::max(box.y2, r.y2);
}

} // namespace

via::via(const char* name) : m_name(dbStrdup(name)) {}

via::~via()
{
    delete[] m_name;
    for (char*& s : m_attrStrings) {
        delete[] s;
        s = nullptr;
    }
    clearLayers();
}

void via::setViaName(const char* name)
{
    // Copied before the old name is released, so that name may point into m_name itself.
    char* copy = dbStrdup(name);
    delete[] m_name;
    m_name = copy;
}

void via::addViaLayer(short layer, Rect rect)
{
    auto* entry = new layerEntry;
    entry->m_layer = layer;
    entry->m_rect = rect;
    // tail is the link to fill: m_layers for an empty chain, else the last entry's m_next. Entries
    // so keep the order of adding, which decides what getCutLayer finds first.
    layerEntry** tail = &m_layers;
    while (*tail)
        tail = &(*tail)->m_next;
    *tail = entry;
    grow(m_box, rect);
}

void via::bBox(const Rect& rect) { grow(m_box, rect); }

void via::clearLayers()
{
    while (m_layers) {
        layerEntry* next = m_layers->m_next;
        delete m_layers;
        m_layers = next;
    }
}

int via::getNumLayers() const
{
    int n = 0;
    for (const layerEntry* e = m_layers; e; e = e->m_next)
        ++n;
    return n;
}

short via::getFirstLayer() const
{
    // The start value also caps the answer: entries that all lie above 4055 still give 4055.
    short first = firstSystemLayer;
    for (const layerEntry* e = m_layers; e; e = e->m_next)
        first = std::min(first, e->m_layer);
    return first;
}

short via::getLastLayer() const
{
    short last = -1;
    for (const layerEntry* e = m_layers; e; e = e->m_next)
        last = std::max(last, e->m_layer);
    return last;
}

short via::getCutLayer() const
{
    const techFile* tech = m_lib ? m_lib->tech() : nullptr;
    if (!tech)
        return -1;
    for (const layerEntry* e = m_layers; e; e = e->m_next)
        if (tech->getLayerType(e->m_layer) == CUT)
            return e->m_layer;
    return -1;
}

short via::getOtherViaLayer(short layer) const
{
    const techFile* tech = m_lib ? m_lib->tech() : nullptr;
    if (!tech)
        return layer;
    // Only routing layers of the given layer's mask count, so that on a
    // multiple-patterning stack the via leads to the layer of the same mask.
    const int mask = tech->maskNum(layer);
    // Both start beyond the opposite end, so the first matching entry sets both. With matching
    // entries on layers 3 and 5, layer 3 leads to 5 and 5 to 3, while 4 is neither end and is
    // reported.
    short bottom = firstSystemLayer;
    short top = -firstSystemLayer;
    for (const layerEntry* e = m_layers; e; e = e->m_next) {
        if (tech->getLayerType(e->m_layer) != ROUTING || tech->maskNum(e->m_layer) != mask)
            continue;
        bottom = std::min(bottom, e->m_layer);
        top = std::max(top, e->m_layer);
    }
    // A single matching entry has no other end, so the layer comes back without an error.
    if (getNumLayers() == 1 && bottom == top)
        return layer;
    if (layer == bottom)
        return top;
    if (layer == top)
        return bottom;
    db::error("Can't find other layer for via %s : lyr=%s mask=%d, top=%s bottom=%s\n", m_name,
              tech->getLayerName(layer, false), mask, tech->getLayerName(top, false),
              tech->getLayerName(bottom, false));
    return layer;
}

void via::copyInto(via& copy) const
{
    copy.setViaName(m_name);
    copy.m_default = m_default;
    copy.m_attrValue = m_attrValue;
    copy.m_attrFlag = m_attrFlag;
    for (int i = 0; i < 3; ++i) {
        delete[] copy.m_attrStrings[i];
        copy.m_attrStrings[i] = dbStrdup(m_attrStrings[i]);
    }
    // Entries are appended, so layers that copy already has stay ahead of these.
    for (const layerEntry* e = m_layers; e; e = e->m_next)
        copy.addViaLayer(e->m_layer, e->m_rect);
}

genVia::genVia(const char* name) : m_name(dbStrdup(name)) {}

genVia::~genVia() { delete[] m_name; }

void genVia::setName(const char* name)
{
    char* copy = dbStrdup(name);
    delete[] m_name;
    m_name = copy;
}

} // namespace cdb
