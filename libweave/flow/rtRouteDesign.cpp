/*
 * Takes one routing request from its options to its result. The entry function resets the result,
 * then either calls itself with options for a plain request or makes a request object and runs it.
 * That object refuses unfit input first, then takes out or deletes existing routing, plans
 * globally, lets feedback passes improve the plan and detail routes from it. Captured objects are
 * held outside the view in between and go back unless the detail router adopted them. A step that
 * settles the whole request, by a nested call or a cancel, sets its ended argument, and the
 * remaining steps are skipped.
 */
#include "rtRouteDesign.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <unordered_set>
#include <vector>

#include "db_CellView.h"
#include "db_HSeg.h"
#include "db_NameTable.h"
#include "db_Net.h"
#include "db_Registry.h"
#include "db_VSeg.h"
#include "db_ViaInst.h"
#include "grRoute.h"
#include "rtAdoptedRouting.h"
#include "rtCommitPath.h"
#include "rtDetailRouter.h"
#include "rtFlowBounds.h"
#include "rtFlowGlobalSetup.h"
#include "rtFlowMarkers.h"
#include "rtFlowOptions.h"
#include "rtFlowOptionsCheck.h"
#include "rtFlowResult.h"
#include "rtFlowSupport.h"
#include "rtFlowUnroutable.h"
#include "rtFreeLater.h"
#include "rtMessages.h"
#include "rtRouteDB.h"
#include "rtRouteRequest.h"

