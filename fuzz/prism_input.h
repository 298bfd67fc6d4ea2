#pragma once

// The byte form of the geometry engine's fuzz input, shared by the fuzz
// target (reader) and its seed program (writer).
//
//   header: i8 sizing amount, u8 relation code, u8 tile columns, u8 tile rows
//   records until the end:
//     u8 kind: bit 0 layer (0 first, 1 second); bits 1-2 coordinate width
//              (0 int8, 1 int16, 2 int32, 3 int8 doubled); bit 3 the ring
//              continues the previous part (a hole)
//     u8 n: points
//     part: u8, or int32 for width 2 (any value, negative ones included)
//     n points: x, y in the coordinate width, big-endian
// A record cut short ends the input.

#include "geom_EdgeLayer.h"

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace prism_fuzz {

struct Header {
    int amount = 0;
    unsigned relation = 0;
    unsigned cols = 1, rows = 1;
};

class Reader {
public:
    Reader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool byte(unsigned& v)
    {
        if (m_pos >= m_size)
            return false;
        v = m_data[m_pos++];
        return true;
    }
    bool int32(int& v)
    {
        if (m_size - m_pos < 4)
            return false;
        uint32_t u = uint32_t(m_data[m_pos]) << 24 | uint32_t(m_data[m_pos + 1]) << 16 |
                     uint32_t(m_data[m_pos + 2]) << 8 | uint32_t(m_data[m_pos + 3]);
        m_pos += 4;
        v = int(u);
        return true;
    }
    bool coord(unsigned width, int& v)
    {
        unsigned b0, b1;
        switch (width) {
        case 0:
            if (!byte(b0))
                return false;
            v = int8_t(b0);
            return true;
        case 1:
            if (!byte(b0) || !byte(b1))
                return false;
            v = int16_t(uint16_t(b0 << 8 | b1));
            return true;
        case 2:
            return int32(v);
        default:
            if (!byte(b0))
                return false;
            v = 2 * int8_t(b0);
            return true;
        }
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Fills the two layers; StartPoly refuses negative parts by throwing, which
// the caller catches like any refusal.
inline Header decode(const uint8_t* data, std::size_t size, geom_EdgeLayer& a, geom_EdgeLayer& b)
{
    Reader in(data, size);
    Header h;
    unsigned amount, relation, cols, rows;
    if (!in.byte(amount) || !in.byte(relation) || !in.byte(cols) || !in.byte(rows))
        return h;
    h.amount = int8_t(amount);
    h.relation = relation;
    h.cols = cols % 16 + 1;
    h.rows = rows % 16 + 1;
    int lastPart[2] = {0, 0};
    for (;;) {
        unsigned kind, n;
        if (!in.byte(kind) || !in.byte(n))
            return h;
        unsigned which = kind & 1, width = (kind >> 1) & 3;
        int part;
        if (width == 2) {
            if (!in.int32(part))
                return h;
        } else {
            unsigned p;
            if (!in.byte(p))
                return h;
            part = int(p);
        }
        if (kind & 8)
            part = lastPart[which];
        geom_EdgeLayer& layer = which ? b : a;
        std::vector<int> xs, ys;
        for (unsigned i = 0; i < n; ++i) {
            int x, y;
            if (!in.coord(width, x) || !in.coord(width, y))
                return h;
            xs.push_back(x);
            ys.push_back(y);
        }
        layer.AddPolygon(xs.data(), ys.data(), unsigned(xs.size()), part);
        lastPart[which] = part;
    }
}

// The writer of the same form, for seeds: every ring of the layer with the
// narrowest width that holds its coordinates.
inline void encode(std::vector<uint8_t>& out, const geom_EdgeLayer& layer, unsigned which)
{
    for (const auto& ring : layer.rings()) {
        int lo = 0, hi = 0;
        for (unsigned i = ring.first; i <= ring.last; ++i) {
            lo = std::min({lo, layer.x[i], layer.y[i]});
            hi = std::max({hi, layer.x[i], layer.y[i]});
        }
        unsigned width = lo >= -128 && hi <= 127 ? 0 : lo >= -32768 && hi <= 32767 ? 1 : 2;
        if (ring.part > 255)
            width = 2;
        unsigned n = std::min(ring.last - ring.first + 1, 255u);
        out.push_back(uint8_t(which | width << 1 | (ring.hole ? 8 : 0)));
        out.push_back(uint8_t(n));
        auto put32 = [&](int v) {
            uint32_t u = uint32_t(v);
            out.insert(out.end(), {uint8_t(u >> 24), uint8_t(u >> 16), uint8_t(u >> 8), uint8_t(u)});
        };
        if (width == 2)
            put32(ring.part);
        else
            out.push_back(uint8_t(ring.part));
        for (unsigned i = ring.first; i < ring.first + n; ++i)
            for (int v : {layer.x[i], layer.y[i]}) {
                if (width == 0)
                    out.push_back(uint8_t(int8_t(v)));
                else if (width == 1)
                    out.insert(out.end(), {uint8_t(uint16_t(v) >> 8), uint8_t(v)});
                else
                    put32(v);
            }
    }
}

} // namespace prism_fuzz
