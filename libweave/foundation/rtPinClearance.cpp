/*
 * Tests whether a wire stub or via pad near one pin keeps its distance from the rest of the placed
 * cell. A layer's obstacles are collected from the master on the first query and kept, and their
 * end-of-line zones are derived from that list when first needed. Both tests walk these lists and
 * forgive a clash whose area lies inside one of the pin's own boxes. Those boxes come from addOwn,
 * so the caller adds them before asking.
 */
#include "rtPinClearance.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "db_CellView.h"
#include "db_KdTree.h"
#include "db_Lpp.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtGrid3D.h"
#include "rtRectPredicates.h"
#include "rtTech.h"
#include "rtUtils.h"

namespace {

constexpr int s_labelType = 6;

// One unit outside the middle of edge dir (0 +x, 1 -x, 2 +y, 3 -y).
void probePoint(const cdb::Rect& r, int dir, int64_t& x, int64_t& y)
{
    const int64_t cx = r.x1 + (int64_t(r.x2) - r.x1) / 2;
    const int64_t cy = r.y1 + (int64_t(r.y2) - r.y1) / 2;
    switch (dir) {
    case 0:
        x = int64_t(r.x2) + 1, y = cy;
        break;
    case 1:
        x = int64_t(r.x1) - 1, y = cy;
        break;
    case 2:
        x = cx, y = int64_t(r.y2) + 1;
        break;
    default:
        x = cx, y = int64_t(r.y1) - 1;
        break;
    }
}

// Meaningful only for boxes that overlap, so callers test rtOverlapsOpen first.
cdb::Rect intersection(const cdb::Rect& a, const cdb::Rect& b)
{
    return cdb::Rect(std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2));
}

} // namespace

rtPinClearance::rtPinClearance(const rtTech& tech, cdb::cellView* master, const cdb::transform& placement,
                               const cdb::pin* pin, bool explain)
    : m_tech(tech), m_master(master), m_placement(placement), m_pin(pin), m_net(pin ? pin->getNet() : nullptr),
      m_explain(explain)
{
    // The number of per-layer lists is fixed here, so the references that own and obstaclesOn
    // return stay valid.
    const size_t layers = tech.m_layers.size();
    m_own.resize(layers);
    m_obstacles.resize(layers);
    m_haveObstacles.assign(layers, 0);
    m_zones.resize(layers);
    m_haveZones.assign(layers, 0);
}

void rtPinClearance::addOwn(int z, const cdb::Rect& box)
{
    if (z >= 0 && size_t(z) < m_own.size())
        m_own[size_t(z)].push_back(box);
}

const std::vector<cdb::Rect>& rtPinClearance::own(int z) const
{
    static const std::vector<cdb::Rect> s_none;
    return z >= 0 && size_t(z) < m_own.size() ? m_own[size_t(z)] : s_none;
}

const std::vector<cdb::Rect>& rtPinClearance::obstaclesOn(int z)
{
    static const std::vector<cdb::Rect> s_none;
    if (z < 0 || size_t(z) >= m_obstacles.size())
        return s_none;
    std::vector<cdb::Rect>& list = m_obstacles[size_t(z)];
    if (m_haveObstacles[size_t(z)])
        return list;
    // Set before the walk, so a layer that yields nothing isn't walked again on each query.
    m_haveObstacles[size_t(z)] = 1;
    if (!m_master)
        return list;
    const rtLayer& l = m_tech.m_layers[size_t(z)];
    short numbers[3] = {l.m_num, l.m_pinNum, l.m_boundaryNum};
    for (int k = 0; k < 3; ++k) {
        const short number = numbers[k];
        // A layer number named twice is walked once: a doubled obstacle
        // would hide its own line ends.
        if (number < 0 || std::find(numbers, numbers + k, number) != numbers + k)
            continue;
        cdb::lpp* container = m_master->getLpp(number);
        if (!container || !container->m_tree)
            continue;
        cdb::kdtree::iterator it(container->m_tree);
        while (cdb::dbObj* obj = it.next()) {
            if (obj->objType() == s_labelType)
                continue;
            // Objects without a net stay obstacles, and for a pin without a net this test excludes
            // nothing.
            const cdb::net* n = obj->getNet();
            if (n && n == m_net)
                continue;
            // The pin's own ports are its metal even without a net.
            bool port = false;
            if (m_pin && m_pin->ports())
                for (const cdb::shape* s : *m_pin->ports())
                    if (static_cast<const cdb::dbObj*>(s) == obj) {
                        port = true;
                        break;
                    }
            if (!port)
                list.push_back(rtPlaceRect(obj->bBox(), m_placement));
        }
    }
    return list;
}

