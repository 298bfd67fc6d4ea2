/*
 * Checks what a freshly built rtDetailRouterOptions holds, and how its profile flag follows the
 * environment. The defaults test copies values out of one untouched object into rows of name,
 * actual and expected value, then compares the rows in loops; members that do not fit a row are
 * checked one by one after them. The profile test sets up the environment on the command line of a
 * child run, so parent and child share only RT_TEST_OUT, the path of a small result file. The
 * child builds the options and writes "on" or "off" there, and the parent reads the word back
 * after the child has ended.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <unistd.h>

#include "rtDetailRouterOptions.h"
#include "rtTech.h"
#include "rtUtils.h"
#include "rt_child.h"

namespace {

using Options = rtDetailRouterOptions;

// One row of the tables below. Holding both sides as double lets flags, integers and floating
// values share a single table and a single loop. The conversion loses nothing for the numbers
// expected here: the largest, 1000000, is far below 2^53, up to which a double holds every whole
// number exactly.
struct Default {
    // Text for the failure message. All rows of a table go through the same EXPECT_EQ line, so
    // without the name a failure would show two numbers and not which option they belong to.
    const char* name;
    // A copy taken when the table is built, not a link to the option. A change to the options
    // object after that point would not show up in the comparison.
    double value;
    // May be written as true or false as well as a number: they become 1.0 and 0.0, matching what
    // double() makes of a flag.
    double expected;
};

// Every number and flag with its default, in declaration order.
TEST(rtDetailRouterOptions, defaults)
{
    // Nothing is assigned after construction, so the rows see only what the options set up for
    // themselves. The profile flag has no row because it depends on the environment of the
    // process; the child test further down covers it.
    const Options o;
    // A reference into o, so the rows below read the nested costs of the same object and not a
    // second set built on its own.
    const rtRoute3D::Costs& c = o.costs;
    // Members without a cast are already floating point. The others need double(...) because brace
    // initialization rejects an integer variable turning into a double as a narrowing conversion,
    // while constants such as 32 or 0 on the expected side are accepted since their value is known
    // to fit. A new integer or flag cost therefore needs the cast for its row to compile.
    const Default costs[] = {
        {"wrongWay", c.wrongWay, 4.0},         {"viaCost", c.viaCost, 4.0},
        {"heuristicWeight", c.heuristicWeight, 1.0}, {"targetBoxLimit", double(c.targetBoxLimit), 32},
        {"layerHalo", double(c.layerHalo), 1}, {"terminalLayers", double(c.terminalLayers), 1},
        {"tieLargerG", double(c.tieLargerG), 0}, {"outsideGuide", c.outsideGuide, 1.0},
        {"overPin", c.overPin, 4.0},           {"endOfLine", c.endOfLine, 32.0},
        {"spacingTable", c.spacingTable, 8.0}, {"viaPadTable", c.viaPadTable, 512.0},
        {"softPad", c.softPad, 8.0},           {"ownGap", c.ownGap, 32.0},
        {"ownNear", c.ownNear, 4.0},           {"viaCutSpacing", c.viaCutSpacing, 32.0},
    };
    // The comparison is exact, with no tolerance. That works for the costs because their expected
    // values are whole numbers, which a double holds exactly. EXPECT_EQ records a failure and
    // carries on, so one run lists all the costs that differ.
    for (const Default& d : costs)
        EXPECT_EQ(d.value, d.expected) << d.name;
    // Here the cast is written on all rows, whatever the type of the option, so a row need not
    // change when a flag becomes a number. Rows compare numbers and not types: regionSoftWeight
    // against false passes for a stored false, 0 or 0.0. Array options get one row for each index,
    // as with bpParams[0] to bpParams[3], whose defaults 1, 0, 0 and -1 differ. The table is
    // written by hand, so a new option is checked only once it has a row, and a deliberate change
    // of a default must be repeated here.
    const Default fields[] = {
        {"halo", double(o.halo), 10},
        {"layersAbove", double(o.layersAbove), 2},
        {"shortSpan", double(o.shortSpan), 0},
        {"wideHalo", double(o.wideHalo), 30},
        {"passParam", double(o.passParam), 5},
        {"victimMin", double(o.victimMin), 3},
        {"victimMax", double(o.victimMax), 8},
        {"orderByHistory", double(o.orderByHistory), true},
        {"usePinAccess", double(o.usePinAccess), true},
        {"pinReserve", double(o.pinReserve), true},
        {"pinReserveHard", double(o.pinReserveHard), true},
        {"accessFlags[0]", double(o.accessFlags[0]), false},
        {"accessFlags[1]", double(o.accessFlags[1]), false},
        {"accessFlags[2]", double(o.accessFlags[2]), true},
        {"accessFlags[3]", double(o.accessFlags[3]), false},
        {"searchFlags[0]", double(o.searchFlags[0]), true},
        {"searchFlags[1]", double(o.searchFlags[1]), true},
        {"searchFlags[2]", double(o.searchFlags[2]), true},
        {"searchInt64", double(o.searchInt64), 0},
        {"useAccessPoints", double(o.useAccessPoints), true},
        {"accessParam", double(o.accessParam), 6},
        {"routeSpecialNets", double(o.routeSpecialNets), false},
        {"ripupPasses", double(o.ripupPasses), 3},
        {"ripupParamA", double(o.ripupParamA), 3},
        {"ripupParamB", double(o.ripupParamB), 8},
        {"ripupSeconds", double(o.ripupSeconds), 20.0},
        {"ripupParamC", double(o.ripupParamC), 2},
        {"ripupParamD", double(o.ripupParamD), 0},
        {"guidePitches", double(o.guidePitches), 4},
        {"guideMarginOn", double(o.guideMarginOn), true},
        {"trackAssignOn", double(o.trackAssignOn), true},
        {"taMinRun", double(o.taMinRun), 4},
        {"taSplitRun", double(o.taSplitRun), 0},
        {"taParamB", double(o.taParamB), 2},
        {"taRounds", double(o.taRounds), 1},
        {"taSegDump", double(o.taSegDump), false},
        {"taGroupTracks", double(o.taGroupTracks), 4},
        {"taOverlapCost", double(o.taOverlapCost), 0.0},
        {"taParallel", double(o.taParallel), false},
        {"taEndRoom", double(o.taEndRoom), true},
        {"taPadMinSpacing", double(o.taPadMinSpacing), false},
        {"taCommitPieces", double(o.taCommitPieces), true},
        {"searchFlagB", double(o.searchFlagB), true},
        {"firstPassMode", double(o.firstPassMode), false},
        {"wideGuides", double(o.wideGuides), false},
        {"flowFlagL", double(o.flowFlagL), false},
        {"jobQueue", double(o.jobQueue), false},
        {"queueCommitBatch", double(o.queueCommitBatch), 2000},
        {"queueWindow", double(o.queueWindow), 2048},
        {"queueReserve", double(o.queueReserve), 0},
        {"stepClasses", double(o.stepClasses), 0},
        {"stepPinLimit", double(o.stepPinLimit), 8},
        {"stepGuideCells", double(o.stepGuideCells), false},
        {"stepWideLast", double(o.stepWideLast), false},
        {"stepJobs", double(o.stepJobs), false},
        {"orderedJobs", double(o.orderedJobs), true},
        {"bigNetGcells", double(o.bigNetGcells), 4},
        {"heldInBox", double(o.heldInBox), true},
        {"longNetGcells", double(o.longNetGcells), 0},
        {"longNetPins", double(o.longNetPins), 4},
        {"nodeLimit", double(o.nodeLimit), 0},
        {"nodeLimit2", double(o.nodeLimit2), 0},
        {"clipParamA", double(o.clipParamA), 0},
        {"clipRatio", double(o.clipRatio), 0.8},
        {"clipFlagA", double(o.clipFlagA), true},
        {"clipWeightBase", double(o.clipWeightBase), 1.0},
        {"clipFlagB", double(o.clipFlagB), false},
        {"useCounts", double(o.useCounts), false},
        {"sharedGrid", double(o.sharedGrid), false},
        {"clipParamB", double(o.clipParamB), 0},
        {"clipParamC", double(o.clipParamC), 0},
        {"retryPolicy", double(o.retryPolicy), 0},
        {"nodeLimitClip", double(o.nodeLimitClip), 60000},
        {"clipInt64", double(o.clipInt64), 0},
        {"keepScore", double(o.keepScore), 0},
        {"clipCommitFlag", double(o.clipCommitFlag), false},
        {"clipCommitFlagB", double(o.clipCommitFlagB), false},
        {"clipParamD", double(o.clipParamD), 0},
        {"clipParamE", double(o.clipParamE), 8},
        {"passFrom", double(o.passFrom), 0},
        {"keepLoosePieces", double(o.keepLoosePieces), false},
        {"objectlessChanged", double(o.objectlessChanged), false},
        {"shortWeight", double(o.shortWeight), 10},
        {"reservations", double(o.reservations), 0},
        {"regionNetsParam", double(o.regionNetsParam), 0},
        {"clipParamF", double(o.clipParamF), 0},
        {"reconnectFlag", double(o.reconnectFlag), false},
        {"softFailFlag", double(o.softFailFlag), false},
        {"clipParamG", double(o.clipParamG), 0},
        {"zoneFlag", double(o.zoneFlag), false},
        {"searchFlagC", double(o.searchFlagC), false},
        {"searchFlagD", double(o.searchFlagD), false},
        {"exactObstacleSpacing", double(o.exactObstacleSpacing), false},
        {"searchFlagE", double(o.searchFlagE), false},
        {"taTrim", double(o.taTrim), false},
        {"searchModeA", double(o.searchModeA), 0},
        {"clipFirstFlagF", double(o.clipFirstFlagF), false},
        {"bpFlag", double(o.bpFlag), false},
        {"privateShared", double(o.privateShared), false},
        {"layerFloor", double(o.layerFloor), false},
        {"storeRecheckWorkerNets", double(o.storeRecheckWorkerNets), false},
        {"storeCheckMargin", double(o.storeCheckMargin), 0},
        {"flowFlagA", double(o.flowFlagA), false},
        {"firstPassMarkerLimit", double(o.firstPassMarkerLimit), 0.0},
        {"useTrEngine", double(o.useTrEngine), false},
        {"gapClipParam", double(o.gapClipParam), 0},
        {"secondsLimit", double(o.secondsLimit), 0.0},
        {"flowSeconds", double(o.flowSeconds), 0.0},
        {"clipFlags[0]", double(o.clipFlags[0]), false},
        {"clipFlags[1]", double(o.clipFlags[1]), false},
        {"clipFlags[2]", double(o.clipFlags[2]), false},
        {"clipFlags[3]", double(o.clipFlags[3]), false},
        {"flowFlagB", double(o.flowFlagB), true},
        {"flowModeA", double(o.flowModeA), 0},
        {"flowFlagsC[0]", double(o.flowFlagsC[0]), false},
        {"flowFlagsC[1]", double(o.flowFlagsC[1]), false},
        {"decideFlag", double(o.decideFlag), false},
        {"clipModeA", double(o.clipModeA), 0},
        {"clipModeB", double(o.clipModeB), -1},
        {"clipModeC", double(o.clipModeC), -1},
        {"clipFineConflicts", double(o.clipFineConflicts), false},
        {"batchBigFirst", double(o.batchBigFirst), true},
        {"longHeuristic", double(o.longHeuristic), 1.0},
        {"searchParamA", double(o.searchParamA), 16},
        {"clipPassFlags[0]", double(o.clipPassFlags[0]), true},
        {"clipPassFlags[1]", double(o.clipPassFlags[1]), true},
        {"clipParamH", double(o.clipParamH), 1},
        {"clipParamI", double(o.clipParamI), 1},
        {"clipFlagC", double(o.clipFlagC), true},
        {"clipParamJ", double(o.clipParamJ), 2},
        {"clipNodeBudget", double(o.clipNodeBudget), 1000000},
        {"clipFlagD", double(o.clipFlagD), false},
        {"clipPassFlagA", double(o.clipPassFlagA), true},
        {"clipPassFlagB", double(o.clipPassFlagB), true},
        {"incrementalCheck", double(o.incrementalCheck), false},
        {"largestNetsFirst", double(o.largestNetsFirst), true},
        {"patchChangedPiecesOnly", double(o.patchChangedPiecesOnly), true},
        {"fillChangedPiecesOnly", double(o.fillChangedPiecesOnly), true},
        {"clipPassFlagC", double(o.clipPassFlagC), true},
        {"windowFlag", double(o.windowFlag), false},
        {"hybridJobs", double(o.hybridJobs), false},
        {"clipPitchFlag", double(o.clipPitchFlag), false},
        {"clipParamK", double(o.clipParamK), 2},
        {"patchLayerPitch", double(o.patchLayerPitch), true},
        {"lastPassValue", double(o.lastPassValue), -1},
        {"batchLayerA", double(o.batchLayerA), -1},
        {"pitchLayer", double(o.pitchLayer), -1},
        {"keepOffBoundary", double(o.keepOffBoundary), false},
        {"clipFirstFlagA", double(o.clipFirstFlagA), false},
        {"flowFlagD", double(o.flowFlagD), false},
        {"clipFlagF", double(o.clipFlagF), false},
        {"reconnectFlagB", double(o.reconnectFlagB), false},
        {"snapshotChecks", double(o.snapshotChecks), false},
        {"clipFlagG", double(o.clipFlagG), false},
        {"clipFlagH", double(o.clipFlagH), false},
        {"threadsReport", double(o.threadsReport), false},
        {"flowFlagE", double(o.flowFlagE), false},
        {"flowFlagF", double(o.flowFlagF), false},
        {"clipFirstFlagB", double(o.clipFirstFlagB), false},
        {"storeCheckMode", double(o.storeCheckMode), 0},
        {"clipPassFlagsD[0]", double(o.clipPassFlagsD[0]), false},
        {"clipPassFlagsD[1]", double(o.clipPassFlagsD[1]), false},
        {"bpReserveParam", double(o.bpReserveParam), 0},
        {"flowFlagG", double(o.flowFlagG), false},
        {"clipCostA", double(o.clipCostA), 8.0},
        {"clipParamL", double(o.clipParamL), 0},
        {"clipParamM", double(o.clipParamM), 0},
        {"clipFlagI", double(o.clipFlagI), false},
        {"spanDivisor", double(o.spanDivisor), 0},
        {"spanCap", double(o.spanCap), 16.0},
        {"fastFlags[0]", double(o.fastFlags[0]), false},
        {"fastFlags[1]", double(o.fastFlags[1]), false},
        {"unlockSearch", double(o.unlockSearch), 0},
        {"treeLevels", double(o.treeLevels), false},
        {"fastFlow", double(o.fastFlow), true},
        {"flowParamA", double(o.flowParamA), 0},
        {"flowParamB", double(o.flowParamB), 4},
        {"fastFlagB", double(o.fastFlagB), false},
        {"clipQueue", double(o.clipQueue), true},
        {"fastParamA", double(o.fastParamA), 0},
        {"clipQueueParam", double(o.clipQueueParam), 200},
        {"splitParam", double(o.splitParam), 0},
        {"reconnectParam", double(o.reconnectParam), 0},
        {"clipParamN", double(o.clipParamN), 0},
        {"clipFlagJ", double(o.clipFlagJ), true},
        {"clipFlagK", double(o.clipFlagK), true},
        {"flowParamC", double(o.flowParamC), 2},
        {"storeCellGcells", double(o.storeCellGcells), 7},
        {"clipRoutes", double(o.clipRoutes), 0},
        {"clipRoutesParam", double(o.clipRoutesParam), 2},
        {"clipSize", double(o.clipSize), 0},
        {"clipFirstParam", double(o.clipFirstParam), 3},
        {"bpFlagB", double(o.bpFlagB), false},
        {"bpParams[0]", double(o.bpParams[0]), 1},
        {"bpParams[1]", double(o.bpParams[1]), 0},
        {"bpParams[2]", double(o.bpParams[2]), 0},
        {"bpParams[3]", double(o.bpParams[3]), -1},
        {"boundaryPoints", double(o.boundaryPoints), false},
        {"bpDebug", double(o.bpDebug), false},
        {"flowFlagH", double(o.flowFlagH), false},
        {"clipFirstFlagC", double(o.clipFirstFlagC), false},
        {"clipFirstFlagG", double(o.clipFirstFlagG), false},
        {"clipFirstFlagD", double(o.clipFirstFlagD), false},
        {"regionSnapshots", double(o.regionSnapshots), false},
        {"clipConnectFlag", double(o.clipConnectFlag), false},
        {"flowCostA", double(o.flowCostA), 8.0},
        {"regionSoftWeight", double(o.regionSoftWeight), false},
        {"passSoftWeight", double(o.passSoftWeight), 0.0},
        {"attemptFactor", double(o.attemptFactor), 0.0},
        {"flowParamE", double(o.flowParamE), 4},
        {"softCost", double(o.softCost), 0.0},
        {"historyFactor", double(o.historyFactor), 2.0},
        {"flowFlagI", double(o.flowFlagI), true},
        {"flowFlagJ", double(o.flowFlagJ), false},
        {"clashPinLimit", double(o.clashPinLimit), 50},
        {"flowCostB", double(o.flowCostB), 16.0},
        {"checkShortsAndSpacing", double(o.checkShortsAndSpacing), false},
        {"historyCost", double(o.historyCost), 4.0},
        {"flowParamG", double(o.flowParamG), 30},
        {"flowParamH", double(o.flowParamH), 2},
        {"flowParamI", double(o.flowParamI), 15},
        {"flowParamJ", double(o.flowParamJ), 1},
        {"flowParamK", double(o.flowParamK), 2},
        {"clipFirstFlagE", double(o.clipFirstFlagE), false},
        {"flowParamL", double(o.flowParamL), 6},
        {"flowCostsC[0]", double(o.flowCostsC[0]), 4.0},
        {"flowCostsC[1]", double(o.flowCostsC[1]), 1.0},
        {"flowParamM", double(o.flowParamM), 3},
        {"flowParamN", double(o.flowParamN), 2},
        {"flowParamO", double(o.flowParamO), 7},
        {"regionNetsLimit", double(o.regionNetsLimit), 40},
        {"flowParamP", double(o.flowParamP), 0},
        {"searchParamB", double(o.searchParamB), 0},
        {"haloOverride", double(o.haloOverride), 0},
        {"searchFlagF", double(o.searchFlagF), false},
        {"clipFlagL", double(o.clipFlagL), false},
        {"clipZoneFlag", double(o.clipZoneFlag), false},
        {"heldCuts", double(o.heldCuts), false},
        {"clipParamO", double(o.clipParamO), 2},
        {"regionCost", double(o.regionCost), 8.0},
        {"regionCostB", double(o.regionCostB), 32.0},
        {"clipFlagM", double(o.clipFlagM), false},
        {"clipParamP", double(o.clipParamP), 0},
        {"heldOwners", double(o.heldOwners), false},
        {"searchFlagG", double(o.searchFlagG), true},
        {"searchFlagH", double(o.searchFlagH), true},
        {"clipFlagN", double(o.clipFlagN), false},
        {"clipFlagO", double(o.clipFlagO), false},
        {"clipFlagP", double(o.clipFlagP), true},
        {"windowedGrid", double(o.windowedGrid), true},
        {"clipParamQ", double(o.clipParamQ), 4},
        {"clipFlagQ", double(o.clipFlagQ), true},
        {"clipCostB", double(o.clipCostB), 4.0},
        {"conflictCost", double(o.conflictCost), 1.0},
        {"report", double(o.report), false},
        {"eolKeepouts", double(o.eolKeepouts), true},
        {"widePatch", double(o.widePatch), true},
        {"eolCost", double(o.eolCost), 0.0},
        {"patchMinArea", double(o.patchMinArea), true},
        {"fillHoles", double(o.fillHoles), true},
        {"fillAnyHole", double(o.fillAnyHole), false},
        {"parallelFills", double(o.parallelFills), true},
        {"fillNecks", double(o.fillNecks), true},
        {"fillGaps", double(o.fillGaps), true},
        {"fillRuleCheck", double(o.fillRuleCheck), true},
        {"fillCheck", double(o.fillCheck), false},
        {"fillEnds", double(o.fillEnds), true},
        {"checkOwnEnds", double(o.checkOwnEnds), true},
        {"trimLineEnds", double(o.trimLineEnds), true},
        {"spacingTables", double(o.spacingTables), true},
        {"tableBlocking", double(o.tableBlocking), 2},
        {"tableRetry", double(o.tableRetry), 2},
        {"checkTables", double(o.checkTables), true},
        {"checkWideMetal", double(o.checkWideMetal), true},
        {"accessFlagB", double(o.accessFlagB), true},
        {"accessFlagC", double(o.accessFlagC), true},
        {"searchFlagI", double(o.searchFlagI), true},
        {"wideTables", double(o.wideTables), true},
        {"searchFlagJ", double(o.searchFlagJ), true},
        {"searchParamC", double(o.searchParamC), 2},
        {"pointRecords", double(o.pointRecords), true},
        {"fixedShapes", double(o.fixedShapes), true},
        {"flowFlagK", double(o.flowFlagK), false},
        {"flowParamQ", double(o.flowParamQ), 0},
        {"flowParamR", double(o.flowParamR), 8},
        {"repairTryLimit", double(o.repairTryLimit), 2},
        {"historyDecay", double(o.historyDecay), 0.5},
        {"historyFlag", double(o.historyFlag), true},
        {"shortCheck", double(o.shortCheck), false},
        {"searchDiagnostics", double(o.searchDiagnostics), false},
        {"slowNets", double(o.slowNets), 20},
        {"areaRoomBoxes", double(o.areaRoomBoxes), false},
        {"bpNearestOwn", double(o.bpNearestOwn), false},
        {"bpWideWindow", double(o.bpWideWindow), false},
        {"bpOtherLayers", double(o.bpOtherLayers), 1},
    };
    // Also exact, which matters for clipRatio: 0.8 has no exact binary form, so the row passes
    // only if the option holds the same double that the literal 0.8 gives. Stored as a float it
    // would widen to about 0.800000012 and fail. Values such as historyDecay at 0.5 are exact in
    // either type.
    for (const Default& d : fields)
        EXPECT_EQ(d.value, d.expected) << d.name;
    // Compared with a call instead of a literal, so no thread count is written into the test. It
    // holds for any number rtDefaultThreads() returns, as long as the option was given that same
    // number.
    EXPECT_EQ(o.threads, rtDefaultThreads());
    // These three are not numbers and so have no place in the table. The rule checked is that each
    // starts out empty.
    EXPECT_TRUE(o.checkpointSave.empty());
    EXPECT_TRUE(o.checkpointLoad.empty());
    EXPECT_TRUE(o.debugNets.empty());
    // These four are tested only for being false in a fresh object, which for a pointer or a
    // std::function means that nothing has been attached yet.
    EXPECT_FALSE(o.adopted);
    EXPECT_FALSE(o.progress);
    EXPECT_FALSE(o.status);
    EXPECT_FALSE(o.checkHook);
}

// Run in a child with TORVO_ROUTE_PROFILE set (possibly empty); writes the
// profile default to RT_TEST_OUT.
TEST(rtDetailRouterOptionsChild, profile)
{
    // A null result means the variable is not set, which is the case in an ordinary run of the
    // whole test program. The test then skips itself, and no file is written. A variable set to an
    // empty string would not be null and would not skip.
    const char* out = std::getenv("RT_TEST_OUT");
    if (!out)
        GTEST_SKIP() << "runs as a child of rtDetailRouterOptions.profileFromEnvironment";
    // The options are built here, inside the child, so they see the environment the parent chose
    // for this case. The stream is a temporary: it is closed, and its text flushed, at the end of
    // this statement, before the child exits and the parent reads the file.
    std::ofstream(out) << (Options().profile ? "on" : "off");
}

// The variable's presence turns profiling on, whatever its value, even empty.
TEST(rtDetailRouterOptions, profileFromEnvironment)
{
    // Per process: test runs of several checkouts may share the directory.
    const std::string out = testing::TempDir() + "/rtOptionsProfile." + std::to_string(::getpid()) + ".txt";
    // Each env text goes in front of the child's command. The form "-u NAME" is the env utility's
    // way to remove a variable, and it is needed for the "off" case: a child inherits its parent's
    // environment, so a variable already set in the developer's shell would otherwise turn
    // profiling on. "NAME=" sets the variable to an empty string, which still counts as present.
    // The value 0 also expects "on", showing that the text is not read as a number or a flag.
    const struct {
        const char* env;
        const char* expected;
    } cases[] = {{"-u TORVO_ROUTE_PROFILE", "off"}, {"TORVO_ROUTE_PROFILE=", "on"},
                 {"TORVO_ROUTE_PROFILE=0", "on"}, {"TORVO_ROUTE_PROFILE=1", "on"}};
    // The cases run one after another and reuse the same result file, so each must finish with it
    // before the next begins.
    for (const auto& c : cases) {
        // Clears the answer of the case before. Three cases in a row expect "on", so if a child
        // wrote nothing, the old word would still be there and the case would pass on it. On the
        // first round there is normally no file, and the return value is ignored for that reason.
        std::remove(out.c_str());
        // The option "-u" has to come before the assignments, so c.env is placed first and
        // RT_TEST_OUT after it. The single quotes keep a temporary directory with spaces in its
        // name as one word. The second argument must match the suite and test name of the child
        // test above. A nonzero result ends the test at once, since the file could not be relied
        // on. Zero alone is not enough, because a skipped test also counts as success; the word
        // read below settles it.
        ASSERT_EQ(runChild(std::string(c.env) + " RT_TEST_OUT='" + out + "'", "rtDetailRouterOptionsChild.profile"),
                  0);
        // Opened only after runChild has returned with the child's status, when the child's stream
        // is already closed.
        std::ifstream in(out);
        // Stays empty if the file is missing or has no word in it. An empty string equals neither
        // "on" nor "off", so a child that wrote nothing fails the comparison without a separate
        // check that the file opened.
        std::string got;
        in >> got;
        // Prints the environment text on failure, as the expected word alone would not tell the
        // three "on" cases apart.
        EXPECT_EQ(got, c.expected) << c.env;
    }
    // Removes the file left by the last case. The loop clears the file only before a child runs,
    // never after, so this final call is what leaves the shared temporary directory as it was.
    std::remove(out.c_str());
}

} // namespace
