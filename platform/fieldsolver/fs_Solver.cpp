// Boundary elements for the capacitance of conductors in a uniform
// dielectric: constant charge on each flat panel, potential matched at each
// panel's centroid. The potential of a panel is integrated exactly near the
// point; far away the panel is a point charge. Small problems are solved
// densely (LU); large ones by GMRES, the product of the potential matrix
// with a charge vector taken by a treecode: an octree of panel centroids
// whose distant cells act through multipole moments up to the quadrupole.
//
// Threads split the targets (rows); each row is summed by one thread in a
// fixed order, so results do not depend on the thread count.

#include "fs_Parallel.h"
#include "fs_Problem.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <fstream>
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
        double a = fs_norm(fs_cross(fs_sub(p.v[i], p.v[0]), fs_sub(p.v[i + 1], p.v[0]))) / 2;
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
constexpr double nearFactor = 4;

class treecode {
public:
    treecode(const std::vector<fs_Panel>& panels, const fs_Options& o) : m_threads(o.threads), m_order(o.order)
    {
        size_t n = panels.size();
        m_info.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_info[i] = info(panels[i]);
        m_perm.resize(n);
        std::iota(m_perm.begin(), m_perm.end(), 0);
        m_maxDepth = o.depth > 0 ? o.depth : 64;
        m_nodes.reserve(2 * n / leafSize + 16);
        build(0, n, 0);
        m_pos.resize(n);
        for (size_t k = 0; k < n; ++k)
            m_pos[m_perm[k]] = k;
        m_pc.resize(n);
        for (size_t k = 0; k < n; ++k)
            m_pc[k] = m_info[m_perm[k]].centroid;
        // Exact near entries, per target in panel order.
        m_near.resize(n);
        fs_parallelFor(n, m_threads, [&](size_t i) { collectNear(panels, i); });
        buildPreconditioner();
    }

    size_t size() const { return m_info.size(); }

