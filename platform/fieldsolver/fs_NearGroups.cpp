/*
 * Sorts points along a Morton curve, then cuts that order into runs and widens each run with the
 * points nearest its mean position. The first function's result serves as the second's order
 * argument, and both index the same coordinate arrays, which must be equally long. Groups are cut
 * serially, then completed in parallel, each call writing only its own group.
 */
#include "fs_NearGroups.h"

#include "fs_Parallel.h"

#include <algorithm>
#include <utility>

std::vector<uint32_t> fs_mortonOrder(const std::vector<double>& x, const std::vector<double>& y,
                                     const std::vector<double>& z)
{
    const size_t n = x.size();
    if (n == 0)
        return {};
    const double lo[3] = {*std::min_element(x.begin(), x.end()), *std::min_element(y.begin(), y.end()),
                          *std::min_element(z.begin(), z.end())};
    // One span for all three axes keeps the grid cells cubic. The 1e-300 floor avoids 0/0 below
    // when all centroids coincide; they then all get code 0.
    const double span = std::max({*std::max_element(x.begin(), x.end()) - lo[0],
                                  *std::max_element(y.begin(), y.end()) - lo[1],
                                  *std::max_element(z.begin(), z.end()) - lo[2], 1e-300});
    std::vector<std::pair<uint64_t, uint32_t>> order(n);
    for (size_t i = 0; i < n; ++i) {
        const double u[3] = {(x[i] - lo[0]) / span, (y[i] - lo[1]) / span, (z[i] - lo[2]) / span};
        uint64_t code = 0;
        for (int a = 0; a < 3; ++a) {
            const auto q = uint64_t(std::min(std::max(u[a], 0.0), 1.0) * 1048575.0);
            // Bit b of axis a lands at 3b + a, so three axes fill 60 of the 64 bits: quantised x =
            // 3, y = 1, z = 0 set bits 0, 3 and 1, code 11.
            for (int bit = 0; bit < 20; ++bit)
                code |= ((q >> bit) & 1) << (3 * bit + a);
        }
        order[i] = {code, uint32_t(i)};
    }
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = order[i].second;
    return out;
}

std::vector<fs_NearGroup> fs_nearGroups(const std::vector<uint32_t>& order, const std::vector<double>& x,
                                        const std::vector<double>& y, const std::vector<double>& z, size_t rows,
                                        size_t sources, int threads)
{
    const size_t n = order.size();
    std::vector<fs_NearGroup> groups;
    for (size_t b = 0; b < n; b += rows) {
        fs_NearGroup g;
        // The last group may be short: 50 panels with rows 24 give 24, 24 and 2.
        g.rows = std::min(n, b + rows) - b;
        g.sources.assign(order.begin() + ptrdiff_t(b), order.begin() + ptrdiff_t(b + g.rows));
        groups.push_back(std::move(g));
    }
    fs_parallelFor(groups.size(), threads, [&](size_t k) {
        fs_NearGroup& g = groups[k];
        double cx = 0, cy = 0, cz = 0;
        for (size_t r = 0; r < g.rows; ++r) {
            cx += x[g.sources[r]];
            cy += y[g.sources[r]];
            cz += z[g.sources[r]];
        }
        cx /= double(g.rows);
        cy /= double(g.rows);
        cz /= double(g.rows);
        std::vector<std::pair<double, uint32_t>> others;
        others.reserve(n);
        for (size_t j = 0; j < n; ++j)
            if (std::find(g.sources.begin(), g.sources.begin() + ptrdiff_t(g.rows), uint32_t(j)) ==
                g.sources.begin() + ptrdiff_t(g.rows)) {
                const double dx = x[j] - cx, dy = y[j] - cy, dz = z[j] - cz;
                others.push_back({dx * dx + dy * dy + dz * dz, uint32_t(j)});
            }
        // With sources 64 and rows 24, up to 40 others join; the test stops the unsigned
        // difference wrapping when rows exceeds sources.
        const size_t wanted = std::min(others.size(), sources > g.rows ? sources - g.rows : 0);
        std::partial_sort(others.begin(), others.begin() + ptrdiff_t(wanted), others.end());
        for (size_t w = 0; w < wanted; ++w)
            g.sources.push_back(others[w].second);
    });
    return groups;
}
