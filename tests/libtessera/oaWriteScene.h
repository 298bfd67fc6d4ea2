#pragma once

// One test layout that exercises every record writer and repetition type,
// and the flat shapes it stands for, one line each: "P layer/datatype x,y ..."
// for boxes and polygons, "W layer/datatype width begin end x,y ..." for
// paths, "T layer/datatype string x,y" for texts, each followed by
// " {name=value}" per property, and "L layer/datatype name" per named layer.
// The peer's dump and our own reader are both held against it.

#include "oaWrite.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace oaTest {

struct Pt {
    int64_t x, y;
};

// A placement: mirror about the x axis, then a counter-clockwise rotation by
// a multiple of 90 degrees, then magnification, then the displacement.
struct Placement {
    bool mirror = false;
    int quarterTurns = 0;
    int64_t mag = 1;
    Pt at{0, 0};

    Pt apply(Pt p) const
    {
        if (mirror)
            p.y = -p.y;
        for (int i = 0; i < quarterTurns; ++i)
            p = {-p.y, p.x};
        return {p.x * mag + at.x, p.y * mag + at.y};
    }
};

inline std::string pointText(const std::vector<Pt>& pts)
{
    std::string s;
    for (const Pt& p : pts) {
        s += ' ';
        s += std::to_string(p.x);
        s += ',';
        s += std::to_string(p.y);
    }
    return s;
}

