// Files written by an independent OASIS implementation (the klayout program,
// driven through its Python interface) read back with our reader.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "oaRead.h"
#include "peer_Run.h"

namespace {

// The layout the peer writes; the C++ side below builds the same shapes.
const char* s_script = R"(
import pya
ly = pya.Layout()
ly.dbu = 0.001
top = ly.create_cell("TOP")
sub = ly.create_cell("SUB")
l1 = ly.layer(1, 0)
l2 = ly.layer(2, 5)
l3 = ly.layer(7, 3)
sub.shapes(l1).insert(pya.Box(0, 0, 100, 200))
for i in range(12):
    for j in range(7):
        top.shapes(l1).insert(pya.Box(i * 300, j * 500, i * 300 + 120, j * 500 + 80))
for i in range(9):
    top.shapes(l3).insert(pya.Box(i * i * 37, -900, i * i * 37 + 20, -850 + i))
for k in range(5):
    top.shapes(l2).insert(pya.Polygon([pya.Point(k * 2000, 5000), pya.Point(k * 2000 + 1000, 5000),
                                       pya.Point(k * 2000 + 1000, 5300), pya.Point(k * 2000 + 500, 5700 + k)]))
top.shapes(l2).insert(pya.Polygon([pya.Point(0, 0), pya.Point(0, 100), pya.Point(50, 100), pya.Point(50, 60),
                                   pya.Point(200, 60), pya.Point(200, 0)]))
top.shapes(l2).insert(pya.Path([pya.Point(0, 0), pya.Point(0, 1000), pya.Point(2000, 1000)], 40))
top.shapes(l2).insert(pya.Path([pya.Point(-10, -10), pya.Point(-3000, 7000)], 60, 10, 15))
for k in range(4):
    top.shapes(l1).insert(pya.Text("label%d" % k, pya.Trans(15 + k * 1000, 25)))
top.shapes(l3).insert(pya.Text("other", pya.Trans(-5, -7)))
for r in range(4):
    for m in (False, True):
        top.insert(pya.CellInstArray(sub.cell_index(), pya.Trans(r, m, 10000 + r * 1000, 20000 + (3000 if m else 0))))
top.insert(pya.CellInstArray(sub.cell_index(), pya.Trans(0, True, -50, 60), pya.Vector(300, 0), pya.Vector(0, 400), 3, 2))
top.insert(pya.CellInstArray(sub.cell_index(), pya.Trans(1, False, 7, 8), pya.Vector(300, 100), pya.Vector(-50, 400), 4, 3))
top.insert(pya.CellInstArray(sub.cell_index(), pya.ICplxTrans(2.0, 0, False, 500, 600)))
opt = pya.SaveLayoutOptions()
opt.format = "OASIS"
opt.oasis_compression_level = 10
opt.oasis_write_cblocks = (compress == "1")
opt.oasis_strict_mode = (compress == "1")
ly.write(out, opt)
)";

using rect_t = std::tuple<unsigned, unsigned, int, int, unsigned, unsigned>;
using text_t = std::tuple<std::string, unsigned, unsigned, int, int>;
using place_t = std::tuple<std::string, int, int, bool, double, double>;
using points_t = std::vector<std::pair<int, int>>;
using poly_t = std::tuple<unsigned, unsigned, points_t>;
using path_t = std::tuple<unsigned, unsigned, unsigned, int, int, points_t>;

// One outline, starting at its smallest vertex and running counter-clockwise,
// so that the same polygon compares equal however it was stored.
points_t canonical(points_t p)
{
    // Twice the signed area by the shoelace sum, in long long because products of two coordinates
    // can exceed an int. The six-point outline from (0,0) to (200,0) in the script gives -28000,
    // so it runs clockwise and is reversed.
    long long area = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        auto a = p[i], b = p[(i + 1) % p.size()];
        area += static_cast<long long>(a.first) * b.second - static_cast<long long>(b.first) * a.second;
    }
    if (area < 0)
        std::reverse(p.begin(), p.end());
    // Pairs compare by x, then y, so the leftmost vertex, the lowest of them on a tie, comes
    // first. An empty list passes through unchanged.
    std::rotate(p.begin(), std::min_element(p.begin(), p.end()), p.end());
    return p;
}

