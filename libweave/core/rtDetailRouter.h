#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "rtDetailRouterOptions.h"
#include "rtDetailStats.h"
#include "rtGrid3D.h"
#include "rtGridShapes.h"
#include "rtMarker.h"
#include "rtNetPinIndex.h"
#include "rtPinAccess.h"
#include "rtPoint3.h"
#include "rtRoute3D.h"
#include "rtRouteDB.h"
#include "rtRoutedPath.h"
#include "rtTarget.h"
#include "rtTrGrid.h"

namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb
class rtFixedShapes;
class rtRunProgress;
class rtRunIndex;
struct rtCheckSnapshot;
class rtTech;

// What a routed piece connects: the terminal its connection started at, the
// terminal and the piece it reached, and the track-assigned piece it started
// from. A value outside 0..count-1 means none; -1 is written for none.
struct rtPieceLink {
    int fromPin = -1;
    int toPin = -1;
    int toPiece = -1;
    int fromPiece = -1;
};

// The detail router of one cell view. The routing flow makes one per request
// and later deletes it on a detached thread. It owns the per-net states (and
// through them the pieces and the lists of design objects each piece made),
// the options, the statistics, the marker store, the pin access and fixed
// shapes, the track-assignment results and the clip bookkeeping; it never
// owns the cell view, the technology or the route database, and destroying
// it deletes nothing from the design.
//
// The owner thread drives it. Worker threads read it and change only the net
// states and regions they were handed; each counts into its own statistics
// (t_Stats, see st()) and works in its own region slot (t_RegionSlot, see
// rg()). Workers never change the design: ripped-up objects wait in a net's
// deferredDeletes and new pieces stay commitPending.
class rtDetailRouter {
public:
    using Options = rtDetailRouterOptions;

    // One terminal of a net: a point on a router layer with the pin-access
    // points usable as search sources. index is the position in the net's
    // terminals (-1 for a start point on a track-assigned piece, which then
    // names that piece). Two terminals are the same when point and layer are.
    struct Terminal {
        cdb::Point point;
        int layer = 0;
        std::vector<rtPoint3> access;
        int index = -1;
        int piece = -1;
    };

    // A failed terminal reported to the caller; allListed: the net failed
    // without a list of failed terminals, so all of them are reported.
    struct FailedPin {
        cdb::net* net = nullptr;
        cdb::Point point;
        int layer = 0;
        bool allListed = false;
    };

    // One routed piece of a net and the design objects made for it.
    struct Piece {
        rtRoutedPath path;
        rtPieceLink links;
        std::vector<cdb::dbObj*> objects;
        bool trackAssigned = false;
        // A stub of a split track-assigned stretch.
        bool taStub = false;
        // A track-assigned piece used by the run, remade as the net's
        // routing when the net is flushed.
        bool taPendingNet = false;
        // Not yet written into the cell view.
        bool commitPending = false;
    };

    // One net's routing state. Copies are deep (saved copies are how a net is
    // put back); a copy shares the design objects its pieces list, so only
    // one of the copies may delete them.
    struct NetState {
        cdb::net* net = nullptr;
        // Index in the route database, -1 without one.
        int dbIndex = -1;
        std::vector<Terminal> terminals;
        // The guides widened by a layer each way (a guide file's as the file
        // gives them), and as routed.
        std::vector<rtGuide> guides;
        std::vector<rtGuide> exactGuides;
        std::vector<Piece> pieces;
        std::vector<cdb::Rect> failBoxes;
        std::vector<size_t> markerIds;
        std::vector<Terminal> failedTerminals;
        int failedPins = 0;
        int ripUps = 0;
        int failedRuns = 0;
        int repairTries = 0;
        int viaCount = 0;
        int64_t wireLength = 0;
        int64_t halfPerimeter = 0;
        int taPieceCount = 0;
        bool taFinished = false;
        bool stopRun = false;
        std::vector<cdb::dbObj*> deferredDeletes;
        bool deferredPending = false;
        // Per round: 0 first pass, 1 wide round, 2 later passes.
        double roundSeconds[3] = {};
        int64_t roundNodes[3] = {};
        int roundRetries[3] = {};
        int roundRuns[3] = {};
        // Times the net's routing was kept as another net's clip was decided.
        int keptAsOther = 0;
    };

    // The state of one net's run.
    struct NetRun {
        std::vector<int> taPieces;
        size_t terminalCount = 0;
        std::vector<uint8_t> rootTried;
        std::vector<uint8_t> connected;
        std::vector<uint8_t> taUsed;
        std::vector<Terminal> tree;
        std::vector<rtTarget> targets;
        std::vector<size_t> retryList;
        size_t rootIndex = 0;
        int rootChanges = 0;
        int rootFailures = 0;
        // 0 growing, 1 retrying, 2 done.
        int phase = 0;
        size_t retryIndex = 0;
        // 1 from a track-assigned piece, 2 from a terminal, 3 retry.
        int kind = 0;
        size_t fromIndex = 0;
        size_t taPos = 0;
        Terminal from;
        std::vector<cdb::Rect> savedFailBoxes;
        std::vector<Terminal> savedFailedTerminals;
        // Each terminal's distance to the first nearTree tree terminals and
        // nearTargets targets: the tree and targets only grow until the root
        // moves, so a step measures only what was added since the last one
        // (a net of many pins would otherwise cost its pin count cubed).
        std::vector<int64_t> nearDist;
        size_t nearTree = 0;
        size_t nearTargets = 0;
        // A net of many pins keeps its terminals, track pieces, tree and
        // targets in grids instead (made by the first step after each root).
        std::shared_ptr<rtRunIndex> index;
    };

    // A cut end of a net at a clip box: the kept piece the rerouted inside
    // must reach and where.
    struct Junction {
        int piece = -1;
        rtPoint3 point;
    };

    // A clip region work unit with its grids. Belongs to one thread at a
    // time. A new region is zeroed, with no grids.
    struct Region {
        // One failed search of a reconnection, kept for the job's report.
        struct FailRec {
            uint8_t firstWhy = 0;
            uint8_t lastWhy = 0;
            std::string text;
        };

        cdb::Rect box;
        std::vector<size_t> nets;
        std::unique_ptr<rtGrid3D> baseGrid;
        int64_t baseVersion = 0;
        std::vector<uint16_t> useCounts;
        bool countsBuilt = false;
        double sharedWeight = 0.0;
        std::unique_ptr<rtGrid3D> sharedGrid;
        bool ownerOn = false;
        std::vector<rtGridShapes> ownedShapes;
        std::vector<std::vector<int>> ownerIds;
        std::vector<int> ownerGen;
        std::vector<uint8_t> netFlags;
        rtGrid3D* searchGrid = nullptr;
        rtRoute3D::Options searchOptions;
        std::vector<rtGridShapes> baseShapes;
        std::vector<rtGridShapes> countedShapes;
        std::vector<size_t> firstPiece;
        cdb::Rect zone;
        bool fixedWindow = false;
        cdb::Rect fixedBox;
        bool cutFlag = false;
        std::vector<std::vector<Junction>> junctions;
        // Per region net: its cut-end groups, each cut-end indexes (0 up)
        // and pins (-1 - pin).
        std::vector<std::vector<std::vector<int>>> cutGroups;
        std::vector<uint8_t> held;
        bool soft = false;
        double softWeight = 0.0;
        std::vector<rtRoute3D::CostBox> softBoxes;
        std::vector<rtRoute3D::CostBox> fixedBoxes;
        rtRoute3D::Workspace workspace;
        std::vector<NetState*> states;
        std::vector<NetState>* privateStates = nullptr;
        // Per region net: the failed searches of its last reconnection sweep.
        std::vector<std::vector<FailRec>> failRecords;
    };

    // The thread's cached private search grid and the key it was made for.
    struct GridCache {
        std::unique_ptr<rtGrid3D> grid;
        const rtGrid3D* keyGrid = nullptr;
        int64_t baseVersion = 0;
        bool hasWindow = false;
        cdb::Rect window;
        std::vector<rtGridShapes::Metal> metal;
        std::vector<std::pair<int, cdb::Rect>> cuts;
        std::vector<std::pair<int, cdb::Rect>> keepClear;
    };

    // One marker-store replacement: the markers of nets inside box give way
    // to markers.
    struct StoreUpdate {
        cdb::Rect box;
        std::vector<const cdb::net*> nets;
        std::vector<rtMarker> markers;
    };

    // One straight stretch of one net placed by track assignment.
    struct TaSegment {
        uint64_t net = 0;
        int layer = 0;
        bool horizontal = false;
        int line = 0;
        int firstGcell = 0;
        int lastGcell = 0;
        int start = 0;
        int end = 0;
        int preferred = 0;
        int slot = -1;
        int track = 0;
        bool stub = false;
        bool overlaps = false;
        // Stubs were placed from this stretch.
        bool split = false;
    };

    // A via landing box at one end of a placed segment.
    struct TaEnd {
        int layer = 0;
        cdb::Rect box;
        uint64_t net = 0;
    };

    // The outcome of one clip job, as the serial finish returns it and every
    // runner counts it.
    enum RegionResult { Kept = 0, PutBack = 1, Skipped = 2 };

