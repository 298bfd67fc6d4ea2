#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <utility>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"
#include "rtPoint3.h"
#include "rtRouteDB.h"
#include "rtTarget.h"

namespace cdb {
class cellView;
class dbObj;
class net;
} // namespace cdb
class rtFixedShapes;
struct rtGridShapes;
class rtTech;

// One maze route of the detail router on the routing lattice.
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
    };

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
        const std::unordered_set<const cdb::dbObj*>* ignored = nullptr;
        const rtGridShapes* extraShapes = nullptr;
        bool collectWires = true;
        Workspace* markHolder = nullptr;
        bool useArea = false;
        cdb::Rect area = cdb::Rect(0, 0, 0, 0);
        int lowestSearchLayer = 0;
        int highestSearchLayer = 1000;
    };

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
    // back exactly the entries its touched lists name. Movable, not copyable;
    // one thread at a time.
    class Workspace {
    public:
        std::vector<double> m_cost;
        std::vector<int> m_predecessor;
        std::vector<uint8_t> m_state;
        std::vector<int8_t> m_variant;
        std::vector<float> m_boxCost;
        std::vector<float> m_boxPadCost;
        std::vector<uint8_t> m_softMark;
        std::vector<uint8_t> m_guideClass;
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
};
