#pragma once

#include <memory>
#include <vector>

#include "rtPhaseReport.h"
#include "rtPinAccess.h"
#include "rtFlowOptions.h"
#include "rtPlaceholderSweep.h"
#include "rtTech.h"

namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb
class grRoute;
struct rtAdoptedRouting;
struct rtFlowOptions;
struct rtFlowResult;

// The routing objects a capture took, taken out of the view (and off their
// nets) while the detail router has not yet adopted them: destroyed once it
// has, put back on every earlier exit. What capture does not take (plain
// rectangles and the rest) never leaves the view here.
class rtCapturedObjects {
public:
    explicit rtCapturedObjects(cdb::cellView* view) : m_view(view) {}
    ~rtCapturedObjects();
    rtCapturedObjects(const rtCapturedObjects&) = delete;
    rtCapturedObjects& operator=(const rtCapturedObjects&) = delete;

    // Detaches the paths, via instances and routed segments that are not
    // special of the nets that are not special; returns their number.
    int detach();
    // The detail router has run: destroys the held objects of the nets it
    // adopted, on the layers it routes (vias of those nets too), and puts
    // back the rest, which it made no copy of.
    void adopted(const std::vector<const cdb::net*>& nets, const rtTech& tech);
    // Puts every held object back into the view and onto its net; one that
    // cannot go back does not keep the rest from it.
    void putBack();

private:
    struct Held {
        cdb::dbObj* obj = nullptr;
        cdb::net* net = nullptr;
    };
    cdb::cellView* m_view;
    std::vector<Held> m_held;
};

// One routing request's state while it runs: what the call owns, in the
// order it must be destroyed in reverse (the technology outlives the route
// database and the detail router; the captured objects go back before
// anything else is released).
class rtRouteRequest {
public:
    rtRouteRequest(cdb::cellView* view, const rtFlowOptions& options, rtFlowResult& result, grRoute** keep,
                   grRoute* existing);
    rtRouteRequest(const rtRouteRequest&) = delete;
    rtRouteRequest& operator=(const rtRouteRequest&) = delete;

    // A copy of the options for a nested run: the global route's whole-net
    // rounds raised to at least rounds (none when 0), no early stop of the
    // first pass, no second pass and mode 0.
    static rtFlowOptions nestedOptions(const rtFlowOptions& options, int rounds);

    // The request's steps after the mode branch; the value of the call.
    bool run();
    // The end: the profile note.
    void finish() { m_phases.finish(); }

private:
    bool existingFits();
    void existingRouting();
    // The feedback passes; sets ended when the request ends in a nested run
    // (whose value is returned).
    bool feedbackPasses(bool& ended);
    // The route database, the detail router and what follows its run; sets
    // ended when the request ends in the second pass's nested run.
    bool detailRoute(bool& ended);
    grRoute& globalRouter() const;

    cdb::cellView* m_view;
    const rtFlowOptions& m_options;
    rtFlowResult& m_result;
    grRoute** m_keep;
    grRoute* m_existing;
    PhaseReport m_phases;
    rtTech m_tech;
    std::shared_ptr<const rtAdoptedRouting> m_adopted;
    rtPinAccess m_pinAccess;
    bool m_padsCounted = false;
    std::unique_ptr<grRoute> m_created;
    rtPlaceholderSweep m_sweep;
    rtCapturedObjects m_captured;
};
