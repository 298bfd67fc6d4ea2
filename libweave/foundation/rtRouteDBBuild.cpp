/*
 * Fills the route database from a finished global routing result. It takes over the grid, checks
 * that gnodes can address it, translates layers by name, turns each net's segments and single
 * points into gnodes, and indexes all links last. Every early return comes before the nets are
 * filled, so a failed build leaves no nets or links.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "grNetResult.h"
#include "grRoute.h"
#include "rtMessages.h"
#include "rtRouteDB.h"
#include "rtTech.h"

namespace {

// A gnode holds its gcell in 16 bits and its layers in 8.
constexpr int64_t s_maxGcells = 65536;
constexpr size_t s_maxLayers = 256;

} // namespace

bool rtRouteDB::build(grRoute& gr, const rtTech& tech)
{
    // Only the address is kept, so the technology must outlive its use by the database.
    m_tech = &tech;
    m_routeGcells = 1;
    // Swapping with an empty vector releases the storage, which clear would keep.
    std::vector<rtNetRoute>().swap(m_nets);
    std::vector<std::vector<rtLinkRef>>().swap(m_links);

    const int64_t cols = gr.m_gcellsX, rows = gr.m_gcellsY;
    const int64_t originX = -gr.m_offsetX, originY = -gr.m_offsetY;
    m_cols = int(std::min<int64_t>(cols, INT_MAX));
    m_rows = int(std::min<int64_t>(rows, INT_MAX));
    m_originX = int(std::clamp<int64_t>(originX, INT_MIN, INT_MAX));
    m_originY = int(std::clamp<int64_t>(originY, INT_MIN, INT_MAX));
    m_gcellW = gr.m_gcellWidth;
    m_gcellH = gr.m_gcellHeight;

    std::vector<grNetResult> results;
    gr.results(results);
    if (results.empty() || m_cols < 1 || m_rows < 1)
        return false;
    // A side of 65536 has gcells 0 to 65535, exactly the range of 16 bits. The 64-bit counts are
    // tested, not the members.
    if (cols > s_maxGcells || rows > s_maxGcells) {
        rtWarn("Route database: a grid of %lld x %lld gcells is beyond the %lld a side that a route can hold\n",
               (long long)cols, (long long)rows, (long long)s_maxGcells);
        return false;
    }
    if (tech.m_layers.size() > s_maxLayers) {
        rtWarn("Route database: %zu routing layers are beyond the %zu that a route can hold\n", tech.m_layers.size(),
               s_maxLayers);
        return false;
    }
    // The members were clamped to int, so a difference means that the origin did not fit.
    if (originX != m_originX || originY != m_originY) {
        rtWarn("Route database: the gcell grid's origin (%lld, %lld) lies outside the coordinate range\n",
               (long long)originX, (long long)originY);
        return false;
    }

    // Global-router layer -> router layer of the same name, or -1.
    const size_t grLayers = std::min<size_t>(gr.m_numLayers, gr.m_layerInfo.size());
    // Entries without a match stay -1, which addSegmentGnodes takes as no layer or no pin. The
    // first technology layer of a matching name wins.
    std::vector<int> layerMap(grLayers, -1);
    for (size_t i = 0; i < grLayers; ++i)
        for (size_t z = 0; z < tech.m_layers.size(); ++z)
            if (tech.m_layers[z].m_name == gr.m_layerInfo[i].m_name) {
                layerMap[i] = int(z);
                break;
            }
    auto mapLayer = [&layerMap](int l) { return l >= 0 && size_t(l) < layerMap.size() ? layerMap[size_t(l)] : -1; };

    // Single-gcell gnodes span layers 0 to 2, or up to the top layer when there are fewer: two
    // layers give 0 to 1.
    const int singleTop = tech.m_layers.empty() ? 2 : std::min(int(tech.m_layers.size()) - 1, 2);
    // Nets keep the order of the results, so a net's index here is its index there.
    m_nets.resize(results.size());
    std::vector<int> layers;
    for (size_t i = 0; i < results.size(); ++i) {
        const grNetResult& r = results[i];
        rtNetRoute& n = m_nets[i];
        n.net = r.m_net;
        n.fromFile = false;
        for (const grNetResult::Segment& s : r.m_segments) {
            layers.clear();
            for (int l : s.m_layers)
                layers.push_back(mapLayer(l));
            addSegmentGnodes(n, s.m_path, layers, mapLayer(s.m_fromLayer), mapLayer(s.m_toLayer));
        }
        for (const grPoint& p : r.m_points) {
            rtGnode g;
            g.col = uint16_t(std::clamp(p.x, 0, m_cols - 1));
            g.row = uint16_t(std::clamp(p.y, 0, m_rows - 1));
            g.zlo = 0;
            g.zhi = uint8_t(singleTop);
            g.flags = rtGnode::pin | rtGnode::singleGcell;
            n.gnodes.push_back(g);
        }
    }

    // The lists must exist before indexNet, which otherwise returns without adding anything, and
    // the trees must be complete, as it reads parents.
    m_links.assign(size_t(m_cols) * size_t(m_rows), {});
    for (size_t i = 0; i < m_nets.size(); ++i)
        indexNet(i);
    return true;
}