namespace {

// The objType values that detach takes off the view. putBack names three of them; a path goes back
// through its default case.
enum CapturedKind { CapturedPath = 8, CapturedVia = 10, CapturedHSeg = 16, CapturedVSeg = 17 };

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// Options for a request made from within another. With the mode, the whole-net rounds and the
// marker limit at zero, the nested request neither redirects itself nor starts over, so the
// recursion ends there. The global router's own rounds are only ever raised: 3 asked for over 1
// set gives 3, 0 asked for leaves the 1.
rtFlowOptions rtRouteRequest::nestedOptions(const rtFlowOptions& options, int rounds)
{
    rtFlowOptions copy = options;
    if (rounds > 0)
        copy.globalOptions.m_wholeNetRounds = std::max(copy.globalOptions.m_wholeNetRounds, rounds);
    copy.detailOptions.firstPassMarkerLimit = 0.0;
    copy.wholeNetRounds = 0;
    copy.mode = 0;
    return copy;
}

// --- captured objects --------------------------------------------------------

rtCapturedObjects::~rtCapturedObjects()
{
    // Also run while a throw unwinds the request: a destructor must not
    // throw on top of it.
    try {
        putBack();
    } catch (...) {
    }
}

// Takes the paths, vias and segments of ordinary nets off the view but keeps the objects, each
// with its net, for putBack. Special nets and special objects stay where they are. An object the
// view does not let go is neither held nor counted.
int rtCapturedObjects::detach()
{
    if (!m_view)
        return 0;
    std::vector<Held> taken;
    cdb::dbNameForEach(m_view->netTable(), [&](cdb::net* net) {
        if (!net || net->isSpecial() || !net->shapes())
            return;
        for (cdb::dbObj* obj : *net->shapes()) {
            if (!obj || obj->isSpecial())
                continue;
            const int type = obj->objType();
            if (type == CapturedPath || type == CapturedVia || type == CapturedHSeg || type == CapturedVSeg)
                taken.push_back(Held{obj, net});
        }
    });
    // Taken off only now: a net's list must not change while it is walked.
    int count = 0;
    for (const Held& h : taken)
        if (m_view->dbDeleteObj(h.obj, false, true)) {
            m_held.push_back(h);
            ++count;
        }
    return count;
}

void rtCapturedObjects::putBack()
{
    // Last first: each goes back to the head of its net's list, so the
    // captured objects regain their order there.
    // Each is off the list before it goes back, so that a failure leaves
    // only the others held; those still go back before the failure travels.
    std::exception_ptr failed;
    while (!m_held.empty()) {
        const Held h = m_held.back();
        m_held.pop_back();
        try {
            switch (h.obj->objType()) {
            case CapturedVia:
                m_view->addViaInst(static_cast<cdb::viaInst*>(h.obj));
                break;
            case CapturedHSeg:
                m_view->addShape(static_cast<cdb::HSeg*>(h.obj));
                break;
            case CapturedVSeg:
                m_view->addShape(static_cast<cdb::VSeg*>(h.obj));
                break;
            default:
                m_view->addShape(static_cast<cdb::shape*>(h.obj));
            }
            // The net is set again only once the object is back in the view.
            h.obj->setNet(h.net, true);
        } catch (...) {
            // Only the first failure is kept for the caller; later ones are dropped so that the
            // loop still empties the list.
            if (!failed)
                failed = std::current_exception();
        }
    }
    if (failed)
        std::rethrow_exception(failed);
}

// Settles what detach took once the router has run: everything goes back, then the originals of
// which the router has its own copies are deleted. With no adopted nets this is a plain putBack.
void rtCapturedObjects::adopted(const std::vector<const cdb::net*>& nets, const rtTech& tech)
{
    // The router made its own copy only of the nets it adopted, and of their
    // wires only those on its layers; the others' objects stay the design's.
    const std::unordered_set<const cdb::net*> taken(nets.begin(), nets.end());
    std::vector<cdb::dbObj*> gone;
    for (const Held& h : m_held) {
        // A via passes the layer test as 0, so its net alone decides. A wire needs a layer the
        // router knows: with 6 layers, an index of -1 or 6 leaves it in the design. The list is
        // gathered before putBack, which empties m_held.
        const int z = h.obj->objType() == CapturedVia ? 0 : tech.layerIndex(h.obj->layer());
        if (taken.count(h.net) && z >= 0 && z < int(tech.m_layers.size()))
            gone.push_back(h.obj);
    }
    // Back in first, so that the view's own deletion lets each go of its
    // net and of any pin it is a port of.
    putBack();
    for (cdb::dbObj* obj : gone)
        m_view->dbDeleteObj(obj, true, true);
}

// --- the request --------------------------------------------------------------

rtRouteRequest::rtRouteRequest(cdb::cellView* view, const rtFlowOptions& options, rtFlowResult& result,
                               grRoute** keep, grRoute* existing)
    : m_view(view), m_options(options), m_result(result), m_keep(keep), m_existing(existing), m_phases(options),
      m_sweep(view), m_captured(view)
{
}

// Valid only while one of the two exists: m_created is empty before the global setup and again
// once it is released or reset.
grRoute& rtRouteRequest::globalRouter() const
{
    return m_existing ? *m_existing : *m_created;
}

bool rtRouteRequest::existingFits()
{
    if (m_existing->m_cellView != m_view) {
        db::error("Route: the existing global route is of another design - run Global Route first\n");
        return false;
    }
    std::unordered_set<const cdb::net*> nets;
    cdb::dbNameForEach(m_view->netTable(), [&nets](cdb::net* n) { nets.insert(n); });
    std::vector<grNetResult> results;
    m_existing->results(results);
    if (results.empty()) {
        db::error("Route: the existing global route has no results - run Global Route first\n");
        return false;
    }
    // Nets are compared by address alone and not read through here, since a net deleted after the
    // global route leaves a pointer that no longer leads to one.
    for (const grNetResult& r : results)
        if (!nets.count(r.m_net)) {
            db::error("Route: the existing global route has nets no longer in the design - run Global Route again\n");
            return false;
        }
    return true;
}

// Settles what becomes of the routing already in the view. Adopted routing handed in by the
// options wins over capturing, so nothing is captured then. Without deletion or capture asked for,
// the view stays as it is.
void rtRouteRequest::existingRouting()
{
    bool captured = false;
    m_adopted = m_options.adopted;
    if (!m_adopted && m_options.captureExisting) {
        auto routing = std::make_shared<rtAdoptedRouting>();
        rtCaptureRouting(m_view, *routing);
        m_adopted = std::move(routing);
        captured = true;
    }
    if (m_adopted)
        rtMsg("Route: the routing of %zu nets taken as the first pass (%d other shapes not)\n", m_adopted->nets.size(),
              int(m_adopted->skipped));
    if (!m_options.deleteExisting && !m_options.captureExisting)
        return;
    m_phases.announcePhase("Deleting the existing routing");
    // What this call captured leaves the view until the detail router has
    // adopted it; the rest of the routing goes only when deletion is asked.
    int count = captured ? m_captured.detach() : 0;
    // Runs after detach, so that captured objects are out of its reach. Capture alone stops at the
    // detach; capture with deletion also clears the rest.
    if (!captured || m_options.deleteExisting)
        count += rtDeleteRouting(m_view, false, m_options.detailOptions.routeSpecialNets, false, false);
    if (m_options.deleteExisting)
        count += m_sweep.sweep();
    m_result.deletedObjects = count;
    rtMsg("Route: deleted %d existing routing objects\n", count);
    if (m_existing && count >= 1)
        rtWarn("Route: the existing global route was planned with the deleted routing in place; run Global Route "
               "again for guides that use the freed tracks\n");
}

bool rtRouteRequest::run()
{
    // Cleared before any check, so that each early return leaves the caller a null pointer rather
    // than an old value.
    if (m_keep)
        *m_keep = nullptr;
    if (!m_view)
        return false;
    if (m_existing && !existingFits())
        return false;

    m_tech.m_maxLayers = m_options.maxLayers;
    m_tech.m_turnVias = m_options.detailRoute && m_options.detailOptions.fastFlow;
    if (!m_tech.build(m_view, true) || m_tech.m_layers.empty()) {
        db::error("Route: no routing layers found in the technology\n");
        return false;
    }
    if (!rtFlowTechFits(m_tech, m_result))
        return false;
    if (!flowDesignBounds(m_view, m_options.detailOptions.routeSpecialNets))
        return false;
    // The first step here that takes routing out of the view. The refusals stand above it, so a
    // request turned down for its technology or bounds keeps its existing routing.
    existingRouting();

    if (m_existing) {
        m_result.existingGlobal = true;
        m_result.globalStats = *m_existing;
    } else {
        m_created = flowGlobalSetup(m_view, m_options, m_tech, m_pinAccess, m_padsCounted);
        m_phases.announcePhase("Global routing pass 1");
        m_result.globalRouted = m_created->route();
        m_result.globalStats = *m_created;
    }

    // Feedback passes work on m_created, so a request with the caller's existing global route goes
    // without them.
    if (m_result.globalRouted && m_options.detailRoute) {
        bool ended = false;
        const bool nested = feedbackPasses(ended);
        if (ended)
            return nested;
    }

    // Read again after the feedback passes: one that was cancelled has cleared globalRouted, and
    // the detail route is then skipped.
    bool ok = m_result.globalRouted || m_result.existingGlobal;
    if (ok && m_options.detailRoute) {
        bool ended = false;
        ok = detailRoute(ended);
        if (ended)
            return ok;
    }

    m_phases.markPhase("after the detail route");
    if (m_created) {
        // Depends on the global route alone: the caller gets the router even when the detail route
        // failed or was cancelled.
        if (m_keep && m_result.globalRouted) {
            *m_keep = m_created.release();
        } else {
            // Marked before the reset, so that the time the destructor takes is booked under this
            // name.
            m_phases.markPhase("the global route freed");
            m_created.reset();
        }
    }
    return ok;
}

// Builds the route database, runs the detail router on it and reports what failed. When ended
// comes back true, a nested request has routed the design anew, m_result is that request's, and
// the returned value is the final answer.
bool rtRouteRequest::detailRoute(bool& ended)
{
    m_phases.announcePhase("Building the route database");
    // Declared outside the router's scope because the router holds a plain pointer to it: when a
    // throw unwinds, the router goes first.
    auto routeDb = std::make_unique<rtRouteDB>();
    routeDb->m_pinStacks = m_options.guidesToPinLayers;
    bool ok = true;
    if (!routeDb->build(globalRouter(), m_tech)) {
        db::error("Route: no global routes to detail route\n");
        ok = false;
    } else if (!m_options.guideFile.empty() && !loadGuideFile(*routeDb, m_options.guideFile)) {
        ok = false;
    }
    if (ok) {
        // Written after a guide file has been loaded, so the output shows the guides the router
        // really gets.
        if (const char* file = std::getenv("ZEVOZEDAR_FLOW_GUIDES")) {
            const bool written = routeDb->writeGuides(file);
            rtMsg("Route: guides %s %s\n", written ? "written to" : "NOT written to", file);
        }
        // Armed before the router exists, so that a throw from its constructor or its run is swept
        // too.
        m_sweep.arm();
        auto router = std::make_unique<rtDetailRouter>(m_view, m_tech, routeDb.get());
        router->m_options = m_options.detailOptions;
        // Set after the options are copied, which would otherwise overwrite it.
        if (m_adopted)
            router->m_options.adopted = m_adopted;
        // m_padsCounted says that m_pinAccess is filled. The store is moved, not copied, and the
        // flag keeps the router from taking it as unbuilt.
        if (m_padsCounted) {
            router->m_pinAccess = std::move(m_pinAccess);
            router->m_pinAccessBuilt = true;
        }
        m_phases.markPhase("the detail route");
        // Once the router has committed copies of adopted nets, their
        // originals go also when it throws afterwards, as a throw leaves the
        // router's routing in the view: kept, they would route those nets
        // twice.
        try {
            m_result.detailRouted = router->route();
        } catch (...) {
            // With no net adopted nothing is done here; the destructor of m_captured then puts all
            // the captured objects back.
            if (!router->m_adoptedNets.empty())
                m_captured.adopted(router->m_adoptedNets, m_tech);
            throw;
        }
        m_captured.adopted(router->m_adoptedNets, m_tech);
        m_result.detailStats = router->m_stats;
        flowLayerCounts(m_view, "after the detail route");
        // Refers to the copy in m_result, not to the router, so it stays valid after freeLater and
        // shows what the marker steps add.
        const rtDetailStats& stats = m_result.detailStats;

        // The first pass gave up early and a second try is allowed. A caller's existing global
        // route rules it out, since the second try plans a new one, and so does a cancel.
        if (stats.firstPassStopped && m_options.wholeNetRounds > 0 && !m_existing && !stats.runCancelled) {
            freeLater(std::move(router), std::move(routeDb));
            m_created.reset();
            m_phases.announcePhase("Deleting the first pass's routing");
            const int count = rtDeleteRouting(m_view, false, m_options.detailOptions.routeSpecialNets, false, false)
                            + m_sweep.sweep();
            rtMsg("Route: the first pass's %d routing objects deleted; the design routed again with %d rounds of "
                  "whole nets rerouted in the global route\n",
                  count, m_options.wholeNetRounds);
            flowLayerCounts(m_view, "after the deletion");
            rtFlowOptions again = nestedOptions(m_options, m_options.wholeNetRounds);
            // Captured or adopted routing belonged to the pass just given up; the new request
            // starts with neither.
            again.captureExisting = false;
            again.adopted.reset();
            ended = true;
            return rtRouteDesign(m_view, again, m_result, m_keep, nullptr);
        }

        m_phases.markPhase("after the detail route (failed pins and nets)");
        flowMarkers(m_view, *router, m_options, m_result);
        flowUnroutable(m_view, *router, m_options, m_result);
        flowSayMarked(m_options, m_result);
        ok = m_result.detailRouted && !stats.runCancelled;
        freeLater(std::move(router), std::move(routeDb));
        m_phases.markPhase("the detail router handed to a thread to free");
    }
    // Matters for the failed paths only: after a run, freeLater has already emptied routeDb.
    m_phases.markPhase("the route database freed");
    routeDb.reset();
    return ok;
}

bool rtRouteDesign(cdb::cellView* view, const rtFlowOptions& options, rtFlowResult& result, grRoute** keep,
                   grRoute* existing)
{
    // A nested call passes here too and wipes what the outer request had recorded, so the result
    // describes the last run alone.
    result = rtFlowResult();
    const auto start = std::chrono::steady_clock::now();
    flowLayerCounts(view, "at the start");
    bool ok = false;
    if (view && !rtFlowOptionsFit(options, existing, result)) {
        if (keep)
            *keep = nullptr;
    } else if (options.mode != 0) {
        // Mode 2 asks for whole-net rounds: the options' number, or 2 when none is set. Other
        // nonzero modes pass 0, which leaves the global router's own setting.
        const int rounds = options.mode == 2 ? (options.wholeNetRounds > 0 ? options.wholeNetRounds : 2) : 0;
        ok = rtRouteDesign(view, rtRouteRequest::nestedOptions(options, rounds), result, keep, existing);
    } else {
        // Made before the request and so destroyed after it: the request's destructor, which
        // sweeps and puts back, still runs within its lifetime.
        rtCommitReports reports;
        rtRouteRequest request(view, options, result, keep, existing);
        ok = request.run();
        request.finish();
    }
    // Taken by the outermost call last, so it replaces a nested call's time and covers both tries.
    result.totalSeconds = secondsSince(start);
    return ok;
}