// Hull points without repeats or straight-through vertices, counter-clockwise,
// from the lowest point: the same outline gives the same text on both sides.
inline std::vector<Pt> canonical(std::vector<Pt> pts)
{
    bool changed = true;
    while (changed && pts.size() > 2) {
        changed = false;
        for (size_t i = 0; i < pts.size() && pts.size() > 2; ++i) {
            const Pt a = pts[(i + pts.size() - 1) % pts.size()], b = pts[i], c = pts[(i + 1) % pts.size()];
            const int64_t cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
            if (cross == 0) {
                pts.erase(pts.begin() + i);
                changed = true;
                break;
            }
        }
    }
    int64_t area2 = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        const Pt a = pts[i], b = pts[(i + 1) % pts.size()];
        area2 += a.x * b.y - b.x * a.y;
    }
    if (area2 < 0)
        std::reverse(pts.begin(), pts.end());
    auto lowest = std::min_element(pts.begin(), pts.end(),
                                   [](Pt a, Pt b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    std::rotate(pts.begin(), lowest, pts.end());
    return pts;
}

inline std::string canonicalLine(const std::string& line)
{
    if (line.rfind("P ", 0) != 0)
        return line;
    std::istringstream in(line);
    std::string tag, layer, word, props;
    in >> tag >> layer;
    std::vector<Pt> pts;
    while (in >> word) {
        if (word[0] == '{') {
            props += " " + word;
            continue;
        }
        Pt p;
        char comma;
        std::istringstream(word) >> p.x >> comma >> p.y;
        pts.push_back(p);
    }
    return "P " + layer + pointText(canonical(pts)) + props;
}

// The shapes a test file holds, as the peer's dump should list them.
struct Expected {
    std::vector<std::string> lines;

    void polygon(const std::string& layer, const std::vector<Pt>& pts, const Placement& t = {},
                 const std::string& props = "")
    {
        std::vector<Pt> placed;
        for (const Pt& p : pts)
            placed.push_back(t.apply(p));
        lines.push_back("P " + layer + pointText(placed) + props);
    }
    void box(const std::string& layer, int64_t x, int64_t y, int64_t w, int64_t h, const std::string& props = "")
    {
        polygon(layer, {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, {}, props);
    }
    void path(const std::string& layer, int64_t width, int64_t bgn, int64_t end, const std::vector<Pt>& pts)
    {
        lines.push_back("W " + layer + " " + std::to_string(width) + " " + std::to_string(bgn) + " " +
                        std::to_string(end) + pointText(pts));
    }
};

inline std::vector<std::string> sortedCanonical(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (const auto& l : lines)
        out.push_back(canonicalLine(l));
    std::sort(out.begin(), out.end());
    return out;
}

// Split outline arrays for the polygon and path writers.
struct Outline {
    std::vector<int> x, y;
    Outline(const std::vector<Pt>& pts, Pt shift = {0, 0})
    {
        for (const Pt& p : pts) {
            x.push_back(int(p.x + shift.x));
            y.push_back(int(p.y + shift.y));
        }
    }
    unsigned n() const { return unsigned(x.size()); }
};

inline std::vector<Pt> shifted(const std::vector<Pt>& pts, Pt by)
{
    std::vector<Pt> out;
    for (const Pt& p : pts)
        out.push_back({p.x + by.x, p.y + by.y});
    return out;
}

inline void writeNames(oaWrite& w)
{
    w.oaWriteCellRefRecord("top", 0);
    w.oaWriteCellRefRecord("sub", 1);
    w.oaWriteTextRefRecord("hello", 0);
    w.oaWritePropRefRecord("note", 0);
    w.oaWritePropStringRefRecord("from_table", 0);
    w.oaWriteLayer("M1", 1, 0);
    w.oaWriteLayer("POLY", 2, 0);
}

// One test layout, written with every record writer and repetition type, in
// compressed blocks or not, with its names first or last; e receives what
// the file holds, flat.
inline void writeScene(oaWrite& w, bool blocks, Expected& e)
{
    const std::vector<Pt> lShape = {{0, 0}, {20, 0}, {20, 10}, {10, 10}, {10, 20}, {0, 20}};
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    if (!blocks)
        writeNames(w);

    // sub: relative coordinates and modal layer, then an L-shaped polygon.
    w.oaWriteCellRecord(1);
    if (blocks)
        w.oaStartCBlock();
    w.oaWriteXYMode(true);
    w.oaWriteRectangleRecord(0x7b, 1, 0, 0, 0, 10, 20);
    w.oaWriteRectangleRecord(0x78, 0, 0, 30, 5, 10, 20);
    w.oaWriteXYMode(false);
    Outline l(lShape);
    w.oaWritePolygonRecord(0x3b, 2, 0, l.n(), l.x.data(), l.y.data());
    if (blocks)
        w.oaEndCBlock();
    const auto subShapes = [&](const Placement& t) {
        e.polygon("1/0", {{0, 0}, {10, 0}, {10, 20}, {0, 20}}, t);
        e.polygon("1/0", {{30, 5}, {40, 5}, {40, 25}, {30, 25}}, t);
        e.polygon("2/0", lShape, t);
    };

    w.oaWriteCellRecord(0);
    if (blocks)
        w.oaStartCBlock();
    // Rectangles and squares under each kind of repetition.
    w.oaWriteRectangleRecord(0x7f, 1, 0, 0, 0, 10, 5);
    w.oaWriteRepetition1(3, 2, 100, 200);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            e.box("1/0", 100 * i, 200 * j, 10, 5);
    unsigned row[] = {0, 30, 50};
    w.oaWriteSquareRecord(0xdf, 1, 0, 0, 1000, 8);
    w.oaWriteRepetition4(3, row);
    for (int x : {0, 30, 80})
        e.box("1/0", x, 1000, 8, 8);
    w.oaWriteRectangleRecord(0x7c, 0, 0, 0, 2000, 4, 6);
    w.oaWriteRepetition2(3, 10);
    w.oaWriteRectangleRecord(0x7c, 0, 0, 500, 2000, 4, 6);
    w.oaWriteRepetition3(2, 50);
    for (int x : {0, 10, 20})
        e.box("1/0", x, 2000, 4, 6);
    for (int y : {2000, 2050})
        e.box("1/0", 500, y, 4, 6);
    unsigned gridded[] = {0, 40, 20};
    w.oaWriteRectangleRecord(0x7c, 0, 0, 1000, 2000, 4, 6);
    w.oaWriteRepetition5(3, 10, gridded);
    w.oaWriteRectangleRecord(0x7c, 0, 0, 1500, 2000, 4, 6);
    w.oaWriteRepetition6(3, row);
    w.oaWriteRectangleRecord(0x7c, 0, 0, 2000, 2000, 4, 6);
    w.oaWriteRepetition7(3, 10, gridded);
    for (int d : {0, 40, 60}) {
        e.box("1/0", 1000 + d, 2000, 4, 6);
        e.box("1/0", 2000, 2000 + d, 4, 6);
    }
    for (int d : {0, 30, 80})
        e.box("1/0", 1500, 2000 + d, 4, 6);
    w.oaWriteRectangleRecord(0x7c, 0, 0, 3000, 2000, 4, 6);
    w.oaWriteRepetition8(2, 3, 20, 20, -20, 40);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 3; ++j)
            e.box("1/0", 3000 + 20 * i - 20 * j, 2000 + 20 * i + 40 * j, 4, 6);
    w.oaWriteRectangleRecord(0x7c, 0, 0, 4000, 2000, 4, 6);
    w.oaWriteRepetition9(3, 15, -15);
    for (int i = 0; i < 3; ++i)
        e.box("1/0", 4000 + 15 * i, 2000 - 15 * i, 4, 6);

    // Polygons of each point-list type, two of them repeated.
    const std::vector<std::vector<Pt>> outlines = {
        {{0, 0}, {10, 0}, {10, 5}, {0, 5}},
        {{0, 0}, {0, 5}, {10, 5}, {10, 0}},
        {{0, 0}, {10, 0}, {20, 0}, {20, 5}, {0, 5}},
        {{0, 0}, {10, 0}, {0, 10}},
        {{0, 0}, {10, 0}, {5, 10}},
        lShape,
    };
    for (size_t i = 0; i < outlines.size(); ++i) {
        const Pt at{int64_t(100 * i), 3000};
        Outline o(outlines[i], at);
        w.oaWritePolygonRecord(i == 0 ? 0x3b : 0x38, 2, 0, o.n(), o.x.data(), o.y.data());
        e.polygon("2/0", shifted(outlines[i], at));
    }
    int dx[] = {0, 7, -30}, dy[] = {0, 100, 2};
    Outline tri(outlines[3], {0, 4000});
    w.oaWritePolygonRecord(0x3c, 0, 0, tri.n(), tri.x.data(), tri.y.data());
    w.oaWriteRepetition10(3, dx, dy);
    int gx[] = {0, 50, -25}, gy[] = {0, 25, 0};
    Outline ell(lShape, {500, 4000});
    w.oaWritePolygonRecord(0x3c, 0, 0, ell.n(), ell.x.data(), ell.y.data());
    w.oaWriteRepetition11(3, 25, gx, gy);
    int64_t sx = 0, sy = 0, ex = 500, ey = 4000;
    for (int i = 0; i < 3; ++i) {
        sx += dx[i];
        sy += dy[i];
        ex += gx[i];
        ey += gy[i];
        e.polygon("2/0", shifted(outlines[3], {sx, 4000 + sy}));
        e.polygon("2/0", shifted(lShape, {ex, ey}));
    }

    // Paths: 1-delta, 3-delta and g-delta lists, each extension scheme.
    struct PathCase {
        std::vector<Pt> pts;
        unsigned halfwidth;
        int startExt, endExt;
    };
    const std::vector<PathCase> paths = {
        {{{0, 5000}, {10, 5000}, {10, 5005}, {0, 5005}}, 2, 2, 0},
        {{{100, 5000}, {110, 5010}, {110, 5030}}, 1, 3, 0},
        {{{200, 5000}, {210, 5030}}, 3, 3, 5},
        {{{300, 5000}, {300, 5100}}, 4, 0, 4},
    };
    for (const auto& p : paths) {
        Outline o(p.pts);
        w.oaWritePathRecord(0xfb, 3, 0, p.halfwidth, p.startExt, p.endExt, o.n(), o.x.data(), o.y.data());
        e.path("3/0", 2 * p.halfwidth, p.startExt, p.endExt, p.pts);
    }

    // A text by reference, shapes with properties.
    w.oaWriteTextRecord(0x7b, 0, 4, 0, 5, 7);
    e.lines.push_back("T 4/0 hello 5,7");
    w.oaWriteRectangleRecord(0x7b, 5, 0, 0, 6000, 10, 10);
    w.oaWritePropertyRecord(0x16, 0, "abc");
    e.box("5/0", 0, 6000, 10, 10, " {note=abc}");
    w.oaWriteRectangleRecord(0x7b, 5, 0, 100, 6000, 10, 10);
    w.oaWritePropertyRecord(0x16, 0, 42u);
    e.box("5/0", 100, 6000, 10, 10, " {note=42}");
    w.oaWriteRectangleRecord(0x7b, 5, 0, 200, 6000, 10, 10);
    w.oaWritePropertyRefRecord(0x16, 0, 0);
    e.box("5/0", 200, 6000, 10, 10, " {note=from_table}");

    // Placements of sub: plain, magnified and turned, mirrored, arrayed.
    w.oaWritePlacementRecord(0xf0, 1, 10000, 0, nullptr);
    subShapes({false, 0, 1, {10000, 0}});
    w.oaWritePlacementRecord(0xf6, 1, 20000, 0, 90.0, 2.0, nullptr);
    subShapes({false, 1, 2, {20000, 0}});
    w.oaWritePlacementRecord(0xf1, 1, 30000, 0, nullptr);
    subShapes({true, 0, 1, {30000, 0}});
    w.oaWritePlacementRecord(0xf8, 1, 40000, 0, nullptr);
    w.oaWriteRepetition1(2, 2, 500, 600);
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            subShapes({false, 0, 1, {40000 + 500 * i, 600 * j}});
    if (blocks)
        w.oaEndCBlock();

    if (blocks) {
        w.oaStartCBlock();
        writeNames(w);
        w.oaEndCBlock();
    }
    w.oaWriteEndRecord();
    e.lines.push_back("L 1/0 M1");
    e.lines.push_back("L 2/0 POLY");
}

} // namespace oaTest
