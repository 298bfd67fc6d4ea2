#pragma once

// The routing grid of one search-and-repair clip: a non-uniform 3-D grid of
// nodes (x line, y line, routing layer) over the clip's route box and a halo
// around it. Every node holds one 64-bit word with its edges, blocked edges,
// grid costs and eight-bit zone and history counters, so the design rules are
// carried as costs instead of being checked during the search.
//
// Ownership and threads: a grid is built, costed, searched and destroyed on
// one thread and is never shared. Its five largest arrays (node words and the
// four per-node search bytes) come from, and go back to, the calling thread's
// spare, so a thread routing clip after clip allocates them only when a clip
// needs more than it holds. The technology view must outlive the grid.

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"
#include "rtPoint3.h"
#include "rtRouteDB.h"

namespace cdb {
class cellView;
class dbObj;
class net;
class path;
class via;
} // namespace cdb
class rtFixedShapes;
class rtLayer;
class rtTech;

class rtTrGrid {
public:
    using Rect = cdb::Rect;
    using Idx3 = std::array<int, 3>;

    // Node word bits.
    static constexpr uint64_t edgeE = 1ull << 0, edgeN = 1ull << 1, edgeU = 1ull << 2;
    static constexpr uint64_t blockE = 1ull << 3, blockN = 1ull << 4, blockU = 1ull << 5;
    static constexpr uint64_t apViaMark = 1ull << 11;
    static constexpr uint64_t costE = 1ull << 12, costN = 1ull << 13, costU = 1ull << 14;
    static constexpr int drcPlanarShift = 16, drcViaShift = 24, historyPlanarShift = 32, historyViaShift = 40,
                         fixedViaShift = 48, fixedPlanarShift = 56;

    // Edge references of the node operations: 0 E, 1 N, 2 U, 3 W, 4 S, 5 D.
    enum EdgeDir { E = 0, N = 1, U = 2, W = 3, S = 4, D = 5 };
    // Counter operations: drc minus, drc plus, fixed minus, fixed plus.
    enum CostOp { drcSub = 0, drcAdd = 1, fixedSub = 2, fixedAdd = 3 };
    // Step directions of the search; the reverse of d is 7 - d.
    enum Dir : uint8_t { None = 0, Down = 1, South = 2, West = 3, East = 4, North = 5, Up = 6 };

    // A wire piece of a clip net: centre line from (x1, y1) to (x2, y2),
    // metal extended by beginExt and endExt beyond its ends.
    struct Seg {
        int z = 0;
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        int halfWidth = 0;
        int beginExt = 0, endExt = 0;
        Rect box() const;
    };
    struct Via {
        int z = 0;
        int x = 0, y = 0;
        const cdb::via* via = nullptr;
    };
    using Patch = std::pair<int, Rect>;
    // One clip net: the plain lists may be ripped up and rerouted, the ext
    // lists stay.
    struct Net {
        const cdb::net* net = nullptr;
        std::vector<Seg> segs, extSegs;
        std::vector<Via> vias, extVias;
        std::vector<Patch> patches, extPatches;
        std::vector<rtPoint3> aps;
        std::vector<int> parts;
    };
    struct Route {
        std::vector<Seg> segs;
        std::vector<Via> vias;
        std::vector<Patch> patches;
        int searches = 0;
        int64_t searchNodes = 0;
        int blockedPaths = 0;
        int blockedAtPin = 0;
        int64_t blockedNodes = 0;
        int64_t guideNodes = 0;
        bool routed = false;
    };
    // A shape that is not reroutable routing of a clip net. owner: a
    // top-level pin's net, or an instance pin's pin reference (the fixed
    // shape's net); obj (the master) and xform: the placement of an instance
    // pin.
    struct Fixed {
        int z = 0;
        int cut = -1;
        Rect box;
        uint8_t specialVia = 0;
        uint8_t rail = 0;
        const cdb::net* owner = nullptr;
        const void* obj = nullptr;
        cdb::transform xform;
    };
    // Two shapes of one pin: one placement and pin reference, or one net
    // and no placement.
    static bool samePin(const Fixed& a, const Fixed& b);
    struct EdgeStub {
        const cdb::net* net = nullptr;
        int x = 0, y = 0, z = 0;
        Rect box;
    };
    struct LayerRules {
        uint8_t dir = 0;
        int width = 0, pitch = 0, spacing = 0, eolSpace = 0, eolWidth = 0, eolWithin = 0;
        int64_t minArea = 0;
        const rtLayer* layer = nullptr;
    };
    struct ViaRules {
        bool usable = false;
        Rect bottom, top;
        std::vector<Rect> cuts;
        int cutSpacing = 0;
    };
    // How a route may leave one access point: dirs bit 0 E, 1 W, 2 N, 3 S;
    // viaUp 1 allows a via up; via null means the pair's chosen via; points
    // of one pin share a group (-1 none).
    struct ApInfo {
        uint8_t dirs = 0;
        uint8_t viaUp = 0;
        const cdb::via* via = nullptr;
        int group = -1;
    };
    // Given routing: per net, its connected parts, each a list of shapes.
    using Given = std::unordered_map<const cdb::net*, std::vector<std::vector<Patch>>>;
    // Grid line candidates: coordinate -> (layer key -> on a track); key -1
    // marks the route box and halo borders.
    using CoordMap = std::map<int, std::map<int, bool>>;
    // One entry of the search's open list.
    struct Wave {
        int x = 0, y = 0, z = 0;
        int64_t pathCost = 0;
        int64_t cost = 0;
        int dist = 0;
        uint8_t lastDirs = 0;
    };

