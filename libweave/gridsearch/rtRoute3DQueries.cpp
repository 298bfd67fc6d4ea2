/*
 * Answers the questions a route asks about shapes and terminals: whether a hit belongs to the
 * routed net, to a net left out or to a terminal, and at which lattice nodes a terminal can be
 * entered. Pins are gathered by netPins, put in order by sortPins and then looked up by bisection,
 * so a pin list must be sorted before any lookup. In the top view a net is matched by name or
 * pointer, and below it by master, placement and net together. The terminal bits are a quick
 * filter in front of the exact comparison and must be filled again when the terminal shapes
 * change.
 */
#include <algorithm>
#include <climits>
#include <functional>

#include "db_CellView.h"
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "db_Via.h"
#include "kiv_strings.h"
#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtTech.h"

// Appends to out without clearing it. Instance pins that lack a master pin, an instance, a master
// or a net on the master pin are passed over, so each entry has a master and a net.
void rtRoute3D::netPins(cdb::net* net, std::vector<OwnPin>& out)
{
    if (!net || !net->instPins())
        return;
    out.reserve(out.size() + size_t(std::max(net->instPins()->count(), 0)));
    // The walk leaves the design's list cursor alone: routes on other
    // threads read the same net.
    for (cdb::instPin* ip : *net->instPins()) {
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

// A strict order by master, then the six placement numbers, then net. The numbers are compared
// exactly, so a key matches only if its placement came from the same arithmetic. std::less is used
// because a plain < on unrelated pointers has no guaranteed order.
bool rtRoute3D::OwnPin::less(const OwnPin& a, const OwnPin& b)
{
    if (a.master != b.master)
        return std::less<const cdb::cellView*>()(a.master, b.master);
    const cdb::transform &p = a.placement, &q = b.placement;
    for (const auto& [u, v] : {std::pair<double, double>{p.m0, q.m0}, {p.m1, q.m1}, {p.m2, q.m2}, {p.m3, q.m3},
                               {p.tx, q.tx}, {p.ty, q.ty}})
        if (u != v)
            return u < v;
    return std::less<const cdb::net*>()(a.net, b.net);
}

void rtRoute3D::sortPins(std::vector<OwnPin>& pins)
{
    std::sort(pins.begin(), pins.end(), OwnPin::less);
}

// Tells whether a via pad on one track comes too close to a wire on the next track under the
// layer's spacing table. With step 200, a pad reaching 60 across and wire width 80, the gap is 200
// - 60 - 40 = 100; a required spacing of 120 makes the answer true. A layer without table widths
// gives false.
bool rtRoute3D::tableBlockLayer(const rtTech& tech, int z)
{
    if (z < 0 || size_t(z) >= tech.m_layers.size())
        return false;
    const rtLayer& layer = tech.m_layers[size_t(z)];
    if (layer.m_tableWidths.empty())
        return false;
    const rtTracks& tracks = layer.m_tracks[0];
    const int64_t step = tracks.step >= 1 && tracks.count >= 1 ? tracks.step : layer.m_pitch;
    // Cut c joins layers c and c + 1, so the highest cut is two below the layer count. Layer z is
    // touched by cut z above it and cut z - 1 below it.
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

namespace {

bool listedPin(const std::vector<rtRoute3D::OwnPin>& pins, const cdb::cellView* master,
               const cdb::transform& placement, const cdb::net* net)
{
    rtRoute3D::OwnPin key;
    key.master = master;
    key.placement = placement;
    key.net = net;
    return std::binary_search(pins.begin(), pins.end(), key, rtRoute3D::OwnPin::less);
}

} // namespace

int rtRoute3D::zlo() const { return m_grid ? m_grid->m_zlo : 0; }

// Without a grid the range is 0 to -1, so a loop from zlo to zhi does nothing.
int rtRoute3D::zhi() const { return m_grid ? m_grid->m_zhi : -1; }

bool rtRoute3D::isOwnPin(const cdb::cellView* master, const cdb::transform& placement, const cdb::net* net) const
{
    return !m_net.empty() && net && listedPin(*m_own, master, placement, net);
}

bool rtRoute3D::isLeftNet(const cdb::net* net) const
{
    return net && std::binary_search(m_leftNets.begin(), m_leftNets.end(), net, std::less<const cdb::net*>());
}

bool rtRoute3D::isLeftPin(const cdb::cellView* master, const cdb::transform& placement, const cdb::net* net) const
{
    return net && listedPin(m_leftPins, master, placement, net);
}

// Listed own objects count even when the route has no net name, but only in the top view. Below
// the top, net names are local to their cell, so the match goes by pin and not by name.
bool rtRoute3D::isOwnNet(const cdb::dbHierObj* hit) const
{
    if (!hit || !hit->m_obj)
        return false;
    const bool top = hit->m_cellView == m_view;
    if (top
        && std::binary_search(m_options.ownObjects.begin(), m_options.ownObjects.end(), hit->m_obj,
                              std::less<const cdb::dbObj*>()))
        return true;
    if (m_net.empty())
        return false;
    const cdb::net* net = hit->m_obj->getNet();
    if (!net)
        return false;
    if (top)
        return namedAsRoute(net);
    return isOwnPin(hit->m_cellView, hit->m_transform, net);
}

bool rtRoute3D::namedAsRoute(const cdb::net* net) const
{
    // Nets are heap records: the bits above their alignment pick the slot.
    NameAnswer& a = m_nameAnswers[(reinterpret_cast<uintptr_t>(net) >> 4) % m_nameAnswers.size()];
    if (a.net != net) {
        a.net = net;
        a.same = kivStrcmp(net->name(), m_net.c_str()) == 0;
    }
    return a.same;
}

bool rtRoute3D::isLeftOut(const cdb::dbHierObj* hit) const
{
    if (m_leftNets.empty() || !hit || !hit->m_obj)
        return false;
    const cdb::net* net = hit->m_obj->getNet();
    if (!net)
        return false;
    if (hit->m_cellView == m_view)
        return isLeftNet(net);
    return isLeftPin(hit->m_cellView, hit->m_transform, net);
}

bool rtRoute3D::isIgnored(const cdb::dbObj* obj) const
{
    return m_options.ignored && !m_options.ignored->empty() && m_options.ignored->count(obj);
}

bool rtRoute3D::isTerminal(int z, const cdb::Rect& r) const
{
    auto listed = [&r](const std::vector<cdb::Rect>& list) { return std::find(list.begin(), list.end(), r) != list.end(); };
    if (z == m_fromLayer && listed(m_fromShapes))
        return true;
    if (z == m_toLayer && listed(m_toShapes))
        return true;
    const int slot = z - zlo();
    return z >= zlo() && z <= zhi() && size_t(slot) < m_targetRects.size() && listed(m_targetRects[size_t(slot)]);
}

namespace {

// The bit of a terminal rectangle on layer z; equal rectangles on one layer
// share it.
unsigned terminalBit(int z, const cdb::Rect& r)
{
    uint64_t h = uint64_t(uint32_t(z)) * 0x9e3779b97f4a7c15ull;
    for (int v : {r.x1, r.y1, r.x2, r.y2})
        h = (h ^ uint64_t(uint32_t(v))) * 0xff51afd7ed558ccdull;
    // The top ten bits remain, a number from 0 to 1023, which picks one of 64 bits in one of 16
    // words.
    return unsigned(h >> 54);
}

} // namespace

void rtRoute3D::fillTerminalBits()
{
    m_terminalBits.fill(0);
    auto fill = [this](int z, const std::vector<cdb::Rect>& list) {
        for (const cdb::Rect& r : list) {
            const unsigned b = terminalBit(z, r);
            m_terminalBits[b / 64] |= uint64_t(1) << (b % 64);
        }
    };
    fill(m_fromLayer, m_fromShapes);
    fill(m_toLayer, m_toShapes);
    for (size_t slot = 0; slot < m_targetRects.size(); ++slot)
        fill(zlo() + int(slot), m_targetRects[slot]);
}

// A clear bit proves that the rectangle is no terminal. A set bit may come from another rectangle
// with the same hash, so isTerminal still decides.
bool rtRoute3D::terminalShape(int z, const cdb::Rect& r) const
{
    if (m_terminalBitsOn) {
        const unsigned b = terminalBit(z, r);
        if (!(m_terminalBits[b / 64] >> (b % 64) & 1))
            return false;
    }
    return isTerminal(z, r);
}

bool rtRoute3D::outOfReach(const cdb::Rect& r) const
{
    if (m_guideBoxes.empty())
        return false;
    // The comparisons are strict: a rectangle that only touches the edge of a guide box does not
    // overlap it.
    for (const cdb::Rect& g : m_guideBoxes)
        if (r.x1 < g.x2 && g.x1 < r.x2 && r.y1 < g.y2 && g.y1 < r.y2)
            return false;
    return true;
}

// Tries three sources in turn: usable nodes inside the shapes, then the node nearest to p, then
// the nearer track line across the layer's direction. The result is sorted and free of repeats,
// which overlapping shapes would otherwise cause. It stays empty if none of them yields a node.
void rtRoute3D::terminalNodes(int z, const cdb::Point& p, const std::vector<cdb::Rect>& shapes,
                              std::vector<size_t>& nodes) const
{
    nodes.clear();
    const rtGrid3D& g = *m_grid;
    if (z < g.m_zlo || z > g.m_zhi || g.m_flags.empty())
        return;
    for (const cdb::Rect& r : shapes) {
        int i0, i1, j0, j1;
        g.rangeX(r.x1, r.x2, i0, i1);
        g.rangeY(r.y1, r.y2, j0, j1);
        for (int j = j0; j <= j1; ++j)
            for (int i = i0; i <= i1; ++i) {
                const size_t n = g.node(i, j, z);
                if (g.m_flags[n] & rtGrid3D::Usable)
                    nodes.push_back(n);
            }
    }
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    if (!nodes.empty() || g.nx() == 0 || g.ny() == 0)
        return;
    const int i = g.nearestX(p.x), j = g.nearestY(p.y);
    if (i < 0 || j < 0)
        return;
    if (g.m_flags[g.node(i, j, z)] & rtGrid3D::Usable) {
        nodes.push_back(g.node(i, j, z));
        return;
    }
    // Across the preferred direction to the nearer line that carries the
    // layer's tracks, the lower on a tie.
    const bool horizontal = m_tech->m_layers[size_t(z)].m_horizontal;
    const int across = horizontal ? j : i;
    const int64_t want = horizontal ? p.y : p.x;
    const std::vector<int>& coords = horizontal ? g.m_ys : g.m_xs;
    const int below = g.nextWrongWay(across, z, -1), above = g.nextWrongWay(across, z, +1);
    int pick = -1;
    // With p at 130 and lines at 100 and 150, the distances are 30 and 20, so the line above is
    // taken.
    if (below >= 0 && above >= 0)
        pick = want - coords[size_t(below)] <= coords[size_t(above)] - want ? below : above;
    else
        pick = below >= 0 ? below : above;
    if (pick < 0)
        return;
    nodes.push_back(horizontal ? g.node(i, pick, z) : g.node(pick, j, z));
}
