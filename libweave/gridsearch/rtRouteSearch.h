#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"
#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtTech.h"


// The working state of one path search of an rtRoute3D: start and stop
// sets, guide regions, target boxes, the open list and the context of the
// node being expanded, with the step, pad and via tests the expansion runs.
// Lives on the stack of rtRoute3D::search; only that search uses it.
class rtRouteSearch {
public:
    struct Entry {
        double f;
        double g;
        size_t node;
    };
    // a comes after b: larger f; on equal f the smaller g with tieLargerG,
    // else the larger node index.
    struct Later {
        bool tieLargerG = false;
        bool operator()(const Entry& a, const Entry& b) const
        {
            if (a.f != b.f)
                return a.f > b.f;
            if (tieLargerG && a.g != b.g)
                return a.g < b.g;
            return a.node > b.node;
        }
    };
    // The open list: a four-way heap under Later, whose top comes after no
    // other entry. Any heap pops entries that Later orders in the same
    // order; four children per node keep the heap shallow and its siblings
    // in one cache line. An entry is kept with f as an integer key of the
    // same order, so that without the tie switch one 128-bit comparison of
    // key and node decides; a pop moves the hole down to a leaf and lifts
    // the last entry from there, which saves the comparison with it on
    // every level it would sink past anyway.
    class OpenList {
    public:
        struct Slot {
            uint64_t key;
            size_t node;
            double g;
        };
        // Starts with the given entries; storage only lends its capacity.
        OpenList(bool tieLargerG, std::vector<Entry>&& entries, std::vector<Slot>&& storage = {})
            : m_tie(tieLargerG), m_heap(std::move(storage))
        {
            m_heap.clear();
            for (const Entry& e : entries)
                push(e);
        }
        bool empty() const { return m_heap.empty(); }
        size_t size() const { return m_heap.size(); }
        Entry top() const
        {
            const Slot& s = m_heap.front();
            return Entry{valueOf(s.key), s.g, s.node};
        }
        void push(const Entry& e)
        {
            const Slot s{keyOf(e.f), e.node, e.g};
            if (m_tie)
                pushAs<TieAfter>(s);
            else
                pushAs<KeyAfter>(s);
        }
        // Takes the top entry off; gives its node.
        size_t pop()
        {
            const size_t node = m_heap.front().node;
            if (m_tie)
                popAs<TieAfter>();
            else
                popAs<KeyAfter>();
            return node;
        }
        std::vector<Slot>& storage() { return m_heap; }

        // A key whose unsigned order is the order of the doubles: -0 and +0
        // get one key, as they compare equal.
        static uint64_t keyOf(double f)
        {
            f += 0.0;
            uint64_t u;
            std::memcpy(&u, &f, sizeof u);
            return u ^ (uint64_t(int64_t(u) >> 63) | (uint64_t(1) << 63));
        }
        static double valueOf(uint64_t key)
        {
            const uint64_t u = key >> 63 ? key ^ (uint64_t(1) << 63) : ~key;
            double f;
            std::memcpy(&f, &u, sizeof f);
            return f;
        }

    private:
        // Later on slots, without and with the tie switch.
        struct KeyAfter {
            bool operator()(const Slot& a, const Slot& b) const
            {
                using u128 = unsigned __int128;
                return (u128(a.key) << 64 | a.node) > (u128(b.key) << 64 | b.node);
            }
        };
        struct TieAfter {
            bool operator()(const Slot& a, const Slot& b) const
            {
                if (a.key != b.key)
                    return a.key > b.key;
                if (a.g != b.g)
                    return a.g < b.g;
                return a.node > b.node;
            }
        };
        // Puts s at i or above, moving later parents down.
        template <class After>
        void lift(size_t i, const Slot& s)
        {
            const After after;
            Slot* h = m_heap.data();
            while (i > 0) {
                const size_t parent = (i - 1) / 4;
                if (!after(h[parent], s))
                    break;
                h[i] = h[parent];
                i = parent;
            }
            h[i] = s;
        }
        template <class After>
        void pushAs(const Slot& s)
        {
            m_heap.push_back(s);
            lift<After>(m_heap.size() - 1, s);
        }
        template <class After>
        void popAs()
        {
            const After after;
            const Slot last = m_heap.back();
            m_heap.pop_back();
            const size_t n = m_heap.size();
            if (n == 0)
                return;
            Slot* h = m_heap.data();
            size_t i = 0;
            for (;;) {
                const size_t first = 4 * i + 1;
                size_t best = first;
                if (first + 3 < n) {
                    const size_t a = after(h[first], h[first + 1]) ? first + 1 : first;
                    const size_t b = after(h[first + 2], h[first + 3]) ? first + 3 : first + 2;
                    best = after(h[a], h[b]) ? b : a;
                } else if (first < n) {
                    for (size_t k = first + 1; k < n; ++k)
                        if (after(h[best], h[k]))
                            best = k;
                } else {
                    break;
                }
                h[i] = h[best];
                i = best;
            }
            lift<After>(i, last);
        }

