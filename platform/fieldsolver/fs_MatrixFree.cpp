#include "fs_MatrixFree.h"

#include "fs_Parallel.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Rows a product takes together: each source's values are loaded once for
// the block and its entries computed across the block's rows at once.
constexpr size_t rowsTogether = 64;
// Preconditioner groups: this many panels near in space, with their nearest
// panels up to groupSources. Each product computes every entry afresh, so a
// wider block that saves products pays for its set-up where there are many
// conductors: on a bus of 20 bars at 1,400 panels, 16 rows by 96 sources
// take 107 products where 24 by 64 take 157 (176 against 238 ms, one
// thread); two bars, which need a few products only, take 42 against 32.
constexpr size_t groupRows = 16;
constexpr size_t groupSources = 96;

// One point-charge entry: the potential at offset (dx, dy, dz) from a
// panel's centroid, with its spread within reach2, 0 at the centroid
// itself. The spread comes as h = (xx yy zz) / 2 and (xy xz yz), so that
// half of r.Q.r is dx (h0 dx + h3 dy + h4 dz) + dy (h1 dy + h5 dz) +
// h2 dz dz: where most sources are within reach, this is the products'
// inner loop. In single precision: its rounding (a few parts in 1e8 of each
// entry) is that of the stored matrix, and a vector unit takes twice as many.
[[gnu::always_inline]] inline float pointTerm(float dx, float dy, float dz, float h0, float h1, float h2, float h3,
                                              float h4, float h5, float reach2)
{
    const float r2 = dx * dx + dy * dy + dz * dz;
    const float inv = 1 / std::sqrt(r2 > 0 ? r2 : 1.0f);
    const float halfQuad = dx * (h0 * dx + h3 * dy + h4 * dz) + dy * (h1 * dy + h5 * dz) + h2 * dz * dz;
    const float inv2 = inv * inv;
    const float v = r2 >= reach2 ? inv : inv + halfQuad * (inv2 * inv2 * inv);
    return r2 > 0 ? v : 0;
}

// The sources of a product: positions relative to the row block's first
// row, spreads, their reach, the charges, and those sources (in increasing
// order) whose spread reaches a row of the block.
struct pointSources {
    const float *x, *y, *z, *h0, *h1, *h2, *h3, *h4, *h5, *spread2;
    const double* charge;
    size_t n;
    const uint16_t* spread;
    size_t spreadCount;
};

// acc[k] += the point-charge entries of row k of the block times the
// charges, summed in double precision: first the sources beyond every row's
// spread reach (the plain point charge, the bulk), then those within it,
// each in order. No branches over the rows: those loops vectorise.
[[gnu::always_inline]] inline void addPointProducts(const float* tx, const float* ty, const float* tz,
                                                    const pointSources& s, double* acc)
{
    size_t next = 0;
    for (size_t j = 0; j < s.n; ++j) {
        if (next < s.spreadCount && s.spread[next] == j) {
            ++next;
            continue;
        }
        const float sx = s.x[j], sy = s.y[j], sz = s.z[j];
        const double xj = s.charge[j];
        for (size_t k = 0; k < rowsTogether; ++k) {
            const float dx = tx[k] - sx, dy = ty[k] - sy, dz = tz[k] - sz;
            acc[k] += double(1 / std::sqrt(dx * dx + dy * dy + dz * dz)) * xj;
        }
    }
    for (size_t e = 0; e < s.spreadCount; ++e) {
        const size_t j = s.spread[e];
        const float sx = s.x[j], sy = s.y[j], sz = s.z[j], reach2 = s.spread2[j];
        const float h0 = s.h0[j], h1 = s.h1[j], h2 = s.h2[j], h3 = s.h3[j], h4 = s.h4[j], h5 = s.h5[j];
        const double xj = s.charge[j];
        for (size_t k = 0; k < rowsTogether; ++k)
            acc[k] += double(pointTerm(tx[k] - sx, ty[k] - sy, tz[k] - sz, h0, h1, h2, h3, h4, h5, reach2)) * xj;
    }
}

// The same loop for wider vector units. Every operation is rounded as in the
// plain build (no fused multiply-add: the library is built without
// contraction), so all give the same bits.
[[gnu::target("avx512f,prefer-vector-width=512")]] void addPointProducts512(const float* tx, const float* ty,
                                                                          const float* tz, const pointSources& s,
                                                                          double* acc)
{
    addPointProducts(tx, ty, tz, s, acc);
}

[[gnu::target("avx2")]] void addPointProducts256(const float* tx, const float* ty, const float* tz,
                                                 const pointSources& s, double* acc)
{
    addPointProducts(tx, ty, tz, s, acc);
}

