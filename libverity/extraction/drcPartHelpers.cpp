/*
 * Walks a layer's rings, each tagged with a part number, so several rings can add to one part's
 * result; only markPartOutline writes, and it writes to the view, not the layer.
 */
#include "drcPartHelpers.h"

#include <vector>

#include "db_CellView.h"
#include "db_Shape.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

namespace {
constexpr short kPartMarkerLayer = 4082;
}

std::set<unsigned> partitionsOf(const geom_EdgeLayer* layer)
{
    std::set<unsigned> parts;
    for (const auto& ring : layer->rings())
        parts.insert(unsigned(ring.part));
    return parts;
}

std::map<unsigned, double> shapeAreas(const geom_EdgeLayer* layer)
{
    std::map<unsigned, double> sums;
    for (const auto& ring : layer->rings()) {
        double twice = 0;
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            const unsigned j = i == ring.last ? ring.first : i + 1;
            // Shoelace term, converted to double before multiplying so large coordinates cannot
            // overflow an integer product.
            twice += double(layer->x[i]) * double(layer->y[j]) - double(layer->x[j]) * double(layer->y[i]);
        }
        sums[unsigned(ring.part)] += twice / 2;
    }
    // The sign goes only once all rings are summed: a 10 by 10 outline (100) with a 4 by 4 hole
    // (-16) gives 84, where absolute values per ring would give 116.
    for (auto& [part, area] : sums)
        area = area < 0 ? -area : area;
    return sums;
}

bool hasNamedNet(const geom_EdgeLayer& layer)
{
    for (const auto& ring : layer.rings())
        if (geom_Net* net = layer.netOf(ring.part); net && net->name)
            return true;
    return false;
}

bool markPartOutline(cdb::cellView* view, const geom_EdgeLayer* layer, unsigned part, const char* rule,
                     const std::string& message)
{
    unsigned first = 0, last = 0;
    // Both ends are inclusive, so first 4 and last 6 make three points, the fewest accepted.
    if (!view || !layer->getEdgesNoHoles(int(part), &first, &last) || last - first + 1 < 3)
        return false;
    std::vector<int> xs(layer->x.begin() + first, layer->x.begin() + last + 1);
    std::vector<int> ys(layer->y.begin() + first, layer->y.begin() + last + 1);
    cdb::shape* marker = view->dbCreatePolygon(xs.data(), ys.data(), unsigned(xs.size()), kPartMarkerLayer, false);
    if (!marker)
        return false;
    const std::string why = rule ? std::string(rule) + ": " + message : message;
    marker->dbAddProp("drcWhy", why.c_str());
    return true;
}
