#include "geom_Deliver.h"

#include <vector>

namespace prism_detail {

void deliver(const Region& region, geom_PartitionReporter& reporter, bool nets)
{
    std::vector<int> xs, ys, parts;
    auto send = [&](const Ring& ring, const Polygon& poly, bool hole) {
        xs.clear();
        ys.clear();
        for (const auto& p : ring)
            xs.push_back(p.x), ys.push_back(p.y);
        parts.assign(ring.size(), poly.id);
        if (!parts.empty())
            parts[0] = ~poly.id;
        reporter(xs.data(), ys.data(), parts.data(), unsigned(ring.size()), hole, nets ? poly.net : nullptr);
    };
    std::size_t rings = 0, points = 0;
    for (const auto& poly : region) {
        rings += 1 + poly.holes.size();
        points += poly.outer.size();
        for (const auto& h : poly.holes)
            points += h.size();
    }
    reporter.expect(rings, points);
    for (const auto& poly : region) {
        send(poly.outer, poly, false);
        for (const auto& h : poly.holes)
            send(h, poly, true);
    }
}

} // namespace prism_detail
