#pragma once

// Groups of panels near in space, for the block preconditioners of the
// iterations over the whole matrix: each group's rows of the inverse of the
// interaction among its own panels and their nearest others stand in for
// those rows of the matrix's inverse.

#include "fs_Parallel.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct fs_NearGroup {
    size_t rows = 0;               // its own panels: the first of sources
    std::vector<uint32_t> sources; // its own panels, then the nearest others
};

// The panels in Morton order of their centroids (x, y, z): neighbours in the
// order are near in space.
std::vector<uint32_t> fs_mortonOrder(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z);

// Groups of `rows` panels consecutive in `order`, each with the other panels
// nearest to its centre (by distance, then number) up to `sources` in all.
// Threads split the groups; the result does not depend on their number.
std::vector<fs_NearGroup> fs_nearGroups(const std::vector<uint32_t>& order, const std::vector<double>& x,
                                        const std::vector<double>& y, const std::vector<double>& z, size_t rows,
                                        size_t sources, int threads);

// z = M v, M the overlapping-block approximation of the inverse: each block
// (rows, sources, and inverse: its rows of the inverse of the interaction
// among its sources, row-major) writes the rows of the panels it leads, each
// summed in double precision over its sources in a fixed order: four
// running sums, each over every fourth source (one sum would wait for each
// addition before the next).
template <class Block>
void fs_applyNearBlocks(const std::vector<Block>& blocks, int threads, const std::vector<double>& v,
                        std::vector<double>& z)
{
    z.resize(v.size());
    fs_parallelFor(blocks.size(), threads, [&](size_t b) {
        const Block& bl = blocks[b];
        const size_t s = bl.sources.size(), whole = s - s % 4;
        for (size_t r = 0; r < bl.rows; ++r) {
            const auto* row = bl.inverse.data() + r * s;
            double sum[4] = {0, 0, 0, 0};
            for (size_t c = 0; c < whole; c += 4)
                for (size_t l = 0; l < 4; ++l)
                    sum[l] += double(row[c + l]) * v[bl.sources[c + l]];
            for (size_t c = whole; c < s; ++c)
                sum[c - whole] += double(row[c]) * v[bl.sources[c]];
            z[bl.sources[r]] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
    });
}