// Multisets make the comparison independent of record order but still sensitive to duplicates: a
// shape reported twice differs from one reported once.
struct layoutSet {
    std::multiset<rect_t> rects;
    std::multiset<text_t> texts;
    std::multiset<place_t> places;
    std::multiset<poly_t> polys;
    std::multiset<path_t> paths;
};

// Turns the reader's callbacks into the same tuples that expected() builds. Arrays are expanded
// into single placements, so it does not matter whether the peer stored copies as one repetition
// or as separate records.
class collector : public oaRead {
public:
    layoutSet got;
    std::vector<std::string> cells, errors;
    // Set by oaBeginCell and consulted by oaRectangle, so it names the cell whose records are
    // arriving.
    std::string cell;

    void oaBeginCell(const char* name) override { cell = name; cells.push_back(name); }
    void oaRectangle(unsigned l, unsigned d, int x, int y, unsigned w, unsigned h) override
    {
        // SUB's own 100 by 200 box is left out here, as expected() lists the rectangles of TOP
        // alone.
        if (cell == "TOP")
            got.rects.insert({l, d, x, y, w, h});
    }
    void oaText(const char* t, unsigned l, unsigned d, int x, int y) override { got.texts.insert({t, l, d, x, y}); }
    void oaPlaceCell(const char* c, int x, int y, bool m, double a, double mag) override
    {
        got.places.insert({c, x, y, m, a, mag});
    }
    void oaPlaceArray(const char* c, int x, int y, unsigned cols, unsigned rows, unsigned xs, unsigned ys, bool m,
                      double a, double mag) override
    {
        // An axis-aligned array is the general case with both cross steps zero.
        oaPlaceArray(c, x, y, cols, rows, xs, ys, 0, 0, m, a, mag);
    }
    void oaPlaceArray(const char* c, int x, int y, unsigned cols, unsigned rows, unsigned csx, unsigned rsy,
                      unsigned rsx, unsigned csy, bool m, double a, double mag) override
    {
        // Steps are unsigned, so a negative one arrives as a large value and the sum wraps back in
        // the cast. With x = 7 and a row step of -50 in x, column 0, row 1 lands at -43, as in
        // expected().
        for (unsigned i = 0; i < cols; ++i)
            for (unsigned j = 0; j < rows; ++j)
                got.places.insert({c, static_cast<int>(x + i * csx + j * rsx), static_cast<int>(y + i * csy + j * rsy),
                                   m, a, mag});
    }
    void oaPolygon(unsigned l, unsigned d, unsigned n, int* x, int* y) override
    {
        points_t p;
        for (unsigned i = 0; i < n; ++i)
            p.push_back({x[i], y[i]});
        // Start vertex and direction are normalised here and in expected(), since the writer is
        // free to choose both.
        got.polys.insert({l, d, canonical(p)});
    }
    void oaPath(unsigned l, unsigned d, unsigned hw, int se, int ee, unsigned n, int* x, int* y) override
    {
        points_t p;
        for (unsigned i = 0; i < n; ++i)
            p.push_back({x[i], y[i]});
        // Path points keep their order, unlike polygon vertices: the start and end extensions
        // belong to particular ends, so reversing the points would describe another path.
        got.paths.insert({l, d, hw, se, ee, p});
    }
    void oaError(const char* m) override { errors.push_back(m); }
};