        bool m_tie;
        std::vector<Slot> m_heap;
    };
    struct Lists {
        std::vector<size_t> v[5];
    };
    struct GuideBox {
        int x0, y0, x1, y1;
        int zlo, zhi;
        uint8_t kind;
    };
    struct HBox {
        int xlo, xhi, ylo, yhi, zlo, zhi;
    };
    // The net's own rectangles of one layer with a bucket index over them.
    struct OwnBuckets {
        int step = 1;
        cdb::Rect bbox = cdb::Rect(0, 0, 0, 0);
        std::vector<cdb::Rect> rects;
        std::vector<std::pair<int64_t, uint32_t>> cells;
    };
    using OwnSet = std::vector<OwnBuckets>;

    rtRouteSearch(rtRoute3D& route, rtRoute3D::Workspace& ws, Lists& lists);

    // A pad rectangle placed at p, normalised.
    static cdb::Rect padAt(const cdb::Rect& pad, const cdb::Point& p)
    {
        cdb::Rect r(pad.x1 + p.x, pad.y1 + p.y, pad.x2 + p.x, pad.y2 + p.y);
        if (r.x1 > r.x2)
            std::swap(r.x1, r.x2);
        if (r.y1 > r.y2)
            std::swap(r.y1, r.y2);
        return r;
    }

    // The search proper, after the preconditions: seeds, loop, outcome.
    bool run(rtRoutedPath& path);

    // --- shared with the tests and the via evaluation -------------------------
    void pushNode(size_t next, double length, double extra, int variant);
    // As pushNode, for a node whose lattice indexes the caller has: the
    // moves and vias know them, and a decode costs more than the push's
    // other arithmetic.
    void pushNodeAt(size_t next, int i, int j, int z, double length, double extra, int variant);
    double estimate(int ix, int iy, int z) const;
    double softCost(size_t node) const;
    // The guide kinds of node m (bit 0 inside a soft guide, bit 1 inside a
    // hard region, bit 7 worked out), cached in the workspace.
    uint8_t guideClass(size_t m);
    void buildGuides();

