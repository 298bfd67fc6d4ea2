// The test paths of the clip passes: the access-point lines read back whole,
// the narrowing of access points to tracks, and the two paths run in child
// processes, which they end by design.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Registry.h"
#include "rtApLines.h"
#include "rtDetailRouter.h"
#include "rtTech.h"
#include "rtTrEngine.h"
#include "rtTrackAccess.h"
#include "rt_checkeddesign.h"
#include "rt_child.h"
#include "../libvault/db_testlog.h"

namespace {

std::vector<rtPoint3> ctpReadApText(const std::string& text)
{
    std::vector<rtPoint3> out;
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    EXPECT_NE(f, nullptr);
    if (f) {
        EXPECT_TRUE(rtReadApLines(f, out));
        std::fclose(f);
    }
    return out;
}

TEST(rtApLines, readsFlaggedApLinesWhole)
{
    struct LineCase {
        const char* line;
        bool ok;
        rtPoint3 p;
    };
    const std::vector<LineCase> cases = {
        {"ap 100 200 4 1", true, {100, 200, 1}},
        {"ap -5 +7 2 1 trailing words", true, {-5, 7, 0}},
        {"ap\t1\t2\t9\t1\r", true, {1, 2, 3}},
        {"ap 1 2 -1 1", true, {1, 2, -1}},
        {"ap 1 2 3 0", false, {}},
        {"ap 1 2 3", false, {}},
        {" ap 1 2 3 1", false, {}},
        {"bp 1 2 3 1", false, {}},
        {"ap 1 2 x 1", false, {}},
        {"ap 2147483648 2 4 1", false, {}},
        {"ap -2147483648 2 -2147483648 1", true, {-2147483647 - 1, 2, -1073741825}},
        {"", false, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        rtPoint3 p;
        ASSERT_EQ(rtApLine(c.line, std::char_traits<char>::length(c.line), p), c.ok);
        if (c.ok) {
            EXPECT_EQ(p, c.p);
        }
    }
    // A line that a grid dump's boundary pins fill: flags of 0 give nothing.
    EXPECT_TRUE(ctpReadApText("ap 1 2 4 0\nap 3 4 6 0\n").empty());
    // The last line needs no newline; other lines are passed over.
    const std::vector<rtPoint3> two = ctpReadApText("net a\nap 1 2 4 1\n\nap 3 4 6 1");
    EXPECT_EQ(two, (std::vector<rtPoint3>{{1, 2, 1}, {3, 4, 2}}));
}

// A line longer than any buffer is one line: its tail, however it reads, is
// no point of its own.
TEST(rtApLines, aLongLinesTailIsNoLine)
{
    for (size_t pad : {size_t(254), size_t(255), size_t(256), size_t(4096), (size_t(1) << 20) + 1}) {
        SCOPED_TRACE(pad);
        const std::string text = "ap 7 8 4 1\n" + std::string(pad, 'x') + "ap 1 2 4 1\nap 5 6 4 1\n";
        EXPECT_EQ(ctpReadApText(text), (std::vector<rtPoint3>{{7, 8, 1}, {5, 6, 1}}));
    }
}

TEST(rtApLines, anUnreadableFileKeepsThePoints)
{
    std::vector<rtPoint3> out = {{1, 1, 1}};
    std::FILE* dir = std::fopen(testing::TempDir().c_str(), "r");
    if (dir) {
        EXPECT_FALSE(rtReadApLines(dir, out));
        std::fclose(dir);
    }
    EXPECT_FALSE(rtReadApLines(nullptr, out));
    EXPECT_EQ(out.size(), 1u);
}

TEST(rtTrackAccess, narrowsToPointsOnTracks)
{
    // Layer 0 horizontal with tracks y = 100 + 200k, layer 1 vertical with
    // tracks x = 50 + 100k (k < 10), layer 2 horizontal with no tracks.
    rtTech tech;
    tech.m_layers.resize(3);
    tech.m_layers[0].m_horizontal = true;
    tech.m_layers[0].m_tracks[0] = {100, 200, 10, false};
    tech.m_layers[1].m_horizontal = false;
    tech.m_layers[1].m_tracks[0] = {50, 100, 10, false};
    tech.m_layers[2].m_horizontal = true;
    struct TrackCase {
        const char* name;
        std::vector<rtPoint3> in;
        std::vector<rtPoint3> out;
    };
    const std::vector<TrackCase> cases = {
        {"one point stays off tracks", {{1, 1, 0}}, {{1, 1, 0}}},
        {"none on tracks: all stay", {{1, 1, 0}, {2, 2, 0}}, {{1, 1, 0}, {2, 2, 0}}},
        {"on both layers first", {{150, 300, 0}, {151, 300, 0}, {1, 1, 0}}, {{150, 300, 0}}},
        {"then on either", {{151, 300, 0}, {1, 1, 0}, {150, 301, 0}}, {{151, 300, 0}, {150, 301, 0}}},
        {"top layer looks below", {{150, 7, 2}, {151, 7, 2}}, {{150, 7, 2}}},
        {"past the track count", {{1050, 1, 1}, {950, 1, 1}}, {{950, 1, 1}}},
        {"before the first track", {{-50, 1, 1}, {1, 1, 1}}, {{-50, 1, 1}, {1, 1, 1}}},
    };
    for (const TrackCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtTrackAccess(tech, c.in), c.out);
    }
    setenv("ZEVOZEDAR_TRGRID_APTRACK", "0", 1);
    EXPECT_EQ(rtTrackAccess(tech, cases[2].in), cases[2].in);
    unsetenv("ZEVOZEDAR_TRGRID_APTRACK");
}

// A checked routed design for the test paths.
struct CtpPathDesign : rtCheckedDesign {
    CtpPathDesign() : rtCheckedDesign("rtClipTestPaths", 4, 30, 2) {}
    // Messages to the standard error stream, which the death test reads;
    // then the passes, which must not return.
    void runToEnd()
    {
        db::m_log = db::m_logNoPrompt = [](const char* text) { std::fputs(text, stderr); };
        int size = 7;
        r->runClipPasses(1, 2, size, [](int, size_t, size_t) { return true; }, std::chrono::steady_clock::now());
        _exit(3);
    }
};

// The message as a pattern that lets the word wrap break any space.
std::string ctpWrapped(const std::string& text)
{
    std::string out;
    for (char c : text)
        out += c == ' ' ? std::string("[[:space:]]+") : std::string(1, c);
    return out;
}

void ctpHook(cdb::cellView* view)
{
    std::fprintf(stderr, "pass done hook: %s\n", view ? "view" : "none");
}

TEST(rtClipTestPaths, enginePassCallsTheHookAndEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CtpPathDesign p;
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRPASS", "1", 1);
            setenv("ZEVOZEDAR_TRPASS_PASSES", "1", 1);
            rtTrPassDoneHook = &ctpHook;
            p.runToEnd();
        },
        testing::ExitedWithCode(0), ctpWrapped("pass done hook: view"));
    // Without a hook the pass runs and the process ends all the same.
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRPASS", "1", 1);
            setenv("ZEVOZEDAR_TRPASS_PASSES", "1", 1);
            p.runToEnd();
        },
        testing::ExitedWithCode(0), "");
    // 0 is off: the passes run and return.
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRPASS", "0", 1);
            p.runToEnd();
        },
        testing::ExitedWithCode(3), ctpWrapped("Design rule clip pass 1"));
}

