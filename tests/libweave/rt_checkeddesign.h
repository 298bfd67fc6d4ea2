#pragma once

// A generated design routed net by net by the detail router, minimum areas
// raised to three pitch squares so that short stubs fail them, shorts and
// spacing checked: a router with markers for the repair passes' tests.

#include <memory>

#include "rtDetailRouter.h"
#include "rt_detaildesign.h"
#include "rt_detailroute.h"
#include "../libvault/db_testlog.h"

struct rtCheckedDesign {
    rtDetailDesign d;
    std::unique_ptr<rtDetailRouter> r;

    rtCheckedDesign(const char* prefix, unsigned seed, int nets, int threads)
    {
        rtDetailDesignSpec spec;
        spec.nets = nets;
        spec.seed = seed;
        messageLog quiet;
        rtMakeDetailDesign(d, rtRoutedLibName(prefix).c_str(), spec);
        r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
        r->m_options.profile = false;
        r->m_options.threads = threads;
        r->m_options.checkShortsAndSpacing = true;
        rtRouteAllNets(*r, d.tech, 3.0);
        r->gcellEdges();
        r->runChecks(false);
    }
};
