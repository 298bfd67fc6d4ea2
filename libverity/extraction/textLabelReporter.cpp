/*
 * Names the part that holds a point: each reporter turns a delivered outer ring into a part
 * number, has holeBuffers test the point against that ring and the holes stored in the layer, and
 * on a hit calls nameLabelledPart. The rings must therefore come from the layer the reporter was
 * given, with its part numbers.
 */
#include "textLabelReporter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "db_CellView.h"
#include "db_Label.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "db_Utils.h"
#include "drcApi.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

holeBuffers::holeBuffers() : m_x(new int[1024]), m_y(new int[1024]) {}

holeBuffers::~holeBuffers()
{
    delete[] m_x;
    delete[] m_y;
}

void holeBuffers::checkBufSize(unsigned n)
{
    // Equality grows too: n = 1024 at capacity 1024 gives 2048.
    if (n < m_capacity)
        return;
    // Doubled in 64 bits, since a 32-bit value would wrap to 0 for n of 2^31 or more and never end
    // the loop.
    unsigned long long capacity = m_capacity;
    while (capacity <= n)
        capacity *= 2;
    delete[] m_x;
    delete[] m_y;
    // Should an allocation below throw, the destructor then deletes null rather than freed memory.
    m_x = m_y = nullptr;
    m_capacity = unsigned(std::min<unsigned long long>(capacity, UINT_MAX));
    m_x = new int[m_capacity];
    m_y = new int[m_capacity];
}

bool holeBuffers::pointInPart(const geom_EdgeLayer* layer, int part, const int* x, const int* y, unsigned n, int px,
                              int py)
{
    if (cdb::ptInPoly(x, y, n, px, py) == 0)
        return false;
    unsigned first = 0, lastOuter = 0, last = 0;
    // Without edge ranges for the part, the outer ring alone decides.
    if (!layer->getEdgesNoHoles(part, &first, &lastOuter) || !layer->getEdges(part, &first, &last))
        return true;
    // Each hole on its own: tested as one ring, several holes would join
    // through edges that are not there.
    for (unsigned start = lastOuter + 1; start <= last && last > lastOuter;) {
        // With outer edges 0 to 3 and last = 11, start 4 gives end 7 and count 4; the next hole
        // runs 8 to 11, and start 12 ends the loop.
        const unsigned end = layer->getLastPartitionEdge(start, true);
        const unsigned count = end - start + 1;
        checkBufSize(count);
        std::copy(layer->x.begin() + start, layer->x.begin() + end + 1, m_x);
        std::copy(layer->y.begin() + start, layer->y.begin() + end + 1, m_y);
        if (cdb::ptInPoly(m_x, m_y, count, px, py) != 0)
            return false;
        start = end + 1;
    }
    return true;
}

void nameLabelledPart(geom_EdgeLayer* layer, int part, const char* text, int px, int py)
{
    geom_Net* net = layer->netOf(part);
    // A net without a name counts as none and is replaced, not renamed.
    if (!net || !net->name) {
        auto* made = new geom_Net(g_netId++);
        made->setName(text);
        layer->addPartToNet(part, made);
        made->addPart(part);
        return;
    }
    if (std::strcmp(net->name, text) == 0)
        return;
    const char* layerName = "unknown";
    if (g_cv && g_cv->lib() && g_cv->lib()->tech())
        layerName = g_cv->lib()->tech()->getLayerName(layer->layer, false);
    const double dbu = g_cv && g_cv->m_dbuPerUU > 0 ? g_cv->m_dbuPerUU : 1000.0;
    db::errorNoPrompt("Layer %s: Shorted label %s at (%f %f) on net %s, keeping net as %s\n", layerName, net->name,
                      px / dbu, py / dbu, text, text);
    // Changes the net object itself, so other parts on it are renamed too; the message above has
    // to read the old name first.
    net->setName(text);
}

textLabelReporter::textLabelReporter(geom_EdgeLayer* layer, cdb::label* label) : m_label(label), m_layer(layer) {}

void textLabelReporter::operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                                   geom_Net*)
{
    const char* text = m_label->theLabel();
    if (isHole || !text || !*text)
        return;
    // The callback carries the part number complemented: -1 is part 0, -6 is part 5.
    const int part = ~partitions[0];
    const cdb::Point& origin = m_label->origin();
    if (!m_buffers.pointInPart(m_layer, part, x, y, n, origin.x, origin.y))
        return;
    nameLabelledPart(m_layer, part, text, origin.x, origin.y);
    ++m_count;
}

setTextReporter::setTextReporter(geom_EdgeLayer* layer, int x, int y, const char* name)
    : m_name(name), m_layer(layer), m_x(x), m_y(y)
{
}

void setTextReporter::operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                                 geom_Net*)
{
    if (isHole || !m_name || !*m_name)
        return;
    const int part = ~partitions[0];
    if (!m_buffers.pointInPart(m_layer, part, x, y, n, m_x, m_y))
        return;
    nameLabelledPart(m_layer, part, m_name, m_x, m_y);
    // Later rings that miss the point leave this set.
    m_found = true;
}
