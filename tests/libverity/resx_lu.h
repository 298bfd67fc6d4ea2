#pragma once

// The tests' independent judge of network resistance: Kirchhoff's equations
// of a whole network solved by Boost.uBLAS's dense LU.

// The debug type check copies into std::allocator storage (see below).
#define BOOST_UBLAS_TYPE_CHECK 0
#include <boost/numeric/ublas/lu.hpp>
#include <boost/numeric/ublas/matrix.hpp>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "resxRecords.h"

namespace resx::test {

namespace ublas = boost::numeric::ublas;

// uBLAS still calls the allocator's construct, which C++20 dropped from
// std::allocator.
template <class T>
struct oldAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = oldAllocator<U>;
    };
    oldAllocator() = default;
    template <class U>
    oldAllocator(const oldAllocator<U>&)
    {
    }
    void construct(T* p, const T& v) { new (p) T(v); }
    void destroy(T* p) { p->~T(); }
};
using denseMatrix = ublas::matrix<double, ublas::row_major, ublas::unbounded_array<double, oldAllocator<double>>>;
using denseVector = ublas::vector<double, ublas::unbounded_array<double, oldAllocator<double>>>;
using permutation = ublas::permutation_matrix<size_t, ublas::unbounded_array<size_t, oldAllocator<size_t>>>;

// A network of nodes at x = 1000·i with the given resistors (a, b, ohms).
inline netNetwork network(const std::string& name, size_t nodes, const std::vector<std::tuple<int, int, double>>& rs)
{
    netNetwork n;
    n.name = name;
    n.nodes.resize(nodes);
    for (size_t i = 0; i < nodes; ++i)
        n.nodes[i].x = double(i) * 1000;
    for (auto [a, b, ohms] : rs) {
        netRes r;
        r.a = a;
        r.b = b;
        r.ohms = ohms;
        n.resistors.push_back(r);
    }
    return n;
}

// The resistance between a and b, b grounded and one ampere into a, by
// dense LU over every other node; -1 when the equations are singular.
inline double luResistance(const netNetwork& net, int a, int b)
{
    const size_t n = net.nodes.size();
    std::vector<int> index(n, -1);
    size_t m = 0;
    for (size_t i = 0; i < n; ++i)
        if (int(i) != b)
            index[i] = int(m++);
    denseMatrix g(m, m, 0.0);
    for (const netRes& r : net.resistors) {
        const int i = index[size_t(r.a)], j = index[size_t(r.b)];
        const double c = 1.0 / r.ohms;
        if (i >= 0)
            g(size_t(i), size_t(i)) += c;
        if (j >= 0)
            g(size_t(j), size_t(j)) += c;
        if (i >= 0 && j >= 0) {
            g(size_t(i), size_t(j)) -= c;
            g(size_t(j), size_t(i)) -= c;
        }
    }
    denseVector x(m, 0.0);
    x(size_t(index[size_t(a)])) = 1.0;
    permutation pm(m);
    if (ublas::lu_factorize(g, pm) != 0)
        return -1.0;
    ublas::lu_substitute(g, pm, x);
    return x(size_t(index[size_t(a)]));
}

} // namespace resx::test
