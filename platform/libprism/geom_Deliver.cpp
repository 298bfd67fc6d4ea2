#include "geom_Deliver.h"

#include <vector>

#include "geom_Boolean.h"

namespace prism_detail {

void deliver(const Region& region, geom_PartitionReporter& reporter, bool nets)
{
    // The rings in the order of the calls one by one: each polygon's outer
    // ring, then its holes.
    std::vector<geom_RingOf> rings;
    std::vector<const Ring*> points;
    std::size_t total = 0;
    rings.reserve(region.size());
    points.reserve(region.size());
    for (const auto& poly : region) {
        geom_Net* net = nets ? poly.net : nullptr;
        rings.push_back(geom_RingOf{unsigned(poly.outer.size()), poly.id, false, net});
        points.push_back(&poly.outer);
        total += poly.outer.size();
        for (const auto& h : poly.holes) {
            rings.push_back(geom_RingOf{unsigned(h.size()), poly.id, true, net});
            points.push_back(&h);
            total += h.size();
        }
    }
    reporter.expect(rings.size(), total);
    reporter.rings(rings.size(), rings.data(), [&](std::size_t k, int* xs, int* ys) {
        const Ring& ring = *points[k];
        for (std::size_t i = 0; i < ring.size(); ++i)
            xs[i] = ring[i].x, ys[i] = ring[i].y;
    }, geom_Boolean::checkThreads());
}

} // namespace prism_detail
