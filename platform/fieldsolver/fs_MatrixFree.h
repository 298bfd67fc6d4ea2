#pragma once

// The whole potential matrix as an operator that does not store it: each
// product computes the point-charge entries (with the panel's spread where
// the solver's matrix takes it) afresh, and adds the difference of the exact
// panel integrals from them, kept in a compact list a row only where that
// difference matters. Its entries are those of the stored matrix (within
// the corrections left out, a hundred-thousandth of an entry at most, and
// single-precision rounding) in a fraction of the memory: the iterative
// solution over it needs no n by n array at all.
//
// Built once from the panels (which it does not keep); apply and
// precondition are const and may be called from one thread at a time. Rows
// are split among `threads` threads and each row is summed by one thread in
// a fixed order, so the results do not depend on the thread count.

#include "fs_NearGroups.h"
#include "fs_Problem.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class fs_MatrixFree {
public:
    // Exact-integral corrections smaller than this part of their entry are
    // left out: the spread's own error where it takes over is of that size.
    // Tolerances below a thousand times it (0.01) leave out only those below
    // a thousandth of the tolerance.
    static constexpr double droppedCorrection = 1e-5;
    // Columns are numbered in 16 bits.
    static constexpr size_t maxPanels = 65536;

    // A block's rows take their positions from its first row in single
    // precision: rows up to this many of the block's smallest panel
    // diameters from it keep a pair four diameters apart within parts in
    // 1e5. Morton order can put far groups of panels in one block (a seam
    // of the order); such layouts want the stored matrix.
    static constexpr double compactReach = 256;
    static bool blocksAreCompact(const std::vector<fs_Panel>& panels);

    // Throws fs_Error beyond maxPanels.
    fs_MatrixFree(const std::vector<fs_Panel>& panels, double tolerance, int threads);

    size_t size() const { return m_n; }
    // y = P x, P the potential matrix without its 1/(4 pi eps) factor.
    void apply(const std::vector<double>& x, std::vector<double>& y) const;
    // z = M v, M the overlapping-block approximation of P's inverse: each
    // group of nearby panels takes its rows of the inverse of the
    // interaction among itself and its nearest panels.
    void precondition(const std::vector<double>& v, std::vector<double>& z) const;

    // Bytes the operator holds at most for this many panels (every pair
    // near, the worst case), and while it is built (besides each thread's
    // scratch for a block of rows).
    static double memoryBound(size_t panels);

private:
    // Rows (targets) in Morton order, rowsTogether at a time: a block's rows
    // lie close together, and its products take the sources' positions
    // relative to its first row in single precision (see apply).
    struct rowBlock {
        std::vector<uint32_t> start; // rows + 1 offsets into cols and values
        std::vector<uint16_t> cols;  // the kept corrections, by column
        std::vector<float> values;
        // The sources within the spread's reach of a row (or at its
        // centroid); the others act on every row as point charges.
        std::vector<uint16_t> spreadSources;
    };
    struct group : fs_NearGroup {
        std::vector<float> inverse; // rows by sources, row-major
    };

    void offsets(size_t block, float* x, float* y, float* z) const;
    // A row's place as the products take it: the first row of its block,
    // and its offset from that row in single precision.
    struct rowPlace {
        size_t origin;
        float x, y, z;
    };
    rowPlace placeOf(size_t i) const;
    float pointEntry(const rowPlace& row, size_t j) const;
    void collectNear(const std::vector<fs_Panel>& panels, const std::vector<double>& near2,
                     const std::vector<double>& area, size_t block, double dropBelow);
    void collectSpreadSources(size_t block);
    void fillGroup(group& g) const;

    size_t m_n = 0;
    int m_threads = 1;
    // Per panel: centroid, spread (xx yy zz halved, then xy xz yz; see
    // pointTerm) and the squared distance inside which the spread is added.
    std::vector<double> m_x, m_y, m_z;
    std::vector<float> m_h[6], m_spread2;
    std::vector<uint32_t> m_order, m_pos; // Morton order and each panel's place in it
    std::vector<rowBlock> m_rows;
    std::vector<group> m_groups;
};
