// The run's statistics recounted from the net states.

#include <cstdlib>

#include "rtDetailRouter.h"
#include "rtTech.h"

// Every total is reset before the walk over the nets, so a repeated call does not count twice.
// m_tech must be set.
void rtDetailRouter::summarise()
{
    rtDetailStats& s = m_stats;
    s.nets = int(m_nets.size());
    s.netsRouted = s.netsFailed = 0;
    s.connections = s.connectionsFailed = 0;
    s.vias = 0;
    s.wireLength = 0;
    s.minAreaPatched = s.minAreaLeft = 0;
    s.pathTally = 0;
    s.layerUse.clear();
    // One entry per technology layer, in the same order, so that a wire's layer number indexes
    // layerUse directly below.
    for (const rtLayer& l : m_tech->m_layers) {
        rtDetailStats::LayerUse use;
        use.name = l.m_name;
        use.direction = l.m_horizontal ? 1 : 0;
        s.layerUse.push_back(use);
    }
    for (const NetState& ns : m_nets) {
        for (const Piece& p : ns.pieces) {
            s.minAreaPatched += p.path.patched;
            s.minAreaLeft += p.path.unpatched;
            s.pathTally += p.path.fillCount;
            for (const rtRoutedPath::Wire& w : p.path.wires) {
                if (w.layer < 0 || size_t(w.layer) >= s.layerUse.size() || w.points.size() < 2)
                    continue;
                rtDetailStats::LayerUse& use = s.layerUse[size_t(w.layer)];
                // Length is summed along x and y per segment: points 0,0 then 100,0 then 100,50
                // add 150 and count as two wires.
                for (size_t i = 1; i < w.points.size(); ++i)
                    use.wireLength += std::llabs(int64_t(w.points[i].x) - w.points[i - 1].x)
                                    + std::llabs(int64_t(w.points[i].y) - w.points[i - 1].y);
                use.wireCount += int(w.points.size() - 1);
            }
        }
        // A net without pieces or terminals also counts as routed as long as it has no failed
        // pins.
        if (ns.failedPins > 0)
            ++s.netsFailed;
        else
            ++s.netsRouted;
        // A net of n terminals needs n - 1 connections; none without terminals.
        if (!ns.terminals.empty())
            s.connections += int(ns.terminals.size() - 1);
        s.connectionsFailed += ns.failedPins;
        s.vias += ns.viaCount;
        // The total comes from the length kept in each net's state, not from the per-layer sums,
        // which leave out wires skipped above.
        s.wireLength += ns.wireLength;
    }
}
