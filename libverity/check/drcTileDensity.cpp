/*
 * Measures how much of each grid window a layer covers and turns windows that fail a density bound
 * into marker rectangles. tileAreas() sums doubled signed ring areas per window and accepts
 * axis-parallel edges only; addTileShapes() instead feeds a layer's rings through a locking
 * reporter into a geom_Tiles. tileArea() tests one window's density and collects failures under a
 * mutex. createMarkers() sorts, marks and empties that list without the lock, so it must run after
 * the last tileArea() call has returned.
 */
#include "drcTileDensity.h"

#include <QThread>

#include <algorithm>
#include <array>
#include <exception>
#include <cstdio>
#include <thread>

#include "db_CellView.h"
#include "db_Rectangle.h"
#include "drcApi.h"
#include "drcModifiers.h"
#include "drcTiming.h"
#include "geom_Boolean.h"
#include "geom_EdgeLayer.h"
#include "geom_Tiles.h"

int g_Cols = 0;
int g_Rows = 0;

namespace {

constexpr short kTileMarkerLayer = 4082;
constexpr size_t kThreadedRings = 50000;
// Limit for the tables of all threads together: 2^26 entries of 8 bytes are 512 MiB.
constexpr size_t kThreadTableEntries = size_t(1) << 26;

// Rounds down where C++ division rounds towards zero, so a coordinate below the grid's origin gets
// a negative index: -1 / 100 is 0, but the remainder is non-zero and the signs differ, giving -1.
long long tileFloorDiv(long long a, long long b)
{
    long long q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Held in 64 bits so that window corners such as x0 + (c + 1) * W are not computed in int.
struct grid {
    long long x0, y0, W, H;
    int cols, rows;
};

// Doubled signed area of a ring (128 bits inside: products of coordinates
// near 2^30 summed over many points do not fit 64).
long long doubledArea(const int* x, const int* y, unsigned n)
{
    __int128 s = 0;
    for (unsigned i = 0; i < n; ++i) {
        unsigned j = i + 1 == n ? 0 : i + 1;
        s += (__int128)x[i] * y[j] - (__int128)y[i] * x[j];
    }
    return (long long)s;
}

// Keeps the part of an axis-parallel ring on one side of a vertical (axis 0)
// or horizontal (axis 1) line; crossings are inserted where an edge crosses.
void clipSide(std::vector<long long>& x, std::vector<long long>& y, int axis, long long at, bool keepAbove)
{
    std::vector<long long> ox, oy;
    const size_t n = x.size();
    auto inside = [&](size_t i) {
        long long v = axis == 0 ? x[i] : y[i];
        // A point on the line is inside for both directions, so an edge lying along the line is
        // kept and adds no crossing.
        return keepAbove ? v >= at : v <= at;
    };
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        bool in1 = inside(i), in2 = inside(j);
        if (in1) {
            ox.push_back(x[i]);
            oy.push_back(y[i]);
        }
        // When point i lies on the line and its neighbour is outside, the same point is pushed
        // twice; the repeat adds nothing to the area.
        if (in1 != in2) {
            // The edge crosses the line: axis-parallel, so the crossing has
            // the line's coordinate and the edge's other one.
            if (axis == 0) {
                ox.push_back(at);
                oy.push_back(y[i]);
            } else {
                ox.push_back(x[i]);
                oy.push_back(at);
            }
        }
    }
    x.swap(ox);
    y.swap(oy);
}

// Clips the ring against the window's four sides in turn and sums what is left. A concave ring may
// fall into pieces still joined by edges along a side; these run there and back and enclose
// nothing. If no point is left the result is 0.
long long clippedArea(const int* x, const int* y, unsigned n, long long wx1, long long wy1, long long wx2,
                      long long wy2)
{
    std::vector<long long> cx(x, x + n), cy(y, y + n);
    clipSide(cx, cy, 0, wx1, true);
    clipSide(cx, cy, 0, wx2, false);
    clipSide(cx, cy, 1, wy1, true);
    clipSide(cx, cy, 1, wy2, false);
    __int128 s = 0;
    for (size_t i = 0; i < cx.size(); ++i) {
        size_t j = (i + 1) % cx.size();
        s += (__int128)cx[i] * cy[j] - (__int128)cy[i] * cx[j];
    }
    return (long long)s;
}

// Adds one ring's doubled signed area, window by window, into table.
void accumulate(const int* x, const int* y, unsigned n, const grid& g, std::vector<long long>& table)
{
    if (n < 3)
        return;
    const long long s = doubledArea(x, y, n);
    int minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (unsigned i = 1; i < n; ++i) {
        minx = std::min(minx, x[i]);
        maxx = std::max(maxx, x[i]);
        miny = std::min(miny, y[i]);
        maxy = std::max(maxy, y[i]);
    }
    auto clampTo = [](long long v, int count) { return v < 0 ? 0 : v > count - 1 ? count - 1 : v; };
    // The columns and rows the ring's box touches. With x0 = 0 and W = 100, a ring from 150 to 320
    // gives columns 1 to 3. Clamping keeps the indices inside the table, so a ring beyond the grid
    // lands on a border window.
    const long long c1 = clampTo(tileFloorDiv(minx - g.x0, g.W), g.cols), c2 = clampTo(tileFloorDiv(maxx - g.x0, g.W), g.cols);
    const long long r1 = clampTo(tileFloorDiv(miny - g.y0, g.H), g.rows), r2 = clampTo(tileFloorDiv(maxy - g.y0, g.H), g.rows);
    auto window = [&](long long c, long long r) {
        return std::array<long long, 4>{g.x0 + c * g.W, g.y0 + r * g.H, g.x0 + (c + 1) * g.W, g.y0 + (r + 1) * g.H};
    };
    if (c1 == c2 && r1 == r2) {
        auto w = window(c1, r1);
        // The box must still be compared with the window, because clamping may have moved an
        // outside ring here; such a ring goes on to the loop and is cut to nothing.
        if (minx >= w[0] && maxx <= w[2] && miny >= w[1] && maxy <= w[3]) {
            table[size_t(r1) * size_t(g.cols) + size_t(c1)] += s;
            return;
        }
    }
    for (long long c = c1; c <= c2; ++c)
        for (long long r = r1; r <= r2; ++r) {
            auto w = window(c, r);
            long long add;
            // Four axis-parallel points are taken as their bounding box, which needs no clipping.
            // An overlap of 30 x 20 adds 1200, or -1200 when the ring's own signed area is not
            // positive, so opposite directions cancel.
            if (n == 4) {
                long long ox = std::max(0LL, std::min<long long>(maxx, w[2]) - std::max<long long>(minx, w[0]));
                long long oy = std::max(0LL, std::min<long long>(maxy, w[3]) - std::max<long long>(miny, w[1]));
                add = ox * oy * (s <= 0 ? -2 : 2);
            } else {
                add = clippedArea(x, y, n, w[0], w[1], w[2], w[3]);
            }
            table[size_t(r) * size_t(g.cols) + size_t(c)] += add;
        }
}

} // namespace

