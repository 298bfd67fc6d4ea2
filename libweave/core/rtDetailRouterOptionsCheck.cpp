/*
 * Turns the detail router's numeric settings and technology rules into a single text: empty when
 * the numbers pass, else a sentence naming the first failure. For options, one RangeCheck travels
 * through four groups in a fixed order (costs, search and passes, clips, repair) and keeps the
 * first problem it meets. For the technology, layers come first, then cuts, then the grid, with a
 * return at the first failure. Input is only read, never clamped or corrected, so what a non-empty
 * text leads to is up to the caller.
 */
#include "rtDetailRouterOptionsCheck.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "rtTech.h"

namespace {

// Costs and weights up to a million, as the global router takes them;
// factors that multiply or raise a cost up to a thousand.
constexpr double kCost = 1e6;
constexpr double kFactor = 1e3;
// A time limit of up to about four months.
constexpr double kSeconds = 1e7;
// Margins in track pitches: with the technology's distances bounded by
// kRtMaxTechDistance, a few such margins added to a coordinate below 2^30
// stay inside an int.
constexpr int64_t kPitches = 256;
// Router layer indexes and counts.
constexpr int64_t kLayers = 255;
// Passes, rounds and pass numbers of one run.
constexpr int64_t kPasses = 100;
// Sizes and spans in gcells.
constexpr int64_t kGcells = 1000;
// Counts of nets, pins, victims and jobs.
constexpr int64_t kCount = 1000000;
// Node budgets of one search or clip.
constexpr int64_t kNodes = 1000000000;
// Switches that choose among a few modes.
constexpr int64_t kMode = 16;
// A wait of the clip queue, in milliseconds: an hour.
constexpr int64_t kWaitMs = 3600000;

// Keeps the first number outside its range, named after prefix.
class RangeCheck {
public:
    // A null prefix counts as empty, because building a std::string from a null pointer is
    // undefined.
    explicit RangeCheck(const char* prefix) : m_prefix(prefix ? prefix : "") {}

    // Both ends belong to the range. Narrower integer options widen to int64_t on the call without
    // changing value, so one method serves them.
    void whole(const char* name, int64_t value, int64_t lo, int64_t hi)
    {
        // The first failure wins, since a filled m_problem blocks later ones. Testing the range
        // here as well means the joined name is built only for a value that fails.
        if (m_problem.empty() && (value < lo || value > hi))
            m_problem = rtWholeOutOfRange((m_prefix + name).c_str(), value, lo, hi);
    }
    // Unlike whole, this leaves the range test to rtRealOutOfRange, because a NaN compares false
    // with both bounds and would slip through a test of that form. An in-range value yields an
    // empty text, so m_problem stays empty and later checks still count.
    void real(const char* name, double value, double lo, double hi)
    {
        if (m_problem.empty())
            m_problem = rtRealOutOfRange((m_prefix + name).c_str(), value, lo, hi);
    }
    // Zero and a million both pass. A viaCost of -0.5 gives "option costs.viaCost is -0.5, outside
    // the range 0 to 1e+06".
    void cost(const char* name, double value) { real(name, value, 0.0, kCost); }

