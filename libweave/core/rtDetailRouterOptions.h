#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rtMarker.h"
#include "rtRoute3D.h"
#include "rtUtils.h"

namespace cdb {
class cellView;
}
class rtTech;
// Existing routing taken over as the first pass; made by the routing flow.
struct rtAdoptedRouting;

// Every setting of the detail router (rtDetailRouter::Options). The router
// builds one with these defaults; the routing flow assigns the caller's copy
// before its passes and may raise fields for its fast flow; the router's own
// code only reads it. A plain record: copies share the adopted routing and
// copy the strings and callbacks. threads comes from rtDefaultThreads();
// profile is on whenever TORVO_ROUTE_PROFILE is present, even when empty.
// Fields whose only reader is a later stage keep their place and default.
struct rtDetailRouterOptions {
    // The grid search's cost table, copied into every search.
    rtRoute3D::Costs costs;
    // search window margin around a connection, in track pitches, for ordinary searches; also sets how far first-
    // pass and clip batch footprints are grown
    int halo = 10;
    // routing layers above a connection's guides that its search may use
    int layersAbove = 2;
    // in largest track pitches, 0 = off: the margin of the guide box that the connection search gives short
    // connections; a detailed net footprint grows each terminal box by this many pitches; the step-wise connection
    // jobs build guide footprints only when it is below 1
    int shortSpan = 0;
    // search window margin in track pitches for wide searches (the wide round and retries); wide batch footprints
    // grow by the larger of halo and this
    int wideHalo = 30;
    // read by the routing flow's pass loop and two of its pass callbacks
    int passParam = 5;
    // read by the victim search of the routing flow's rip-up passes
    int victimMin = 3;
    // read by the victim search of the routing flow's rip-up passes
    int victimMax = 8;
    // the routing flow orders nets by their failure history
    bool orderByHistory = true;
    // build pin access in set-up and use its access points as terminals and its reservations; track assignment
    // reports reserved pin-access via pads as obstacles; clip work
    bool usePinAccess = true;
    // keep other nets off pin-access reservations in searches and clip snapshots
    bool pinReserve = true;
    // pin-access reservations are hard obstacles rather than costed nodes
    bool pinReserveHard = true;
    // four flag bytes copied as one value into the pin access before it is built; the third is 1 by default
    bool accessFlags[4] = {false, false, true, false};
    // three flag bytes copied into the options of every search: the spacing-table step switch, wide marks and the
    // spacing-table layer switch
    bool searchFlags[3] = {true, true, true};
    // node limit of first-pass searches made with a soft weight; 0 = none
    int64_t searchInt64 = 0;
    // searches get the terminals' access points as sources and targets
    bool useAccessPoints = true;
    // an int handed to pin access construction
    int accessParam = 6;
    // route special nets too (except those the global router calls supply nets); handed to every rule check
    bool routeSpecialNets = false;
    // read by the routing flow's rip-up passes
    int ripupPasses = 3;
    // read by the routing flow's rip-up passes
    int ripupParamA = 3;
    // read by the routing flow's rip-up passes
    int ripupParamB = 8;
    // read by the routing flow's rip-up passes
    double ripupSeconds = 20.0;
    // read by the routing flow
    int ripupParamC = 2;
    // read by the routing flow and its clip passes
    int ripupParamD = 0;
    // margin around the global-route guides, in track pitches, negative = none: the connection search's guide
    // margin; the ordered connection jobs widen a net's box by the larger of 0 and this, plus 2 pitches; the step-
    // wise jobs build guide footprints only when it is at least 0
    int guidePitches = 4;
    // the guide margin applies also outside the first pass
    bool guideMarginOn = true;
    // run track assignment before the first pass
    bool trackAssignOn = true;
    // shortest global-route run, in gcells, that track assignment places (at least 1 is used)
    int taMinRun = 4;
    // above 0: track assignment splits unplaced stretches of at least twice this many gcell steps into stubs of at
    // least this many steps; the fast flow sets it to taParamB when below 1
    int taSplitRun = 0;
    // the fast flow's value for taSplitRun
    int taParamB = 2;
    // re-placement rounds per panel of track assignment
    int taRounds = 1;
    // track assignment prints one line per placed segment
    bool taSegDump = false;
    // where via pads block tracks, track assignment uses this many tracks of each group of this many plus the
    // blocked ones; below 0 leaves such layers out of track assignment
    int taGroupTracks = 4;
    // weight of overlap length in track assignment's overlap placement; above 0 turns that placement on
    double taOverlapCost = 0.0;
    // track-assignment panels run in parallel, those of even gcell lines first, then those of odd lines; needs
    // threads of 2 or more
    bool taParallel = false;
    // track assignment tests the room at segment ends and makes end boxes
    bool taEndRoom = true;
    // via pads block neighbouring tracks by plain minimum spacing in track assignment; the fast flow sets it
    bool taPadMinSpacing = false;
    // right after track assignment the routing flow commits the placed segments as placeholder pieces; with
    // trackAssignOn it also gates the flow's note on the track-assignment segments
    bool taCommitPieces = true;
    // for connections that start on a track-assigned piece: the wide attempt only inside a private region, and the
    // retry without spacing-table blocking
    bool searchFlagB = true;
    // read by the routing flow when it starts the first pass in batches or jobs
    bool firstPassMode = false;
    // worker thread count; the constructor takes it from rtDefaultThreads; below 2 means one thread
    int threads = rtDefaultThreads();
    // the guide margin and guide footprints apply also to wide attempts; read by the first-pass batches
    bool wideGuides = false;
    // read by a first-pass step of the routing flow
    bool flowFlagL = false;
    // run jobs through the job queue instead of footprint-disjoint batches; set by the fast flow when
    // TORVO_ROUTE_JOB_QUEUE is a non-zero number
    bool jobQueue = false;
    // the job queue commits after this many finished jobs, the step-wise connection jobs after this many finished
    // nets; below 2 counts as 1
    int queueCommitBatch = 2000;
    // a job choice of the job queue or of the step-wise jobs examines at most this many candidates; below 2 counts
    // as 1
    int queueWindow = 2048;
    // at most this many blocked jobs reserve their cells per choice of the job queue; below 0 counts as 0
    int queueReserve = 0;
    // class mode of the step-wise connection jobs: below 1 every net in class 0; 1 every net in class 2; 2 and more
    // class 2 for nets with fewer terminals than stepPinLimit, else class 1
    int stepClasses = 0;
    // terminal count below which a net is in class 2 of the step-wise connection jobs
    int stepPinLimit = 8;
    // a step-wise job's footprint follows the net's guides
    bool stepGuideCells = false;
    // a wide retry of the step-wise jobs waits until no other candidate is left
    bool stepWideLast = false;
    // with jobQueue, the first pass runs step-wise connection jobs; set with jobQueue by the fast flow
    bool stepJobs = false;
    // the first pass runs ordered connection jobs
    bool orderedJobs = true;
    // half perimeter, in gcell lengths, from which the ordered connection jobs treat a net as big and route it after
    // the others; 0 = off
    int bigNetGcells = 4;
    // an ordered job takes only the held shapes whose box overlaps its job box
    bool heldInBox = true;
    // half perimeter, in gcell lengths, from which the ordered connection jobs treat a net with few terminals as
    // long and route it first; 0 = off
    int longNetGcells = 0;
    // most terminals of a long net; at least 2 is used
    int longNetPins = 4;
    // search node budget of a connection, 0 = none; the fast flow sets 2000000 when below 1
    int64_t nodeLimit = 0;
    // node limit of searches on clip jobs
    int64_t nodeLimit2 = 0;
    // read by clip region work and clip batches
    int clipParamA = 0;
    // read by clip region work
    double clipRatio = 0.8;
    // read by clip region work
    bool clipFlagA = true;
    // base of the clip passes' weight: the weight of pass p is this to the power p
    double clipWeightBase = 1.0;
    // read by clip region work and clip batches
    bool clipFlagB = false;
    // region searches use the region's node use counts
    bool useCounts = false;
    // region searches may use the region's shared grid
    bool sharedGrid = false;
    // read by the routing flow's clip passes
    int clipParamB = 0;
    // region grids carry segment owners in the clip passes that this value selects; also read by clip region work
    // and the keep-or-put-back decision
    int clipParamC = 0;
    // grid-again mode of the connection search on clip jobs
    int retryPolicy = 0;
    // node limit of a grid-again search
    int64_t nodeLimitClip = 60000;
    // read by clip reconnection
    int64_t clipInt64 = 0;
    // selects the score of the keep-or-put-back decision of clip jobs
    int keepScore = 0;
    // read by the clip first pass commit
    bool clipCommitFlag = false;
    // read by the clip first pass and the clip commit
    bool clipCommitFlagB = false;
    // read by clip region work and clip batches
    int clipParamD = 0;
    // read by clip region work
    int clipParamE = 8;
    // from this clip pass on, the normal attempt gets no guide margin
    int passFrom = 0;
    // during the clip first pass, the reconciliation of a net's track-assigned pieces keeps dangling pieces that
    // start at no terminal
    bool keepLoosePieces = false;
    // pieces without design objects count as changed when shapes of changed pieces are collected
    bool objectlessChanged = false;
    // weight of a short in the clip jobs' weighted marker count (spacing counts 10, other kinds 1)
    int shortWeight = 10;
    // zone mode of the wide attempt's clip soft costs
    int reservations = 0;
    // read when the nets of a clip are gathered
    int regionNetsParam = 0;
    // read by clip region work and clip batches
    int clipParamF = 0;
    // read by clip reconnection
    bool reconnectFlag = false;
    // soft retries use a fixed soft region grid
    bool softFailFlag = false;
    // read by clip region work and clip batches
    int clipParamG = 0;
    // read when a clip job's zone is made
    bool zoneFlag = false;
    // copied into the options of every search
    bool searchFlagC = false;
    // copied into the options of searches and clip snapshots
    bool searchFlagD = false;
    // track assignment takes obstacle clearance from the spacing rules instead of the largest spacing; read by the
    // routing flow's entry
    bool exactObstacleSpacing = false;
    // copied into the options of searches and clip snapshots
    bool searchFlagE = false;
    // when set, the reconciliation of track-assigned pieces trims used segments to their attachments
    bool taTrim = false;
    // terminal shapes on region grids
    int searchModeA = 0;
    // read by the clip first pass
    bool clipFirstFlagF = false;
    // read by the boundary-point placement
    bool bpFlag = false;
    // region searches may use the shared grid also with private net states
    bool privateShared = false;
    // the region window covers only the connection's layer range
    bool layerFloor = false;
    // the incremental design check puts every net of every clip worker's list into m_recheckNets
    bool storeRecheckWorkerNets = false;
    // gcells, in first-gcell widths, by which the box of a clip worker's list grows before its area check
    int storeCheckMargin = 0;
    // with it set, the routing flow skips the design check before the clip passes when the marker store is current
    // and the second flag of m_passState is set
    bool flowFlagA = false;
    // the first pass stops part way when its markers exceed this many per net; 0 = no limit
    double firstPassMarkerLimit = 0.0;
    // run the search-and-repair engine instead of the clip passes
    bool useTrEngine = false;
    // read when gap clips are chosen
    int gapClipParam = 0;
    // time limit of one search in seconds; 0 = none
    double secondsLimit = 0.0;
    // read by the routing flow and its clip passes
    double flowSeconds = 0.0;
    // four flag bytes of clip work and the flow; the fast flow sets all four
    bool clipFlags[4] = {false, false, false, false};
    // read by the routing flow
    bool flowFlagB = true;
    // read by the routing flow; the fast flow sets 1 when 0
    int flowModeA = 0;
    // two flag bytes read by the routing flow; the fast flow sets both
    bool flowFlagsC[2] = {false, false};
    // read by the keep-or-put-back decision
    bool decideFlag = false;
    // read by clip region work; the fast flow sets 2 when 0
    int clipModeA = 0;
    // read by clip batches; the fast flow sets 1 when -1
    int clipModeB = -1;
    // read by clip batches
    int clipModeC = -1;
    // clip batches test conflicts by exact overlap of the grown boxes (the fine argument of the job runners)
    bool clipFineConflicts = false;
    // the batch runner starts the jobs of a batch largest footprint first, in a stable order by size
    bool batchBigFirst = true;
    // heuristic weight of long connections, used when above 1: a connection whose span is at least 15 x searchParamA
    // pitches gets at least this weight
    double longHeuristic = 1.0;
    // span factor of longHeuristic
    int searchParamA = 16;
    // two flag bytes; the second is read by clip batches
    bool clipPassFlags[2] = {true, true};
    // read by clip batches
    int clipParamH = 1;
    // read by clip batches and their callbacks
    int clipParamI = 1;
    // read by clip batches
    bool clipFlagC = true;
    // read by a sort order of clip work
    int clipParamJ = 2;
    // node budget of one clip job
    int64_t clipNodeBudget = 1000000;
    // read by clip region work
    bool clipFlagD = false;
    // read by the routing flow's clip passes
    bool clipPassFlagA = true;
    // read by the routing flow's clip passes
    bool clipPassFlagB = true;
    // a design check asked to be incremental may recheck only the nets of m_changedNets
    bool incrementalCheck = false;
    // patch and fill jobs are ordered by net extent, largest first
    bool largestNetsFirst = true;
    // the minimum-area pass commits only the patched pieces
    bool patchChangedPiecesOnly = true;
    // fill jobs record piece fingerprints and commit again only the pieces that changed
    bool fillChangedPiecesOnly = true;
    // read by the routing flow's clip passes
    bool clipPassFlagC = true;
    // a private region grid gets a window
    bool windowFlag = false;
    // clip batches run through the hybrid runner
    bool hybridJobs = false;
    // the region window is made from the clip's pitch
    bool clipPitchFlag = false;
    // read by clip region work and clip batches
    int clipParamK = 2;
    // the patch window margin and the job growth are taken per layer pitch
    bool patchLayerPitch = true;
    // the value the clip passes keep for their last pass
    int lastPassValue = -1;
    // router layer of first-pass batch footprints, -1 = automatic
    int batchLayerA = -1;
    // router layer whose pitch scales the guide margin and batch footprints; -1 = the largest pitch
    int pitchLayer = -1;
    // clip soft costs only when the router has no clip boundary points
    bool keepOffBoundary = false;
    // read by the clip first pass
    bool clipFirstFlagA = false;
    // read by the routing flow and its clip passes
    bool flowFlagD = false;
    // read by clip batches
    bool clipFlagF = false;
    // read by clip reconnection
    bool reconnectFlagB = false;
    // clip workers keep their clip's markers in the job; the clip decision hands them on as marker-store updates,
    // patched nets go into m_recheckNets, and the incremental design check merges them
    bool snapshotChecks = false;
    // read by clip batches
    bool clipFlagG = false;
    // read by a clip batch callback
    bool clipFlagH = false;
    // write the thread-usage lines (they begin "  [threads] ") at profile marks and in the check driver
    bool threadsReport = false;
    // read by the routing flow
    bool flowFlagE = false;
    // read by the routing flow
    bool flowFlagF = false;
    // read by the clip first pass
    bool clipFirstFlagB = false;
    // store check mode: 2 = the clip workers' lists hold only a box and nets, and the design check finds their
    // markers
    int storeCheckMode = 0;
    // two flag bytes read by the routing flow's clip passes
    bool clipPassFlagsD[2] = {false, false};
    // read by the boundary-point reservations
    int bpReserveParam = 0;
    // read by the clip first pass
    bool flowFlagG = false;
    // read by clip region work
    double clipCostA = 8.0;
    // read by clip region work and its failure notes
    int clipParamL = 0;
    // read by clip region work, the decision and clip batches
    int clipParamM = 0;
    // read by clip region work and clip batches
    bool clipFlagI = false;
    // length unit of the limit scaling, in pitches of layer 0; 0 = no scaling; the fast flow sets 2000 when below 1
    int spanDivisor = 0;
    // largest factor of the limit scaling
    double spanCap = 16.0;
    // two flag bytes set by the fast flow; read by the clip queue
    bool fastFlags[2] = {false, false};
    // release the shared design lock while a search runs; also read by the clip worker patch; the fast flow sets it
    int16_t unlockSearch = 0;
    // read by the routing flow to set the design's search-tree level mode; the fast flow sets it
    bool treeLevels = false;
    // apply the fast flow's settings (listed below) at the start of routing
    bool fastFlow = true;
    // read by the routing flow
    int flowParamA = 0;
    // read by the routing flow
    int flowParamB = 4;
    // set by the fast flow; read by the routing flow's clip passes
    bool fastFlagB = false;
    // with jobQueue, clip jobs run on the clip queue
    bool clipQueue = true;
    // read by the clip queue; the fast flow sets 16 when below 1
    int fastParamA = 0;
    // read by the clip queue
    int clipQueueParam = 200;
    // read by the net split at a clip; the fast flow sets 1 when 0
    int splitParam = 0;
    // read by clip reconnection; the fast flow sets 1 when 0
    int reconnectParam = 0;
    // read by clip conflicts and the clip failure report
    int clipParamN = 0;
    // read by clip batches
    bool clipFlagJ = true;
    // clip-local jobs build the other-nets list; read by clip batches
    bool clipFlagK = true;
    // read by the routing flow
    int flowParamC = 2;
    // side of the marker store's bins, in gcells; read by the routing flow
    int storeCellGcells = 7;
    // read by the routing flow and the clip routing of the first pass
    int clipRoutes = 0;
    // read by the clip routing of the first pass
    int clipRoutesParam = 2;
    // clip size in gcells; 0 = no clip first pass
    int clipSize = 0;
    // read by the clip first pass
    int clipFirstParam = 3;
    // read by the clip first pass
    bool bpFlagB = false;
    // four ints of the boundary-point placement
    int bpParams[4] = {1, 0, 0, -1};
    // read by the routing flow before boundary points are placed
    bool boundaryPoints = false;
    // read by the boundary-point placement
    bool bpDebug = false;
    // file to save a checkpoint to after the first pass; empty = none
    std::string checkpointSave;
    // file to load a checkpoint from instead of running the first pass; empty = none
    std::string checkpointLoad;
    // existing routing taken as the first pass
    std::shared_ptr<const rtAdoptedRouting> adopted;
    // read by the routing flow
    bool flowFlagH = false;
    // read by boundary-point placement and the clip first pass
    bool clipFirstFlagC = false;
    // read by the clip first pass
    bool clipFirstFlagG = false;
    // read by the clip first pass
    bool clipFirstFlagD = false;
    // the clip first pass takes a snapshot of each region's net states; only with it set does the region-net lookup
    // serve regions that hold explicit net states
    bool regionSnapshots = false;
    // read by the clip first pass's connection step
    bool clipConnectFlag = false;
    // read by clip connection
    double flowCostA = 8.0;
    // region searches take their soft weight from the region's soft costs
    bool regionSoftWeight = false;
    // soft-guide weight that the routing flow puts into the router's m_softWeight for the first pass and its history
    // passes
    double passSoftWeight = 0.0;
    // when positive, scales the soft weight of the wide attempt and turns on the refusal of crossing paths
    double attemptFactor = 0.0;
    // read by the routing flow and a pass lambda
    int flowParamE = 4;
    // soft cost of the wide attempt on clip jobs; 0 = none; the fast flow sets 256.0 when 0
    double softCost = 0.0;
    // read by the routing flow's history updates
    double historyFactor = 2.0;
    // read by the routing flow
    bool flowFlagI = true;
    // read by the routing flow
    bool flowFlagJ = false;
    // nets in clashes of more than this many pins are left as they are
    int clashPinLimit = 50;
    // read by the routing flow around its checks
    double flowCostB = 16.0;
    // handed to every rule check as its shorts-and-spacing switch; also selects the six-count marker summary; the
    // fast flow sets it
    bool checkShortsAndSpacing = false;
    // read by the history update
    double historyCost = 4.0;
    // read by the routing flow
    int flowParamG = 30;
    // read by the routing flow's clip passes
    int flowParamH = 2;
    // read by the routing flow's clip passes
    int flowParamI = 15;
    // read by the routing flow's clip passes; the fast flow sets 1 when below 1
    int flowParamJ = 1;
    // read by the routing flow's clip passes
    int flowParamK = 2;
    // read by the clip first pass
    bool clipFirstFlagE = false;
    // read by the clip first pass
    int flowParamL = 6;
    // two doubles read by the clip first pass
    double flowCostsC[2] = {4.0, 1.0};
    // read by the routing flow
    int flowParamM = 3;
    // read by the routing flow
    int flowParamN = 2;
    // read by the routing flow
    int flowParamO = 7;
    // read when the nets of a clip are gathered and by the clip passes
    int regionNetsLimit = 40;
    // read by the routing flow's clip passes
    int flowParamP = 0;
    // when above 0, the layers above of the normal attempt on clip jobs
    int searchParamB = 0;
    // when above 0, the halo of the normal attempt on clip jobs
    int haloOverride = 0;
    // copied into the options of every search
    bool searchFlagF = false;
    // read by clip region work
    bool clipFlagL = false;
    // read when a clip job's zone is made
    bool clipZoneFlag = false;
    // the connection search treats clip jobs like search-and-repair jobs; read by the held-cut preparation and the
    // region grids and by clip region work
    bool heldCuts = false;
    // with heldCuts, region grids carry segment owners in the clip passes that this value selects
    int clipParamO = 2;
    // search-and-repair cost of clip searches; read by clip region work
    double regionCost = 8.0;
    // kept for the routing flow
    double regionCostB = 32.0;
    // read by clip region work
    bool clipFlagM = false;
    // read by clip batches
    int clipParamP = 0;
    // region grids on clip jobs carry segment owners; on a clip job a net held cut enters the shared grid without
    // its keep-clear areas; read by clip work
    bool heldOwners = false;
    // copied into the options of every search
    bool searchFlagG = true;
    // copied into the options of every search
    bool searchFlagH = true;
    // read by clip region work and clip batches
    bool clipFlagN = false;
    // read by clip region work and clip batches
    bool clipFlagO = false;
    // read by clip region work
    bool clipFlagP = true;
    // region searches use a windowed region grid
    bool windowedGrid = true;
    // read by clip region work
    int clipParamQ = 4;
    // read by clip region work
    bool clipFlagQ = true;
    // read by clip region work
    double clipCostB = 4.0;
    // read when clip conflicts are turned into cost boxes
    double conflictCost = 1.0;
    // print the routing summaries, the searches' obstacle notes and the fill notes also when nothing was filled
    bool report = false;
    // progress callback (pass, done, total); returning false cancels the run
    std::function<bool(int, int, int)> progress;
    // status callback given phase texts
    std::function<void(const char*)> status;
    // keep other metal out of end-of-line zones: in searches, track assignment, soft boxes, conflicts, snapshots and
    // fills; the fill check checks end of line only when set
    bool eolKeepouts = true;
    // copied into the search options' minimum-area patch switch: a via stack that no single wire can bring to
    // the minimum area may take two side by side (on by default: the spot is left below the area otherwise)
    bool widePatch = true;
    // copied into the options of every search
    double eolCost = 0.0;
    // patch pieces below the minimum area
    bool patchMinArea = true;
    // run the hole fill
    bool fillHoles = true;
    // the hole fill fills every enclosed hole, whatever its size
    bool fillAnyHole = false;
    // the fill kind pass runs in parallel when threads is above 0; set by the fast flow
    bool parallelFills = true;
    // run the neck fill
    bool fillNecks = true;
    // run the gap fill
    bool fillGaps = true;
    // every fill is checked against other metal's wide-metal and end-of-line spacing
    bool fillRuleCheck = true;
    // run the fill check after the fills; it needs fillGaps or fillNecks
    bool fillCheck = false;
    // run the line-end fill; only together with fillGaps
    bool fillEnds = true;
    // every rule check gets the same-net end-of-line setting 2 when set, else 0
    bool checkOwnEnds = true;
    // the line-end fill first tries to pull a wire end back flush with the net's own metal
    bool trimLineEnds = true;
    // honour spacing tables: in pin access, every rule check, searches (via blocking), snapshots, fills and track
    // assignment
    bool spacingTables = true;
    // spacing-table via blocking in searches: 2 or more always, 1 in the first pass only, 0 never
    int tableBlocking = 2;
    // when a search with spacing-table via blocking fails it may be retried without the blocking: always when 0;
    // otherwise on the first attempt only for connections from track-assigned pieces when searchFlagB is set and
    // this is 1, and always on the second attempt
    int tableRetry = 2;
    // the spacing-table kind is checked only when this and spacingTables are set; the fast flow sets it
    bool checkTables = true;
    // handed to every rule check as its wide-metal switch
    bool checkWideMetal = true;
    // handed to pin access construction, copied into search options and snapshots
    bool accessFlagB = true;
    // handed to pin access construction
    bool accessFlagC = true;
    // copied into the options of searches and snapshots
    bool searchFlagI = true;
    // spacing-table marks for wide metal in searches and snapshots; the fast flow sets it
    bool wideTables = true;
    // copied into the options of searches and snapshots
    bool searchFlagJ = true;
    // copied into the options of searches and snapshots
    int searchParamC = 2;
    // searches get the vias of the net's pieces as the net's own vias
    bool pointRecords = true;
    // collect the fixed shapes of instances before routing
    bool fixedShapes = true;
    // outside minimum-area check used by full design checks when threads is 0
    std::function<void(cdb::cellView*, const rtTech&, std::vector<rtMarker>&)> checkHook;
    // read by the routing flow around checkpoints
    bool flowFlagK = false;
    // read by the routing flow and its clip passes
    int flowParamQ = 0;
    // read by the routing flow and its clip passes
    int flowParamR = 8;
    // rip-up-and-reroute attempts per net (compared with repairTries)
    int repairTryLimit = 2;
    // read by the history update
    double historyDecay = 0.5;
    // read by the history update
    bool historyFlag = true;
    // the connection search checks a found path for shorts
    bool shortCheck = false;
    // the connection search writes its diagnostics
    bool searchDiagnostics = false;
    // names of nets to trace: nets whose names contain it get debug lines from track assignment and from the
    // reconciliation of track-assigned pieces
    std::string debugNets;
    // write the profile lines (they begin "  [profile] ")
    bool profile = std::getenv("TORVO_ROUTE_PROFILE") != nullptr;
    // number of slowest nets listed by the slow-net report
    int slowNets = 20;
    // minimum-area markers also pull in the job nets whose metal reaches into the room
    bool areaRoomBoxes = false;
    // boundary points keep only candidates nearer than every collected position
    bool bpNearestOwn = false;
    // boundary-point placement widens its window
    bool bpWideWindow = false;
    // layers next to a boundary point's own that its placement may take
    int bpOtherLayers = 1;
};
