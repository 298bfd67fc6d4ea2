// The search log: opening without harming a foreign file, the S and K
// records of a search, and records of eight threads that never interleave.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "rtGrid3D.h"
#include "rtRoute3D.h"
#include "rtSearchLog.h"
#include "rt_child.h"
#include "rt_gridtech.h"

using cdb::Point;
using cdb::Rect;

namespace {

std::string slurp(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }


std::string tempDir()
{
    char pattern[] = "/tmp/rtSearchLogXXXXXX";
    const char* d = mkdtemp(pattern);
    return d ? d : "/tmp";
}

// One horizontal layer, every line a track at pitch 100.
struct LineTech : rtGridTech {
    LineTech() : rtGridTech(2000)
    {
        for (rtLayer& l : tech.m_layers) {
            l.m_pitch = 100;
            l.m_tracks[0] = rtTracks{0, 100, 21, false};
            l.m_eolSpace = 0;
        }
    }
};

} // namespace

// A foreign file, a directory or an empty name give no log and keep what
// was there; a search log of an earlier run and a new name are (re)written.
TEST(rtSearchLog, openLeavesForeignFilesAlone)
{
    const std::string dir = tempDir();
    const std::string foreign = dir + "/notes.txt", old = dir + "/old.log", fresh = dir + "/new.log";
    spit(foreign, "my notes\n");
    spit(old, "S 1 2 3\nK 0 0 0 0 0 1\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(rtSearchLogOpen(foreign.c_str()), nullptr);
    EXPECT_EQ(rtSearchLogOpen(dir.c_str()), nullptr);
    EXPECT_EQ(rtSearchLogOpen(""), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("is not a search log"), std::string::npos) << err;
    EXPECT_NE(err.find("is a directory"), std::string::npos) << err;
    EXPECT_EQ(slurp(foreign), "my notes\n");
    for (const std::string& name : {old, fresh}) {
        std::FILE* f = rtSearchLogOpen(name.c_str());
        ASSERT_NE(f, nullptr) << name;
        std::fclose(f);
        EXPECT_EQ(slurp(name), "") << name;
    }
    EXPECT_EQ(rtSearchLogOpen((dir + "/missing/x.log").c_str()), nullptr);
}

// The searches of the records test: a known search first, then eight
// threads of searches and notes. Runs only as a child with RT_SEARCHLOG set.
TEST(rtSearchLogChild, records)
{
    if (!std::getenv("RT_SEARCHLOG"))
        GTEST_SKIP() << "runs as a child of rtSearchLog.recordsExactAndWhole";
    LineTech t;
    rtGrid3D line(t.tech, Rect(0, 0, 1000, 1000), 0, 0, {}, 0, false, nullptr);
    rtGrid3D three(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    rtRoutedPath path;
    rtRoute3D first(nullptr, t.tech, line, "N", Point(100, 100), 0, Point(500, 100), 0, rtRoute3D::Costs(), o);
    first.route(path);
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w)
        workers.emplace_back([&, w] {
            for (int k = 0; k < 10; ++k) {
                rtRoute3D r(nullptr, t.tech, three, "N", Point(100 * w, 100), 0, Point(900, 100 * k), 2,
                            rtRoute3D::Costs(), o);
                rtRoutedPath p;
                r.route(p);
                rtSearchLogNote(("worker " + std::to_string(w)).c_str());
            }
        });
    for (std::thread& th : workers)
        th.join();
    std::fflush(rtSearchLog());
}

// The S and K records of a known search exactly; records of eight threads
// each stay whole, S directly followed by its K.
TEST(rtSearchLog, recordsExactAndWhole)
{
    const std::string name = tempDir() + "/search.log";
    ASSERT_EQ(runChild("RT_SEARCHLOG='" + name + "'", "rtSearchLogChild.records"), 0);
    LineTech t;
    rtGrid3D line(t.tech, Rect(0, 0, 1000, 1000), 0, 0, {}, 0, false, nullptr);
    std::istringstream in(slurp(name));
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    ASSERT_GE(lines.size(), 2u);
    const size_t nodes = line.nodeCount();
    EXPECT_EQ(lines[0], "S 4 1 1 0 0 400 400 " + std::to_string(nodes) + " 1 0 400 400 0 0 0 0");
    EXPECT_EQ(lines[1], "K 3 0 0 0 0 4");
    size_t searches = 0, notes = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("N worker ", 0) == 0) {
            ++notes;
            continue;
        }
        ASSERT_EQ(l.rfind("S ", 0), 0u) << i << ": " << l;
        std::istringstream fields(l);
        std::vector<std::string> f;
        for (std::string x; fields >> x;)
            f.push_back(x);
        EXPECT_EQ(f.size(), 17u) << l;
        ASSERT_LT(i + 1, lines.size());
        const std::string& k = lines[++i];
        ASSERT_EQ(k.rfind("K ", 0), 0u) << i << ": " << k;
        const std::string perLayer = k.substr(k.rfind(' ') + 1);
        EXPECT_EQ(std::count(perLayer.begin(), perLayer.end(), ','), 2) << k;
        ++searches;
    }
    EXPECT_EQ(searches, 80u);
    EXPECT_EQ(notes, 80u);
}

