#pragma once

// A generated design routed by the detail router's connection search, for
// the check, patch and pass tests: every net's terminals joined one by one
// to its growing tree, written into the design at once. Layers get a
// minimum area of width x areaPitches pitches so that short stubs and lone
// via pads fall below it.

#include <atomic>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rt_detaildesign.h"
#include "test_Name.h"

inline std::string rtRoutedLibName(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return testName(prefix, ++s_count);
}

// Joins the net's terminals to its tree; the number joined.
inline int rtRouteNetTerminals(rtDetailRouter& r, rtDetailRouter::NetState& ns, size_t firstTerminal = 1)
{
    if (ns.terminals.empty())
        return 0;
    std::vector<rtDetailRouter::Terminal> tree = {ns.terminals[0]};
    std::vector<rtTarget> targets;
    int ok = 0;
    for (size_t i = firstTerminal; i < ns.terminals.size(); ++i)
        if (r.connect(ns, ns.terminals[i], targets, tree)) {
            tree.push_back(ns.terminals[i]);
            ++ok;
        }
    return ok;
}

// Sets the minimum areas, then routes every net of the router (set up here).
inline void rtRouteAllNets(rtDetailRouter& r, rtTech& tech, double areaPitches)
{
    for (rtLayer& l : tech.m_layers)
        l.m_minArea = int64_t(double(l.m_width) * l.m_pitch * areaPitches);
    r.setup();
    for (rtDetailRouter::NetState& ns : r.m_nets)
        rtRouteNetTerminals(r, ns);
}
