// Pin-clearing victims: the other nets whose routing lies near a net's
// unconnected pins.

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "db_CellView.h"
#include "db_ObjList.h"
#include "db_Path.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

// Manhattan distance of p to box; 0 inside or on its edge.
int64_t victimDistance(const cdb::Point& p, int64_t x1, int64_t y1, int64_t x2, int64_t y2)
{
    // On an axis at most one of the two differences is positive, and 0 wins between the edges. For
    // p.x = 130 and a box from 0 to 100 the candidates are -130, 30 and 0, so dx is 30. The 64-bit
    // operands keep the differences from overflowing.
    const int64_t dx = std::max({x1 - p.x, int64_t(p.x) - x2, int64_t(0)});
    const int64_t dy = std::max({y1 - p.y, int64_t(p.y) - y2, int64_t(0)});
    return dx + dy;
}

int64_t victimDistance(const cdb::Point& p, const cdb::Rect& r)
{
    return victimDistance(p, r.x1, r.y1, r.x2, r.y2);
}

} // namespace

// Overlap searches around the failed pins give the nearest distance of each net found; the nets
// are sorted by it, cut to most, and those with pins nearby are moved to the front. The list is
// cleared first, so the early return leaves it empty.
void rtDetailRouter::findPinVictims(const NetState& ns, int reachFactor, int most, std::vector<size_t>& victims) const
{
    victims.clear();
    int pitch = 0;
    for (const rtLayer& l : m_tech->m_layers)
        pitch = std::max(pitch, l.m_pitch);
    // Factors below 2 all mean one pitch: with a pitch of 200, factor 3 reaches 600, while 1, 0
    // and -5 reach 200.
    const int64_t reach = int64_t(pitch) * (reachFactor < 2 ? 1 : reachFactor);
    if (most <= 0 || !m_view || ns.failedTerminals.empty())
        return;

    const size_t layers = m_tech->m_layers.size();
    // Keyed by net index and shared by all failed pins, so a net met several times keeps its
    // smallest distance.
    std::unordered_map<size_t, int64_t> nearest;
    dbObjList<cdb::dbObj> found;
    for (const Terminal& t : ns.failedTerminals) {
        if (t.layer < 0 || size_t(t.layer) >= layers)
            continue;
        const short layer = m_tech->m_layers[size_t(t.layer)].m_num;
        // The top layer has none above it and stands in for it here, which makes the second search
        // below drop out.
        const short above = size_t(t.layer) + 1 < layers ? m_tech->m_layers[size_t(t.layer) + 1].m_num : layer;
        const cdb::Point& at = t.point;
        const cdb::Rect box = rtClampRect(at.x - reach, at.y - reach, at.x + reach, at.y + reach);
        found.clear();
        m_view->dbGetOverlaps(found, box, layer, false, false, true);
        if (above != layer)
            m_view->dbGetOverlaps(found, box, above, false, false, false);
        for (cdb::dbObj* obj = found.first(); obj; obj = found.next()) {
            const cdb::net* n = obj->getNet();
            if (!n || n == ns.net)
                continue;
            auto it = m_netIndex.find(n);
            if (it == m_netIndex.end() || it->second >= m_nets.size())
                continue;
            const NetState& other = m_nets[it->second];
            // A net whose pieces own no objects in the design has nothing that a rip-up could take
            // away, so it is no use as a victim.
            if (std::none_of(other.pieces.begin(), other.pieces.end(),
                             [](const Piece& p) { return !p.objects.empty(); }))
                continue;
            int64_t d = INT64_MAX;
            if (obj->objType() == 10) {
                auto* v = static_cast<cdb::viaInst*>(obj);
                const short lo = v->getLowerLayer(), hi = v->getUpperLayer();
                // A via counts when either of its two end layers is one of the two searched.
                if (lo != layer && lo != above && hi != layer && hi != above)
                    continue;
                d = victimDistance(at, obj->bBox());
            } else if (obj->objType() == 8) {
                auto* path = static_cast<cdb::path*>(obj);
                const unsigned points = path->nPoints();
                if (points < 2)
                    continue;
                // The path is measured segment by segment. The bounding box of an L-shaped path
                // also covers its empty corner, and a pin there would wrongly get distance 0.
                for (unsigned k = 0; k + 1 < points; ++k)
                    d = std::min(d, victimDistance(at, path->rectXLo(k), path->rectYLo(k), path->rectXHi(k),
                                                   path->rectYHi(k)));
            } else {
                d = victimDistance(at, obj->bBox());
            }
            // The search box is a square but the distance is Manhattan: with a reach of 600, a
            // shape 500 away on both axes can be found, yet its distance is 1000 and it is
            // dropped.
            if (d > reach)
                continue;
            auto [entry, added] = nearest.emplace(it->second, d);
            if (!added)
                entry->second = std::min(entry->second, d);
        }
    }

    std::vector<std::pair<int64_t, size_t>> order;
    order.reserve(nearest.size());
    for (const auto& [net, d] : nearest)
        order.emplace_back(d, net);
    // The hash map has no defined order. Sorting by distance and then by net index makes the
    // choice repeatable when distances tie.
    std::sort(order.begin(), order.end());
    for (const auto& entry : order) {
        // The cut comes before the reordering below, so a net with pins nearby is not brought in
        // if it is farther away than the first most nets.
        if (victims.size() >= size_t(most))
            break;
        victims.push_back(entry.second);
    }
    // Nets with pins of their own near the failed pins come first.
    auto pinNear = [&](size_t v) {
        // This is a test on each axis between pin points, without regard to layer, so it admits
        // more than the Manhattan limit above.
        for (const Terminal& own : m_nets[v].terminals)
            for (const Terminal& t : ns.failedTerminals)
                if (std::llabs(int64_t(own.point.x) - t.point.x) <= reach
                    && std::llabs(int64_t(own.point.y) - t.point.y) <= reach)
                    return true;
        return false;
    };
    // The stable form keeps the order by distance within both halves.
    std::stable_partition(victims.begin(), victims.end(), pinNear);
}
