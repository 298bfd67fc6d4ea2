/*
 * Folds one worker's statistics record into another by plain addition, field by field.
 * rtMergeStats walks the record and hands the two clip groups to helpers and the arrays to a
 * template that adds slot by slot. Nothing here locks or clears the source, so a record must be
 * merged once, after its worker has stopped writing. Fields are named one by one: a new counter
 * that workers raise stays lost until it gets a line here.
 */
#include "rtDetailStats.h"

#include <cstddef>

namespace {

// Taking the arrays by reference keeps their length in the type, so two arrays of different
// lengths do not compile.
template <class T, size_t N>
void addEach(T (&into)[N], const T (&from)[N])
{
    for (size_t i = 0; i < N; ++i)
        into[i] += from[i];
}

// Skips the group's owner-thread fields, from clipsDroppedByRound to regionClipsSkipped, so this
// is not a sum of the whole struct.
void addClipCounters(rtDetailStats::ClipCounters& a, const rtDetailStats::ClipCounters& b)
{
    a.clipLinksLost += b.clipLinksLost;
    a.clipLinksNear += b.clipLinksNear;
    a.clipJoinCutEnds += b.clipJoinCutEnds;
    a.clipReconnectsAgain += b.clipReconnectsAgain;
    a.clipEolOutsideNets += b.clipEolOutsideNets;
    // These four go together: searches less found gives the failed ones, which gridAgainNodes is
    // spread over.
    a.gridAgainSearches += b.gridAgainSearches;
    a.gridAgainFound += b.gridAgainFound;
    a.gridAgainSmall += b.gridAgainSmall;
    a.gridAgainNodes += b.gridAgainNodes;
    a.softRounds += b.softRounds;
    a.searchesOnRegionGrid += b.searchesOnRegionGrid;
    a.gridCacheHits += b.gridCacheHits;
    a.regionFallbacks += b.regionFallbacks;
    a.tableBlockedSearches += b.tableBlockedSearches;
    a.tableUnblockedRetries += b.tableUnblockedRetries;
    a.conflictCheckSeconds += b.conflictCheckSeconds;
    a.fallbackSeconds += b.fallbackSeconds;
    a.regionSetupSeconds += b.regionSetupSeconds;
    a.regionSearchSeconds += b.regionSearchSeconds;
    a.regionNodes += b.regionNodes;
    a.regionCostBoxes += b.regionCostBoxes;
    a.finalClashes += b.finalClashes;
    a.finalConflicts += b.finalConflicts;
    a.softRipups += b.softRipups;
    a.passCountWeakJobs += b.passCountWeakJobs;
    a.clipKept += b.clipKept;
    a.clipPiecesCut += b.clipPiecesCut;
    a.clipReconnectPrepSeconds += b.clipReconnectPrepSeconds;
    addEach(a.clipCheckSeconds, b.clipCheckSeconds);
    a.heldCutNets += b.heldCutNets;
    a.clipRestoreSeconds += b.clipRestoreSeconds;
}

// Unlike the clip counters, this group has no owner-only fields, so every member is added.
void addClipFirstCounters(rtDetailStats::ClipFirstCounters& a, const rtDetailStats::ClipFirstCounters& b)
{
    a.segmentsNotJoined += b.segmentsNotJoined;
    a.stubsNotJoined += b.stubsNotJoined;
    a.stubsJoinedFromPins += b.stubsJoinedFromPins;
    a.softJoins += b.softJoins;
    a.crossedRefused += b.crossedRefused;
    a.othersRippedUp += b.othersRippedUp;
    a.touchJoins += b.touchJoins;
    a.endToEndJoins += b.endToEndJoins;
    a.routeSeconds += b.routeSeconds;
}

} // namespace

// Only what workers count is summed: the rest belongs to the owner thread,
// and a worker's zero there must not disturb it.
void rtMergeStats(rtDetailStats& into, const rtDetailStats& w)
{
    into.retries += w.retries;
    addClipCounters(into.clipCounters, w.clipCounters);
    into.taPiecesUsed += w.taPiecesUsed;
    into.otherShapeLists += w.otherShapeLists;
    into.searchLimits += w.searchLimits;
    addEach(into.searchBlockedEdges, w.searchBlockedEdges);
    addClipFirstCounters(into.clipFirstCounters, w.clipFirstCounters);
    // Times add up across workers and can exceed the elapsed time: two workers busy 3 s side by
    // side give 6 s.
    addEach(into.regionSeconds, w.regionSeconds);
    into.gridSeconds += w.gridSeconds;
    into.searchNodes += w.searchNodes;
    into.searchSeconds += w.searchSeconds;
    // Slot k of the three span arrays describes one class. With 4 connections in 2 s and 1 in 3 s,
    // the sums give 5 in 5 s, a true mean of 1 s.
    addEach(into.spanCounts, w.spanCounts);
    addEach(into.spanSetupSeconds, w.spanSetupSeconds);
    addEach(into.spanSearchSeconds, w.spanSearchSeconds);
    into.searchRunSeconds += w.searchRunSeconds;
    into.commitSeconds += w.commitSeconds;
    into.gridChecks += w.gridChecks;
    into.gridCheckDiffs += w.gridCheckDiffs;
    into.gridBuildDiffs += w.gridBuildDiffs;
    into.gridNetsAddedBack += w.gridNetsAddedBack;
    into.gridAddBackDiffs += w.gridAddBackDiffs;
    into.gridRebuildDiffs += w.gridRebuildDiffs;
    into.gridRebuilds += w.gridRebuilds;
    into.regionWork.jobs += w.regionWork.jobs;
    into.regionWork.jobNets += w.regionWork.jobNets;
    into.regionWork.netsCut += w.regionWork.netsCut;
    into.regionWork.heldJobs += w.regionWork.heldJobs;
    into.regionWork.cutSeconds += w.regionWork.cutSeconds;
    into.regionWork.snapshotSeconds += w.regionWork.snapshotSeconds;
    into.regionWork.markerSeconds += w.regionWork.markerSeconds;
}
