#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db_Net.h"
#include "db_Path.h"
#include "db_PathStyle.h"
#include "db_Techfile.h"
#include "grRoute.h"
#include "rtFlowOptions.h"
#include "rtFlowResult.h"
#include "rtRouteDesign.h"
#include "rt_detaildesign.h"
#include "../libvault/db_testlog.h"

namespace {

// A whole number given to a field of any integer type, saturated to it, so
// that a hostile value stays hostile in a narrow field.
template <class T>
void setSaturated(T& field, int64_t v)
{
    field = T(std::clamp<int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

// One numeric field of the request's options: its name as the host writes
// it and its setter.
struct FlowField {
    const char* name;
    void (*whole)(rtFlowOptions&, int64_t);
    void (*real)(rtFlowOptions&, double);
};

#define FLOW_WHOLE(f) FlowField{#f, [](rtFlowOptions& o, int64_t v) { setSaturated(o.f, v); }, nullptr}
#define FLOW_REAL(f) FlowField{#f, nullptr, [](rtFlowOptions& o, double v) { o.f = v; }}
// Every number of the flow's options, of the detail router's and of its
// search costs, in declaration order.
const FlowField kFlowFields[] = {
    FLOW_WHOLE(gcellTracksX), FLOW_WHOLE(gcellTracksY), FLOW_WHOLE(maxLayers), FLOW_WHOLE(feedbackPasses),
    FLOW_REAL(derateFactor), FLOW_REAL(viaCrowding), FLOW_WHOLE(padMargin), FLOW_WHOLE(wholeNetRounds),
    FLOW_WHOLE(mode), FLOW_REAL(detailOptions.costs.wrongWay), FLOW_REAL(detailOptions.costs.viaCost),
    FLOW_REAL(detailOptions.costs.heuristicWeight), FLOW_WHOLE(detailOptions.costs.targetBoxLimit),
    FLOW_REAL(detailOptions.costs.outsideGuide), FLOW_REAL(detailOptions.costs.overPin),
    FLOW_REAL(detailOptions.costs.endOfLine), FLOW_REAL(detailOptions.costs.spacingTable),
    FLOW_REAL(detailOptions.costs.viaPadTable), FLOW_REAL(detailOptions.costs.softPad),
    FLOW_REAL(detailOptions.costs.ownGap), FLOW_REAL(detailOptions.costs.ownNear),
    FLOW_REAL(detailOptions.costs.viaCutSpacing), FLOW_WHOLE(detailOptions.halo),
    FLOW_WHOLE(detailOptions.layersAbove), FLOW_WHOLE(detailOptions.shortSpan), FLOW_WHOLE(detailOptions.wideHalo),
    FLOW_WHOLE(detailOptions.passParam), FLOW_WHOLE(detailOptions.victimMin), FLOW_WHOLE(detailOptions.victimMax),
    FLOW_WHOLE(detailOptions.searchInt64), FLOW_WHOLE(detailOptions.accessParam),
    FLOW_WHOLE(detailOptions.ripupPasses), FLOW_WHOLE(detailOptions.ripupParamA),
    FLOW_WHOLE(detailOptions.ripupParamB), FLOW_REAL(detailOptions.ripupSeconds),
    FLOW_WHOLE(detailOptions.ripupParamC), FLOW_WHOLE(detailOptions.ripupParamD),
    FLOW_WHOLE(detailOptions.guidePitches), FLOW_WHOLE(detailOptions.taMinRun), FLOW_WHOLE(detailOptions.taSplitRun),
    FLOW_WHOLE(detailOptions.taParamB), FLOW_WHOLE(detailOptions.taRounds), FLOW_WHOLE(detailOptions.taGroupTracks),
    FLOW_REAL(detailOptions.taOverlapCost), FLOW_WHOLE(detailOptions.threads),
    FLOW_WHOLE(detailOptions.queueCommitBatch), FLOW_WHOLE(detailOptions.queueWindow),
    FLOW_WHOLE(detailOptions.queueReserve), FLOW_WHOLE(detailOptions.stepClasses),
    FLOW_WHOLE(detailOptions.stepPinLimit), FLOW_WHOLE(detailOptions.bigNetGcells),
    FLOW_WHOLE(detailOptions.longNetGcells), FLOW_WHOLE(detailOptions.longNetPins),
    FLOW_WHOLE(detailOptions.nodeLimit), FLOW_WHOLE(detailOptions.nodeLimit2), FLOW_WHOLE(detailOptions.clipParamA),
    FLOW_REAL(detailOptions.clipRatio), FLOW_REAL(detailOptions.clipWeightBase), FLOW_WHOLE(detailOptions.clipParamB),
    FLOW_WHOLE(detailOptions.clipParamC), FLOW_WHOLE(detailOptions.retryPolicy),
    FLOW_WHOLE(detailOptions.nodeLimitClip), FLOW_WHOLE(detailOptions.clipInt64), FLOW_WHOLE(detailOptions.keepScore),
    FLOW_WHOLE(detailOptions.clipParamD), FLOW_WHOLE(detailOptions.clipParamE), FLOW_WHOLE(detailOptions.passFrom),
    FLOW_WHOLE(detailOptions.shortWeight), FLOW_WHOLE(detailOptions.reservations),
    FLOW_WHOLE(detailOptions.regionNetsParam), FLOW_WHOLE(detailOptions.clipParamF),
    FLOW_WHOLE(detailOptions.clipParamG), FLOW_WHOLE(detailOptions.searchModeA),
    FLOW_WHOLE(detailOptions.storeCheckMargin), FLOW_REAL(detailOptions.firstPassMarkerLimit),
    FLOW_WHOLE(detailOptions.gapClipParam), FLOW_REAL(detailOptions.secondsLimit),
    FLOW_REAL(detailOptions.flowSeconds), FLOW_WHOLE(detailOptions.flowModeA), FLOW_WHOLE(detailOptions.clipModeA),
    FLOW_WHOLE(detailOptions.clipModeB), FLOW_WHOLE(detailOptions.clipModeC), FLOW_REAL(detailOptions.longHeuristic),
    FLOW_WHOLE(detailOptions.searchParamA), FLOW_WHOLE(detailOptions.clipParamH),
    FLOW_WHOLE(detailOptions.clipParamI), FLOW_WHOLE(detailOptions.clipParamJ),
    FLOW_WHOLE(detailOptions.clipNodeBudget), FLOW_WHOLE(detailOptions.clipParamK),
    FLOW_WHOLE(detailOptions.lastPassValue), FLOW_WHOLE(detailOptions.batchLayerA),
    FLOW_WHOLE(detailOptions.pitchLayer), FLOW_WHOLE(detailOptions.storeCheckMode),
    FLOW_WHOLE(detailOptions.bpReserveParam), FLOW_REAL(detailOptions.clipCostA),
    FLOW_WHOLE(detailOptions.clipParamL), FLOW_WHOLE(detailOptions.clipParamM), FLOW_WHOLE(detailOptions.spanDivisor),
    FLOW_REAL(detailOptions.spanCap), FLOW_WHOLE(detailOptions.unlockSearch), FLOW_WHOLE(detailOptions.flowParamA),
    FLOW_WHOLE(detailOptions.flowParamB), FLOW_WHOLE(detailOptions.fastParamA),
    FLOW_WHOLE(detailOptions.clipQueueParam), FLOW_WHOLE(detailOptions.splitParam),
    FLOW_WHOLE(detailOptions.reconnectParam), FLOW_WHOLE(detailOptions.clipParamN),
    FLOW_WHOLE(detailOptions.flowParamC), FLOW_WHOLE(detailOptions.storeCellGcells),
    FLOW_WHOLE(detailOptions.clipRoutes), FLOW_WHOLE(detailOptions.clipRoutesParam),
    FLOW_WHOLE(detailOptions.clipSize), FLOW_WHOLE(detailOptions.clipFirstParam),
    FLOW_WHOLE(detailOptions.bpParams[0]), FLOW_WHOLE(detailOptions.bpParams[1]),
    FLOW_WHOLE(detailOptions.bpParams[2]), FLOW_WHOLE(detailOptions.bpParams[3]), FLOW_REAL(detailOptions.flowCostA),
    FLOW_REAL(detailOptions.passSoftWeight), FLOW_REAL(detailOptions.attemptFactor),
    FLOW_WHOLE(detailOptions.flowParamE), FLOW_REAL(detailOptions.softCost), FLOW_REAL(detailOptions.historyFactor),
    FLOW_WHOLE(detailOptions.clashPinLimit), FLOW_REAL(detailOptions.flowCostB), FLOW_REAL(detailOptions.historyCost),
    FLOW_WHOLE(detailOptions.flowParamG), FLOW_WHOLE(detailOptions.flowParamH), FLOW_WHOLE(detailOptions.flowParamI),
    FLOW_WHOLE(detailOptions.flowParamJ), FLOW_WHOLE(detailOptions.flowParamK), FLOW_WHOLE(detailOptions.flowParamL),
    FLOW_REAL(detailOptions.flowCostsC[0]), FLOW_REAL(detailOptions.flowCostsC[1]),
    FLOW_WHOLE(detailOptions.flowParamM), FLOW_WHOLE(detailOptions.flowParamN), FLOW_WHOLE(detailOptions.flowParamO),
    FLOW_WHOLE(detailOptions.regionNetsLimit), FLOW_WHOLE(detailOptions.flowParamP),
    FLOW_WHOLE(detailOptions.searchParamB), FLOW_WHOLE(detailOptions.haloOverride),
    FLOW_WHOLE(detailOptions.clipParamO), FLOW_REAL(detailOptions.regionCost), FLOW_REAL(detailOptions.regionCostB),
    FLOW_WHOLE(detailOptions.clipParamP), FLOW_WHOLE(detailOptions.clipParamQ), FLOW_REAL(detailOptions.clipCostB),
    FLOW_REAL(detailOptions.conflictCost), FLOW_REAL(detailOptions.eolCost), FLOW_WHOLE(detailOptions.tableBlocking),
    FLOW_WHOLE(detailOptions.tableRetry), FLOW_WHOLE(detailOptions.searchParamC),
    FLOW_WHOLE(detailOptions.flowParamQ), FLOW_WHOLE(detailOptions.flowParamR),
    FLOW_WHOLE(detailOptions.repairTryLimit), FLOW_REAL(detailOptions.historyDecay),
    FLOW_WHOLE(detailOptions.slowNets), FLOW_WHOLE(detailOptions.bpOtherLayers),
};
#undef FLOW_WHOLE
#undef FLOW_REAL

const FlowField& flowField(const std::string& name)
{
    for (const FlowField& f : kFlowFields)
        if (name == f.name)
            return f;
    ADD_FAILURE() << "no field " << name;
    return kFlowFields[0];
}

std::string errorLines()
{
    std::string out;
    for (const std::string& l : messageLog::lines())
        if (l.rfind("# ERROR: ", 0) == 0)
            out += l;
    return out;
}

// A small generated design with one wire on an ordinary net, which a request
// that goes past its checks with deleteExisting deletes.
struct FlowCheckRig {
    rtDetailDesign d;
    cdb::net* net = nullptr;
    cdb::path* wire = nullptr;

    explicit FlowCheckRig(const char* name)
    {
        rtDetailDesignSpec spec;
        spec.nets = 8;
        spec.route = false;
        rtMakeDetailDesign(d, name, spec);
        net = d.top->dbCreateNet("keptWire");
        cdb::Point pts[2] = {cdb::Point(1000, 1000), cdb::Point(3000, 1000)};
        wire = d.top->dbCreatePath(pts, 2, d.tech.m_layers[1].m_num, 100, PATH_FLUSH, 0, 0);
        wire->setNet(net, false);
    }
    rtFlowOptions options() const
    {
        rtFlowOptions o;
        o.gcellTracksX = 10;
        o.detailRoute = true;
        o.deleteExisting = true;
        o.detailOptions.profile = false;
        o.detailOptions.threads = 2;
        return o;
    }
    // A request refused before it changed anything: false, keep cleared, the
    // result reset but for the refusal, which names what, and the wire kept.
    void expectRefused(const rtFlowOptions& o, const std::string& what)
    {
        SCOPED_TRACE(what);
        messageLog log;
        rtFlowResult r;
        grRoute* kept = reinterpret_cast<grRoute*>(this);
        EXPECT_FALSE(rtRouteDesign(d.top, o, r, &kept));
        EXPECT_EQ(kept, nullptr);
        EXPECT_EQ(r.refusal.rfind("Route: " + what, 0), 0u) << r.refusal;
        // The global router names its own option on a line before.
        EXPECT_NE(errorLines().find("# ERROR: " + r.refusal), std::string::npos) << errorLines();
        EXPECT_FALSE(r.globalRouted);
        EXPECT_EQ(r.globalStats.m_netsRouted, 0);
        EXPECT_EQ(r.deletedObjects, 0);
        EXPECT_EQ(wire->getNet(), net);
    }
};

} // namespace

// Every number of the options outside its range is refused by name before
// anything is deleted or routed: costs that are not finite or below zero,
// counts past what a run can use, thread counts past the machine's.
TEST(rtFlowOptionsCheck, everyNumberOutOfRangeIsRefusedByName)
{
    FlowCheckRig rig("rtFlowOptionsCheckHostile");
    const int64_t wholes[] = {INT_MIN, -2, INT_MAX};
    const double reals[] = {std::nan(""), INFINITY, -INFINITY, DBL_MAX, -DBL_MAX, -1.0};
    for (const FlowField& f : kFlowFields) {
        if (f.whole)
            for (int64_t v : wholes) {
                rtFlowOptions o = rig.options();
                f.whole(o, v);
                rig.expectRefused(o, std::string("option ") + f.name + " is ");
            }
        else
            for (double v : reals) {
                rtFlowOptions o = rig.options();
                f.real(o, v);
                rig.expectRefused(o, std::string("option ") + f.name + " is ");
            }
    }
    // Values named in reports of runs that hung or ran out of memory.
    const struct {
        const char* name;
        int64_t value;
    } named[] = {{"detailOptions.threads", 1000000}, {"detailOptions.halo", INT_MIN},
                 {"detailOptions.taRounds", INT_MAX}, {"gcellTracksX", 0}};
    for (const auto& n : named) {
        rtFlowOptions o = rig.options();
        flowField(n.name).whole(o, n.value);
        rig.expectRefused(o, std::string("option ") + n.name + " is " + std::to_string(n.value) + ", outside");
    }
    // Files that cannot be read are refused before the existing routing goes.
    {
        rtFlowOptions g = rig.options();
        g.guideFile = "/nonexistent/route.guide";
        rig.expectRefused(g, "option guideFile names /nonexistent/route.guide, which cannot be read");
        g.guideFile = testing::TempDir();
        rig.expectRefused(g, "option guideFile names " + g.guideFile + ", which cannot be read: it is a directory");
        rtFlowOptions c = rig.options();
        c.detailOptions.checkpointLoad = "/nonexistent/first.pctr";
        rig.expectRefused(c, "option detailOptions.checkpointLoad names /nonexistent/first.pctr");
        // A checkpoint is read whole: a device or a pipe opens, but is
        // refused before the routing goes too.
        const std::string fifo = testing::TempDir() + "rtFlowOptionsCheck.fifo";
        ::unlink(fifo.c_str());
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        for (const std::string& path : {std::string("/dev/urandom"), fifo}) {
            c.detailOptions.checkpointLoad = path;
            rig.expectRefused(c, "option detailOptions.checkpointLoad names " + path +
                                     ", which cannot be read: it is not a regular file");
        }
        ::unlink(fifo.c_str());
    }
    // A value-initialised record is refused with the settings that would give it a grid.
    {
        messageLog log;
        rtFlowResult r;
        EXPECT_FALSE(rtRouteDesign(rig.d.top, rtFlowOptions{}, r));
        EXPECT_NE(r.refusal.find("option gcellTracksX is 0"), std::string::npos) << r.refusal;
        EXPECT_NE(r.refusal.find("useGcellGrid"), std::string::npos) << r.refusal;
    }
    // The global router's own options are checked before anything changes too.
    rtFlowOptions o = rig.options();
    o.globalOptions.m_viaCost = -1.0;
    rig.expectRefused(o, "option globalOptions");
}

// Values with a meaning of their own (-1 none or automatic, 0 off) stay in
// range, and the defaults route the design.
TEST(rtFlowOptionsCheck, defaultsAndSpecialValuesRoute)
{
    FlowCheckRig rig("rtFlowOptionsCheckValid");
    const struct {
        const char* name;
        int64_t value;
    } special[] = {{"gcellTracksY", -1}, {"feedbackPasses", -1}, {"detailOptions.guidePitches", -1},
                   {"detailOptions.threads", 0}, {"detailOptions.clipModeB", -1}, {"detailOptions.flowParamG", -1}};
    messageLog quiet;
    for (const auto& s : special) {
        rtFlowOptions o = rig.options();
        o.detailRoute = false;
        o.deleteExisting = false;
        flowField(s.name).whole(o, s.value);
        rtFlowResult r;
        EXPECT_TRUE(rtRouteDesign(rig.d.top, o, r)) << s.name;
        EXPECT_EQ(r.refusal, "") << s.name;
    }
    rtFlowResult r;
    EXPECT_TRUE(rtRouteDesign(rig.d.top, rig.options(), r));
    EXPECT_TRUE(r.detailRouted);
    EXPECT_EQ(r.refusal, "");
}

// A technology rule past what coordinates hold (a spacing of 2^29 made the
// detail route run for minutes) is refused naming the layer and the rule.
TEST(rtFlowOptionsCheck, technologyRulePastTheCoordinatesIsRefused)
{
    FlowCheckRig rig("rtFlowOptionsCheckTech");
    const rtLayer& layer = rig.d.tech.m_layers[0];
    rig.d.lib->tech()->setLayerSpacing(layer.m_num, 1 << 29);
    rig.expectRefused(rig.options(),
                      "the technology's layer " + layer.m_name + ": spacing is 536870912, outside the range 0 to");
}