void addPointProductsPlain(const float* tx, const float* ty, const float* tz, const pointSources& s, double* acc)
{
    addPointProducts(tx, ty, tz, s, acc);
}

using pointProducts = void (*)(const float*, const float*, const float*, const pointSources&, double*);

pointProducts widestPointProducts()
{
    if (__builtin_cpu_supports("avx512f"))
        return addPointProducts512;
    if (__builtin_cpu_supports("avx2"))
        return addPointProducts256;
    return addPointProductsPlain;
}

} // namespace

bool fs_MatrixFree::blocksAreCompact(const std::vector<fs_Panel>& panels)
{
    const size_t n = panels.size();
    std::vector<double> x(n), y(n), z(n), diam(n);
    for (size_t i = 0; i < n; ++i) {
        const fs_PanelShape s = fs_panelShape(panels[i]);
        x[i] = s.centroid.x;
        y[i] = s.centroid.y;
        z[i] = s.centroid.z;
        diam[i] = s.diam;
    }
    const std::vector<uint32_t> order = fs_mortonOrder(x, y, z);
    for (size_t first = 0; first < n; first += rowsTogether) {
        const size_t o = order[first], last = std::min(n, first + rowsTogether);
        double reach2 = 0, smallest = HUGE_VAL;
        for (size_t k = first; k < last; ++k) {
            const size_t i = order[k];
            const double dx = x[i] - x[o], dy = y[i] - y[o], dz = z[i] - z[o];
            reach2 = std::max(reach2, dx * dx + dy * dy + dz * dz);
            smallest = std::min(smallest, diam[i]);
        }
        if (!(reach2 <= compactReach * compactReach * smallest * smallest))
            return false;
    }
    return true;
}

fs_MatrixFree::fs_MatrixFree(const std::vector<fs_Panel>& panels, double tolerance, int threads)
    : m_n(panels.size()), m_threads(threads)
{
    if (m_n > maxPanels)
        throw fs_Error("the whole matrix without storing it takes at most " + std::to_string(maxPanels) +
                       " panels, not " + std::to_string(m_n));
    if (m_n == 0)
        return;
    m_x.resize(m_n);
    m_y.resize(m_n);
    m_z.resize(m_n);
    for (auto& q : m_h)
        q.resize(m_n);
    m_spread2.resize(m_n);
    std::vector<double> near2(m_n), area(m_n);
    for (size_t i = 0; i < m_n; ++i) {
        const fs_PanelShape s = fs_panelShape(panels[i]);
        m_x[i] = s.centroid.x;
        m_y[i] = s.centroid.y;
        m_z[i] = s.centroid.z;
        for (int a = 0; a < 6; ++a)
            m_h[a][i] = float(a < 3 ? s.spread[a] / 2 : s.spread[a]);
        const double reach = fs_nearFactor * s.diam;
        near2[i] = reach * reach;
        m_spread2[i] = float(4 * reach * reach);
        area[i] = s.area;
    }
    m_order = fs_mortonOrder(m_x, m_y, m_z);
    m_pos.resize(m_n);
    for (size_t k = 0; k < m_n; ++k)
        m_pos[m_order[k]] = uint32_t(k);
    const double dropBelow = std::min(droppedCorrection, 1e-3 * tolerance);
    m_rows.resize((m_n + rowsTogether - 1) / rowsTogether);
    fs_parallelFor(m_rows.size(), m_threads, [&](size_t b) {
        collectSpreadSources(b);
        collectNear(panels, near2, area, b, dropBelow);
    }, 1);
    std::vector<fs_NearGroup> near = fs_nearGroups(m_order, m_x, m_y, m_z, groupRows, groupSources, m_threads);
    m_groups.resize(near.size());
    for (size_t k = 0; k < near.size(); ++k)
        static_cast<fs_NearGroup&>(m_groups[k]) = std::move(near[k]);
    fs_parallelFor(m_groups.size(), m_threads, [&](size_t k) { fillGroup(m_groups[k]); }, 1);
}

// Every panel's centroid relative to the block's first row: the single
// precision differences then lose only parts in 1e8 of the distance from
// the block, not of the distance from the origin.
void fs_MatrixFree::offsets(size_t block, float* x, float* y, float* z) const
{
    const size_t o = m_order[block * rowsTogether];
    const double ox = m_x[o], oy = m_y[o], oz = m_z[o];
    for (size_t j = 0; j < m_n; ++j) {
        x[j] = float(m_x[j] - ox);
        y[j] = float(m_y[j] - oy);
        z[j] = float(m_z[j] - oz);
    }
}

