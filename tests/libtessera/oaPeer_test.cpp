// Files our writer makes, read by an independent OASIS reader (the klayout
// program in batch mode): the flat shapes it finds must be the ones we meant.

#include "oaRead.h"
#include "oaWrite.h"

#include "oaWriteScene.h"
#include "oaWriteTestSupport.h"
#include "peer_Run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// Runs the peer on infile without a shell; its dump, or an empty list with a
// failure recorded.
std::vector<std::string> peerDump(const std::string& peer, const std::string& infile)
{
    const std::string script = tempPath("dump.py"), outfile = infile + ".txt";
    std::ofstream(script) << kDumpScript;
    const std::string inDef = "infile=" + infile, outDef = "outfile=" + outfile;
    EXPECT_EQ(peerRun({peer, "-b", "-r", script, "-rd", inDef, "-rd", outDef}), 0) << "the peer failed on " << infile;
    std::vector<std::string> lines;
    std::ifstream in(outfile);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace

TEST(oaPeer, PeerReadsWhatWeWrite)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty())
        GTEST_SKIP() << "klayout is not installed: the peer check of written files is skipped";

    struct Variant {
        const char* what;
        bool blocks, tablesInEnd;
    };
    for (const Variant& v : {Variant{"plain, names first", false, false},
                             Variant{"compressed blocks, names last, tables in END", true, true}}) {
        const std::string file = tempPath(v.blocks ? "blocks.oas" : "plain.oas");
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

namespace {
// Collects the rectangles of layer 1/0 as outline lines.
class rectangleLines : public oaRead {
public:
    Expected got;
    void oaRectangle(unsigned layer, unsigned datatype, int x, int y, unsigned w, unsigned h) override
    {
        if (layer == 1 && datatype == 0)
            got.box("1/0", x, y, w, h);
    }
};
}  // namespace

// Records that leave out a width or height take it from the modal variables,
// which a square and the compact trapezoids of types 16 to 25 set, some to an
// implied size (twice the other dimension). Written with our writer (the
// compact trapezoids through its primitives), the peer and our reader must
// find the same rectangles, and the ones the format defines.
TEST(oaPeer, ModalSizesAfterSquaresAndCompactTrapezoidsAgree)
{
    struct modalCase {
        unsigned type;      // compact trapezoid type; 99 for a square
        unsigned w, h;      // what the record gives (0: left out)
        bool leaveOutWidth; // the rectangle after it leaves out the width, else the height
        unsigned expect;    // the dimension the rectangle must get
    } cases[] = {
        {20, 0, 50, true, 100}, {21, 0, 50, true, 100}, {22, 30, 0, false, 60}, {23, 30, 0, false, 60},
        {16, 40, 0, false, 40}, {25, 40, 0, false, 40}, {24, 40, 5, false, 5},  {99, 8, 0, false, 8},
    };
    const std::string file = tempPath("modal.oas");
    Expected want;
    {
        oaWrite w;
        w.oaOpenFile(file.c_str());
        w.oaWriteHeader();
        w.oaWriteStartRecord(0.001);
        w.oaWriteCellRefRecord("top", 0);
        w.oaWriteCellRecord(0);
        int x = 0;
        for (const modalCase& c : cases) {
            if (c.type == 99) {
                w.oaWriteSquareRecord(0xdb, 2, 0, x, 0, c.w);
            } else {
                w.oaWriteUnsignedInt(26);
                w.oaWriteByte(static_cast<unsigned char>(0x9b | (c.w ? 0x40 : 0) | (c.h ? 0x20 : 0)));
                w.oaWriteUnsignedInt(2);
                w.oaWriteUnsignedInt(0);
                w.oaWriteUnsignedInt(c.type);
                if (c.w)
                    w.oaWriteUnsignedInt(c.w);
                if (c.h)
                    w.oaWriteUnsignedInt(c.h);
                w.oaWriteSignedInt(x);
                w.oaWriteSignedInt(0);
            }
            if (c.leaveOutWidth) {
                w.oaWriteRectangleRecord(0x3b, 1, 0, x, 1000, 0, 7);
                want.box("1/0", x, 1000, c.expect, 7);
            } else {
                w.oaWriteRectangleRecord(0x5b, 1, 0, x, 1000, 9, 0);
                want.box("1/0", x, 1000, 9, c.expect);
            }
            x += 1000;
        }
        w.oaWriteEndRecord();
        w.oaCloseFile();
    }
    rectangleLines ours;
    ours.oaOpenFile(file.c_str());
    ours.oaRun();
    ours.oaCloseFile();
    EXPECT_EQ(sortedCanonical(ours.got.lines), sortedCanonical(want.lines));

    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty())
        GTEST_SKIP() << "klayout is not installed: the peer check of modal sizes is skipped";
    std::vector<std::string> peerRects;
    for (const std::string& line : peerDump(peer, file))
        if (line.rfind("P 1/0 ", 0) == 0)
            peerRects.push_back(line);
    EXPECT_EQ(sortedCanonical(peerRects), sortedCanonical(want.lines));
}