// The two failing searches of the boxed-in test; runs only as a child with
// ZEVOZEDAR_DR_BOXDEBUG set, writing both failure texts to RT_TEST_OUT.
TEST(rtSearchLogChild, boxedIn)
{
    const char* out = std::getenv("RT_TEST_OUT");
    if (!out || !std::getenv("ZEVOZEDAR_DR_BOXDEBUG"))
        GTEST_SKIP() << "runs as a child of rtSearchLog.boxedInText";
    LineTech t;
    rtGrid3D grid(t.tech, Rect(0, 0, 1000, 1000), 0, 2, {}, 0, false, nullptr);
    grid.addMetalObstacle(2, Rect(600, 480, 700, 520), false);
    grid.addMetalObstacle(1, Rect(300, 300, 340, 400), false);
    auto at = [&](int x, int y, int z) { return grid.node(grid.nearestX(x), grid.nearestY(y), z); };
    grid.m_flags[at(500, 500, 2)] = rtGrid3D::Usable;
    for (int d : {-100, 100}) {
        grid.m_flags[at(500 + d, 500, 2)] = 0;
        grid.m_flags[at(500, 500 + d, 2)] = 0;
    }
    grid.m_flags[at(500, 500, 1)] = 0;
    // A stop walled in on a larger layer-0 lattice for the long failure.
    rtGrid3D open(t.tech, Rect(0, 0, 2000, 2000), 0, 0, {}, 0, false, nullptr);
    for (int d : {-100, 100}) {
        open.m_flags[open.node(open.nearestX(800 + d), open.nearestY(800), 0)] = 0;
        open.m_flags[open.node(open.nearestX(800), open.nearestY(800 + d), 0)] = 0;
    }
    rtRoute3D::Options o;
    o.findTerminals = false;
    o.patchArea = false;
    rtRoutedPath path;
    rtRoute3D boxed(nullptr, t.tech, grid, "N", Point(500, 500), 2, Point(100, 100), 0, rtRoute3D::Costs(), o);
    rtRoute3D late(nullptr, t.tech, open, "N", Point(100, 100), 0, Point(800, 800), 0, rtRoute3D::Costs(), o);
    const bool a = boxed.route(path), b = late.route(path);
    spit(out, (a || b ? std::string("found") : boxed.m_failure) + "\x01" + late.m_failure);
}

// A search that fails within 200 expansions appends the starts and the
// obstacles around the first start (of its layer only on the top layer); a
// longer failure does not.
TEST(rtSearchLog, boxedInText)
{
    const std::string name = tempDir() + "/failures.txt";
    ASSERT_EQ(runChild("ZEVOZEDAR_DR_BOXDEBUG=1 RT_TEST_OUT='" + name + "'", "rtSearchLogChild.boxedIn"), 0);
    const std::string both = slurp(name);
    ASSERT_NE(both.find('\x01'), std::string::npos) << both;
    const std::string boxed = both.substr(0, both.find('\x01')), late = both.substr(both.find('\x01') + 1);
    EXPECT_EQ(boxed.rfind("no route found (1 nodes searched; 1 start nodes, 1 target nodes with ", 0), 0u) << boxed;
    ASSERT_NE(boxed.find('\n'), std::string::npos) << boxed;
    EXPECT_EQ(boxed.substr(boxed.find('\n')),
              "\n    boxed in at 500,500 z2; starts: 0,0z2\n      z2 obstacle 100,-20 200,20\n");
    EXPECT_EQ(late.rfind("no route found (", 0), 0u) << late;
    EXPECT_EQ(late.find('\n'), std::string::npos) << late;
}
