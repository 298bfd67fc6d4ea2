#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Registry.h"
#include "grGraph.h"
#include "grRoute.h"

namespace {

// Database units per user unit of the cell view (1.0 below 1).
double unitsPerUU(const cdb::cellView* cv)
{
    const double u = cv ? double(cv->m_dbuPerUU) : 1.0;
    return u < 1.0 ? 1.0 : u;
}

// Four integers separated by commas, as "%d,%d,%d,%d" reads them (blanks
// before a number, anything after the fourth), but a number outside int
// refuses the whole text instead of reaching undefined conversion.
bool parseZone(const char* text, int v[4])
{
    const char* at = text;
    for (int k = 0; k < 4; ++k) {
        if (k > 0) {
            if (*at != ',')
                return false;
            ++at;
        }
        char* end = nullptr;
        errno = 0;
        const long long n = std::strtoll(at, &end, 10);
        if (end == at || errno == ERANGE || n < INT32_MIN || n > INT32_MAX)
            return false;
        v[k] = int(n);
        at = end;
    }
    return true;
}

} // namespace

void grRoute::results(std::vector<grNetResult>& out) const
{
    out.clear();
    if (!m_graph)
        return;
    out.reserve(m_graph->m_nets.size());
    for (const grNet* n : m_graph->m_nets) {
        grNetResult& r = out.emplace_back();
        if (!n)
            continue;
        r.m_net = n->m_net;
        r.m_segments.reserve(n->m_segments.size());
        for (const grSegment& s : n->m_segments) {
            grNetResult::Segment& rs = r.m_segments.emplace_back();
            rs.m_path.reserve(s.m_path.size());
            for (const grNode* node : s.m_path)
                rs.m_path.push_back({node->m_x, node->m_y});
            rs.m_layers = s.m_layers;
            rs.m_fromLayer = pinLayerIndex(s.m_from);
            rs.m_toLayer = pinLayerIndex(s.m_to);
        }
        if (n->m_local && !n->m_pins.empty())
            r.m_points.push_back({n->m_pins[0]->m_x, n->m_pins[0]->m_y});
    }
}

