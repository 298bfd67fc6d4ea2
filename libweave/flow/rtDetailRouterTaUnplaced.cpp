/*
 * Runs setup and track assignment, then reads the resulting segments once to list the runs left
 * unplaced or split and, on request, a second time to add up run ends per layer and gcell and list
 * the gcells where they outweigh a share of the tracks. The second pass counts placed runs too, so
 * a gcell can be crowded with nothing unplaced in it.
 */
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rtTech.h"

size_t rtDetailRouter::taUnplaced(std::vector<Unplaced>& out, std::vector<cdb::Rect>* crowded,
                                  const std::map<std::string, int>* padTracks, double threshold)
{
    out.clear();
    if (crowded)
        crowded->clear();
    // Changes the router's own m_options, so the effect outlasts this call; it comes first so that
    // the tests below see the adjusted options.
    if (m_options.fastFlow)
        applyFastFlow(m_options);
    if (!m_options.trackAssignOn || !m_routeDb)
        return 0;
    setup();
    if (m_nets.empty())
        return 0;
    if (m_options.fixedShapes)
        m_fixed = std::make_unique<rtFixedShapes>(m_view, *m_tech);
    trackAssign();

    const auto gcellOf = [](const TaSegment& s, int along) {
        return s.horizontal ? std::make_pair(along, s.line) : std::make_pair(s.line, along);
    };
    for (const TaSegment& s : m_taSegments) {
        // A split run is listed even when it has a slot.
        if (s.stub || (s.slot != -1 && !s.split))
            continue;
        const auto [c0, r0] = gcellOf(s, s.firstGcell);
        const auto [c1, r1] = gcellOf(s, s.lastGcell);
        const cdb::Rect a = m_routeDb->gcellBox(c0, r0);
        const cdb::Rect b = m_routeDb->gcellBox(c1, r1);
        Unplaced u;
        u.row = s.horizontal;
        u.box = cdb::Rect(std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2));
        u.layer = s.layer;
        out.push_back(u);
    }

    if (crowded && threshold > 0.0) {
        // (layer, column, row) -> the weight of the run ends there.
        std::map<std::tuple<int, int, int>, int64_t> ends;
        const size_t layers = m_tech->m_layers.size();
        for (const TaSegment& s : m_taSegments) {
            if (s.stub)
                continue;
            int64_t weight = 1;
            if (padTracks && s.layer >= 0 && size_t(s.layer) < layers) {
                const auto it = padTracks->find(m_tech->m_layers[size_t(s.layer)].m_name);
                if (it != padTracks->end())
                    weight += it->second;
            }
            const auto [c0, r0] = gcellOf(s, s.firstGcell);
            const auto [c1, r1] = gcellOf(s, s.lastGcell);
            // A run within one gcell adds its weight there twice, once per end.
            ends[{s.layer, c0, r0}] += weight;
            ends[{s.layer, c1, r1}] += weight;
        }
        std::set<std::pair<int, int>> listed;
        for (const auto& [key, count] : ends) {
            const auto [layer, col, row] = key;
            if (layer < 0 || size_t(layer) >= layers)
                continue;
            const rtLayer& l = m_tech->m_layers[size_t(layer)];
            const cdb::Rect box = m_routeDb->gcellBox(col, row);
            // Tracks of a horizontal layer stack in y, so the gcell's height counts: 4000 at pitch
            // 400 gives 10 tracks, and with threshold 0.5 a weight of 5 passes while 6 is listed.
            const int64_t extent = l.m_horizontal ? int64_t(box.y2) - box.y1 : int64_t(box.x2) - box.x1;
            const int64_t tracks = std::max<int64_t>(1, extent / std::max(1, l.m_pitch < 2 ? 1 : l.m_pitch));
            // The set's key leaves out the layer, so a gcell crowded on several layers is listed
            // once.
            if (double(count) > double(tracks) * threshold && listed.insert({col, row}).second)
                crowded->push_back(box);
        }
    }

    m_fixed.reset();
    return out.size();
}