    // The reference is good only while the checker lives; rtDetailOptionsProblem returns a copy,
    // as its checker is a local.
    const std::string& problem() const { return m_problem; }

private:
    // Joined directly to the option name with no separator added, so a prefix has to bring its own
    // dot: "detailOptions." and "halo" make "detailOptions.halo".
    std::string m_prefix;
    // Empty means no failure so far. Once filled it is not replaced, because whole and real both
    // test it first.
    std::string m_problem;
};

// The names carry "costs." because the message has to spell the path of a nested member. Nothing
// walks the struct, so a new cost is checked only once it gets a line here.
void checkCosts(RangeCheck& c, const rtRoute3D::Costs& k)
{
    c.cost("costs.wrongWay", k.wrongWay);
    c.cost("costs.viaCost", k.viaCost);
    c.cost("costs.heuristicWeight", k.heuristicWeight);
    // A count among the costs, so it goes through whole and its message shows an integer.
    c.whole("costs.targetBoxLimit", k.targetBoxLimit, 0, kCount);
    c.cost("costs.outsideGuide", k.outsideGuide);
    c.cost("costs.overPin", k.overPin);
    c.cost("costs.endOfLine", k.endOfLine);
    c.cost("costs.spacingTable", k.spacingTable);
    c.cost("costs.viaPadTable", k.viaPadTable);
    c.cost("costs.softPad", k.softPad);
    c.cost("costs.ownGap", k.ownGap);
    c.cost("costs.ownNear", k.ownNear);
    c.cost("costs.viaCutSpacing", k.viaCutSpacing);
}

// The search margins, passes and first-pass jobs.
void checkSearchAndPasses(RangeCheck& c, const rtDetailRouterOptions& o)
{
    // Name and member are separate arguments that must be kept the same by hand; a mismatch would
    // compile and blame the wrong option. With kPitches, 256 passes and 257 is reported.
    c.whole("halo", o.halo, 0, kPitches);
    c.whole("layersAbove", o.layersAbove, 0, kLayers);
    c.whole("shortSpan", o.shortSpan, 0, kPitches);
    c.whole("wideHalo", o.wideHalo, 0, kPitches);
    c.whole("passParam", o.passParam, 0, kPasses);
    c.whole("victimMin", o.victimMin, 0, kCount);
    c.whole("victimMax", o.victimMax, 0, kCount);
    c.whole("searchInt64", o.searchInt64, 0, kNodes);
    c.whole("accessParam", o.accessParam, 0, kGcells);
    c.whole("ripupPasses", o.ripupPasses, 0, kPasses);
    c.whole("ripupParamA", o.ripupParamA, 0, kPasses);
    c.whole("ripupParamB", o.ripupParamB, 0, kCount);
    // The over-pin cost of the rip-up passes.
    c.cost("ripupSeconds", o.ripupSeconds);
    c.whole("ripupParamC", o.ripupParamC, 0, kPasses);
    c.whole("ripupParamD", o.ripupParamD, 0, kPasses);
    // The lower end is -1 here and for taGroupTracks, so that the special value below zero passes
    // while -2 is reported.
    c.whole("guidePitches", o.guidePitches, -1, kPitches);
    c.whole("taMinRun", o.taMinRun, 0, kGcells);
    c.whole("taSplitRun", o.taSplitRun, 0, kGcells);
    c.whole("taParamB", o.taParamB, 0, kGcells);
    c.whole("taRounds", o.taRounds, 0, kPasses);
    c.whole("taGroupTracks", o.taGroupTracks, -1, kGcells);
    c.cost("taOverlapCost", o.taOverlapCost);
    // 0 passes; profileBatches counts a setting below 2 as one thread.
    c.whole("threads", o.threads, 0, kRtMaxThreads);
    c.whole("queueCommitBatch", o.queueCommitBatch, 0, kCount);
    c.whole("queueWindow", o.queueWindow, 0, kCount);
    c.whole("queueReserve", o.queueReserve, 0, kCount);
    c.whole("stepClasses", o.stepClasses, 0, kMode);
    c.whole("stepPinLimit", o.stepPinLimit, 0, kCount);
    c.whole("bigNetGcells", o.bigNetGcells, 0, kGcells);
    c.whole("longNetGcells", o.longNetGcells, 0, kGcells);
    c.whole("longNetPins", o.longNetPins, 0, kCount);
    c.whole("nodeLimit", o.nodeLimit, 0, kNodes);
    c.whole("nodeLimit2", o.nodeLimit2, 0, kNodes);
}

// The clip passes, their regions, batches and queue.
void checkClips(RangeCheck& c, const rtDetailRouterOptions& o)
{
    c.whole("clipParamA", o.clipParamA, 0, kPasses);
    // A share, so it ends at 1 and not at kFactor; 0 and 1 themselves pass.
    c.real("clipRatio", o.clipRatio, 0.0, 1.0);
    c.real("clipWeightBase", o.clipWeightBase, 0.0, kFactor);
    c.whole("clipParamB", o.clipParamB, 0, kMode);
    c.whole("clipParamC", o.clipParamC, 0, kPasses);
    c.whole("retryPolicy", o.retryPolicy, 0, kMode);
    c.whole("nodeLimitClip", o.nodeLimitClip, 0, kNodes);
    c.whole("clipInt64", o.clipInt64, 0, kMode);
    // A whole number with the ceiling of a cost. kCost is a double, and 1e6 converts to int64_t
    // exactly, so the limit is 1000000; shortWeight is treated the same way.
    c.whole("keepScore", o.keepScore, 0, int64_t(kCost));
    c.whole("clipParamD", o.clipParamD, 0, kPasses);
    c.whole("clipParamE", o.clipParamE, 0, kPasses);
    c.whole("passFrom", o.passFrom, 0, kPasses);
    c.whole("shortWeight", o.shortWeight, 0, int64_t(kCost));
    c.whole("reservations", o.reservations, 0, kMode);
    c.whole("regionNetsParam", o.regionNetsParam, 0, kCount);
    c.whole("clipParamF", o.clipParamF, 0, kPasses);
    c.whole("clipParamG", o.clipParamG, 0, kPasses);
    c.whole("searchModeA", o.searchModeA, 0, kMode);
    c.whole("storeCheckMargin", o.storeCheckMargin, 0, kGcells);
    c.real("firstPassMarkerLimit", o.firstPassMarkerLimit, 0.0, kCost);
    c.whole("gapClipParam", o.gapClipParam, 0, kGcells);
    // Infinity cannot stand for "no limit" here: it is reported as not a finite number before it
    // is compared with the range.
    c.real("secondsLimit", o.secondsLimit, 0.0, kSeconds);
    c.real("flowSeconds", o.flowSeconds, 0.0, kSeconds);
    c.whole("flowModeA", o.flowModeA, 0, kMode);
    c.whole("clipModeA", o.clipModeA, 0, kMode);
    // This option and clipModeC are bounded as a layer number and a pitch margin, not by kMode as
    // their names suggest, and both accept -1.
    c.whole("clipModeB", o.clipModeB, -1, kLayers);
    c.whole("clipModeC", o.clipModeC, -1, kPitches);
    c.real("longHeuristic", o.longHeuristic, 0.0, kFactor);
    c.whole("searchParamA", o.searchParamA, 0, kCount);
    c.whole("clipParamH", o.clipParamH, 0, kMode);
    c.whole("clipParamI", o.clipParamI, 0, kMode);
    c.whole("clipParamJ", o.clipParamJ, 0, kGcells);
    c.whole("clipNodeBudget", o.clipNodeBudget, 0, kNodes);
    c.whole("clipParamK", o.clipParamK, 0, kPasses);
    c.whole("lastPassValue", o.lastPassValue, -1, kPasses);
    c.whole("batchLayerA", o.batchLayerA, -1, kLayers);
    c.whole("pitchLayer", o.pitchLayer, -1, kLayers);
    c.whole("storeCheckMode", o.storeCheckMode, 0, kMode);
    c.whole("bpReserveParam", o.bpReserveParam, 0, kMode);
    c.cost("clipCostA", o.clipCostA);
    c.whole("clipParamL", o.clipParamL, 0, kCount);
    c.whole("clipParamM", o.clipParamM, 0, kPasses);
    c.whole("spanDivisor", o.spanDivisor, 0, kCount);
    c.real("spanCap", o.spanCap, 0.0, kFactor);
    // Strictly 0 or 1, narrower than the other switches, which accept up to kMode.
    c.whole("unlockSearch", o.unlockSearch, 0, 1);
    c.whole("flowParamA", o.flowParamA, 0, kPasses);
    c.whole("flowParamB", o.flowParamB, 0, kPasses);
    c.whole("fastParamA", o.fastParamA, 0, kCount);
    c.whole("clipQueueParam", o.clipQueueParam, 0, kWaitMs);
    c.whole("splitParam", o.splitParam, 0, kMode);
    c.whole("reconnectParam", o.reconnectParam, 0, kMode);
    c.whole("clipParamN", o.clipParamN, 0, kMode);
    c.whole("flowParamC", o.flowParamC, 0, kPasses);
    c.whole("storeCellGcells", o.storeCellGcells, 0, kGcells);
    c.whole("clipRoutes", o.clipRoutes, 0, kGcells);
    c.whole("clipRoutesParam", o.clipRoutesParam, 0, kCount);
    c.whole("clipSize", o.clipSize, 0, kGcells);
    c.whole("clipFirstParam", o.clipFirstParam, 0, kGcells);
    // The four entries do not share one range, which is why they are written out and not looped
    // over: the first two run from 0 to 256, the last two from -1 to 255.
    c.whole("bpParams[0]", o.bpParams[0], 0, kPitches);
    c.whole("bpParams[1]", o.bpParams[1], 0, kPitches);
    c.whole("bpParams[2]", o.bpParams[2], -1, kLayers);
    c.whole("bpParams[3]", o.bpParams[3], -1, kLayers);
}

// The repair passes after the first pass, their costs and the history.
void checkRepair(RangeCheck& c, const rtDetailRouterOptions& o)
{
    c.cost("flowCostA", o.flowCostA);
    c.cost("passSoftWeight", o.passSoftWeight);
    c.real("attemptFactor", o.attemptFactor, 0.0, kFactor);
    c.whole("flowParamE", o.flowParamE, 0, kPasses);
    c.cost("softCost", o.softCost);
    c.real("historyFactor", o.historyFactor, 0.0, kFactor);
    c.whole("clashPinLimit", o.clashPinLimit, 0, kCount);
    c.cost("flowCostB", o.flowCostB);
    c.cost("historyCost", o.historyCost);
    // Below 0 turns the clash rounds off.
    c.whole("flowParamG", o.flowParamG, -1, kPasses);
    c.whole("flowParamH", o.flowParamH, 0, kGcells);
    c.whole("flowParamI", o.flowParamI, 0, kGcells);
    c.whole("flowParamJ", o.flowParamJ, 0, kPasses);
    c.whole("flowParamK", o.flowParamK, 0, kPasses);
    c.whole("flowParamL", o.flowParamL, 0, kPasses);
    // The index is part of the name, so the message tells which of the two entries failed.
    c.cost("flowCostsC[0]", o.flowCostsC[0]);
    c.cost("flowCostsC[1]", o.flowCostsC[1]);
    c.whole("flowParamM", o.flowParamM, 0, kGcells);
    c.whole("flowParamN", o.flowParamN, 0, kGcells);
    c.whole("flowParamO", o.flowParamO, 0, kGcells);
    c.whole("regionNetsLimit", o.regionNetsLimit, 0, kCount);
    c.whole("flowParamP", o.flowParamP, 0, kCount);
    c.whole("searchParamB", o.searchParamB, 0, kLayers);
    c.whole("haloOverride", o.haloOverride, 0, kPitches);
    c.whole("clipParamO", o.clipParamO, 0, kPasses);
    c.cost("regionCost", o.regionCost);
    c.cost("regionCostB", o.regionCostB);
    c.whole("clipParamP", o.clipParamP, 0, kCount);
    c.whole("clipParamQ", o.clipParamQ, 0, kPasses);
    c.cost("clipCostB", o.clipCostB);
    c.cost("conflictCost", o.conflictCost);
    c.cost("eolCost", o.eolCost);
    c.whole("tableBlocking", o.tableBlocking, 0, kMode);
    c.whole("tableRetry", o.tableRetry, 0, kMode);
    c.whole("searchParamC", o.searchParamC, 0, kMode);
    c.whole("flowParamQ", o.flowParamQ, 0, kPasses);
    c.whole("flowParamR", o.flowParamR, 0, kCount);
    c.whole("repairTryLimit", o.repairTryLimit, 0, kPasses);
    // Ends at 1, unlike historyFactor, which may go up to 1000.
    c.real("historyDecay", o.historyDecay, 0.0, 1.0);
    // 0 is valid: reportSlowNets then prints its summary line without listing nets.
    c.whole("slowNets", o.slowNets, 0, kCount);
    c.whole("bpOtherLayers", o.bpOtherLayers, 0, kLayers);
}

// Only formats; the caller has already found the value out of range. It serves cuts as well as
// layers, with the cut's own name in the layer's place.
std::string layerProblem(const std::string& layer, const char* rule, int64_t value, int64_t lo, int64_t hi)
{
    char text[320];
    // PRId64 supplies the right conversion for int64_t, whose underlying type differs between
    // platforms. snprintf ends the text within the buffer, so a very long layer name shortens the
    // message and does not overrun it.
    std::snprintf(text, sizeof text, "layer %s: %s is %" PRId64 ", outside the range %" PRId64 " to %" PRId64,
                  layer.c_str(), rule, value, lo, hi);
    return text;
}

} // namespace

