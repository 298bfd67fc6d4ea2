#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "grRoute.h"
#include "rtDetailStats.h"

// What one routing request did: the global and detail routers' statistics
// as they were copied after their runs, the routing deleted before, the
// markers written and the nets left with unconnected pins. The request
// resets it at its start; rtReportFlow prints it.
struct rtFlowResult {
    struct FailedNet {
        std::string net;
        int pins = 0;
    };

    // This request's global route ran and succeeded.
    bool globalRouted = false;
    // The caller's existing global route was used.
    bool existingGlobal = false;
    grRouteStats globalStats;
    bool detailRouted = false;
    rtDetailStats detailStats;
    int deletedObjects = 0;
    double totalSeconds = 0.0;
    int unroutedPinsMarked = 0;
    int violationsMarked = 0;
    // Sorted by name, byte order.
    std::vector<FailedNet> failedNets;
    // The error line of a request refused before it changed anything (an
    // option or a technology rule outside its range); empty otherwise.
    std::string refusal;
};

// The name of a rule-violation kind (rtMarker::type 0..4); null for others.
const char* rtViolationKindName(int type);

// Prints the result through rtMsg, one call per line; lengths in microns at
// dbuPerMicron database units a micron, in database units when it is 0 or
// less.
void rtReportFlow(const rtFlowResult& result, int dbuPerMicron);
