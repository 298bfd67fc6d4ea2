// A generated design after the detail router's first pass (the connection
// jobs in batch mode), for the benchmarks of the later passes. The routing
// is made on a fixed thread count so that cases on other counts start alike.
#pragma once

#include <vector>

#include "rtDetailRouter.h"

// Sets the router up on `threads` threads with shorts and spacing checked
// and routes every net; the gcell edges are ready afterwards.
inline void benchFirstPass(rtDetailRouter& r, int threads)
{
    r.m_options.profile = false;
    r.m_options.threads = threads;
    r.m_options.checkShortsAndSpacing = true;
    r.setup();
    std::vector<size_t> all(r.m_nets.size());
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = i;
    std::vector<unsigned char> done(all.size(), 0);
    r.m_batchMode = true;
    r.routeConnOrdered(all, done, [](size_t) { return true; });
    r.m_batchMode = false;
    r.gcellEdges();
}