    // --- step and pad tests -----------------------------------------------------
    bool edgeClear(size_t a, size_t b, bool xEdge) const;
    bool edgeEolHit(size_t a, size_t b, bool xEdge) const;
    bool edgeTableHit(size_t a, size_t b, bool xEdge) const;
    bool edgeWideHit(size_t a, size_t b, bool xEdge) const;
    bool nodeEolHit(size_t m) const;
    bool nodeTableHit(size_t m) const;
    bool nodeWideHit(size_t m) const;
    bool endEolClear(const cdb::Point& p) const;
    bool padSidesEolClear(int z, const cdb::Point& q, const cdb::Rect& pad, int c) const;
    bool padEolTest(const cdb::Rect& pad) const;
    // True when r on layer z, with the path's recent shapes there, makes
    // wide metal of the net whose spacing table other nets' metal breaks;
    // only on layers whose via pads are wider than the first table step.
    bool tablePadTest(int z, const cdb::Rect& r, size_t m) const;
    // Whether the wide parts of the net's own metal near pad on layer z
    // keep the spacing table to other nets' metal.
    bool ownWideClear(int z, const cdb::Rect& pad, const std::vector<cdb::Rect>& own) const;
    // Whether every wide part of metal near box on layer z that no single
    // rectangle of metal holds keeps the spacing table to other nets' metal.
    bool widePartsClear(int z, const std::vector<cdb::Rect>& metal, const cdb::Rect& box,
                        const std::vector<cdb::Rect>& own) const;
    // 0 when nothing of the own set is too close to r, 1 when r sticks out
    // of own metal it overlaps, 2 when a gap below spacing opens between r
    // and own metal; mode 0 ignores gaps along x only, 1 along y only.
    int ownProximity(int z, const cdb::Rect& r, const OwnSet& set, int mode) const;
    double ownGapPenalty(const cdb::Point& p) const;
    void resetOwnBuckets(OwnSet& set, int slot);
    void fillOwnBuckets(OwnSet& set);
    void buildOwnSets();
    // The pad sizes per layer of every via choice, and whether some pad is
    // wider than the layer's first spacing-table step.
    void findWidePads();
    // The indexes of set's rectangles on layer z whose buckets meet box
    // grown by by, sorted without repeats, into candidates.
    void ownNear(const OwnSet& set, int z, const cdb::Rect& box, int64_t by) const;
    // Hands the own sets' storage back to the thread (outermost search).
    void giveOwn();
    bool cutTest(int z, size_t lower, size_t upper) const;
    bool tableFlagTest(int z, size_t lower, size_t upper) const;
    const cdb::Rect* entryPad(size_t m, int z) const;
    int nextJogLine(int line, int count, bool xAxis, int d, bool earlyStop) const;
    bool openNode(size_t m) const;

    // --- via evaluation ----------------------------------------------------------
    void tryVia(int cut, size_t lowerNode, size_t upperNode, size_t next);
    // Whether a via from the current node would stack on the via the path
    // came in by, so that its evaluation counts the stack test.
    bool stackCounted() const;

private:
    friend class rtRoute3D;

    bool own(size_t m) const { return m < r.m_ownMarks.size() && r.m_ownMarks[m]; }
    bool isStop(size_t m) const { return ws.m_state[m] == 1; }
    // The lattice's node arithmetic on counts read once: the lattice does
    // not change while its search runs, and every move asks for it. The
    // results are those of rtGrid3D::node and rtGrid3D::decode.
    size_t nodeAt(int i, int j, int z) const { return size_t(i) + nX * (size_t(j) + nY * size_t(z - zlo)); }
    void decodeNode(size_t m, int& i, int& j, int& z) const
    {
        const uint64_t row = xDivisor.quotient(m);
        const uint64_t plane = yDivisor.quotient(row);
        i = int(m - row * nX);
        j = int(row - plane * nY);
        z = int(plane) + zlo;
    }
    int layerOf(size_t m) const { return int(yDivisor.quotient(xDivisor.quotient(m))) + zlo; }
    cdb::Point pointOf(size_t m) const
    {
        int i, j, z;
        decodeNode(m, i, j, z);
        return cdb::Point(g.m_xs[size_t(i)], g.m_ys[size_t(j)]);
    }
    const rtLayer& layer(int z) const { return r.m_tech->m_layers[size_t(z)]; }
    // The via tests ask for it twice a via: inline, with the empty list a
    // member, it costs no call and no guard of a function's static.
    const std::vector<cdb::Rect>& ownShapes(int z) const
    {
        const size_t s = size_t(z - zlo);
        return s < r.m_layerRects.size() ? r.m_layerRects[s] : noShapes;
    }
    bool inArea(size_t m) const;
    bool inAreaAt(int i, int j, int z) const;
    // Refusal reason of a push (0..3), or -1 when next (lattice indexes i,
    // j, z) may be entered; flags are next's node flags.
    int refusal(size_t next, int i, int j, int z, uint8_t flags);
    void prepareWorkspace();
    // Bit b of the returned words is set when guide b's x range holds
    // lattice column k's x (xAxis), or its y range row k's y; worked out on
    // the line's first use.
    const uint64_t* guideLine(bool xAxis, int k);
    void buildTargetBoxes();
    void buildSoftCosts();
    void expand();
    void planarMoves();
    void jogs();
    // The push of a planar move or jog from the current node to end (lattice
    // indexes i, j on the current layer, point p), with its spacing-table,
    // soft, end-of-line and own-gap terms.
    void pushMove(size_t end, int i, int j, const cdb::Point& p, double factor, bool tableHit, double eolPenalty,
                  double edgeSoft);
    // A soft count as the options take it: as is, or 0 and 1.
    double softValue(int count) const;
    bool foundPath(size_t stop, rtRoutedPath& path);
    void noPath();
    // Counts the expansion of the current node for the search log.
    void countForLog();
    // The S and K records of this search, under the log's mutex.
    void writeLog(size_t reached);
    // The starts and the obstacles around the first start of a search that
    // failed early.
    std::string boxedIn() const;

public:
    rtRoute3D& r;
    const rtGrid3D& g;
    rtRoute3D::Workspace& ws;
    Lists& lists;
    int zlo = 0, zhi = -1;
    // The lattice's line counts, and dividers by them for decodeNode.
    size_t nX = 0, nY = 0;
    rtGrid3D::Divisor xDivisor, yDivisor;

