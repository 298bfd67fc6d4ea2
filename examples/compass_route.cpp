// Routes a generated design globally and then whole, and prints both reports.
//
//   compass_route [nets] [threads]
//
// The design (examples/compass_design.h) has rows of standard cells, one
// macro, four routing layers with TRACK properties and vias between them,
// and about `nets` nets (default 300). The global router's own report comes
// first; then the routing request routes the design again, globally and in
// detail, and prints its record (rtReportFlow). Verbose router messages are
// on unless TORVO_ROUTE_VERBOSE is set otherwise.

#include <cstdio>
#include <cstdlib>

#include "compass_design.h"
#include "example_Main.h"
#include "grRoute.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtRouteDesign.h"

namespace {

// Half the tracks of M1 and M2 kept for the cells' own wiring (the defaults
// keep 90 and 80 per cent), and via pads not counted against the layers a
// via crosses.
void exampleGlobalOptions(grRouteOptions& o, int threads)
{
    o.m_threads = threads;
    o.m_layerFeedbackRounds = 1;
    o.m_wholeNetRounds = 1;
    o.m_layerReserve = {0.5, 0.5};
    o.m_viaPadScale = 0.0;
}

int run(cdb::library* lib, int nets, int threads)
{
    cdb::cellView* top = compassExample::buildDesign(lib, nets, 1);
    compassExample::cutsAndVias(lib, 4);
    grRoute router(top);
    router.m_tracksPerGcellX = router.m_tracksPerGcellY = 10;
    exampleGlobalOptions(router.m_options, threads);
    const bool ok = router.route();
    std::printf("Global route of %d nets on %u x %u gcells: %s; overflow %d tracks on %d edges, %d on layers; "
                "wire length %.1f um, %d vias\n",
                router.m_netsRouted, router.m_gcellsX, router.m_gcellsY, ok ? "complete" : "failed",
                router.m_totalOverflow, router.m_overflowedEdges, router.m_layerOverflow,
                double(router.m_wireLength) / top->m_dbuPerUU, router.m_viaCount);
    if (!ok)
        return 1;

    rtFlowOptions options;
    options.gcellTracksX = 10;
    exampleGlobalOptions(options.globalOptions, threads);
    options.detailRoute = true;
    options.detailOptions.threads = threads > 0 ? threads : rtDefaultThreads();
    options.markUnroutedPins = true;
    options.markViolations = true;
    options.listFailedNets = true;
    rtFlowResult result;
    const bool routed = rtRouteDesign(top, options, result);
    rtReportFlow(result, top->m_dbuPerUU);
    return routed ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int nets = argc > 1 ? std::atoi(argv[1]) : 300;
    const int threads = argc > 2 ? std::atoi(argv[2]) : 0;
    if (nets < 1 || nets > 1000000 || threads < 0) {
        std::fprintf(stderr, "usage: compass_route [nets 1..1000000] [threads]\n");
        return 2;
    }
    setenv("TORVO_ROUTE_VERBOSE", "1", 0);
    return example::runInLibrary(argc, argv, "compass_route",
                                 [&](cdb::library* lib) { return run(lib, nets, threads); });
}
