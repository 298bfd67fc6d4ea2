#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "db_Transform.h"
#include "rtNodeArray.h"
#include "rtPoint3.h"
#include "rtRouteDB.h"
#include "rtRoutedPath.h"
#include "rtTarget.h"

namespace cdb {
class cellView;
class dbObj;
struct dbHierObj;
class net;
class via;
} // namespace cdb
class rtFixedShapes;
class rtGrid3D;
struct rtGridShapes;
struct rtHitCache;
class rtTech;

// One maze route of the detail router on the routing lattice: the request to
// connect two points of a net (or a point to targets), or, in its window
// form, the making of a lattice full of obstacles for a routing window.
// Construction chooses the window and layers, finds the net's own pins and
// the terminal shapes under both end points, builds (or borrows) the lattice
// and puts the design's obstacles on it; the search runs on the prepared
// object. A route belongs to one thread. It reads the design and the
// technology, which must outlive it unchanged; a borrowed lattice must stay
// alive and unchanged (but for the own marks) while the route lives.
class rtRoute3D {
public:
    // The cost factors of a search, copied into every route; the defaults are
    // those the detail router's options start from.
    struct Costs {
        double wrongWay = 4.0;
        double viaCost = 4.0;
        double heuristicWeight = 1.0;
        int targetBoxLimit = 32;
        bool layerHalo = true;
        bool terminalLayers = true;
        bool tieLargerG = false;
        double outsideGuide = 1.0;
        double overPin = 4.0;
        double endOfLine = 32.0;
        double spacingTable = 8.0;
        double viaPadTable = 512.0;
        double softPad = 8.0;
        double ownGap = 32.0;
        double ownNear = 4.0;
        double viaCutSpacing = 32.0;
    };

    // An area of extra cost on a router layer; fromObstacle: made from another
    // net's shape by the obstacle collection.
    struct CostBox {
        int layer = 0;
        cdb::Rect box;
        double weight = 0.0;
        bool fromObstacle = false;
    };

    class Workspace;

    // One instance pin of a net as a hierarchical search meets it: the
    // instance's master, its placement and the master's net. Equal when all
    // three agree, the coefficients compared exactly.
    struct OwnPin {
        const cdb::cellView* master = nullptr;
        cdb::transform placement;
        const cdb::net* net = nullptr;

        friend bool operator==(const OwnPin& a, const OwnPin& b)
        {
            const cdb::transform &p = a.placement, &q = b.placement;
            return a.master == b.master && a.net == b.net && p.m0 == q.m0 && p.m1 == q.m1 && p.m2 == q.m2
                && p.m3 == q.m3 && p.tx == q.tx && p.ty == q.ty;
        }
        // The order of a sorted list: master, placement, then net.
        static bool less(const OwnPin& a, const OwnPin& b);
    };
    // Sorts a list of pins for the lookups of a search.
    static void sortPins(std::vector<OwnPin>& pins);