bool rtPinClearance::insideOwn(int z, const cdb::Rect& region) const
{
    for (const cdb::Rect& o : own(z))
        if (rtContains(o, region))
            return true;
    return false;
}

bool rtPinClearance::spacingClear(int z, const cdb::Rect& r, bool strict)
{
    if (z < 0 || size_t(z) >= m_tech.m_layers.size())
        return true;
    const rtLayer& l = m_tech.m_layers[size_t(z)];
    for (const cdb::Rect& o : obstaclesOn(z)) {
        int sx = l.m_spacing, sy = l.m_spacing;
        if (strict && !l.m_tableWidths.empty())
            l.pairSpacing(r, o, sx, sy);
        // Exact spacing passes: beside an obstacle that ends at x 100 with spacing 50, a box
        // starting at 150 is clear, and one at 149 clashes if y is too close as well.
        if (!(r.x1 < int64_t(o.x2) + sx && r.x2 > int64_t(o.x1) - sx && r.y1 < int64_t(o.y2) + sy
              && r.y2 > int64_t(o.y1) - sy))
            continue;
        // The part of r within the obstacle's margin: an obstacle ending at 100 with spacing 50
        // and r from 120 to 400 give 120 to 150. After the clash test each bound lies within r, so
        // the casts to int lose nothing.
        const cdb::Rect region(int(std::max<int64_t>(int64_t(o.x1) - sx, r.x1)),
                               int(std::max<int64_t>(int64_t(o.y1) - sy, r.y1)),
                               int(std::min<int64_t>(int64_t(o.x2) + sx, r.x2)),
                               int(std::min<int64_t>(int64_t(o.y2) + sy, r.y2)));
        if (insideOwn(z, region))
            continue;
        // Strict failures aren't named: workOut asks strictly only about boxes that passed the
        // plain test, and failing there costs cleanness, not access.
        if (!strict && m_explain) {
            char text[80];
            std::snprintf(text, sizeof text, " z%d[%d,%d %d,%d]", z, o.x1, o.y1, o.x2, o.y2);
            m_blockedBy += text;
        }
        return false;
    }
    return true;
}

bool rtPinClearance::eolClear(int z, const cdb::Rect& r, bool ownEnds)
{
    if (z < 0 || size_t(z) >= m_tech.m_layers.size())
        return true;
    const rtLayer& l = m_tech.m_layers[size_t(z)];
    if (l.m_eolSpace <= 0)
        return true;
    const std::vector<cdb::Rect>& obstacles = obstaclesOn(z);
    std::vector<cdb::Rect>& zones = m_zones[size_t(z)];
    // A separate flag is needed because a finished layer may have no zones, which an empty list
    // alone wouldn't show.
    if (!m_haveZones[size_t(z)]) {
        m_haveZones[size_t(z)] = 1;
        for (size_t i = 0; i < obstacles.size(); ++i)
            for (int d = 0; d < 4; ++d) {
                cdb::Rect zone;
                if (!rtGrid3D::eolZone(l, obstacles[i], d, zone))
                    continue;
                // A line end that runs into another obstacle is no line end.
                int64_t px, py;
                probePoint(obstacles[i], d, px, py);
                bool abutted = false;
                for (size_t j = 0; j < obstacles.size() && !abutted; ++j)
                    abutted = j != i && rtHolds(obstacles[j], px, py);
                if (!abutted)
                    zones.push_back(zone);
            }
    }
    for (const cdb::Rect& zone : zones)
        if (rtOverlapsOpen(zone, r) && !insideOwn(z, intersection(zone, r)))
            return false;
    if (!ownEnds)
        return true;
    for (int d = 0; d < 4; ++d) {
        cdb::Rect zone;
        if (!rtGrid3D::eolZone(l, r, d, zone))
            continue;
        int64_t px, py;
        // For r 0,0 60,60 and direction 0 the point is 61,30. If the pin's metal holds it, the
        // metal runs on there and that side is no line end.
        probePoint(r, d, px, py);
        bool continues = false;
        for (const cdb::Rect& o : own(z))
            if (rtHolds(o, px, py)) {
                continues = true;
                break;
            }
        if (continues)
            continue;
        // The reverse of the first loop: here r's zone is tested against the obstacles' metal.
        for (const cdb::Rect& o : obstacles)
            if (rtOverlapsOpen(zone, o) && !insideOwn(z, intersection(zone, o)))
                return false;
    }
    return true;
}
