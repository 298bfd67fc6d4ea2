#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "db_Point.h"
#include "db_Rect.h"

class rtTech;
class rtLayer;

// The three-dimensional routing lattice of one window and one range of
// router layers. x and y are the tracks of every layer inside the window plus
// the centres of the connection's terminals; z is the router layer index.
// Node numbers run x + nx * (y + ny * (z - m_zlo)) and stay below 2^32.
//
// Every node has a byte of node flags and, once used, a byte in each of three
// rule arrays (end of line, spacing table, spacing table of wide metal). The
// grid also keeps the obstacle and keepout rectangles behind the flags with a
// bucket index over them, the via tables of every layer pair, the owner of
// every mark (so that a net's metal can be taken out again), the skip range
// that hides owners from a search and the soft-cost counts.
//
// A grid belongs to one thread at a time; several threads may read copies of
// one grid, or one grid that nobody changes. Its per-node arrays come from and
// go back to the calling thread's spare sets, so building grid after grid
// allocates nothing per node once a thread is warm.
class rtGrid3D {
public:
    // Bits of the node flags and of the rule arrays.
    enum Flag : uint8_t {
        Usable = 0x01,
        Blocked = 0x02,
        EdgeX = 0x04,
        EdgeY = 0x08,
        ViaUp = 0x10,
        ViaDown = 0x20,
        Skip = 0x40,
        Costed = 0x80,
    };

    // Selects the constructor that builds no lattice (shape collection only).
    struct FrameOnly {};

    // Shift buckets over a sorted coordinate array: first[b] is the index of
    // the first coordinate at or above origin + (b << shift).
    struct Bins {
        int origin = 0;
        int shift = 0;
        std::vector<int> first;
        void build(const std::vector<int>& coords);
    };

    // Division by a lattice count as one multiply, exact for every dividend
    // below 2^32 (a lattice has fewer nodes): the search decodes node
    // numbers several times a move, and a decode by multiplies takes about a
    // third of the time of one by divisions. The magic is ceil(2^64 / count);
    // 0 for a count below 2, which divides plainly.
    struct Divisor {
        uint64_t count = 0;
        uint64_t magic = 0;
        void set(uint64_t d)
        {
            count = d;
            magic = d >= 2 ? UINT64_MAX / d + 1 : 0;
        }
        uint64_t quotient(uint64_t n) const
        {
            if (magic == 0 || n > UINT32_MAX)
                return count ? n / count : 0;
            return uint64_t((static_cast<unsigned __int128>(magic) * n) >> 64);
        }
    };

    // One mark of an owner: kind 0 node flags, 1 end of line, 2 spacing
    // table, 3 wide metal.
    struct Mark {
        uint32_t node;
        uint8_t kind;
        uint8_t bits;
    };

    // One obstacle entry of an owner: kind 0 metal, 1 end-of-line keepout,
    // 2 cut obstacle, 3 spacing-table obstacle; list is the layer slot (the
    // cut index for cuts).
    struct ItemRef {
        uint8_t kind;
        uint16_t list;
        uint32_t index;
    };

    // Per node that ever got an owner mark: its four bytes before the first
    // mark (Skip cleared; bits set later with no owner open join them), and
    // the number of hard and soft marks per kind and bit. Counters stop at 255.
    struct Slot {
        uint8_t base[4];
        uint8_t hard[4][8];
        uint8_t soft[4][8];
    };
    // Marks of skipped owners on one node: hard[4][8] then soft[4][8].
    using SkipCounts = std::array<uint8_t, 64>;
    // The node's effective byte in each of the four arrays while skipped.
    using SkipFlags = std::array<uint8_t, 4>;

    // A uniform grid of square buckets over the window; each bucket lists the
    // rectangles that touch it, ascending, with their owner groups when
    // given. Arrays of 16 KiB and more are recycled per thread.
    struct Buckets {
        int originX = 0;
        int originY = 0;
        int shift = 0;
        int countX = 0;
        int countY = 0;
        std::vector<uint32_t> cellStarts;
        std::vector<uint32_t> entries;
        int count = 0;
        std::vector<int> groups;

