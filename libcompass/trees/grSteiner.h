#pragma once

#include <climits>
#include <functional>
#include <vector>

#include "grPoint.h"

// A box of two gcell corners, kept as given.
struct grBox {
    grPoint lo;
    grPoint hi;

    // lo + (hi - lo) / 2 per coordinate, the halving rounded toward zero.
    grPoint centre() const { return {lo.x + (hi.x - lo.x) / 2, lo.y + (hi.y - lo.y) / 2}; }
};

// One edge of a rectilinear tree.
struct GeomTreeEdge {
    grPoint a;
    grPoint b;

    int getMDist() const { return (a.x > b.x ? a.x - b.x : b.x - a.x) + (a.y > b.y ? a.y - b.y : b.y - a.y); }
    grBox getBBox() const { return {a, b}; }
};

// Rectilinear Steiner tree over distinct gcells by batched iterated
// one-Steiner insertion: every pass prices the Hanan points of the input
// points against the current spanning tree, inserts the best ones that still
// shorten it, drops Steiner points left with degree 2 or less and repeats
// while a pass keeps a point. The result is never longer than the input's
// minimum spanning tree.
//
// Adding a point to the spanning tree looks only at its nearest neighbour in
// each of four regions (quarter planes turned by 45 degrees) and breaks each
// cycle at its longest edge, so a trial costs the length of tree paths rather
// than a new spanning tree; a trial is undone from a saved copy.
//
// That search costs about n^3 for n points, so nets of more than kLargeNet
// points are built another way, in about n log n: their rectilinear minimum
// spanning tree, then local moves, each of which takes two tree edges that
// meet at a point and joins the three points through the median point of
// their box when that is shorter (a new Steiner point, or one of the two
// ends re-hung on the other), repeated around every changed point; Steiner
// points left with degree 2 or less are dropped. Never longer than the
// spanning tree either; the points added are Hanan points of the input.
//
// A builder is used by one thread. The candidate search may run on several
// threads, each on its own copy; its result does not depend on their number.
// An optional poll is called on the constructing thread now and then during
// the build; when it answers false the build stops with no edges
// (abandoned()).
class grSteiner {
public:
    // Nets above this many points get the n log n tree.
    static constexpr unsigned kLargeNet = 256;

    struct TreeNode {
        int parent = -1; // -1 for the root
        int stamp = 0;   // visit stamp of the cycle search
        int length = 0;  // Manhattan length of the edge to the parent
    };

    // A Hanan point and how much it shortened the tree when it was found.
    struct SPCandidate {
        int x;
        int y;
        int gain;

        friend bool operator==(const SPCandidate& a, const SPCandidate& b)
        {
            return a.x == b.x && a.y == b.y && a.gain == b.gain;
        }
    };

    struct Neighbour {
        int index = -1;
        int distance = INT_MAX;
    };

    // The points must be distinct; threads below 1 count as 1.
    grSteiner(const std::vector<grPoint>& points, int threads);
    grSteiner(const std::vector<grPoint>& points, int threads, std::function<bool()> poll);
    grSteiner(const grSteiner&) = default;
    grSteiner& operator=(const grSteiner&) = default;

    // From each point to its parent, in point order; the root has none.
    const std::vector<GeomTreeEdge>& edges() const { return m_edges; }
    // Spanning-tree length of the input and length of the result.
    int initialLength() const { return m_initialLength; }
    int length() const { return m_length; }
    // Input points first, then the surviving Steiner points.
    std::vector<grPoint> treePoints() const { return {m_points.begin(), m_points.begin() + (m_slots - 1)}; }
    // The poll said stop: the tree is incomplete and has no edges.
    bool abandoned() const { return m_abandoned; }

    void generateSteiner();
    // The n log n tree of large nets (see above).
    void generateLarge();
    // Spanning tree over points 0 .. slots - 2, rooted at 0; returns its length.
    int generateMST();
    // Hangs point n into the tree over 0 .. n - 1 through its region
    // neighbours; returns the old length less the new.
    int linearMST(int n, const Neighbour* nb);
    // Reverses the parent links on the path from a up to b.
    void updateTree(int a, int b);
    void hananRow(unsigned column, const std::vector<TreeNode>& saved, std::vector<SPCandidate>& out);
    void hananCandidates(const std::vector<TreeNode>& saved, std::vector<SPCandidate>& out);
    // Nearest point among 0 .. n - 1 in each region of point n, the nearest
    // of all moved to nb[0]; returns the region it came from.
    int findNeighbour(int n, Neighbour nb[4]) const;
    void extractEdges();
    void reservePoint();
    void moveUp(int& node, int& best, int stamp);
    // On the path from `from` up to `to`, the node with the longest parent
    // edge (the first of equal ones); `from` itself when the path is empty.
    int resetPO(int from, int to) const;

private:
    // False (and abandoned) when the poll says stop; the calling thread only.
    bool keepGoing();
    int nextStamp();
    // Undoes a trial: the entries it changed go back to saved.
    void restore(const std::vector<TreeNode>& saved);
    void setParent(int node, int parent, int length);

    std::vector<grPoint> m_points; // input, Steiner points, one spare slot
    unsigned m_slots;              // points + the spare slot
    std::vector<unsigned> m_degree;
    unsigned m_numInput;
    int m_stamp = 0;
    int m_initialLength = 0;
    int m_length = 0;
    int m_threads;
    std::vector<TreeNode> m_tree;
    std::vector<GeomTreeEdge> m_edges;
    std::vector<int> m_touched; // tree entries changed by the current trial
    std::function<bool()> m_poll;
    bool m_abandoned = false;
};