// Only the pointer to the rule text is kept, so the text must live until the last createMarkers()
// call. With null, createMarkers() builds a text from the operator and the bound.
drcTileDensityReporter::drcTileDensityReporter(double bound, long long modifiers, const char* rule)
    : m_bound(bound), m_modifiers(modifiers), m_rule(rule)
{
}

// The first matching modifier in this order decides, and with none of them set the test is "less
// than". opText() goes through the same order; change both together or the marker text will name
// another comparison.
bool drcTileDensityReporter::fails(double d) const
{
    if (m_modifiers & equals)
        return d == m_bound;
    if (m_modifiers & not_equal)
        return d != m_bound;
    if (m_modifiers & greaterthan)
        return d > m_bound;
    if (m_modifiers & greaterorequal)
        return d >= m_bound;
    if (m_modifiers & lessorequal)
        return d <= m_bound;
    return d < m_bound;
}

const char* drcTileDensityReporter::opText() const
{
    if (m_modifiers & equals)
        return "==";
    if (m_modifiers & not_equal)
        return "!=";
    if (m_modifiers & greaterthan)
        return ">";
    if (m_modifiers & greaterorequal)
        return ">=";
    if (m_modifiers & lessorequal)
        return "<=";
    return "<";
}

void drcTileDensityReporter::tileArea(int x1, int y1, int x2, int y2, unsigned col, unsigned row, double area)
{
    // Area and corners must use the same unit: 2500 in a 100 x 100 window is 25 percent. The sides
    // become double before they are multiplied, so the product cannot overflow int.
    const double density = area / (double(x2 - x1) * double(y2 - y1)) * 100.0;
    if (!fails(density))
        return;
    std::lock_guard<QBasicMutex> hold(m_mutex);
    m_failed.push_back({col, row, x1, y1, x2, y2});
}

