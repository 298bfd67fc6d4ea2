/*
 * Records what a check or region operation reports, copying coordinates during the callback so
 * that tests can inspect them afterwards.
 */
#pragma once

// Test helpers for the rule checks: a reporter that keeps every edge pair in
// call order, and one that keeps every ring.

#include "geom_Reporter.h"

#include <array>
#include <sstream>
#include <string>
#include <vector>

namespace prism_test {

struct PairLog : geom_CheckReporter {
    struct Pair {
        int value;
        std::array<int, 4> e, f;
    };
    std::vector<Pair> pairs;
    void operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override
    {
        pairs.push_back({value, {x1, y1, x2, y2}, {x3, y3, x4, y4}});
    }
    // Writes one line per pair, value first, so two runs compare as plain strings; a different
    // call order gives a different text.
    std::string text() const
    {
        std::ostringstream s;
        for (const auto& p : pairs)
            s << p.value << ' ' << p.e[0] << ',' << p.e[1] << ',' << p.e[2] << ',' << p.e[3] << ' ' << p.f[0] << ','
              << p.f[1] << ',' << p.f[2] << ',' << p.f[3] << '\n';
        return s.str();
    }
};

struct RingLog : geom_PartitionReporter {
    struct Ring {
        std::vector<int> x, y;
        int part;
        bool hole;
        const geom_Net* net;
    };
    std::vector<Ring> rings;
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole, geom_Net* net) override
    {
        // The polygon id arrives as its bitwise complement, so -4 stands for 3. An empty ring has
        // no entry to read and gets -1.
        rings.push_back({std::vector<int>(x, x + n), std::vector<int>(y, y + n), n ? ~partitions[0] : -1, isHole, net});
    }
};

} // namespace prism_test
