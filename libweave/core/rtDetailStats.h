#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The counters and timers of one detail-routing run. The router keeps one;
// every worker of a parallel section counts into its own zeroed record (the
// thread's t_Stats) and the runner adds the merged fields into the router's
// with rtMergeStats after joining. Fields not marked merged are set on the
// owner thread only. A plain value record: copies are member-wise.
struct rtDetailStats {
    // Counters of the connection search and of clip work (merged).
    struct ClipCounters {
        int clipLinksLost = 0;
        int clipLinksNear = 0;
        int clipJoinCutEnds = 0;
        int clipReconnectsAgain = 0;
        int clipEolOutsideNets = 0;
        // Grid-again searches, those that found a path, failed ones under
        // 1000 nodes, and the nodes of the failed ones.
        int gridAgainSearches = 0;
        int gridAgainFound = 0;
        int gridAgainSmall = 0;
        int64_t gridAgainNodes = 0;
        int softRounds = 0;
        int searchesOnRegionGrid = 0;
        // Private region grids taken from the thread's cache.
        uint64_t gridCacheHits = 0;
        // Wide attempts of region connections.
        int regionFallbacks = 0;
        int tableBlockedSearches = 0;
        int tableUnblockedRetries = 0;
        double conflictCheckSeconds = 0.0;
        double fallbackSeconds = 0.0;
        double regionSetupSeconds = 0.0;
        double regionSearchSeconds = 0.0;
        int64_t regionNodes = 0;
        int64_t regionCostBoxes = 0;
        int finalClashes = 0;
        int finalConflicts = 0;
        int softRipups = 0;
        int passCountWeakJobs = 0;
        int clipKept = 0;
        // Clip cuts and reconnection: pieces cut, the time preparing each
        // reconnection search, and the clip checks' phase times (nearby
        // objects, queries, net metal, records, freeing, grouping, pins).
        int clipPiecesCut = 0;
        double clipReconnectPrepSeconds = 0.0;
        double clipCheckSeconds[7] = {};
        // Held region nets cut when their search came (time in regionSeconds[0]).
        int heldCutNets = 0;
        // Time putting the saved routing of clip jobs back.
        double clipRestoreSeconds = 0.0;
        // Clip jobs sent back in each round of the clip batches (the queue's
        // in the first), and jobs rerouted one at a time after them (owner
        // thread only, not merged).
        int clipsDroppedByRound[3] = {};
        int clipsDoneAlone = 0;
        // The repair passes' run-wide counts (owner thread only, not merged):
        // rip-up jobs done again one at a time for a wider search, late rip-up
        // groups put back, the current region pass and the clips it skipped.
        int jobsRedone = 0;
        int lateGroupsPutBack = 0;
        int regionPass = 0;
        int regionClipsSkipped = 0;
    };
    // Track assignment's counts.
    struct TaCounters {
        int taStraightLinks = 0;
        int taSegmentCount = 0;
        int taOnTracks = 0;
        int taNoTrack = 0;
        int64_t taTrackLength = 0;
    };
    struct TaRuns {
        int taStubPieces = 0;
        int taStubGcells = 0;
        int taSplitGcells = 0;
        int64_t taRunLength = 0;
    };
    // Boundary-point counts.
    struct BpCounters {
        int bpCrossings = 0;
        int bpOnTaSegments = 0;
        int bpOnTracks = 0;
        int bpOtherLayer = 0;
        int bpNoViaRoom = 0;
        int bpNoTrack = 0;
        int bpNoLayer = 0;
        int bpRunsOneTrack = 0;
        int bpMultiRuns = 0;
        int bpFromTaPoints = 0;
        // Placed points the clip first pass reached from both sides, one side
        // and none (set by the pass).
        int bpReachedBoth = 0;
        int bpReachedOne = 0;
        int bpReachedNone = 0;
        double bpSeconds = 0.0;
    };
    // Counts of the clip first pass (merged: its clips may run on workers).
    // crossedRefused: crossing paths refused by the connection search.
    struct ClipFirstCounters {
        int segmentsNotJoined = 0;
        int stubsNotJoined = 0;
        int stubsJoinedFromPins = 0;
        int softJoins = 0;
        int crossedRefused = 0;
        int othersRippedUp = 0;
        int touchJoins = 0;
        int endToEndJoins = 0;
        double routeSeconds = 0.0;
    };
    // Track assignment's per-layer data, indexed by router layer.
    struct TaData {
        double taSeconds = 0.0;
        std::vector<int> taLayerSegments;
        std::vector<int> taLayerOnTracks;
        std::vector<int> taLayerOverlaps;
        int taOverlaps = 0;
    };
    struct ClipRouteCounters {
        int clipRouteClips = 0;
        int clipRouteNets = 0;
        double clipRouteSeconds = 0.0;
    };
    // Use of one routing layer.
    struct LayerUse {
        std::string name;
        uint8_t direction = 0;
        int64_t wireLength = 0;
        int wireCount = 0;
    };