    // The node being expanded.
    size_t cur = 0;
    int cx = 0, cy = 0, cz = 0;
    cdb::Point cp;
    double stepScale = 1.0;

    // Per-search switches and tables.
    bool softGuides = false, hardRegions = false;
    std::vector<GuideBox> guides;
    const std::vector<cdb::Rect> noShapes;
    // The guides by lattice column, row and layer, guideWords words of bits
    // each (guide b is bit b % 64 of word b / 64), and the guides of each
    // kind bit: a node's class is the guides its column, row and layer
    // share, without a walk over every guide for every node. The words of
    // a column or row are kept only for the lines the search has used: the
    // line's slot is 0 until then, else one more than its place in
    // guideColBits or guideRowBits.
    size_t guideWords = 0;
    std::vector<uint64_t> guideColBits, guideRowBits, guideLayerBits, guideKindBits[2];
    std::vector<uint32_t> guideColSlot, guideRowSlot;
    std::vector<HBox> targetBoxes;
    HBox stopBox{0, 0, 0, 0, 0, 0};
    double viaUnit = 0.0;
    bool costBoxesOn = false, softFieldOn = false, softOn = false, softAtStops = false;
    std::vector<double> fieldWeight;
    bool anyEol = false;
    bool areaOn = false;
    int areaX0 = 0, areaX1 = -1, areaY0 = 0, areaY1 = -1;
    std::vector<std::vector<cdb::Point>> existingVias;
    // Context of the node being expanded.
    bool eolCheck = false;
    double eolBase = 0.0;
    const cdb::Rect* entry = nullptr;
    // With no entry pad at n: the predecessor's, when it is planar and foreign.
    const cdb::Rect* predEntry = nullptr;
    size_t predNode = 0;
    bool tableOn = false, tableBlockedHere = false, wideInForce = false;
    double tablePen = 0.0;
    bool softEdgesOn = false;
    bool tracksOnly = false;
    std::vector<uint8_t>* useX = nullptr;
    std::vector<uint8_t>* useY = nullptr;
    OpenList* open = nullptr;
    OwnSet ownA, ownB, ownC;
    bool ownAOn = false, ownBOn = false;
    // Per layer slot: the largest via pad side, and whether a pad is wide.
    std::vector<int> padSize;
    std::vector<uint8_t> widePads;
    // Candidate scratch of ownProximity.
    mutable std::vector<uint32_t> candidates;
    // The search log while open, and its per-search counters.
    std::FILE* log = nullptr;
    std::vector<uint64_t> layerCount;
    uint64_t alongCount = 0, wrongCount = 0, viaCount = 0, offTrackCount = 0;
    // The thread's search depth after this search entered.
    int ownDepth = 0;
    double bestSeed = 0.0;
    size_t startCount = 0;
};
