// Routes a generated design with the global router and prints its report.
//
//   compass_route [nets] [threads]
//
// The design (examples/compass_design.h) has rows of standard cells, one
// macro, four routing layers with TRACK properties and about `nets` nets
// (default 300). Verbose router messages are on unless TORVO_ROUTE_VERBOSE
// is set otherwise.

#include <cstdio>
#include <cstdlib>

#include "compass_design.h"
#include "example_Main.h"
#include "grRoute.h"

namespace {

int run(cdb::library* lib, int nets, int threads)
{
    cdb::cellView* top = compassExample::buildDesign(lib, nets, 1);
    grRoute router(top);
    router.m_tracksPerGcellX = router.m_tracksPerGcellY = 10;
    router.m_options.m_threads = threads;
    router.m_options.m_layerFeedbackRounds = 1;
    router.m_options.m_wholeNetRounds = 1;
    // Half the tracks of M1 and M2 kept for the cells' own wiring (the
    // defaults keep 90 and 80 per cent), and via pads not counted against
    // the layers a via crosses.
    router.m_options.m_layerReserve = {0.5, 0.5};
    router.m_options.m_viaPadScale = 0.0;
    const bool ok = router.route();
    std::printf("Global route of %d nets on %u x %u gcells: %s; overflow %d tracks on %d edges, %d on layers; "
                "wire length %.1f um, %d vias\n",
                router.m_netsRouted, router.m_gcellsX, router.m_gcellsY, ok ? "complete" : "failed",
                router.m_totalOverflow, router.m_overflowedEdges, router.m_layerOverflow,
                double(router.m_wireLength) / top->m_dbuPerUU, router.m_viaCount);
    return ok ? 0 : 1;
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
