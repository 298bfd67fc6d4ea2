/*
 * Helpers shared by the routing flow: a per-layer estimate of the tracks via pads block, text
 * building, a layer count printout and guide loading. For the estimate, the view overload builds a
 * technology and hands it to the other overload, which measures the via below and above each layer
 * through padTracksOf and keeps the larger figure.
 */
#include "rtFlowSupport.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "db_CellView.h"
#include "db_Lpp.h"
#include "db_Registry.h"
#include "db_Via.h"
#include "rtMessages.h"
#include "rtRouteDB.h"
#include "rtTech.h"

namespace {

// The tracks beside its own that via v's pad blocks on layer; -1 when the
// via has no shape there (it then does not count).
int padTracksOf(const rtLayer& layer, const cdb::via* v)
{
    if (!v || !v->layers())
        return -1;
    cdb::Rect pad;
    for (const cdb::via::layerEntry* e = v->layers(); e; e = e->m_next) {
        if (e->m_layer != layer.m_num)
            continue;
        // The corners may come in either order, so both are compared on each side while the box
        // grows over the via's shapes on this layer.
        const cdb::Rect& r = e->m_rect;
        pad = cdb::Rect(std::min(pad.x1, std::min(r.x1, r.x2)), std::min(pad.y1, std::min(r.y1, r.y2)),
                        std::max(pad.x2, std::max(r.x1, r.x2)), std::max(pad.y2, std::max(r.y1, r.y2)));
    }
    if (pad.isEmpty())
        return -1;
    // Differences of two int coordinates can exceed int, so they are taken in 64 bits and clamped
    // only for the spacing lookup.
    const int64_t w = int64_t(pad.x2) - pad.x1;
    const int64_t h = int64_t(pad.y2) - pad.y1;
    const auto clampInt = [](int64_t v) { return int(std::min<int64_t>(v, INT32_MAX)); };
    const int s = layer.spacingFor(clampInt(std::min(w, h)), clampInt(layer.m_horizontal ? w : h));
    const int64_t across = layer.m_horizontal ? h : w;
    // Pitch 200, wire width 100, pad 140 across and spacing 100: k = 1 leaves 200 - 70 - 50 = 80,
    // too little; k = 2 leaves 280, so one track on either side is blocked and the result is 2.
    for (int k = 1; k <= 8; ++k)
        if (int64_t(k) * layer.m_pitch - across / 2 - layer.m_width / 2 >= s)
            return 2 * (k - 1);
    return 16;
}

} // namespace

void flowAppend(std::string& out, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    // Measuring uses up an argument list, so it works on a copy and args stays fresh for the real
    // write.
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length > 0) {
        const size_t at = out.size();
        // One extra byte holds the terminator vsnprintf writes, and the last resize drops it.
        // Growing may move the buffer, so no argument may point into out.
        out.resize(at + size_t(length) + 1);
        std::vsnprintf(out.data() + at, size_t(length) + 1, fmt, args);
        out.resize(at + size_t(length));
    }
    va_end(args);
}

void viaPadTracks(cdb::cellView* view, bool turnVias, int layerCap, std::map<std::string, int>& table)
{
    if (!view)
        return;
    rtTech tech;
    // The cap and the turn switch must be set before build, which runs with them.
    tech.m_maxLayers = layerCap;
    tech.m_turnVias = turnVias;
    if (!tech.build(view, true))
        return;
    viaPadTracks(tech, table);
}

void viaPadTracks(const rtTech& tech, std::map<std::string, int>& table)
{
    if (tech.m_layers.empty())
        return;
    const size_t n = tech.m_layers.size();
    for (size_t i = 0; i < n; ++i) {
        const rtLayer& layer = tech.m_layers[i];
        // Starting from 0 makes a missing via's -1 drop out of the maximum; a layer without a
        // pitch is still entered, as 0.
        int value = 0;
        if (layer.m_pitch > 0) {
            // Cut i - 1 joins this layer to the one below and cut i to the one above; the size
            // tests allow for a cut list shorter than the layers need.
            if (i > 0 && i - 1 < tech.m_cuts.size())
                value = std::max(value, padTracksOf(layer, tech.m_cuts[i - 1].via));
            if (i + 1 < n && i < tech.m_cuts.size())
                value = std::max(value, padTracksOf(layer, tech.m_cuts[i].via));
        }
        table[layer.m_name] = value;
    }
}

void flowLayerCounts(cdb::cellView* view, const char* when)
{
    // Being set is enough: even an empty value turns the printout on.
    if (!std::getenv("ZEVOZEDAR_FLOW_LAYERCOUNTS") || !view)
        return;
    std::string list;
    for (const auto& entry : view->lpps())
        flowAppend(list, " %d:%d", int(entry.first->m_layer), entry.first->m_count);
    rtMsg("Route: shapes by layer %s:%s\n", when ? when : "", list.c_str());
}

bool loadGuideFile(rtRouteDB& routeDb, const std::string& file)
{
    std::string summary;
    if (!routeDb.loadGuides(file.c_str(), summary)) {
        db::error("Route: can't read the route guides %s\n", file.c_str());
        return false;
    }
    rtMsg("Route guides %s: %s\n", file.c_str(), summary.c_str());
    return true;
}