// The single-clip test builds the box's grid, reports it and writes it; an
// access-point file replaces the extra points with its flagged lines (read
// whole), and the corners may come in any order.
TEST(rtClipTestPaths, singleClipGridIsBuiltReportedAndWritten)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CtpPathDesign p;
    const cdb::Rect b = p.d.top->bBox();
    const int cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    const int w = (b.x2 - b.x1) / 4, h = (b.y2 - b.y1) / 4;
    const std::string dump = testing::TempDir() + "/trgrid_dump.txt";
    const std::string aps = testing::TempDir() + "/trgrid_aps.txt";
    {
        std::ofstream f(aps);
        f << "ap " << cx << " " << cy << " 4 1\n"
          << std::string(255, 'x') << "ap " << cx + 10 << " " << cy << " 4 1\n"
          << "ap " << cx << " " << cy + 10 << " 4 0\n";
    }
    std::ostringstream spec;
    spec << cx + w << "," << cy + h << "," << cx - w << "," << cy - h << "," << dump;
    std::remove(dump.c_str());
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRGRID", spec.str().c_str(), 1);
            setenv("ZEVOZEDAR_TRGRID_APS", aps.c_str(), 1);
            p.runToEnd();
        },
        testing::ExitedWithCode(0),
        ctpWrapped("ZEVOZEDAR_TRGRID: [0-9]+x[0-9]+x6 nodes.* 1 access points;.*ZEVOZEDAR_TRGRID written"));
    std::ifstream written(dump);
    std::string first;
    EXPECT_TRUE(std::getline(written, first) && !first.empty());
    // A full disk is no written grid.
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRGRID", (std::to_string(cx) + "," + std::to_string(cy) + ",0,0,/dev/full").c_str(), 1);
            p.runToEnd();
        },
        testing::ExitedWithCode(0), ctpWrapped("ZEVOZEDAR_TRGRID NOT written /dev/full"));
    // Clip statistics: the box's nets, their markers and routing before.
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRGRID", spec.str().c_str(), 1);
            setenv("ZEVOZEDAR_TRGRID_CLIP", "2", 1);
            p.runToEnd();
        },
        testing::ExitedWithCode(0),
        ctpWrapped("TRGRID clip: [1-9][0-9]* nets; before: markers [0-9]+: short [0-9]+ spacing [0-9]+ table [0-9]+ eol "
                "[0-9]+ area [0-9]+; vias [1-9][0-9]*, wire [1-9][0-9]*"));
    // Fewer than five fields: the passes run as usual.
    EXPECT_EXIT(
        {
            setenv("ZEVOZEDAR_TRGRID", "1,2,3,4", 1);
            p.runToEnd();
        },
        testing::ExitedWithCode(3), ctpWrapped("Design rule clip pass 1"));
}

