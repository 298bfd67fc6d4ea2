#include "geom_BoxGrid.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace prism_detail {

namespace {

namespace bgm = boost::geometry::model;
namespace bgi = boost::geometry::index;
using WidePoint = bgm::point<long long, 2, boost::geometry::cs::cartesian>;
using WideBox = bgm::box<WidePoint>;
using WideEntry = std::pair<WideBox, unsigned>;

// A box filed in more cells than this goes to the tree instead.
constexpr long long kMostCells = 16;
// Boxes kept apart below this many are scanned rather than indexed.
constexpr std::size_t kScannedBig = 32;
// Boxes a thread takes at least in each pass of the build.
constexpr std::size_t kBlock = 4096;

bool gridMeets(const GridBox& b, long long x1, long long y1, long long x2, long long y2)
{
    return b.x1 <= x2 && x1 <= b.x2 && b.y1 <= y2 && y1 <= b.y2;
}

} // namespace

struct BoxGrid::BigTree {
    bgi::rtree<WideEntry, bgi::quadratic<16>> tree;
};

BoxGrid::BoxGrid(GridBoxes boxes, long long reach, int threads) : m_boxes(std::move(boxes))
{
    const std::size_t n = m_boxes.size();
    if (n == 0)
        return;
    // Cell lists are counted in 32 bits.
    if (n > UINT_MAX / kMostCells)
        throw std::length_error("BoxGrid: too many boxes");
    // Blocks of boxes for the passes over them on the threads; every sum is
    // exact, so the grid is the same for any split.
    const std::size_t blocks = std::min<std::size_t>((n + kBlock - 1) / kBlock, 4 * std::size_t(std::max(1, threads)));
    auto blockBegin = [&](std::size_t b) { return n * b / blocks; };
    struct Extent {
        long long x0 = LLONG_MAX, y0 = LLONG_MAX, x1 = LLONG_MIN, y1 = LLONG_MIN, spans = 0, sides = 0;
        unsigned __int128 areas = 0;
    };
    std::vector<Extent> extents(blocks);
    // Each block's sums (and each band's below) are made apart and stored
    // once: neighbouring blocks' share cache lines.
    parallelFor(blocks, threads, [&](std::size_t b) {
        Extent e;
        for (std::size_t k = blockBegin(b); k < blockBegin(b + 1); ++k) {
            const GridBox& box = m_boxes[k];
            e.x0 = std::min<long long>(e.x0, box.x1), e.y0 = std::min<long long>(e.y0, box.y1);
            e.x1 = std::max<long long>(e.x1, box.x2), e.y1 = std::max<long long>(e.y1, box.y2);
            // At most 2^32 each: the sum holds 2^31 of them.
            const long long w = (long long)box.x2 - box.x1, h = (long long)box.y2 - box.y1;
            e.spans += std::max(w, h);
            e.sides += w + h;
            e.areas += (unsigned __int128)w * (unsigned long long)h;
        }
        extents[b] = e;
    }, 1);
    m_x0 = m_y0 = LLONG_MAX;
    m_x1 = m_y1 = LLONG_MIN;
    long long spans = 0, sides = 0;
    unsigned __int128 areas = 0;
    for (const Extent& e : extents) {
        m_x0 = std::min(m_x0, e.x0), m_y0 = std::min(m_y0, e.y0);
        m_x1 = std::max(m_x1, e.x1), m_y1 = std::max(m_y1, e.y1);
        spans += e.spans, sides += e.sides, areas += e.areas;
    }
    // Cells as large as a box on average, or the reach, and no more cells
    // than about two a box (a sparse layout would otherwise be mostly empty
    // cells). Where boxes lie thick on one another (wires of many copies of
    // a cell crossing one spot), cells that large would each list hundreds
    // of boxes, read at every query: the cells are then made smaller, to
    // about kCrowd boxes a cell, but not so small that a box is filed in
    // more than about kFiled cells on average (long thin boxes would
    // otherwise fill many). The sums are exact, so the size is the same for
    // any number of threads.
    long long wanted = std::max<long long>(1, spans / (long long)n);
    {
        constexpr double kCrowd = 16, kFiled = 8;
        const double area = double(areas) / double(n), side = double(sides) / double(n);
        const double extent = (double(m_x1 - m_x0) + 1) * (double(m_y1 - m_y0) + 1);
        // A box of sides w, h meets (w / s + 1)(h / s + 1) cells of side s:
        // on average area / s^2 + side / s + 1. The size filing kFiled cells
        // a box on average:
        const double filed = area > 0 ? 2 * area / (std::sqrt(side * side + 4 * area * (kFiled - 1)) - side)
                                      : side / (kFiled - 1);
        // and the size where cells hold kCrowd boxes on average, with boxes
        // spread over the extent: n (area + side s + s^2) / extent = kCrowd.
        const double room = kCrowd * extent / double(n) - area;
        const double crowd = room > 0 ? (std::sqrt(side * side + 4 * room) - side) / 2 : 0;
        const double smaller = std::max({1.0, filed, crowd});
        if (smaller < double(wanted))
            wanted = (long long)smaller;
    }
    wanted = std::max<long long>(wanted, std::min<long long>(reach, 1LL << 32));
    const long long most = 2 * (long long)n + 64;
    m_size = wanted;
    while (__int128((m_x1 - m_x0) / m_size + 1) * __int128((m_y1 - m_y0) / m_size + 1) > most)
        m_size *= 2;
    m_nx = (m_x1 - m_x0) / m_size + 1;
    m_ny = (m_y1 - m_y0) / m_size + 1;

    struct CellRange {
        long long x1, y1, x2, y2;
        bool filed() const { return (x2 - x1 + 1) * (y2 - y1 + 1) <= kMostCells; }
    };
    auto rangeOf = [&](const GridBox& b) { return CellRange{cellX(b.x1), cellY(b.y1), cellX(b.x2), cellY(b.y2)}; };
    // Bands of cell columns, each filed by one thread: a box goes to the
    // bands its columns reach, in box order, so that every cell lists its
    // boxes in box order whatever the bands.
    const long long bands = std::min<long long>(m_nx, threads > 1 ? 4LL * threads : 1);
    const long long bandColumns = (m_nx + bands - 1) / bands;
    // One band (one thread, or one column of cells) files the boxes straight
    // from their own order: counting them into bands and copying their
    // indices into a band list would be a pass and a list for nothing.
    const bool oneBand = bands == 1;
    std::vector<std::size_t> bandStart(std::size_t(bands) + 1, 0);
    FillVector<unsigned> bandBoxes;
    if (oneBand) {
        for (std::size_t k = 0; k < n; ++k)
            if (!rangeOf(m_boxes[k]).filed())
                m_big.push_back(unsigned(k));
    } else {
        // Per block and band: how many boxes reach the band; then where the
        // block's boxes of the band start in the band lists.
        std::vector<unsigned> reached(blocks * std::size_t(bands), 0);
        std::vector<std::vector<unsigned>> bigOf(blocks);
        parallelFor(blocks, threads, [&](std::size_t b) {
            unsigned* count = &reached[b * std::size_t(bands)];
            for (std::size_t k = blockBegin(b); k < blockBegin(b + 1); ++k) {
                const CellRange r = rangeOf(m_boxes[k]);
                if (!r.filed()) {
                    bigOf[b].push_back(unsigned(k));
                    continue;
                }
                for (long long band = r.x1 / bandColumns; band <= r.x2 / bandColumns; ++band)
                    ++count[band];
            }
        }, 1);
        std::vector<std::size_t> at(reached.size());
        for (long long band = 0; band < bands; ++band) {
            std::size_t total = bandStart[std::size_t(band)];
            for (std::size_t b = 0; b < blocks; ++b) {
                at[b * std::size_t(bands) + std::size_t(band)] = total;
                total += reached[b * std::size_t(bands) + std::size_t(band)];
            }
            bandStart[std::size_t(band) + 1] = total;
        }
        bandBoxes.resize(bandStart.back());
        parallelFor(blocks, threads, [&](std::size_t b) {
            std::size_t* next = &at[b * std::size_t(bands)];
            for (std::size_t k = blockBegin(b); k < blockBegin(b + 1); ++k) {
                const CellRange r = rangeOf(m_boxes[k]);
                if (!r.filed())
                    continue;
                for (long long band = r.x1 / bandColumns; band <= r.x2 / bandColumns; ++band)
                    bandBoxes[next[band]++] = unsigned(k);
            }
        }, 1);
        for (auto& big : bigOf)
            m_big.insert(m_big.end(), big.begin(), big.end());
    }

    // Calls f(k, cell) for each cell of the band that box k is filed in.
    auto forBandCells = [&](long long band, auto&& f) {
        const long long column0 = band * bandColumns, column1 = std::min(m_nx, column0 + bandColumns) - 1;
        auto file = [&](unsigned k, const CellRange& r) {
            for (long long cx = std::max(r.x1, column0); cx <= std::min(r.x2, column1); ++cx)
                for (long long cy = r.y1; cy <= r.y2; ++cy)
                    f(k, std::size_t(cx * m_ny + cy));
        };
        if (oneBand) {
            for (std::size_t k = 0; k < n; ++k)
                if (const CellRange r = rangeOf(m_boxes[k]); r.filed())
                    file(unsigned(k), r);
            return;
        }
        for (std::size_t i = bandStart[std::size_t(band)]; i < bandStart[std::size_t(band) + 1]; ++i)
            file(bandBoxes[i], rangeOf(m_boxes[bandBoxes[i]]));
    };
    auto bandCells = [&](long long band) {
        // The last bands may hold no columns at all.
        const long long column0 = std::min(m_nx, band * bandColumns), column1 = std::min(m_nx, column0 + bandColumns);
        return std::pair<std::size_t, std::size_t>(std::size_t(column0 * m_ny), std::size_t(column1 * m_ny));
    };
    // Boxes crowded into few cells of a large, mostly empty extent (clusters
    // far apart) would make every query read crowded cells: when a box
    // shares its cell with over a thousand others on average, the tree serves
    // them all. The sums are whole numbers: exact in any order.
    m_start.resize(std::size_t(m_nx * m_ny) + 1);
    m_start[0] = 0;
    std::vector<unsigned __int128> filedIn(std::size_t(bands), 0), sharedIn(std::size_t(bands), 0);
    parallelFor(std::size_t(bands), threads, [&](std::size_t band) {
        const auto [c0, c1] = bandCells((long long)band);
        std::fill(m_start.begin() + std::ptrdiff_t(c0 + 1), m_start.begin() + std::ptrdiff_t(c1 + 1), 0u);
        forBandCells((long long)band, [&](unsigned, std::size_t c) { ++m_start[c + 1]; });
        unsigned __int128 filedHere = 0, sharedHere = 0;
        for (std::size_t c = c0; c < c1; ++c) {
            const unsigned count = m_start[c + 1];
            filedHere += count;
            sharedHere += (unsigned __int128)count * count;
        }
        filedIn[band] = filedHere;
        sharedIn[band] = sharedHere;
    }, 1);
    unsigned __int128 filed = 0, shared = 0;
    for (long long band = 0; band < bands; ++band)
        filed += filedIn[std::size_t(band)], shared += sharedIn[std::size_t(band)];
    const bool crowded = shared > 1024 * filed;
    if (crowded) {
        m_big.resize(n);
        std::iota(m_big.begin(), m_big.end(), 0u);
        m_start.assign(2, 0);
    } else {
        // Each band's counts summed on its thread from the band's start
        // (a band writes the ends of its own cells only).
        std::vector<unsigned> bandFirst(std::size_t(bands) + 1, 0);
        for (long long band = 0; band < bands; ++band)
            bandFirst[std::size_t(band) + 1] = bandFirst[std::size_t(band)] + unsigned(filedIn[std::size_t(band)]);
        parallelFor(std::size_t(bands), threads, [&](std::size_t band) {
            const auto [c0, c1] = bandCells((long long)band);
            unsigned end = bandFirst[band];
            for (std::size_t c = c0; c < c1; ++c)
                m_start[c + 1] = end += m_start[c + 1];
        }, 1);
        m_items.resize(m_start.back());
        parallelFor(std::size_t(bands), threads, [&](std::size_t band) {
            const auto cells = bandCells((long long)band);
            const std::size_t c0 = cells.first;
            FillVector<unsigned> next(m_start.begin() + std::ptrdiff_t(c0),
                                      m_start.begin() + std::ptrdiff_t(cells.second));
            forBandCells((long long)band, [&](unsigned k, std::size_t c) { m_items[next[c - c0]++] = k; });
        }, 1);
    }
    if (m_big.size() > kScannedBig) {
        std::vector<WideEntry> entries;
        entries.reserve(m_big.size());
        for (unsigned k : m_big) {
            const GridBox& b = m_boxes[k];
            entries.emplace_back(WideBox(WidePoint(b.x1, b.y1), WidePoint(b.x2, b.y2)), k);
        }
        m_bigTree = std::make_unique<BigTree>();
        m_bigTree->tree = decltype(m_bigTree->tree)(entries.begin(), entries.end());
    }
}

