#include "geom_BoxGrid.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <algorithm>
#include <climits>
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

bool gridMeets(const GridBox& b, long long x1, long long y1, long long x2, long long y2)
{
    return b.x1 <= x2 && x1 <= b.x2 && b.y1 <= y2 && y1 <= b.y2;
}

} // namespace

struct BoxGrid::BigTree {
    bgi::rtree<WideEntry, bgi::quadratic<16>> tree;
};

BoxGrid::BoxGrid(GridBoxes boxes, long long reach) : m_boxes(std::move(boxes))
{
    const std::size_t n = m_boxes.size();
    if (n == 0)
        return;
    // Cell lists are counted in 32 bits.
    if (n > UINT_MAX / kMostCells)
        throw std::length_error("BoxGrid: too many boxes");
    m_x0 = m_y0 = LLONG_MAX;
    m_x1 = m_y1 = LLONG_MIN;
    long long spans = 0;
    for (const GridBox& b : m_boxes) {
        m_x0 = std::min<long long>(m_x0, b.x1), m_y0 = std::min<long long>(m_y0, b.y1);
        m_x1 = std::max<long long>(m_x1, b.x2), m_y1 = std::max<long long>(m_y1, b.y2);
        // At most 2^32 each: the sum holds 2^31 of them.
        spans += std::max((long long)b.x2 - b.x1, (long long)b.y2 - b.y1);
    }
    // Cells as large as a box on average, or the reach, and no more cells
    // than about two a box (a sparse layout would otherwise be mostly empty
    // cells).
    const long long wanted = std::max<long long>({1, spans / (long long)n, std::min<long long>(reach, 1LL << 32)});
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
    m_start.assign(std::size_t(m_nx * m_ny) + 1, 0);
    for (unsigned k = 0; k < n; ++k) {
        const CellRange r = rangeOf(m_boxes[k]);
        if (!r.filed()) {
            m_big.push_back(k);
            continue;
        }
        for (long long cy = r.y1; cy <= r.y2; ++cy)
            for (long long cx = r.x1; cx <= r.x2; ++cx)
                ++m_start[std::size_t(cy * m_nx + cx) + 1];
    }
    // Boxes crowded into few cells of a large, mostly empty extent (clusters
    // far apart) would make every query read crowded cells: when a box
    // shares its cell with over a thousand others on average, the tree serves
    // them all.
    double filed = 0, shared = 0;
    for (unsigned count : m_start)
        filed += count, shared += double(count) * count;
    const bool crowded = shared > 1024 * filed;
    if (crowded) {
        m_big.resize(n);
        std::iota(m_big.begin(), m_big.end(), 0u);
        m_start.assign(2, 0);
    }
    for (std::size_t c = 1; c < m_start.size(); ++c)
        m_start[c] += m_start[c - 1];
    m_items.resize(m_start.back());
    // Filing moves each cell's start to its end; they move back after.
    for (unsigned k = 0; k < n && !crowded; ++k) {
        const CellRange r = rangeOf(m_boxes[k]);
        if (!r.filed())
            continue;
        for (long long cy = r.y1; cy <= r.y2; ++cy)
            for (long long cx = r.x1; cx <= r.x2; ++cx)
                m_items[m_start[std::size_t(cy * m_nx + cx)]++] = k;
    }
    for (std::size_t c = m_start.size() - 1; c > 0; --c)
        m_start[c] = m_start[c - 1];
    m_start[0] = 0;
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

long long BoxGrid::cellX(long long x) const
{
    return x <= m_x0 ? 0 : std::min(m_nx - 1, (x - m_x0) / m_size);
}

long long BoxGrid::cellY(long long y) const
{
    return y <= m_y0 ? 0 : std::min(m_ny - 1, (y - m_y0) / m_size);
}

void BoxGrid::query(long long x1, long long y1, long long x2, long long y2, std::vector<unsigned>& out) const
{
    if (m_boxes.empty() || x2 < m_x0 || x1 > m_x1 || y2 < m_y0 || y1 > m_y1 || x1 > x2 || y1 > y2)
        return;
    if (!m_items.empty()) {
        const long long qx1 = cellX(x1), qx2 = cellX(x2), qy1 = cellY(y1), qy2 = cellY(y2);
        // A query over more cells than there are filed boxes looks at each
        // box instead (most of such a range is empty cells).
        if (__int128(qx2 - qx1 + 1) * __int128(qy2 - qy1 + 1) > __int128(m_items.size())) {
            for (unsigned k = 0; k < m_boxes.size(); ++k)
                if (gridMeets(m_boxes[k], x1, y1, x2, y2))
                    out.push_back(k);
            return;
        }
        for (long long cy = qy1; cy <= qy2; ++cy)
            for (long long cx = qx1; cx <= qx2; ++cx) {
                const std::size_t c = std::size_t(cy * m_nx + cx);
                // A box filed in several cells the query covers is reported
                // from the first of them only: where it starts, or the query
                // does.
                const long long left = m_x0 + cx * m_size, bottom = m_y0 + cy * m_size;
                for (unsigned i = m_start[c]; i < m_start[c + 1]; ++i) {
                    const unsigned k = m_items[i];
                    const GridBox& b = m_boxes[k];
                    if (gridMeets(b, x1, y1, x2, y2) && (cx == qx1 || b.x1 >= left) &&
                        (cy == qy1 || b.y1 >= bottom))
                        out.push_back(k);
                }
            }
    }
    if (m_bigTree) {
        std::vector<WideEntry> hits;
        m_bigTree->tree.query(bgi::intersects(WideBox(WidePoint(x1, y1), WidePoint(x2, y2))),
                              std::back_inserter(hits));
        for (const WideEntry& h : hits)
            out.push_back(h.second);
    } else {
        for (unsigned k : m_big)
            if (gridMeets(m_boxes[k], x1, y1, x2, y2))
                out.push_back(k);
    }
}

} // namespace prism_detail
