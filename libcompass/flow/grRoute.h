#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db_Rect.h"
#include "grLayer.h"
#include "grNetResult.h"
#include "grPoint.h"
#include "grRouteOptions.h"

namespace cdb {
class cellView;
class net;
} // namespace cdb
class grGraph;
class grNet;
class grNode;
struct grPin;
class grPool;
class grStageClock;

// A TRACK property of a cell view: m_count tracks from m_start every m_step,
// at x coordinates (vertical wires) when m_isX, on the layer named m_layer.
struct grTrackPattern {
    bool m_isX = false;
    int m_start = 0;
    int m_count = 0;
    int m_step = 0;
    std::string m_layer;
};

// A GCELLGRID property of a cell view.
struct grGridPattern {
    bool m_isX = false;
    int m_start = 0;
    int m_count = 0;
    int m_step = 0;
};

// The TRACK patterns of the cell view's string properties, in property order;
// properties that do not parse, have a count or step below 1, or whose last
// track would not fit in an int are left out.
std::vector<grTrackPattern> grReadTracks(cdb::cellView* cv);
// The GCELLGRID patterns likewise (the step is judged by the caller).
std::vector<grGridPattern> grReadGcellGrid(cdb::cellView* cv);

// Results of the last run. One plain record, so that a caller copies it by
// value (grRoute derives from it).
struct grRouteStats {
    int m_overflowAfterPattern = 0;
    int m_overflowedEdges = 0;
    int m_totalOverflow = 0;
    int m_peakOverflow = 0;
    int m_layerOverflow = 0;
    int m_ripupIterations = 0;
    int64_t m_wireLength = 0;
    int m_viaCount = 0;
    int m_segmentCount = 0;
    int m_netsRouted = 0;
    double m_seconds = 0.0;
    int m_spanningTreeNets = 0;
    bool m_cancelled = false;
};

// The global router of one cell view. It owns its layer tables, the gcell
// graph (with the router nets) and the options of the run; it reads the cell
// view and never changes it. The cell view must outlive the router and stay
// unchanged meanwhile.
//
// Threads: every member function runs on the caller's thread; passes start
// and join their own workers inside the call. The progress callback and the
// messages are issued on the caller's thread only.
class grRoute : public grRouteStats {
public:
    // Per router layer: name, pin and boundary layers, rules, reserve, tracks.
    struct LayerInfo {
        std::string m_name;
        short m_pinLayer = -1;
        short m_boundaryLayer = -1;
        int m_width = 0;
        int m_spacing = 0;
        double m_reserve = 0.0;
        std::vector<int> m_tracks; // across the layer, ascending
    };
    // The blockage table of one layer, boundary-major, and per gcell across
    // the layer its track index range [first, last).
    struct RunTracks {
        RunTracks() = default;
        RunTracks(const RunTracks& other) = default;
        RunTracks& operator=(const RunTracks& other) = default;
        ~RunTracks() = default;

        int m_boundaries = 0;
        size_t m_trackCount = 0;
        std::vector<unsigned char> m_blocked;
        std::vector<std::pair<size_t, size_t>> m_trackRange;
    };
    // Wiring that stays inside one gcell: the box of the points it joins and
    // the router layer from which it starts one layer up (-1 or more).
    struct LocalWire {
        grPoint m_gcell;
        cdb::Rect m_box;
        int m_layerCode = -1;
    };

    // The new tree of one net: its distinct real pins, the Steiner points to
    // create and the segments between them with their gcell paths. An end
    // k >= 0 names pins[k], a negative end steinerPoints[~k].
    struct NetPlan {
        struct Seg {
            int32_t a = 0;
            int32_t b = 0;
            std::vector<grNode*> path;
        };
        bool ok = false; // the net has two or more distinct pin gcells
        std::vector<grPin*> pins;
        std::vector<grPoint> steinerPoints;
        std::vector<Seg> segs;
    };