        Buckets() = default;
        Buckets(const Buckets& other);
        Buckets(Buckets&&) noexcept = default;
        Buckets& operator=(const Buckets& other);
        Buckets& operator=(Buckets&&) noexcept = default;
        ~Buckets();

        void build(const std::vector<cdb::Rect>& rects, const cdb::Rect& area, int size,
                   const std::vector<int>* groups);
    };

    // The calling thread's recycled per-node arrays and owner mark lists.
    class Spare {
    public:
        struct Arrays {
            std::vector<uint8_t> flags, eolFlags, tableFlags, wideFlags;
            std::vector<uint32_t> ownerMask, ownerTouched, slotOf, skipOf, skipNodes;
            std::vector<Slot> slotRecords;
            std::vector<SkipCounts> skipCounts;
            std::vector<SkipFlags> skipFlags;
        };

        std::vector<Arrays> sets;
        std::vector<std::vector<Mark>> marks;

        Spare() = default;
        Spare(const Spare&) = delete;
        Spare& operator=(const Spare&) = delete;
        // At thread exit: hands everything to the shared pools while spares
        // are kept.
        ~Spare();

        void fromPool();
        void toPool();

        static std::mutex s_PoolMu;
        static bool s_Keep;
        static std::vector<Arrays> s_PoolSets;
        static std::vector<std::vector<Mark>> s_PoolMarks;
    };

    // Lattice over window and layers zlo..zhi (cut to the technology's
    // layers). terminals add their centres as coordinates and open the nodes
    // around them on their layer (terminalLayers, parallel, -1 for all
    // layers) and its neighbours, within halo (or the layer's pitch with
    // pitchHalo). Throws a kivException for a lattice of 2^32 nodes or more.
    rtGrid3D(const rtTech& tech, const cdb::Rect& window, int zlo, int zhi, std::vector<cdb::Rect> terminals,
             int halo, bool pitchHalo, const std::vector<int>* terminalLayers);
    rtGrid3D(const rtTech& tech, const cdb::Rect& window, int zlo, int zhi, FrameOnly);
    rtGrid3D(const rtGrid3D& other);
    rtGrid3D& operator=(const rtGrid3D& other);
    ~rtGrid3D();

    // --- lattice -----------------------------------------------------------
    size_t nx() const { return m_xs.size(); }
    size_t ny() const { return m_ys.size(); }
    size_t nz() const { return m_zhi >= m_zlo ? size_t(m_zhi - m_zlo + 1) : 0; }
    uint64_t nodeCount() const { return uint64_t(nx()) * ny() * nz(); }
    size_t node(int x, int y, int z) const { return size_t(x) + nx() * (size_t(y) + ny() * size_t(z - m_zlo)); }
    void decode(uint64_t node, int& x, int& y, int& z) const;
    int nearestX(int v) const;
    int nearestY(int v) const;
    void rangeX(int lo, int hi, int& first, int& last) const;
    void rangeY(int lo, int hi, int& first, int& last) const;
    int nextWrongWay(int i, int z, int step) const;
    // ORs bits into array (the node flags when null) at the nodes of layer z
    // inside [xlo, xhi] x [ylo, yhi]; into the owner mask while an owner is open.
    void blockRange(int z, int xlo, int xhi, int ylo, int yhi, uint8_t bits, std::vector<uint8_t>* array);
    // A node's byte of array kind (0 node flags, 1 end of line, 2 spacing
    // table, 3 wide metal) as a search reads it: through its skip record when
    // the node is skipped, 0 when the array does not exist.
    uint8_t flagsAt(size_t node, int kind) const;

    // --- spares --------------------------------------------------------------
    static void keepSpares(bool keep);
    static bool sparesKept();
    static Spare* spare();
    static void dropSpares();
    void takeSpare();
    void giveSpare();

