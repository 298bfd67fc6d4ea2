// A generated design and its router, set up as the routing flow does before
// the first pass (track assignment committed), with a done list for it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "rtDetailRouter.h"
#include "rtFixedShapes.h"
#include "rt_detaildesign.h"
#include "test_Name.h"

struct BatchRig {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;
    std::vector<unsigned char> done;

    BatchRig(int netCount, unsigned seed, int threads, bool ordered)
    {
        static std::atomic<int> s_count{0};
        rtDetailDesignSpec spec;
        spec.nets = netCount;
        spec.seed = seed;
        rtMakeDetailDesign(d, testName("rtBatchRig", ++s_count).c_str(), spec);
        r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = threads;
        r->m_options.orderedJobs = ordered;
        r->setup();
        r->m_fixed = std::make_unique<rtFixedShapes>(d.top, d.tech);
        r->m_firstPass = true;
        r->trackAssign();
        r->taCommit();
        done.assign(r->m_nets.size(), 0);
    }
    void run(const std::function<bool(size_t)>& progress = [](size_t) { return true; })
    {
        r->routeBatches(done, progress);
    }
};