    std::vector<EdgeStub> stubs;
    std::map<uint64_t, const cdb::via*> apVias;
    bool apViasPlaced = false;
    const rtTech* tech = nullptr;
    std::vector<LayerRules> layerRules;
    std::vector<ViaRules> viaRules;
    bool fixedAtMinSpacing = false;
    bool halfOpen = false;
    bool noEdgeRuns = false;
    bool blockSupply = false;
    bool pinArea = false;
    const std::set<const cdb::net*>* wholeNets = nullptr;
    Rect routeBox;
    Rect extBox;
    std::vector<int> xs, ys;
    std::vector<bool> horizontal;
    std::vector<int> zs;
    std::vector<uint64_t> nodes;
    std::vector<Net> nets;
    int drcCostFactor = 8;
    int markerCostFactor = 8;
    std::set<uint64_t> historyPlanarSet, historyViaSet;
    std::vector<uint8_t> backDir, srcMark, dstMark, guideMark;
    std::vector<uint64_t> backDirSet, srcSet, dstSet, guideSet;
    int popLog = 0;
    bool useGuides = false;
    bool hardGuides = false;
    int guideMargin = 0;
    std::vector<Fixed> fixedShapes, instPins, pins, specialShapes;
    std::array<int, 11> buildStats{};

    explicit rtTrGrid(const rtTech& tech);
    ~rtTrGrid();
    rtTrGrid(const rtTrGrid&) = delete;
    rtTrGrid& operator=(const rtTrGrid&) = delete;

    // Frees the calling thread's spare arrays.
    static void dropSpare();

    // --- Node and edge operations -------------------------------------
    int nx() const { return int(xs.size()); }
    int ny() const { return int(ys.size()); }
    int nz() const { return int(layerRules.size()); }
    // Node numbers are 64-bit: x + nx * (y + ny * z).
    uint64_t nodeNum(int x, int y, int z) const
    {
        return uint64_t(x) + uint64_t(xs.size()) * (uint64_t(y) + uint64_t(ys.size()) * uint64_t(z));
    }
    bool inGrid(int x, int y, int z) const
    {
        return x >= 0 && y >= 0 && z >= 0 && x < nx() && y < ny() && z < nz();
    }
    static void correct(int& x, int& y, int& z, int& dir);
    bool addEdge(int x, int y, int z, int dir);
    void setBlocked(int x, int y, int z, int dir);
    void resetBlocked(int x, int y, int z, int dir);
    void setGridCost(int x, int y, int z, int dir);
    void modPlanar(int x, int y, int z, int op);
    void modVia(int x, int y, int z, int op);
    void addToBits(size_t node, int shift, unsigned amount);
    void subToBits(size_t node, int shift, unsigned amount);
    static unsigned bits(uint64_t word, int shift) { return unsigned(word >> shift) & 0xFFu; }
    void idxBox(const Rect& r, int& xlo, int& ylo, int& xhi, int& yhi) const;
    int netIndex(const cdb::net* net) const;
    void dump(FILE* f, int base) const;
    // A layer's wire width, at least 1 where it divides.
    int widthOf(int z) const;
    // Sets horizontal and zs from the layer rules and makes nx x ny x nz
    // zero node words over the current grid lines.
    void initNodes();