fs_MatrixFree::rowPlace fs_MatrixFree::placeOf(size_t i) const
{
    const size_t o = m_order[m_pos[i] / rowsTogether * rowsTogether];
    return {o, float(m_x[i] - m_x[o]), float(m_y[i] - m_y[o]), float(m_z[i] - m_z[o])};
}

// The point-charge entry as the products compute it, for the row at r.
float fs_MatrixFree::pointEntry(const rowPlace& r, size_t j) const
{
    const size_t o = r.origin;
    const float sx = float(m_x[j] - m_x[o]), sy = float(m_y[j] - m_y[o]), sz = float(m_z[j] - m_z[o]);
    return pointTerm(r.x - sx, r.y - sy, r.z - sz, m_h[0][j], m_h[1][j], m_h[2][j], m_h[3][j], m_h[4][j], m_h[5][j],
                     m_spread2[j]);
}

void fs_MatrixFree::collectSpreadSources(size_t block)
{
    thread_local std::vector<float> sx, sy, sz;
    sx.resize(m_n);
    sy.resize(m_n);
    sz.resize(m_n);
    offsets(block, sx.data(), sy.data(), sz.data());
    const size_t first = block * rowsTogether, last = std::min(m_n, first + rowsTogether);
    thread_local std::vector<uint16_t> found;
    found.clear();
    // Decided on the same single-precision distances as the products take
    // (the short last block's spare lanes repeat its first row).
    for (size_t j = 0; j < m_n; ++j)
        for (size_t k = first; k < last; ++k) {
            const size_t i = m_order[k];
            const float dx = sx[i] - sx[j], dy = sy[i] - sy[j], dz = sz[i] - sz[j];
            const float r2 = dx * dx + dy * dy + dz * dz;
            if (!(r2 > 0) || r2 < m_spread2[j]) {
                found.push_back(uint16_t(j));
                break;
            }
        }
    m_rows[block].spreadSources.assign(found.begin(), found.end());
}

void fs_MatrixFree::collectNear(const std::vector<fs_Panel>& panels, const std::vector<double>& near2,
                                const std::vector<double>& area, size_t block, double dropBelow)
{
    // Source by source, so that a panel's frame is set up once a block;
    // each row's corrections gather in its own scratch list, in order of
    // column, and are kept at their exact size.
    thread_local std::vector<uint16_t> cols[rowsTogether];
    thread_local std::vector<float> values[rowsTogether];
    rowBlock& rb = m_rows[block];
    const size_t first = block * rowsTogether, rows = std::min(m_n, first + rowsTogether) - first;
    rowPlace place[rowsTogether];
    for (size_t k = 0; k < rows; ++k) {
        cols[k].clear();
        values[k].clear();
        place[k] = placeOf(m_order[first + k]);
    }
    fs_PanelFrame frame;
    for (size_t j = 0; j < m_n; ++j) {
        bool framed = false;
        for (size_t k = 0; k < rows; ++k) {
            const size_t i = m_order[first + k];
            const double dx = m_x[i] - m_x[j], dy = m_y[i] - m_y[j], dz = m_z[i] - m_z[j];
            if (j != i && !(dx * dx + dy * dy + dz * dz < near2[j]))
                continue;
            if (!framed) {
                frame = fs_panelFrame(panels[j]);
                framed = true;
            }
            const double exact = fs_panelIntegral(frame, {m_x[i], m_y[i], m_z[i]}) / area[j];
            const double correction = exact - double(pointEntry(place[k], j));
            // The panel itself is kept whatever its size: its point entry is 0.
            if (j == i || std::fabs(correction) > dropBelow * std::fabs(exact)) {
                cols[k].push_back(uint16_t(j));
                values[k].push_back(float(correction));
            }
        }
    }
    rb.start.assign(1, 0);
    size_t total = 0;
    for (size_t k = 0; k < rows; ++k)
        rb.start.push_back(uint32_t(total += cols[k].size()));
    rb.cols.clear();
    rb.values.clear();
    rb.cols.reserve(total);
    rb.values.reserve(total);
    for (size_t k = 0; k < rows; ++k) {
        rb.cols.insert(rb.cols.end(), cols[k].begin(), cols[k].end());
        rb.values.insert(rb.values.end(), values[k].begin(), values[k].end());
    }
}