    // The switches and inputs of one route; pointers are not owned.
    struct Options {
        int halo = 10;
        uint64_t maxExpansions = 0;
        double timeLimit = 0.0;
        const std::atomic<bool>* cancel = nullptr;
        int layersAbove = 2;
        bool useWindow = false;
        cdb::Rect window = cdb::Rect(0, 0, 0, 0);
        int lowestLayer = -1;
        int highestLayer = -1;
        std::vector<rtGuide> guides;
        std::vector<cdb::Rect> guideRects;
        int guideMargin = -1;
        std::vector<rtTarget> targets;
        bool eolKeepouts = true;
        bool patchArea = true;
        bool patchStacks = false;
        double stackWeight = 0.0;
        bool tableMode = false;
        bool tableBlock = false;
        bool retryUnblocked = true;
        bool wideBlock = false;
        bool ownWide = false;
        bool mergedWide = false;
        bool tableSoft = false;
        bool ownVariants = false;
        bool ownGapCost = false;
        bool flushEnds = false;
        int ownBuckets = 0;
        bool viaSpacing = false;
        std::vector<rtPoint3> existingVias;
        std::vector<CostBox> costBoxes;
        bool boxHistory = false;
        bool boxViaScale = false;
        double softWeight = 0.0;
        bool softCount = true;
        bool softEdges = true;
        const std::vector<uint16_t>* softField = nullptr;
        double softFieldWeight = 0.0;
        double softPartWeight = 0.0;
        const std::unordered_set<const cdb::dbObj*>* softObjects = nullptr;
        bool softInArea = false;
        cdb::Rect softArea = cdb::Rect(0, 0, 0, 0);
        bool hardDesign = false;
        bool ownCorridors = false;
        bool searchSwitch = false;
        bool wirePoints = false;
        bool tracksOnly = false;
        bool findTerminals = true;
        std::vector<int> terminalLayerList;
        std::vector<rtPoint3> fromAccess;
        std::vector<rtPoint3> toAccess;
        bool pinAreas = false;
        std::vector<std::pair<int, cdb::Rect>> pinAreaList;
        bool pinAreasHard = false;
        const rtFixedShapes* fixedShapes = nullptr;
        std::vector<std::pair<int, cdb::Rect>> ownAreas;
        std::vector<const cdb::dbObj*> ownObjects;
        std::vector<cdb::net*> leftNets;
        // The net's own pins as netPins lists them, sorted by sortPins, when
        // the caller keeps them (a net of many pins); else found by name.
        const std::vector<OwnPin>* ownPins = nullptr;
        const std::unordered_set<const cdb::dbObj*>* ignored = nullptr;
        const rtGridShapes* extraShapes = nullptr;
        // Where a caller collecting several nets' shapes in one area keeps
        // the design's hits between the collections (collection only).
        rtHitCache* hitCache = nullptr;
        bool collectWires = true;
        Workspace* markHolder = nullptr;
        bool useArea = false;
        cdb::Rect area = cdb::Rect(0, 0, 0, 0);
        int lowestSearchLayer = 0;
        int highestSearchLayer = 1000;
    };

    // Connection form: builds its own lattice over the connection's window
    // and puts the obstacles on it. A null net name counts as empty.
    rtRoute3D(cdb::cellView* view, const rtTech& tech, const char* net, const cdb::Point& from, int fromLayer,
              const cdb::Point& to, int toLayer, const Costs& costs, const Options& options);
    // Window form: no net and no end points. Without collect a full lattice
    // over the window with the given terminals, holding the obstacles; with
    // collect a frame lattice, the obstacles appended to collect instead.
    rtRoute3D(cdb::cellView* view, const rtTech& tech, const cdb::Rect& window, int zlo, int zhi,
              const std::vector<cdb::Rect>& terminals, const Costs& costs, const Options& options,
              rtGridShapes* collect);
    // Borrowed form: searches the caller's lattice, which already holds the
    // obstacles; only pins, terminals, targets and own marks are worked out.
    rtRoute3D(cdb::cellView* view, const rtTech& tech, const rtGrid3D& grid, const char* net,
              const cdb::Point& from, int fromLayer, const cdb::Point& to, int toLayer, const Costs& costs,
              const Options& options);
    rtRoute3D(const rtRoute3D&) = delete;
    rtRoute3D& operator=(const rtRoute3D&) = delete;
    // Leaves a borrowed mark buffer all zero and hands it back to its holder;
    // otherwise offers the buffer to the thread's spare.
    ~rtRoute3D();

    // A lattice full of the design's obstacles for the window, its obstacle
    // index built.
    static std::unique_ptr<rtGrid3D> buildGrid(cdb::cellView* view, const rtTech& tech, const cdb::Rect& window,
                                               int zlo, int zhi, const std::vector<cdb::Rect>& terminals,
                                               const Costs& costs, const Options& options);
    // Empties out (storage released) and fills it with the shapes of nets in
    // the window.
    static void collectShapes(cdb::cellView* view, const rtTech& tech, const cdb::Rect& window, int zlo, int zhi,
                              const std::vector<cdb::net*>& nets, const Costs& costs, const Options& options,
                              rtGridShapes& out);