    // Bounding boxes of the via's shapes on routing layers z and z + 1 moved
    // to `at`; cut shapes of pair z appended to cuts when given. A pad the
    // via lacks leaves its rectangle as it was.
    void viaShapes(const cdb::via* via, int z, const cdb::Point& at, Rect& bottom, Rect& top,
                   std::vector<Rect>* cuts) const;

    // --- Build ---------------------------------------------------------
    // Builds the grid of one clip: route box `box`, halo `halo` around it,
    // the clip nets' access points `points` (apInfo one to one when given),
    // the design's objects near the box, and the fixed shapes' index when
    // given. dropRoute empties the reroutable routing after collection.
    void build(cdb::cellView* cv, const rtFixedShapes* fixed, const Rect& box, int halo,
               const std::vector<rtPoint3>& points, bool dropRoute, const std::vector<ApInfo>* apInfo,
               const Given* given);
    void collect(cdb::cellView* cv, const rtFixedShapes* fixed);
    void addSeg(Net& net, const Seg& seg);
    static void cutAtBox(const Rect& box, int ext, const Seg& seg, std::vector<Seg>& inside,
                         std::vector<Seg>& outside, bool halfOpen);
    static cdb::Point patchOrigin(cdb::cellView* cv, const rtTech& tech, const cdb::dbObj* obj);
    // Segment i of a path on layer z, its points in increasing order and its
    // extensions read from the segment's rectangle; false for a segment that
    // is not axis-parallel.
    static bool pathSeg(const cdb::path* p, unsigned i, int z, Seg& out);
    // A horizontal (or vertical) routed segment's bounding box as a Seg: the
    // centre line ends half the box's height inside it.
    static Seg routedSeg(const Rect& b, bool horizontal, int z);
    void splitParts(const Given& given);
    void initCoords(const std::vector<rtPoint3>& points, CoordMap& xmap, CoordMap& ymap) const;
    void addPrefCoord(int z, const rtPoint3& point, CoordMap& xmap, CoordMap& ymap) const;
    void initEdges(const CoordMap& xmap, const CoordMap& ymap);
    void initAccess(const std::vector<rtPoint3>& points, const std::vector<ApInfo>* apInfo);
    void ownPinShapes(const cdb::net* net, std::vector<const Fixed*>& out) const;

    // --- Rule costs -----------------------------------------------------
    int findSpacing(int z, int width, int run) const;
    int findMinSpacing(int z) const;
    void modMinSpacingCostPlanar(const Rect& r, int z, int op, bool fixed);
    void modMinSpacingCostVia(const Rect& r, int z, int op, bool up, bool wireRun, bool fixed);
    void modMinSpacingCostViaEol(const Rect& r, const Rect& pad, int op, bool up, int x, int y, int z);
    void modEolSpacingCost(const Rect& r, int z, int op, bool vias = true);
    void modEolSpacingCostHelper(const Rect& zone, int z, int op, int kind);
    void modCutSpacingCost(const Rect& cut, int p, int op);
    void modBlockedPlanar(const Rect& r, int z, bool set);
    void modBlockedVia(const Rect& r, int z, bool set);
    void modPathCost(const Seg& seg, int op);
    void modPathCost(const Via& via, int op);
    void modPatchCost(int z, const Rect& r, int op);
    void ripUp(size_t net);
    void initCosts(int phase);

    // --- Access via cleaning -------------------------------------------
    bool apViaClean(const cdb::via* via, const rtPoint3& at) const;
    bool padClean(int layer, const Rect& pad, const cdb::Point& point) const;

