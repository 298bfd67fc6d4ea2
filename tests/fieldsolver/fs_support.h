#pragma once

// Conductor meshes for the field-solver tests and benchmarks.

#include "fs_Problem.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>
#include "test_Name.h"

namespace fs_test {

constexpr double eps0 = 8.8541878128e-12;
constexpr double pi = 3.14159265358979323846;

// A sphere of radius r at c: the faces of a cube cut n by n and pushed out
// onto the sphere, each cell as two flat triangles.
inline void addSphere(std::vector<fs_Panel>& out, int conductor, fs_Vec c, double r, int n)
{
    auto onSphere = [&](double a, double b, int face) {
        fs_Vec v;
        switch (face) {
        case 0: v = {1, a, b}; break;
        case 1: v = {-1, b, a}; break;
        case 2: v = {b, 1, a}; break;
        case 3: v = {a, -1, b}; break;
        case 4: v = {a, b, 1}; break;
        default: v = {b, a, -1}; break;
        }
        double l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        return fs_Vec{c.x + r * v.x / l, c.y + r * v.y / l, c.z + r * v.z / l};
    };
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double a0 = -1 + 2.0 * i / n, a1 = -1 + 2.0 * (i + 1) / n;
                double b0 = -1 + 2.0 * j / n, b1 = -1 + 2.0 * (j + 1) / n;
                fs_Vec q[4] = {onSphere(a0, b0, f), onSphere(a1, b0, f), onSphere(a1, b1, f), onSphere(a0, b1, f)};
                fs_Panel t1, t2;
                t1.corners = t2.corners = 3;
                t1.conductor = t2.conductor = conductor;
                t1.v[0] = q[0], t1.v[1] = q[1], t1.v[2] = q[2];
                t2.v[0] = q[0], t2.v[1] = q[2], t2.v[2] = q[3];
                out.push_back(t1);
                out.push_back(t2);
            }
}

inline void addSphere(fs_Problem& p, int conductor, fs_Vec c, double r, int n)
{
    addSphere(p.panels, conductor, c, r, n);
}

// A square plate of side s in the plane z, lower corner (x0, y0), cut n by n
// with cells shrinking toward the edges, where the charge gathers.
inline void addPlate(fs_Problem& p, int conductor, double x0, double y0, double z, double s, int n)
{
    auto at = [&](int k) { return s * (1 - std::cos(pi * k / n)) / 2; };
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            fs_Panel q;
            q.conductor = conductor;
            q.v[0] = {x0 + at(i), y0 + at(j), z};
            q.v[1] = {x0 + at(i + 1), y0 + at(j), z};
            q.v[2] = {x0 + at(i + 1), y0 + at(j + 1), z};
            q.v[3] = {x0 + at(i), y0 + at(j + 1), z};
            p.panels.push_back(q);
        }
}

// The six faces of the box lo..hi, each cut into cells of about size s.
inline void addBox(std::vector<fs_Panel>& out, int conductor, fs_Vec lo, fs_Vec hi, double s)
{
    auto face = [&](fs_Vec o, fs_Vec u, fs_Vec v) {
        int nu = std::max(1, int(std::ceil(fs_norm(u) / s))), nv = std::max(1, int(std::ceil(fs_norm(v) / s)));
        auto at = [&](int i, int j) {
            double a = double(i) / nu, b = double(j) / nv;
            return fs_Vec{o.x + u.x * a + v.x * b, o.y + u.y * a + v.y * b, o.z + u.z * a + v.z * b};
        };
        for (int i = 0; i < nu; ++i)
            for (int j = 0; j < nv; ++j) {
                fs_Panel q;
                q.conductor = conductor;
                q.v[0] = at(i, j), q.v[1] = at(i + 1, j), q.v[2] = at(i + 1, j + 1), q.v[3] = at(i, j + 1);
                out.push_back(q);
            }
    };
    fs_Vec dx{hi.x - lo.x, 0, 0}, dy{0, hi.y - lo.y, 0}, dz{0, 0, hi.z - lo.z};
    face(lo, dy, dx);
    face({lo.x, lo.y, hi.z}, dx, dy);
    face(lo, dx, dz);
    face({lo.x, hi.y, lo.z}, dz, dx);
    face(lo, dz, dy);
    face({hi.x, lo.y, lo.z}, dy, dz);
}

// Many-conductor cases: 2 to 5 parallel bars 1 x 1 x 10, 1 apart, or 20
// bars as two crossing layers of 10, cut into about `target` panels.
inline std::vector<fs_Panel> busPanels(int conductors, double target)
{
    std::vector<std::pair<fs_Vec, fs_Vec>> bars;
    if (conductors <= 5) {
        for (int c = 0; c < conductors; ++c)
            bars.push_back({{2.0 * c, 0, 0}, {2.0 * c + 1, 10, 1}});
    } else {
        const int half = conductors / 2;
        for (int c = 0; c < half; ++c)
            bars.push_back({{2.0 * c, -1, 0}, {2.0 * c + 1, 2.0 * half, 1}});
        for (int c = 0; c < conductors - half; ++c)
            bars.push_back({{-1, 2.0 * c, 2}, {2.0 * half, 2.0 * c + 1, 3}});
    }
    double area = 0;
    for (auto& [lo, hi] : bars) {
        double a = hi.x - lo.x, b = hi.y - lo.y, c = hi.z - lo.z;
        area += 2 * (a * b + b * c + c * a);
    }
    double cell = std::sqrt(area / target);
    std::vector<fs_Panel> panels;
    for (size_t k = 0; k < bars.size(); ++k)
        addBox(panels, int(k), bars[k].first, bars[k].second, cell);
    return panels;
}

// Metal-1 wires 1 by 6 um and 0.5 um thick, 0.5 um apart, 1 um over a
// substrate plate (conductor 0) reaching 2 um beyond them: the case where
// the capacitances to ground are small differences of large numbers.
inline fs_Problem wiresOverSubstrate(int wires, double cell)
{
    fs_Problem p;
    p.conductors.push_back({"substrate", "", 3.9});
    for (int w = 0; w < wires; ++w)
        p.conductors.push_back({testName("wire", w), "", 3.9});
    const double um = 1e-6, side = std::max(1.5 * wires - 0.5, 6.0) + 4;
    addPlate(p, 0, -2 * um, -2 * um, 0, side * um, int(std::ceil(side * um / (4 * cell))));
    for (int w = 0; w < wires; ++w)
        addBox(p.panels, w + 1, {1.5 * w * um, 0, 1 * um}, {(1.5 * w + 1) * um, 6 * um, 1.5 * um}, cell);
    return p;
}

inline fs_Problem conductors(int n, double permittivity = 1)
{
    fs_Problem p;
    for (int i = 0; i < n; ++i)
        p.conductors.push_back({testName("c", i), "", permittivity});
    return p;
}

} // namespace fs_test