    // --- path search -------------------------------------------------------------
    // Searches the connection and fills path; true when a path was found (an
    // empty one when a start node is already a stop node). On false
    // m_failure says why. Every call starts afresh; a search that fails
    // under spacing-table blocking is retried without it when asked.
    bool route(rtRoutedPath& path);
    // The wires, vias, length and lattice points of the found node path
    // (start first, at least one node); variants[i] is the via choice by
    // which node i was reached.
    void makePath(const std::vector<size_t>& nodes, const std::vector<signed char>& variants,
                  rtRoutedPath& path) const;
    // Grows the pieces of path's metal that are below their layer's minimum
    // area inside the lattice window, keeping clear of other nets' metal and
    // line-end zones; counts the pieces grown in patched and those that stay
    // short in unpatched (a clear growth that falls short is kept). With
    // ZEVOZEDAR_DR_PATCHDEBUG set, via stacks left short are reported on
    // standard error, at most 20 times per process.
    void patchMinArea(rtRoutedPath& path) const;

    // --- set-up ----------------------------------------------------------------
    void findOwnPins();
    // The rectangles of the net's shapes under p on router layer z, and with
    // lattice what the lattice's terminal list gets of them.
    void findTerminalShapes(int z, const cdb::Point& p, std::vector<cdb::Rect>& shapes,
                            std::vector<cdb::Rect>* lattice);

    // --- queries -----------------------------------------------------------------
    bool isOwnNet(const cdb::dbHierObj* hit) const;
    bool isOwnPin(const cdb::cellView* master, const cdb::transform& placement, const cdb::net* net) const;
    bool isLeftNet(const cdb::net* net) const;
    bool isLeftPin(const cdb::cellView* master, const cdb::transform& placement, const cdb::net* net) const;
    bool isLeftOut(const cdb::dbHierObj* hit) const;
    bool isIgnored(const cdb::dbObj* obj) const;
    // The rectangle, equal in all four coordinates, is a terminal shape of
    // an end on layer z or a target box on z.
    bool isTerminal(int z, const cdb::Rect& r) const;
    // There are guide boxes and r overlaps none of them (touching is no
    // overlap).
    bool outOfReach(const cdb::Rect& r) const;
    // The start or goal nodes of a search on layer z: the usable nodes inside
    // the shapes, else the nearest usable node or the nearer preferred-track
    // line across the preferred direction (the lower on a tie).
    void terminalNodes(int z, const cdb::Point& p, const std::vector<cdb::Rect>& shapes,
                       std::vector<size_t>& nodes) const;

    // --- obstacle collection -----------------------------------------------------
    void collectObstacles();
    void addShapeObstacles(int z, short layer, const cdb::Rect& area);
    void addTopShapeObstacles(int z, short layer, const cdb::Rect& area);
    void addFixedShapeObstacles(int z, const cdb::Rect& area);
    void addViaObstacles(const cdb::Rect& area);
    // The via's rectangles turned by the via instance's orientation about
    // its origin, as its own box is, then placed by the transform.
    void addViaParts(const cdb::via* via, const cdb::Point& origin, orient_t orient, const cdb::transform& placement);
    void addRects(int z, const std::vector<cdb::Rect>& rects, bool own, bool pin, bool minWidth);
    void addMetal(int z, const cdb::Rect& r);
    void addCut(int cut, const cdb::Rect& r);
    void addSoft(int z, const cdb::Rect& r);
    void addSoftPart(int z, const cdb::Rect& r, std::vector<cdb::Rect>& hard);
    bool softPadHit(int z, const cdb::Rect& r) const;
    bool minObstruction(short layer, int z, const cdb::net* net) const;

