#pragma once

class grEdge;

// One gcell of the graph. Two neighbouring nodes share one edge: the east edge
// of (x, y) is the west edge of (x + 1, y), the north edge of (x, y) the south
// edge of (x, y + 1). A missing neighbour (the border of the grid) is null.
class grNode {
public:
    grNode(int x, int y) : m_x(x), m_y(y) {}
    grNode(const grNode&) = delete;
    grNode& operator=(const grNode&) = delete;

    grEdge* m_west = nullptr;
    grEdge* m_east = nullptr;
    grEdge* m_south = nullptr;
    grEdge* m_north = nullptr;
    int m_x;
    int m_y;
};
