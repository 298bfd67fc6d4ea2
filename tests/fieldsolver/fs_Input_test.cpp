/*
 * Checks how conductor lists and panel files are read, first inside the test process and then
 * through the built fastcap program. The in-process tests give fs_readList a list held in a string
 * and an opener that serves panel files from a map, so they touch no disk, and a failed read is
 * judged by the text of its fs_Error. The program test writes real files into a directory of its
 * own, runs the binary through the shell and compares the printed matrix with what fs_solve gives
 * for the same panels.
 */
#include "fs_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace fs_test;
namespace fsys = std::filesystem;

namespace {

// Opens the named texts instead of files.
fs_Opener textOpener(const std::map<std::string, std::string>& files)
{
    // The map is captured by copy, so the opener owns its texts and stays valid after a temporary
    // map passed in has gone.
    return [files](const std::string& path) -> std::unique_ptr<std::istream> {
        auto it = files.find(path);
        // The path has to lead the message: the "missing file" case looks for "b.dat: cannot
        // open", which comes from here.
        if (it == files.end())
            throw fs_Error(path + ": cannot open it for reading");
        return std::make_unique<std::istringstream>(it->second);
    };
}

// Returns the message of the fs_Error, or an empty string when the list reads without one. Another
// exception type is not caught and fails the test.
std::string readError(const std::string& list, const std::map<std::string, std::string>& files)
{
    fs_Problem p;
    std::istringstream in(list);
    try {
        fs_readList(in, "input.lst", textOpener(files), p);
    } catch (const fs_Error& e) {
        return e.what();
    }
    return "";
}

struct SolverRun {
    int status;
    std::string out, err;
};

// A file that cannot be opened gives an empty string, just like an empty file.
std::string slurp(const fsys::path& p)
{
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs the program in dir with the given arguments.
SolverRun runSolver(const fsys::path& dir, const std::string& args)
{
    // The quotes keep paths with spaces whole, while args stays bare so that the shell splits it
    // into words and strips quotes inside it, as -l'sub dir' needs. The cd makes relative names in
    // args and both output files resolve inside dir.
    std::string cmd = "cd '" + dir.string() + "' && '" + std::string(TORVO_BINARY_DIR) + "/bin/fastcap' " + args +
                      " >out.txt 2>err.txt";
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, from which the macros take the exit code. The -1 for an
    // abnormal end can't be confused with the 0 of success.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(dir / "out.txt"), slurp(dir / "err.txt")};
}

} // namespace

// What our writer writes reads back as the same panels, offsets applied and
// a warped quadrilateral split in two; a flat one a micrometre across, tilted
// and a third of a metre from the origin, stays whole.
TEST(fs_Input, ReadsWhatItWrites)
{
    fs_Problem p = conductors(1);
    addPlate(p, 0, 0, 0, 1e-6, 2e-6, 3);
    // The plate gives 3 * 3 = 9 quadrilaterals and the sphere 6 * 2 * 2 * 2 = 48 triangles, so
    // both corner counts pass through the writer.
    addSphere(p, 0, {0, 0, 0}, 1e-6, 2);
    std::string text = fs_writePanels("0 net A", p.panels);
    text += "* a comment\n\nQ warped 0 0 0 1 0 0 1 1 0.5 0 1 0\n"
            "Q flat 0.1 -0.2 -0.7 0.10000033333333334 -0.19999933333333333 -0.69999933333333336 "
            "0.10000100000000001 -0.19999900000000001 -0.70000000000000007 "
            "0.10000066666666667 -0.19999966666666669 -0.70000066666666671\n";
    fs_Problem back;
    std::istringstream list("* CellView top\nC a.dat 3.9 0.0 0.0 1.0\n");
    fs_readList(list, "input.lst", textOpener({{"a.dat", text}}), back);
    ASSERT_EQ(back.conductors.size(), 1u);
    EXPECT_EQ(back.conductors[0].title, "0 net A");
    // The permittivity comes from the list line; the conductor in p has 1.
    EXPECT_EQ(back.conductors[0].permittivity, 3.9);
    // 57 written panels, two triangles from the warped one and the flat one make 60.
    ASSERT_EQ(back.panels.size(), p.panels.size() + 3);
    for (size_t i = 0; i < p.panels.size(); ++i) {
        ASSERT_EQ(back.panels[i].corners, p.panels[i].corners);
        for (int k = 0; k < p.panels[i].corners; ++k) {
            // Exact equality holds only if the writer prints enough digits to restore each double.
            EXPECT_EQ(back.panels[i].v[k].x, p.panels[i].v[k].x);
            EXPECT_EQ(back.panels[i].v[k].z, p.panels[i].v[k].z + 1.0);
        }
    }
    EXPECT_EQ(back.panels[back.panels.size() - 2].corners, 3);
    EXPECT_EQ(back.panels.back().corners, 4);
}

TEST(fs_Input, RefusesBadFilesNamingTheLine)
{
    const std::string good = "t\nQ a 0 0 0 1 0 0 1 1 0 0 1 0\n";
    struct Case {
        const char* name;
        std::string list, panels, message;
    } cases[] = {
        {"unknown list line", "X a.dat 1 0 0 0\n", good, "input.lst:1: unknown line \"X\""},
        {"short conductor line", "C a.dat 1 0\n", good, "input.lst:1: a conductor line needs"},
        {"permittivity not a number", "C a.dat one 0 0 0\n", good, "input.lst:1: \"one\" is not a number"},
        {"permittivity 0", "C a.dat 0 0 0 0\n", good, "the permittivity must be above 0"},
        {"two dielectrics", "C a.dat 1 0 0 0\nC a.dat 2 0 0 0\n", good, "input.lst:2: every conductor"},
        {"missing file", "C b.dat 1 0 0 0\n", good, "b.dat: cannot open"},
        {"no conductors", "* only a comment\n", good, "input.lst: no conductors"},
        {"empty panel file", "C a.dat 1 0 0 0\n", "", "a.dat: empty panel file"},
        {"no panels", "C a.dat 1 0 0 0\n", "title\n* nothing\n", "a.dat: no panels"},
        {"unknown panel", "C a.dat 1 0 0 0\n", "t\nR a 0 0 0\n", "a.dat:2: unknown line \"R\""},
        {"short panel", "C a.dat 1 0 0 0\n", "t\nQ a 0 0 0 1 0 0 1 1 0\n", "a.dat:2: a panel needs"},
        {"nan", "C a.dat 1 0 0 0\n", "t\nT a 0 0 0 1 0 0 nan 1 0\n", "a.dat:2: \"nan\" is not a number"},
        {"infinite", "C a.dat 1 0 0 0\n", "t\nT a 0 0 0 1 0 0 1e999 1 0\n", "\"1e999\" is not a number"},
        {"no area", "C a.dat 1 0 0 0\n", "t\nT a 0 0 0 1 0 0 2 0 0\n", "a.dat:2: a panel with no area"},
        {"a point", "C a.dat 1 0 0 0\n", "t\nT a 0 0 0 0 0 0 0 0 0\n", "a.dat:2: a panel with no area"},
        {"huge panel", "C a.dat 1 0 0 0\n", "t\nT a 0 0 0 1e300 0 0 0 1e300 0\n", "a.dat:2: a panel out of range"},
        {"huge offset", "C a.dat 1 0 0 1e200\n", good, "a.dat:2: a panel out of range"},
        {"words after a panel", "C a.dat 1 0 0 0\n", "t\nT a 0 0 0 1 0 0 0 1 0 extra\n",
         "a.dat:2: \"extra\" after the panel's coordinates"},
        {"endless panel line", "C a.dat 1 0 0 0\n", "t\n" + std::string(100000, '0'),
         "a.dat:2: a line longer than 65536 bytes"},
        {"endless list line", std::string(100000, 'C'), good, "input.lst:1: a line longer than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string e = readError(c.list, {{"a.dat", c.panels}});
        // Messages match as substrings, and a read that wrongly succeeds gives an empty text,
        // which contains none of them.
        EXPECT_NE(e.find(c.message), std::string::npos) << e;
    }
}

// The program: its arguments, the matrix it prints, and its errors on the
// standard error stream with a non-zero status.
TEST(fs_Input, ProgramPrintsTheMatrixOrAnError)
{
    fsys::path dir = fsys::temp_directory_path() / ("fs_program_" + std::to_string(getpid()));
    // Process ids recur, so leftovers of an earlier run are cleared first.
    fsys::remove_all(dir);
    fsys::create_directories(dir / "sub dir");
    fs_Problem p = conductors(2);
    addSphere(p, 0, {0, 0, 0}, 1e-6, 4);
    addSphere(p, 1, {3e-6, 0, 0}, 1e-6, 4);
    // Both spheres have 6 * 4 * 4 * 2 = 192 panels and were added in turn, so the halves are
    // exactly the two conductors.
    std::vector<fs_Panel> a(p.panels.begin(), p.panels.begin() + long(p.panels.size() / 2));
    std::vector<fs_Panel> b(p.panels.begin() + long(p.panels.size() / 2), p.panels.end());
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program runs.
    std::ofstream(dir / "file0.dat") << fs_writePanels("0 net A", a);
    std::ofstream(dir / "file1.dat") << fs_writePanels("0 net B", b);
    std::ofstream(dir / "input.lst") << "* CellView top\nC file0.dat 3.9 0.0 0.0 0.0\nC file1.dat 3.9 0.0 0.0 0.0\n";

    for (const char* args : {"-linput.lst", "-o2 -d3 -t0.005 -j1 -linput.lst", "-o0 -j8 -linput.lst"}) {
        SCOPED_TRACE(args);
        SolverRun r = runSolver(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::istringstream out(r.out);
        std::string line, w1, w2, unit;
        ASSERT_TRUE(std::getline(out, line));
        std::istringstream(line) >> w1 >> w2 >> unit;
        EXPECT_EQ(w1 + " " + w2, "CAPACITANCE MATRIX,");
        // One such sphere alone has 4 pi eps0 * 3.9 * 1e-6, about 4.3e-16 F or 434 attofarads,
        // hence the factor 1e-18 below.
        EXPECT_EQ(unit, "attofarads");
        double c[2][2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(std::getline(out, line));
            std::istringstream row(line);
            row >> w1 >> w2 >> c[i][0] >> c[i][1];
            EXPECT_EQ(w1, "GROUP" + std::to_string(i + 1));
        }
        fs_Problem q = p;
        // The list files say 3.9 but p holds 1, so the copy must be changed to describe the same
        // problem.
        q.conductors[0].permittivity = q.conductors[1].permittivity = 3.9;
        fs_Result lib = fs_solve(q, fs_Options());
        EXPECT_NEAR(c[0][0] * 1e-18, lib.matrix[0][0], 1e-3 * lib.matrix[0][0]);
        EXPECT_LT(c[0][1], 0);
    }
    struct Bad {
        const char* args;
        const char* message;
    } bad[] = {{"", "no list file"},
               {"-lnothere.lst", "nothere.lst: cannot open"},
               {"-l'sub dir'", "is a directory"},
               {"-x -linput.lst", "unknown option \"-x\""},
               {"-tabc -linput.lst", "the tolerance \"abc\""},
               {"-o-1 -linput.lst", "the order must be 0 to 2"},
               {"-o99 -linput.lst", "the order must be 0 to 2"},
               {"-l/dev/zero", "/dev/zero:1: a line longer than"},
               {"-d99 -linput.lst", "the depth must be 0 to 60"},
               {"input.lst", "unexpected argument"}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.args);
        SolverRun r = runSolver(dir, b.args);
        EXPECT_NE(r.status, 0);
        // A refused run must print nothing that could pass for a matrix.
        EXPECT_TRUE(r.out.empty());
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
    // A full standard output is an error, not a silent success.
    std::string full = "cd '" + dir.string() + "' && '" + std::string(TORVO_BINARY_DIR) +
                       "/bin/fastcap' -linput.lst >/dev/full 2>err.txt";
    // Writes to /dev/full fail for lack of space, which buffered output may only show when it is
    // flushed.
    int rc = std::system(full.c_str());
    EXPECT_NE(WEXITSTATUS(rc), 0);
    EXPECT_NE(slurp(dir / "err.txt").find("cannot write the result"), std::string::npos);
    fsys::remove_all(dir);
}