    // Puts a collected list into a lattice.
    static void addShapesOnly(rtGrid3D& grid, const rtGridShapes& shapes, const Costs& costs,
                              const Options& options);
    // addShapesOnly, then (keepouts) the end-of-line keepouts made again and
    // (mergedWide) the merged wide metal marked.
    static void addShapes(rtGrid3D& grid, const rtGridShapes& shapes, const Costs& costs, const Options& options,
                          bool keepouts);
    // Appends the shapes of design objects in the window.
    static void objectShapes(const rtTech& tech, const std::vector<cdb::dbObj*>& objects, const cdb::Rect& window,
                             rtGridShapes& out);

    // Appends the net's instance pins (resolved, bound, on a master net) with
    // the placement a hierarchical search gives their instance, magnification
    // included, so that the coefficients compare equal.
    static void netPins(cdb::net* net, std::vector<OwnPin>& out);
    // Whether on router layer z the pad of the chosen via of the cut below or
    // above leaves less than the spacing table asks to a wire on the next
    // preferred track.
    static bool tableBlockLayer(const rtTech& tech, int z);

    // The per-node working state of one path search. Its arrays are never
    // allocated per search: a new workspace takes over the thread's spare
    // one (or, while spares are kept, the largest pooled one), and a dying
    // workspace becomes the thread's spare when it is the larger. A search
    // sizes the arrays only when the node count changes and otherwise puts
    // back exactly the entries its touched lists name. The arrays are zero
    // pages until written, so a search holds memory for the nodes it reaches
    // (a wide window with a short path costs little), and a change of node
    // count hands the written pages of large arrays back to the system.
    // Movable, not copyable; one thread at a time.
    class Workspace {
    public:
        rtNodeArray<rtNodeCost> m_cost;
        rtNodeArray<rtNodeLink> m_predecessor;
        rtNodeArray<uint8_t> m_state;
        rtNodeArray<int8_t> m_variant;
        rtNodeArray<float> m_boxCost;
        rtNodeArray<float> m_boxPadCost;
        rtNodeArray<uint8_t> m_softMark;
        rtNodeArray<uint8_t> m_guideClass;
        std::vector<size_t> m_touched;
        std::vector<size_t> m_boxTouched;
        std::vector<size_t> m_guideTouched;
        // The own-node mark buffer lent to routes over a shared lattice.
        std::vector<uint8_t> m_own;

        Workspace();
        Workspace(Workspace&& other) noexcept;
        Workspace& operator=(Workspace&& other) noexcept;
        Workspace(const Workspace&) = delete;
        Workspace& operator=(const Workspace&) = delete;
        ~Workspace();

        // Unless spares are kept: frees the pooled workspaces and own-mark
        // buffers, and the calling thread's spare workspace and buffer.
        static void dropSpare();
    };