void fs_MatrixFree::fillGroup(group& g) const
{
    const size_t s = g.sources.size();
    const auto side = static_cast<Eigen::Index>(s);
    Eigen::MatrixXd B(side, side);
    // The entries (point entry and correction), a row at a time: the
    // columns in order of number meet the row's corrections (kept in that
    // order) in one pass.
    std::vector<std::pair<uint32_t, size_t>> cols(s);
    for (size_t c = 0; c < s; ++c)
        cols[c] = {g.sources[c], c};
    std::sort(cols.begin(), cols.end());
    for (size_t a = 0; a < s; ++a) {
        const size_t i = g.sources[a];
        const rowPlace place = placeOf(i);
        const rowBlock& rb = m_rows[m_pos[i] / rowsTogether];
        const size_t r = m_pos[i] % rowsTogether;
        size_t e = rb.start[r];
        const size_t end = rb.start[r + 1];
        for (const auto& [j, c] : cols) {
            while (e < end && rb.cols[e] < j)
                ++e;
            const double correction = e < end && rb.cols[e] == j ? double(rb.values[e]) : 0;
            B(Eigen::Index(a), Eigen::Index(c)) = double(pointEntry(place, j)) + correction;
        }
    }
    // Row r of the inverse solves B^T y = e_r: one factoring and a solution
    // a kept row, not the whole inverse.
    const auto rows = Eigen::Index(g.rows);
    const Eigen::MatrixXd inv = B.transpose().partialPivLu().solve(Eigen::MatrixXd::Identity(side, rows));
    // Single precision: the preconditioner only steers the search; the
    // residual is always taken with the exact product.
    g.inverse.resize(g.rows * s);
    for (size_t r = 0; r < g.rows; ++r)
        for (size_t c = 0; c < s; ++c)
            g.inverse[r * s + c] = float(inv(Eigen::Index(c), Eigen::Index(r)));
}

void fs_MatrixFree::apply(const std::vector<double>& x, std::vector<double>& y) const
{
    y.assign(m_n, 0.0);
    static const pointProducts products = widestPointProducts();
    fs_parallelFor(m_rows.size(), m_threads, [&](size_t b) {
        thread_local std::vector<float> sx, sy, sz;
        sx.resize(m_n);
        sy.resize(m_n);
        sz.resize(m_n);
        offsets(b, sx.data(), sy.data(), sz.data());
        const size_t first = b * rowsTogether, rows = std::min(m_n, first + rowsTogether) - first;
        // A short last block repeats its first row in the spare lanes.
        alignas(64) float tx[rowsTogether], ty[rowsTogether], tz[rowsTogether];
        alignas(64) double acc[rowsTogether];
        for (size_t k = 0; k < rowsTogether; ++k) {
            const size_t i = m_order[first + (k < rows ? k : 0)];
            tx[k] = sx[i];
            ty[k] = sy[i];
            tz[k] = sz[i];
            acc[k] = 0;
        }
        const rowBlock& rb = m_rows[b];
        const pointSources s{sx.data(),     sy.data(),     sz.data(),     m_h[0].data(),
                             m_h[1].data(), m_h[2].data(), m_h[3].data(), m_h[4].data(),
                             m_h[5].data(), m_spread2.data(), x.data(), m_n,
                             rb.spreadSources.data(), rb.spreadSources.size()};
        products(tx, ty, tz, s, acc);
        // The corrections in four running sums: one would wait for each
        // addition before the next.
        for (size_t k = 0; k < rows; ++k) {
            double sum[4] = {acc[k], 0, 0, 0};
            uint32_t e = rb.start[k];
            const uint32_t end = rb.start[k + 1];
            for (; e + 4 <= end; e += 4)
                for (uint32_t l = 0; l < 4; ++l)
                    sum[l] += double(rb.values[e + l]) * x[rb.cols[e + l]];
            for (; e < end; ++e)
                sum[0] += double(rb.values[e]) * x[rb.cols[e]];
            y[m_order[first + k]] = (sum[0] + sum[1]) + (sum[2] + sum[3]);
        }
    }, 1);
}

void fs_MatrixFree::precondition(const std::vector<double>& v, std::vector<double>& z) const
{
    fs_applyNearBlocks(m_groups, m_threads, v, z);
}

double fs_MatrixFree::memoryBound(size_t panels)
{
    const double n = double(panels);
    // Per panel: centroid, spread and its reach, the orders (60 bytes); a
    // correction for every pair at worst (6 bytes each) with the row
    // offsets; the spread's sources of each row block at worst (2 bytes a
    // panel a block); the preconditioner's rows and sources; while built,
    // the reach and area of the exact integrals.
    const double group = 4.0 * double(groupSources) * (1 + 1.0 / double(groupRows));
    return n * (60 + 6 * n + 4 + 2 * n / double(rowsTogether) + group + 12 + 16);
}
