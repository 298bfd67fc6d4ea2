#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"

namespace cdb {
class inst;
class net;
} // namespace cdb
class rtTech;

// An instance's placement as the router places pin ports: its orientation
// and origin, the identity when the instance is not moved.
cdb::transform rtInstPlacement(const cdb::inst* in);

// Appends the net's pin shapes on router layer layer whose box overlaps box
// (strictly): the resolved instance pins' port boxes placed by their
// instances, in the net's instance-pin order and each pin's port order,
// then the net's own pins' port boxes unchanged. Empty boxes are left out.
void rtNetPinsScan(const rtTech& tech, const cdb::net* net, int layer, const cdb::Rect& box,
                   std::vector<cdb::Rect>& out);

// The same answer as rtNetPinsScan, from an index of each large net's pin
// boxes per layer, so that a query costs about the pins near the box
// rather than all of the net's pins. A supply net has a pin on every
// instance, and the checks ask for its pins near every clip: without the
// index that is quadratic in the design.
//
// The index is built on first use of a net and then trusted: the owner
// keeps it only while the nets' pins and the instances stay as they are
// (a routing run) and clears it otherwise. Queries may come from several
// threads at once; clear() only while no query runs.
class rtNetPinIndex {
public:
    // Nets with fewer pins than this are scanned: the scan is cheap.
    static constexpr size_t kMinPins = 64;

    rtNetPinIndex();
    ~rtNetPinIndex();
    rtNetPinIndex(const rtNetPinIndex&) = delete;
    rtNetPinIndex& operator=(const rtNetPinIndex&) = delete;

    void netPins(const rtTech& tech, const cdb::net* net, int layer, const cdb::Rect& box,
                 std::vector<cdb::Rect>& out) const;
    void clear();

    struct Layer;
    struct Net;

private:
    const Net* netOf(const rtTech& tech, const cdb::net* net) const;

    mutable std::mutex m_mutex;
    mutable std::unordered_map<const cdb::net*, std::unique_ptr<Net>> m_nets;
};