    // z = M v, M the overlapping-block approximation of the inverse of P:
    // each group of nearby panels (a leaf, or a part of a crowded one) takes
    // its rows of the inverse of the exact interaction among itself and its
    // nearest neighbours. Each panel's row is written by one group.
    void precondition(const std::vector<double>& v, std::vector<double>& z) const
    {
        z.resize(v.size());
        fs_parallelFor(m_blocks.size(), m_threads, [&](size_t b) {
            const block& bl = m_blocks[b];
            const size_t s = bl.sources.size();
            for (size_t r = 0; r < bl.rows; ++r) {
                const double* row = bl.inverse.data() + r * s;
                double sum = 0;
                for (size_t c = 0; c < s; ++c)
                    sum += row[c] * v[bl.sources[c]];
                z[m_perm[bl.permBegin + r]] = sum;
            }
        });
    }
    // y = P x, P the potential matrix without its 1/(4 pi eps) factor.
    void apply(const std::vector<double>& x, std::vector<double>& y) const
    {
        size_t n = x.size();
        // Charges in tree order: a leaf's sources lie side by side.
        std::vector<double> xp(n);
        for (size_t k = 0; k < n; ++k)
            xp[k] = x[m_perm[k]];
        std::vector<moments> mom(m_nodes.size());
        fs_parallelFor(m_nodes.size(), m_threads, [&](size_t k) { mom[k] = momentsOf(m_nodes[k], xp); });
        y.assign(n, 0.0);
        fs_parallelFor(n, m_threads, [&](size_t i) { y[i] = potentialAt(i, xp, mom); });
    }

private:
    static constexpr size_t leafSize = 16;
    struct node {
        size_t begin, end;
        fs_Vec centre;
        double radius;  // reach of its panels from the centre
        double maxDiam; // largest panel
        int child[8];
        int children;
    };
    struct moments {
        double q;
        fs_Vec d;
        double t[6]; // xx yy zz xy xz yz of sum q (3 r r - r.r I)
    };
    // A near source by its position in the tree order, and its exact value.
    struct nearEntry {
        size_t pos;
        double value;
    };
    // Rows permBegin .. permBegin + rows of the permuted panels; sources
    // lists the block's panels, its own rows first; inverse holds the
    // block inverse's first rows, row-major.
    struct block {
        size_t permBegin = 0, rows = 0;
        std::vector<size_t> sources;
        std::vector<double> inverse;
    };
    static constexpr size_t groupSize = 24;
    static constexpr size_t blockSize = 64;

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
        // The nearest of the group's near panels fill the block.
        std::vector<std::pair<double, size_t>> others;
        for (size_t r = 0; r < bl.rows; ++r)
            for (const nearEntry& e : m_near[m_perm[bl.permBegin + r]])
                others.push_back({fs_norm(fs_sub(m_pc[e.pos], centre)), m_perm[e.pos]});
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        for (const auto& o : others) {
            if (bl.sources.size() >= std::max(blockSize, bl.rows))
                break;
            if (std::find(bl.sources.begin(), bl.sources.begin() + ptrdiff_t(bl.rows), o.second) ==
                bl.sources.begin() + ptrdiff_t(bl.rows))
                bl.sources.push_back(o.second);
        }
        const size_t s = bl.sources.size();
        const auto side = static_cast<Eigen::Index>(s);
        Eigen::MatrixXd P(side, side);
        for (size_t a = 0; a < s; ++a)
            for (size_t c = 0; c < s; ++c)
                P(Eigen::Index(a), Eigen::Index(c)) = nearValue(bl.sources[a], bl.sources[c]);
        Eigen::MatrixXd inv = P.partialPivLu().inverse();
        bl.inverse.resize(bl.rows * s);
        for (size_t r = 0; r < bl.rows; ++r)
            for (size_t c = 0; c < s; ++c)
                bl.inverse[r * s + c] = inv(Eigen::Index(r), Eigen::Index(c));
    }

    int build(size_t begin, size_t end, int depth)
    {
        fs_Vec lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
        for (size_t k = begin; k < end; ++k) {
            fs_Vec c = m_info[m_perm[k]].centroid;
            lo = {std::min(lo.x, c.x), std::min(lo.y, c.y), std::min(lo.z, c.z)};
            hi = {std::max(hi.x, c.x), std::max(hi.y, c.y), std::max(hi.z, c.z)};
        }
        node nd{begin, end, scale(add(lo, hi), 0.5), 0, 0, {}, 0};
        for (size_t k = begin; k < end; ++k) {
            const panelInfo& p = m_info[m_perm[k]];
            nd.radius = std::max(nd.radius, fs_norm(fs_sub(p.centroid, nd.centre)) + p.diam / 2);
            nd.maxDiam = std::max(nd.maxDiam, p.diam);
        }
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
            child[children++] = build(b, k, depth + 1);
        }
        std::copy(child, child + children, m_nodes[size_t(self)].child);
        m_nodes[size_t(self)].children = children;
        return self;
    }

    bool far(const node& nd, fs_Vec at) const
    {
        double d = fs_norm(fs_sub(at, nd.centre));
        return d > 2 * nd.radius && d - nd.radius > nearFactor * nd.maxDiam;
    }

    void collectNear(const std::vector<fs_Panel>& panels, size_t i)
    {
        fs_Vec at = m_info[i].centroid;
        std::vector<int> stack{0};
        std::vector<nearEntry>& out = m_near[i];
        while (!stack.empty()) {
            const node& nd = m_nodes[size_t(stack.back())];
            stack.pop_back();
            if (far(nd, at))
                continue;
            if (nd.children == 0) {
                for (size_t k = nd.begin; k < nd.end; ++k) {
                    size_t j = m_perm[k];
                    const panelInfo& p = m_info[j];
                    if (j == i || fs_norm(fs_sub(at, p.centroid)) < nearFactor * p.diam)
                        out.push_back({k, fs_panelIntegral(panels[j], at) / p.area});
                }
                continue;
            }
            for (int c = 0; c < nd.children; ++c)
                stack.push_back(nd.child[c]);
        }
        std::sort(out.begin(), out.end(), [](const nearEntry& a, const nearEntry& b) { return a.pos < b.pos; });
    }

    double nearValue(size_t i, size_t j) const
    {
        const auto& list = m_near[i];
        auto it = std::lower_bound(list.begin(), list.end(), m_pos[j],
                                   [](const nearEntry& e, size_t s) { return e.pos < s; });
        if (it != list.end() && it->pos == m_pos[j])
            return it->value;
        return 1 / fs_norm(fs_sub(m_info[i].centroid, m_info[j].centroid));
    }

    moments momentsOf(const node& nd, const std::vector<double>& x) const
    {
        moments m{};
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
        return m;
    }

    double potentialAt(size_t i, const std::vector<double>& x, const std::vector<moments>& mom) const
    {
        fs_Vec at = m_info[i].centroid;
        double sum = 0;
        // Leaves are met in tree order (children pushed last first), so the
        // near entries, sorted the same way, are matched by one pointer.
        const std::vector<nearEntry>& near = m_near[i];
        size_t np = 0;
        int stack[64 * 8];
        int top = 0;
        stack[top++] = 0;
        while (top > 0) {
            int k = stack[--top];
            const node& nd = m_nodes[size_t(k)];
            if (far(nd, at)) {
                const moments& m = mom[size_t(k)];
                fs_Vec r = fs_sub(at, nd.centre);
                double r2 = fs_dot(r, r), inv = 1 / std::sqrt(r2);
                double v = m.q * inv;
                if (m_order >= 1)
                    v += fs_dot(m.d, r) * inv * inv * inv;
                if (m_order >= 2) {
                    double quad = m.t[0] * r.x * r.x + m.t[1] * r.y * r.y + m.t[2] * r.z * r.z +
                                  2 * (m.t[3] * r.x * r.y + m.t[4] * r.x * r.z + m.t[5] * r.y * r.z);
                    v += 0.5 * quad * inv * inv * inv * inv * inv;
                }
                sum += v;
                continue;
            }
            if (nd.children == 0) {
                for (size_t kk = nd.begin; kk < nd.end; ++kk) {
                    while (np < near.size() && near[np].pos < kk)
                        ++np;
                    double p = np < near.size() && near[np].pos == kk ? near[np].value
                                                                       : 1 / fs_norm(fs_sub(at, m_pc[kk]));
                    sum += p * x[kk];
                }
                continue;
            }
            for (int c = nd.children - 1; c >= 0; --c)
                stack[top++] = nd.child[c];
        }
        return sum;
    }

    int m_threads;
    int m_order;
    int m_maxDepth = 64;
    std::vector<panelInfo> m_info;
    std::vector<size_t> m_perm, m_pos;
    std::vector<fs_Vec> m_pc; // centroids in tree order
    std::vector<node> m_nodes;
    std::vector<std::vector<nearEntry>> m_near;
    std::vector<block> m_blocks;
};

