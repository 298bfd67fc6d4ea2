#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "db_Registry.h"
#include "grGraph.h"
#include "grMessages.h"
#include "grRoute.h"

using Clock = std::chrono::steady_clock;

// The stages of one run with the time each took since the one before.
class grStageClock {
public:
    explicit grStageClock(Clock::time_point start) : m_start(start), m_last(start) {}
    void stage(const char* name)
    {
        const Clock::time_point now = Clock::now();
        m_stages.emplace_back(name, seconds(m_last, now));
        m_last = now;
    }
    double elapsed() const { return seconds(m_start, Clock::now()); }
    std::string list() const
    {
        std::string text;
        char item[96];
        for (size_t i = 0; i < m_stages.size(); ++i) {
            std::snprintf(item, sizeof item, "%s%s %.3f s", i == 0 ? "" : ", ", m_stages[i].first, m_stages[i].second);
            text += item;
        }
        return text;
    }

private:
    static double seconds(Clock::time_point a, Clock::time_point b)
    {
        return double(std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count()) / 1e9;
    }
    Clock::time_point m_start;
    Clock::time_point m_last;
    std::vector<std::pair<const char*, double>> m_stages;
};

bool grRoute::progressAt(const char* stage)
{
    if (m_cancelled)
        return false;
    if (!m_options.m_progress)
        return true;
    m_lastTick = Clock::now();
    return report(stage, 0, 1);
}

bool grRoute::optionsValid(const grRouteOptions& o)
{
    // Costs and weights up to a million; factors on capacity up to a
    // thousand (with the track bound, a layer's capacity stays inside an int
    // before the edge sums it); none below zero but the cost weight, which
    // is off at zero or less.
    struct Range {
        const char* name;
        double value;
        double lo;
        double hi;
    };
    constexpr double kCost = 1e6, kFactor = 1e3;
    const Range values[] = {
        {"m_bendCost", o.m_bendCost, 0, kCost},
        {"m_historyIncrement", o.m_historyIncrement, 0, kCost},
        {"m_penaltyGrowth", o.m_penaltyGrowth, 0, kCost},
        {"m_viaCost", o.m_viaCost, 0, kCost},
        {"m_overflowWeight", o.m_overflowWeight, 0, kCost},
        {"m_layerDistanceWeight", o.m_layerDistanceWeight, 0, kCost},
        {"m_congestionRatioWeight", o.m_congestionRatioWeight, 0, kCost},
        {"m_capacityScale", o.m_capacityScale, 0, kFactor},
        {"m_borderFactor", o.m_borderFactor, 0, kFactor},
        {"m_viaPadScale", o.m_viaPadScale, 0, kFactor},
        {"m_costWeight", o.m_costWeight, -kCost, kCost},
    };
    const auto check = [](const std::string& name, double v, double lo, double hi) {
        if (!std::isfinite(v)) {
            db::errorNoPrompt("Global route: option %s is not a finite number\n", name.c_str());
            return false;
        }
        if (v < lo || v > hi) {
            db::errorNoPrompt("Global route: option %s is %g, outside the range %g to %g\n", name.c_str(), v, lo, hi);
            return false;
        }
        return true;
    };
    for (const Range& r : values)
        if (!check(r.name, r.value, r.lo, r.hi))
            return false;
    for (size_t i = 0; i < o.m_derates.size(); ++i)
        if (!check("m_derates[" + std::to_string(i) + "].m_factor", o.m_derates[i].m_factor, 0, kFactor))
            return false;
    for (size_t i = 0; i < o.m_layerReserve.size(); ++i)
        if (!std::isfinite(o.m_layerReserve[i])) {
            db::errorNoPrompt("Global route: option m_layerReserve[%zu] is not a finite number\n", i);
            return false;
        }
    return true;
}

// Blockage tables of all layers: boundaries along each layer times its
// tracks, in bytes.
bool grRoute::blockageFits() const
{
    uint64_t bytes = 0;
    for (unsigned l = 0; l < m_numLayers && l < m_layerInfo.size(); ++l) {
        const uint64_t along = m_layerTable[l].m_vertical ? m_gcellsY : m_gcellsX;
        bytes += (along > 0 ? along - 1 : 0) * uint64_t(m_layerInfo[l].m_tracks.size());
    }
    if (bytes <= kMaxBlockageBytes)
        return true;
    db::errorNoPrompt("Global route: the track blockage tables would take %llu bytes, more than the %llu the router "
                      "takes; use larger gcells or check the layers' pitches\n",
                      (unsigned long long)bytes, (unsigned long long)kMaxBlockageBytes);
    return false;
}