    // --- Search ---------------------------------------------------------
    static void nextGrid(int& x, int& y, int& z, Dir d);
    static void prevGrid(int& x, int& y, int& z, Dir d);
    bool hasEdgeT(int x, int y, int z, Dir d) const;
    int edgeLength(int x, int y, int z, Dir d) const;
    bool flagT(int x, int y, int z, Dir d, int kind) const;
    int64_t nextPathCost(const Wave& w, Dir d) const;
    int64_t estCost(int x, int y, int z, const int* lo, const int* hi, Dir d) const;
    bool mazeIdx(const rtPoint3& p, Idx3& out) const;
    static void clearSet(std::vector<uint8_t>& bytes, std::vector<uint64_t>& touched, size_t n);
    bool search(std::vector<Idx3>& connected, const std::vector<Idx3>& targets, std::vector<Idx3>& path,
                Idx3& boxLo, Idx3& boxHi, const cdb::Point& centre, int64_t& pops);

    // --- Net routing -----------------------------------------------------
    // Routes net `net` as a tree joining its pins (lists of access points)
    // and its boundary pins, replacing its plain routing and adding the new
    // routing's costs; the caller rips the old routing up first. True when
    // every pin was joined.
    bool routeNet(size_t net, const std::vector<std::vector<rtPoint3>>& pins, const std::vector<rtGuide>& guides,
                  Route& out);
    void apHelper(const std::vector<std::vector<rtPoint3>>& pins, bool restore);
    void apGridHelper(int x, int y, int z, Dir d, int maxLen, bool set);

    // --- Route-and-check queue -------------------------------------------
    // One rule violation in clip-grid terms: nets are grid net indexes, -1
    // for a shape of no clip net.
    struct Marker {
        int layer = 0;
        Rect box;
        std::vector<int> nets;
        bool atPin = false;
    };
    // The queue's counters; the caller owns them, the queue only adds.
    struct QueueStats {
        int routes = 0;
        int checks = 0;
        int searches = 0;
        int failedRoutes = 0;
        int blockedPaths = 0;
        int blockedAtPin = 0;
        int64_t nodes = 0;
        int64_t blockedNodes = 0;
        int64_t maxNodes = 0;
        int64_t guideNodes = 0;
        double routeSeconds = 0;
        double checkSeconds = 0;
    };
    using NetPins = std::vector<std::vector<rtPoint3>>;
    // Routes every net once in a fixed order, checks each result through
    // `check`, adds history where markers lie and requeues their nets, each
    // net rerouted at most `rounds` times after its first route. `routed`
    // and `check` must be set (a kivException otherwise). `stop` answering
    // false ends the queue.
    void routeQueue(const std::vector<NetPins>& pins, const std::vector<const std::vector<rtGuide>*>& guides,
                    int rounds, const std::function<void(size_t)>& routed,
                    const std::function<void(size_t, std::vector<Marker>&)>& check, QueueStats& stats,
                    const std::vector<Marker>* initial, std::vector<uint8_t>* changed,
                    const std::function<bool(const QueueStats&)>* stop);
    void addHistoryCost(const Marker& m);
    void decayHistory();

    // --- Minimum-area patches -------------------------------------------
    void patchMinArea(const std::vector<Idx3>& corners, const std::map<Idx3, int64_t>& areaAt,
                      std::vector<Patch>& patches) const;
    void addPatchMetal(const Idx3& s, const Idx3& t, int64_t need, bool outS, bool outT,
                       std::vector<Patch>& patches) const;
    int64_t patchCost(const Idx3& n, bool horizontalLayer, bool negative, int len) const;
    int64_t halfViaEncArea(int viaLayer, bool bottom) const;

private:
    uint64_t& word(int x, int y, int z) { return nodes[nodeNum(x, y, z)]; }
    void setEdgeBit(int x, int y, int z, int dir, int base, bool set);
    // The via pad on layer z at node (x, y) of pair p: the access via's own
    // pad where one is placed, else the pair's.
    Rect viaPadAt(int x, int y, int p, int z, bool up) const;
    int gridValue() const;
};