double dotv(const std::vector<double>& a, const std::vector<double>& c)
{
    double s = 0;
    for (size_t i = 0; i < a.size(); ++i)
        s += a[i] * c[i];
    return s;
}

// GMRES(m) with the block preconditioner on the right, from the start x
// (empty: zero) to a residual of tol times |b|; returns the iterations.
// Past the user's tolerance (mustReach false) a run that stops gaining ends
// quietly: the caller then takes what the solution has reached.
int gmres(const treecode& op, const std::vector<double>& b, std::vector<double>& x, double tol, bool mustReach)
{
    size_t n = b.size();
    const int restart = 60;
    const int maxIter = 2000;
    double bnorm = std::sqrt(dotv(b, b));
    if (x.size() != n)
        x.assign(n, 0.0);
    if (bnorm == 0)
        return 0;
    int iter = 0;
    double lastBeta = HUGE_VAL;
    std::vector<double> r = b, w(n), z(n);
    std::vector<std::vector<double>> V;
    while (iter < maxIter) {
        // r = b - P x
        op.apply(x, w);
        for (size_t i = 0; i < n; ++i)
            r[i] = b[i] - w[i];
        double beta = std::sqrt(dotv(r, r));
        if (beta <= tol * bnorm)
            return iter;
        if (!mustReach && beta > 0.5 * lastBeta)
            return iter;
        lastBeta = beta;
        V.assign(1, std::vector<double>(n));
        for (size_t i = 0; i < n; ++i)
            V[0][i] = r[i] / beta;
        std::vector<std::vector<double>> H(restart + 1, std::vector<double>(restart, 0.0));
        std::vector<double> cs(restart), sn(restart), g(restart + 1, 0.0);
        g[0] = beta;
        int k = 0;
        for (; k < restart && iter < maxIter; ++k, ++iter) {
            op.precondition(V[size_t(k)], z);
            op.apply(z, w);
            for (int j = 0; j <= k; ++j) {
                double h = dotv(w, V[size_t(j)]);
                H[size_t(j)][size_t(k)] = h;
                for (size_t i = 0; i < n; ++i)
                    w[i] -= h * V[size_t(j)][i];
            }
            double h1 = std::sqrt(dotv(w, w));
            H[size_t(k) + 1][size_t(k)] = h1;
            V.emplace_back(n);
            for (size_t i = 0; i < n; ++i)
                V.back()[i] = h1 > 0 ? w[i] / h1 : 0;
            for (int j = 0; j < k; ++j) {
                double t = cs[size_t(j)] * H[size_t(j)][size_t(k)] + sn[size_t(j)] * H[size_t(j) + 1][size_t(k)];
                H[size_t(j) + 1][size_t(k)] =
                    -sn[size_t(j)] * H[size_t(j)][size_t(k)] + cs[size_t(j)] * H[size_t(j) + 1][size_t(k)];
                H[size_t(j)][size_t(k)] = t;
            }
            double a = H[size_t(k)][size_t(k)], c = H[size_t(k) + 1][size_t(k)];
            double den = std::hypot(a, c);
            cs[size_t(k)] = den > 0 ? a / den : 1;
            sn[size_t(k)] = den > 0 ? c / den : 0;
            H[size_t(k)][size_t(k)] = den;
            H[size_t(k) + 1][size_t(k)] = 0;
            g[size_t(k) + 1] = -sn[size_t(k)] * g[size_t(k)];
            g[size_t(k)] = cs[size_t(k)] * g[size_t(k)];
            if (std::fabs(g[size_t(k) + 1]) <= tol * bnorm || h1 == 0) {
                ++k;
                ++iter;
                break;
            }
        }
        // Solve H y = g and add the preconditioned correction.
        std::vector<double> y(size_t(k), 0.0);
        for (int i = k - 1; i >= 0; --i) {
            double s = g[size_t(i)];
            for (int j = i + 1; j < k; ++j)
                s -= H[size_t(i)][size_t(j)] * y[size_t(j)];
            y[size_t(i)] = H[size_t(i)][size_t(i)] != 0 ? s / H[size_t(i)][size_t(i)] : 0;
        }
        std::fill(w.begin(), w.end(), 0.0);
        for (int j = 0; j < k; ++j)
            for (size_t i = 0; i < n; ++i)
                w[i] += y[size_t(j)] * V[size_t(j)][i];
        op.precondition(w, z);
        for (size_t i = 0; i < n; ++i)
            x[i] += z[i];
    }
    if (!mustReach)
        return iter;
    throw fs_Error("the iterative solution did not reach the tolerance in " + std::to_string(maxIter) +
                   " iterations");
}

