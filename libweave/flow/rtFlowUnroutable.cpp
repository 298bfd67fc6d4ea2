#include "rtFlowUnroutable.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Rectangle.h"
#include "rtDetailRouter.h"
#include "rtFlowMarkers.h"
#include "rtFlowOptions.h"
#include "rtFlowPins.h"
#include "rtFlowResult.h"
#include "rtMessages.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

const char* netName(const cdb::net* n)
{
    return n && n->name() ? n->name() : "";
}

cdb::rectangle* markerAt(cdb::cellView* view, const cdb::Rect& box, const char* why, const std::string& nets)
{
    if (!view->getLpp(rtMarkerLayer))
        view->dbCreateLpp(rtMarkerLayer);
    cdb::rectangle* marker = view->dbCreateRect(box, rtMarkerLayer, false);
    if (!marker)
        return nullptr;
    marker->dbAddProp("drcWhy", why, true);
    if (!nets.empty())
        marker->dbAddProp("net", nets.c_str(), true);
    return marker;
}

// Why the router takes no terminal for the pin, if it takes none. Pin access
// gives an instance pin its terminal at the best access point, whichever
// port that lies on; every other pin, and an instance pin that pin access
// found no point for, gets it on its first port's layer alone. A pin with
// another port on a routing layer then lacks an access point there rather
// than a layer.
enum class unreachedPin { no, noRoutingLayer, noAccessPoint };

unreachedPin whyUnreached(const rtFlowPin& p, const rtDetailRouter& router, std::vector<rtAccessPoint>& points)
{
    const rtTech& tech = *router.m_tech;
    const bool pinAccess = p.instance && p.instPin && router.m_options.usePinAccess;
    if (pinAccess && router.m_pinAccess.points(p.instPin, points) && points.front().z >= 0)
        return unreachedPin::no;
    if (tech.layerIndex(p.layer) >= 0)
        return unreachedPin::no;
    const bool portOnLayer =
        pinAccess
        && std::any_of(p.portLayers.begin(), p.portLayers.end(), [&](short l) { return tech.layerIndex(l) >= 0; });
    return portOnLayer ? unreachedPin::noAccessPoint : unreachedPin::noRoutingLayer;
}

void offLayerNets(cdb::cellView* view, const rtDetailRouter& router, const rtFlowOptions& options,
                  rtFlowResult& result)
{
    const rtTech& tech = *router.m_tech;
    if (tech.m_layers.empty())
        return;
    // Unrouted pins are marked as the router marks them: grown by two
    // pitches of the bottom layer, the layer such a pin lacks.
    const int64_t grow = 2 * int64_t(tech.m_layers.front().m_pitch);
    auto byName = [](const rtFlowResult::FailedNet& a, const rtFlowResult::FailedNet& b) { return a.net < b.net; };
    std::vector<rtFlowResult::FailedNet> failed;
    std::vector<rtFlowPin> pins;
    std::vector<unreachedPin> why;
    std::vector<rtAccessPoint> points;
    cdb::dbNameForEach(view->netTable(), [&](cdb::net* net) {
        if (!flowRoutedNet(net, options.detailOptions.routeSpecialNets))
            return;
        flowNetPins(net, pins);
        why.clear();
        int offLayer = 0, noAccess = 0;
        for (const rtFlowPin& p : pins) {
            why.push_back(whyUnreached(p, router, points));
            offLayer += why.back() == unreachedPin::noRoutingLayer ? 1 : 0;
            noAccess += why.back() == unreachedPin::noAccessPoint ? 1 : 0;
        }
        const int off = offLayer + noAccess;
        if (pins.size() < 2 || off == 0)
            return;
        rtDetailStats& s = result.detailStats;
        const auto state = router.m_netIndex.find(net);
        // Without a state the router left the whole net; with one it routed
        // the pins it reaches and these stay apart: each is a connection
        // the net lacks, and the net is not whole.
        const bool noState = state == router.m_netIndex.end();
        const int connections = noState ? int(pins.size()) - 1 : off;
        if (noState) {
            if (offLayer > 0)
                rtWarn("Route: net %s not routed: %d of its %zu pins on no routing layer\n", netName(net), offLayer,
                       pins.size());
            if (noAccess > 0)
                rtWarn("Route: net %s not routed: %d of its %zu pins with no access point, their first port on no "
                       "routing layer\n",
                       netName(net), noAccess, pins.size());
            ++s.nets;
            ++s.netsFailed;
        } else {
            if (offLayer > 0)
                rtWarn("Route: net %s: %d of its %zu pins on no routing layer, left unconnected\n", netName(net),
                       offLayer, pins.size());
            if (noAccess > 0)
                rtWarn("Route: net %s: %d of its %zu pins with no access point, their first port on no routing "
                       "layer, left unconnected\n",
                       netName(net), noAccess, pins.size());
            if (state->second < router.m_nets.size() && router.m_nets[state->second].failedPins == 0) {
                --s.netsRouted;
                ++s.netsFailed;
            }
        }
        s.connections += connections;
        s.connectionsFailed += connections;
        if (options.markUnroutedPins)
            for (size_t k = 0; k < pins.size(); ++k) {
                const rtFlowPin& p = pins[k];
                if (!noState && why[k] == unreachedPin::no)
                    continue;
                const int64_t x = p.box.x1 + (int64_t(p.box.x2) - p.box.x1) / 2;
                const int64_t y = p.box.y1 + (int64_t(p.box.y2) - p.box.y1) / 2;
                if (markerAt(view, rtClampRect(x - grow, y - grow, x + grow, y + grow), "Route: unrouted pin",
                             netName(net)))
                    ++result.unroutedPinsMarked;
            }
        if (options.listFailedNets)
            failed.push_back({netName(net), connections});
    });
    if (failed.empty())
        return;
    // A net the router failed as well is listed once, with both counts.
    const size_t listed = result.failedNets.size();
    for (rtFlowResult::FailedNet& f : failed) {
        const auto end = result.failedNets.begin() + ptrdiff_t(listed);
        const auto it = std::lower_bound(result.failedNets.begin(), end, f, byName);
        if (it != end && it->net == f.net)
            it->pins += f.pins;
        else
            result.failedNets.push_back(std::move(f));
    }
    std::sort(result.failedNets.begin(), result.failedNets.end(), byName);
}

