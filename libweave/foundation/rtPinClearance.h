#pragma once

#include <string>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"

namespace cdb {
class cellView;
class net;
class pin;
} // namespace cdb
class rtTech;

// The clearance tests of one access-point search: for one master pin of one
// placed instance, the master's other shapes on each router layer (placed by
// the instance) are the obstacles; the pin's own metal never counts against a
// probe. Obstacles and their end-of-line zones are gathered once per layer,
// on first use. Lives for one search on one thread; walking a master's layer
// index may build it.
class rtPinClearance {
public:
    // explain: when given, spacingClear names the obstacles it fails on in
    // m_blockedBy.
    rtPinClearance(const rtTech& tech, cdb::cellView* master, const cdb::transform& placement, const cdb::pin* pin,
                   bool explain);

    // Adds a placed box of the pin's own metal on router layer z.
    void addOwn(int z, const cdb::Rect& box);
    const std::vector<cdb::Rect>& own(int z) const;

    // The placed boxes of the master's objects on router layer z (metal, pin
    // and boundary purposes) that are neither labels, nor on the pin's net,
    // nor the pin's own ports.
    const std::vector<cdb::Rect>& obstaclesOn(int z);
    // r keeps the layer's spacing (with strict, the spacing table's) from
    // every obstacle, except where the clash lies inside one own shape.
    bool spacingClear(int z, const cdb::Rect& r, bool strict);
    // r stays out of the obstacles' end-of-line zones and, with ownEnds, its
    // own line ends keep clear of the obstacles; clashes inside one own shape
    // are forgiven.
    bool eolClear(int z, const cdb::Rect& r, bool ownEnds);

    // " z<layer>[x1,y1 x2,y2]" per failed spacingClear without strict, when
    // explaining; the caller empties it.
    std::string m_blockedBy;

private:
    bool insideOwn(int z, const cdb::Rect& region) const;

    const rtTech& m_tech;
    cdb::cellView* m_master;
    cdb::transform m_placement;
    const cdb::pin* m_pin;
    const cdb::net* m_net;
    bool m_explain;
    std::vector<std::vector<cdb::Rect>> m_own;
    std::vector<std::vector<cdb::Rect>> m_obstacles;
    std::vector<char> m_haveObstacles;
    std::vector<std::vector<cdb::Rect>> m_zones;
    std::vector<char> m_haveZones;
};