// Estimated charge error of x, summed per conductor: the preconditioner
// applied to the residual. Smooth errors, which it overstates, make it err
// on the safe side.
std::vector<double> conductorErrors(const treecode& op, const std::vector<double>& b, const std::vector<double>& x,
                                    const std::vector<fs_Panel>& panels, size_t nc)
{
    std::vector<double> r(b.size()), e;
    op.apply(x, r);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = b[i] - r[i];
    op.precondition(r, e);
    std::vector<double> out(nc, 0.0);
    for (size_t i = 0; i < e.size(); ++i)
        out[size_t(panels[i].conductor)] += e[i];
    return out;
}

} // namespace

double fs_panelIntegral(const fs_Panel& p, fs_Vec r)
{
    // Sum over the edges of the panel (Wilton's formula): a log term for the
    // in-plane distance to each edge and an angle term for the height.
    fs_Vec n{0, 0, 0};
    for (int i = 0; i < p.corners; ++i)
        n = add(n, fs_cross(p.v[i], p.v[(i + 1) % p.corners]));
    double nn = fs_norm(n);
    n = scale(n, 1 / nn);
    double d = fs_dot(fs_sub(r, p.v[0]), n);
    double ad = std::fabs(d);
    fs_Vec rho = fs_sub(r, scale(n, d));
    double sumLog = 0, sumAngle = 0;
    for (int i = 0; i < p.corners; ++i) {
        fs_Vec a = p.v[i], b = p.v[(i + 1) % p.corners];
        fs_Vec e = fs_sub(b, a);
        double len = fs_norm(e);
        if (len == 0)
            continue;
        fs_Vec l = scale(e, 1 / len);
        fs_Vec u = fs_cross(l, n);
        double t0 = fs_dot(fs_sub(a, rho), u);
        double lm = fs_dot(fs_sub(a, rho), l), lp = fs_dot(fs_sub(b, rho), l);
        double r0sq = t0 * t0 + d * d;
        double rm = std::sqrt(lm * lm + r0sq), rp = std::sqrt(lp * lp + r0sq);
        if (std::fabs(t0) > 1e-14 * len) {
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
            if (ad > 0)
                sumAngle += std::atan(t0 * lp / (r0sq + ad * rp)) - std::atan(t0 * lm / (r0sq + ad * rm));
        }
    }
    return sumLog - ad * sumAngle;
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

std::string gigabytes(double bytes)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g GB", bytes / 1e9);
    return buf;
}

