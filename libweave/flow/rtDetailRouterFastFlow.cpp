// The fast flow: the option values a routing run starts from unless the
// host turns it off.

#include <cstdlib>

#include "rtDetailRouter.h"

void rtDetailRouter::applyFastFlow(Options& o)
{
    o.taPadMinSpacing = true;
    if (o.softCost == 0.0)
        o.softCost = 256.0;
    o.checkShortsAndSpacing = true;
    o.fastFlagB = true;
    for (bool& f : o.clipFlags)
        f = true;
    if (o.flowModeA == 0)
        o.flowModeA = 1;
    o.flowFlagsC[0] = o.flowFlagsC[1] = true;
    if (o.spanDivisor <= 0)
        o.spanDivisor = 2000;
    o.fastFlags[0] = o.fastFlags[1] = true;
    if (o.clipModeA == 0)
        o.clipModeA = 2;
    if (o.fastParamA <= 0)
        o.fastParamA = 16;
    if (o.clipModeB == -1)
        o.clipModeB = 1;
    if (o.splitParam == 0)
        o.splitParam = 1;
    if (o.reconnectParam == 0)
        o.reconnectParam = 1;
    o.unlockSearch = 1;
    o.treeLevels = true;
    o.wideTables = true;
    for (bool& f : o.searchFlags)
        f = true;
    o.accessFlags[2] = true;
    o.checkTables = true;
    if (o.flowParamJ <= 0)
        o.flowParamJ = 1;
    o.parallelFills = true;
    // A piece below the minimum area that other nets box in is patched only
    // once they give way: the clip repair costs the room its patch needs and
    // reroutes the nets whose metal stands in it.
    o.areaRoomBoxes = true;
    if (o.taSplitRun <= 0)
        o.taSplitRun = o.taParamB;
    if (o.nodeLimit <= 0)
        o.nodeLimit = 2000000;
    const char* queue = std::getenv("TORVO_ROUTE_JOB_QUEUE");
    if (queue && std::atoi(queue) != 0)
        o.jobQueue = o.stepJobs = true;
}