// The box of the test design's middle, as the single-clip test takes it.
std::string ctpBoxSpec(CtpPathDesign& p, const std::string& dump)
{
    const cdb::Rect b = p.d.top->bBox();
    const int cx = (b.x1 + b.x2) / 2, cy = (b.y1 + b.y2) / 2;
    const int w = (b.x2 - b.x1) / 4, h = (b.y2 - b.y1) / 4;
    std::ostringstream spec;
    spec << cx - w << "," << cy - h << "," << cx + w << "," << cy + h << "," << dump;
    return spec.str();
}

// Runs the single-clip test to its end in this process when the parent
// asks for it (the switches are the parent's).
TEST(rtClipTestPaths, childRun)
{
    if (!std::getenv("CTP_CHILD"))
        GTEST_SKIP() << "runs as a child of the clip and route test cases";
    CtpPathDesign p;
    setenv("ZEVOZEDAR_TRGRID", ctpBoxSpec(p, "/dev/null").c_str(), 1);
    p.runToEnd();
}

// The child's output with the word wrap undone: every run of white space
// one blank, every message one line.
std::string ctpRun(const std::string& env, int& rc)
{
    const std::string raw = runChildOutput("CTP_CHILD=1 " + env, "rtClipTestPaths.childRun",
                                           testing::TempDir() + "/ctp_child.txt", rc);
    // A wrapped line goes on after a newline and four or more blanks.
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '\n' && raw.compare(i + 1, 4, "    ") == 0)
            out += ' ';
        else if (c == ' ' || c == '\t')
            out += (!out.empty() && out.back() == ' ') ? "" : " ";
        else
            out += c;
    }
    return out;
}

// The lines of text that start with prefix.
std::vector<std::string> ctpLines(const std::string& text, const std::string& prefix)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