    // Bounds on what a boundary, pitch or gcell size may make: gcells of the
    // graph, tracks of one routing layer, and bytes of the blockage tables of
    // all layers (boundaries along a layer times its tracks).
    static constexpr uint64_t kMaxGcells = uint64_t(1) << 22;
    static constexpr uint64_t kMaxTracks = uint64_t(1) << 20;
    static constexpr uint64_t kMaxBlockageBytes = uint64_t(1) << 30;
    // Threads one pass starts at most: results do not depend on the count,
    // and a count past any machine would only exhaust the process.
    static constexpr int kMaxThreads = 256;

    explicit grRoute(cdb::cellView* view);
    ~grRoute();
    grRoute(const grRoute&) = delete;
    grRoute& operator=(const grRoute&) = delete;

    // A full run with the current options: layers, grid, graph, capacity,
    // nets, trees, pattern routing, rip-up and reroute, layer assignment and
    // the optional passes; true when it ran to its end. Options that are not
    // finite or lie outside their ranges, tracks per gcell below 1 and grids
    // beyond the bounds above are refused with an error.
    bool route();
    // The option check of route(), with its error: a caller may refuse
    // options before it changes anything.
    static bool optionsValid(const grRouteOptions& options);
    // Again on the graph and nets of the last run with new options (derated
    // capacities): capacity, rip-up and reroute, layers and the optional
    // passes. False without a graph holding nets, and with an error until a
    // route() has run to its end (a cancelled one leaves nets unrouted).
    bool routeAgain(const grRouteOptions& options);

    // Throttled progress: the callback is asked at the first and last count
    // and otherwise once 100 ms have passed since it was last asked; false
    // means stop (and sets m_cancelled).
    bool tick(const char* stage, size_t done, size_t total);
    // Inside a stage's loops: asks the callback only once 100 ms have passed
    // since it was last asked, whatever the counts; false (and m_cancelled)
    // when it says stop or the run is already cancelled.
    bool poll(const char* stage, size_t done, size_t total);
    // Entries beyond the table are added as -1 (unset); reserve is clamped to
    // [0, 1].
    void setLayerReserve(unsigned layer, double reserve);
    // Worker threads for a pass: m_threads, or the processors when below 1;
    // at least 1 and at most kMaxThreads.
    int threadCount() const;

    // Layers, grid and graph.
    bool getLayerInfo();
    void setCellSize();
    // No graph (and an error) when the grid would exceed kMaxGcells.
    void createGraph();
    // Gcells in x and y that the boundary and gcell size make, no more than
    // a DEF grid's lines open.
    void gridCounts(uint64_t& nx, uint64_t& ny) const;
    size_t getNetStats();
    static bool isSupplyNet(cdb::net* net);
    grPoint gcellOf(int x, int y, const char* pinName);
    int layerIndex(short techLayer) const;
    int pinLayerIndex(const grPin* pin) const;

    // Capacity and nets.
    void computeCapacity();
    void buildData();
    void applyLocalDemand();

    // Trees.
    void createSegments();
    void addTreeSegments(const std::vector<std::pair<grPoint, grPoint>>& edges, grNet* net);
    static bool connectsAll(const std::vector<grPoint>& points,
                            const std::vector<std::pair<grPoint, grPoint>>& edges);
    static void spanningTree(const std::vector<grPoint>& points, std::vector<std::pair<grPoint, grPoint>>& edges);

    // Routing passes.
    void initialRoute();
    void measure(int& edges, int& total, int& peak) const;
    void reroute();
    // Chooses a router layer for every step of every segment path and books
    // it as per-layer demand (added to what the edges hold), sets
    // m_viaCount. With GR_LAYERDUMP set (read once per process) it runs
    // serially and writes the per-edge, per-layer supply and demand to the
    // file it names.
    void assignLayers();
    // Optional passes after layer assignment: turn layer overflow into a cut
    // of the 2D capacity and reroute; rebuild the whole trees of nets that
    // cross a layer over capacity.
    void layerFeedback();
    void rerouteNets();
    // A tree grown from the first pin over the graph, nearest pin first;
    // reads the graph only (safe on several threads while nothing writes it).
    void planNet(grNet* net, int margin, double penalty, NetPlan& plan) const;
    void commitNet(grNet* net, const NetPlan& plan);
    bool rebuildNet(grNet* net, int margin, double penalty);
    // The edges the named net uses, as west/south and east/north gcells.
    bool netRoute(const char* name, std::vector<grPoint>& from, std::vector<grPoint>& to) const;

