/*
 * Divides a rectangular area into a grid of equal windows and reports, for each window not
 * skipped, the signed area that the stored rings cover in it. The constructor fixes the grid and
 * rejects one that is too large or leaves the int range. AddPolygon then stores rings with their
 * boxes, and TileBoolean clips them to the windows their boxes reach, sums the pieces and calls
 * the reporter. Only rings added before TileBoolean count, and they stay stored, so a later call
 * sums them again.
 */
#include "geom_Tiles.h"

#include "geom_Parallel.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace {

// Windows the grid may hold: a grid is a table of sums, one per window.
constexpr unsigned long long kMaxWindows = 1ULL << 24;

// Taken from the ring's first point: products of coordinates near 2^30
// would lose the units a double keeps for small rings.
double doubledArea(const std::vector<double>& x, const std::vector<double>& y)
{
    double s = 0;
    std::size_t n = x.size();
    if (n == 0)
        return 0;
    double ox = x[0], oy = y[0];
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t j = (i + 1) % n;
        // Counterclockwise rings add and clockwise ones subtract: a square of side 10 gives 200 or
        // -200.
        s += (x[i] - ox) * (y[j] - oy) - (x[j] - ox) * (y[i] - oy);
    }
    return s;
}

// Clips a ring against one side of a window: keep points with
// sign * (coordinate - bound) >= 0 along axis 0 (x) or 1 (y).
void clipSide(std::vector<double>& x, std::vector<double>& y, int axis, double bound, double sign)
{
    // A point on the bound counts as inside. A concave ring may come out as one ring with edges
    // running back and forth along the bound; these enclose nothing, so the area stays right.
    std::vector<double> ox, oy;
    std::size_t n = x.size();
    auto coord = [&](std::size_t i) { return axis == 0 ? x[i] : y[i]; };
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t j = (i + 1) % n;
        double ci = sign * (coord(i) - bound), cj = sign * (coord(j) - bound);
        if (ci >= 0) {
            ox.push_back(x[i]);
            oy.push_back(y[i]);
        }
        if ((ci >= 0) != (cj >= 0)) {
            // Exactly one end is inside, so ci - cj cannot be zero. With ci = 30 and cj = -10, t
            // is 0.75, three quarters of the way to point j.
            double t = ci / (ci - cj);
            if (axis == 0) {
                ox.push_back(bound);
                oy.push_back(y[i] + t * (y[j] - y[i]));
            } else {
                ox.push_back(x[i] + t * (x[j] - x[i]));
                oy.push_back(bound);
            }
        }
    }
    x.swap(ox);
    y.swap(oy);
}

} // namespace

geom_Tiles::geom_Tiles(unsigned cols, unsigned rows, int x0, int y0, int width, int height)
    : m_cols(cols), m_rows(rows), m_x0(x0), m_y0(y0), m_width(width), m_height(height)
{
    if (width <= 0 || height <= 0)
        throw std::invalid_argument("geom_Tiles: windows need a positive size");
    if ((unsigned long long)cols * rows > kMaxWindows)
        throw std::length_error("geom_Tiles: too many windows");
    // Summed in long long, so the test itself cannot overflow; once it passes, the window corners
    // that TileBoolean casts to int fit.
    long long right = m_x0 + (long long)cols * m_width, top = m_y0 + (long long)rows * m_height;
    if (right > INT_MAX || top > INT_MAX)
        throw std::range_error("geom_Tiles: the grid reaches beyond the coordinate range");
}

void geom_Tiles::AddPolygon(const int* x, const int* y, unsigned n, int part, bool isHole)
{
    if (n && (!x || !y))
        throw std::invalid_argument("geom_Tiles: null points");
    // Fewer than three points enclose no area, and the box below needs at least one point.
    if (n < 3)
        return;
    Ring r;
    r.x.assign(x, x + n);
    r.y.assign(y, y + n);
    r.part = part;
    r.hole = isHole;
    r.x1 = *std::min_element(r.x.begin(), r.x.end());
    r.x2 = *std::max_element(r.x.begin(), r.x.end());
    r.y1 = *std::min_element(r.y.begin(), r.y.end());
    r.y2 = *std::max_element(r.y.begin(), r.y.end());
    m_rings.push_back(std::move(r));
}