// Tests the range itself even though RangeCheck::whole has done so, because it can also be called
// on its own. For "halo", 300, 0 and 256 it gives "option halo is 300, outside the range 0 to
// 256".
std::string rtWholeOutOfRange(const char* name, int64_t value, int64_t lo, int64_t hi)
{
    if (value >= lo && value <= hi)
        return std::string();
    // The result holds at most 255 characters; with a very long name the end of the sentence,
    // where the range stands, is lost first.
    char text[256];
    std::snprintf(text, sizeof text, "option %s is %" PRId64 ", outside the range %" PRId64 " to %" PRId64, name,
                  value, lo, hi);
    return text;
}

// Three outcomes: not finite, out of range, or empty. Both ends of the range pass.
std::string rtRealOutOfRange(const char* name, double value, double lo, double hi)
{
    char text[256];
    // Finiteness has to be tested first. A NaN is neither below lo nor above hi, so without this
    // branch it would fall through to the empty result and count as in range.
    if (!std::isfinite(value))
        std::snprintf(text, sizeof text, "option %s is not a finite number", name);
    else if (value < lo || value > hi)
        std::snprintf(text, sizeof text, "option %s is %g, outside the range %g to %g", name, value, lo, hi);
    else
        return std::string();
    return text;
}

// The order of the calls decides which problem is reported: with costs.viaCost at -1 and halo at
// 300, only costs.viaCost is named. The later groups still run after a failure, but add nothing to
// it.
std::string rtDetailOptionsProblem(const rtDetailRouterOptions& options, const char* prefix)
{
    RangeCheck c(prefix);
    checkCosts(c, options.costs);
    checkSearchAndPasses(c, options);
    checkClips(c, options);
    checkRepair(c, options);
    return c.problem();
}