unsigned drcTileDensityReporter::createMarkers(cdb::cellView* view)
{
    drcTiming::PhaseTimer timer(drcTiming::report);
    // Windows may be reported from several threads in any order; sorting makes the marker order
    // repeatable.
    std::sort(m_failed.begin(), m_failed.end(), [](const failedTile& a, const failedTile& b) {
        return a.col != b.col ? a.col < b.col : a.row < b.row;
    });
    char text[64];
    if (!m_rule)
        std::snprintf(text, sizeof text, "Local density %s %2f", opText(), m_bound);
    const char* why = m_rule ? m_rule : text;
    // Copied before the first marker is made, so new markers cannot change which windows pass the
    // test below.
    const cdb::Rect box = view->bBox();
    unsigned made = 0;
    for (const failedTile& t : m_failed) {
        if (t.x1 < box.x1 || t.y1 < box.y1 || t.x2 > box.x2 || t.y2 > box.y2)
            continue;
        if (cdb::rectangle* marker = view->dbCreateRect(cdb::Rect(t.x1, t.y1, t.x2, t.y2), kTileMarkerLayer, false)) {
            marker->dbAddProp("drcWhy", why);
            ++made;
        }
    }
    m_failed.clear();
    return made;
}

void drcTileReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    // One lock covers both the call and the increments, so two threads using this reporter cannot
    // feed two outer rings under the same id.
    std::lock_guard<QBasicMutex> hold(m_mutex);
    m_tiles->AddPolygon(x, y, n, g_id, isHole);
    if (!isHole) {
        ++g_id;
        ++m_count;
    }
}

bool tileAreas(const geom_EdgeLayer& layer, int x0, int y0, int W, int H, int cols, int rows,
               std::vector<long long>& areas, int threads)
{
    const auto& rings = layer.rings();
    if (rings.empty() || W <= 0 || H <= 0 || cols <= 0 || rows <= 0)
        return false;
    // Checked for all rings before areas is touched, since clipSide() places crossings correctly
    // on axis-parallel edges only. A false return leaves the caller's table as it was.
    for (const auto& r : rings) {
        const unsigned n = r.last - r.first + 1;
        for (unsigned i = 0; i < n; ++i) {
            unsigned a = r.first + i, b = r.first + (i + 1) % n;
            if (layer.x[a] != layer.x[b] && layer.y[a] != layer.y[b])
                return false;
        }
    }
    const grid g{x0, y0, W, H, cols, rows};
    const size_t cells = size_t(cols) * size_t(rows);
    areas.assign(cells, 0);
    auto run = [&](size_t from, size_t to, std::vector<long long>& table) {
        for (size_t i = from; i < to; ++i) {
            const auto& r = rings[i];
            accumulate(layer.x.data() + r.first, layer.y.data() + r.first, r.last - r.first + 1, g, table);
        }
    };
    const size_t N = rings.size();
    int T = threads > 0 ? threads : QThread::idealThreadCount();
    // Each thread has a table of its own: on a fine grid fewer threads keep
    // the private tables within kThreadTableEntries (the sums are the same
    // for any count).
    T = int(std::min<size_t>(size_t(std::max(T, 1)), std::max<size_t>(1, kThreadTableEntries / cells)));
    if (N <= kThreadedRings || T <= 1) {
        run(0, N, areas);
        return true;
    }
    std::vector<std::vector<long long>> tables(static_cast<size_t>(T), std::vector<long long>(cells, 0));
    std::vector<std::exception_ptr> errors(static_cast<size_t>(T));
    std::vector<std::thread> workers;
    for (int i = 0; i < T; ++i)
        workers.emplace_back([&, i] {
            // An exception leaving a thread's function would end the program, so it is stored and
            // rethrown on the calling thread.
            try {
                // Neighbouring ranges share their bound, so no ring is lost or taken twice: 100001
                // rings on 4 threads split at 25000, 50000 and 75000.
                run(N * size_t(i) / size_t(T), N * size_t(i + 1) / size_t(T), tables[size_t(i)]);
            } catch (...) {
                errors[size_t(i)] = std::current_exception();
            }
        });
    // All threads are joined before an error is rethrown, as destroying a joinable std::thread
    // terminates the program.
    for (std::thread& t : workers)
        t.join();
    for (const std::exception_ptr& e : errors)
        if (e)
            std::rethrow_exception(e);
    for (const auto& table : tables)
        for (size_t k = 0; k < cells; ++k)
            areas[k] += table[k];
    return true;
}

bool tileAreas(drcEdgeFile* layer, int x0, int y0, int W, int H, int cols, int rows, std::vector<long long>& areas)
{
    if (!layer)
        return false;
    geom_EdgeLayer loaded(-1, 4096, nullptr);
    if (!layer->load(&loaded, false))
        return false;
    return tileAreas(loaded, x0, y0, W, H, cols, rows, areas);
}

// The result counts outer rings only; holes are fed too but do not raise it.
unsigned addTileShapes(drcEdgeFile* layer, geom_Tiles* tiles)
{
    if (!layer || !tiles)
        return 0;
    geom_EdgeLayer loaded(-1, 4096, nullptr);
    if (!layer->load(&loaded, false))
        return 0;
    drcTileReporter feed(tiles);
    g_workspace->FeedThru(&loaded, &feed, false);
    return feed.outerRings();
}
