#pragma once

#include <array>
#include <vector>

#include "judge_Regions.h"
#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rtTech.h"
#include "rt_checkbrute.h"

// Helpers for the per-net fill tests: pieces made of straight wires, the
// metal their wires draw (worked out here, not by the router), and
// Boost's verdict on whether a box is covered by it.

// A piece holding one wire from a to b on router layer z.
inline rtDetailRouter::Piece rtFillPiece(int z, cdb::Point a, cdb::Point b)
{
    rtDetailRouter::Piece p;
    rtRoutedPath::Wire& w = p.path.wires.emplace_back();
    w.layer = z;
    w.points = {a, b};
    return p;
}

// The boxes the wires of every piece draw on layer z: each segment grown
// by half the width across and at ends that are not flush.
inline std::vector<cdb::Rect> rtFillDrawn(const rtTech& tech, const rtDetailRouter::NetState& ns, int z)
{
    std::vector<cdb::Rect> out;
    const int half = tech.m_layers[size_t(z)].m_width / 2;
    for (const rtDetailRouter::Piece& p : ns.pieces)
        for (const rtRoutedPath::Wire& w : p.path.wires) {
            if (w.layer != z)
                continue;
            for (size_t k = 0; k + 1 < w.points.size(); ++k) {
                const cdb::Point a = w.points[k], b = w.points[k + 1];
                const bool first = k == 0, last = k + 2 == w.points.size();
                const int ea = first && w.flushFirst ? 0 : half, eb = last && w.flushLast ? 0 : half;
                if (a.y == b.y) {
                    const bool up = a.x <= b.x;
                    out.emplace_back(up ? a.x - ea : b.x - eb, a.y - half, up ? b.x + eb : a.x + ea, a.y + half);
                } else {
                    const bool up = a.y <= b.y;
                    out.emplace_back(a.x - half, up ? a.y - ea : b.y - eb, a.x + half, up ? b.y + eb : a.y + ea);
                }
            }
        }
    return out;
}

inline judge::MultiPolygon rtFillUnion(const std::vector<cdb::Rect>& rects)
{
    std::vector<judge::Polygon> polys;
    for (const cdb::Rect& r : rects)
        polys.push_back(rtBrutePolygon(r));
    return judge::unionOf(polys);
}

// Whether box lies inside the union of rects, by Boost.
inline bool rtFillInside(const cdb::Rect& box, const std::vector<cdb::Rect>& rects)
{
    return judge::area(judge::difference(rtFillUnion({box}), rtFillUnion(rects))) == 0.0;
}

// Whether the union of before lies inside the union of after.
inline bool rtFillGrewOnly(const std::vector<cdb::Rect>& before, const std::vector<cdb::Rect>& after)
{
    return judge::area(judge::difference(rtFillUnion(before), rtFillUnion(after))) == 0.0;
}

// The holes of the union of rects, each as its bounding box, by Boost.Polygon.
inline std::vector<cdb::Rect> rtFillHoleBoxes(const std::vector<cdb::Rect>& rects)
{
    std::vector<std::array<int, 4>> in;
    for (const cdb::Rect& r : rects)
        in.push_back({r.x1, r.y1, r.x2, r.y2});
    std::vector<cdb::Rect> out;
    for (const auto& h : judge::unionHoleBoxes(in))
        out.emplace_back(h[0], h[1], h[2], h[3]);
    return out;
}