    int nets = 0;
    bool firstPassStopped = false;
    int netsRouted = 0;
    int netsFailed = 0;
    // Terminals less one, summed over the nets (set by the summary only).
    int connections = 0;
    int connectionsFailed = 0;
    // Wide attempts that found a path (merged).
    int retries = 0;
    int ripUps = 0;
    int passes = 0;
    int vias = 0;
    int64_t wireLength = 0;
    int minAreaPatched = 0;
    int minAreaLeft = 0;
    int pathTally = 0;
    int holesLeft = 0;
    int necksFilled = 0;
    int necksLeft = 0;
    int gapsFilled = 0;
    int gapsLeft = 0;
    int endsFilled = 0;
    int endsLeft = 0;
    int fillsTakenOut = 0;
    int markerTotal = 0;
    // Minimum area, end of line, spacing table, short, spacing.
    int markersByKind[5] = {};
    double checkSeconds = 0.0;
    int drPasses = 0;
    ClipCounters clipCounters;
    TaCounters taCounters;
    // Track-assigned pieces made a net's routing (merged).
    int taPiecesUsed = 0;
    int batchesRun = 0;
    int netsPutBack = 0;
    int clipBatchCount = 0;
    // Other-nets lists built (merged).
    int otherShapeLists = 0;
    // Searches stopped at a limit (merged).
    int searchLimits = 0;
    // The search's two edge counters (merged).
    uint64_t searchBlockedEdges[2] = {};
    TaRuns taRuns;
    double batchPrepSeconds = 0.0;
    double batchRouteSeconds = 0.0;
    double batchCommitSeconds = 0.0;
    double wideBatchRouteSeconds = 0.0;
    // The batch profile, slot 0 narrow, slot 1 wide.
    int jobBatches[2] = {};
    int batchJobs[2] = {};
    int singleJobBatches[2] = {};
    double batchSeconds[2] = {};
    double batchJobSeconds[2] = {};
    double slowestJobSeconds[2] = {};
    int taFinishCount = 0;
    BpCounters bpCounters;
    ClipFirstCounters clipFirstCounters;
    int64_t taFinishLength = 0;
    TaData taData;
    ClipRouteCounters clipRouteCounters;
    // Times of region work (merged): held-cut preparation first.
    double regionSeconds[12] = {};
    double patchSeconds = 0.0;
    // Time building region grids (merged).
    double gridSeconds = 0.0;
    std::vector<LayerUse> layerUse;
    // Search nodes expanded (merged).
    int64_t searchNodes = 0;
    double seconds = 0.0;
    double flowSeconds = 0.0;
    // Set-up time of searches (merged).
    double searchSeconds = 0.0;
    // Connections per span class: <1, 1-2, 2-4, 4-8, 8-16, >=16 units of 15
    // pitches, with their set-up and search times (merged).
    int spanCounts[6] = {};
    double spanSetupSeconds[6] = {};
    double spanSearchSeconds[6] = {};
    // Search time of searches (merged).
    double searchRunSeconds = 0.0;
    // Time committing found paths (merged).
    double commitSeconds = 0.0;
    // Counts of the search grid check (merged).
    int gridChecks = 0;
    int gridCheckDiffs = 0;
    int gridBuildDiffs = 0;
    int gridNetsAddedBack = 0;
    int gridAddBackDiffs = 0;
    int gridRebuildDiffs = 0;
    int gridRebuilds = 0;
    // The host's progress callback cancelled the run.
    bool runCancelled = false;
    // Clip jobs' region work (merged): jobs worked, their nets, nets cut at
    // a zone, jobs that held their other nets, and the seconds cutting,
    // taking region snapshots and counting markers.
    struct RegionWork {
        int jobs = 0;
        int jobNets = 0;
        int netsCut = 0;
        int heldJobs = 0;
        double cutSeconds = 0.0;
        double snapshotSeconds = 0.0;
        double markerSeconds = 0.0;
    };
    RegionWork regionWork;
};

// Adds the merged fields of w into into, element by element; nothing else
// changes.
void rtMergeStats(rtDetailStats& into, const rtDetailStats& w);
