#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtPoint3.h"
#include "rtRoutedPath.h"

// One net's adopted wires and vias as a graph on lattice points: the distinct
// points (numbered in the order first met), the straight segments and via
// edges between them, the accepted vias as a source path (their via choices)
// and, once built, each node's neighbours. A wire is split at every node
// that lies on it, so a wire end landing on the middle of another wire (a T)
// joins it there. Plain data for one net at a time; not shared by threads.
class rtAdoptGraph {
public:
    struct Segment {
        int layer = 0;
        int x0 = 0;
        int y0 = 0;
        int x1 = 0;
        int y1 = 0;
    };

    // Drops everything for the next net (keeps the capacity).
    void clear();
    // The node of the point, made when it is new.
    int node(int x, int y, int z);
    // The node of the point, or -1.
    int find(int x, int y, int z) const;
    // Records a straight segment of non-zero length (horizontal or vertical)
    // and makes its end nodes, first end first.
    void addSegment(int z, int x0, int y0, int x1, int y1);
    // Records an accepted via between cut and cut + 1 at (x, y) with its via
    // choice and makes its two nodes, lower first.
    void addVia(int cut, int x, int y, int choice);
    // Fills the adjacency: for each segment in order, the nodes lying on it
    // (same layer, on the segment, ends included) ordered along it and then
    // by node number, each consecutive pair joined both ways; then each via
    // edge both ways. Nodes are indexed per line (layer and row or column),
    // so a segment costs a binary search plus the nodes it holds.
    void buildAdjacency();

    std::vector<rtPoint3> nodes;
    std::vector<std::vector<int>> adjacency;
    std::vector<Segment> segments;
    std::vector<std::pair<int, int>> viaEdges;
    // Only its vias are used: cut index, position and via choice.
    rtRoutedPath source;

private:
    struct Key {
        int x = 0;
        int y = 0;
        int z = 0;
        friend bool operator==(const Key& a, const Key& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const
        {
            return size_t((int64_t(k.x) * 1000003 + int64_t(k.y)) * 31 + int64_t(k.z));
        }
    };
    std::unordered_map<Key, int, KeyHash> m_index;
};
