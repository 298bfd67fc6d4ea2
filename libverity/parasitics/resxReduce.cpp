// Reduction of a net's network: dead ends and nodes in a chain of two
// resistors go, their resistances combined in series and parallel and their
// capacitance handed to their neighbours, so that the resistance between the
// kept nodes and the net's total capacitance stay what they were.

#include <algorithm>
#include <cmath>
#include <map>

#include "resxExtractor.h"

namespace resx {

namespace {

struct edgeInfo {
    double conductance = 0.0;
    double x = 0.0, y = 0.0;
    double length = 0.0, width = 0.0;
    int32_t conductor = -1;
    int32_t via = -1;
    int32_t cuts = 0;
};

// Adds a resistor of the given values to an adjacency entry, in parallel
// with what the entry holds already.
void combine(edgeInfo& entry, const edgeInfo& r)
{
    if (entry.conductance <= 0.0) {
        entry = r;
        return;
    }
    if (entry.conductor == r.conductor && entry.via == r.via) {
        entry.width = std::max(entry.width, r.width);
        entry.cuts += r.cuts;
    } else {
        entry.conductor = -1;
        entry.via = -1;
        entry.length = 0.0;
        entry.width = 0.0;
    }
    entry.conductance += r.conductance;
}

// The series resistor's entry, combined with an existing one between the
// same two nodes: on one conductor the wider width stays.
void combineSeries(edgeInfo& entry, const edgeInfo& r)
{
    if (entry.conductance <= 0.0) {
        entry = r;
        return;
    }
    if (entry.conductor == r.conductor && entry.via < 0) {
        entry.width = std::max(entry.width, r.width);
    } else {
        entry.conductor = -1;
        entry.via = -1;
        entry.length = 0.0;
        entry.width = 0.0;
    }
    entry.conductance += r.conductance;
}

} // namespace

void extractor::reduceNet(netNetwork& net)
{
    const size_t count = net.nodes.size();
    std::vector<std::map<int32_t, edgeInfo>> adj(count);
    for (const netRes& r : net.resistors) {
        if (r.a < 0 || r.b < 0 || size_t(r.a) >= count || size_t(r.b) >= count || r.a == r.b)
            continue;
        edgeInfo e;
        e.conductance = 1.0 / r.ohms;
        e.x = r.x;
        e.y = r.y;
        e.length = r.length;
        e.width = r.width;
        e.conductor = r.conductor;
        e.via = r.via;
        e.cuts = r.cuts;
        combine(adj[size_t(r.a)][r.b], e);
        combine(adj[size_t(r.b)][r.a], e);
    }

    std::vector<bool> removed(count, false);
    std::vector<int32_t> stack;
    for (size_t i = 0; i < count; ++i)
        if (!net.nodes[i].keep)
            stack.push_back(int32_t(i));

    while (!stack.empty()) {
        const int32_t b = stack.back();
        stack.pop_back();
        netNode& node = net.nodes[size_t(b)];
        std::map<int32_t, edgeInfo>& mine = adj[size_t(b)];
        if (removed[size_t(b)] || node.keep || mine.size() >= 3)
            continue;
        if (mine.empty()) {
            if (node.capacitance > 0.0)
                continue;
        } else if (mine.size() == 1) {
            const int32_t e = mine.begin()->first;
            net.nodes[size_t(e)].capacitance += node.capacitance;
            adj[size_t(e)].erase(b);
            stack.push_back(e);
        } else {
            auto it = mine.begin();
            const int32_t e1 = it->first;
            const edgeInfo one = it->second;
            ++it;
            const int32_t e2 = it->first;
            const edgeInfo two = it->second;
            const double r1 = 1.0 / one.conductance;
            const double r2 = 1.0 / two.conductance;
            const double r = r1 + r2;
            // Two 0-ohm sides (a conductor without sheet resistance), or two
            // infinite ones, share the capacitance evenly rather than as NaN.
            const double share1 = std::isfinite(r2 / r) ? r2 / r : 0.5;
            net.nodes[size_t(e1)].capacitance += node.capacitance * share1;
            net.nodes[size_t(e2)].capacitance += node.capacitance * (1.0 - share1);

            edgeInfo series;
            series.conductance = 1.0 / r;
            series.x = node.x;
            series.y = node.y;
            if (one.conductor == two.conductor && one.via < 0 && two.via < 0) {
                const double s1 = one.length > 0.0 && one.width > 0.0 ? one.length / one.width : 0.0;
                const double s2 = two.length > 0.0 && two.width > 0.0 ? two.length / two.width : 0.0;
                series.length = one.length + two.length;
                series.width = s1 + s2 > 0.0 ? series.length / (s1 + s2) : 0.0;
                series.conductor = one.conductor;
            }
            adj[size_t(e1)].erase(b);
            adj[size_t(e2)].erase(b);
            combineSeries(adj[size_t(e1)][e2], series);
            combineSeries(adj[size_t(e2)][e1], series);
            stack.push_back(e1);
            stack.push_back(e2);
        }
        mine.clear();
        removed[size_t(b)] = true;
    }

    std::vector<int32_t> renumber(count, -1);
    std::vector<netNode> nodes;
    for (size_t i = 0; i < count; ++i)
        if (!removed[i]) {
            renumber[i] = int32_t(nodes.size());
            nodes.push_back(std::move(net.nodes[i]));
        }
    std::vector<netRes> resistors;
    for (size_t i = 0; i < count; ++i) {
        if (removed[i])
            continue;
        for (const auto& [j, e] : adj[i]) {
            if (size_t(j) <= i)
                continue;
            netRes r;
            r.a = renumber[i];
            r.b = renumber[size_t(j)];
            r.ohms = 1.0 / e.conductance;
            r.x = e.x;
            r.y = e.y;
            r.length = e.length;
            r.width = e.width;
            r.conductor = e.conductor;
            r.via = e.via;
            r.cuts = e.cuts;
            if (r.via < 0 && r.conductor >= 0 && size_t(r.conductor) < conductors.size() && r.width > 0.0 &&
                conductors[size_t(r.conductor)].sheetRes > 0.0)
                r.length = r.ohms * r.width / conductors[size_t(r.conductor)].sheetRes;
            resistors.push_back(r);
        }
    }
    net.nodes = std::move(nodes);
    net.resistors = std::move(resistors);
}

} // namespace resx