// The clip test cuts the design at the box and reroutes the box's nets
// through the queue: the routing inside the box comes back, the check
// comparison counts its checks, the marker dump lists the markers left;
// statistics alone (2) stop after the before line.
TEST(rtClipTestPaths, clipTestReroutesTheBox)
{
    int rc = 0;
    const std::string out = ctpRun("ZEVOZEDAR_TRGRID_CLIP=1 ZEVOZEDAR_TRGRID_CHECKCMP=1 ZEVOZEDAR_TRGRID_MARKERDUMP=1", rc);
    ASSERT_EQ(rc, 0) << out;
    const auto before = ctpLines(out, "TRGRID clip: ");
    ASSERT_EQ(before.size(), 4u) << out;
    int nets = 0, k[5] = {}, vias = 0, markers = 0;
    long long wire = 0;
    char tail = 0;
    ASSERT_EQ(std::sscanf(before[0].c_str(),
                          "TRGRID clip: %d nets; before: markers %d: short %d spacing %d table %d eol %d area %d; vias "
                          "%d, wire %lld%c",
                          &nets, &markers, &k[0], &k[1], &k[2], &k[3], &k[4], &vias, &wire, &tail),
              9)
        << before[0];
    ASSERT_GT(nets, 0);
    int routes = 0, failed = 0, checks = 0, searches = 0;
    long long nodes = 0;
    double t[3] = {}, perSearch = 0;
    ASSERT_EQ(std::sscanf(before[1].c_str(),
                          "TRGRID clip: queue %lf s (routing %lf s, checks %lf s): %d routes (%d failed), %d checks, "
                          "%d searches, %lld nodes (%lf a search)%c",
                          &t[0], &t[1], &t[2], &routes, &failed, &checks, &searches, &nodes, &perSearch, &tail),
              9)
        << before[1];
    EXPECT_GE(routes, nets);
    EXPECT_GT(searches, 0);
    EXPECT_LT(failed, routes);
    int cmpChecks = -1, differ = -1;
    const auto cmp = ctpLines(out, "TRGRID checkcmp: ");
    ASSERT_EQ(cmp.size(), 1u) << out;
    ASSERT_EQ(std::sscanf(cmp[0].c_str(), "TRGRID checkcmp: %d checks, %d differ", &cmpChecks, &differ), 2);
    // Every route of a net the router has is checked both ways.
    EXPECT_GE(cmpChecks, nets);
    EXPECT_LE(differ, cmpChecks);
    double parts[7] = {};
    EXPECT_EQ(std::sscanf(before[2].c_str(),
                          "TRGRID clip: check parts: near %lf s (queries %lf, objects %lf, freed %lf), nets %lf, "
                          "outlines %lf (pins %lf)%c",
                          &parts[0], &parts[1], &parts[2], &parts[3], &parts[4], &parts[5], &parts[6], &tail),
              7)
        << before[2];
    ASSERT_EQ(std::sscanf(before[3].c_str(),
                          "TRGRID clip: after: markers %d: short %d spacing %d table %d eol %d area %d; vias %d, "
                          "wire %lld%c",
                          &markers, &k[0], &k[1], &k[2], &k[3], &k[4], &vias, &wire, &tail),
              8)
        << before[3];
    // Nothing of the old routing is left inside the box: what is there was
    // made by the reroute.
    EXPECT_GT(wire, 0) << out;
    EXPECT_EQ(ctpLines(out, "TRGRID marker type ").size(), size_t(markers)) << out;

    const std::string stats = ctpRun("ZEVOZEDAR_TRGRID_CLIP=2", rc);
    ASSERT_EQ(rc, 0) << stats;
    const auto only = ctpLines(stats, "TRGRID clip: ");
    ASSERT_EQ(only.size(), 1u) << stats;
    EXPECT_EQ(only[0], before[0]);

    // Checked on the design, the clip test still reroutes the box.
    const std::string design = ctpRun("ZEVOZEDAR_TRGRID_CLIP=1 ZEVOZEDAR_TRGRID_DESIGNCHECK=1", rc);
    ASSERT_EQ(rc, 0) << design;
    const auto after = ctpLines(design, "TRGRID clip: after: ");
    ASSERT_EQ(after.size(), 1u) << design;
    wire = 0;
    EXPECT_EQ(std::sscanf(after[0].substr(after[0].find("wire")).c_str(), "wire %lld", &wire), 1);
    EXPECT_GT(wire, 0);
    EXPECT_TRUE(ctpLines(design, "TRGRID checkcmp").empty());
}

