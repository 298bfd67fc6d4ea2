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
// panels up to groupSources.
constexpr size_t groupRows = 24;
constexpr size_t groupSources = 64;

// One point-charge entry: the potential at offset (dx, dy, dz) from a
// panel's centroid, with its spread q within reach2, 0 at the centroid
// itself. In single precision: its rounding (a few parts in 1e8 of each
// entry) is that of the stored matrix, and a vector unit takes twice as many.
[[gnu::always_inline]] inline float pointTerm(float dx, float dy, float dz, float q0, float q1, float q2, float q3,
                                              float q4, float q5, float reach2)
{
    const float r2 = dx * dx + dy * dy + dz * dz;
    const float inv = 1 / std::sqrt(r2 > 0 ? r2 : 1.0f);
    const float quad = q0 * dx * dx + q1 * dy * dy + q2 * dz * dz + 2 * (q3 * dx * dy + q4 * dx * dz + q5 * dy * dz);
    const float inv2 = inv * inv;
    const float v = r2 >= reach2 ? inv : inv + 0.5f * quad * inv2 * inv2 * inv;
    return r2 > 0 ? v : 0;
}

// The sources of a product: positions relative to the row block's first
// row, spreads, their reach, the charges, and those sources (in increasing
// order) whose spread reaches a row of the block.
struct pointSources {
    const float *x, *y, *z, *q0, *q1, *q2, *q3, *q4, *q5, *spread2;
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
        const float q0 = s.q0[j], q1 = s.q1[j], q2 = s.q2[j], q3 = s.q3[j], q4 = s.q4[j], q5 = s.q5[j];
        const double xj = s.charge[j];
        for (size_t k = 0; k < rowsTogether; ++k)
            acc[k] += double(pointTerm(tx[k] - sx, ty[k] - sy, tz[k] - sz, q0, q1, q2, q3, q4, q5, reach2)) * xj;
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
    for (auto& q : m_q)
        q.resize(m_n);
    m_spread2.resize(m_n);
    std::vector<double> near2(m_n), area(m_n);
    for (size_t i = 0; i < m_n; ++i) {
        const fs_PanelShape s = fs_panelShape(panels[i]);
        m_x[i] = s.centroid.x;
        m_y[i] = s.centroid.y;
        m_z[i] = s.centroid.z;
        for (int a = 0; a < 6; ++a)
            m_q[a][i] = float(s.spread[a]);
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

// The point-charge entry as the products compute it.
float fs_MatrixFree::pointEntry(size_t i, size_t j) const
{
    const size_t o = m_order[m_pos[i] / rowsTogether * rowsTogether];
    const float tx = float(m_x[i] - m_x[o]), ty = float(m_y[i] - m_y[o]), tz = float(m_z[i] - m_z[o]);
    const float sx = float(m_x[j] - m_x[o]), sy = float(m_y[j] - m_y[o]), sz = float(m_z[j] - m_z[o]);
    return pointTerm(tx - sx, ty - sy, tz - sz, m_q[0][j], m_q[1][j], m_q[2][j], m_q[3][j], m_q[4][j], m_q[5][j],
                     m_spread2[j]);
}

double fs_MatrixFree::entry(size_t i, size_t j) const
{
    const rowBlock& rb = m_rows[m_pos[i] / rowsTogether];
    const size_t r = m_pos[i] % rowsTogether;
    const auto begin = rb.cols.begin() + ptrdiff_t(rb.start[r]), end = rb.cols.begin() + ptrdiff_t(rb.start[r + 1]);
    const auto at = std::lower_bound(begin, end, uint16_t(j));
    const double correction = at != end && *at == j ? double(rb.values[size_t(at - rb.cols.begin())]) : 0;
    return double(pointEntry(i, j)) + correction;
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
    // Gathered in the thread's scratch lists and kept at their exact size.
    thread_local std::vector<uint16_t> cols;
    thread_local std::vector<float> values;
    cols.clear();
    values.clear();
    rowBlock& rb = m_rows[block];
    const size_t first = block * rowsTogether, last = std::min(m_n, first + rowsTogether);
    rb.start.assign(1, 0);
    for (size_t k = first; k < last; ++k) {
        const size_t i = m_order[k];
        const fs_Vec at{m_x[i], m_y[i], m_z[i]};
        for (size_t j = 0; j < m_n; ++j) {
            const double dx = m_x[i] - m_x[j], dy = m_y[i] - m_y[j], dz = m_z[i] - m_z[j];
            if (j != i && !(dx * dx + dy * dy + dz * dz < near2[j]))
                continue;
            const double exact = fs_panelIntegral(panels[j], at) / area[j];
            const double correction = exact - double(pointEntry(i, j));
            // The panel itself is kept whatever its size: its point entry is 0.
            if (j == i || std::fabs(correction) > dropBelow * std::fabs(exact)) {
                cols.push_back(uint16_t(j));
                values.push_back(float(correction));
            }
        }
        rb.start.push_back(uint32_t(cols.size()));
    }
    rb.cols.assign(cols.begin(), cols.end());
    rb.values.assign(values.begin(), values.end());
}
void fs_MatrixFree::fillGroup(group& g) const
{
    const size_t s = g.sources.size();
    const auto side = static_cast<Eigen::Index>(s);
    Eigen::MatrixXd B(side, side);
    for (size_t a = 0; a < s; ++a)
        for (size_t c = 0; c < s; ++c)
            B(Eigen::Index(a), Eigen::Index(c)) = entry(g.sources[a], g.sources[c]);
    const Eigen::MatrixXd inv = B.partialPivLu().inverse();
    // Single precision: the preconditioner only steers the search; the
    // residual is always taken with the exact product.
    g.inverse.resize(g.rows * s);
    for (size_t r = 0; r < g.rows; ++r)
        for (size_t c = 0; c < s; ++c)
            g.inverse[r * s + c] = float(inv(Eigen::Index(r), Eigen::Index(c)));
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
        const pointSources s{sx.data(),     sy.data(),     sz.data(),     m_q[0].data(),
                             m_q[1].data(), m_q[2].data(), m_q[3].data(), m_q[4].data(),
                             m_q[5].data(), m_spread2.data(), x.data(), m_n,
                             rb.spreadSources.data(), rb.spreadSources.size()};
        products(tx, ty, tz, s, acc);
        for (size_t k = 0; k < rows; ++k) {
            double sum = acc[k];
            for (uint32_t e = rb.start[k]; e < rb.start[k + 1]; ++e)
                sum += double(rb.values[e]) * x[rb.cols[e]];
            y[m_order[first + k]] = sum;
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
    return n * (60 + 6 * n + 4 + 2 * n / double(rowsTogether) + 4.0 * double(groupSources) + 12 + 16);
}

bool fs_MatrixFree::wideVectors()
{
    return __builtin_cpu_supports("avx2");
}
