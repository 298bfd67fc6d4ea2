#pragma once

// The nodal equations of a resistor network with two nodes held at fixed
// potentials: a diagonal, sparse off-diagonal rows and a right-hand side per
// unknown node. solve() runs Jacobi-preconditioned conjugate gradients from
// zero and checks the true residual of what it found; when the iterations ran
// out before it was met, the equations are solved directly instead, so the
// answer never rests on an unconverged iteration.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace resx {

struct nodalSystem {
    explicit nodalSystem(size_t n) : diag(n, 0.0), rows(n), rhs(n, 0.0), tied(n, 0) {}

    std::vector<double> diag;
    std::vector<std::vector<std::pair<int32_t, double>>> rows;
    std::vector<double> rhs;
    // Set for an unknown with a resistor to a fixed node: the parts of the
    // network reached from these are the ones whose potentials matter.
    std::vector<char> tied;

    std::vector<double> solve() const;
    // The two halves of solve(), apart for the tests.
    std::vector<double> conjugateGradients(size_t maxIterations) const;
    std::vector<double> direct() const;
    // The largest |rhs - A v| of a row over its diagonal: how far one
    // relaxation step would still move a node's potential.
    double relativeResidual(const std::vector<double>& v) const;
};

} // namespace resx
