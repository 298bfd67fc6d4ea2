#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "db_CellView.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "rtDetailRouter.h"
#include "rt_detaildesign.h"
#include "../libvault/db_testlog.h"

namespace {

// The figures on the design's nets.
size_t figuresOnNets(cdb::cellView* view)
{
    size_t n = 0;
    cdb::dbNameForEach(view->netTable(), [&n](cdb::net* net) {
        if (net && net->shapes())
            for (cdb::dbObj* obj : *net->shapes())
                n += obj ? 1 : 0;
    });
    return n;
}

} // namespace

// A host that builds the detail router itself gets the same refusal as the
// routing request, before the router touches the design: an option outside
// its range (a negative via cost or a heuristic weight that is not a number
// made the search run for minutes) or a technology rule past what the
// coordinates hold.
TEST(rtDetailRouterOptionsCheck, routeRefusesBeforeAnyWork)
{
    messageLog quiet;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 8;
    rtMakeDetailDesign(d, "rtDetailRouterOptionsCheck", spec);
    const size_t figures = figuresOnNets(d.top);
    const std::string layer = d.tech.m_layers[0].m_name;
    const struct {
        const char* what;
        std::function<void(rtDetailRouterOptions&, rtTech&)> change;
        std::string message;
    } cases[] = {
        {"negative via cost", [](rtDetailRouterOptions& o, rtTech&) { o.costs.viaCost = -1.0; },
         "option costs.viaCost is -1, outside the range 0 to 1e+06"},
        {"heuristic weight not a number", [](rtDetailRouterOptions& o, rtTech&) { o.costs.heuristicWeight = NAN; },
         "option costs.heuristicWeight is not a finite number"},
        {"wide halo past the coordinates", [](rtDetailRouterOptions& o, rtTech&) { o.wideHalo = 1 << 30; },
         "option wideHalo is 1073741824, outside the range 0 to 256"},
        {"spacing of 2^29", [](rtDetailRouterOptions&, rtTech& t) { t.m_layers[0].m_spacing = 1 << 29; },
         "layer " + layer + ": spacing is 536870912, outside the range 0 to 1048576"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const rtTech kept = d.tech;
        rtDetailRouter router(d.top, d.tech, &d.routeDb);
        router.m_options.profile = false;
        c.change(router.m_options, d.tech);
        messageLog log;
        EXPECT_FALSE(router.route());
        d.tech = kept;
        EXPECT_EQ(log.all(), "# ERROR: Detail route: " + c.message + "\n");
        EXPECT_EQ(figuresOnNets(d.top), figures);
    }
}
