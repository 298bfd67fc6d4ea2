#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "db_Point.h"

// A point set filed once in a grid of square cells, about one point a
// cell, for closest-pair questions from several other sets (the parts of a
// net against its main part). A question visits rings of cells around each
// asking point only while a ring can still hold a nearer point, so a net of
// 1e5 pins in many parts is not an all-pairs loop.
class rtClosestPair {
public:
    // The points must outlive this and stay unchanged; at least one.
    explicit rtClosestPair(const std::vector<cdb::Point>& to) : m_to(to)
    {
        int64_t x0 = INT64_MAX, y0 = INT64_MAX, x1 = INT64_MIN, y1 = INT64_MIN;
        for (const cdb::Point& p : to) {
            x0 = std::min<int64_t>(x0, p.x);
            y0 = std::min<int64_t>(y0, p.y);
            x1 = std::max<int64_t>(x1, p.x);
            y1 = std::max<int64_t>(y1, p.y);
        }
        m_x0 = x0;
        m_y0 = y0;
        const double area = double(x1 - x0 + 1) * double(y1 - y0 + 1);
        // About one point a cell; a long thin set (points on one line) is
        // held to a few cells a point by its longer side.
        const int64_t n = int64_t(to.size());
        m_side = std::max({int64_t(1), int64_t(std::ceil(std::sqrt(area / double(n)))),
                           (std::max(x1 - x0, y1 - y0) + 2 * n) / (2 * n)});
        m_cols = (x1 - x0) / m_side + 1;
        m_rows = (y1 - y0) / m_side + 1;
        m_start.assign(size_t(m_cols * m_rows) + 1, 0);
        for (const cdb::Point& p : to)
            ++m_start[cellOf(p) + 1];
        for (size_t c = 1; c < m_start.size(); ++c)
            m_start[c] += m_start[c - 1];
        m_filed.resize(to.size());
        std::vector<uint32_t> next(m_start.begin(), m_start.end() - 1);
        for (uint32_t k = 0; k < to.size(); ++k)
            m_filed[next[cellOf(to[k])]++] = k;
    }

    // The closest pair in Manhattan distance, a from from, b from the set,
    // exactly as a loop over from, then over the set in its order, that
    // keeps the first strictly nearer pair finds it. from non-empty.
    void find(const std::vector<cdb::Point>& from, cdb::Point& a, cdb::Point& b) const
    {
        a = from.front();
        b = m_to.front();
        int64_t best = INT64_MAX;
        for (const cdb::Point& p : from) {
            int64_t near = INT64_MAX;
            uint32_t nearIndex = 0;
            const int64_t cx = std::clamp<int64_t>((int64_t(p.x) - m_x0) / m_side - (p.x < m_x0), 0, m_cols - 1);
            const int64_t cy = std::clamp<int64_t>((int64_t(p.y) - m_y0) / m_side - (p.y < m_y0), 0, m_rows - 1);
            for (int64_t r = 0; r <= std::max(m_cols, m_rows); ++r) {
                // Every point of ring r is at least (r - 1) sides away; it
                // matters while it could come strictly under best, or tie
                // with an earlier candidate of p's own.
                const int64_t reach = std::min(near, best == INT64_MAX ? best : best - 1);
                if (r >= 1 && (r - 1) * m_side > reach)
                    break;
                for (int64_t y = cy - r; y <= cy + r; ++y) {
                    if (y < 0 || y >= m_rows)
                        continue;
                    const bool edgeRow = y == cy - r || y == cy + r;
                    for (int64_t x = cx - r; x <= cx + r; x += edgeRow ? 1 : 2 * std::max<int64_t>(r, 1)) {
                        if (x < 0 || x >= m_cols)
                            continue;
                        const size_t c = size_t(y * m_cols + x);
                        for (uint32_t f = m_start[c]; f < m_start[c + 1]; ++f) {
                            const uint32_t k = m_filed[f];
                            const int64_t d =
                                std::llabs(int64_t(p.x) - m_to[k].x) + std::llabs(int64_t(p.y) - m_to[k].y);
                            if (d < near || (d == near && k < nearIndex)) {
                                near = d;
                                nearIndex = k;
                            }
                        }
                    }
                }
            }
            if (near < best) {
                best = near;
                a = p;
                b = m_to[nearIndex];
            }
        }
    }

private:
    size_t cellOf(const cdb::Point& p) const
    {
        return size_t(((int64_t(p.y) - m_y0) / m_side) * m_cols + (int64_t(p.x) - m_x0) / m_side);
    }

    const std::vector<cdb::Point>& m_to;
    int64_t m_x0 = 0, m_y0 = 0, m_side = 1, m_cols = 1, m_rows = 1;
    std::vector<uint32_t> m_start; // cell c's points: m_filed[m_start[c] .. m_start[c + 1])
    std::vector<uint32_t> m_filed;
};
