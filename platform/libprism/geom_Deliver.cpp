#include "geom_Deliver.h"

#include <algorithm>
#include <vector>

#include "geom_Boolean.h"

namespace prism_detail {

void deliver(const Region& region, geom_PartitionReporter& reporter, bool nets)
{
    std::size_t ringCount = 0, total = 0;
    for (const auto& poly : region) {
        ringCount += 1 + poly.holes.size();
        total += poly.outer.size();
        for (const auto& h : poly.holes)
            total += h.size();
    }
    reporter.expect(ringCount, total);
    // The rings in the order of the calls one by one (each polygon's outer
    // ring, then its holes), a block at a time: a list of a large region's
    // every ring would sit beside the region and the layer it fills, at the
    // operation's fullest.
    std::vector<geom_RingOf> rings;
    std::vector<const Ring*> points;
    rings.reserve(std::min(ringCount, kDeliveryBlock));
    points.reserve(std::min(ringCount, kDeliveryBlock));
    auto handOver = [&] {
        reporter.rings(rings.size(), rings.data(), [&](std::size_t k, int* xs, int* ys) {
            const Ring& ring = *points[k];
            for (std::size_t i = 0; i < ring.size(); ++i)
                xs[i] = ring[i].x, ys[i] = ring[i].y;
        }, geom_Boolean::checkThreads());
        rings.clear();
        points.clear();
    };
    for (const auto& poly : region) {
        geom_Net* net = nets ? poly.net : nullptr;
        rings.push_back(geom_RingOf{unsigned(poly.outer.size()), poly.id, false, net});
        points.push_back(&poly.outer);
        for (const auto& h : poly.holes) {
            rings.push_back(geom_RingOf{unsigned(h.size()), poly.id, true, net});
            points.push_back(&h);
        }
        if (rings.size() >= kDeliveryBlock)
            handOver();
    }
    if (!rings.empty())
        handOver();
}

} // namespace prism_detail
