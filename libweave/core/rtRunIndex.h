#pragma once

// The index of one net's run when the net has many pins (a clock or a reset
// net): its terminals, its track pieces and the tree and targets it grows,
// in grids, so that each connection reads what lies near it instead of the
// whole net. Every answer is the one the plain scans of a small net give,
// ties broken the same way.

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "rtBoxGrid.h"
#include "rtDetailRouter.h"
#include "rtRoute3D.h"

class rtRunIndex {
public:
    using Router = rtDetailRouter;
    // Nets of fewer terminals run on the plain scans.
    static constexpr size_t minTerminals = 32;

    // The terminals (up to count) and the run's track pieces; the tree and
    // targets come with sync. A new root makes a new index.
    rtRunIndex(const Router& r, const Router::NetState& net, const Router::NetRun& run, size_t count);

    // Catches up with the tree and targets, which only grow between roots;
    // false (and nothing usable) when they shrank.
    bool sync(const std::vector<Router::Terminal>& tree, const std::vector<rtTarget>& targets);
    // Whether the index holds exactly these lists.
    bool inStep(const std::vector<Router::Terminal>& tree, const std::vector<rtTarget>& targets) const
    {
        return m_valid && &tree == m_tree && &targets == m_targets && tree.size() == m_nTree
            && targets.size() == m_nTargets;
    }

    // Whether the index holds exactly these targets.
    bool holds(const std::vector<rtTarget>& targets) const
    {
        return m_valid && &targets == m_targets && targets.size() == m_nTargets;
    }
    // Catches up with the lists of the last sync; false as sync.
    bool catchUp() { return m_tree && m_targets && sync(*m_tree, *m_targets); }

    // The unconnected terminal nearest to the tree (its points, and its
    // targets' centre lines), the lowest of equals; SIZE_MAX when none.
    size_t nextTerminal(const Router::NetRun& run, int64_t& dist);
    // The unused track piece nearest to the tree (boxes' gap), the lowest of
    // equals, when nearer than limit; near is the tree box it is nearest to
    // (the first of equals, tree points before targets). SIZE_MAX when none.
    size_t nextTaPiece(const Router::NetRun& run, int64_t limit, cdb::Rect& near);

    // The terminal or piece the run took: no search meets it again.
    void taken(size_t terminal);
    void pieceTaken(size_t e);

    // The tree point (tree, index) or target (!tree) nearest to p, the
    // target measured to its centre line; tree points first among equals,
    // then the lowest index. False when the tree and targets are empty.
    bool nearest(const cdb::Point& p, bool& tree, size_t& index) const;
    // The targets, in list order, that the search of window may read: those
    // meeting it, and terminal ones in its columns or rows.
    void targetsFor(const cdb::Rect& window, std::vector<uint32_t>& out) const;
    // The first target on layer holding p that names a pin or piece; -1.
    int firstHolding(const cdb::Point& p, int layer) const;
    // Whether a target of that layer and box is listed.
    bool listed(int layer, const cdb::Rect& box) const;

    // Catches up with the net's pieces (which only grow during a run): the
    // track-assigned ones and the vias.
    void syncPieces(const Router::NetState& net);
    // The track-assigned pieces whose wires or design objects may meet box
    // (ends included), in piece order: any other has neither a wire
    // rectangle nor an object there.
    void trackPiecesNear(const cdb::Rect& box, std::vector<int>& out) const;
    // The pieces' vias inside box (ends included).
    void viasIn(const cdb::Rect& box, std::vector<rtPoint3>& out) const;
    // The net's guides that may come within margin of box, in list order.
    void guidesNear(const Router::NetState& net, const cdb::Rect& box, int64_t margin,
                    std::vector<rtGuide>& out) const;

    // The net's pins as a search lists its own, sorted.
    const std::vector<rtRoute3D::OwnPin>& ownPins() const { return m_ownPins; }

