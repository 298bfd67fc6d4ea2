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
#include "db_Inst.h"
#include "db_InstPin.h"
#include "db_Pin.h"
#include "db_Shape.h"
#include "rtPinAccess.h"
#include "rtUtils.h"
#include "rt_connectivity.h"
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

// Open when the ports of the net's pins do not all lie in one part of the
// design's metal (the first port on a routing layer of each pin names it).
inline bool rtTrOpenByUnionFind(cdb::cellView* view, const rtTech& tech, const cdb::net* net)
{
    rtNetConnectivity conn(view, tech, net);
    std::vector<std::pair<int, cdb::Point>> probes;
    auto probe = [&](const cdb::pin* p, const cdb::transform* xf) {
        if (!p || !p->ports())
            return;
        for (const cdb::shape* s : *p->ports()) {
            const int z = tech.layerIndex(s->layer());
            if (z < 0)
                continue;
            const cdb::Rect r = xf ? rtPlaceRect(s->bBox(), *xf) : s->bBox();
            probes.emplace_back(z, cdb::Point((r.x1 + r.x2) / 2, (r.y1 + r.y2) / 2));
            return;
        }
    };
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!ip || !ip->masterPin() || !ip->getInst())
                continue;
            if ((ip->m_flags & cdb::instPin::specialBit) && net->isSpecial())
                continue;
            const cdb::transform xf = rtPinAccess::placementOf(ip->getInst());
            probe(ip->masterPin(), &xf);
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins())
            probe(p, nullptr);
    for (size_t i = 1; i < probes.size(); ++i)
        if (!conn.joined(probes[0].first, probes[0].second, probes[i].first, probes[i].second))
            return true;
    return false;
}