BoxGrid::~BoxGrid() = default;

void BoxGrid::query(long long x1, long long y1, long long x2, long long y2, std::vector<unsigned>& out) const
{
    collect<false>(x1, y1, x2, y2, 0, out);
}

void BoxGrid::queryFrom(long long x1, long long y1, long long x2, long long y2, unsigned from,
                        std::vector<unsigned>& out) const
{
    collect<true>(x1, y1, x2, y2, from, out);
}

void BoxGrid::forEachCell(int threads, const std::function<void(const Cell&, std::span<const unsigned>)>& f) const
{
    if (m_items.empty())
        return;
    const std::size_t cells = std::size_t(m_nx * m_ny);
    parallelFor(cells, threads, [&](std::size_t c) {
        if (m_start[c] == m_start[c + 1])
            return;
        const long long cx = (long long)c / m_ny, cy = (long long)c % m_ny;
        const Cell cell{m_x0 + cx * m_size, m_y0 + cy * m_size, m_x0 + (cx + 1) * m_size - 1,
                        m_y0 + (cy + 1) * m_size - 1};
        f(cell, {m_items.data() + m_start[c], m_items.data() + m_start[c + 1]});
    }, 256);
}

template <bool kFrom>
void BoxGrid::collect(long long x1, long long y1, long long x2, long long y2, unsigned from,
                      std::vector<unsigned>& out) const
{
    if (m_boxes.empty() || x2 < m_x0 || x1 > m_x1 || y2 < m_y0 || y1 > m_y1 || x1 > x2 || y1 > y2 ||
        from >= m_boxes.size())
        return;
    if (!m_items.empty()) {
        const long long qx1 = cellX(x1), qx2 = cellX(x2), qy1 = cellY(y1), qy2 = cellY(y2);
        // A query over more cells than there are filed boxes looks at each
        // box instead (most of such a range is empty cells).
        if (__int128(qx2 - qx1 + 1) * __int128(qy2 - qy1 + 1) > __int128(m_items.size())) {
            for (unsigned k = from; k < m_boxes.size(); ++k)
                if (gridMeets(m_boxes[k], x1, y1, x2, y2))
                    out.push_back(k);
            return;
        }
        for (long long cx = qx1; cx <= qx2; ++cx)
            for (long long cy = qy1; cy <= qy2; ++cy) {
                const std::size_t c = std::size_t(cx * m_ny + cy);
                // A box filed in several cells the query covers is reported
                // from the first of them only: where it starts, or the query
                // does.
                const long long left = m_x0 + cx * m_size, bottom = m_y0 + cy * m_size;
                auto take = [&](unsigned k) {
                    const GridBox& b = m_boxes[k];
                    if (gridMeets(b, x1, y1, x2, y2) && (cx == qx1 || b.x1 >= left) &&
                        (cy == qy1 || b.y1 >= bottom))
                        out.push_back(k);
                };
                if constexpr (kFrom) {
                    for (unsigned i = m_start[c + 1]; i > m_start[c] && m_items[i - 1] >= from; --i)
                        take(m_items[i - 1]);
                } else {
                    for (unsigned i = m_start[c]; i < m_start[c + 1]; ++i)
                        take(m_items[i]);
                }
            }
    }
    if (m_bigTree) {
        std::vector<WideEntry> hits;
        m_bigTree->tree.query(bgi::intersects(WideBox(WidePoint(x1, y1), WidePoint(x2, y2))),
                              std::back_inserter(hits));
        for (const WideEntry& h : hits)
            if (h.second >= from)
                out.push_back(h.second);
    } else {
        for (auto k = std::lower_bound(m_big.begin(), m_big.end(), from); k != m_big.end(); ++k)
            if (gridMeets(m_boxes[*k], x1, y1, x2, y2))
                out.push_back(*k);
    }
}

} // namespace prism_detail