void grRoute::reportStatus()
{
    measure(m_overflowedEdges, m_totalOverflow, m_peakOverflow);
    const unsigned L = m_graph ? m_graph->m_numLayers : 0;
    const unsigned nL = std::min(L, m_numLayers);
    std::vector<long long> supply(nL, 0), demand(nL, 0), overflow(nL, 0), wire(nL, 0), wires(nL, 0);
    long long edgeCount = 0;
    int64_t length2D = 0;
    if (m_graph) {
        for (const grNode* nd : m_graph->m_nodes)
            for (const grEdge* e : {nd->m_east, nd->m_north}) {
                if (!e)
                    continue;
                ++edgeCount;
                length2D += int64_t(e == nd->m_east ? m_gcellWidth : m_gcellHeight) * e->m_demand;
                for (unsigned l = 0; l < nL; ++l) {
                    const long long cap =
                        (long long)e->m_layerCap[l] + (m_options.m_countDerated ? e->m_layerCap[L + l] : 0);
                    supply[l] += cap;
                    demand[l] += e->m_layerDemand[l];
                    overflow[l] += std::max<long long>(0, e->m_layerDemand[l] - cap);
                }
            }
        for (const grNet* n : m_graph->m_nets)
            for (const grSegment& s : n->m_segments) {
                int prevLayer = -1;
                bool prevRow = false;
                for (size_t j = 0; j + 1 < s.m_path.size() && j < s.m_layers.size(); ++j) {
                    const int l = s.m_layers[j];
                    if (l < 0 || unsigned(l) >= nL) {
                        prevLayer = -1;
                        continue;
                    }
                    const bool row = s.m_path[j]->m_y == s.m_path[j + 1]->m_y;
                    wire[size_t(l)] += row ? m_gcellWidth : m_gcellHeight;
                    if (prevLayer != l || prevRow != row)
                        ++wires[size_t(l)];
                    prevLayer = l;
                    prevRow = row;
                }
            }
    }
    m_wireLength = length2D;
    long long layerOverflow = 0;
    for (unsigned l = 0; l < nL; ++l)
        layerOverflow += overflow[l];
    m_layerOverflow = int(std::clamp<long long>(layerOverflow, INT32_MIN, INT32_MAX));

    const double uu = unitsPerUU(m_cellView);
    const auto layerName = [&](unsigned l) { return l < m_layerInfo.size() ? m_layerInfo[l].m_name.c_str() : ""; };
    const auto direction = [&](unsigned l) { return m_layerTable && m_layerTable[l].m_vertical ? "V" : "H"; };

    int z[4] = {0, 0, 0, 0};
    const char* zone = std::getenv("GROUTE_ZONE");
    if (m_graph && zone && parseZone(zone, z)) {
        const int x0 = z[0], y0 = z[1], x1 = z[2], y1 = z[3];
        const int64_t W = m_gcellWidth > 0 ? m_gcellWidth : 1;
        const int64_t H = m_gcellHeight > 0 ? m_gcellHeight : 1;
        const int64_t nx = m_graph->m_nx, ny = m_graph->m_ny;
        const int gx0 = int(std::clamp<int64_t>((x0 + m_offsetX) / W, 0, INT32_MAX));
        const int gx1 = int(std::clamp<int64_t>((x1 + m_offsetX) / W, INT32_MIN, nx - 1));
        const int gy0 = int(std::clamp<int64_t>((y0 + m_offsetY) / H, 0, INT32_MAX));
        const int gy1 = int(std::clamp<int64_t>((y1 + m_offsetY) / H, INT32_MIN, ny - 1));
        const auto inRange = [&](const grNode* n) {
            return n->m_x >= gx0 && n->m_x <= gx1 && n->m_y >= gy0 && n->m_y <= gy1;
        };
        long long zEdges = 0, zDemand = 0, zCapacity = 0;
        std::vector<long long> zSupply(nL, 0), zLayerDemand(nL, 0), zOver(nL, 0), planned(nL, 0);
        for (int x = gx0; x <= gx1; ++x)
            for (int y = gy0; y <= gy1; ++y) {
                const grNode* nd = m_graph->node(x, y);
                for (const grEdge* e : {x < gx1 ? nd->m_east : nullptr, y < gy1 ? nd->m_north : nullptr}) {
                    if (!e)
                        continue;
                    ++zEdges;
                    zDemand += e->m_demand;
                    for (unsigned l = 0; l < nL; ++l) {
                        zCapacity += e->m_layerCap[l];
                        zSupply[l] += e->m_layerCap[l];
                        zLayerDemand[l] += e->m_layerDemand[l];
                        zOver[l] += std::max<long long>(0, (long long)e->m_layerDemand[l] - e->m_layerCap[l]);
                    }
                }
            }
        db::msgNoPrompt("  zone %d,%d %d,%d (gcells %d..%d x %d..%d, %lld edges): 2D usage %lld of %lld\n", x0, y0, x1,
                        y1, gx0, gx1, gy0, gy1, zEdges, zDemand, zCapacity);
        long long zNets = 0;
        for (const grNet* n : m_graph->m_nets) {
            bool any = false;
            for (const grSegment& s : n->m_segments)
                for (size_t j = 0; j + 1 < s.m_path.size() && j < s.m_layers.size(); ++j) {
                    const int l = s.m_layers[j];
                    if (l < 0 || unsigned(l) >= nL || !inRange(s.m_path[j]) || !inRange(s.m_path[j + 1]))
                        continue;
                    planned[size_t(l)] += s.m_path[j]->m_y == s.m_path[j + 1]->m_y ? m_gcellWidth : m_gcellHeight;
                    any = true;
                }
            zNets += any ? 1 : 0;
        }
        std::string text;
        long long total = 0;
        for (unsigned l = 0; l < nL; ++l) {
            text += ' ';
            text += std::to_string((long long)(double(planned[l]) / uu));
            total += planned[l];
        }
        db::msgNoPrompt("    planned wire (um, by layer, between gcell centres in it):%s = %lld; %lld nets\n", text.c_str(),
                        (long long)(double(total) / uu), zNets);
        for (unsigned l = 0; l < nL; ++l)
            db::msgNoPrompt("    %-8s %s supply %lld, demand %lld, over %lld\n", layerName(l), direction(l), zSupply[l],
                            zLayerDemand[l], zOver[l]);
    }

    db::msgNoPrompt("%s: %d nets, %d segments, %d rip-up and reroute iterations, %.1f s\n", passName(m_options).c_str(),
                    m_netsRouted, m_segmentCount, m_ripupIterations, m_seconds);
    if (m_spanningTreeNets > 0)
        db::msgNoPrompt("  %d nets used a spanning tree because their Steiner tree was incomplete\n", m_spanningTreeNets);
    db::msgNoPrompt("  2D overflow: %d edges over capacity (%.2f%%), total %d, peak %d (after pattern routing %d); layer "
                    "overflow %d tracks\n",
                    m_overflowedEdges, edgeCount > 0 ? 100.0 * m_overflowedEdges / double(edgeCount) : 0.0,
                    m_totalOverflow, m_peakOverflow, m_overflowAfterPattern, m_layerOverflow);
    db::msgNoPrompt("  wire length %.1f um, about %d vias\n", double(m_wireLength) / uu, m_viaCount);
    long long wireSum = 0;
    for (unsigned l = 0; l < nL; ++l)
        wireSum += wire[l];
    for (unsigned l = 0; l < nL; ++l)
        db::msgNoPrompt("  %-8s %s wire length %10.1f um (%5.1f%%), %lld wires; tracks %5.1f%% used, %lld overflow\n",
                        layerName(l), direction(l), double(wire[l]) / uu,
                        wireSum > 0 ? 100.0 * double(wire[l]) / double(wireSum) : 0.0, wires[l],
                        supply[l] > 0 ? 100.0 * double(demand[l]) / double(supply[l]) : 0.0, overflow[l]);
}

