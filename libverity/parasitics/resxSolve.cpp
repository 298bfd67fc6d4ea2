#include "resxSolve.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>
#include <limits>

namespace resx {

namespace {

double dot(const std::vector<double>& a, const std::vector<double>& b)
{
    double s = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// The largest potential correction (see relativeResidual) that an
// iteration's answer may still need.
constexpr double acceptedResidual = 1e-13;

} // namespace

std::vector<double> nodalSystem::conjugateGradients(size_t maxIterations) const
{
    const size_t n = diag.size();
    std::vector<double> v(n, 0.0), r = rhs, z(n, 0.0), q(n, 0.0);
    auto precondition = [&] {
        for (size_t i = 0; i < n; ++i)
            z[i] = diag[i] > 0.0 ? r[i] / diag[i] : 0.0;
    };
    precondition();
    std::vector<double> p = z;
    double rz = dot(r, z);
    const double bb = dot(r, r);
    if (!(bb > 0.0))
        return v;
    const double stop = 1e-12 * std::sqrt(bb);
    for (size_t it = 0; it < maxIterations; ++it) {
        if (std::sqrt(dot(r, r)) <= stop)
            break;
        for (size_t i = 0; i < n; ++i) {
            double s = diag[i] * p[i];
            for (const auto& [j, g] : rows[i])
                s += g * p[size_t(j)];
            q[i] = s;
        }
        const double pq = dot(p, q);
        if (!(pq > 0.0))
            break;
        const double alpha = rz / pq;
        for (size_t i = 0; i < n; ++i) {
            v[i] += alpha * p[i];
            r[i] -= alpha * q[i];
        }
        precondition();
        const double rzNew = dot(r, z);
        const double beta = rzNew / rz;
        for (size_t i = 0; i < n; ++i)
            p[i] = z[i] + beta * p[i];
        rz = rzNew;
    }
    return v;
}

double nodalSystem::relativeResidual(const std::vector<double>& v) const
{
    // Each row's residual over its diagonal is the change of that node's
    // potential that one relaxation step would make: small for every node,
    // however weakly tied, only near the solution. Potentials lie in [0, 1].
    double worst = 0.0;
    for (size_t i = 0; i < diag.size(); ++i) {
        if (!(diag[i] > 0.0))
            continue;
        double s = rhs[i] - diag[i] * v[i];
        for (const auto& [j, g] : rows[i])
            s -= g * v[size_t(j)];
        const double moved = std::fabs(s) / diag[i];
        // A NaN or infinite step is no solution; max() would pass over it.
        if (!std::isfinite(moved))
            return std::numeric_limits<double>::infinity();
        worst = std::max(worst, moved);
    }
    return worst;
}

std::vector<double> nodalSystem::direct() const
{
    const size_t n = diag.size();
    std::vector<double> v(n, 0.0);
    // Parts of the network with no resistor to a fixed node float: their
    // equations are singular and their potentials change no current, so
    // only the parts reached from a fixed node are solved.
    std::vector<int32_t> index(n, -1), order;
    for (size_t i = 0; i < n; ++i)
        if (tied[i] && index[i] < 0) {
            index[i] = int32_t(order.size());
            order.push_back(int32_t(i));
            for (size_t k = order.size() - 1; k < order.size(); ++k)
                for (const auto& [j, g] : rows[size_t(order[k])])
                    if (index[size_t(j)] < 0) {
                        index[size_t(j)] = int32_t(order.size());
                        order.push_back(j);
                    }
        }
    const Eigen::Index m = Eigen::Index(order.size());
    if (m == 0)
        return v;
    std::vector<Eigen::Triplet<double>> entries;
    Eigen::VectorXd b(m);
    for (Eigen::Index k = 0; k < m; ++k) {
        const size_t i = size_t(order[size_t(k)]);
        entries.emplace_back(k, k, diag[i]);
        for (const auto& [j, g] : rows[i])
            entries.emplace_back(k, index[size_t(j)], g);
        b[k] = rhs[i];
    }
    Eigen::SparseMatrix<double> a(m, m);
    a.setFromTriplets(entries.begin(), entries.end());
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(a);
    // A factorisation that failed has no answer; zeros would read as a
    // plausible resistance, NaN makes the query refuse.
    if (solver.info() != Eigen::Success) {
        for (int32_t i : order)
            v[size_t(i)] = std::numeric_limits<double>::quiet_NaN();
        return v;
    }
    const Eigen::VectorXd x = solver.solve(b);
    for (Eigen::Index k = 0; k < m; ++k)
        v[size_t(order[size_t(k)])] = x[k];
    return v;
}

std::vector<double> nodalSystem::solve() const
{
    std::vector<double> v = conjugateGradients(10 * diag.size() + 100);
    if (relativeResidual(v) <= acceptedResidual)
        return v;
    return direct();
}

} // namespace resx