// Makes the printed matrix symmetric: the two solutions behind an entry and
// its mirror carry independent errors, and (C + C^T) / 2 is the better value.
void symmetrize(std::vector<std::vector<double>>& c)
{
    for (size_t i = 0; i < c.size(); ++i)
        for (size_t j = i + 1; j < c.size(); ++j)
            c[i][j] = c[j][i] = (c[i][j] + c[j][i]) / 2;
}

} // namespace

double fs_memoryEstimate(size_t panels, size_t conductors, bool dense)
{
    double n = double(panels), nc = double(conductors);
    if (dense)
        return 16 * n * n + 16 * n * nc + 200 * n + 20e6;
    // Near entries, tree and panel data, the preconditioner's blocks, the
    // Krylov basis and one charge vector a conductor.
    return n * (2400 + 12.0 * double(64) + 61 * 8) + 8 * n * nc + 20e6;
}

fs_Result fs_solve(const fs_Problem& problem, const fs_Options& o)
{
    const size_t n = problem.panels.size();
    const size_t nc = problem.conductors.size();
    if (n == 0 || nc == 0)
        throw fs_Error("nothing to solve");
    const double eps = eps0 * problem.conductors[0].permittivity;
    const double k = 1 / (4 * pi * eps);
    bool dense = o.method == fs_Method::dense ||
                 (o.method == fs_Method::choose && n <= o.denseLimit && denseIsCheaper(n, nc));
    const double need = fs_memoryEstimate(n, nc, dense);
    const double have = o.memoryLimit > 0 ? o.memoryLimit : availableMemory();
    if (need > have)
        throw fs_Error("the solution of " + std::to_string(n) + " panels needs about " + gigabytes(need) +
                       " of memory, more than the " + gigabytes(have) + " available");
    fs_Result res;
    res.matrix.assign(nc, std::vector<double>(nc, 0.0));
    if (dense) {
        std::vector<panelInfo> inf(n);
        for (size_t i = 0; i < n; ++i)
            inf[i] = info(problem.panels[i]);
        Eigen::MatrixXd P(n, n);
        fs_parallelFor(n, o.threads, [&](size_t i) {
            for (size_t j = 0; j < n; ++j) {
                double dist = fs_norm(fs_sub(inf[i].centroid, inf[j].centroid));
                P(Eigen::Index(i), Eigen::Index(j)) =
                    k * (i == j || dist < 2 * nearFactor * inf[j].diam
                             ? fs_panelIntegral(problem.panels[j], inf[i].centroid) / inf[j].area
                             : 1 / dist);
            }
        });
        Eigen::MatrixXd B = Eigen::MatrixXd::Zero(Eigen::Index(n), Eigen::Index(nc));
        for (size_t i = 0; i < n; ++i)
            B(Eigen::Index(i), problem.panels[i].conductor) = 1;
        Eigen::MatrixXd Q = P.partialPivLu().solve(B);
        for (size_t i = 0; i < n; ++i)
            for (size_t m = 0; m < nc; ++m)
                res.matrix[size_t(problem.panels[i].conductor)][m] += Q(Eigen::Index(i), Eigen::Index(m));
        for (auto& row : res.matrix)
            for (double v : row)
                if (!std::isfinite(v))
                    throw fs_Error("the panels give a singular system (overlapping or coincident panels?)");
        symmetrize(res.matrix);
        return res;
    }
    res.dense = false;
    fs_Options opt = o;
    opt.order = std::min(std::max(o.order, 0), 2);
    treecode tc(problem.panels, opt);
    // Each conductor's solution goes on until the estimated error of every
    // entry of its column, of the column's sum and of its share of each row
    // sum is within a tenth of the tolerance. The row sums (capacitances to
    // ground) are known only when all columns are, so columns whose share
    // turns out too coarse are taken further from where they stopped.
    const double share = 0.1 * o.tolerance;
    const double floorTol = 1e-13;
    std::vector<std::vector<double>> x(nc), err(nc, std::vector<double>(nc, 0.0));
    std::vector<double> target(nc, o.tolerance);
    std::vector<char> redo(nc, 1);
    std::vector<double> b(n);
    auto rhs = [&](size_t m) {
        for (size_t i = 0; i < n; ++i)
            b[i] = problem.panels[i].conductor == int(m) ? 1 / k : 0;
    };
    std::vector<std::vector<double>> c(nc, std::vector<double>(nc));
    for (;;) {
        for (size_t m = 0; m < nc; ++m) {
            if (!redo[m])
                continue;
            rhs(m);
            res.iterations += gmres(tc, b, x[m], target[m], target[m] >= o.tolerance);
            err[m] = conductorErrors(tc, b, x[m], problem.panels, nc);
        }
        for (size_t m = 0; m < nc; ++m) {
            std::fill(c[m].begin(), c[m].end(), 0.0);
            for (size_t i = 0; i < n; ++i)
                c[m][size_t(problem.panels[i].conductor)] += x[m][i];
        }
        // c[m][i]: charge on i with m at 1 V.
        bool again = false;
        for (size_t m = 0; m < nc; ++m) {
            redo[m] = 0;
            if (target[m] <= floorTol)
                continue;
            double colSum = 0, colErr = 0;
            for (size_t i = 0; i < nc; ++i) {
                colSum += c[m][i];
                colErr += err[m][i];
            }
            bool ok = std::fabs(colErr) <= share * std::max(std::fabs(colSum), 1e-4 * c[m][m]);
            for (size_t i = 0; i < nc && ok; ++i) {
                double rowSum = 0;
                for (size_t j = 0; j < nc; ++j)
                    rowSum += c[j][i];
                double own = std::sqrt(std::fabs(c[m][m] * c[i][i]));
                double entry = std::max(std::fabs(c[m][i]), 1e-4 * own);
                double ground = std::max(std::fabs(rowSum), 1e-4 * c[i][i]) / double(nc);
                ok = std::fabs(err[m][i]) <= share * std::min(entry, ground);
            }
            if (!ok) {
                target[m] = std::max(floorTol, target[m] * 0.1);
                redo[m] = 1;
                again = true;
            }
        }
        if (!again)
            break;
    }
    for (size_t m = 0; m < nc; ++m)
        for (size_t i = 0; i < nc; ++i) {
            if (!std::isfinite(c[m][i]))
                throw fs_Error("the panels give a singular system (overlapping or coincident panels?)");
            res.matrix[i][m] = c[m][i];
        }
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