bool grRoute::route()
{
    grInfo("%s\n", passName(m_options).c_str());
    // Refused before anything changes: what no run can use.
    if (!optionsValid(m_options))
        return false;
    if (m_tracksPerGcellX < 0 || m_tracksPerGcellY < 0 ||
        (!m_useDefGcellGrid && (m_tracksPerGcellX == 0 || m_tracksPerGcellY == 0))) {
        db::errorNoPrompt("Global route: tracks per gcell must be > 0\n");
        return false;
    }
    static_cast<grRouteStats&>(*this) = grRouteStats();
    m_routeCompleted = false;
    grStageClock clock(Clock::now());
    if (!progressAt("Global route set-up"))
        return false;
    // From here a failure leaves no graph: layers and grid of this run would
    // not match the graph of an earlier one.
    const auto fail = [this] {
        delete m_graph;
        m_graph = nullptr;
        return false;
    };
    if (!getLayerInfo())
        return fail();
    setCellSize();
    if (m_gcellWidth <= 0 || m_gcellHeight <= 0) {
        db::errorNoPrompt("Global route: tracks per gcell must be > 0\n");
        return fail();
    }
    createGraph();
    if (!m_graph)
        return fail();
    if (!blockageFits())
        return fail();
    const size_t n = getNetStats();
    if (m_cancelled)
        return fail();
    m_graph->setNumNets(n);
    grNote("Gcell width = %d, height = %d\n", m_gcellWidth, m_gcellHeight);
    clock.stage("setup");

    if (!progressAt("Capacity"))
        return false;
    computeCapacity();
    clock.stage("capacity");

    if (!progressAt("Nets"))
        return false;
    buildData();
    if (m_cancelled)
        return false;
    if (m_options.m_localDemand)
        applyLocalDemand();
    clock.stage("nets");

    createSegments();
    clock.stage("Steiner trees");
    if (m_cancelled)
        return false;
    initialRoute();
    if (m_cancelled)
        return false;
    int edges = 0, total = 0, peak = 0;
    measure(edges, total, peak);
    m_overflowAfterPattern = total;
    grNote("Pattern routing: %d overflowed edges, total overflow %d, peak %d\n", edges, total, peak);
    clock.stage("pattern routing");
    m_routeCompleted = finish(clock);
    return m_routeCompleted;
}

bool grRoute::routeAgain(const grRouteOptions& options)
{
    if (!m_graph || m_graph->m_nets.empty())
        return false;
    // A cancelled route can leave nets without trees or paths: there would
    // be nothing to reroute, and an empty result would look complete.
    if (!m_routeCompleted) {
        db::errorNoPrompt("Global route: no completed route to route again; run the global route first\n");
        return false;
    }
    if (!optionsValid(options))
        return false;
    m_options = options;
    grInfo("%s\n", passName(m_options).c_str());
    m_graph->m_costWeight = m_options.m_costWeight;
    const grRouteStats kept = *this;
    static_cast<grRouteStats&>(*this) = grRouteStats();
    m_segmentCount = kept.m_segmentCount;
    m_netsRouted = kept.m_netsRouted;
    m_spanningTreeNets = kept.m_spanningTreeNets;
    if (!progressAt("Capacity"))
        return false;
    grStageClock clock(Clock::now());
    const unsigned L = m_graph->m_numLayers;
    for (grNode* nd : m_graph->m_nodes)
        for (grEdge* e : {nd->m_east, nd->m_north}) {
            if (!e)
                continue;
            // The capacity is the layers' sum less the feedback cut, all
            // zero now (set, not subtracted: a saturated sum would not
            // come back to zero).
            e->m_fullCapacity = 0;
            e->m_capacity = 0;
            e->m_feedbackCut = 0;
            for (unsigned l = 0; l < L; ++l) {
                e->m_layerDemand[l] = 0;
                e->m_layerCap[l] = 0;
                e->m_layerCap[L + l] = 0;
            }
        }
    computeCapacity();
    if (m_cancelled)
        return false;
    if (m_options.m_localDemand)
        applyLocalDemand();
    clock.stage("capacity");
    int edges = 0, total = 0, peak = 0;
    measure(edges, total, peak);
    m_overflowAfterPattern = total;
    grNote("%s: %d overflowed edges, total overflow %d, peak %d\n", passName(m_options).c_str(), edges, total, peak);
    return finish(clock);
}

// The passes both entry points share: rip-up and reroute, layers, the
// optional feedback and whole-net passes, the report and the summary.
bool grRoute::finish(grStageClock& clock)
{
    reroute();
    clock.stage("rip-up and reroute");
    if (m_cancelled)
        return false;
    assignLayers();
    clock.stage("layer assignment");
    if (m_cancelled)
        return false;
    if (m_options.m_layerFeedbackRounds >= 1) {
        layerFeedback();
        clock.stage("layer feedback");
        if (m_cancelled)
            return false;
    }
    if (m_options.m_wholeNetRounds >= 1) {
        rerouteNets();
        clock.stage("whole nets rerouted");
        if (m_cancelled)
            return false;
    }
    m_seconds = clock.elapsed();
    reportStatus();
    grNote("%s time %.3f s (%s)\n", passName(m_options).c_str(), m_seconds, clock.list().c_str());
    return true;
}
