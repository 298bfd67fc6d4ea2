#pragma once

// A generated design with its detail router set up as the routing flow does
// before its first pass (track assignment committed as placeholder pieces)
// and the nets that have terminals routed by ordered connection jobs, but
// for the last `leftTa` of them that have track-assigned pieces: those keep
// their placeholders. For tests that need a router holding real routing.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rt_detaildesign.h"
#include "test_Name.h"

struct rtRoutedRig {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
    std::vector<unsigned char> done;

    rtRoutedRig(int netCount, unsigned seed, const char* prefix, size_t leftTa = 0)
    {
        static std::atomic<int> s_count{0};
        rtDetailDesignSpec spec;
        spec.nets = netCount;
        spec.seed = seed;
        rtMakeDetailDesign(d, testName(prefix, ++s_count).c_str(), spec);
        r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = 2;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        r->trackAssign();
        r->taCommit();
        std::vector<size_t> nets;
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            if (!r->m_nets[i].terminals.empty())
                nets.push_back(i);
        // Leave the last nets with placeholder pieces unrouted.
        for (size_t i = nets.size(); i-- > 0 && leftTa > 0;)
            if (!r->m_nets[nets[i]].pieces.empty()) {
                nets.erase(nets.begin() + long(i));
                --leftTa;
            }
        done.assign(r->m_nets.size(), 0);
        d.top->dbPrepareSearch();
        r->m_batchMode = true;
        r->routeConnOrdered(nets, done, [](size_t) { return true; });
        r->m_batchMode = false;
        r->m_firstPass = false;
    }
};
