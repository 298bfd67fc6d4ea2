// Files our writer makes, read by an independent OASIS reader (the klayout
// program in batch mode): the flat shapes it finds must be the ones we meant.

#include "oaWrite.h"

#include "oaWriteScene.h"
#include "oaWriteTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

using namespace oaTest;

namespace {

// Prints every shape of the file's top cell, flattened, in the lines of
// oaWriteScene.h.
const char* kDumpScript = R"(
ly = pya.Layout()
ly.read(infile)
out = open(outfile, "w")
for li in ly.layer_indexes():
    info = ly.get_info(li)
    if info.name:
        out.write("L %d/%d %s\n" % (info.layer, info.datatype, info.name))
top = ly.top_cell()
for li in ly.layer_indexes():
    info = ly.get_info(li)
    ld = "%d/%d" % (info.layer, info.datatype)
    it = top.begin_shapes_rec(li)
    while not it.at_end():
        s = it.shape()
        t = it.trans()
        if s.is_path():
            p = s.path.transformed(t)
            line = "W %s %d %d %d %s" % (ld, p.width, p.bgn_ext, p.end_ext,
                                         " ".join("%d,%d" % (q.x, q.y) for q in p.each_point()))
        elif s.is_text():
            x = s.text.transformed(t)
            line = "T %s %s %d,%d" % (ld, x.string, x.x, x.y)
        else:
            p = s.polygon.transformed(t)
            line = "P %s %s" % (ld, " ".join("%d,%d" % (q.x, q.y) for q in p.each_point_hull()))
        if s.prop_id:
            for name, value in sorted(ly.properties(s.prop_id), key=str):
                line += " {%s=%s}" % (name, value)
        out.write(line + "\n")
        it.next()
out.close()
)";

// The klayout program on the search path, or empty.
std::string findPeer()
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = std::filesystem::path(dir) / "klayout";
        if (!dir.empty() && access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return {};
}

// Runs the peer on infile without a shell; its dump, or an empty list with a
// failure recorded.
std::vector<std::string> peerDump(const std::string& peer, const std::string& infile)
{
    const std::string script = tempFile("dump.py"), outfile = infile + ".txt";
    std::ofstream(script) << kDumpScript;
    const std::string inDef = "infile=" + infile, outDef = "outfile=" + outfile;
    std::vector<const char*> argv = {peer.c_str(), "-b", "-r", script.c_str(), "-rd", inDef.c_str(),
                                     "-rd", outDef.c_str(), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, peer.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ);
    EXPECT_EQ(rc, 0) << "cannot start " << peer;
    int status = 0;
    if (rc == 0)
        waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer failed on " << infile;
    std::vector<std::string> lines;
    std::ifstream in(outfile);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(oaPeer, PeerReadsWhatWeWrite)
{
    const std::string peer = findPeer();
    if (peer.empty())
        GTEST_SKIP() << "klayout is not installed: the peer check of written files is skipped";

    struct Variant {
        const char* what;
        bool blocks, tablesInEnd;
    };
    for (const Variant& v : {Variant{"plain, names first", false, false},
                             Variant{"compressed blocks, names last, tables in END", true, true}}) {
        const std::string file = tempFile(v.blocks ? "blocks.oas" : "plain.oas");
        Expected e;
        {
            oaWrite w;
            w.m_tableOffsetsInEnd = v.tablesInEnd;
            w.oaOpenFile(file.c_str());
            writeScene(w, v.blocks, e);
            w.oaCloseFile();
        }
        const auto got = sortedCanonical(peerDump(peer, file));
        const auto want = sortedCanonical(e.lines);
        EXPECT_EQ(got.size(), want.size()) << v.what;
        std::vector<std::string> missing, extra;
        std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
        std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
        EXPECT_TRUE(missing.empty() && extra.empty())
            << v.what << "\nmissing:\n  " << ::testing::PrintToString(missing) << "\nextra:\n  "
            << ::testing::PrintToString(extra);
    }
}