    // A target's centre line, as the destination measures it.
    static cdb::Rect spine(const cdb::Rect& b);

private:
    // An element's nearest terminal or piece (who) at gap; or, with rings
    // above 0, a search stopped after that many rings, gap then being a
    // bound the answer reaches at least, who 0: it looks further when on top.
    struct Entry {
        int64_t gap;
        uint64_t who;
        uint64_t elem;
        int64_t rings;
        bool operator>(const Entry& o) const
        {
            return gap != o.gap ? gap > o.gap : who != o.who ? who > o.who : elem > o.elem;
        }
    };
    struct KeyHash {
        size_t operator()(const rtTarget& t) const;
    };
    struct KeyEq {
        bool operator()(const rtTarget& a, const rtTarget& b) const { return a.layer == b.layer && a.box == b.box; }
    };

    // Per element, where its walks stand. Terminals and pieces only leave
    // the grids, so a ring once walked without a live one stays so (first,
    // the first ring that may still hold one), and the nearest of the rings
    // walked stays the nearest of them while it lives: a walk stopped short
    // goes on from the ring after it (next, -1 when none) with that nearest
    // (gap -1 when none). Without this an element walked again from its own
    // cell each time it came on top, through a tree grown ever larger
    // around it.
    struct Walk {
        int64_t first = 0;
        int64_t next = -1;
        int64_t gap = -1;
        uint64_t who = 0;
    };
    // The walks of each element's parts, made when the element is entered.
    struct Walks {
        std::vector<size_t> tree, targets;
        std::vector<Walk> list;
        Walk& of(uint64_t code, int64_t parts);
    };

    // A long element is searched from in parts of a few cells each along
    // its length: a wire across the die would otherwise walk all the cells
    // along it again each time a terminal beside it is taken. An entry's
    // code is the element shifted up by kPartBits, its part below. The
    // nearest to the element is the nearest to one of its parts, ties going
    // to the lower element as before.
    static constexpr int kPartBits = 20;
    int64_t partCount(const cdb::Rect& q) const;
    static cdb::Rect partBox(const cdb::Rect& q, int64_t parts, int64_t part);

    cdb::Rect elemBox(uint64_t elem, bool forTerminals) const;
    template <class Live>
    void pushNearest(std::vector<Entry>& heap, const rtBoxGrid& grid, uint64_t elem, const cdb::Rect& q, int64_t rings,
                     int64_t limit, Walk& walk, Live&& live);
    void pushTerminal(uint64_t elem, const Router::NetRun& run, int64_t rings);
    void pushPiece(uint64_t elem, const Router::NetRun& run, int64_t rings, int64_t limit);
    void enter(const Router::NetRun& run);

    const Router::NetState& m_net;
    size_t m_count = 0;
    int64_t m_side = 1;
    std::vector<cdb::Rect> m_pieceBoxes;
    rtBoxGrid m_terminalGrid, m_pieceGrid, m_treeGrid, m_targetGrid;
    // The terminal targets alone, for the columns and rows of a window: per
    // column (row) of the grid those whose box crosses it, in target order
    // with the box's span across it, so that a window reads its few columns
    // and rows straight, already sorted, and not every cell along them.
    struct Band {
        uint32_t id;
        int lo, hi;
    };
    void bandsAdd(uint32_t id, const cdb::Rect& box);
    int64_t m_bandX = 0, m_bandY = 0, m_bandSide = 1;
    std::vector<std::vector<Band>> m_bandCols, m_bandRows;
    // Those reaching beyond the grid, read by every window.
    std::vector<uint32_t> m_bandOutside;
    std::vector<Entry> m_terminalHeap, m_pieceHeap;
    Walks m_terminalWalks, m_pieceWalks;
    const std::vector<Router::Terminal>* m_tree = nullptr;
    const std::vector<rtTarget>* m_targets = nullptr;
    size_t m_nTree = 0, m_nTargets = 0;
    // What the heaps hold of the tree and targets.
    size_t m_heapTree = 0, m_heapTargets = 0;
    bool m_valid = true;
    std::unordered_set<rtTarget, KeyHash, KeyEq> m_keys;
    std::vector<rtRoute3D::OwnPin> m_ownPins;
    size_t m_nPieces = 0;
    std::vector<int> m_trackPieces;
    std::vector<rtPoint3> m_vias;
    rtBoxGrid m_viaGrid, m_guideGrid;
    // The track pieces by the box of their wires and objects, numbered as
    // in m_trackPieces.
    rtBoxGrid m_trackGrid;
    const rtTech* m_tech = nullptr;
};