struct pinKey {
    int x, y, layer;
    bool operator==(const pinKey& o) const { return x == o.x && y == o.y && layer == o.layer; }
};

struct pinKeyHash {
    size_t operator()(const pinKey& k) const
    {
        uint64_t h = uint64_t(uint32_t(k.x)) * 0x9E3779B97F4A7C15ULL;
        h ^= (uint64_t(uint32_t(k.y)) + 0x632BE59BD9B4E019ULL) * 0xC2B2AE3D27D4EB4FULL;
        h ^= uint64_t(uint32_t(k.layer)) * 0x165667B19E3779F9ULL;
        return size_t(h ^ (h >> 29));
    }
};

// The router's short markers by the pairs of nets they name, so that each
// coinciding pin looks only at the markers of its own two nets.
using shortsByPair = std::unordered_multimap<const cdb::net*, const rtMarker*>;

shortsByPair shortMarkers(const rtDetailRouter& router)
{
    shortsByPair out;
    for (const rtMarker& m : router.m_markers)
        if (m.type == 3)
            for (const cdb::net* n : m.nets)
                out.emplace(n, &m);
    return out;
}

bool routerHoldsShort(const shortsByPair& shorts, const pinKey& at, const cdb::net* a, const cdb::net* b)
{
    const auto [from, to] = shorts.equal_range(a);
    for (auto it = from; it != to; ++it) {
        const rtMarker& m = *it->second;
        if (m.layer == at.layer && m.box.x1 <= at.x && at.x <= m.box.x2 && m.box.y1 <= at.y && at.y <= m.box.y2
            && std::find(m.nets.begin(), m.nets.end(), b) != m.nets.end())
            return true;
    }
    return false;
}

void coincidentPins(cdb::cellView* view, const rtDetailRouter& router, const rtFlowOptions& options,
                    rtFlowResult& result)
{
    const rtTech& tech = *router.m_tech;
    std::unordered_map<pinKey, size_t, pinKeyHash> first;
    std::vector<std::pair<pinKey, std::pair<size_t, size_t>>> clashes;
    for (size_t i = 0; i < router.m_nets.size(); ++i)
        for (const rtDetailRouter::Terminal& t : router.m_nets[i].terminals) {
            const pinKey key{t.point.x, t.point.y, t.layer};
            const auto [it, fresh] = first.emplace(key, i);
            if (!fresh && it->second != i)
                clashes.push_back({key, {it->second, i}});
        }
    const shortsByPair shorts = clashes.empty() ? shortsByPair() : shortMarkers(router);
    for (const auto& [at, owners] : clashes) {
        const cdb::net* a = router.m_nets[owners.first].net;
        const cdb::net* b = router.m_nets[owners.second].net;
        const bool known = at.layer >= 0 && size_t(at.layer) < tech.m_layers.size();
        const std::string layer = known ? tech.m_layers[size_t(at.layer)].m_name : std::string("?");
        rtWarn("Route: pins of nets %s and %s lie at one point %d,%d on %s: a short no routing avoids\n", netName(a),
               netName(b), at.x, at.y, layer.c_str());
        if (routerHoldsShort(shorts, at, a, b))
            continue;
        // A short beside the router's store: the record counts it with the
        // store's violations, as the marker layer shows it with theirs.
        rtDetailStats& s = result.detailStats;
        ++s.markerTotal;
        ++s.markersByKind[3];
        if (!options.markViolations)
            continue;
        const int64_t half = known ? std::max(1, tech.m_layers[size_t(at.layer)].m_width / 2) : 1;
        const std::string why = "Route: short on " + layer;
        if (markerAt(view, rtClampRect(at.x - half, at.y - half, at.x + half, at.y + half), why.c_str(),
                     std::string(netName(a)) + " " + netName(b)))
            ++result.violationsMarked;
    }
}

} // namespace

void flowUnroutable(cdb::cellView* view, const rtDetailRouter& router, const rtFlowOptions& options,
                    rtFlowResult& result)
{
    if (!view || !router.m_tech)
        return;
    offLayerNets(view, router, options, result);
    coincidentPins(view, router, options, result);
}
