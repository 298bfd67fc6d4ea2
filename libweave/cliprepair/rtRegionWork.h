#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtDetailRouter.h"
#include "rtMarker.h"

// The working record of one clip job's region work, shared by its steps: the
// job, its region, how it routes (routes per net of the route-and-check
// queue, soft rounds), the search budget and the phase counters. Lives on the
// job's thread for one call of regionWork.
struct rtRegionWork {
    rtDetailRouter& r;
    rtDetailRouter::ClipJob& job;
    rtDetailRouter::Region& R;
    bool rules = false;
    // Search-and-repair style in a clip pass with rules; an early pass; a late pass.
    bool tr = false;
    bool early = false;
    bool late = false;
    // Routes per net of the queue (0: no queue) and soft clash rounds.
    int routes = 0;
    int softRounds = 0;
    bool queueRuns = false;
    bool queueRan = false;
    // The search budget, when it applies, and the thread's step count when
    // the job began routing.
    bool budgetOn = false;
    int64_t budget = 0;
    int64_t stepsBase = 0;
    // The phase whose connections and steps are being counted.
    int phase = 0;
    int64_t phaseSteps0 = 0;
    // Per job net: the routes the queue or the repair gave it.
    std::vector<int> routeCount;
    size_t count = 0;
    size_t asked = 0;
    // The job's box holds the debug point.
    bool debug = false;

    rtRegionWork(rtDetailRouter& router, rtDetailRouter::ClipJob& j, rtDetailRouter::Region& region)
        : r(router), job(j), R(region)
    {
    }
    rtDetailRouter::NetState& state(size_t i) { return r.regionNetW(i); }
    bool held(size_t i) const { return i < R.held.size() && R.held[i]; }
    // False once the budget ran out (counting the stop once).
    bool budgetOk();
    // Reconnects job net i, counted in the current phase.
    void reconnect(size_t i);
    // Closes the current phase's step count and opens phase p.
    void enterPhase(int p);
    // Multiplies every soft box's weight by the decay; with a floor above
    // 0, boxes that fall below it go.
    void decaySoftBoxes(double floor);
};

// The routing steps of the region work, in their order.
void rtRegionFirstRouting(rtRegionWork& w);
void rtRegionQueue(rtRegionWork& w);
void rtRegionRetries(rtRegionWork& w);
void rtRegionNeighbours(rtRegionWork& w);
void rtRegionSoftRounds(rtRegionWork& w);
void rtRegionFinalClashes(rtRegionWork& w);
void rtRegionRepair(rtRegionWork& w);

// The debug lines of a job whose box holds the debug point, on standard
// error: the markers before with the worker's own count of the unchanged
// job (before anything is cut); the job's wire in the zone, nets, markers
// before and pieces at the start; one of the queue's first routes (route
// counts them from 1) with its check's markers; and the vias and wire in
// the zone per net before and after.
void rtRegionDebugBefore(const rtDetailRouter& r, const rtDetailRouter::ClipJob& job,
                         const std::vector<rtMarker>& before);
void rtRegionDebugStart(rtRegionWork& w, const std::vector<rtMarker>& before);
void rtRegionDebugRoute(rtRegionWork& w, int64_t route, size_t n, const std::vector<rtMarker>& markers);
void rtRegionDebugEnd(rtRegionWork& w);

// The requeue of the route-and-check queue after net n's check. Per marker:
// its job nets (rtMarkerJobNets) and, parallel to them, whether a net has a
// flagged old shape at the marker (which keeps it from being listed as one
// of the marker's other nets). again receives the nets to route again, each
// once, in the order found; checks the nets that get check-only entries.
struct rtRequeueMarker {
    std::vector<size_t> jobNets;
    std::vector<uint8_t> flagged;
};
struct rtRequeueRules {
    size_t n = 0;
    int routes = 0;
    bool tr = false;
    bool recheckOthers = false;
    bool ownFirst = false;
    // The entry was a check only: it may send nets to be routed again, but
    // no net to another check.
    bool checkOnly = false;
};
void rtQueueRequeue(const rtRequeueRules& rules, const std::vector<int>& routeCount, const std::vector<uint8_t>& held,
                    const std::vector<rtRequeueMarker>& markers, std::vector<size_t>& again,
                    std::vector<size_t>& checks);

// The queue's order by pin crowding: per net its points; key (points of the
// pool inside the net's points' bounding box, that box's area, the net's
// index), a net without points last-but-one by crowding 99999 and area 0.
std::vector<size_t> rtQueueCrowdingOrder(const std::vector<size_t>& positions,
                                         const std::vector<std::vector<cdb::Point>>& points,
                                         const std::vector<size_t>& netIndex);

// The job net positions whose net is one of the marker's nets, in the order
// of the marker's nets, then of the positions; each once.
std::vector<size_t> rtMarkerJobNets(const rtDetailRouter& r, const rtDetailRouter::ClipJob& job, const rtMarker& m);
