#pragma once

#include <vector>

class grNode;
struct grPin;

// One two-pin connection of a net's tree with its gcell path, both end gcells
// included (empty while unrouted), and the layer of each step once layers are
// assigned. Paths change only through grNet, which keeps the edge demand.
struct grSegment {
    grPin* m_from = nullptr;
    grPin* m_to = nullptr;
    std::vector<grNode*> m_path;
    std::vector<int> m_layers;
};