    // The first pass's and the marker store's flags, and the area checks'
    // tallies (the checks may run on several threads: m_mutex guards them).
    struct PassState {
        // The marker store matches the design.
        bool storeCurrent = false;
        bool markersFromClips = false;
        bool firstPassStopped = false;
        int64_t areaChecks = 0;
        int64_t areaNets = 0;
        double areaHalfPerimeters = 0.0;
        // All, finding the nets, nearby shapes, the design's queries, each
        // net's metal, objects made, lists freed, outlines, pins.
        double areaSeconds[9] = {};
    };

    // Tallies of the clip passes.
    struct ClipTallies {
        int64_t counts[16] = {};
        double seconds[8] = {};
    };

    // --- clip first pass: boundary points, the per-clip point lists and the clip records
    // A net's fixed crossing of a clip-edge line; points are named by their
    // index in m_boundaryPoints.points everywhere.
    struct BoundaryPoint {
        size_t net = 0;
        // -1 when no layer could be chosen.
        int layer = -1;
        // 1: on a vertical edge line (x constant), the run goes along x.
        uint8_t vertical = 0;
        // Index in the gcell-edge list across the line (x list when vertical).
        int edge = 0;
        // The gcell row (vertical) or column the run follows at the line.
        int gcell = 0;
        int x = 0;
        int y = 0;
        uint8_t onTrack = 0;
        // Edge slot the point was placed in; -1 without a layer and for
        // points made from track-assignment segments.
        int slot = -1;
        uint8_t fixed = 0;
        uint8_t lost = 0;
        // On a run crossing two edge lines or more, or made from a segment.
        uint8_t straight = 0;
    };
    // The boundary points; clipSize -1 until they are placed; pointTouches
    // counts the committed pieces that reached each point.
    struct BoundaryPoints {
        std::vector<BoundaryPoint> points;
        int clipSize = -1;
        std::vector<int> pointTouches;
    };
    // While the clip first pass runs: the points registered with each clip
    // (row-major), the clip grid's size and the current sweep (-1 outside).
    struct ClipPoints {
        std::vector<std::vector<int>> perClip;
        int columns = 0;
        int rows = 0;
        int sweep = -1;
    };

    // Search-and-repair clip: filled by the clip work on a worker, read by
    // the commit on the calling thread; moved, never copied.
    struct TrClip {
        struct NetRoute {
            cdb::net* net = nullptr;
            std::vector<rtTrGrid::Seg> segs;
            std::vector<rtTrGrid::Via> vias;
            std::vector<std::pair<int, cdb::Rect>> patches;
        };
        using MarkerKey = std::tuple<int, int, int, int, int>;
        cdb::Rect box{0, 0, 0, 0};
        int iteration = 0;
        bool ripAll = false;
        int rounds = 0;
        bool guided = false;
        int drcCost = 0;
        int markerCost = 0;
        bool skipped = false;
        bool allStuck = false;
        bool areaStage = false;
        std::vector<MarkerKey> markerKeys;
        bool early = false;
        bool dense = false;
        cdb::net* gapNet = nullptr;
        std::vector<NetRoute> routes;
        rtTrGrid::QueueStats stats;
        int markersBefore = 0;
        int markersAfter = 0;
        std::vector<cdb::Rect> markerAreas;
        std::vector<rtTrGrid::EdgeStub> stubs;
        bool givenUp = false;
        bool bestKept = false;
        bool putBack = false;
        double seconds = 0;
        double gridSeconds = 0;
        int gridNodes = 0;

        TrClip() = default;
        TrClip(TrClip&&) = default;
        TrClip& operator=(TrClip&&) = default;
        TrClip(const TrClip&) = delete;
        TrClip& operator=(const TrClip&) = delete;
    };

    rtDetailRouter(cdb::cellView* view, const rtTech& tech, rtRouteDB* db);
    ~rtDetailRouter();
    rtDetailRouter(const rtDetailRouter&) = delete;
    rtDetailRouter& operator=(const rtDetailRouter&) = delete;

    // The thread's region slot when set, else the router's own (may be null).
    Region* rg() const;
    // The thread's statistics when set, else the router's.
    rtDetailStats& st();
    // Non-zero while the thread runs a search-and-repair job.
    int trJobNow() const;
    // Adds a worker's merged counters into m_stats.
    void mergeStats(const rtDetailStats& w);
    // Whether the repair passes' end time has passed (never when it is 0).
    bool pastRepairEnd() const;

    // Clip regions: the current region's nets, their use counts and owners on
    // the shared grid, soft cost boxes, and the search grid of one connection.
    const NetState& regionNet(size_t i) const;
    NetState& regionNetW(size_t i);
    // The number of region nets that have a state.
    static size_t regionNetCount(const Region& r);
    int regionIndex(const NetState& ns, const cdb::Point& a, const cdb::Point& b) const;
    void regionUpdate(const NetState& ns);
    void regionCount(const rtGridShapes& shapes, int sign);
    void regionOwner(int id, const rtGridShapes* shapes);
    void regionRoutedOwners(size_t i, const rtGridShapes* shapes);
    void regionSoftBoxes(const rtGridShapes& shapes, double weight, std::vector<rtRoute3D::CostBox>& out) const;
    // A private grid for region net ri, or null when the search is to run on
    // the region's shared grid (then the region's searchGrid).
    std::unique_ptr<rtGrid3D> regionGrid(int ri, std::vector<std::pair<int, cdb::Rect>>& ownRects,
                                         std::vector<rtRoute3D::CostBox>& costBoxes, const cdb::Rect* window);

