#pragma once

// The field solver's problem: conductors made of flat panels in a uniform
// dielectric, read from a list file and its panel files, and the
// capacitance matrix between the conductors.
//
// List file: one "C <file> <permittivity> <dx> <dy> <dz>" line per conductor,
// blank lines and lines starting with "*" ignored. Panel file: a title line,
// then "Q <name> x1 y1 z1 ... x4 y4 z4" quadrilaterals and
// "T <name> x1 y1 z1 ... x3 y3 z3" triangles in metres, "*" comments and blank
// lines. Every panel of a file belongs to that file's conductor.
//
// Readers throw fs_Error with a message naming the file and line. Nothing here
// keeps global state; solve may use several threads and its result does not
// depend on how many.

#include <cmath>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

struct fs_Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct fs_Vec {
    double x = 0, y = 0, z = 0;
};

inline fs_Vec fs_sub(fs_Vec a, fs_Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline fs_Vec fs_cross(fs_Vec a, fs_Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline double fs_dot(fs_Vec a, fs_Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double fs_norm(fs_Vec a) { return std::sqrt(fs_dot(a, a)); }

struct fs_Panel {
    fs_Vec v[4];
    int corners = 4; // 3 or 4, planar
    int conductor = 0;
};

// Triangle i (1 or 2) of the panel's fan from its first corner, as the cross
// product of its edges out of that corner: twice its vector area. Taken from
// the edges, not the positions, whose cross products lose the panel's own
// size far from the origin.
inline fs_Vec fs_fanCross(const fs_Panel& p, int i)
{
    return fs_cross(fs_sub(p.v[i], p.v[0]), fs_sub(p.v[i + 1], p.v[0]));
}

struct fs_Conductor {
    std::string file;  // as named in the list
    std::string title; // the panel file's first line
    double permittivity = 1;
};

struct fs_Problem {
    std::vector<fs_Conductor> conductors;
    std::vector<fs_Panel> panels;
};

// Panels read past this many are refused: the solver's memory grows with them.
constexpr size_t fs_maxPanels = 2000000;

// Longest line read: a file without line ends is refused, not read whole.
constexpr size_t fs_maxLineLength = 65536;
// Largest coordinate in metres (after the list's offset): beyond it the
// panel integrals overflow.
constexpr double fs_maxCoordinate = 1000;

// Opens a file named in a list; throws fs_Error when it cannot.
using fs_Opener = std::function<std::unique_ptr<std::istream>(const std::string& path)>;

// The opener of real files: refuses directories and unreadable paths.
std::unique_ptr<std::istream> fs_openFile(const std::string& path);

// Reads a list and every panel file it names.
void fs_readList(std::istream& list, const std::string& listName, const fs_Opener& open, fs_Problem& out);
// Reads one panel file as conductor number conductor, offset by (dx, dy, dz).
void fs_readPanels(std::istream& in, const std::string& name, int conductor, fs_Vec offset, fs_Problem& out);

// dense: the whole matrix, solved by LU; denseIterative: the whole matrix,
// solved iteratively to the tolerance; matrixFree: the same iterations over
// the whole matrix's entries computed in each product, only the exact
// integrals' corrections kept (at most 65,536 panels); accelerated: the
// treecode's product.
enum class fs_Method { choose, dense, denseIterative, matrixFree, accelerated };

struct fs_Options {
    // The relative accuracy asked of every printed entry: each capacitance,
    // each conductor's capacitance to ground (its row sum, a small
    // difference of large numbers) and each coupling down to a ten-thousandth
    // of the conductor's own capacitance. The iterative solution goes on
    // until its estimated charge errors are within a tenth of this.
    double tolerance = 0.01;
    int order = 2;           // multipole order of the accelerated product, 0..2
    int depth = 0;           // largest tree depth; 0 chooses
    int threads = 1;
    // choose: the whole matrix or the accelerated product by estimated time,
    // never the whole matrix beyond denseLimit panels (its memory grows with
    // their square); over the whole matrix LU or iterations, the same way,
    // and the iterations over the stored matrix only where computing its
    // entries in each product would take much longer.
    fs_Method method = fs_Method::choose;
    size_t denseLimit = 6000;
    // Memory the solution may take in bytes; 0: what the machine has free.
    double memoryLimit = 0;
    // Search directions of the accelerated solution kept for the later
    // conductors (two vectors each); 0 solves each conductor on its own.
    size_t keptDirections = 150;
};

struct fs_Result {
    // matrix[i][j]: charge on conductor i in coulombs with conductor j at 1 V
    // and the others at 0, made symmetric ((C + C^T) / 2).
    std::vector<std::vector<double>> matrix;
    bool dense = true;
    int iterations = 0;
};

// Bytes the solution by this method (not choose) is expected to take at its
// peak.
double fs_memoryEstimate(size_t panels, size_t conductors, fs_Method method,
                         size_t keptDirections = fs_Options().keptDirections);

// Integral of 1/|r - r'| over a flat panel, exact.
double fs_panelIntegral(const fs_Panel& p, fs_Vec r);

// What the integral takes of the panel whatever the point: its unit normal,
// each edge's unit direction, in-plane normal and length, and the fan of
// triangles from the first corner (each as the cross product of its edges
// from that corner). Set up once for a panel integrated at many points.
struct fs_PanelFrame {
    fs_Vec v[4];
    int corners = 4;
    fs_Vec n;
    fs_Vec l[4], u[4];
    double len[4] = {0, 0, 0, 0};
    fs_Vec fan[2];
};
fs_PanelFrame fs_panelFrame(const fs_Panel& p);
double fs_panelIntegral(const fs_PanelFrame& f, fs_Vec r);

// Panels nearer than this many of their diameters take the exact integral;
// up to twice that, the point charge with the panel's spread; beyond, the
// point charge.
constexpr double fs_nearFactor = 4;

// What the entries need of a panel: its centroid, area, largest distance
// between corners, and spread about the centroid (the traceless second
// moment of its area, 3 M - tr(M) I with M the mean of r r^T over the
// panel; xx yy zz xy xz yz), with which its potential a few diameters away
// is the point charge's plus 1/2 r.Q.r / |r|^5.
struct fs_PanelShape {
    fs_Vec centroid;
    double area = 0;
    double diam = 0;
    double spread[6] = {0, 0, 0, 0, 0, 0};
};
fs_PanelShape fs_panelShape(const fs_Panel& p);

fs_Result fs_solve(const fs_Problem& problem, const fs_Options& options);

// Writes the matrix as the solver prints it: the "CAPACITANCE MATRIX" line
// naming the unit, then one "GROUP<n> <n>" row per conductor.
std::string fs_formatMatrix(const std::vector<std::vector<double>>& farads);

// Writes panels in the panel-file format (used for seeds, tests and benches).
std::string fs_writePanels(const std::string& title, const std::vector<fs_Panel>& panels);