// Restates the script's shapes by hand and must change together with it. It holds 93 rectangles, 6
// polygons, 2 paths, 5 texts and 27 placements (8 single, 6 and 12 from the arrays, 1 magnified).
layoutSet expected()
{
    layoutSet e;
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 7; ++j)
            e.rects.insert({1, 0, i * 300, j * 500, 120, 80});
    // The script gives corners, the reader a size: the height is (-850 + i) - (-900) = 50 + i. The
    // quadratic x spacing keeps the row from being a regular array.
    for (int i = 0; i < 9; ++i)
        e.rects.insert({7, 3, i * i * 37, -900, 20, 50 + i});
    for (int k = 0; k < 5; ++k)
        e.polys.insert({2, 5,
                        canonical({{k * 2000, 5000}, {k * 2000 + 1000, 5000}, {k * 2000 + 1000, 5300},
                                   {k * 2000 + 500, 5700 + k}})});
    e.polys.insert({2, 5, canonical({{0, 0}, {0, 100}, {50, 100}, {50, 60}, {200, 60}, {200, 0}})});
    // The reader reports half widths, so the script's widths 40 and 60 become 20 and 30.
    e.paths.insert({2, 5, 20, 0, 0, points_t{{0, 0}, {0, 1000}, {2000, 1000}}});
    e.paths.insert({2, 5, 30, 10, 15, points_t{{-10, -10}, {-3000, 7000}}});
    for (int k = 0; k < 4; ++k)
        e.texts.insert({"label" + std::to_string(k), 1, 0, 15 + k * 1000, 25});
    e.texts.insert({"other", 7, 3, -5, -7});
    // The script's rotation codes count quarter turns, while the reader reports degrees: r = 3
    // with mirroring gives (13000, 23000), true, 270.
    for (int r = 0; r < 4; ++r)
        for (bool m : {false, true})
            e.places.insert({"SUB", 10000 + r * 1000, 20000 + (m ? 3000 : 0), m, r * 90.0, 1.0});
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 2; ++j)
            e.places.insert({"SUB", -50 + i * 300, 60 + j * 400, true, 0.0, 1.0});
    // A skewed array, where both steps have x and y parts; i follows the vector (300, 100) and j
    // follows (-50, 400).
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j)
            e.places.insert({"SUB", 7 + i * 300 - j * 50, 8 + i * 100 + j * 400, false, 90.0, 1.0});
    e.places.insert({"SUB", 500, 600, false, 0.0, 2.0});
    return e;
}

}  // namespace

TEST(oaPeerRead, FilesWrittenByThePeerReadBackTheSameShapes)
{
    std::string klayout = peerFindOnPath("klayout");
    if (klayout.empty())
        GTEST_SKIP() << "klayout is not installed (not on PATH): the peer comparison is skipped";
    // The final 0 keeps a value already set in the environment; otherwise Qt needs no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The process id keeps test processes running at the same time out of each other's files.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("oapeer_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::string script = (dir / "write.py").string();
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before the peer starts.
    std::ofstream(script) << s_script;
    layoutSet want = expected();
    // The values are strings because the script compares compress with "1". Both files must match
    // the same expected set, as compression may change the encoding but not the shapes.
    for (const char* compress : {"0", "1"}) {
        SCOPED_TRACE(std::string("compressed blocks: ") + compress);
        std::string out = (dir / (std::string("peer") + compress + ".oas")).string();
        // An assertion rather than an expectation: if the peer fails, there is no result to read
        // and the test ends here.
        ASSERT_EQ(peerRun({klayout, "-b", "-r", script, "-rd", "out=" + out, "-rd", std::string("compress=") + compress}, true),
                  0);
        collector r;
        r.oaOpenFile(out.c_str());
        std::string error;
        // The reader throws its errors as std::string. Catching them lets the file be closed and
        // the failure show up in the comparison with "" below.
        try {
            r.oaRun();
        } catch (const std::string& e) {
            error = e;
        }
        r.oaCloseFile();
        EXPECT_EQ(error, "");
        // Messages passed to oaError are checked apart from the thrown error, so a run that
        // reports a problem yet finishes still fails.
        EXPECT_TRUE(r.errors.empty());
        // Sorting drops the order in which the peer wrote the cells; a cell begun twice would
        // still show as an extra entry.
        std::sort(r.cells.begin(), r.cells.end());
        EXPECT_EQ(r.cells, (std::vector<std::string>{"SUB", "TOP"}));
        EXPECT_EQ(r.got.rects, want.rects);
        EXPECT_EQ(r.got.polys, want.polys);
        EXPECT_EQ(r.got.paths, want.paths);
        EXPECT_EQ(r.got.texts, want.texts);
        EXPECT_EQ(r.got.places, want.places);
    }
    std::filesystem::remove_all(dir);
}