    // --- obstacles and keepouts ---------------------------------------------
    void addMetalObstacle(int layer, const cdb::Rect& r, bool minWidth);
    void addTableObstacle(int layer, const cdb::Rect& r, int width);
    void addMetal(int layer, const cdb::Rect& r, int width, bool metal, bool markWide, bool minWidth);
    void addCutObstacle(int cut, const cdb::Rect& r);
    void blockEdges(int layer, const cdb::Rect& r, std::vector<uint8_t>* flags);
    void markRange(std::vector<uint8_t>& flags, int layer, int i0, int i1, int j0, int j1, uint8_t bits);
    void markOwn(int layer, const cdb::Rect& r, std::vector<uint8_t>& marks, uint8_t value) const;
    // The end-of-line keepout zone beyond end dir (0 +x, 1 -x, 2 +y, else -y)
    // of a wire; false when the layer has no rule or the end is not narrow.
    static bool eolZone(const rtLayer& layer, const cdb::Rect& wire, int dir, cdb::Rect& zone);
    void addEolKeepouts();
    void markKeepout(int layer, const cdb::Rect& zone, int halfWidth, const cdb::Rect* lowerPad,
                     const cdb::Rect* upperPad);
    void addMergedWide();
    void addKeepoutsFor(int owner);
    void addMergedWideFor(int owner);
    void tagLast(std::vector<std::vector<int>>& tags, size_t list, size_t lists, size_t count);

    // --- owners, skipping, soft costs ---------------------------------------
    void beginOwner(int id);
    void endOwner(bool keepouts, bool wide);
    void removeOwner(int id);
    void compactOwners(bool force);
    void setSkip(int lo, int hi);
    void clearSkipped();
    void skipCount(uint32_t node, int kind, uint8_t bits, int delta, bool soft);
    void skipFlagsAt(uint32_t node);
    int softNode(size_t node) const;
    // alongX true: the edge towards the next x (EdgeX); false: towards the next y.
    int softEdge(size_t node, bool alongX) const;
    int softVia(size_t node, bool up) const;

    // --- clearance queries --------------------------------------------------
    bool rectClear(int layer, const cdb::Rect& r, const std::vector<cdb::Rect>& own, bool keepouts,
                   bool table) const;
    bool viaClear(int cut, int choice, const cdb::Point& at, const std::vector<cdb::Rect>& ownBelow,
                  const std::vector<cdb::Rect>& ownAbove) const;
    bool eolClear(int layer, const cdb::Rect& r, int dir, const std::vector<cdb::Rect>& own) const;
    bool padEndsClear(int layer, const cdb::Rect& pad, const std::vector<cdb::Rect>& own) const;
    int softRectCount(int layer, const cdb::Rect& r, const std::vector<cdb::Rect>& own) const;
    void obstaclesNear(int layer, const cdb::Rect& r, std::vector<cdb::Rect>& metal,
                       std::vector<cdb::Rect>& keepouts) const;
    // Debug lines of the obstacles of layer z, then of cut z, that overlap
    // box with a positive area ("GRIDDUMP   z<z> metal x1,y1 x2,y2"; "cut"
    // for cuts); entries of removed owners are no obstacles and are left out.
    void dumpNear(FILE* file, int z, const cdb::Rect& box) const;
    static int64_t unionArea(const std::vector<cdb::Rect>& rects);
    bool sameAs(const rtGrid3D& other, std::string* why) const;
    // Calls visitor(index) for the keepouts of layer near the box, through
    // the index; false as soon as the visitor says false.
    template <class Visitor>
    bool visitKeepouts(int layer, int x0, int y0, int x1, int y1, Visitor&& visitor) const;

    // --- obstacle index -----------------------------------------------------
    void buildIndex(int layer);
    void indexObstacles();
    void indexTails();
    static void groupsOf(const std::vector<std::vector<int>>& tags, size_t list, size_t first, size_t end,
                         std::vector<int>& out);