    // Results and congestion queries; they read the current graph and change
    // nothing.
    // One record per router net in the graph's order; empty without a graph.
    void results(std::vector<grNetResult>& out) const;
    // Measures the final congestion into the statistics and prints the run's
    // report (and, with GROUTE_ZONE set to "x0,y0,x1,y1", one zone's).
    void reportStatus();
    // Demand less capacity of the edge on the low-x (low-y) side of gcell
    // (x, y); 0 without a graph, without such an edge or outside the grid.
    int getHorizontalCong(int x, int y) const;
    int getVerticalCong(int x, int y) const;
    // Demand over full capacity of the same edges: -1.0 without a graph,
    // outside the grid or without the edge; 10.0 for demand on no capacity.
    double getHorizontalUtil(int x, int y) const;
    double getVerticalUtil(int x, int y) const;

    std::vector<LocalWire> m_localWires;
    std::vector<RunTracks> m_runTracks;
    std::chrono::steady_clock::time_point m_lastTick;
    unsigned m_numLayers = 0;
    grLayer* m_layerTable = nullptr;
    std::vector<LayerInfo> m_layerInfo;
    int m_tracksPerGcellX = 0;
    int m_tracksPerGcellY = 0;
    unsigned m_gcellsX = 0;
    unsigned m_gcellsY = 0;
    // Negated origins: the negation of the lowest int needs 64 bits.
    int64_t m_offsetX = 0;
    int64_t m_offsetY = 0;
    int m_pitchX = 0;
    int m_pitchY = 0;
    int m_gcellWidth = 0;
    int m_gcellHeight = 0;
    // The far edges of the last column and row, from the origin (x +
    // m_offsetX): the last gcell ends at the boundary's edge when that lies
    // past its nominal end. 0 until createGraph.
    int64_t m_lastEndX = 0;
    int64_t m_lastEndY = 0;
    bool m_useDefGcellGrid = false;
    bool m_defGcellGridUsed = false;
    // With the DEF grid: the most columns and rows its lines open (0: any).
    int64_t m_defColumns = 0;
    int64_t m_defRows = 0;
    grRouteOptions m_options;
    std::vector<double> m_layerReserveSet;
    cdb::cellView* m_cellView = nullptr;
    grGraph* m_graph = nullptr;

private:
    // The overflow of an edge by the run's overflow rule.
    int edgeOverflow(const class grEdge* edge) const;
    // measure(), its rows shared out on the pool when one is given.
    void measureOn(grPool* pool, int& edges, int& total, int& peak) const;
    // Reports (stage, done, total) when a callback is set, clamping to int;
    // false (and m_cancelled) when it says stop.
    bool report(const char* stage, size_t done, size_t total);
    // Rectangles that block tracks of router layer l, in top coordinates.
    void collectObstacles(unsigned l, int portGrowth, std::vector<cdb::Rect>& out);
    // The last route() ran to its end: its trees and paths are whole.
    bool m_routeCompleted = false;
    bool blockageFits() const;
    // A stage's progress report (0 of 1); false when cancelled.
    bool progressAt(const char* stage);
    bool finish(grStageClock& clock);
    // False, with an error and no layer tables, beyond kMaxTracks.
    bool tracksFit(const std::string& layer, int64_t count);
    void writeLayerDump(const std::string& name, const std::map<const grEdge*, std::vector<int>>& notCounted,
                        int numLayers) const;
};

// The text a pass's messages begin with: "Global route", or "Global route
// pass N" for a pass number above 0.
std::string passName(const grRouteOptions& options);