void geom_Tiles::TileBoolean(const void*, int operation, geom_TilePolygonReporter* reporter, bool, bool, bool,
                             int skip, const void* reserved)
{
    if (!reporter)
        throw std::invalid_argument("geom_Tiles: null reporter");
    if (operation != 7)
        throw std::invalid_argument("geom_Tiles: only the area operation (7) is built");
    if (skip < 0 || skip > 3)
        throw std::invalid_argument("geom_Tiles: skip code must be 0 to 3");
    if (reserved)
        throw std::invalid_argument("geom_Tiles: TileBoolean takes no further argument");
    if (m_cols == 0 || m_rows == 0)
        return;
    // Each worker owns a band of columns and adds, ring after ring in
    // storage order, what every ring covers in its windows: each window's
    // sum is made in the same order whatever the thread count, and memory
    // stays one sum per window.
    std::vector<double> sums(std::size_t(m_cols) * m_rows, 0.0);
    // A ring wholly outside the grid is clamped to a border window, where clipping leaves it no
    // area.
    auto clampIndex = [](double v, long long count) {
        double i = std::floor(v);
        return i < 0 ? 0LL : i > double(count - 1) ? count - 1 : (long long)i;
    };
    int workers = m_large ? std::max(1, std::min<int>(m_threads, int(m_cols))) : 1;
    std::vector<unsigned> bands(std::size_t(workers) + 1);
    // Ten columns and four workers give the bounds 0, 2, 5, 7, 10. There are never more workers
    // than columns, so no band is empty.
    for (int t = 0; t <= workers; ++t)
        bands[std::size_t(t)] = unsigned((unsigned long long)m_cols * unsigned(t) / unsigned(workers));
    auto band = [&](std::size_t t) {
        long long from = bands[t], to = (long long)bands[t + 1] - 1;
        for (const Ring& r : m_rings) {
            // For a ring beside this band c1 exceeds c2, and the column loop does not run.
            long long c1 = std::max(from, clampIndex((r.x1 - m_x0) / m_width, m_cols));
            long long c2 = std::min(to, clampIndex((r.x2 - m_x0) / m_width, m_cols));
            long long r1 = clampIndex((r.y1 - m_y0) / m_height, m_rows), r2 = clampIndex((r.y2 - m_y0) / m_height, m_rows);
            for (long long c = c1; c <= c2; ++c)
                for (long long w = r1; w <= r2; ++w) {
                    double wx1 = double(m_x0 + c * m_width), wx2 = wx1 + double(m_width);
                    double wy1 = double(m_y0 + w * m_height), wy2 = wy1 + double(m_height);
                    double area;
                    // A ring lying wholly in the window needs no copy and no clipping.
                    if (r.x1 >= wx1 && r.x2 <= wx2 && r.y1 >= wy1 && r.y2 <= wy2) {
                        area = doubledArea(r.x, r.y);
                    } else {
                        std::vector<double> x = r.x, y = r.y;
                        clipSide(x, y, 0, wx1, 1);
                        clipSide(x, y, 0, wx2, -1);
                        clipSide(x, y, 1, wy1, 1);
                        clipSide(x, y, 1, wy2, -1);
                        area = x.size() >= 3 ? doubledArea(x, y) : 0.0;
                    }
                    // The sums lie column after column, so workers with separate bands never write
                    // the same element and need no lock.
                    sums[std::size_t(c) * m_rows + std::size_t(w)] += area;
                }
        }
    };
    prism_detail::parallelFor(std::size_t(workers), workers, band, 1);
    // Reporting waits until the sums are complete and runs on the calling thread, column by
    // column, so the reporter sees the same order for any thread count.
    for (unsigned c = 0; c < m_cols; ++c)
        for (unsigned w = 0; w < m_rows; ++w) {
            // Code 1 leaves out the first column and the first row, 2 only the column, 3 only the
            // row, and 0 nothing.
            bool leftOut = (skip == 1 && (c == 0 || w == 0)) || (skip == 2 && c == 0) || (skip == 3 && w == 0);
            if (leftOut)
                continue;
            int x1 = int(m_x0 + (long long)c * m_width), y1 = int(m_y0 + (long long)w * m_height);
            // The sums hold doubled areas, halved only here.
            reporter->tileArea(x1, y1, int(x1 + m_width), int(y1 + m_height), c, w,
                               sums[std::size_t(c) * m_rows + w] / 2);
        }
}