    // --- members --------------------------------------------------------------
    const rtTech* m_tech = nullptr;
    bool m_tables = false;
    bool m_useArea = false;
    cdb::Rect m_area;
    cdb::Rect m_window;
    int m_zlo = 0;
    int m_zhi = -1;
    std::vector<int> m_xs;
    std::vector<int> m_ys;
    Bins m_xBins;
    Bins m_yBins;
    // Of nx() and ny() once the lattice is built; decode divides plainly
    // while a count differs from the array's size.
    Divisor m_xDivisor;
    Divisor m_yDivisor;
    std::vector<uint8_t> m_flags;
    std::vector<std::vector<uint8_t>> m_xOnTrack;
    std::vector<std::vector<uint8_t>> m_yOnTrack;
    std::vector<uint8_t> m_xAnyTrack;
    std::vector<uint8_t> m_yAnyTrack;
    std::vector<cdb::Rect> m_viaBottom;
    std::vector<cdb::Rect> m_viaTop;
    std::vector<std::vector<cdb::Rect>> m_viaBottoms;
    std::vector<std::vector<cdb::Rect>> m_viaTops;
    std::vector<std::vector<cdb::Rect>> m_cutObstacles;
    std::vector<cdb::Rect> m_viaCut;
    std::vector<int> m_cutSpacing;
    std::vector<std::vector<cdb::Rect>> m_metalObstacles;
    std::vector<std::vector<uint8_t>> m_metalMinWidth;
    std::vector<std::vector<std::pair<cdb::Rect, int>>> m_tableObstacles;
    std::vector<std::vector<cdb::Rect>> m_eolKeepouts;
    std::vector<Buckets> m_metalBuckets;
    std::vector<Buckets> m_eolBuckets;
    std::vector<uint8_t> m_eolFlags;
    std::vector<uint8_t> m_tableFlags;
    std::vector<uint8_t> m_wideFlags;
    int m_owner = -1;
    std::vector<uint64_t> m_ownerFirst;
    std::vector<uint32_t> m_ownerMask;
    std::vector<uint32_t> m_ownerTouched;
    std::unordered_map<int, std::vector<Mark>> m_marks;
    std::vector<uint32_t> m_slotOf;
    std::vector<Slot> m_slots;
    std::vector<std::vector<int>> m_metalOwner;
    std::vector<std::vector<int>> m_eolOwner;
    std::vector<std::vector<int>> m_tableOwner;
    std::vector<std::vector<int>> m_cutOwner;
    int m_skipLo = 0;
    int m_skipHi = -1;
    bool m_skipOn = false;
    bool m_softOwners = false;
    bool m_skipSet = false;
    std::unordered_map<int, std::vector<ItemRef>> m_items;
    uint64_t m_removed = 0;
    std::vector<uint32_t> m_skipOf;
    std::vector<SkipCounts> m_skipCounts;
    std::vector<SkipFlags> m_skipFlags;
    std::vector<Buckets> m_metalTail;
    std::vector<Buckets> m_eolTail;
    std::vector<uint32_t> m_skipNodes;

private:
    // A box in 64 bits, for rectangles grown by spacings and pads.
    struct Box {
        int64_t x1, y1, x2, y2;
        static Box of(const cdb::Rect& r) { return {r.x1, r.y1, r.x2, r.y2}; }
        Box grown(int64_t gx, int64_t gy) const { return {x1 - gx, y1 - gy, x2 + gx, y2 + gy}; }
    };

    // Per layer slot: the layer's largest spacing, and how far any mark of
    // an obstacle of the layer reaches beyond the obstacle (that spacing
    // plus the farthest pad side or half width); filled on first use.
    std::vector<int64_t> m_widestSpacing;
    std::vector<int64_t> m_markReach;

    // How far a via's pads (any choice) or a wire's end reach from the point
    // they sit on, in x and in y, on the grid's layers.
    void dieReach(int& x, int& y) const;
    void fillReaches();
    int64_t markReach(int layer)
    {
        if (m_markReach.size() != nz())
            fillReaches();
        return m_markReach[size_t(slotOf(layer))];
    }
    int64_t widestSpacing(int layer)
    {
        if (m_widestSpacing.size() != nz())
            fillReaches();
        return m_widestSpacing[size_t(slotOf(layer))];
    }
    // Whether b lies wholly beyond the lattice's outermost lines, where no
    // box, interior or edge mark of it reaches a node.
    bool missesLattice(const Box& b) const
    {
        return m_xs.empty() || m_ys.empty() || b.x2 < m_xs.front() || b.x1 > m_xs.back() || b.y2 < m_ys.front()
               || b.y1 > m_ys.back();
    }
    void buildLattice(const std::vector<cdb::Rect>& terminals, int halo, bool pitchHalo,
                      const std::vector<int>* terminalLayers);
    void buildVias();
    void setEmptyState();
    void swapArrays(Spare::Arrays& set);