int grRoute::getHorizontalCong(int x, int y) const
{
    // Exported to the host: a gcell outside the grid answers as a missing edge.
    if (!m_graph || x < 0 || y < 0 || unsigned(x) >= m_graph->m_nx || unsigned(y) >= m_graph->m_ny)
        return 0;
    return m_graph->horizontalCong(x, y);
}

int grRoute::getVerticalCong(int x, int y) const
{
    if (!m_graph || x < 0 || y < 0 || unsigned(x) >= m_graph->m_nx || unsigned(y) >= m_graph->m_ny)
        return 0;
    return m_graph->verticalCong(x, y);
}

namespace {

double utilisation(const grEdge* e)
{
    if (!e)
        return -1.0;
    if (e->m_fullCapacity > 0)
        return double(e->m_demand) / double(e->m_fullCapacity);
    return e->m_demand > 0 ? 10.0 : 0.0;
}

} // namespace

double grRoute::getHorizontalUtil(int x, int y) const
{
    if (!m_graph || x < 0 || y < 0 || unsigned(x) >= m_graph->m_nx || unsigned(y) >= m_graph->m_ny)
        return -1.0;
    return utilisation(m_graph->node(x, y)->m_west);
}

double grRoute::getVerticalUtil(int x, int y) const
{
    if (!m_graph || x < 0 || y < 0 || unsigned(x) >= m_graph->m_nx || unsigned(y) >= m_graph->m_ny)
        return -1.0;
    return utilisation(m_graph->node(x, y)->m_south);
}