    // Gives buffer the thread's spare own-mark buffer when that one is larger
    // (contents come along; the caller clears what it needs).
    static void takeOwnSpare(std::vector<uint8_t>& buffer);
    // Offers buffer to the thread's spare: the two exchange storage when
    // buffer is the larger, so that the smaller one dies with the caller.
    static void giveOwnSpare(std::vector<uint8_t>& buffer);
    // --- members ---------------------------------------------------------------
    // Search statistics: counters, and the last path's figures (entry 11 a cost).
    std::array<double, 12> m_stats{};
    // Sorted; m_own is m_ownPins or the caller's list.
    std::vector<OwnPin> m_ownPins;
    const std::vector<OwnPin>* m_own = &m_ownPins;
    std::vector<OwnPin> m_leftPins;
    std::vector<const cdb::net*> m_leftNets;
    cdb::cellView* m_view = nullptr;
    const rtTech* m_tech = nullptr;
    std::string m_net;
    cdb::Point m_from;
    cdb::Point m_to;
    int m_fromLayer = 0;
    int m_toLayer = 0;
    Costs m_costs;
    Options m_options;
    std::unique_ptr<rtGrid3D> m_ownedGrid;
    // The owned lattice or the borrowed one, which the route never changes.
    rtGrid3D* m_grid = nullptr;
    std::vector<uint8_t> m_ownMarks;
    std::vector<std::pair<int, cdb::Rect>> m_marked;
    bool m_borrowedMarks = false;
    rtGridShapes* m_collect = nullptr;
    std::vector<cdb::Rect> m_guideBoxes;
    cdb::Rect m_window = cdb::Rect(0, 0, 0, 0);
    std::vector<cdb::Rect> m_terminalRects;
    std::vector<cdb::Rect> m_fromShapes;
    std::vector<cdb::Rect> m_toShapes;
    std::vector<std::vector<cdb::Rect>> m_layerRects;
    std::vector<std::vector<cdb::Rect>> m_targetRects;
    std::string m_failure;
    uint64_t m_expansions = 0;
    std::vector<uint8_t> m_tableBlocked;
    uint8_t m_blockInForce = 0;
    uint8_t m_blockWanted = 0;
    uint8_t m_wideBlocked = 0;
    uint8_t m_retrying = 0;
    uint8_t m_searchFlag = 0;
    std::array<uint64_t, 2> m_stackStats{};
    uint8_t m_searchDone = 0;
    std::vector<cdb::Rect> m_softPads;
    std::vector<std::vector<int>> m_softBins;
    int m_softStep = 1;
    int m_softNx = 0;
    int m_softNy = 0;

private:
    // One shape of a via definition turned by an orientation about the
    // via's origin (corners as turned, not yet ordered), with the router
    // layer or cut it goes to (both -1 when neither).
    struct TurnedShape {
        int64_t x1, y1, x2, y2;
        cdb::Rect raw;
        int z, cut;
    };
    // The shapes of one via definition under one orientation; upright when
    // the orientation turns nothing.
    struct TurnedVia {
        const cdb::via* via;
        orient_t orient;
        bool upright;
        std::vector<TurnedShape> shapes;
    };
    // The via definitions the obstacle collection met, by definition and
    // orientation: a design holds many instances of a few vias, and a
    // generated library may hold hundreds of definitions. The last one met
    // is asked first, as instances of one via come in runs.
    std::map<std::pair<const cdb::via*, int>, TurnedVia> m_turnedVias;
    const TurnedVia* m_lastTurned = nullptr;
    const TurnedVia& turnedVia(const cdb::via* via, orient_t orient);
    // Whether a design net bears the route's net name. A window's shapes
    // belong to a few nets each met many times, and the name lies outside
    // the net: the answers are kept by net in a small table, so that most
    // shapes compare a pointer instead of reading two names.
    struct NameAnswer {
        const cdb::net* net = nullptr;
        bool same = false;
    };
    mutable std::array<NameAnswer, 64> m_nameAnswers{};
    bool namedAsRoute(const cdb::net* net) const;
    // While the obstacles are collected the terminal lists stand still, and
    // nearly every shape met is none of theirs: a bit per hash of each
    // listed rectangle and layer answers most shapes without a walk of the
    // lists. Set only for the collection's span.
    std::array<uint64_t, 16> m_terminalBits{};
    bool m_terminalBitsOn = false;
    void fillTerminalBits();
    bool terminalShape(int z, const cdb::Rect& r) const;
    friend class rtRouteSearch;
    // One search under the current blocking state; clears path first.
    bool search(rtRoutedPath& path);
    // Cuts off the run of a wire end that lies inside the net's own shapes.
    void trimOwnEnd(rtRoutedPath& path, rtRoutedPath::Wire& wire, bool atLast) const;
    // Appends a short wire over each via pad that is narrower than its wire
    // and reaches past the wire's end, where the lattice lets it.
    void coverPadEnds(rtRoutedPath& path) const;
    void copyRequest(const char* net, const Costs& costs, const Options& options);
    // m_layerRects: the target boxes, and the end shapes on their layers.
    void fillLayerRects(int zlo, int zhi);
    void makeGuideBoxes(int zlo, int zhi);
    bool inGuides(const cdb::Rect& r) const { return !outOfReach(r); }
    int zlo() const;
    int zhi() const;
};
