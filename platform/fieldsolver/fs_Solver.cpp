// Boundary elements for the capacitance of conductors in a uniform
// dielectric: constant charge on each flat panel, potential matched at each
// panel's centroid. The potential of a panel is integrated exactly near the
// point; far away the panel is a point charge. Small problems are solved
// densely (LU, or GCR over the matrix stored or its entries computed in
// each product, fs_MatrixFree); large ones by GCR, the product of the
// potential matrix with a charge vector taken by a treecode: an octree of
// panel centroids whose distant cells act through multipole moments up to
// the quadrupole, gathered into second-order local expansions of the
// target cells.
//
// Threads split the targets (rows); each row is summed by one thread in a
// fixed order, so results do not depend on the thread count.

#include "fs_MatrixFree.h"
#include "fs_NearGroups.h"
#include "fs_Parallel.h"
#include "fs_Problem.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <fstream>
#include <sys/mman.h>
#include <sys/resource.h>

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double eps0 = 8.8541878128e-12;

fs_Vec add(fs_Vec a, fs_Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
fs_Vec scale(fs_Vec a, double s) { return {a.x * s, a.y * s, a.z * s}; }

struct panelInfo {
    fs_Vec centroid;
    double area;
    double diam;
};

panelInfo info(const fs_Panel& p)
{
    // Centroid of a triangle fan from corner 0, weighted by area.
    fs_Vec c{0, 0, 0};
    double area = 0;
    for (int i = 1; i + 1 < p.corners; ++i) {
        double a = fs_norm(fs_fanCross(p, i)) / 2;
        c = add(c, scale(add(add(p.v[0], p.v[i]), p.v[i + 1]), a / 3));
        area += a;
    }
    double diam = 0;
    for (int i = 0; i < p.corners; ++i)
        for (int j = i + 1; j < p.corners; ++j)
            diam = std::max(diam, fs_norm(fs_sub(p.v[i], p.v[j])));
    return {scale(c, 1 / area), area, diam};
}

// Panels nearer than this many of their diameters are integrated exactly.
constexpr double nearFactor = fs_nearFactor;

// A panel's spread about its centroid: the traceless second moment of its
// area, 3 M - tr(M) I with M the mean of r r^T over the panel (xx yy zz xy
// xz yz). With it a panel's potential a few diameters away is the point
// charge's plus 1/2 r.Q.r / |r|^5, short of the exact value by terms in the
// fourth power of diameter over distance.
struct panelSpread {
    double q[6];
};

panelSpread spreadOf(const fs_Panel& p, const panelInfo& in)
{
    double m[6] = {0, 0, 0, 0, 0, 0};
    const fs_Vec a = fs_sub(p.v[0], in.centroid);
    for (int i = 1; i + 1 < p.corners; ++i) {
        const fs_Vec b = fs_sub(p.v[i], in.centroid), c = fs_sub(p.v[i + 1], in.centroid);
        const double area = fs_norm(fs_cross(fs_sub(b, a), fs_sub(c, a))) / 2;
        const fs_Vec s = add(add(a, b), c);
        // Over a triangle, the integral of r r^T is area / 12 times the sum
        // of its corners' r r^T and of s s^T, s the corners' sum.
        const double w = area / 12 / in.area;
        m[0] += w * (a.x * a.x + b.x * b.x + c.x * c.x + s.x * s.x);
        m[1] += w * (a.y * a.y + b.y * b.y + c.y * c.y + s.y * s.y);
        m[2] += w * (a.z * a.z + b.z * b.z + c.z * c.z + s.z * s.z);
        m[3] += w * (a.x * a.y + b.x * b.y + c.x * c.y + s.x * s.y);
        m[4] += w * (a.x * a.z + b.x * b.z + c.x * c.z + s.x * s.z);
        m[5] += w * (a.y * a.z + b.y * b.z + c.y * c.z + s.y * s.z);
    }
    const double tr = m[0] + m[1] + m[2];
    return {{3 * m[0] - tr, 3 * m[1] - tr, 3 * m[2] - tr, 3 * m[3], 3 * m[4], 3 * m[5]}};
}

// Column j of the dense matrix: the mean over panel j of 1/|r_i - r'| at
// each centroid r_i (x, y, z), exact within nearFactor diameters (and on
// itself), with the panel's spread up to twice that, a point charge beyond.
// The first loop takes every entry the cheap way and vectorises; the second
// puts the exact integrals in.
template <class T>
void denseColumn(const fs_Panel& p, const panelInfo& in, const panelSpread& sp, size_t j, const double* x,
                 const double* y, const double* z, size_t n, T* col)
{
    const fs_Vec c = in.centroid;
    const double reach = nearFactor * in.diam, near2 = reach * reach, spread2 = 4 * near2;
    for (size_t i = 0; i < n; ++i) {
        const double dx = x[i] - c.x, dy = y[i] - c.y, dz = z[i] - c.z;
        const double r2 = dx * dx + dy * dy + dz * dz;
        const double inv = 1 / std::sqrt(r2 > 0 ? r2 : 1);
        const double quad = sp.q[0] * dx * dx + sp.q[1] * dy * dy + sp.q[2] * dz * dz +
                            2 * (sp.q[3] * dx * dy + sp.q[4] * dx * dz + sp.q[5] * dy * dz);
        const double inv2 = inv * inv;
        col[i] = T(r2 >= spread2 ? inv : inv + 0.5 * quad * inv2 * inv2 * inv);
    }
    const fs_PanelFrame frame = fs_panelFrame(p);
    for (size_t i = 0; i < n; ++i) {
        const double dx = x[i] - c.x, dy = y[i] - c.y, dz = z[i] - c.z;
        if (i == j || dx * dx + dy * dy + dz * dz < near2)
            col[i] = T(fs_panelIntegral(frame, {x[i], y[i], z[i]}) / in.area);
    }
}

// An n by n matrix, column by column, on pages the kernel may make huge:
// the dense path's one large allocation, faulted in a few large pages
// rather than thousands of small ones.
template <class T>
class denseStore {
public:
    explicit denseStore(size_t n) : m_n(n), m_bytes(std::max<size_t>(n * n * sizeof(T), 1))
    {
        void* p = ::mmap(nullptr, m_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        ::madvise(p, m_bytes, MADV_HUGEPAGE);
        m_data = static_cast<T*>(p);
    }
    ~denseStore() { ::munmap(m_data, m_bytes); }
    denseStore(const denseStore&) = delete;
    denseStore& operator=(const denseStore&) = delete;

    Eigen::Map<Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>> matrix() const
    {
        return {m_data, Eigen::Index(m_n), Eigen::Index(m_n)};
    }
    T* column(size_t j) const { return m_data + j * m_n; }
    size_t size() const { return m_n; }

private:
    size_t m_n, m_bytes;
    T* m_data = nullptr;
};

// A group of nearby panels in the block preconditioner: its rows of the
// inverse of the exact interaction among `sources` (its own panels first,
// then its nearest others), row-major.
struct nearBlock {
    size_t rows = 0;
    std::vector<size_t> sources;
    std::vector<double> inverse;
};

// Keeps the block's rows of the inverse of P, the interaction among its
// sources.
void keepInverseRows(nearBlock& bl, const Eigen::MatrixXd& P)
{
    // Row r of the inverse is the solution of P^T y = e_r: one factoring
    // and a solution a kept row, not the whole inverse.
    const size_t s = bl.sources.size();
    const auto side = Eigen::Index(s), rows = Eigen::Index(bl.rows);
    const Eigen::MatrixXd inv = P.transpose().partialPivLu().solve(Eigen::MatrixXd::Identity(side, rows));
    bl.inverse.resize(bl.rows * s);
    for (size_t r = 0; r < bl.rows; ++r)
        for (size_t c = 0; c < s; ++c)
            bl.inverse[r * s + c] = inv(Eigen::Index(c), Eigen::Index(r));
}

class treecode {
public:
    // checkEntries(bytes) may refuse, by throwing, the entries' memory once
    // it is counted and before it is taken.
    treecode(const std::vector<fs_Panel>& panels, const fs_Options& o,
             const std::function<void(double bytes)>& checkEntries)
        : m_threads(o.threads), m_order(o.order)
    {
        size_t n = panels.size();
        m_info.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_info[i] = info(panels[i]);
        m_perm.resize(n);
        std::iota(m_perm.begin(), m_perm.end(), 0);
        m_maxDepth = o.depth > 0 ? o.depth : 64;
        m_nodes.reserve(2 * n / leafSize + 16);
        build(0, n, 0, -1);
        m_pos.resize(n);
        for (size_t k = 0; k < n; ++k)
            m_pos[m_perm[k]] = k;
        m_pc.resize(n);
        m_px.resize(n);
        m_py.resize(n);
        m_pz.resize(n);
        for (size_t k = 0; k < n; ++k) {
            m_pc[k] = m_info[m_perm[k]].centroid;
            m_px[k] = m_pc[k].x;
            m_py[k] = m_pc[k].y;
            m_pz[k] = m_pc[k].z;
        }
        buildInteractions();
        // The entries taken one by one, counted first: the lists are the
        // treecode's largest part and take no more than their size.
        m_entryStart.assign(n + 1, 0);
        m_spanStart.assign(n + 1, 0);
        fs_parallelFor(m_leaves.size(), m_threads, [&](size_t k) { collectEntries(panels, size_t(m_leaves[k]), false); });
        std::partial_sum(m_entryStart.begin(), m_entryStart.end(), m_entryStart.begin());
        std::partial_sum(m_spanStart.begin(), m_spanStart.end(), m_spanStart.begin());
        checkEntries(double(m_entryStart[n]) * sizeof(float) + double(m_spanStart[n]) * sizeof(sourceSpan));
        m_values.resize(m_entryStart[n]);
        m_spans.resize(m_spanStart[n]);
        fs_parallelFor(m_leaves.size(), m_threads, [&](size_t k) { collectEntries(panels, size_t(m_leaves[k]), true); });
        buildPreconditioner();
    }

    size_t size() const { return m_info.size(); }

    // z = M v: each group of nearby panels (a leaf, or a part of a crowded
    // one) takes its rows of the inverse of the exact interaction among
    // itself and its nearest neighbours.
    void precondition(const std::vector<double>& v, std::vector<double>& z) const
    {
        fs_applyNearBlocks(m_blocks, m_threads, v, z);
    }
    // y = P x, P the potential matrix without its 1/(4 pi eps) factor.
    // Cells far from a whole target cell add their field to the target
    // cell's local expansion, which its children inherit, shifted; each
    // target then takes its leaf's expansion and, one by one, the cells
    // near its leaf. Every sum runs over a fixed list in a fixed order.
    void apply(const std::vector<double>& x, std::vector<double>& y) const
    {
        size_t n = x.size();
        // Charges in tree order: a leaf's sources lie side by side.
        std::vector<double> xp(n);
        for (size_t k = 0; k < n; ++k)
            xp[k] = x[m_perm[k]];
        std::vector<moments> mom(m_nodes.size());
        fs_parallelFor(m_nodes.size(), m_threads, [&](size_t k) { mom[k] = momentsOf(m_nodes[k], xp); });
        std::vector<local> loc(m_nodes.size());
        for (const std::vector<int>& level : m_levels)
            fs_parallelFor(level.size(), m_threads, [&](size_t k) {
                const int b = level[k];
                const node& nd = m_nodes[size_t(b)];
                local l{};
                if (nd.parent >= 0)
                    l = shifted(loc[size_t(nd.parent)], fs_sub(nd.centre, m_nodes[size_t(nd.parent)].centre));
                for (size_t e = m_farStart[size_t(b)]; e < m_farStart[size_t(b) + 1]; ++e) {
                    const size_t a = size_t(m_farCells[e]);
                    addField(l, mom[a], fs_sub(nd.centre, mom[a].centre));
                }
                loc[size_t(b)] = l;
            });
        y.assign(n, 0.0);
        fs_parallelFor(m_leaves.size(), m_threads, [&](size_t k) {
            const size_t b = size_t(m_leaves[k]);
            for (size_t t = m_nodes[b].begin; t < m_nodes[b].end; ++t)
                y[m_perm[t]] = potentialAt(t, b, xp, mom, loc[b]);
        });
    }

private:
    static constexpr size_t leafSize = 16;
    struct node {
        size_t begin, end;
        fs_Vec centre;
        double radius;      // reach of its panels from the centre
        double maxDiam;     // largest panel
        double farDistance; // distance beyond which the node is far
        double far2;        // its square
        double targets;     // reach of its centroids (the points matched) from the centre
        int parent;
        int depth;
        int child[8];
        int children;
    };
    // A cell's moments about its centre, with the centre and the far
    // distance's square beside them: the product reads these for cells all
    // over the tree, one cache line pair a cell.
    struct moments {
        fs_Vec centre;
        double far2;
        double q;
        fs_Vec d;
        double t[6]; // xx yy zz xy xz yz of sum q (3 r r - r.r I)
    };
    // A target's sources taken one by one come whole cells at a time, and
    // a cell's panels lie side by side in the tree order: each run of them
    // is kept as its first position and length, and the entries themselves
    // (the exact integral near the target, else the point charge's value)
    // as bare values in the runs' order. The lists are the treecode's
    // largest part and are read whole by every product (stored, they cost a
    // fraction of the square roots they replace): this takes little more
    // than four bytes an entry, and single precision leaves an entry a few
    // parts in 1e8 off, far below any tolerance asked.
    struct sourceSpan {
        uint32_t begin;
        uint32_t count;
    };
    // Rows permBegin .. permBegin + rows of the permuted panels.
    struct block : nearBlock {
        size_t permBegin = 0;
    };
    // A target cell's local expansion: the potential of the cells far from
    // it, to second order about its centre (value, gradient, Hessian xx yy
    // zz xy xz yz).
    struct local {
        double v;
        fs_Vec g;
        double h[6];
    };
    static constexpr size_t groupSize = 24;
    static constexpr size_t blockSize = 64;
    // A source cell acts on a target cell through the target's expansion
    // when the two cells' centroid reaches together are within this share
    // of the distance between their centres: the errors of the moments and
    // of the expansion together then stay below the moments' alone at the
    // far distance (checked against the whole matrix on buses of 5 and 20
    // bars).
    static constexpr double expansionRatio = 0.5;

    // Whether source a acts on every target of b through b's expansion:
    // every target of b lies beyond a's far distance (so none of a's panels
    // needs its exact integral), and the reaches are small beside the
    // distance.
    bool separated(const node& a, const node& b) const
    {
        const double d = fs_norm(fs_sub(a.centre, b.centre));
        return d - b.targets > a.farDistance && a.targets + b.targets < expansionRatio * d;
    }

    // The lists of the product, top down: a candidate source cell either
    // acts through the target cell's expansion, or (two leaves) is taken by
    // each target apart, or is split (the larger of the two, the source
    // when sizes tie), or waits for the target's children.
    void buildInteractions()
    {
        std::vector<std::vector<int>> farCells(m_nodes.size()), nearCells(m_nodes.size());
        std::vector<std::pair<int, std::vector<int>>> work{{0, {0}}};
        while (!work.empty()) {
            auto [b, cand] = std::move(work.back());
            work.pop_back();
            const node& B = m_nodes[size_t(b)];
            std::vector<int> deferred;
            for (size_t k = 0; k < cand.size(); ++k) {
                const node& A = m_nodes[size_t(cand[k])];
                if (separated(A, B))
                    farCells[size_t(b)].push_back(cand[k]);
                else if (A.children == 0 && B.children == 0)
                    nearCells[size_t(b)].push_back(cand[k]);
                else if (A.children != 0 && (B.children == 0 || A.radius >= B.radius))
                    cand.insert(cand.end(), A.child, A.child + A.children);
                else
                    deferred.push_back(cand[k]);
            }
            for (int c = 0; c < B.children; ++c)
                work.push_back({B.child[c], deferred});
            // In tree order: cells near in the tree lie near in memory.
            std::sort(farCells[size_t(b)].begin(), farCells[size_t(b)].end());
            std::sort(nearCells[size_t(b)].begin(), nearCells[size_t(b)].end());
        }
        auto flatten = [&](const std::vector<std::vector<int>>& lists, std::vector<size_t>& start,
                           std::vector<int>& all) {
            start.assign(1, 0);
            for (const auto& l : lists) {
                all.insert(all.end(), l.begin(), l.end());
                start.push_back(all.size());
            }
        };
        flatten(farCells, m_farStart, m_farCells);
        flatten(nearCells, m_nearStart, m_nearCells);
        for (size_t b = 0; b < m_nodes.size(); ++b) {
            const size_t d = size_t(m_nodes[b].depth);
            if (m_levels.size() <= d)
                m_levels.resize(d + 1);
            m_levels[d].push_back(int(b));
            if (m_nodes[b].children == 0)
                m_leaves.push_back(int(b));
        }
    }

    // The expansion l moved to a point y from its centre (exact for the
    // second-order polynomial it is).
    static double valueAt(const local& l, fs_Vec y)
    {
        const double quad = l.h[0] * y.x * y.x + l.h[1] * y.y * y.y + l.h[2] * y.z * y.z +
                            2 * (l.h[3] * y.x * y.y + l.h[4] * y.x * y.z + l.h[5] * y.y * y.z);
        return l.v + fs_dot(l.g, y) + 0.5 * quad;
    }
    static local shifted(const local& l, fs_Vec y)
    {
        local s = l;
        s.v = valueAt(l, y);
        s.g.x += l.h[0] * y.x + l.h[3] * y.y + l.h[4] * y.z;
        s.g.y += l.h[3] * y.x + l.h[1] * y.y + l.h[5] * y.z;
        s.g.z += l.h[4] * y.x + l.h[5] * y.y + l.h[2] * y.z;
        return s;
    }

    // Adds to l the potential of moments m, the target centre at R from
    // the source centre: q/R + d.R/R^3 + 1/2 R.T.R/R^5 with its gradient and
    // Hessian in R.
    static void addField(local& l, const moments& m, fs_Vec R)
    {
        const double s = 1 / std::sqrt(fs_dot(R, R)), s2 = s * s;
        const double s3 = s * s2, s5 = s3 * s2, s7 = s5 * s2, s9 = s7 * s2;
        const fs_Vec tr{m.t[0] * R.x + m.t[3] * R.y + m.t[4] * R.z, m.t[3] * R.x + m.t[1] * R.y + m.t[5] * R.z,
                        m.t[4] * R.x + m.t[5] * R.y + m.t[2] * R.z};
        const double dr = fs_dot(m.d, R), rtr = fs_dot(tr, R);
        l.v += m.q * s + dr * s3 + 0.5 * rtr * s5;
        // The gradient is cd R + d/R^3 + T R/R^5, the Hessian
        // crr R R^T + cd I + u R^T + R u^T + T/R^5.
        const double cd = -m.q * s3 - 3 * dr * s5 - 2.5 * rtr * s7;
        const double crr = 3 * m.q * s5 + 15 * dr * s7 + 17.5 * rtr * s9;
        const fs_Vec u = add(scale(m.d, -3 * s5), scale(tr, -5 * s7));
        l.g = add(l.g, add(add(scale(R, cd), scale(m.d, s3)), scale(tr, s5)));
        l.h[0] += crr * R.x * R.x + cd + 2 * u.x * R.x + m.t[0] * s5;
        l.h[1] += crr * R.y * R.y + cd + 2 * u.y * R.y + m.t[1] * s5;
        l.h[2] += crr * R.z * R.z + cd + 2 * u.z * R.z + m.t[2] * s5;
        l.h[3] += crr * R.x * R.y + u.x * R.y + u.y * R.x + m.t[3] * s5;
        l.h[4] += crr * R.x * R.z + u.x * R.z + u.z * R.x + m.t[4] * s5;
        l.h[5] += crr * R.y * R.z + u.y * R.z + u.z * R.y + m.t[5] * s5;
    }

    void buildPreconditioner()
    {
        for (const node& nd : m_nodes) {
            if (nd.children != 0)
                continue;
            for (size_t b = nd.begin; b < nd.end; b += groupSize) {
                block bl;
                bl.permBegin = b;
                bl.rows = std::min(groupSize, nd.end - b);
                m_blocks.push_back(std::move(bl));
            }
        }
        fs_parallelFor(m_blocks.size(), m_threads, [&](size_t k) { fillBlock(m_blocks[k]); });
    }

    void fillBlock(block& bl) const
    {
        fs_Vec centre{0, 0, 0};
        for (size_t r = 0; r < bl.rows; ++r) {
            size_t i = m_perm[bl.permBegin + r];
            bl.sources.push_back(i);
            centre = add(centre, m_info[i].centroid);
        }
        centre = scale(centre, 1.0 / double(bl.rows));
        // The nearest of the group's sources fill the block (distinct
        // panels by distance, then number). The rows share most of their
        // sources: each is taken once, marked in the thread's own list.
        thread_local std::vector<size_t> mark;
        thread_local size_t stamp = 0;
        if (mark.size() != size()) {
            mark.assign(size(), 0);
            stamp = 0;
        }
        ++stamp;
        std::vector<std::pair<double, size_t>> others;
        for (size_t t = bl.permBegin; t < bl.permBegin + bl.rows; ++t)
            for (size_t sp = m_spanStart[t]; sp < m_spanStart[t + 1]; ++sp)
                for (size_t pos = m_spans[sp].begin; pos < m_spans[sp].begin + m_spans[sp].count; ++pos)
                    if (mark[pos] != stamp) {
                        mark[pos] = stamp;
                        others.push_back({fs_norm(fs_sub(m_pc[pos], centre)), m_perm[pos]});
                    }
        // The group's own panels may be among them and are skipped.
        const size_t wanted = std::min(others.size(), blockSize + bl.rows);
        std::partial_sort(others.begin(), others.begin() + ptrdiff_t(wanted), others.end());
        for (size_t k = 0; k < wanted; ++k) {
            if (bl.sources.size() >= std::max(blockSize, bl.rows))
                break;
            const size_t id = others[k].second;
            if (std::find(bl.sources.begin(), bl.sources.begin() + ptrdiff_t(bl.rows), id) ==
                bl.sources.begin() + ptrdiff_t(bl.rows))
                bl.sources.push_back(id);
        }
        const size_t s = bl.sources.size();
        const auto side = static_cast<Eigen::Index>(s);
        Eigen::MatrixXd P(side, side);
        // Each row's runs are in tree order: the block's columns in that
        // order meet them in one pass; a source in none of them is a point
        // charge.
        std::vector<std::pair<size_t, size_t>> cols(s);
        for (size_t c = 0; c < s; ++c)
            cols[c] = {m_pos[bl.sources[c]], c};
        std::sort(cols.begin(), cols.end());
        for (size_t a = 0; a < s; ++a) {
            const size_t i = bl.sources[a], t = m_pos[i];
            size_t sp = m_spanStart[t], value = m_entryStart[t];
            const size_t end = m_spanStart[t + 1];
            for (const auto& [pos, c] : cols) {
                while (sp < end && m_spans[sp].begin + m_spans[sp].count <= pos)
                    value += m_spans[sp++].count;
                P(Eigen::Index(a), Eigen::Index(c)) = sp < end && m_spans[sp].begin <= pos
                                                          ? double(m_values[value + pos - m_spans[sp].begin])
                                                          : pointValue(m_info[i].centroid, pos);
            }
        }
        keepInverseRows(bl, P);
    }

    int build(size_t begin, size_t end, int depth, int parent)
    {
        fs_Vec lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (size_t k = begin; k < end; ++k) {
            fs_Vec c = m_info[m_perm[k]].centroid;
            lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
            hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
        }
        node nd{begin, end, scale(add(lo, hi), 0.5), 0, 0, 0, 0, 0, parent, depth, {}, 0};
        for (size_t k = begin; k < end; ++k) {
            const panelInfo& p = m_info[m_perm[k]];
            const double d = fs_norm(fs_sub(p.centroid, nd.centre));
            nd.radius = std::max(nd.radius, d + p.diam / 2);
            nd.targets = std::max(nd.targets, d);
            nd.maxDiam = std::max(nd.maxDiam, p.diam);
        }
        // Far: more than twice its reach away, and its panels more than
        // nearFactor of their diameters.
        nd.farDistance = std::max(2 * nd.radius, nd.radius + nearFactor * nd.maxDiam);
        nd.far2 = nd.farDistance * nd.farDistance;
        int self = int(m_nodes.size());
        m_nodes.push_back(nd);
        if (end - begin <= leafSize || depth >= m_maxDepth)
            return self;
        // Split at the centre into octants, keeping the order stable.
        std::vector<size_t> part[8];
        for (size_t k = begin; k < end; ++k) {
            fs_Vec c = m_info[m_perm[k]].centroid;
            int o = (c.x > nd.centre.x) | ((c.y > nd.centre.y) << 1) | ((c.z > nd.centre.z) << 2);
            part[o].push_back(m_perm[k]);
        }
        int used = 0;
        for (auto& p : part)
            used += !p.empty();
        if (used < 2)
            return self; // coincident centroids: a leaf
        size_t k = begin;
        int children = 0;
        int child[8];
        for (auto& p : part) {
            if (p.empty())
                continue;
            size_t b = k;
            for (size_t id : p)
                m_perm[k++] = id;
            child[children++] = build(b, k, depth + 1, self);
        }
        std::copy(child, child + children, m_nodes[size_t(self)].child);
        m_nodes[size_t(self)].children = children;
        return self;
    }

    // The potential at `at` of a unit point charge at tree position k; 0
    // at its own place. The product sums these over whole leaves and adds
    // the near entries' corrections apart.
    double pointValue(fs_Vec at, size_t k) const
    {
        const double dx = at.x - m_px[k], dy = at.y - m_py[k], dz = at.z - m_pz[k];
        const double r2 = dx * dx + dy * dy + dz * dz;
        return r2 > 0 ? 1 / std::sqrt(r2) : 0;
    }

    bool far(const node& nd, fs_Vec at) const
    {
        const fs_Vec r = fs_sub(at, nd.centre);
        return fs_dot(r, r) > nd.far2;
    }

    // Counts (fill false) or writes the entries and runs of the targets of
    // leaf b: the panels of each cell near the leaf that is not far from the
    // target. The leaf's near cells are in tree order, and a leaf's number
    // follows its panels' (the tree is numbered depth first), so the runs
    // come in order of position; touching ones join.
    void collectEntries(const std::vector<fs_Panel>& panels, size_t b, bool fill)
    {
        const node& leaf = m_nodes[b];
        for (size_t t = leaf.begin; t < leaf.end; ++t) {
            const fs_Vec at = m_pc[t];
            size_t count = 0, runs = 0, runEnd = SIZE_MAX;
            sourceSpan* run = fill ? m_spans.data() + m_spanStart[t] : nullptr;
            for (size_t c = m_nearStart[b]; c < m_nearStart[b + 1]; ++c) {
                const node& nd = m_nodes[size_t(m_nearCells[c])];
                if (far(nd, at))
                    continue;
                if (nd.begin != runEnd) {
                    ++runs;
                    if (fill)
                        *run++ = {uint32_t(nd.begin), 0};
                }
                runEnd = nd.end;
                count += nd.end - nd.begin;
                if (fill)
                    run[-1].count += uint32_t(nd.end - nd.begin);
            }
            if (!fill) {
                m_entryStart[t + 1] = count;
                m_spanStart[t + 1] = runs;
            }
        }
        if (!fill)
            return;
        // The entries cell by cell and source by source, so that a source's
        // frame is set up once for all the leaf's targets that take its
        // exact integral; each target's list follows the cells in the order
        // of its runs.
        thread_local std::vector<float*> value;
        thread_local std::vector<size_t> taking;
        value.resize(leaf.end - leaf.begin);
        for (size_t t = leaf.begin; t < leaf.end; ++t)
            value[t - leaf.begin] = m_values.data() + m_entryStart[t];
        fs_PanelFrame frame;
        for (size_t c = m_nearStart[b]; c < m_nearStart[b + 1]; ++c) {
            const node& nd = m_nodes[size_t(m_nearCells[c])];
            taking.clear();
            for (size_t t = leaf.begin; t < leaf.end; ++t)
                if (!far(nd, m_pc[t]))
                    taking.push_back(t);
            for (size_t k = nd.begin; k < nd.end; ++k) {
                const size_t j = m_perm[k];
                const panelInfo& p = m_info[j];
                bool framed = false;
                for (size_t t : taking) {
                    const fs_Vec at = m_pc[t];
                    const bool exact = j == m_perm[t] || fs_norm(fs_sub(at, p.centroid)) < nearFactor * p.diam;
                    if (exact && !framed) {
                        frame = fs_panelFrame(panels[j]);
                        framed = true;
                    }
                    value[t - leaf.begin][k - nd.begin] =
                        float(exact ? fs_panelIntegral(frame, at) / p.area : pointValue(at, k));
                }
            }
            for (size_t t : taking)
                value[t - leaf.begin] += nd.end - nd.begin;
        }
    }

    moments momentsOf(const node& nd, const std::vector<double>& x) const
    {
        moments m{};
        m.centre = nd.centre;
        m.far2 = nd.far2;
        for (size_t k = nd.begin; k < nd.end; ++k) {
            double q = x[k];
            fs_Vec r = fs_sub(m_pc[k], nd.centre);
            double rr = fs_dot(r, r);
            m.q += q;
            m.d = add(m.d, scale(r, q));
            m.t[0] += q * (3 * r.x * r.x - rr);
            m.t[1] += q * (3 * r.y * r.y - rr);
            m.t[2] += q * (3 * r.z * r.z - rr);
            m.t[3] += q * 3 * r.x * r.y;
            m.t[4] += q * 3 * r.x * r.z;
            m.t[5] += q * 3 * r.y * r.z;
        }
        // Lower orders drop the higher moments.
        if (m_order < 1)
            m.d = {0, 0, 0};
        if (m_order < 2)
            std::fill(m.t, m.t + 6, 0.0);
        return m;
    }

    // The potential at the target in tree position t of leaf b: the leaf's
    // expansion, then each cell near the leaf through its moments where it
    // is far from this target, else panel by panel.
    double potentialAt(size_t t, size_t b, const std::vector<double>& x, const std::vector<moments>& mom,
                       const local& expansion) const
    {
        const fs_Vec at = m_pc[t];
        double farSum = valueAt(expansion, fs_sub(at, m_nodes[b].centre));
        for (size_t c = m_nearStart[b]; c < m_nearStart[b + 1]; ++c) {
            const moments& m = mom[size_t(m_nearCells[c])];
            const fs_Vec r = fs_sub(at, m.centre);
            const double r2 = fs_dot(r, r);
            if (r2 <= m.far2)
                continue; // its panels are among the entries
            const double inv = 1 / std::sqrt(r2), inv2 = inv * inv;
            const double quad = m.t[0] * r.x * r.x + m.t[1] * r.y * r.y + m.t[2] * r.z * r.z +
                                2 * (m.t[3] * r.x * r.y + m.t[4] * r.x * r.z + m.t[5] * r.y * r.z);
            farSum += inv * (m.q + inv2 * (fs_dot(m.d, r) + 0.5 * quad * inv2));
        }
        // The sources taken one by one, from their stored entries, run by
        // run.
        double sum[4] = {0, 0, 0, 0};
        const float* v = m_values.data() + m_entryStart[t];
        for (size_t sp = m_spanStart[t]; sp < m_spanStart[t + 1]; ++sp) {
            const double* xs = x.data() + m_spans[sp].begin;
            const size_t count = m_spans[sp].count;
            size_t k = 0;
            for (; k + 4 <= count; k += 4)
                for (size_t l = 0; l < 4; ++l)
                    sum[l] += double(v[k + l]) * xs[k + l];
            for (; k < count; ++k)
                sum[0] += double(v[k]) * xs[k];
            v += count;
        }
        return farSum + ((sum[0] + sum[1]) + (sum[2] + sum[3]));
    }

    int m_threads;
    int m_order;
    int m_maxDepth = 64;
    std::vector<panelInfo> m_info;
    std::vector<size_t> m_perm, m_pos;
    std::vector<fs_Vec> m_pc; // centroids in tree order
    std::vector<double> m_px, m_py, m_pz; // the same, one array a coordinate
    std::vector<node> m_nodes;
    // Per target in tree order, its entries and its runs of sources
    // (offsets into m_values and m_spans).
    std::vector<size_t> m_entryStart, m_spanStart;
    std::vector<float> m_values;
    std::vector<sourceSpan> m_spans;
    std::vector<block> m_blocks;
    // Per target cell, the source cells acting through its expansion and
    // (leaves only) those its targets take one by one, as offsets into the
    // lists; the cells by depth, and the leaves.
    std::vector<size_t> m_farStart, m_nearStart;
    std::vector<int> m_farCells, m_nearCells;
    std::vector<std::vector<int>> m_levels;
    std::vector<int> m_leaves;
};

// The dense matrix as the iterative solution's operator: products straight
// from the stored entries, and the same kind of preconditioner as the
// treecode's (each group of nearby panels takes its rows of the inverse of
// the exact interaction among itself and its nearest panels). Cheaper than
// the LU when the conductors need fewer products than a third of the panels.
class denseOperator {
public:
    denseOperator(const denseStore<float>& P, const std::vector<panelInfo>& inf, int threads)
        : m_P(P), m_threads(threads)
    {
        const size_t n = inf.size();
        std::vector<double> x(n), y(n), z(n);
        for (size_t i = 0; i < n; ++i) {
            x[i] = inf[i].centroid.x;
            y[i] = inf[i].centroid.y;
            z[i] = inf[i].centroid.z;
        }
        for (fs_NearGroup& near : fs_nearGroups(fs_mortonOrder(x, y, z), x, y, z, groupSize, blockSize, m_threads)) {
            nearBlock g;
            g.rows = near.rows;
            g.sources.assign(near.sources.begin(), near.sources.end());
            m_groups.push_back(std::move(g));
        }
        fs_parallelFor(m_groups.size(), m_threads, [&](size_t k) { fill(m_groups[k]); });
    }

    size_t size() const { return m_P.size(); }

    void precondition(const std::vector<double>& v, std::vector<double>& z) const
    {
        fs_applyNearBlocks(m_groups, m_threads, v, z);
    }

    // y = P x, each row summed over the columns in order whatever the
    // threads' share of rows.
    void apply(const std::vector<double>& x, std::vector<double>& y) const
    {
        const size_t n = x.size();
        y.assign(n, 0.0);
        const size_t chunk = 256;
        fs_parallelFor((n + chunk - 1) / chunk, m_threads, [&](size_t part) {
            const size_t r0 = part * chunk, r1 = std::min(n, r0 + chunk);
            double* out = y.data() + r0;
            const size_t rows = r1 - r0;
            size_t j = 0;
            // Four columns a pass: a quarter of the loads and stores of out.
            for (; j + 4 <= n; j += 4) {
                const float *c0 = m_P.column(j) + r0, *c1 = m_P.column(j + 1) + r0, *c2 = m_P.column(j + 2) + r0,
                            *c3 = m_P.column(j + 3) + r0;
                const double x0 = x[j], x1 = x[j + 1], x2 = x[j + 2], x3 = x[j + 3];
                for (size_t i = 0; i < rows; ++i)
                    out[i] += (double(c0[i]) * x0 + double(c1[i]) * x1) + (double(c2[i]) * x2 + double(c3[i]) * x3);
            }
            for (; j < n; ++j) {
                const float* col = m_P.column(j) + r0;
                const double xj = x[j];
                for (size_t i = 0; i < rows; ++i)
                    out[i] += double(col[i]) * xj;
            }
        });
    }

private:
    static constexpr size_t groupSize = 24;
    static constexpr size_t blockSize = 64;

    void fill(nearBlock& g) const
    {
        const size_t s = g.sources.size();
        const auto side = static_cast<Eigen::Index>(s);
        Eigen::MatrixXd B(side, side);
        for (size_t c = 0; c < s; ++c)
            for (size_t a = 0; a < s; ++a)
                B(Eigen::Index(a), Eigen::Index(c)) = m_P.column(g.sources[c])[g.sources[a]];
        keepInverseRows(g, B);
    }

    const denseStore<float>& m_P;
    int m_threads;
    std::vector<nearBlock> m_groups;
};

fs_Error singularSystem()
{
    return fs_Error("the panels give a singular system (overlapping or coincident panels?)");
}

// In eight running sums, each over every eighth term: one sum would wait
// for each addition before the next (the compiler may not reorder them),
// and the orthogonalisations take a product against every kept direction.
template <class T>
double dotv(const std::vector<T>& a, const std::vector<double>& c)
{
    constexpr size_t lanes = 8;
    double part[lanes] = {};
    const size_t n = a.size(), whole = n - n % lanes;
    for (size_t i = 0; i < whole; i += lanes)
        for (size_t l = 0; l < lanes; ++l)
            part[l] += double(a[i + l]) * c[i + l];
    for (size_t i = whole; i < n; ++i)
        part[i - whole] += double(a[i]) * c[i];
    return ((part[0] + part[1]) + (part[2] + part[3])) + ((part[4] + part[5]) + (part[6] + part[7]));
}

// Search directions shared by the conductors' solutions. Every conductor
// solves with the same matrix, so the directions one solution found (kept
// with their products, orthonormal in the products) already hold most of
// the next one: each right-hand side is first projected on them. The first
// `keep` directions stay for later conductors; those found beyond them are
// dropped again after `window` more (a restart), to bound the memory.
//
// Kept in single precision: half the memory (most of the iterations' over
// the whole matrix) and of the reading in each orthogonalisation. A solution
// steps along a direction in double precision when it finds it; later ones
// step along the rounded direction and its rounded product, which leaves
// their updated residual a few parts in 1e7 of the right-hand side from
// the true one, far below the tolerances the iterations are used for.
struct directionStore {
    // Beyond the kept directions, a solution restarts after this many.
    static constexpr size_t restart = 40;
    std::vector<std::vector<float>> p, ap; // directions and their products
    std::vector<std::vector<double>> sums;  // each direction summed per conductor
    size_t keep = 0, window = restart;

    void trim(size_t to)
    {
        if (p.size() > to) {
            p.resize(to);
            ap.resize(to);
            sums.resize(to);
        }
    }
};

// Sums v per conductor.
void perConductor(const std::vector<double>& v, const std::vector<int>& cond, std::vector<double>& out)
{
    std::fill(out.begin(), out.end(), 0.0);
    for (size_t i = 0; i < v.size(); ++i)
        out[size_t(cond[i])] += v[i];
}

// Decides from a column's charges per conductor and their estimated errors
// whether its solution is good enough.
using columnCheck = std::function<bool(const std::vector<double>& charges, const std::vector<double>& errors)>;

// GCR with the block preconditioner on the right, from x (empty: zero), on
// the shared directions. The estimated error of the charges is the
// preconditioned residual: it is the next search direction, so checking it
// costs nothing extra. Goes on until the residual is within tol of |b| and
// good() holds; past that, a run that stops gaining ends quietly (returns
// false: the caller then takes what the solution has reached).
//
// The column's state is x and its residual r = b - P x, updated as x is
// (in double precision the updated residual stays within rounding of the
// true one); a column taken further later starts where it stopped, and
// first gains what the directions found since then hold for it. e is the
// estimated error per conductor when it returns.
template <class Operator>
bool gcr(const Operator& op, directionStore& store, double bnorm, std::vector<double>& x, std::vector<double>& r,
         std::vector<double>& e, const std::vector<int>& cond, size_t nc, double tol, const columnCheck& good,
         int& iterations)
{
    const size_t n = r.size();
    const int maxIter = 2000;
    std::vector<double> w(n), z(n), q(nc), zs(nc);
    e.assign(nc, 0.0);
    if (bnorm == 0)
        return true;
    perConductor(x, cond, q);
    for (size_t j = 0; j < store.p.size(); ++j) {
        double a = dotv(store.ap[j], r);
        for (size_t i = 0; i < n; ++i) {
            x[i] += a * store.p[j][i];
            r[i] -= a * store.ap[j][i];
        }
        for (size_t c = 0; c < nc; ++c)
            q[c] += a * store.sums[j][c];
    }
    std::vector<double> history; // relative residual per iteration
    for (int iter = 0;; ++iter) {
        const double rel = std::sqrt(dotv(r, r)) / bnorm;
        history.push_back(rel);
        op.precondition(r, z);
        perConductor(z, cond, e);
        if (rel <= tol) {
            if (rel <= 1e-13 || good(q, e))
                break;
            const size_t back = 20;
            if (history.size() > back && rel > 0.5 * history[history.size() - 1 - back]) {
                store.trim(store.keep);
                return false;
            }
        } else if (iter >= maxIter) {
            throw fs_Error("the iterative solution did not reach the tolerance in " + std::to_string(maxIter) +
                           " iterations");
        }
        op.apply(z, w);
        ++iterations;
        for (size_t j = 0; j < store.p.size(); ++j) {
            double h = dotv(store.ap[j], w);
            for (size_t i = 0; i < n; ++i) {
                w[i] -= h * store.ap[j][i];
                z[i] -= h * store.p[j][i];
            }
        }
        const double norm = std::sqrt(dotv(w, w));
        // Coincident panels make a preconditioner block singular: its
        // inverse, and with it the search direction, is not finite.
        if (!std::isfinite(norm))
            throw singularSystem();
        if (!(norm > 1e-14 * bnorm)) {
            store.trim(store.keep);
            return false;
        }
        for (size_t i = 0; i < n; ++i) {
            w[i] /= norm;
            z[i] /= norm;
        }
        perConductor(z, cond, zs);
        const double a = dotv(w, r);
        for (size_t i = 0; i < n; ++i) {
            x[i] += a * z[i];
            r[i] -= a * w[i];
        }
        for (size_t c = 0; c < nc; ++c)
            q[c] += a * zs[c];
        store.p.emplace_back(z.begin(), z.end());
        store.ap.emplace_back(w.begin(), w.end());
        store.sums.push_back(zs);
        if (store.p.size() >= store.keep + store.window)
            store.trim(store.keep);
    }
    store.trim(store.keep);
    return true;
}

} // namespace

fs_PanelFrame fs_panelFrame(const fs_Panel& p)
{
    fs_PanelFrame f;
    f.corners = p.corners;
    std::copy(p.v, p.v + 4, f.v);
    fs_Vec n{0, 0, 0};
    for (int i = 1; i + 1 < p.corners; ++i) {
        f.fan[i - 1] = fs_fanCross(p, i);
        n = add(n, f.fan[i - 1]);
    }
    f.n = scale(n, 1 / fs_norm(n));
    for (int i = 0; i < p.corners; ++i) {
        const fs_Vec e = fs_sub(p.v[(i + 1) % p.corners], p.v[i]);
        f.len[i] = fs_norm(e);
        if (f.len[i] == 0)
            continue;
        f.l[i] = scale(e, 1 / f.len[i]);
        f.u[i] = fs_cross(f.l[i], f.n);
    }
    return f;
}

double fs_panelIntegral(const fs_PanelFrame& f, fs_Vec r)
{
    // Wilton's formula: a log term for the in-plane distance to each edge,
    // less the height times the solid angle the panel subtends at r.
    const double d = fs_dot(fs_sub(r, f.v[0]), f.n);
    const double ad = std::fabs(d);
    const fs_Vec rho = fs_sub(r, scale(f.n, d));
    // An edge's end lies at l along it and r0 from its line (in the plane
    // and across it), so its distance from r is that of the corner, which
    // two edges share.
    double corner[4];
    for (int i = 0; i < f.corners; ++i)
        corner[i] = fs_norm(fs_sub(f.v[i], r));
    double sumLog = 0;
    for (int i = 0; i < f.corners; ++i) {
        if (f.len[i] == 0)
            continue;
        const int next = (i + 1) % f.corners;
        const fs_Vec a = fs_sub(f.v[i], rho);
        const double t0 = fs_dot(a, f.u[i]);
        const double lm = fs_dot(a, f.l[i]), lp = fs_dot(fs_sub(f.v[next], rho), f.l[i]);
        const double r0sq = t0 * t0 + d * d;
        const double rm = corner[i], rp = corner[next];
        if (std::fabs(t0) > 1e-14 * f.len[i]) {
            // ln((rp + lp) / (rm + lm)), in a form without cancellation:
            // (R + l)(R - l) = r0^2 turns a sum that cancels into a difference.
            double lg;
            if (lm >= 0)
                lg = std::log((rp + lp) / (rm + lm));
            else if (lp <= 0)
                lg = std::log((rm - lm) / (rp - lp));
            else
                lg = std::log((rp + lp) * (rm - lm) / r0sq);
            sumLog += t0 * lg;
        }
    }
    if (ad == 0)
        return sumLog;
    // The solid angle of the fan of triangles from the first corner: each
    // triangle's half angle is the argument of D + i N (Van Oosterom and
    // Strackee), with N its triple product taken over its edges from the
    // first corner (no cancellation of the distances). The half angles add
    // as the arguments of a product; the whole, at most pi, needs one arc
    // tangent.
    const fs_Vec a = fs_sub(f.v[0], r);
    double re = 1, im = 0;
    for (int i = 1; i + 1 < f.corners; ++i) {
        const fs_Vec b = fs_sub(f.v[i], r), c = fs_sub(f.v[i + 1], r);
        const double abc = corner[0] * corner[i] * corner[i + 1];
        double N = fs_dot(a, f.fan[i - 1]);
        double D = abc + fs_dot(a, b) * corner[i + 1] + fs_dot(a, c) * corner[i] + fs_dot(b, c) * corner[0];
        // Both over the product of the distances (then at most 1 and 4):
        // the argument is the same, and the product of two triangles' stays
        // far from underflow and overflow whatever the panel's scale.
        if (abc > 0) {
            N /= abc;
            D /= abc;
        }
        const double next = re * D - im * N;
        im = re * N + im * D;
        re = next;
    }
    return sumLog - ad * 2 * std::fabs(std::atan2(im, re));
}

double fs_panelIntegral(const fs_Panel& p, fs_Vec r)
{
    return fs_panelIntegral(fs_panelFrame(p), r);
}

fs_PanelShape fs_panelShape(const fs_Panel& p)
{
    const panelInfo in = info(p);
    const panelSpread sp = spreadOf(p, in);
    fs_PanelShape s;
    s.centroid = in.centroid;
    s.area = in.area;
    s.diam = in.diam;
    std::copy(sp.q, sp.q + 6, s.spread);
    return s;
}

namespace {

// Relative time of the two methods in floating-point operations: the dense
// fill and LU against the treecode's set-up and its products, about twenty
// a conductor at the accuracy asked, each worth some 6e4 operations a panel
// (timed on wires over a substrate at 1e3 and 3e3 panels, one thread).
bool denseIsCheaper(size_t n, size_t nc)
{
    double nn = double(n);
    double dense = nn * nn * nn / 3 + 60 * nn * nn;
    double accelerated = nn * (1e5 + double(nc) * 1.2e6);
    return dense < accelerated;
}

// Estimated seconds of the two solutions over the whole matrix on one
// thread, fitted to timings of buses, crossing bars and stacked plates of 2
// to 50 conductors at 300 to 5,600 panels (bench/solvers_bench.cpp): the
// LU's within a third of the time taken, the iterations' within a third on
// buses and crossings and up to half under on plates, whose close faces
// take more exact corrections. Over those cases the choice they make takes
// about 1% more time in all than the faster method each time; its worst is
// a bus of 50 conductors on 2,100 panels, where the LU takes 1.4 times the
// iterations' time.
//
// The LU: the exact integrals near each panel, the fill (some 25 ns an
// entry) and the factorisation (a third of n^3 multiply-adds); the
// solution of the conductors' right-hand sides is small beside them.
double luSeconds(size_t panels)
{
    const double n = double(panels);
    return 4.2e-11 * n * n * n + 2.5e-8 * n * n + 4.3e-5 * n;
}

// The iterations: the operator's set-up (near groups, exact corrections,
// preconditioner: some 40 us a panel), then each product's n^2 entries
// computed afresh and its near corrections. The products a solution takes
// grow with the conductors, 3.5 to 7.7 a conductor at the default
// tolerance on those shapes; seven a conductor keeps the estimate on the
// side of the shapes that take most.
double iterativeSeconds(size_t panels, size_t conductors)
{
    const double n = double(panels), products = 7 * double(conductors);
    return 4.2e-5 * n + products * (3.6e-10 * n * n + 4.3e-7 * n);
}

// Whether the LU of the dense matrix is expected to take less time than
// the iterative solution over it. Where the two are close the LU's memory,
// twice the iterative one's, is not weighed: both stay below the dense
// limit's.
bool luIsCheaper(size_t n, size_t nc)
{
    return luSeconds(n) < iterativeSeconds(n, nc);
}

// Memory this process may still take: the free memory of the machine, or
// less where a limit is set on it.
double availableMemory()
{
    double avail = HUGE_VAL;
    std::ifstream info("/proc/meminfo");
    std::string key;
    double kb = 0;
    while (info >> key >> kb) {
        if (key == "MemAvailable:") {
            avail = kb * 1024;
            break;
        }
        info.ignore(1 << 16, '\n');
    }
    for (int which : {RLIMIT_AS, RLIMIT_DATA}) {
        rlimit lim{};
        if (::getrlimit(which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
            avail = std::min(avail, double(lim.rlim_cur));
    }
    return avail;
}

std::string gigabytes(double bytes, int digits)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g GB", digits, bytes / 1e9);
    return buf;
}

// Three digits, or as many more as the need and the memory free take to
// read apart: a need just above what is free must not print as the same.
fs_Error tooLarge(size_t panels, double need, double have)
{
    int digits = 3;
    while (digits < 17 && gigabytes(need, digits) == gigabytes(have, digits))
        ++digits;
    return fs_Error("the solution of " + std::to_string(panels) + " panels needs about " +
                    gigabytes(need, digits) + " of memory, more than the " + gigabytes(have, digits) + " available");
}

// The treecode's entries, tree and panel data a panel in the estimate (some
// 400 entries a panel at a little over four bytes each, their runs
// included); the entries' count depends on the mesh (a shallow tree, -d,
// leaves many more) and is checked again once counted.
constexpr double treecodeBytesPerPanel = 2600;

// Makes the printed matrix symmetric: the two solutions behind an entry and
// its mirror carry independent errors, and (C + C^T) / 2 is the better value.
void symmetrize(std::vector<std::vector<double>>& c)
{
    for (size_t i = 0; i < c.size(); ++i)
        for (size_t j = i + 1; j < c.size(); ++j)
            c[i][j] = c[j][i] = (c[i][j] + c[j][i]) / 2;
}

} // namespace

double fs_memoryEstimate(size_t panels, size_t conductors, fs_Method method, size_t keptDirections)
{
    double n = double(panels), nc = double(conductors);
    const double directions = double(keptDirections + directionStore::restart);
    // The matrix (factored in place) and either the right-hand sides and
    // solutions or the iterative solution's directions and blocks.
    if (method == fs_Method::dense || method == fs_Method::denseIterative)
        return 8 * n * n + 16 * n * nc + n * (200 + 12.0 * double(64) + directions * 8) + 20e6;
    // The operator, the panel data of the solution, its directions and a
    // charge and a residual vector a conductor.
    if (method == fs_Method::matrixFree)
        return fs_MatrixFree::memoryBound(panels) + n * (200 + directions * 8) + 16 * n * nc + 20e6;
    // The entries taken one by one, tree, lists and panel data, the
    // preconditioner's blocks, the kept search directions and their products
    // (see fs_solve), and a charge and a residual vector a conductor.
    return n * (treecodeBytesPerPanel + 12.0 * double(64) + directions * 8) + 16 * n * nc + 20e6;
}

fs_Result fs_solve(const fs_Problem& problem, const fs_Options& o)
{
    const size_t n = problem.panels.size();
    const size_t nc = problem.conductors.size();
    if (n == 0 || nc == 0)
        throw fs_Error("nothing to solve");
    const double eps = eps0 * problem.conductors[0].permittivity;
    const double k = 1 / (4 * pi * eps);
    bool dense = o.method == fs_Method::dense || o.method == fs_Method::denseIterative ||
                 o.method == fs_Method::matrixFree ||
                 (o.method == fs_Method::choose && n <= o.denseLimit && denseIsCheaper(n, nc));
    // Entries kept in single precision are rounded by a few parts in 1e8:
    // tighter tolerances than this take the LU in double precision.
    constexpr double kSinglePrecisionTolerance = 1e-5;
    fs_Method method = o.method;
    if (!dense)
        method = fs_Method::accelerated;
    else if (method == fs_Method::choose) {
        if (luIsCheaper(n, nc) || o.tolerance < kSinglePrecisionTolerance)
            method = fs_Method::dense;
        // Computing the entries in each product saves the fill and leaves
        // only the exact integrals' corrections in memory; it is chosen
        // whatever the machine's vector units, so that the same input gives
        // the same matrix everywhere (narrow units only take longer).
        else if (n > fs_MatrixFree::maxPanels || !fs_MatrixFree::blocksAreCompact(problem.panels))
            method = fs_Method::denseIterative;
        else
            method = fs_Method::matrixFree;
    }
    const double need = fs_memoryEstimate(n, nc, method, o.keptDirections);
    const double have = o.memoryLimit > 0 ? o.memoryLimit : availableMemory();
    if (need > have)
        throw tooLarge(n, need, have);
    fs_Result res;
    res.matrix.assign(nc, std::vector<double>(nc, 0.0));
    // The conductors' solutions by GCR over either operator.
    auto iterate = [&](const auto& op) {
        // Each conductor's solution goes on until the estimated error of every
        // entry of its column, of the column's sum and of its share of each row
        // sum is within a tenth of the tolerance. A row sum (a capacitance to
        // ground) needs every column: while some are unsolved, their entries
        // are taken from the mirror entry where that is known (the matrix is
        // symmetric up to the discretisation) and the rows still unknown are
        // checked once all columns are; columns whose share then turns out too
        // coarse are taken further from where they stopped.
        const double share = 0.1 * o.tolerance;
        std::vector<int> cond(n);
        for (size_t i = 0; i < n; ++i)
            cond[i] = problem.panels[i].conductor;
        std::vector<std::vector<double>> x(nc), err(nc, std::vector<double>(nc, 0.0));
        std::vector<std::vector<double>> c(nc, std::vector<double>(nc, 0.0)); // c[m][i]: charge on i, m at 1 V
        std::vector<char> solved(nc, 0), final(nc, 0);
        // Whether column m, with charges q and errors e, meets the rule given
        // the other columns as far as they are known.
        auto meets = [&](size_t m, const std::vector<double>& q, const std::vector<double>& e) {
            double colSum = 0, colErr = 0;
            for (size_t i = 0; i < nc; ++i) {
                colSum += q[i];
                colErr += e[i];
            }
            if (!(std::fabs(colErr) <= share * std::max(std::fabs(colSum), 1e-4 * q[m])))
                return false;
            for (size_t i = 0; i < nc; ++i) {
                // An unsolved conductor's own capacitance is not known yet: the
                // column's own stands in for it until the check with all columns.
                const double own_i = i == m ? q[m] : solved[i] ? c[i][i] : q[m];
                double rowSum = 0;
                bool known = true;
                for (size_t j = 0; j < nc && known; ++j) {
                    if (j == m)
                        rowSum += q[i];
                    else if (solved[j])
                        rowSum += c[j][i];
                    else if (i == m)
                        rowSum += q[j];
                    else if (solved[i])
                        rowSum += c[i][j];
                    else
                        known = false;
                }
                const double own = std::sqrt(std::fabs(q[m] * (i == m ? q[m] : own_i)));
                const double entry = std::max(std::fabs(q[i]), 1e-4 * own);
                double bound = entry;
                if (known)
                    bound = std::min(bound, std::max(std::fabs(rowSum), 1e-4 * std::fabs(own_i)) / double(nc));
                if (!(std::fabs(e[i]) <= share * bound))
                    return false;
            }
            return true;
        };
        directionStore store;
        store.keep = o.keptDirections;
        std::vector<std::vector<double>> r(nc);
        std::vector<double> bnorm(nc, 0.0);
        for (int pass = 0;; ++pass) {
            for (size_t m = 0; m < nc; ++m) {
                if (solved[m] && (final[m] || meets(m, c[m], err[m])))
                    continue;
                if (!solved[m]) {
                    x[m].assign(n, 0.0);
                    r[m].resize(n);
                    for (size_t i = 0; i < n; ++i)
                        r[m][i] = cond[i] == int(m) ? 1 / k : 0;
                    bnorm[m] = std::sqrt(dotv(r[m], r[m]));
                }
                const bool reached = gcr(op, store, bnorm[m], x[m], r[m], err[m], cond, nc, o.tolerance,
                                         [&](const std::vector<double>& q, const std::vector<double>& e) {
                                             return meets(m, q, e);
                                         },
                                         res.iterations);
                perConductor(x[m], cond, c[m]);
                solved[m] = 1;
                final[m] = !reached || pass >= 8;
            }
            bool again = false;
            for (size_t m = 0; m < nc && !again; ++m)
                again = !final[m] && !meets(m, c[m], err[m]);
            if (!again)
                break;
        }
        for (size_t m = 0; m < nc; ++m)
            for (size_t i = 0; i < nc; ++i) {
                if (!std::isfinite(c[m][i]))
                    throw singularSystem();
                res.matrix[i][m] = c[m][i];
            }
    };
    if (method == fs_Method::matrixFree) {
        const fs_MatrixFree op(problem.panels, o.tolerance, o.threads);
        iterate(op);
        symmetrize(res.matrix);
        return res;
    }
    if (dense) {
        std::vector<panelInfo> inf(n);
        std::vector<panelSpread> spread(n);
        for (size_t i = 0; i < n; ++i) {
            inf[i] = info(problem.panels[i]);
            spread[i] = spreadOf(problem.panels[i], inf[i]);
        }
        std::vector<double> cx(n), cy(n), cz(n);
        for (size_t i = 0; i < n; ++i) {
            cx[i] = inf[i].centroid.x;
            cy[i] = inf[i].centroid.y;
            cz[i] = inf[i].centroid.z;
        }
        // Column by column: the matrix is stored that way.
        auto fill = [&](const auto& entries) {
            fs_parallelFor(n, o.threads, [&](size_t j) {
                denseColumn(problem.panels[j], inf[j], spread[j], j, cx.data(), cy.data(), cz.data(), n,
                            entries.column(j));
            });
        };
        if (method == fs_Method::dense) {
            const denseStore<double> entries(n);
            fill(entries);
            Eigen::MatrixXd B = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(nc));
            for (size_t i = 0; i < n; ++i)
                B(Eigen::Index(i), problem.panels[i].conductor) = 1 / k;
            // Factored in place: a copy would double the peak.
            Eigen::Map<Eigen::MatrixXd> P = entries.matrix();
            Eigen::PartialPivLU<Eigen::Ref<Eigen::MatrixXd>> lu(P);
            Eigen::MatrixXd Q = lu.solve(B);
            for (size_t i = 0; i < n; ++i)
                for (size_t m = 0; m < nc; ++m)
                    res.matrix[size_t(problem.panels[i].conductor)][m] += Q(Eigen::Index(i), Eigen::Index(m));
            for (auto& row : res.matrix)
                for (double v : row)
                    if (!std::isfinite(v))
                        throw singularSystem();
        } else {
            // In single precision: the entries' rounding (a few parts in
            // 1e8) stays far below the tolerances asked, and the products
            // read half the memory.
            const denseStore<float> entries(n);
            fill(entries);
            const denseOperator op(entries, inf, o.threads);
            iterate(op);
        }
        symmetrize(res.matrix);
        return res;
    }
    res.dense = false;
    fs_Options opt = o;
    opt.order = std::min(std::max(o.order, 0), 2);
    const treecode tc(problem.panels, opt, [&](double entryBytes) {
        const double total = need - treecodeBytesPerPanel * double(n) + entryBytes;
        if (total > have)
            throw tooLarge(n, total, have);
    });
    iterate(tc);
    symmetrize(res.matrix);
    return res;
}

std::string fs_formatMatrix(const std::vector<std::vector<double>>& farads)
{
    static const struct {
        const char* name;
        double factor;
    } units[] = {{"farads", 1},           {"millifarads", 1e-3}, {"microfarads", 1e-6}, {"nanofarads", 1e-9},
                 {"picofarads", 1e-12}, {"femtofarads", 1e-15}, {"attofarads", 1e-18}};
    double largest = 0;
    for (size_t i = 0; i < farads.size(); ++i)
        largest = std::max(largest, std::fabs(farads[i][i]));
    size_t u = 0;
    while (u + 1 < std::size(units) && largest < units[u].factor)
        ++u;
    std::string out = std::string("CAPACITANCE MATRIX, ") + units[u].name + "\n";
    char buf[64];
    for (size_t i = 0; i < farads.size(); ++i) {
        std::snprintf(buf, sizeof buf, "GROUP%zu %zu", i + 1, i + 1);
        out += buf;
        for (double v : farads[i]) {
            std::snprintf(buf, sizeof buf, " %.9g", v / units[u].factor);
            out += buf;
        }
        out += "\n";
    }
    return out;
}