    int slotOf(int layer) const { return layer - m_zlo; }
    bool inRange(int layer) const { return layer >= m_zlo && layer <= m_zhi && nz() > 0; }
    const rtLayer& layerAt(int layer) const;
    size_t cutCount() const;
    // First index of a coordinate at or above v; n when none.
    static int lowerIndex(const std::vector<int>& coords, const Bins& bins, int64_t v)
    {
        // Inline: the obstacle marking asks for four lines per box.
        if (coords.empty() || v <= coords.front())
            return 0;
        if (v > coords.back())
            return int(coords.size());
        size_t i = size_t(bins.first[size_t((v - bins.origin) >> bins.shift)]);
        while (coords[i] < v)
            ++i;
        return int(i);
    }
    // Which of the four arrays this is (0..3), or -1 for a caller's array.
    int kindOf(const std::vector<uint8_t>& array) const;
    std::vector<uint8_t>& arrayOf(int kind);
    const std::vector<uint8_t>& arrayOf(int kind) const;
    void ensureArray(std::vector<uint8_t>& array);
    void markBox(std::vector<uint8_t>& array, int layer, const Box& b, uint8_t bits);
    void markEdges(std::vector<uint8_t>& array, int layer, const Box& b);
    void markEdgesAt(std::vector<uint8_t>& array, int layer, int xIn, int xOut, int yIn, int yOut);
    // markBox of the box shrunk by one with bits, then markEdges of the box.
    void markInside(std::vector<uint8_t>& array, int layer, const Box& b, uint8_t bits);
    // The metal marks of obstacle r into m_flags in one go: markInside of r
    // grown by reach with Blocked, then markBox of the zone of each pad
    // (lower with ViaUp, upper with ViaDown, one zone with both when the
    // pads are alike) at the spacing. False, with nothing marked, when the
    // marks do not go straight into the array.
    bool markMetalPlain(int layer, const cdb::Rect& r, int64_t reach, int64_t spacing, const cdb::Rect* lower,
                        const cdb::Rect* upper, bool padsAlike);
    void padHalo(int layer, const cdb::Rect& pad, uint8_t bit, const cdb::Rect& r, int64_t dx, int64_t dy,
                 int width, bool metal, bool tableOn, bool wide, bool minWidth);
    template <class Find>
    void lineEndKeepouts(int layer, size_t i, const Box& box, const cdb::Rect* lower, const cdb::Rect* upper,
                         Find&& find);
    void appendKeepout(int layer, const cdb::Rect& zone, int halfWidth, const cdb::Rect* lower,
                       const cdb::Rect* upper);
    template <class Find>
    bool keepoutWanted(int layer, size_t index, int dir, Find&& find) const;
    void mergedWidePair(int layer, const cdb::Rect& a, const cdb::Rect& b, int threshold, const Box* limit);
    int64_t padReach(int layer) const;
    void keepoutPads(int layer, const cdb::Rect*& lower, const cdb::Rect*& upper) const;
    bool wholeGroupSkip(int& group) const;
    static int groupOf(int tag) { return tag == -2 ? -2 : tag < 0 ? -1 : tag >> 16; }
    static int tagAt(const std::vector<std::vector<int>>& tags, size_t list, size_t index)
    {
        return list < tags.size() && index < tags[list].size() ? tags[list][index] : -1;
    }
    bool isSoft(int id) const { return m_softOwners && id >= 0 && (id & 0xffff) != 0; }
    bool filtered(int tag) const { return tag == -2 || (m_skipLo <= tag && tag <= m_skipHi) || isSoft(tag); }
    void takeMarkList(std::vector<Mark>& list, size_t needed);
    void fileMarkList(std::vector<Mark>& list);
    void rewriteNode(uint32_t node, int kind);
    void dropSkipRecords();
    int softCount(size_t node, int bit) const;

    // Visits the entries of list near box b: the main index cells that b
    // covers, the tail index cells, then every entry beyond both that meets
    // b. With groups, index entries of removed owners, and of the skipped
    // group while it is skipped whole, are passed over. False when f says false.
    template <class F>
    bool walk(const std::vector<Buckets>& mains, const std::vector<Buckets>& tails,
              const std::vector<cdb::Rect>& list, size_t slot, const Box& b, F&& f, bool groups = true) const;
};

