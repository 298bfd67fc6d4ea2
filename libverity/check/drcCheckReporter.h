#pragma once

// The reporter of every edge-pair check: the engine hands it violating pairs
// of edges; it turns each into a marker on the marker layer (4082) of the
// session's cell view, with a "drcWhy" property, and into a polygon of the
// check's result layer, within the session's error limit.
//
// Output modifiers that need every pair of a check at once (shielding, the
// opposite sides of two layers) defer pairs to a pending list; figure and
// edge output collect edges. The check calls finish() after the engine run
// to apply them (drcCheckFinish.cpp).
//
// Edges are directed segments in database units. The reporter takes no
// lock: the engine calls it one call at a time. It borrows the cell view,
// the rule text and the result layer. A check's pairs handed over at once
// (pairs()) are keyed, told apart from those reported already and outlined
// on the check threads when no modifier needs them one by one; the result
// shapes then go into the result layer at once (their points written on the
// threads), beside the markers; the markers take their room and are filed
// on the calling thread in the pairs' order, as the calls one by one would
// make them, and are written on the check threads between the two.

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "geom_Parallel.h"
#include "geom_Reporter.h"

class geom_EdgeLayer;
namespace cdb {
class cellView;
class dbObj;
}

// Names a technology layer for a reason text: "" for a negative layer,
// "derived layer" for one the technology does not name, else name and
// purpose, e.g. "metal1 drawing".
std::string layerLabel(cdb::cellView* cv, short layer);
// label + " : " + rule; the label alone without a rule; the rule (or "")
// without a label.
std::string whyText(const std::string& label, const char* rule);

class drcCheckReporter : public geom_CheckReporter {
public:
    using Edge = std::array<int, 4>;
    struct Pending {
        int value;
        int e[8];
    };
    // A pair's key in 16 bytes, when it fits: the lower edge's first point
    // and the other six coordinates as small differences (the .cpp).
    struct packedKey {
        int x1, y1;
        std::uint64_t rest;
    };

    drcCheckReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layerA, short layerB, const char* rule,
                     long long flags);
    // Reports the error limit when markers were held back.
    ~drcCheckReporter();
    drcCheckReporter(const drcCheckReporter&) = delete;
    drcCheckReporter& operator=(const drcCheckReporter&) = delete;

    void operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
    void pairs(const geom_CheckPair* p, std::size_t n) override;
    // The room of n pairs' keys, markers and result shapes is taken once,
    // for the calls of pairs() that follow.
    void expectPairs(std::size_t n) override;
    // Marker and result shape of one pair; side 1: the first edge lies on the
    // first layer, 2: the second does, 0: neither or both.
    void report(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int side);
    // The quadrilateral of the stretches of two edges that face each other,
    // as four output points; false when the edges do not face.
    bool projects(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4, int& ox1, int& oy1, int& ox2,
                  int& oy2, int& ox3, int& oy3, int& ox4, int& oy4);
    // Applies the deferred modifiers and the figure and edge outputs; b is
    // null for a one-layer check.
    void finish(const geom_EdgeLayer* a, const geom_EdgeLayer* b);
    void reportUnshielded(const std::vector<const geom_EdgeLayer*>& shields, const std::vector<int>& sides);
    void outputFigures(const geom_EdgeLayer* a, const geom_EdgeLayer* b);
    void outputEdges(const geom_EdgeLayer* a, const geom_EdgeLayer* b);
    void addFigures(const geom_EdgeLayer* layer);
    // The error-limit test: true (and one more marked) while the limit
    // allows another marker, else false (and one more held back).
    bool markAllowed();
    // Whether two edges of the closed outline that are not neighbours meet.
    bool selfIntersecting(int* xs, int* ys, unsigned n);

    // For each edge, the vertex index of the layer edge that wholly contains
    // it (the first in vertex order), or -1.
    static std::vector<long long> edgesUnder(const geom_EdgeLayer* layer, std::vector<Edge> edges);
    // True for each edge that lies on an edge of the layer.
    static std::vector<bool> segmentsOn(const geom_EdgeLayer* layer, const std::vector<Edge>& edges);

    unsigned reportedCount() const { return m_reported; }
    unsigned markedCount() const { return m_marked; }
    unsigned unmarkedCount() const { return m_unmarked; }
    const std::string& label() const { return m_label; }
    std::size_t pendingCount() const { return m_pending.size(); }

private:
    // The edge-output stretches of one pair go to the list when an
    // edge-output flag is set.
    void addEdgeOutput(const Edge& p, const Edge& q);
    void mark(int* xs, int* ys, unsigned n);
    // The result shape and marker of a reported pair whose outline is
    // compressed to n points; a line along the first edge (x1, y1)-(x2, y2)
    // when fewer than three remain.
    void emit(int* xs, int* ys, unsigned n, int x1, int y1, int x2, int y2);
    // Whether a pair (normalised, lower edge first) was reported by pairs().
    bool inBatches(const std::array<int, 8>& key) const;
    // Adds the sorted keys reported by one call of pairs() to the keys of
    // the calls before.
    void addBatch(prism_detail::FillVector<std::array<int, 8>>&& keys);

    cdb::cellView* m_cv;
    const char* m_rule;
    std::string m_label;
    std::string m_secondLabel;
    short m_markerLayer = 4082;
    geom_EdgeLayer* m_result;
    unsigned m_reported = 0;
    long long m_flags;
    // The pairs seen. The engine reports them sorted, so that the tree takes
    // each at its right edge, in cache; a hash table would spread them over
    // memory.
    std::set<std::array<int, 8>> m_reportedPairs;
    // The pairs reported by the calls of pairs() that took them at once:
    // the keys that pack, and apart the keys that do not, each in one sorted
    // array. A check's pairs come in several calls, and a list of runs
    // merged by size would hold the keys twice while it merges them.
    prism_detail::FillVector<packedKey> m_packedKeys;
    prism_detail::FillVector<std::array<int, 8>> m_wholeKeys;
    // Pairs announced by expectPairs() and not handed over yet, and whether
    // a call of pairs() took the room of those still to come.
    std::size_t m_expectedPairs = 0;
    bool m_announcedRoomTaken = false;
    // The drcWhy text of every marker.
    std::string m_why;
    // The first marker given the text: the others share its property list.
    cdb::dbObj* m_whyHolder = nullptr;
    std::vector<Edge> m_figureEdges;
    unsigned m_nextPart = 0;
    std::vector<Pending> m_pending;
    std::vector<Edge> m_edgeOutput;
    unsigned m_marked = 0;
    unsigned m_unmarked = 0;
    // The facing stretches of the last projects() call, on its first and
    // second edge.
    Edge m_lastStretchP{};
    Edge m_lastStretchQ{};
};
