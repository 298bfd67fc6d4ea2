#pragma once

// The shape every edge-pair check shares: timing scope, null and kind
// tests, processEvents, a registered result made before the inputs load,
// values converted to database units and validated, a generated rule text,
// the inputs loaded, the modifier test, the reporter and the engine run, the
// deferred outputs, the counters and the store. Internal to libverity.

#include <functional>
#include <string>

#include "drcApi.h"

class geom_SegmentSet;
class drcCheckReporter;
class geom_CheckReporter;

// How a check loads its inputs: polygon layers only; polygon layers or
// directed edge layers that restrict the check to their edges; any kind.
enum class drcCheckInputs { polygons, restricted, any };

struct drcCheckCall {
    const char* name = nullptr;
    drcEdgeFile* a = nullptr;
    drcEdgeFile* b = nullptr;
    bool twoLayers = false;
    drcCheckInputs inputs = drcCheckInputs::polygons;
    // Members with modifiers test them, finish the reporter and set the
    // edge output; the others pass no flags.
    bool withFlags = false;
    long long flags = 0;
    // Finishes the reporter even without modifiers.
    bool finishAlways = false;
    // The reporter's labels name b first (the enclosure checks).
    bool labelsBFirst = false;
    // Without modifiers the engine reads the inputs only through the edges
    // it keeps for the next check of the same content (Space, Width, Notch
    // and Margin of one layer, Space, Overlap and Enclose of two): an input
    // then loads as a stand-in when the engine keeps its edges already, and
    // otherwise gives its rings back once they are built, before the engine
    // gathers pairs.
    bool keptEdges = false;
    const char* rule = nullptr;
    // Converts and validates the values; false after the refusal message.
    std::function<bool()> values;
    // The generated rule text.
    std::function<std::string()> ruleText;
    // The engine run on the loaded layers and their restrictions.
    std::function<void(const geom_EdgeLayer*, const geom_EdgeLayer*, const geom_SegmentSet*, const geom_SegmentSet*,
                       geom_CheckReporter*)>
        engine;
};

drcEdgeFile* drcRunCheck(const drcCheckCall& call);

// A new polygon-layer result of the session, registered, not merged.
drcEdgeFile* drcNewCheckResult();

// value in database units, llround(value * dbu); false when it is not finite
// or does not fit in 32 bits.
bool drcToDbu(double value, int& out);
// The same with floor(value * dbu + 0.5).
bool drcToDbuFloor(double value, int& out);
// value in square database units, llround(value * dbu * dbu); false when not
// finite.
bool drcToDbu2(double value, double& out);
// Reports a refused value through msgNoPrompt; always false.
bool drcRefuse(const char* format, double value);
