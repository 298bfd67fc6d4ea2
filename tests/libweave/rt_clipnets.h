#pragma once

#include <random>
#include <vector>

#include "rtDetailRouter.h"
#include "rtSplitPath.h"

// Pieces for the clip repair's tests: a piece through given points, and
// random Manhattan walks with layer steps over layers 0..2.

// A piece whose path runs through pts (wires per layer run, vias between).
inline rtDetailRouter::Piece rtPieceThrough(const std::vector<rtPoint3>& pts, rtPieceLink links = {})
{
    rtDetailRouter::Piece p;
    pathFromPart(rtRoutedPath(), rtPathPart{pts, false, false}, p.path);
    p.links = links;
    return p;
}

// Appends up to steps moves to pts (which holds the start): a new x or a
// new y on the lattice 0..cells x unit, or one layer up or down; moves that
// change nothing are left out.
inline void rtRandomWalk(std::mt19937& rng, int cells, int unit, int steps, std::vector<rtPoint3>& pts)
{
    std::uniform_int_distribution<int> coord(0, cells), pick(0, 9);
    for (int s = 0; s < steps; ++s) {
        rtPoint3 p = pts.back();
        const int c = pick(rng);
        if (c < 4)
            p.x = coord(rng) * unit;
        else if (c < 8)
            p.y = coord(rng) * unit;
        else
            p.z = p.z == 1 ? (c == 8 ? 0 : 2) : 1;
        if (p != pts.back())
            pts.push_back(p);
    }
}
