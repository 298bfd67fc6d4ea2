/*
 * Checks that merging a worker thread's statistics into the owner's record touches just the fields
 * flagged for it. One macro list names the fields with their array sizes and merge flags, and it
 * is expanded twice: by fill, to give the fields known numbers, and by the test, to compare them
 * after the merge. Both expansions pick up local variables by name, so s, n and worker in fill,
 * and owner, before, worker and merged in the test, must keep those names. A field added to the
 * record is covered only once it has an entry in the list.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <type_traits>

#include "rtDetailRouter.h"
#include "rtDetailStats.h"
#include "rtTech.h"

namespace {

// Every field of the record: ONE(field, merged), ARR(field, size, merged),
// VEC(field) for the vectors, which nothing merges.
#define RT_STATS_FIELDS(ONE, ARR, VEC) \
    ONE(nets, 0) \
    ONE(firstPassStopped, 0) \
    ONE(netsRouted, 0) \
    ONE(netsFailed, 0) \
    ONE(connections, 0) \
    ONE(connectionsFailed, 0) \
    ONE(retries, 1) \
    ONE(ripUps, 0) \
    ONE(passes, 0) \
    ONE(vias, 0) \
    ONE(wireLength, 0) \
    ONE(minAreaPatched, 0) \
    ONE(minAreaLeft, 0) \
    ONE(pathTally, 0) \
    ONE(holesLeft, 0) \
    ONE(necksFilled, 0) \
    ONE(necksLeft, 0) \
    ONE(gapsFilled, 0) \
    ONE(gapsLeft, 0) \
    ONE(endsFilled, 0) \
    ONE(endsLeft, 0) \
    ONE(fillsTakenOut, 0) \
    ONE(markerTotal, 0) \
    ARR(markersByKind, 5, 0) \
    ONE(checkSeconds, 0) \
    ONE(drPasses, 0) \
    ONE(clipCounters.clipLinksLost, 1) \
    ONE(clipCounters.clipLinksNear, 1) \
    ONE(clipCounters.clipJoinCutEnds, 1) \
    ONE(clipCounters.clipReconnectsAgain, 1) \
    ONE(clipCounters.clipEolOutsideNets, 1) \
    ONE(clipCounters.gridAgainSearches, 1) \
    ONE(clipCounters.gridAgainFound, 1) \
    ONE(clipCounters.gridAgainSmall, 1) \
    ONE(clipCounters.gridAgainNodes, 1) \
    ONE(clipCounters.softRounds, 1) \
    ONE(clipCounters.searchesOnRegionGrid, 1) \
    ONE(clipCounters.gridCacheHits, 1) \
    ONE(clipCounters.regionFallbacks, 1) \
    ONE(clipCounters.tableBlockedSearches, 1) \
    ONE(clipCounters.tableUnblockedRetries, 1) \
    ONE(clipCounters.conflictCheckSeconds, 1) \
    ONE(clipCounters.fallbackSeconds, 1) \
    ONE(clipCounters.regionSetupSeconds, 1) \
    ONE(clipCounters.regionSearchSeconds, 1) \
    ONE(clipCounters.regionNodes, 1) \
    ONE(clipCounters.regionCostBoxes, 1) \
    ONE(clipCounters.finalClashes, 1) \
    ONE(clipCounters.finalConflicts, 1) \
    ONE(clipCounters.softRipups, 1) \
    ONE(clipCounters.passCountWeakJobs, 1) \
    ONE(clipCounters.clipKept, 1) \
    ONE(clipCounters.clipRestoreSeconds, 1) \
    ONE(taCounters.taStraightLinks, 0) \
    ONE(taCounters.taSegmentCount, 0) \
    ONE(taCounters.taOnTracks, 0) \
    ONE(taCounters.taNoTrack, 0) \
    ONE(taCounters.taTrackLength, 0) \
    ONE(taPiecesUsed, 1) \
    ONE(batchesRun, 0) \
    ONE(netsPutBack, 0) \
    ONE(clipBatchCount, 0) \
    ONE(otherShapeLists, 1) \
    ONE(searchLimits, 1) \
    ARR(searchBlockedEdges, 2, 1) \
    ONE(taRuns.taStubPieces, 0) \
    ONE(taRuns.taStubGcells, 0) \
    ONE(taRuns.taSplitGcells, 0) \
    ONE(taRuns.taRunLength, 0) \
    ONE(batchPrepSeconds, 0) \
    ONE(batchRouteSeconds, 0) \
    ONE(batchCommitSeconds, 0) \
    ONE(wideBatchRouteSeconds, 0) \
    ARR(jobBatches, 2, 0) \
    ARR(batchJobs, 2, 0) \
    ARR(singleJobBatches, 2, 0) \
    ARR(batchSeconds, 2, 0) \
    ARR(batchJobSeconds, 2, 0) \
    ARR(slowestJobSeconds, 2, 0) \
    ONE(taFinishCount, 0) \
    ONE(bpCounters.bpCrossings, 0) \
    ONE(bpCounters.bpOnTaSegments, 0) \
    ONE(bpCounters.bpOnTracks, 0) \
    ONE(bpCounters.bpOtherLayer, 0) \
    ONE(bpCounters.bpNoViaRoom, 0) \
    ONE(bpCounters.bpNoTrack, 0) \
    ONE(bpCounters.bpNoLayer, 0) \
    ONE(bpCounters.bpRunsOneTrack, 0) \
    ONE(bpCounters.bpMultiRuns, 0) \
    ONE(bpCounters.bpFromTaPoints, 0) \
    ONE(bpCounters.bpSeconds, 0) \
    ONE(clipFirstCounters.segmentsNotJoined, 1) \
    ONE(clipFirstCounters.stubsNotJoined, 1) \
    ONE(clipFirstCounters.stubsJoinedFromPins, 1) \
    ONE(clipFirstCounters.softJoins, 1) \
    ONE(clipFirstCounters.crossedRefused, 1) \
    ONE(clipFirstCounters.othersRippedUp, 1) \
    ONE(clipFirstCounters.touchJoins, 1) \
    ONE(clipFirstCounters.endToEndJoins, 1) \
    ONE(clipFirstCounters.routeSeconds, 1) \
    ONE(taFinishLength, 0) \
    ONE(taData.taSeconds, 0) \
    VEC(taData.taLayerSegments) \
    VEC(taData.taLayerOnTracks) \
    VEC(taData.taLayerOverlaps) \
    ONE(taData.taOverlaps, 0) \
    ONE(clipRouteCounters.clipRouteClips, 0) \
    ONE(clipRouteCounters.clipRouteNets, 0) \
    ONE(clipRouteCounters.clipRouteSeconds, 0) \
    ARR(regionSeconds, 12, 1) \
    ONE(patchSeconds, 0) \
    ONE(gridSeconds, 1) \
    VEC(layerUse) \
    ONE(searchNodes, 1) \
    ONE(seconds, 0) \
    ONE(flowSeconds, 0) \
    ONE(searchSeconds, 1) \
    ARR(spanCounts, 6, 1) \
    ARR(spanSetupSeconds, 6, 1) \
    ARR(spanSearchSeconds, 6, 1) \
    ONE(searchRunSeconds, 1) \
    ONE(commitSeconds, 1) \
    ONE(gridChecks, 1) \
    ONE(gridCheckDiffs, 1) \
    ONE(gridBuildDiffs, 1) \
    ONE(gridNetsAddedBack, 1) \
    ONE(gridAddBackDiffs, 1) \
    ONE(gridRebuildDiffs, 1) \
    ONE(gridRebuilds, 1) \
    ONE(runCancelled, 0) \
    ONE(regionWork.jobs, 1) \
    ONE(regionWork.jobNets, 1) \
    ONE(regionWork.netsCut, 1) \
    ONE(regionWork.heldJobs, 1) \
    ONE(regionWork.cutSeconds, 1) \
    ONE(regionWork.snapshotSeconds, 1) \
    ONE(regionWork.markerSeconds, 1)

// Distinct values: the owner's record gets small ones, the worker's large
// ones; flags are clear in the owner's and set in the worker's.
template <class T>
void put(T& field, int& counter, bool worker)
{
    // The counter moves on for a bool as well, so a field's number depends only on its place in
    // the list and not on the types before it.
    ++counter;
    // A cast would turn the owner's numbers into true as well, since none of them is 0. The flag
    // itself is stored instead, so a bool copied or or-ed from the worker shows up as a change in
    // the owner.
    if constexpr (std::is_same_v<T, bool>)
        field = worker;
    else
        field = T(worker ? 1000 + counter : counter);
}

void fill(rtDetailStats& s, bool worker)
{
    // Numbering restarts with each call, so the same field gets k in the owner's record and 1000 +
    // k in the worker's. The seventh entry, retries, gets 7 and 1007 and must come out as 1014;
    // connections, the fifth and not merged, must stay 5 although the worker has 1005.
    int n = 0;
// The merge flag is ignored here on purpose: unmerged fields also need a worker value, or a merge
// that wrongly added them would go unseen.
#define PUT_ONE(f, m) put(s.f, n, worker);
// The size k comes from the list and must equal the array's length in the record. A larger one
// would write past the end, a smaller one would leave the last elements unset and unchecked.
#define PUT_ARR(f, k, m) \
    for (int i = 0; i < k; ++i) \
        put(s.f[i], n, worker);
// The lengths differ so that the length check can tell a kept vector (2) from one copied from the
// worker (3) or appended to (5).
#define PUT_VEC(f) s.f.resize(size_t(worker ? 3 : 2));
    RT_STATS_FIELDS(PUT_ONE, PUT_ARR, PUT_VEC)
}

// The merge sums exactly the fields workers count, element by element, and
// leaves every other field, the vectors included, as the owner had it.
TEST(rtDetailStats, mergeSumsExactlyTheMergedFields)
{
    rtDetailStats owner, worker;
    fill(owner, false);
    fill(worker, true);
    // The merge writes into owner, so the values from before it have to be copied first; both the
    // sums and the untouched fields are judged against this copy.
    const rtDetailStats before = owner;
    rtMergeStats(owner, worker);
    // Goes up only in the merged branches, once per array element, so the check after the
    // expansion fails if no entry in the list carries the flag.
    int merged = 0;
// Exact equality suits floating-point fields too, as the whole numbers used here add without
// rounding. The field's name goes into the message because every expansion reports from the same
// source line.
#define CHECK_ONE(f, m) \
    if (m) { \
        ++merged; \
        EXPECT_EQ(owner.f, before.f + worker.f) << #f; \
    } else { \
        EXPECT_EQ(owner.f, before.f) << #f; \
    }
#define CHECK_ARR(f, k, m) \
    for (int i = 0; i < k; ++i) { \
        if (m) { \
            ++merged; \
            EXPECT_EQ(owner.f[i], before.f[i] + worker.f[i]) << #f << "[" << i << "]"; \
        } else { \
            EXPECT_EQ(owner.f[i], before.f[i]) << #f << "[" << i << "]"; \
        } \
    }
#define CHECK_VEC(f) EXPECT_EQ(owner.f.size(), before.f.size()) << #f;
    RT_STATS_FIELDS(CHECK_ONE, CHECK_ARR, CHECK_VEC)
    EXPECT_GT(merged, 0);

    // The router merges into its own record the same way.
    const rtTech tech;
    rtDetailRouter router(nullptr, tech, nullptr);
    // Starts from the copy taken before the merge, because owner already holds the worker's sums
    // and would count them twice.
    router.m_stats = before;
    router.mergeStats(worker);
    // One merged field, one that must stay as it was and one merged field inside a nested struct
    // stand for the rest, with the record merged above as the reference.
    EXPECT_EQ(router.m_stats.searchNodes, owner.searchNodes);
    EXPECT_EQ(router.m_stats.connections, before.connections);
    EXPECT_EQ(router.m_stats.clipFirstCounters.crossedRefused, owner.clipFirstCounters.crossedRefused);
}

} // namespace
