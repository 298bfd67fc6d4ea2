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

#include "fs_Problem.h"

#include <Eigen/Dense>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <thread>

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

// Runs body(i) for i in [0, n) on threads; each i by exactly one thread.
template <class F>
void parallelFor(size_t n, int threads, F body)
{
    threads = std::max(1, std::min<int>(threads, int((n + 63) / 64)));
    if (threads == 1) {
        for (size_t i = 0; i < n; ++i)
            body(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            for (;;) {
                size_t begin = next.fetch_add(64);
                if (begin >= n)
                    return;
                for (size_t i = begin; i < std::min(n, begin + 64); ++i)
                    body(i);
            }
        });
    for (auto& t : pool)
        t.join();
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
        // Exact near entries, per target in panel order.
        m_near.resize(n);
        parallelFor(n, m_threads, [&](size_t i) { collectNear(panels, i); });
        m_diag.resize(n);
        for (size_t i = 0; i < n; ++i)
            m_diag[i] = nearValue(i, i);
    }

    double diag(size_t i) const { return m_diag[i]; }

    // y = P x, P the potential matrix without its 1/(4 pi eps) factor.
    void apply(const std::vector<double>& x, std::vector<double>& y) const
    {
        size_t n = x.size();
        std::vector<moments> mom(m_nodes.size());
        parallelFor(m_nodes.size(), m_threads, [&](size_t k) { mom[k] = momentsOf(m_nodes[k], x); });
        y.assign(n, 0.0);
        parallelFor(n, m_threads, [&](size_t i) { y[i] = potentialAt(i, x, mom); });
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
    struct nearEntry {
        size_t source;
        double value;
    };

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
                        out.push_back({j, fs_panelIntegral(panels[j], at) / p.area});
                }
                continue;
            }
            for (int c = 0; c < nd.children; ++c)
                stack.push_back(nd.child[c]);
        }
        std::sort(out.begin(), out.end(), [](const nearEntry& a, const nearEntry& b) { return a.source < b.source; });
    }

    double nearValue(size_t i, size_t j) const
    {
        const auto& list = m_near[i];
        auto it = std::lower_bound(list.begin(), list.end(), j,
                                   [](const nearEntry& e, size_t s) { return e.source < s; });
        if (it != list.end() && it->source == j)
            return it->value;
        return 1 / fs_norm(fs_sub(m_info[i].centroid, m_info[j].centroid));
    }

    moments momentsOf(const node& nd, const std::vector<double>& x) const
    {
        moments m{};
        for (size_t k = nd.begin; k < nd.end; ++k) {
            size_t j = m_perm[k];
            double q = x[j];
            fs_Vec r = fs_sub(m_info[j].centroid, nd.centre);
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
                    size_t j = m_perm[kk];
                    double d = fs_norm(fs_sub(at, m_info[j].centroid));
                    double p = (j == i || d < nearFactor * m_info[j].diam) ? nearValue(i, j) : 1 / d;
                    sum += p * x[j];
                }
                continue;
            }
            for (int c = 0; c < nd.children; ++c)
                stack[top++] = nd.child[c];
        }
        return sum;
    }

    int m_threads;
    int m_order;
    int m_maxDepth = 64;
    std::vector<panelInfo> m_info;
    std::vector<size_t> m_perm, m_pos;
    std::vector<node> m_nodes;
    std::vector<std::vector<nearEntry>> m_near;
    std::vector<double> m_diag;
};

// GMRES(m) with the diagonal as right preconditioner; returns iterations.
int gmres(const treecode& op, const std::vector<double>& b, std::vector<double>& x, double tol)
{
    size_t n = b.size();
    const int restart = 60;
    const int maxIter = 2000;
    std::vector<double> dinv(n);
    for (size_t i = 0; i < n; ++i)
        dinv[i] = 1 / op.diag(i);
    auto dotv = [](const std::vector<double>& a, const std::vector<double>& c) {
        double s = 0;
        for (size_t i = 0; i < a.size(); ++i)
            s += a[i] * c[i];
        return s;
    };
    double bnorm = std::sqrt(dotv(b, b));
    x.assign(n, 0.0);
    if (bnorm == 0)
        return 0;
    int iter = 0;
    std::vector<double> r = b, w(n), z(n);
    while (iter < maxIter) {
        // r = b - P x
        op.apply(x, w);
        for (size_t i = 0; i < n; ++i)
            r[i] = b[i] - w[i];
        double beta = std::sqrt(dotv(r, r));
        if (beta <= tol * bnorm)
            return iter;
        std::vector<std::vector<double>> V(1, std::vector<double>(n));
        for (size_t i = 0; i < n; ++i)
            V[0][i] = r[i] / beta;
        std::vector<std::vector<double>> H(restart + 1, std::vector<double>(restart, 0.0));
        std::vector<double> cs(restart), sn(restart), g(restart + 1, 0.0);
        g[0] = beta;
        int k = 0;
        for (; k < restart && iter < maxIter; ++k, ++iter) {
            for (size_t i = 0; i < n; ++i)
                z[i] = V[size_t(k)][i] * dinv[i];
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
        for (int j = 0; j < k; ++j)
            for (size_t i = 0; i < n; ++i)
                x[i] += y[size_t(j)] * V[size_t(j)][i] * dinv[i];
    }
    throw fs_Error("the iterative solution did not reach the tolerance in " + std::to_string(maxIter) +
                   " iterations");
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

fs_Result fs_solve(const fs_Problem& problem, const fs_Options& o)
{
    const size_t n = problem.panels.size();
    const size_t nc = problem.conductors.size();
    if (n == 0 || nc == 0)
        throw fs_Error("nothing to solve");
    const double eps = eps0 * problem.conductors[0].permittivity;
    const double k = 1 / (4 * pi * eps);
    fs_Result res;
    res.matrix.assign(nc, std::vector<double>(nc, 0.0));
    std::vector<double> charge(n);
    if (n <= o.denseLimit) {
        std::vector<panelInfo> inf(n);
        for (size_t i = 0; i < n; ++i)
            inf[i] = info(problem.panels[i]);
        Eigen::MatrixXd P(n, n);
        parallelFor(n, o.threads, [&](size_t i) {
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
        return res;
    }
    res.dense = false;
    fs_Options opt = o;
    opt.order = std::min(std::max(o.order, 0), 2);
    treecode tc(problem.panels, opt);
    std::vector<double> b(n), q;
    for (size_t m = 0; m < nc; ++m) {
        for (size_t i = 0; i < n; ++i)
            b[i] = problem.panels[i].conductor == int(m) ? 1 / k : 0;
        res.iterations += gmres(tc, b, q, o.tolerance);
        for (size_t i = 0; i < n; ++i)
            res.matrix[size_t(problem.panels[i].conductor)][m] += q[i];
    }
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
