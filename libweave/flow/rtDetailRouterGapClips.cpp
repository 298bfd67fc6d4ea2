// Gap clips: a clip of whole gcells over every gap between a failed net's
// main part and one of its other parts.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "db_Net.h"
#include "rtClosestPair.h"
#include "rtDebugNamed.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"

namespace {

// The gcell of coordinate v: the last edge not above it, within the gcells.
int gapGcell(const std::vector<int>& edges, int v)
{
    const int64_t last = int64_t(std::upper_bound(edges.begin(), edges.end(), v) - edges.begin()) - 1;
    return int(std::clamp<int64_t>(last, 0, int64_t(edges.size()) - 2));
}

// Moves [lo, hi] to start at 0 or end at last when it leaves the gcells,
// keeping its length while the grid allows.
void slideInside(int& lo, int& hi, int last)
{
    if (lo < 0) {
        hi -= lo;
        lo = 0;
    }
    if (hi > last) {
        lo = std::max(lo - (hi - last), 0);
        hi = last;
    }
}

} // namespace

void rtDetailRouter::gapClips(int pass, std::vector<std::pair<cdb::Rect, std::vector<size_t>>>& out) const
{
    out.clear();
    const std::vector<int>& xs = m_gcellEdges[0];
    const std::vector<int>& ys = m_gcellEdges[1];
    if (xs.size() < 2 || ys.size() < 2)
        return;
    // Passes 1, 2, 3, 4, ... shift by 0, +1, -1, 0, ... gcells.
    const int shift = (pass % 3 + 3) % 3 - 1;
    const int lengthMax = m_options.gapClipParam > 0 ? m_options.gapClipParam : 15;
    const int lastCol = int(xs.size()) - 2;
    const int lastRow = int(ys.size()) - 2;

    // (gcell range, net) in net order; sorted by range at the end, which
    // keeps each range's nets in net order.
    std::vector<std::pair<std::array<int, 4>, size_t>> table;
    std::vector<int> terminalPart, piecePart;
    std::map<int, std::vector<cdb::Point>> parts;
    for (size_t i = 0; i < m_nets.size(); ++i) {
        const NetState& ns = m_nets[i];
        if (ns.failedPins == 0)
            continue;
        const int main = netParts(ns, terminalPart, piecePart);
        parts.clear();
        for (size_t t = 0; t < ns.terminals.size(); ++t)
            parts[terminalPart[t]].push_back(ns.terminals[t].point);
        for (size_t k = 0; k < ns.pieces.size(); ++k)
            for (const rtPoint3& p : ns.pieces[k].path.points3)
                parts[piecePart[k]].emplace_back(p.x, p.y);
        const char* name = ns.net ? ns.net->name() : nullptr;
        const bool debug = rtDebugNamed(m_options.debugNets, name);
        if (debug) {
            std::string pins;
            for (size_t t = 0; t < ns.terminals.size(); ++t)
                pins += " pin" + std::to_string(t) + "@" + std::to_string(ns.terminals[t].point.x) + ","
                      + std::to_string(ns.terminals[t].point.y) + ":" + std::to_string(terminalPart[t]);
            rtNote("  DEBUG net %s: gap clips, pass %d, %d failed, main part %d, %zu pieces;%s\n", name, pass,
                   ns.failedPins, main, ns.pieces.size(), pins.c_str());
        }
        auto mainIt = parts.find(main);
        if (mainIt == parts.end() || mainIt->second.empty())
            continue;
        const std::vector<cdb::Point>& mainPoints = mainIt->second;
        const rtClosestPair toMain(mainPoints);
        for (const auto& [part, points] : parts) {
            if (part == main || points.empty())
                continue;
            // The closest pair, this part's points outside, the first found
            // kept on ties.
            cdb::Point a, b;
            toMain.find(points, a, b);
            int range[2][2] = {{gapGcell(xs, std::min(a.x, b.x)), gapGcell(xs, std::max(a.x, b.x))},
                               {gapGcell(ys, std::min(a.y, b.y)), gapGcell(ys, std::max(a.y, b.y))}};
            const int longAxis = range[0][1] - range[0][0] >= range[1][1] - range[1][0] ? 0 : 1;
            int* along = range[longAxis];
            along[0] -= 2;
            along[1] += 2;
            if (along[1] - along[0] + 1 > lengthMax)
                along[1] = along[0] + lengthMax - 1;
            int* across = range[1 - longAxis];
            const int span = across[1] - across[0];
            if (span <= 3) {
                const int k = (std::max(span + 2, 4) - span - 1) / 2;
                across[0] -= k + 1;
                across[1] += k + 1;
            }
            for (int* r : {range[0], range[1]}) {
                r[0] += shift;
                r[1] += shift;
            }
            slideInside(range[0][0], range[0][1], lastCol);
            slideInside(range[1][0], range[1][1], lastRow);
            table.emplace_back(std::array<int, 4>{range[0][0], range[1][0], range[0][1], range[1][1]}, i);
            if (debug)
                rtNote("  DEBUG net %s: gap clip for part %d (%d,%d to %d,%d): gcells %d,%d to %d,%d\n", name, part,
                       a.x, a.y, b.x, b.y, range[0][0], range[1][0], range[0][1], range[1][1]);
        }
    }
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < table.size(); ++k) {
        const std::array<int, 4>& key = table[k].first;
        if (k == 0 || key != table[k - 1].first)
            out.emplace_back(cdb::Rect(xs[size_t(key[0])], ys[size_t(key[1])], xs[size_t(key[2]) + 1],
                                       ys[size_t(key[3]) + 1]),
                             std::vector<size_t>());
        std::vector<size_t>& nets = out.back().second;
        // A net with two gaps in one clip is listed once.
        if (nets.empty() || nets.back() != table[k].second)
            nets.push_back(table[k].second);
    }
}
