#pragma once

// A generated design routed net by net by the connection search (each
// terminal joined to the growing tree), for the search-and-repair tests:
// the router is set up, its gcell edges made, and some nets left with
// their last terminal unconnected so that the design has open nets.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "../libvault/db_testlog.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rt_detaildesign.h"

struct rtTrRouted {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
};

inline std::string rtTrLibName(const char* prefix)
{
    static std::atomic<int> s_count{0};
    return std::string(prefix) + std::to_string(++s_count);
}

// nets: design size; openEvery: every k-th net keeps its last terminal
// unjoined (0: none).
inline void rtTrRoute(rtTrRouted& t, const char* prefix, int nets, unsigned seed, int openEvery, int threads = 1)
{
    rtDetailDesignSpec spec;
    spec.nets = nets;
    spec.seed = seed;
    messageLog quiet;
    rtMakeDetailDesign(t.d, rtTrLibName(prefix).c_str(), spec);
    t.r = std::make_unique<rtDetailRouter>(t.d.top, t.d.tech, &t.d.routeDb);
    rtDetailRouter& r = *t.r;
    r.m_options.profile = false;
    r.m_options.threads = threads;
    r.setup();
    for (size_t k = 0; k < r.m_nets.size(); ++k) {
        rtDetailRouter::NetState& ns = r.m_nets[k];
        if (ns.terminals.size() < 2)
            continue;
        std::vector<rtDetailRouter::Terminal> tree = {ns.terminals[0]};
        std::vector<rtTarget> targets;
        size_t last = ns.terminals.size();
        if (openEvery > 0 && k % size_t(openEvery) == 0)
            --last;
        for (size_t i = 1; i < last; ++i)
            if (r.connect(ns, ns.terminals[i], targets, tree))
                tree.push_back(ns.terminals[i]);
    }
    r.gcellEdges();
}
