#pragma once

#include <climits>
#include <cstddef>

#include "rtDetailRouterOptions.h"

// The decisions of the design rule clip passes that depend only on counts:
// whether the next pass runs, the clip size and cost scale it grows, and the
// clip grid's offset. Kept apart from the pass loop so that the rules read
// as one table and can be checked as one.

// The router's figures at a pass head.
struct rtClipPassCounts {
    size_t markers = 0;
    // Shorts plus spacing violations.
    int clashes = 0;
    int minArea = 0;
    // Nets with failed connections.
    int failedNets = 0;
};

// What one call of the clip passes remembers from pass to pass.
struct rtClipPassState {
    int firstPass = 1;
    // No pass has run in this call yet.
    bool first = true;
    // Markers at the start of the previous pass (valid once a pass ran).
    size_t prevMarkers = 0;
    int slowRun = 0;
    int stuckRun = 0;
    int prevClashes = INT_MAX;
    int prevMinArea = INT_MAX;
};

// Why the passes stop; Go runs the pass.
enum class rtClipPassStop {
    Go,
    Planned,   // the planned passes ran and nothing asks for more
    Cancelled, // the run was cancelled
    Clean,     // no markers (and no failed nets that keep the passes going)
    TimeUp,    // the repair time limit has passed (with a message)
    Slow,      // a run of passes cut the markers by under 5% (with a message)
    Stuck      // extra passes no longer lower the clashes
};

// The pass head: decides whether pass `pass` runs, and when it does, grows
// clipSize and costScale as the rules say and remembers the clash and
// minimum-area counts. `passes` is the planned count of the call.
rtClipPassStop rtClipPassHead(const rtDetailRouterOptions& o, rtClipPassState& s, int pass, int passes,
                              const rtClipPassCounts& c, bool cancelled, bool pastEnd, int& clipSize,
                              double& costScale);

// The ceiling of a cost weight the repair passes grow pass by pass (the
// soft cost, the history cost scale, the clip weight). Options set costs up
// to a million and factors up to a thousand over up to a hundred passes,
// which would reach about 1e303; the search multiplies such a weight by a
// via cost (up to 1e6), a pitch (up to 2^20), attempt factors and counts and
// sums it over its nodes, and an infinite product orders nodes as NaN. A
// million times the largest cost an option may set keeps every such product
// far inside a double while the weight still outgrows any set cost.
constexpr double kRtMaxGrownWeight = 1e12;

// weight grown by factor for the next pass, held at kRtMaxGrownWeight.
double rtGrownWeight(double weight, double factor);

// The clip weight of the done-th pass of a call: base to the power done,
// held at kRtMaxGrownWeight.
double rtClipPassWeight(double base, int done);

// The clip grid's offset (0 or negative, in gcells) of the pass that is the
// done-th of its call, for clips of clipSize gcells.
int rtClipPassOffset(const rtDetailRouterOptions& o, int pass, int done, int clipSize);
