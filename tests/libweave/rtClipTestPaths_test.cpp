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

} // namespace