// Within a layer the simple rules come before the spacing table's widths and then its spacings, so
// a layer with pitch 0 and a bad table reports the pitch. The first bad layer hides later ones.
std::string rtTechProblem(const rtTech& tech)
{
    // Widened to int64_t so that D * D, which is 2^40, does not overflow an int.
    constexpr int64_t D = kRtMaxTechDistance;
    // Areas are the square of distances; a minimum area up to D x D.
    constexpr int64_t kArea = D * D;
    for (const rtLayer& l : tech.m_layers) {
        // The table is built anew for each layer from its current values. The lower ends differ: a
        // pitch must be at least 1, an offset may be negative down to -D, and the other rules may
        // be 0.
        const struct {
            const char* rule;
            int64_t value;
            int64_t lo;
            int64_t hi;
        } rules[] = {
            {"pitch", l.m_pitch, 1, D},
            {"offset", l.m_offset, -D, D},
            {"width", l.m_width, 0, D},
            {"spacing", l.m_spacing, 0, D},
            {"minimum area", l.m_minArea, 0, kArea},
            {"end-of-line spacing", l.m_eolSpace, 0, D},
            {"end-of-line width", l.m_eolWidth, 0, D},
            {"end-of-line within", l.m_eolWithin, 0, D},
            {"track step", l.m_tracks[0].step, 0, D},
            {"cross track step", l.m_tracks[1].step, 0, D},
        };
        for (const auto& r : rules)
            if (r.value < r.lo || r.value > r.hi)
                return layerProblem(l.m_name, r.rule, r.value, r.lo, r.hi);
        // A spacing table's run lengths may be as long as the die.
        for (int v : l.m_tableWidths)
            if (v < 0 || v > D)
                return layerProblem(l.m_name, "spacing table width", v, 0, D);
        for (int v : l.m_tableSpacings)
            if (v < 0 || v > D)
                return layerProblem(l.m_name, "spacing table spacing", v, 0, D);
    }
    // Reached only when every layer has passed.
    for (const rtCut& cut : tech.m_cuts)
        if (cut.spacing < 0 || cut.spacing > D)
            return layerProblem(cut.name, "cut spacing", cut.spacing, 0, D);
    // The grid belongs to no layer, so it has its own sentence in place of layerProblem's. Like a
    // pitch, it must be at least 1.
    if (tech.m_grid < 1 || tech.m_grid > D)
        return "the manufacturing grid is " + std::to_string(tech.m_grid) + " database units, outside the range 1 to "
            + std::to_string(D);
    return std::string();
}