    // Profile output: a phase's elapsed time (and thread use); one line to
    // the job's log or the notes; the spatial index figures; the batch
    // profile; the slowest nets of a round.
    void profileMark(const char* phase);
    void say(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void profileTrees(const char* label) const;
    void profileBatches() const;
    void reportSlowNets(int round, const char* title) const;

    // Builds the net states once: pin access, terminals, guides, order.
    void setup();
    // Replaces out with the net's terminals; true when there are two or more.
    bool findTerminals(cdb::net* net, std::vector<Terminal>& out) const;

    // The marker store: replacements by area and the per-net marker lists.
    // storeReplace applies updates in order to any marker vector, then
    // empties updates: markers of an update's nets overlapping its box go,
    // and each of its markers inside the box comes unless a marker with the
    // same type, layer and box is alive then. Square bins of binSize units
    // (below 2 counts as 1) find updates by area, so a call costs one pass
    // over the store plus the markers the updates touch. indexMarkers
    // recounts m_markers into m_stats and every net state's markerIds.
    // Owner thread only.
    static void storeReplace(std::vector<rtMarker>& store, std::vector<StoreUpdate>& updates, int binSize);
    void indexMarkers();

    // Net geometry: the shapes of a net's pieces, and its connected parts.
    // Appends every routed shape of the net's pieces, in piece order.
    void pieceShapes(const NetState& ns, rtGridShapes& out) const;
    // Appends the shapes of the pieces from firstPiece on that overlap box
    // with a positive area; with onlyChanged only of pieces not yet in the
    // design (commitPending, or objectless with lattice points when the
    // objectlessChanged option is on).
    void pathShapes(const NetState& ns, size_t firstPiece, const cdb::Rect& box, rtGridShapes& out,
                    bool onlyChanged) const;
    // The net's terminals and pieces joined by the pieces' links: each
    // terminal's and piece's part (the lowest element of it: terminals are
    // 0..T-1, pieces T..), and the part holding the most terminals, the one
    // met first in terminal order on ties; 0 for a net without terminals.
    int netParts(const NetState& ns, std::vector<int>& terminalPart, std::vector<int>& piecePart) const;

    // Committing, rip-up and net queries. Committing and deleting change
    // the design: owner thread only (or the clip runners' finishing thread).
    // Commits the piece's path as the net's routing into its objects (the
    // list emptied first, nothing deleted), counts its vias and wire length
    // into the net, and records its lattice points as the net's detail.
    void commitPiece(NetState& ns, Piece& piece);
    // Removes all of the net's pieces. On a worker (t_Stats set) their
    // objects wait in deferredDeletes (deferredPending set); on the owner
    // thread they are deleted and the net's detail cleared.
    void ripup(NetState& ns);
    // ripup of every net, then summarise.
    void ripupAll();
    // The links of the net's pieces in piece order; false (empty) without a
    // state for the net.
    bool netPieces(cdb::net* net, std::vector<rtPieceLink>& out) const;
    // Removes the listed pieces of the net; unjoined (when given) receives
    // the terminals the rest no longer joins to the main group. Then
    // summarise. The net's failedPins, -1 without a state for the net.
    int ripupPieces(cdb::net* net, const std::vector<int>& pieces, std::vector<int>* unjoined);
    // Removes the listed pieces (invalid and repeated indexes ignored),
    // renumbers the rest and their piece links, redoes the net's detail and
    // records the terminals the removal cut off from the main group. On a
    // clip-job thread (t_ClipJob) the objects are held in deferredDeletes and
    // t_Cut and the detail is left for the finishing thread (deferredPending).
    void ripupPieces(NetState& ns, const std::vector<int>& pieces);
    // The nets with failed terminals, in net order, with their counts.
    void failedNets(std::vector<cdb::net*>& nets, std::vector<int>* counts) const;
    // One record per failed terminal of those nets (all their terminals,
    // allListed, when none is listed).
    void failedPins(std::vector<FailedPin>& out) const;
    // Recounts the statistics' net, connection, via, wire and patch totals
    // and the per-layer use from the net states.
    void summarise();
    // Deletes a design object of the router's routing from the view, and
    // first from the placeholders, so that a later object at its address is
    // not taken for one.
    void deleteObject(cdb::dbObj* obj);

    // Flow bookkeeping: the clip grid, gap clips, pin-clearing victims,
    // history boxes, the fast flow, keeping track segments and putting nets
    // back. Owner thread, except where said.
    // Refills m_gcellEdges from the route database's gcells, else from the
    // design box in steps of 15 first-layer pitches; none for an empty box.
    void gcellEdges();
    // The clip of size gcells (offset 0 or negative) holding p.
    void clipOf(const cdb::Point& p, int size, int offset, int& column, int& row) const;
    // The box of that clip, cut at the grid's sides.
    cdb::Rect clipBox(int column, int row, int size, int offset) const;
    // One clip per gap between a failed net's main part and its other parts,
    // shifted by the pass, in the order of their gcell ranges; nets whose
    // gaps give the same gcells share the clip.
    void gapClips(int pass, std::vector<std::pair<cdb::Rect, std::vector<size_t>>>& out) const;
    // Other nets with committed routing within reach of the net's failed
    // terminals, nearest first, at most most of them; those with a terminal
    // of their own near the failed ones first.
    void findPinVictims(const NetState& ns, int reachFactor, int most, std::vector<size_t>& victims) const;
    // Decays the history boxes and adds those of the marker store.
    void updateHistory();
    // Raises the options the fast flow sets; only options changes.
    static void applyFastFlow(Options& options);
    // Rips the net up but keeps its track segments committed, so that its
    // next routing starts from them; with markerCheck, segments in its short
    // or spacing markers and split runs go too. On a worker (t_Stats or
    // t_ClipJob set) the objects are held back as ripupPieces holds them.
    void ripupKeepSegments(NetState& ns, bool markerCheck);
    // Rips up every listed net, then puts back each saved copy's failure
    // lists and pieces and commits the pieces again.
    void restore(const std::vector<std::pair<size_t, NetState>>& saved);
    // Takes a removed piece's objects out of the design, or with hold leaves
    // them in the net's deferredDeletes (and the clip job's t_Cut) for the
    // finishing thread; lowers the net's via and wire totals by the piece's.
    void dropPiece(NetState& ns, Piece& piece, bool hold);
    // Clears the net's route-database detail and adds its pieces' lattice
    // points again; nothing without a database entry.
    void redoDetail(const NetState& ns);

    // Connection search: joins a start terminal to the net's connected part
    // (its joined terminals and routed pieces) by a maze search; see the
    // source for the attempts, the grid choice and the failure record.
    // The destination of a connection: a tree terminal or a target's spine
    // point, with the terminal index and piece a path ending there joins.
    struct Destination {
        Terminal to;
        int toPin = -1;
        int toPiece = -1;
        bool toIsTerminal = false;
    };
    struct ConnectCall;
    // Joins from to the net's tree terminals and targets; true when a path
    // was found and became a new piece (its shapes appended to targets).
    bool connect(NetState& net, const Terminal& from, std::vector<rtTarget>& targets,
                 const std::vector<Terminal>& tree);
    // The nearest tree terminal (first of equals), else a strictly nearer
    // target's spine point; false when there is neither (out then names the
    // zero point on layer 0).
    static bool destination(const Terminal& from, const std::vector<rtTarget>& targets,
                            const std::vector<Terminal>& tree, Destination& out);
    // The same read from a run's index in step with targets and tree.
    static bool destination(const Terminal& from, const rtRunIndex& index, const std::vector<rtTarget>& targets,
                            const std::vector<Terminal>& tree, Destination& out);
    // A target box's spine point nearest to p.
    static cdb::Point spinePoint(const cdb::Rect& box, const cdb::Point& p);
    // Records a failed connection: the start's and (for a terminal) the
    // destination's boxes grown by 3P in front, the pair's box grown by 2P
    // at the end, and the terminals; withTo false records the start alone.
    void failureRecord(NetState& net, const Terminal& from, const Destination& d, bool withTo) const;
    // The search options of one attempt of a connection.
    void connectOptions(ConnectCall& c, rtRoute3D::Options& o);
    // Turns the found path into the net's next piece and its shapes into
    // targets.
    void connectCommit(ConnectCall& c, const rtRoute3D& search, const rtRoutedPath& path);
    // The diagnostics after one search, the failure probes (which may change
    // code) and the grid self-check.
    void connectDiagnose(ConnectCall& c, rtRoute3D& search, const rtRoute3D::Options& o, bool found,
                         const rtRoutedPath& path, int& code, double searchSeconds);
    // A traced net's lines after its wide attempt found no route: the design
    // above the start, the grid's obstacles near it with why each is there,
    // and the lattice flags around both ends.
    void tracedNoRouteLines(const ConnectCall& c, const rtRoute3D& search, const rtRoute3D::Options& o) const;
    void tracedAboveLines(const ConnectCall& c) const;
    void tracedObstacleLines(int z, const cdb::Rect& obstacle, const cdb::Rect& near,
                             const rtRoute3D::Options& o) const;
    // Adds the path's wrong-way runs of 2000 units and more to the totals of
    // kind (0 normal attempt, 1 wide attempt, 2 grid again).
    void addWrongWayRuns(const rtRoutedPath& path, int kind);
    // The largest pitch over all routing layers, and one layer's pitch (the
    // largest for an index out of range).
    int maxPitch() const;
    int layerPitch(int layer) const;

    // --- clip jobs: the job record, marker counts, net splitting, piece joins, cut-end groups, reconnection
    // One clip job: the box and asked nets going in, what the region work
    // leaves for the finish, and the outcome. Moved, never copied.
    struct ClipJob {
        cdb::Rect box{0, 0, 0, 0};
        bool trJob = false;
        std::vector<size_t> askedNets;
        std::vector<size_t> nets;
        std::vector<std::pair<size_t, NetState>> saved;
        std::vector<NetState> privateStates;
        std::vector<uint8_t> heldCut;
        bool hold = false;
        cdb::Rect zone{0, 0, 0, 0};
        std::vector<size_t> firstNewPiece;
        int failedBefore = 0;
        int64_t wireBefore = 0;
        int markersBefore = 0;
        bool skipped = false;
        bool started = false;
        bool redo = false;
        bool overBudget = false;
        // -1: twice the largest layer pitch.
        int zoneMargin = -1;
        cdb::Rect reachBox{0, 0, 0, 0};
        cdb::Rect neededBox{0, 0, 0, 0};
        bool hasNeededBox = false;
        int markersAfter = 0;
        // -1: the worker kept no count of its own.
        int workerMarkers = -1;
        std::vector<rtMarker> markerListBefore;
        std::vector<rtMarker> markerListAfter;
        bool workerMarkersValid = false;
        bool decisionGiven = false;
        bool givenKeep = false;
        std::vector<const cdb::net*> storeNets;
        // -1: not counted.
        int conflictsLeft = -1;
        double workerSeconds = 0.0;
        bool fromPass = false;
        bool passCountWeak = false;
        int passMarkers = 0;
        std::vector<uint32_t> passMarkerIndexes;
        // -1: none kept.
        int passMarkersCompared = -1;
        bool kept = false;
        bool changedValid = false;
        cdb::Rect changedBox{0, 0, 0, 0};
        // By a failure record's first and last reason; [11][11] for a worse
        // net without records.
        int failCounts[12][12] = {};
        // Worse nets: asked, others held, others cut.
        int worseNets[3] = {};
        bool probe = false;
        std::vector<std::string> failTexts;
        std::vector<size_t> conflictNets;
        // First routing and retries, soft rounds, final clash pass, check
        // and repair.
        int phaseConnections[4] = {};
        int64_t phaseSearchSteps[4] = {};
        int firstRoutes = 0;
        int softRipups = 0;
        int finalConflicts = 0;
        int reroutes = 0;

        ClipJob() = default;
        ClipJob(ClipJob&&) = default;
        ~ClipJob() = default;
        ClipJob(const ClipJob&) = delete;
        ClipJob& operator=(const ClipJob&) = delete;
        ClipJob& operator=(ClipJob&&) = delete;
    };

    // Comparisons of the marker passes' counts with fresh ones, per pass.
    struct PassCounts {
        int passCountNotCompared = 0;
        int passCountWeakJobs = 0;
        int passCountCompared = 0;
        int passCountSame = 0;
        int passCountHigher = 0;
        int passCountLower = 0;
        int64_t passCountSumPass = 0;
        int64_t passCountSumFresh = 0;
        int passCountWeakCompared = 0;
        int passCountWeakSame = 0;
        int passCountWouldKeep = 0;
        int passCountWouldPutBack = 0;
        int passCountWeakDiffer = 0;
        int passCountNotes = 0;
    };

    using ObjSet = std::unordered_set<const cdb::dbObj*>;
    // Weighted markers of the nets inside the clip box, checked on the design.
    int clipMarkers(const cdb::Rect& box, const std::vector<size_t>& nets, std::vector<rtMarker>* out = nullptr) const;
    // The same on a snapshot of the job's nets (and neighbours with the
    // neighbour check), as a worker sees them with ignored objects gone.
    int clipWorkerMarkers(const ClipJob& job, const ObjSet& ignored, std::vector<rtMarker>* out = nullptr,
                          std::vector<const cdb::net*>* checkedNets = nullptr) const;
    void clipNetSnapshot(const ClipJob& job, rtCheckSnapshot& snap) const;
    int clipSnapMarkers(const ClipJob& job, const ObjSet& ignored, rtCheckSnapshot& snap, const cdb::Rect& area,
                        int netChoice, std::vector<rtMarker>* out = nullptr) const;
    // Routed nets with metal in the area other than the given ones, each once.
    void netsWithMetalIn(const cdb::Rect& area, const std::vector<cdb::net*>& given,
                         std::vector<cdb::net*>& out) const;
    void clipAreaMarkers(const cdb::Rect& area, const std::vector<cdb::net*>& nets, std::vector<rtMarker>& out,
                         std::vector<cdb::net*>* checkedNets = nullptr);
    void clipViewMarkers(const std::vector<const NetState*>& states, const std::vector<size_t>& firstNew,
                         const cdb::Rect& area, std::vector<rtMarker>& out,
                         std::vector<cdb::net*>* checkedNets = nullptr) const;
    // The marker store's cell size.
    int storeCell() const;
    // The weight of one marker in the clip counts.
    int markerWeight(const rtMarker& m) const;

    // Cuts the net's pieces at the box, keeping the outside parts and
    // appending the cut ends.
    void splitNet(NetState& ns, const cdb::Rect& box, std::vector<Junction>& cutEnds, bool cutAll);
    // Appends the search targets of one piece's metal.
    void pieceTargets(const NetState& ns, int piece, std::vector<rtTarget>& out) const;
    // Links pieces that touch; merges overlapping end segments; recounts
    // failed pins from the links.
    void joinTouching(NetState& ns);
    int mergeJoints(NetState& ns, std::vector<unsigned char>* changed);
    void netFailures(NetState& ns);
    // Cut-end groups of a net inside a box, and failed pins by metal.
    void trGroupsOf(const NetState& before, const NetState& after, const std::vector<Junction>& cutEnds,
                    const cdb::Rect& box, std::vector<std::vector<int>>& out) const;
    int trFailedPins(NetState& ns, bool update, std::vector<int>* terminalPart = nullptr,
                     std::vector<int>* piecePart = nullptr) const;
    // Reconnects a cut net: group style when the job works that way, else
    // every start outside the main part.
    void regionReconnect(NetState& ns, const std::vector<Junction>& cutEnds);
    bool trReconnect(NetState& ns, const std::vector<Junction>& cutEnds);
    // After a reconnection: cuts back the wire from each cut end that no
    // other metal of the net reached, on pieces of the net's main part, to
    // where the net holds it (other metal, or the piece's own via with the
    // wire the layer's minimum area asks for); the cut end moves with it.
    // Returns the pieces cut back.
    int trimCutEnds(NetState& ns, std::vector<Junction>& cutEnds);
    // Prepares held region net i for its search: cut now at the zone.
    void regionCutHeld(size_t i);
    // The job works in search-and-repair style.
    bool trStyleNow() const;

    // Search-and-repair passes: schedule driver, clip work, commit, design check, area patches.
    // The open gaps of open nets (net, the box between its two nearest parts
    // that stay apart), sorted by net name; per routing layer the wire length
    // and the wire segments of paths as of the last whole design check.
    struct TrLists {
        std::vector<std::pair<const cdb::net*, cdb::Rect>> openGaps;
        std::vector<int64_t> layerWire;
        std::vector<int64_t> layerSegments;
    };
    // Runs the scheduled passes over the design until a stop rule or the
    // end of the schedule; leaves the last check's markers and open nets.
    void trEnginePass();
    // Makes the engine's markers and the nets' counts the router's result,
    // and the nets' pieces hold what the view holds of their routing.
    void trFinish();
    // The engine rewrites nets in the view, not in their pieces: each piece
    // keeps only its objects still in the view (its path, as the statistics
    // count it, stays), and what the engine wrote of a net that is still
    // there joins a piece of its own.
    void trPiecesFromView();
    // Checks the design (incremental when both areas and nets are given)
    // into m_trMarkers, m_trNets and m_trLists; returns the marker count.
    size_t trDesignCheck(const char* label, const std::vector<cdb::Rect>* areas,
                         const std::unordered_set<const cdb::net*>* nets);
    // Reroutes one clip on its own clip grid; reads the design only.
    void trClipWork(TrClip& clip);
    // Writes a worked clip into the design (nothing when put back, skipped
    // or without routes).
    void trClipCommit(TrClip& clip);
    // Adds one rectangle per minimum-area or own line-end marker where one
    // keeps its spacing; returns the markers patched.
    int trPatchArea(std::vector<cdb::Rect>* areas, std::unordered_set<const cdb::net*>* nets);
    // Prints the fixed shapes and routing objects in each ";"-separated box.
    void trDescribeBoxes(const char* text) const;
    // The open nets as the clip grids take them, copied before each batch.
    std::set<const cdb::net*> m_trOpenSet;
    // With it, in net order: each open net's state and the box its pins can
    // reach (rtTrPinReach); used while m_trOpenReachMade, so that a clip
    // walks only the open nets whose pins come near it.
    std::vector<std::pair<size_t, cdb::Rect>> m_trOpenReach;
    bool m_trOpenReachMade = false;

    // --- clip jobs: region snapshot, region clashes, rip-up of gains, worker patches
    // Fills the current region with a private grid over its box, each net's
    // own shapes and the reservations of other nets; the seconds spent.
    double regionSnapshot();
    // Positions of the region nets whose new shapes clash with another job
    // net or a line end of the design; with boxes, cost boxes over them.
    void regionConflicts(std::vector<size_t>& out, std::vector<rtRoute3D::CostBox>* boxes);
    // Takes back what region net position gained since the work began.
    void regionRipNew(size_t position);
    // Minimum-area patches of the job's nets, on the worker.
    void workerPatch(ClipJob& job);
    // The room a minimum-area patch at the marker needs.
    cdb::Rect areaRoom(const rtMarker& m) const;
    // Whether the net's routed metal on the layer touches the area.
    bool netMetalIn(const NetState& net, int layer, const cdb::Rect& area) const;

    // --- clip jobs: region work, the job's zone and nets, the serial finish, one clip rerouted serially
    // Does one clip job: zone, nets, counts before, cut, private grid,
    // rerouting, clashes and (on a worker) its own check and repair. On a
    // clip-job thread nothing is written into the design.
    void regionWork(ClipJob& job, bool rules);
    // Writes the job's result, counts the markers after and keeps it or
    // puts it back: 0 kept, 1 put back, 2 skipped.
    int regionFinish(ClipJob& job, bool rules);
    // The box shrunk by margin on every side (empty, lo == hi, on an axis
    // the margin does not fit), its edges moved to track clearance with
    // zoneSnap during a clip pass.
    cdb::Rect clipZone(const cdb::Rect& box, int margin) const;
    // The asked nets, then nets with routing objects in the area, up to the
    // cap (the asked nets are never cut off).
    void regionNets(const cdb::Rect& area, const std::vector<size_t>& asked, std::vector<size_t>& out) const;
    // One clip rerouted on the calling thread: 0 kept, 1 put back, 2 skipped.
    int regionReroute(const cdb::Rect& box, const std::vector<size_t>& nets, bool rules);
    // Slots of the router-wide clip-job tallies (atomic adds): in
    // m_clipTallies.counts, in m_retryTallies and in m_queueTallies.
    enum ClipTally {
        clipProbeCounter = 0,
        clipBudgetStops,
        clipQueueRoutes,
        clipQueueChecks,
        clipQueueCheckMicros,
        clipQueueMarkersDropped,
        clipQueueCheckOnly
    };
    enum RetryTally {
        clipRetryNets = 0,
        clipRetryVictims,
        clipRetryStillFailing,
        clipNeighbourNets,
        clipNeighbourRipups,
        clipNeighbourStillFailing
    };
    enum RepairTally { clipRepairJobs = 0, clipRepairRounds, clipRepairBetter };
    // Adds to a tally that several clip workers raise at once; the value after.
    static int64_t tallyAdd(int64_t& slot, int64_t v);
    static int tallyAdd(int& slot, int v);

    // --- clip jobs: writing a finished job, keeping it or putting it back
    // Writes the job's held-back deletions, route-database detail and
    // pending pieces into the design; changedBox covers what a marker pass
    // wrote. A second call writes nothing.
    void regionApply(ClipJob& job);
    // Minimum-area patches of the job's cut nets (with rules and the option
    // on); patched receives the NetState index of each net patched.
    void regionPatch(ClipJob& job, bool rules, bool asNet, std::vector<size_t>* patched);
    // Keeps the job's routing (0) or puts its cut nets' saved states back (1).
    int regionDecide(ClipJob& job, bool rules);
    // The weighted score rule: failed pins count failedPinWeight markers each.
    bool keepByScore(int failedBefore, int markersBefore, int failedAfter, int markersAfter) const;
    // before's routing cut at the box (the cut objects in its deletion list)
    // with current's pieces from firstNew on appended and their piece links
    // mapped; links to old pieces that cannot be matched become -1 and are
    // counted in lostLinks.
    NetState clipSplice(const NetState& before, const NetState& current, size_t firstNew, const cdb::Rect& box,
                        int& lostLinks);
    // Whether the two states hold the same routing and pending deletions.
    bool sameNetState(const NetState& a, const NetState& b) const;
    // Other nets of kept jobs whose routing stayed (they were cut, not held).
    int m_keptAsOther = 0;

    // --- members, in their fixed order --------------------------------------
    double m_lastCpu = -1.0;
    std::unordered_set<size_t> m_changedNets;
    std::vector<StoreUpdate> m_storeUpdates;
    std::unordered_set<size_t> m_recheckNets;
    std::mutex m_mutex;
    PassState m_passState;
    std::vector<cdb::Rect> m_trList;
    std::unordered_set<const cdb::net*> m_trNets;
    std::vector<rtMarker> m_trMarkers;
    // Every object the engine's commits and patches wrote, some since
    // deleted by it again: the routing the nets' pieces take over.
    std::vector<cdb::dbObj*> m_trMade;
    std::map<std::tuple<int, int, int, int, int>, int> m_trHistory;
    int m_trCounts[3] = {};
    TrLists m_trLists;
    std::atomic<int64_t> m_wrongWayRuns[3][16] = {};
    ClipTallies m_clipTallies;
    double m_clipWeight = 1.0;
    int m_retryTallies[6] = {};
    int m_clipPass[2] = {-1, -1};
    int64_t m_queueTallies[3] = {};
    PassCounts m_passMarkers;
    std::vector<TaSegment> m_taSegments;
    std::vector<TaEnd> m_taEnds;
    std::unordered_set<const cdb::dbObj*> m_placeholders;
    int m_taEndMaxWidth = 0;
    BoundaryPoints m_boundaryPoints;
    bool m_inClipFirstPass = false;
    ClipPoints m_clipPoints;
    bool m_batchMode = false;
    int m_round = 0;
    double m_softWeight = 0.0;
    cdb::cellView* m_view = nullptr;
    const rtTech* m_tech = nullptr;
    bool m_firstPass = false;
    rtRouteDB* m_routeDb = nullptr;
    Options m_options;
    rtDetailStats m_stats;
    std::vector<rtMarker> m_markers;
    rtPinAccess m_pinAccess;
    std::unique_ptr<rtFixedShapes> m_fixed;
    std::vector<rtRoute3D::CostBox> m_history;
    bool m_useHistory = false;
    double m_historyWeight = 1.0;
    bool m_keepTa = false;
    bool m_ripMode = false;
    int m_failLimit = -1;
    // The run's cancel flag; searches see it through their options.
    std::atomic<bool> cancelled{false};
    std::function<void()> m_tick;
    std::thread::id m_owner;
    // Asks the host again through the tick: on the owner thread only, at
    // most every quarter second unless now. Long loops of every stage call
    // it between items so that a cancel is seen wherever the run is. False
    // once the run is cancelled.
    bool askProgress(bool now = false);
    std::chrono::steady_clock::time_point m_lastAsk;
    std::function<void(size_t)> m_flowHook;
    int64_t m_lastMark = 0;
    double m_repairEnd = 0.0;
    std::unique_ptr<Region> m_region;
    std::vector<int> m_gcellEdges[2];
    std::vector<NetState> m_nets;
    std::unordered_map<const cdb::net*, size_t> m_netIndex;
    // The nets' pins by layer, for the checks' snapshots: pins and instances
    // stay as they are while route() runs, so the index is kept for that
    // long and no longer (pinIndex() is null outside a run).
    rtNetPinIndex m_pinIndex;
    bool m_pinIndexOn = false;
    const rtNetPinIndex* pinIndex() const { return m_pinIndexOn ? &m_pinIndex : nullptr; }
    // The nets whose adopted routing the router has begun to commit as its
    // own, each listed before its first piece: their originals are the
    // caller's to destroy, every other net's are not.
    std::vector<const cdb::net*> m_adoptedNets;
    bool m_setupDone = false;
    // Pin access has been built (by set-up, or moved in by the flow).
    bool m_pinAccessBuilt = false;
    // Design objects of other nets that soft connections crossed.
    std::vector<cdb::dbObj*> softVictims;
    // Set while clip work runs on workers.
    bool inParallelWork = false;
    // Set while the clips of a pass are rerouted.
    bool m_inClipPass = false;

    // --- thread runners, job footprints and spare keeping -------------------
    // A job's footprint: the boxes (database units) its work may read and
    // change. Runners keep jobs whose grown footprints come near apart.
    using JobFootprint = std::vector<cdb::Rect>;
    using FootprintFn = std::function<void(size_t, std::vector<cdb::Rect>&)>;
    using KeysFn = std::function<void(size_t, std::vector<size_t>&)>;
    using JobFn = std::function<void(size_t)>;
    using CommitFn = std::function<bool(size_t, const std::string&)>;
    using BatchCommitFn = std::function<bool(const std::vector<size_t>&, const std::vector<std::string>&)>;
    using SnapshotFn = std::function<void(size_t, rtGridShapes&)>;
    using FinishFn = std::function<bool(size_t, size_t, const std::string&)>;

    // While one lives, the search arrays that threads give back stay in the
    // shared pools; its end empties them and frees the ending thread's own.
    // Made and destroyed on the thread that drives a pass.
    struct KeepSpares {
        KeepSpares();
        ~KeepSpares();
        KeepSpares(const KeepSpares&) = delete;
        KeepSpares& operator=(const KeepSpares&) = delete;
    };

    // Runs fn(i) once for every i < n on up to `threads` workers, the calling
    // thread among them; each worker counts into its own statistics, summed
    // into the caller's (st()) at the end. Ticks only on m_owner, at most every
    // quarter second. The first exception thrown on any thread stops further items
    // and is rethrown here after all workers have ended; the calling thread's
    // t_Stats is restored in every case.
    void parallelFor(size_t n, const JobFn& fn);
    // parallelFor whose items each run in a fresh region slot of their own,
    // with wide searches on; the item's region is destroyed after it.
    void parallelRegions(size_t n, const JobFn& fn);

    // Runs jobs in batches whose footprints, grown by growth, stay apart and
    // whose group keys differ; commits on the calling thread after each
    // batch, in job order (batchCommit, when given, instead). With batchesOut
    // it only plans. With snapshot and the jobQueue option it hands over to
    // runQueue. False when a commit answered false or the run was cancelled.
    // A job whose work threw is not committed; the first exception of any
    // thread is rethrown after the batch's other jobs ended and were committed.
    bool runJobs(size_t n, int growth, const FootprintFn& footprint, const JobFn& work, const CommitFn& commit,
                 bool wide, double& seconds, const KeysFn* group = nullptr, const BatchCommitFn* batchCommit = nullptr,
                 const SnapshotFn* snapshot = nullptr, bool fine = false,
                 std::vector<std::vector<size_t>>* batchesOut = nullptr);
    // Starts each job as soon as no running job shares a cell with it; jobs
    // see the snapshots of finished, uncommitted jobs in their cells through
    // t_Other. Commits in cycles, in job order. Outcomes follow timing.
    bool runQueue(size_t n, int growth, const std::vector<JobFootprint>& footprints, const cdb::Rect& bounds,
                  const JobFn& work, const CommitFn& commit, bool wide, double& seconds, const SnapshotFn& snapshot);
    // Plans batches as runJobs does, then lets each job start once the
    // earlier-batch jobs near it or sharing a key are finished; workers read
    // the design under DbRead, the calling thread finishes one job at a time
    // under the exclusive side. At a stop, running work ends and every worked
    // job is finished; jobs never taken are dropped. False after a stop.
    bool runJobsHybrid(size_t n, int growth, const FootprintFn& footprint, const KeysFn& group, const JobFn& work,
                       const FinishFn& finish, double& seconds, bool fine, std::vector<size_t>* order, int margin);

    // Appends the footprint of net `net`: its bounding box, or detailed, a box
    // per terminal (grown by shortSpan pitches), per wire segment and per guide.
    void netFootprint(size_t net, bool detailed, std::vector<cdb::Rect>& out) const;
    // The largest routing-layer pitch and the largest distance a layer's rule
    // still acts at (spacing plus end-of-line space and within).
    void reachOf(int& pitch, int& reach) const;
    // Prepares the spatial index of every layer container of m_view, so that
    // workers may search it concurrently.
    void prepareViewSearch() const;
    // Waits of job-queue workers that found nothing to start.
    int64_t m_queueIdleWakes = 0;

    // --- design checks, net metal and commits, minimum-area patching -------
    // One box of a net's metal on a router layer: from piece `piece` (-1 for
    // a pin shape), wire `wire` of its path (-1 for pins and via pads); a
    // via pad also names its via's point.
    struct NetMetal {
        int layer = 0;
        cdb::Rect box;
        int64_t piece = -1;
        int wire = -1;
        cdb::Point viaPoint = cdb::Point(0, 0);
    };
    // Brings the marker store up to date: a full check, or with incremental
    // (and the options allowing it, threads > 0 and the store current) only
    // the changed nets again, or the clip workers' lists taken over.
    void runChecks(bool incremental);
    // The store's counts for the flow's pass messages; empty when nothing
    // is checked.
    std::string markerSummary() const;
    // With ZEVOZEDAR_DR_STALECHECK set, notes the pieces whose design
    // objects no longer match their paths.
    void staleCheck(const char* stage) const;
    // Clears out and appends the net's pin boxes (instance pins placed by
    // their whole placement) and its pieces' wire and via-pad boxes.
    void netMetal(const NetState& state, std::vector<NetMetal>& out, bool flushEnds) const;
    // Replaces the design objects of the pieces marked in which (entries
    // past either list's end count as unmarked), counting into s_Cp*.
    void commitPieces(NetState& state, const std::vector<unsigned char>& which);
    // Replaces the design objects of every piece of the net.
    void commitNet(NetState& state);
    // Grows the net's metal that is below its layer's minimum area (pieces
    // from firstPiece on, spots overlapping area when given) by the grid
    // search; true when a spot was patched. commit writes the whole net
    // again (owner thread only); changed marks the patched pieces.
    bool patchNet(NetState& net, bool commit, std::vector<std::pair<int, cdb::Rect>>* patches,
                  const cdb::Rect* area, std::vector<unsigned char>* changed, size_t firstPiece);
    // patchNet from piece n with others as the thread's other shapes.
    bool patchWithOthers(NetState& state, size_t n, const rtGridShapes& others);
    // The minimum-area pass over all nets.
    void patchAll();
    // Patches the nets named by the store's minimum-area markers; considered
    // receives the distinct nets named; returns the nets patched.
    unsigned patchAreaNets(size_t& considered);
    // The group's failed pins and the markers the checker finds on its nets.
    void groupScore(const std::vector<size_t>& nets, int& failed, int& markers) const;
    // Completes a marker of the outside minimum-area check that names no
    // net with the nets whose shapes on its layer overlap its box; false
    // when it still names none.
    bool hookMarkerNets(rtMarker& m) const;
    // The connection search's rule switches, copied into o.
    void searchRuleSwitches(rtRoute3D::Options& o) const;
    // Piece-commit tallies of the committing thread: objects deleted and
    // created, pieces recommitted, seconds deleting and creating. Per thread,
    // as routers of other views may commit at the same time.
    static thread_local int64_t s_CpDeleted;
    static thread_local int64_t s_CpCreated;
    static thread_local int64_t s_CpPieces;
    static thread_local double s_CpDelete;
    static thread_local double s_CpCreate;

    // --- metal fills: clearance tests the per-net fills share ---
    // True when metal of another net lies within margin of box on router
    // layer layer: design objects, then the shapes inside instances (the
    // fixed-shape index, else a hierarchical search); the net's own shapes
    // and its own instance terminals never count.
    bool otherMetalNear(const NetState& state, int layer, const cdb::Rect& box, int margin) const;
    // True when adding fill to the net's metal rects on layer creates
    // neither wide metal nor line ends that other metal would violate.
    bool fillWideClear(const NetState& state, int layer, const std::vector<cdb::Rect>& rects,
                       const cdb::Rect& fill) const;
    // The per-net fills: each returns the fills made, adds the candidates
    // it had to leave to left, and with commit writes the net again. With
    // t_FillFind set they change nothing and return 1 at the first candidate.
    int fillNetGaps(NetState& state, int& left, bool commit);
    int fillNetNecks(NetState& state, int& left, bool commit);

    // --- metal fills: enclosed holes and line ends facing own metal ---
    int fillNetHoles(NetState& state, int& left, bool commit);
    int fillNetEnds(NetState& state, int& left, bool commit);
    // Whether a design object of another net (top level: paths by segment,
    // via instances by their shapes, the rest by box) or a shape inside an
    // instance found by a hierarchical search (the net's own terminals left
    // out) overlaps q on layer; viaLayer adds the via-instance layer search.
    bool fillDesignHit(const NetState& state, int layer, const cdb::Rect& q, bool viaLayer) const;
    bool fillHierHit(const NetState& state, int layer, const cdb::Rect& q, bool viaLayer) const;
    // Whether a fill of the hole rectangle on layer would land on other
    // metal: another net's design object or any fixed shape overlapping it.
    bool holeBlocked(const NetState& state, int layer, const cdb::Rect& hole) const;
    // Pulls the end of the wire of end (a routed segment) whose drawn end
    // lies on line c, facing side, back to target; false when neither end
    // of the wire is there or the move would pass the wire's other point.
    // With find it changes nothing.
    bool trimLineEnd(NetState& state, const NetMetal& end, int side, int64_t c, int64_t target, int half,
                     bool find);
    // The clearance of a fill and its wires: no other metal within sp of
    // fill, nor within wireSp of each of wireBoxes (the wires laid without
    // a coverage test), and, with fillRuleCheck, fillWideClear of the fill
    // and of each of wireBoxes against items.
    bool fillStackClear(const NetState& state, int layer, const cdb::Rect& fill, int sp,
                        const std::vector<cdb::Rect>& wireBoxes, int wireSp, const std::vector<cdb::Rect>& items) const;

    // --- track assignment, the per-net run, net flush and first-pass jobs ---
    // Places the long straight stretches of every net's global route on
    // tracks (m_taSegments) and records the via landing boxes at their ends
    // (m_taEnds). Owner thread; with taParallel the panels run on workers.
    void trackAssign();
    // The routing layer for the straight link from the gnode to its parent
    // in that direction; -1 when none.
    int runLayer(const NetState& net, size_t gnode, bool horizontal) const;
    using ObstacleFn = std::function<void(const cdb::Rect&, const cdb::net*, const cdb::dbObj*)>;
    // Calls visit once per obstacle rectangle of routing layer `layer`
    // overlapping box: design objects, via instances, fixed instance shapes
    // and reserved pin-access pads, with their net and object when known.
    void trackObstacles(int layer, const cdb::Rect& box, const ObstacleFn& visit) const;
    // Turns every placed segment into a placeholder piece of its net.
    void taCommit();
    // Redraws one piece, as the net's routing or as a placeholder.
    void taSetNet(NetState& net, int piece, bool asNet);
    // After the net's run: drops unused track-assigned and dangling pieces,
    // trims used segments with taTrim.
    void taFinish(NetState& net);

    // Routes one net on the calling thread, growing a tree from a root
    // terminal; the steps below are what the first-pass jobs drive.
    void route(NetState& net);
    bool runStart(NetState& net, NetRun& run);
    bool runNext(NetState& net, NetRun& run);
    bool runConnect(NetState& net, NetRun& run);
    void runApply(NetState& net, NetRun& run, bool connected);
    void runEnd(NetState& net, NetRun& run);
    void runRoot(NetState& net, NetRun& run);
    void runRetryPhase(NetState& net, NetRun& run);
    // The next step's choices: the unconnected terminal nearest to the tree
    // (candidate, at bestDist) and the track piece strictly nearer (chosen,
    // and the tree box near it); SIZE_MAX where none.
    void runPick(NetState& net, NetRun& run, size_t& candidate, int64_t& bestDist, size_t& chosen, cdb::Rect& near);
    // The tree terminal point or target axis point nearest to p (p itself
    // when there is neither).
    cdb::Point treeStop(const cdb::Point& p, const std::vector<rtTarget>& targets,
                        const std::vector<Terminal>& tree) const;
    // The same for the run's next connection, read from its index when it
    // has one.
    cdb::Point treeStop(const cdb::Point& p, NetRun& run) const;
    // The box of a track-assigned piece's wire grown by half its width.
    cdb::Rect segRectOf(const NetState& net, int piece) const;
    // Writes a batch-routed net's held pieces and reconciles its
    // track-assigned ones. Owner thread.
    void flushNet(NetState& net);
    // Routes one net alone; false without a state or with failed pins.
    bool routeNet(cdb::net* net);
    // The first pass connection by connection on worker threads: ordered
    // by one global key, or step-wise as cells come free. done gets 1 for
    // every net written; keepGoing hears each written net until it answers
    // false. False after a cancel or a false answer.
    bool routeConnOrdered(const std::vector<size_t>& nets, std::vector<unsigned char>& done,
                          const std::function<bool(size_t)>& keepGoing);
    bool routeSteps(const std::vector<size_t>& nets, std::vector<unsigned char>& done,
                    const std::function<bool(size_t)>& keepGoing);

    // --- first pass in batches: narrow and wide rounds, or clip by clip ------
    // Routes every net not done that has terminals: ordered or step-wise
    // connection jobs, else a narrow round of whole nets and a wide round for
    // the nets put back for a wider search. done gets 1 per net written;
    // progress hears each one and stops the pass by answering false.
    void routeBatches(std::vector<unsigned char>& done, const std::function<bool(size_t)>& progress);
    // Routes, clip by clip on the calling thread, the nets whose terminals lie
    // well inside the clip of their first terminal; progress is asked before
    // each net.
    void routeClips(std::vector<unsigned char>& done, const std::function<bool(size_t)>& progress);

    // --- the detail route driver and its clash reroute rounds
    // Runs the whole detail route of the view on the calling thread: set-up,
    // the first pass and every repair pass, the checks, fills and reports.
    // False when set-up finds no net (the statistics then keep their values)
    // or a checkpoint to be read cannot be; true otherwise, also when the run
    // was cancelled or stopped to ask for a new global route.
    bool route();
    // Reroutes whole, round by round, the nets left in shorts and spacing
    // clashes; pass and clipSize are the clip passes' next pass number and
    // clip size, kept across their calls; start is when the run began.
    void clashRounds(rtRunProgress& progress, std::chrono::steady_clock::time_point start, int& pass, int& clipSize);
    // The wrong-way debug lines: per routing layer the microns (in the
    // view's units) of the nets' wires along and across the layer's
    // direction, across in runs of a micron or more, and the searches'
    // wrong-way runs.
    void wrongWayLines(const char* when) const;

    // --- rip-up and reroute: victims of a failing net, failure-history order
    // Clears out, then appends the routed nets whose design objects overlap
    // the net's failure boxes, each once, in the order found, skipping nets
    // ripped up victimMin times already; at most victimMax of them.
    void findVictims(const NetState& failing, std::vector<size_t>& out) const;
    // With orderByHistory, a stable sort of the net indexes, the nets that
    // failed more runs first.
    void byHistory(std::vector<size_t>& nets) const;

    // --- repair passes after the first pass: rip-up and reroute, soft, region, pin-clearing, design rule
    // Rip-up and reroute passes numbered from first: each failing net is
    // ripped up with its victims and routed first, the victims after it.
    // Late passes ignore the repair time limit and with the late-repair
    // option put a group back when it fails no fewer connections; kept
    // groups (the net, then its victims) are appended to kept when given.
    void ripupPass(rtRunProgress& progress, int first, bool late, std::vector<size_t>* kept = nullptr);
    // The groups of the failing nets on worker threads in footprint-disjoint
    // batches, committed here one at a time; progress hears each committed
    // job. Returns the nets whose group needed a wider search and was put
    // back untouched, in commit order.
    std::vector<size_t> ripupBatches(const std::vector<size_t>& failing, const std::function<bool(size_t)>& progress);
    // The nets in shorts and spacing clashes routed again with the other
    // nets' metal as a rising cost, the last pass blocking.
    void runSoftPasses(rtRunProgress& progress);
    // The failing nets rerouted clip by clip on a clip grid that grows and
    // moves each pass.
    void runRegionPasses(rtRunProgress& progress);
    // Nets near a failing net's failed pins ripped up to make room for it;
    // kept when fewer nets (or connections) fail, else put back.
    void runPinClearPasses(rtRunProgress& progress);
    // Each net with markers rerouted with the nets sharing them; kept when
    // fewer connections fail or, as many, fewer markers remain.
    void runDesignRulePasses(rtRunProgress& progress);
    // The totals recounted for a pass's line; with check, a whole design
    // check too and its marker summary (else empty).
    std::string passTally(bool check);

    // --- clip reports, clip batches and the clip queue ----------------------
    // What the decided clip jobs of one pass achieved and why jobs were put
    // back (profile only); zeroed together by clipWhyReport. Marker kinds are
    // indexed by rtMarker type; outcomes 0 kept, 1 put back.
    struct ClipWhyTallies {
        int64_t noted = 0;
        int kept = 0;
        int putBack = 0;
        double keptSeconds = 0.0;
        double putBackSeconds = 0.0;
        int failingMore = 0;
        int moreMarkers = 0;
        int risingKind[5] = {};
        int before[2][5] = {};
        int after[2][5] = {};
        int newByKind[5] = {};
        int newAtEdge = 0;
        int newOnMarkerNets = 0;
        int newOnlyOnOthers = 0;
        // Per outcome: between the job's nets, with a net not in it, one net's.
        int newEolSpacing[2][3] = {};
        int newEolSeen[2] = {};
        int newEolNotSeen[2] = {};
        // All, kept, put back.
        int softConflicts[3] = {};
        int reasons[12][12] = {};
        // Asked nets, held then cut, cut.
        int netsFailingMore[3] = {};
        int probed = 0;
    };
    // Run-wide counters of the clip batches' finishes: nets spliced, those
    // differing from the worker's result, links lost, clips done again; the
    // worker checks compared, equal, more, fewer.
    struct ClipBatchTallies {
        int64_t spliced = 0;
        int64_t splicedDiffering = 0;
        int64_t linksLost = 0;
        int64_t doneAgain = 0;
        int64_t workerChecks = 0;
        int64_t workerChecksSame = 0;
        int64_t workerChecksMore = 0;
        int64_t workerChecksFewer = 0;
        int spliceNotes = 0;
        int workerCheckNotes = 0;
    };
    // One decided job into the outcome tallies (and its notes).
    void clipWhyNote(const ClipJob& job, bool kept, int failedAfter);
    // The pass's outcome report; every outcome tally zeroed.
    void clipWhyReport();
    // The pass counts' comparison line; the pass-count tallies zeroed.
    void passMarkersReport();
    // Twice the largest pitch of the layers up to the highest one routed in box.
    int clipInsetFor(const cdb::Rect& box) const;
    // Routed nets beside a minimum-area marker, along its layer's direction.
    void areaNeighbours(const rtMarker& marker, std::vector<size_t>& out) const;
    // The box a kept job's marker-store update covers.
    cdb::Rect clipStoreBox(const ClipJob& job) const;
    // Runs a pass's clip jobs on worker threads and finishes them here;
    // kept, putBack and skipped are added to, each job counted once.
    void clipBatches(std::vector<ClipJob>& jobs, const std::function<bool(size_t)>& progress, int& kept,
                     int& putBack, int& skipped);
    // The threaded job queue for clip jobs; returns the jobs sent back a
    // third time (to be run one at a time).
    std::vector<size_t> clipQueue(std::vector<ClipJob>& jobs, std::vector<cdb::Rect>& footprints, int growth,
                                  int reachMargin, bool& keepGoing, const std::function<void(RegionResult)>& result,
                                  const std::function<bool(size_t)>& progress, int& skipped);
    ClipWhyTallies m_clipWhy;
    ClipBatchTallies m_clipBatch;

    // --- clip first pass: its diagnostic reports
    // One in-pass net in the serial finish: the CLIPDBG dump when debugNets
    // names it or it failed while fewer than 8 were dumped (dumped counts
    // them), then CLIPFAIL when it failed; touches per boundary point.
    void clipDebugNet(const NetState& ns, const std::vector<int>& touches, int& dumped) const;
    // The failed pins of the in-pass nets and the vias on boundary points.
    void clipDebugTotals(const std::vector<uint8_t>& inPass) const;
    // Compares the store the clips' checks built with a full check, then
    // puts the store back as it was and indexes it again.
    void firstPassCompare(const std::vector<uint8_t>& inPass);
    // A full check's shorts and spacing (v 2: end-of-line and spacing-table)
    // markers near clip edges, counted and the first few listed.
    void clipEdgeReport(int v, const std::vector<uint8_t>& inPass, const std::vector<unsigned char>& routed) const;
    // The failed in-pass nets' boundary points: how they were reached, and
    // why not (touches per point).
    void clipFailStats(const std::vector<uint8_t>& inPass, const std::vector<int>& touches) const;

    // --- clip first pass: the pass over the clips
    // Routes the nets whose routed entry is 0 clip by clip (boundary points
    // built with the same clip size first) and sets their entries, unless
    // the pass stops. progress(net) is asked as the last clip holding the
    // net is committed; false stops the pass before that clip.
    void clipFirstPass(std::vector<unsigned char>& routed, const std::function<bool(size_t)>& progress);
    // Puts back what the pass changes in the router, however it ends.
    struct FirstPassRestore;

    // --- clip first pass: one net's and one clip's records, reservations near a box
    // One net's routing inside one clip; moved, never copied.
    struct ClipNet {
        size_t net = 0;
        // The working state: the clip's own terminals, then one per usable
        // boundary point; the given pieces, then the clip's new ones.
        NetState state;
        // Per working terminal: the net's own terminal, -1 for a point.
        std::vector<int> pinOf;
        // Per working terminal: the boundary point, -1 for a real pin.
        std::vector<int> pointOf;
        // Per given piece: the net's piece it stands for.
        std::vector<int> pieceOf;
        // Per given piece: the stub's boundary point, -1 for a track part.
        std::vector<int> stubPointOf;
        size_t givenPieces = 0;
        // The state before the first connection, when clashes are negotiated.
        NetState saved;
        std::vector<uint8_t> isPointTerminal;
        std::vector<uint8_t> isStub;
        ClipNet() = default;
        ClipNet(ClipNet&&) = default;
        ClipNet& operator=(ClipNet&&) = default;
        ClipNet(const ClipNet&) = delete;
        ClipNet& operator=(const ClipNet&) = delete;
        // Fills isPointTerminal and isStub from pointOf and stubPointOf.
        void markKinds();
    };
    // One clip's record in one colour.
    struct ClipRun {
        int col = 0;
        int row = 0;
        std::vector<ClipNet> nets;
        int failedPins = 0;
        int failedPointPins = 0;
        int patchedNets = 0;
        double gridSeconds = 0.0;
        double routeSeconds = 0.0;
        double cpuSeconds = 0.0;
        // Grid, search, patch and the rest.
        double stepWall[4] = {};
        double stepCpu[4] = {};
        cdb::Rect checkBox{0, 0, 0, 0};
        std::vector<const cdb::net*> checkedNets;
        std::vector<rtMarker> markers;
        std::vector<cdb::net*> checkNets;
        bool needsCheck = false;
        // The marker-store update of the clip's check; empties the check's
        // lists.
        StoreUpdate takeUpdate();
    };
    // Makes the boundary points anew where the nets' global routes cross the
    // clip-edge lines of clips of clipSize gcells shifted by offset.
    void boundaryPoints(int clipSize, int offset);
    // Visits the boundary points whose reserved rectangle overlaps box with
    // positive area; nothing outside the clip first pass.
    void bpReserved(const cdb::Rect& box, const std::function<void(const BoundaryPoint&, const cdb::Rect&)>& visit) const;
    // Registers every placed point with the clip left of or below its line.
    void registerClipPoints(int columns, int rows);

    // --- clip first pass: committing a clip's net, connecting a net inside a clip
    // Makes a clip's routing of one net real: appends its new pieces to the
    // net (design and route database written) and settles the boundary
    // points they reached; pointPiece gets the net's piece that fixed each
    // point. Uses up clipNet. Calling thread only, no worker running.
    void clipCommit(ClipNet& clipNet, std::vector<int>& pointPiece);
    // Whether the piece's metal on the routing layer contains p (borders in).
    bool pieceCovers(const Piece& piece, int layer, const cdb::Point& p) const;
    // Whether some metal of a and of b on one layer overlap or abut.
    bool piecesTouch(const Piece& a, const Piece& b) const;
    // Routes one net's working state inside a clip, nearest connection first,
    // then retries, stubs joined from pins and (clipSoftJoin) soft joins.
    // Reads the design only, apart from softVictims in the soft rounds.
    void clipConnect(NetState& state, const std::vector<unsigned char>& isPointTerminal,
                     const std::vector<unsigned char>& isStub);

    // --- clip first pass: routing one clip
    // What the first pass knows of its clips and nets, read by each clip's
    // routine and written by nobody while clips are routed. Per-net tables
    // are indexed by NetState index; a net not in the pass has empty lists.
    struct ClipPassTables {
        int clipSize = 0;
        int columns = 0;
        int rows = 0;
        // Per clip (row-major): the in-pass nets touching it, ascending.
        std::vector<std::vector<size_t>> clipNets;
        // Per net: the number of clips listing it.
        std::vector<int> clipCount;
        // Per net, per terminal: its clip (column, row).
        std::vector<std::vector<std::pair<int, int>>> terminalClips;
        // Per net: its placed boundary points, ascending.
        std::vector<std::vector<int>> netPoints;
        // Per boundary point: the net's piece that fixed it, or -1.
        std::vector<int> pointPiece;
        int maxPitch = 0;
    };
    // Routes the nets of clip (run.col, run.row) that the sweep routes (0:
    // nets in one clip, 1: the others) in a private region of the calling
    // thread; fills run and writes nothing into the design.
    void clipRoute(ClipRun& run, int sweep, const ClipPassTables& tables);
    // The clip's own check of its uncommitted routing against the design as
    // committed now: the markers in its check box and the nets checked.
    void clipRunCheck(ClipRun& run) const;
    // The alternatives of a boundary point not yet fixed: tracks near it on
    // its layer and the nearest other layers that are free of other nets'
    // metal and points, within its gcell's span along the edge line.
    void clipSlideCandidates(const BoundaryPoint& p, std::vector<rtPoint3>& out) const;
    // Counts of the clip routine's clash negotiation (atomic adds): rounds,
    // nets put back in them, nets blocking after them, nets still clashing;
    // and the clash finding's microseconds.
    int64_t m_clipClashTallies[5] = {};

    // --- metal fill pass: the four fills over every net, then the fill check ---
    // A per-net fill as the fill pass calls it: (state, left, commit) -> fills made.
    using NetFillFn = std::function<int(NetState&, int&, bool)>;
    // A piece as it was before a fill job: wire count, via count and the
    // fingerprint of its path.
    struct FillPieceRecord {
        size_t wires = 0;
        size_t vias = 0;
        uint64_t print = 0;
    };
    // Runs the hole, gap, line-end and neck fills over all nets, in that
    // order, then (with fillCheck) takes out the gap, end and neck fills
    // near end-of-line and spacing-table markers. Owner thread.
    void fillAllHoles();
    // One kind of fill (0 holes, 1 gaps, 2 necks, 3 line ends) over every
    // net; nets, filled and left grow by the nets filled, the fills made
    // and the places left. fillKindRun does the same with any per-net fill.
    void fillKindPass(int kind, int& nets, int& filled, int& left);
    void fillKindRun(int kind, const NetFillFn& fill, int& nets, int& filled, int& left);
    // The 64-bit fingerprint of the first `wires` wires and all vias of path.
    static uint64_t fillFingerprint(const rtRoutedPath& path, size_t wires);
    // What a fill job did to a piece recorded before it: 0 nothing, 1 the
    // piece must be written again whole, 2 only wires were appended (from
    // oldWires on, which is then set).
    static unsigned char fillPieceState(const FillPieceRecord& before, const rtRoutedPath& now, uint32_t& oldWires);
    // The width plus the height of the points of every wire of the net (0
    // without wires): the size the fill and patch jobs are ordered by.
    static int64_t netExtent(const NetState& ns);

    // --- routing request: the feedback passes' trial track assignment -------
    // A track-assignment run that found no free track, or one only in
    // pieces: along a gcell row (horizontal) or column, the union of its
    // first and last gcell's boxes, its router layer.
    struct Unplaced {
        bool row = false;
        cdb::Rect box;
        int layer = 0;
    };
    // Set-up and track assignment only (fast flow first when on): fills out
    // with the unplaced runs, in run order, and returns their number. With
    // crowded and a threshold above 0 also lists, once each, the gcells where
    // the runs' end vias (each weighing 1 plus its layer's via-pad tracks)
    // outnumber the gcell's tracks on a layer times the threshold. 0 without
    // track assignment, a route database or nets. Owner thread.
    size_t taUnplaced(std::vector<Unplaced>& out, std::vector<cdb::Rect>* crowded,
                      const std::map<std::string, int>* padTracks, double threshold);

    // --- checkpoint file: the routing state after the first pass ---
    // Writes every net's counters, failure boxes, failed terminals and pieces,
    // the marker store and its two flags to path, through a file beside it
    // that replaces it only when whole; true when it did.
    bool saveCheckpoint(const std::string& path) const;
    // Reads a file saveCheckpoint wrote for this design and puts it in place
    // of the router's routing: pieces committed again, route-database detail
    // and marker store rebuilt, loaded[i] set to 1 per net restored. The
    // whole file is read and checked first; a refused file is reported and
    // changes nothing. Owner thread.
    bool loadCheckpoint(const std::string& path, std::vector<unsigned char>& loaded);

    // --- adopted routing as the first pass ---------------------------------
    // Replaces the router's routing with the adopted routing of the options
    // (m_options.adopted): every net's captured wires and vias joined into
    // pieces from its terminals, committed; terminals they do not reach
    // become failed pins. Every byte of loaded (sized to the nets) becomes 1;
    // the marker store is emptied. Owner thread; prints a summary.
    void adoptRouting(std::vector<unsigned char>& loaded);

    // --- design rule clip passes and the single-clip test run ----------------
    // The run's progress reporter as the clip passes call it: (pass, done,
    // total), false once the run is cancelled.
    using ClipPassProgress = std::function<bool(int, size_t, size_t)>;
    // Runs design rule clip passes numbered firstPass, firstPass + 1, ...:
    // passes is the planned count, which clash repair may exceed. clipSize
    // (gcells) is the caller's live clip size, which the passes may grow;
    // routeStart is when the detail route began. Returns the number of the
    // pass after the last one run (firstPass when none ran). With
    // ZEVOZEDAR_TRPASS or ZEVOZEDAR_TRGRID set, runs that test path instead
    // and ends the process. Owner thread.
    int runClipPasses(int firstPass, int passes, int& clipSize, const ClipPassProgress& progress,
                      std::chrono::steady_clock::time_point routeStart);
    // The test paths of runClipPasses; returns only when neither is asked for.
    void clipTestPaths();

private:
    void accessDump(const char* spec) const;
};