// The route test reroutes each net of the box alone on a grid built with its
// routing in place; every grid net is either routed or counted as skipped.
TEST(rtClipTestPaths, routeTestReroutesEachNet)
{
    for (const char* inside : {"", "ZEVOZEDAR_TRGRID_ROUTEINSIDE=1 "}) {
        SCOPED_TRACE(inside);
        int rc = 0;
        const std::string out = ctpRun(std::string(inside) + "ZEVOZEDAR_TRGRID_ROUTE=1 ZEVOZEDAR_TRGRID_ROUTEDUMP=1", rc);
        ASSERT_EQ(rc, 0) << out;
        const auto grid = ctpLines(out, "ZEVOZEDAR_TRGRID: ");
        ASSERT_EQ(grid.size(), 1u) << out;
        int gridNets = 0, gridWires = 0;
        ASSERT_EQ(std::sscanf(grid[0].substr(grid[0].find("; ")).c_str(), "; %d nets (%d wires", &gridNets, &gridWires),
                  2)
            << grid[0];
        // Built without rip-up: the box's routing is in the grid.
        EXPECT_GT(gridWires, 0) << out;
        int routedLines = 0, failedLines = 0, viaSum = 0, pinSum = 0;
        for (const std::string& line : ctpLines(out, "TRGRID route ")) {
            char name[256] = {}, state[16] = {};
            int pins = 0, searches = 0, wires = 0, vias = 0, patches = 0, runs = 0, m[10] = {};
            long long nodes = 0;
            double per = 0;
            ASSERT_EQ(std::sscanf(line.c_str(),
                                  "TRGRID route %255[^:]: %d pins, %15[^,], %d searches, %lld nodes (%lf a search), "
                                  "%d wires %d vias %d patches, %d DRC cost runs; markers before area %d eol %d table "
                                  "%d short %d spacing %d, after area %d eol %d table %d short %d spacing %d",
                                  name, &pins, state, &searches, &nodes, &per, &wires, &vias, &patches, &runs, &m[0],
                                  &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8], &m[9]),
                      20)
                << line;
            EXPECT_TRUE(std::string(state) == "routed" || std::string(state) == "FAILED") << line;
            ++routedLines;
            failedLines += std::string(state) == "FAILED";
            viaSum += vias;
            pinSum += pins;
        }
        const auto summary = ctpLines(out, "TRGRID route: ");
        ASSERT_EQ(summary.size(), 2u) << out;
        int skip[4] = {};
        ASSERT_EQ(std::sscanf(summary[0].c_str(),
                              "TRGRID route: skipped %d with no routing in the box, %d with routing outside it, %d not "
                              "routed nets, %d with pins outside it or under 2",
                              &skip[0], &skip[1], &skip[2], &skip[3]),
                  4)
            << summary[0];
        int routed = 0, failed = 0, searches = 0, vb = 0, va = 0, wb = 0, wa = 0, mb = 0, ma = 0;
        long long nodes = 0, wireBefore = 0, wireAfter = 0;
        double per = 0, secs = 0;
        ASSERT_EQ(std::sscanf(summary[1].c_str(),
                              "TRGRID route: %d nets, %d failed, %d searches, %lld nodes (%lf a search), %lf s; vias %d "
                              "-> %d, wire %lld -> %lld; marker weight before %d, after %d",
                              &routed, &failed, &searches, &nodes, &per, &secs, &vb, &va, &wireBefore, &wireAfter, &mb,
                              &ma),
                  12)
            << summary[1];
        (void)wb;
        (void)wa;
        EXPECT_EQ(routed, routedLines);
        EXPECT_EQ(failed, failedLines);
        EXPECT_EQ(va, viaSum);
        EXPECT_EQ(routed + skip[0] + skip[1] + skip[2] + skip[3], gridNets) << out;
        EXPECT_EQ(ctpLines(out, " pin: ").size(), size_t(pinSum)) << out;
        if (*inside) {
            // The box cuts through the design's routing: some nets leave it.
            EXPECT_GT(skip[1], 0) << out;
        } else {
            EXPECT_EQ(skip[1], 0);
            EXPECT_GT(routed, 0) << out;
            EXPECT_GT(wireBefore, 0) << out;
        }
    }
}

} // namespace