// The search calls these for every move; they are inline for its sake.
inline void rtGrid3D::decode(uint64_t node, int& x, int& y, int& z) const
{
    const uint64_t nX = nx(), nY = ny();
    if (!nX || !nY) {
        x = y = z = -1;
        return;
    }
    // The row's number and the layer's: node / (nX * nY) is row / nY.
    const uint64_t row = m_xDivisor.count == nX ? m_xDivisor.quotient(node) : node / nX;
    const uint64_t plane = m_yDivisor.count == nY ? m_yDivisor.quotient(row) : row / nY;
    x = int(node - row * nX);
    y = int(row - plane * nY);
    z = int(plane) + m_zlo;
}

inline std::vector<uint8_t>& rtGrid3D::arrayOf(int kind)
{
    return kind == 0 ? m_flags : kind == 1 ? m_eolFlags : kind == 2 ? m_tableFlags : m_wideFlags;
}

inline const std::vector<uint8_t>& rtGrid3D::arrayOf(int kind) const
{
    return kind == 0 ? m_flags : kind == 1 ? m_eolFlags : kind == 2 ? m_tableFlags : m_wideFlags;
}

inline uint8_t rtGrid3D::flagsAt(size_t node, int kind) const
{
    const std::vector<uint8_t>& a = arrayOf(kind);
    if (node >= a.size())
        return 0;
    if ((m_flags[node] & Skip) && node < m_skipOf.size() && m_skipOf[node])
        return m_skipFlags[m_skipOf[node] - 1][size_t(kind)];
    return a[node];
}

template <class F>
bool rtGrid3D::walk(const std::vector<Buckets>& mains, const std::vector<Buckets>& tails,
                    const std::vector<cdb::Rect>& list, size_t slot, const Box& b, F&& f, bool groups) const
{
    int skipGroup = 0;
    bool groupSkip = wholeGroupSkip(skipGroup);
    auto cells = [&](const Buckets& index, size_t base) {
        if (index.count <= 0 || index.cellStarts.empty())
            return true;
        auto clampTo = [](int64_t v, int count) { return v < 0 ? 0 : v >= count ? count - 1 : int(v); };
        int c0 = clampTo((b.x1 - index.originX) >> index.shift, index.countX);
        int c1 = clampTo((b.x2 - index.originX) >> index.shift, index.countX);
        int r0 = clampTo((b.y1 - index.originY) >> index.shift, index.countY);
        int r1 = clampTo((b.y2 - index.originY) >> index.shift, index.countY);
        bool hasGroups = groups && !index.groups.empty();
        for (int row = r0; row <= r1; ++row) {
            for (int col = c0; col <= c1; ++col) {
                size_t cell = size_t(row) * size_t(index.countX) + size_t(col);
                for (uint32_t e = index.cellStarts[cell]; e < index.cellStarts[cell + 1]; ++e) {
                    if (hasGroups) {
                        int g = index.groups[e];
                        if (g == -2 || (groupSkip && g == skipGroup))
                            continue;
                    }
                    if (!f(base + index.entries[e]))
                        return false;
                }
            }
        }
        return true;
    };
    size_t mainCount = slot < mains.size() ? size_t(std::max(mains[slot].count, 0)) : 0;
    if (mainCount && !cells(mains[slot], 0))
        return false;
    size_t tailCount = slot < tails.size() ? size_t(std::max(tails[slot].count, 0)) : 0;
    if (tailCount && !cells(tails[slot], mainCount))
        return false;
    for (size_t i = mainCount + tailCount; i < list.size(); ++i) {
        const cdb::Rect& r = list[i];
        if (r.x1 <= b.x2 && r.x2 >= b.x1 && r.y1 <= b.y2 && r.y2 >= b.y1 && !f(i))
            return false;
    }
    return true;
}

template <class Visitor>
bool rtGrid3D::visitKeepouts(int layer, int x0, int y0, int x1, int y1, Visitor&& visitor) const
{
    if (!inRange(layer) || size_t(slotOf(layer)) >= m_eolKeepouts.size())
        return true;
    size_t slot = size_t(slotOf(layer));
    return walk(m_eolBuckets, m_eolTail, m_eolKeepouts[slot], slot, Box{x0, y0, x1, y1}, visitor);
}
