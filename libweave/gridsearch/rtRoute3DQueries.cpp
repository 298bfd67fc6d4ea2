#include <algorithm>
#include <climits>

#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Via.h"
#include "rtRoute3D.h"
#include "rtTech.h"

void rtRoute3D::netPins(cdb::net* net, std::vector<OwnPin>& out)
{
    if (!net || !net->instPins())
        return;
    out.reserve(out.size() + size_t(std::max(net->instPins()->count(), 0)));
    for (cdb::instPin* ip = net->instPins()->first(); ip; ip = net->instPins()->next()) {
        const cdb::pin* term = ip->masterPin();
        const cdb::inst* in = ip->getInst();
        if (!term || !in || !in->master() || !term->getNet())
            continue;
        // Built as the hierarchical search builds a top-level placement.
        const cdb::transform placed = in->placement();
        OwnPin own;
        own.master = in->master();
        own.placement = placed.identity ? cdb::transform() : cdb::transform().compose(placed);
        own.net = term->getNet();
        out.push_back(own);
    }
}

bool rtRoute3D::tableBlockLayer(const rtTech& tech, int z)
{
    if (z < 0 || size_t(z) >= tech.m_layers.size())
        return false;
    const rtLayer& layer = tech.m_layers[size_t(z)];
    if (layer.m_tableWidths.empty())
        return false;
    const rtTracks& tracks = layer.m_tracks[0];
    const int64_t step = tracks.step >= 1 && tracks.count >= 1 ? tracks.step : layer.m_pitch;
    const int lastCut = int(tech.m_layers.size()) - 2;
    for (int c : {z, z - 1}) {
        if (c < 0 || c > lastCut || size_t(c) >= tech.m_cuts.size() || !tech.m_cuts[size_t(c)].via)
            continue;
        cdb::Rect pad;
        for (const cdb::via::layerEntry* e = tech.m_cuts[size_t(c)].via->layers(); e; e = e->m_next)
            if (e->m_layer == layer.m_num)
                pad.unionWith(e->m_rect);
        if (pad.isEmpty())
            continue;
        const int64_t across = layer.m_horizontal ? int64_t(pad.y2) - pad.y1 : int64_t(pad.x2) - pad.x1;
        const int64_t along = layer.m_horizontal ? int64_t(pad.x2) - pad.x1 : int64_t(pad.y2) - pad.y1;
        const int64_t reach = layer.m_horizontal ? std::max(-int64_t(pad.y1), int64_t(pad.y2))
                                                 : std::max(-int64_t(pad.x1), int64_t(pad.x2));
        const int width = int(std::clamp<int64_t>(std::max<int64_t>(layer.m_width, std::min(across, along)), 0, INT_MAX));
        const int length = int(std::clamp<int64_t>(along, 0, INT_MAX));
        const int64_t gap = step - reach - layer.m_width / 2;
        if (gap < layer.spacingFor(width, length))
            return true;
    }
    return false;
}
