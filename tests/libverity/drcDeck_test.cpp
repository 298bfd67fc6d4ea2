// A rule deck end to end on a generated three-level layout: read the layers
// through the hierarchy, check space, width and via enclosure, and count
// the markers. The counts must agree with Boost.Geometry distances on the
// flattened rectangles and with Debian's klayout batch DRC on the same
// layout written as OASIS by our writer (skipped when klayout is absent).

#include "verity_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "db_Lpp.h"
#include "judge_Geometry.h"
#include "oaWrite.h"
#include "peer_Run.h"

namespace {

struct deckRect {
    int x1, y1, x2, y2;
};

// Four leaf cells, each two metal rectangles side by side and a via in the
// right one; rows place random leaves with random gaps; the top stacks the
// rows far apart. Every interaction is between horizontally facing sides.
struct deckLayout {
    struct leaf {
        std::vector<deckRect> metal;
        deckRect via;
    };
    std::vector<leaf> leaves;
    // Per row: (leaf index, x) of each placement; rows are placed at
    // (rowX, rowY[j]).
    std::vector<std::vector<std::pair<int, int>>> rows;
    std::vector<std::pair<int, int>> rowPlacements; // (row index, y)

    explicit deckLayout(unsigned seed)
    {
        const int widths[] = {60, 150, 300, 80}, gaps[] = {80, 150, 90, 300}, encs[] = {10, 30, 60, 100};
        for (int k = 0; k < 4; ++k) {
            leaf l;
            const int r1 = widths[k] + gaps[k];
            l.metal = {{0, 0, widths[k], 1000}, {r1, 0, r1 + 300, 1000}};
            l.via = {r1 + encs[k], 400, r1 + encs[k] + 40, 440};
            leaves.push_back(l);
        }
        std::mt19937 rng(seed);
        for (int r = 0; r < 3; ++r) {
            std::vector<std::pair<int, int>> row;
            int x = 0;
            for (int i = 0; i < 12; ++i) {
                const int k = int(rng() % 4);
                row.push_back({k, x});
                x += leaves[k].metal[1].x2 + 20 + int(rng() % 200);
            }
            rows.push_back(row);
        }
        for (int j = 0; j < 6; ++j)
            rowPlacements.push_back({j % 3, j * 2000});
    }

    // Every placed metal rectangle and every via with the metal holding it.
    void flatten(std::vector<deckRect>& metal, std::vector<std::pair<deckRect, deckRect>>& vias) const
    {
        for (auto [r, y] : rowPlacements)
            for (auto [k, x] : rows[r]) {
                for (const deckRect& m : leaves[k].metal)
                    metal.push_back({m.x1 + x, m.y1 + y, m.x2 + x, m.y2 + y});
                const deckRect& v = leaves[k].via;
                const deckRect& m = leaves[k].metal[1];
                vias.push_back({{v.x1 + x, v.y1 + y, v.x2 + x, v.y2 + y}, {m.x1 + x, m.y1 + y, m.x2 + x, m.y2 + y}});
            }
    }

    void writeOasis(const std::string& file) const
    {
        oaWrite w;
        w.oaOpenFile(file.c_str());
        w.oaWriteHeader();
        w.oaWriteStartRecord(0.001);
        const unsigned top = 0, firstRow = 1, firstLeaf = 1 + unsigned(rows.size());
        w.oaWriteCellRefRecord("top", top);
        for (unsigned r = 0; r < rows.size(); ++r)
            w.oaWriteCellRefRecord(("row" + std::to_string(r)).c_str(), firstRow + r);
        for (unsigned k = 0; k < leaves.size(); ++k)
            w.oaWriteCellRefRecord(("unit" + std::to_string(k)).c_str(), firstLeaf + k);
        auto box = [&](unsigned layer, const deckRect& b) {
            w.oaWriteRectangleRecord(0x7b, layer, 0, b.x1, b.y1, unsigned(b.x2 - b.x1), unsigned(b.y2 - b.y1));
        };
        for (unsigned k = 0; k < leaves.size(); ++k) {
            w.oaWriteCellRecord(firstLeaf + k);
            w.oaWriteXYMode(false);
            for (const deckRect& m : leaves[k].metal)
                box(1, m);
            box(2, leaves[k].via);
        }
        for (unsigned r = 0; r < rows.size(); ++r) {
            w.oaWriteCellRecord(firstRow + r);
            w.oaWriteXYMode(false);
            for (auto [k, x] : rows[r])
                w.oaWritePlacementRecord(0xf0, firstLeaf + unsigned(k), x, 0, nullptr);
        }
        w.oaWriteCellRecord(top);
        w.oaWriteXYMode(false);
        for (auto [r, y] : rowPlacements)
            w.oaWritePlacementRecord(0xf0, firstRow + unsigned(r), 0, y, nullptr);
        w.oaWriteEndRecord();
        w.oaCloseFile();
    }
};

judge::Polygon polygonOf(const deckRect& r)
{
    return boxPolygon(r.x1, r.y1, r.x2, r.y2);
}

// Whether two rectangles lie at least s apart along x or along y: their
// distance is then at least s, and the judge need not measure it. Most pairs
// of the flattened layout are rows apart.
bool apart(const deckRect& a, const deckRect& b, int s)
{
    return std::max(a.x1 - b.x2, b.x1 - a.x2) >= s || std::max(a.y1 - b.y2, b.y1 - a.y2) >= s;
}

const char* kPeerDeck = R"(
import pya
ly = pya.Layout()
ly.read(infile)
top = ly.top_cell()
m1 = pya.Region(top.begin_shapes_rec(ly.layer(1, 0)))
v1 = pya.Region(top.begin_shapes_rec(ly.layer(2, 0)))
m1.merge()
v1.merge()
E = pya.Region.Euclidian
out = open(outfile, "w")
out.write("space %d\n" % m1.isolated_check(int(space), False, E, None, None, None, False).count())
out.write("width %d\n" % m1.width_check(int(width), False, E, None, None, None, False).count())
out.write("enclosure %d\n" % m1.enclosing_check(v1, int(enc), False, E, None, None, None, False).count())
out.close()
)";

class deckTest : public sessionFixture {
protected:
    deckTest()
    {
        m1 = lib->tech()->createLayer("metal1", "drawing", false);
        v1 = lib->tech()->createLayer("via1", "drawing", false);
    }

    // The layout in the cell database under the session's top view.
    void build(const deckLayout& l, const std::string& prefix)
    {
        for (unsigned k = 0; k < l.leaves.size(); ++k) {
            cdb::cellView* leaf = makeLibCellView(lib, (prefix + "unit" + std::to_string(k)).c_str());
            for (const deckRect& m : l.leaves[k].metal)
                leaf->dbCreateRect(cdb::Rect(m.x1, m.y1, m.x2, m.y2), m1, false);
            const deckRect& v = l.leaves[k].via;
            leaf->dbCreateRect(cdb::Rect(v.x1, v.y1, v.x2, v.y2), v1, false);
            leaf->update(false);
        }
        for (unsigned r = 0; r < l.rows.size(); ++r) {
            cdb::cellView* row = makeLibCellView(lib, (prefix + "row" + std::to_string(r)).c_str());
            for (auto [k, x] : l.rows[r])
                row->dbCreateInst(lib, (prefix + "unit" + std::to_string(k)).c_str(), "layout", cdb::Point(x, 0),
                                  orient_t(0), 1, nullptr);
            row->update(false);
        }
        for (auto [r, y] : l.rowPlacements)
            cv->dbCreateInst(lib, (prefix + "row" + std::to_string(r)).c_str(), "layout", cdb::Point(0, y), orient_t(0), 1,
                             nullptr);
        cv->update(false);
    }

    short m1, v1;
};

TEST_F(deckTest, aDeckOnAHierarchyAgreesWithTheOraclesAndThePeer)
{
    const int space = 100, width = 100, enc = 50;
    const double dbu = g_dbu;
    for (unsigned seed : {3u, 11u}) {
        SCOPED_TRACE(seed);
        deckLayout layout(seed);
        // A fresh top each round: the session reopens on it.
        if (seed != 3u) {
            cv = makeLibCellView(lib, ("top" + std::to_string(seed)).c_str());
            geomBegin(cv);
        }
        build(layout, "s" + std::to_string(seed) + "_");

        std::vector<deckRect> metal;
        std::vector<std::pair<deckRect, deckRect>> vias;
        layout.flatten(metal, vias);
        int expectSpace = 0, expectWidth = 0, expectEnc = 0;
        for (std::size_t i = 0; i < metal.size(); ++i) {
            if (std::min(metal[i].x2 - metal[i].x1, metal[i].y2 - metal[i].y1) < width)
                ++expectWidth;
            for (std::size_t j = i + 1; j < metal.size(); ++j) {
                if (apart(metal[i], metal[j], space))
                    continue;
                const double d = judge::distance(polygonOf(metal[i]), polygonOf(metal[j]));
                if (d > 0 && d < space)
                    ++expectSpace;
            }
        }
        // A via side violates when the strip outside the metal side that
        // faces it is nearer than the rule.
        for (const auto& [v, m] : vias) {
            const deckRect strips[] = {{m.x1 - 1000, m.y1, m.x1, m.y2},
                                   {m.x2, m.y1, m.x2 + 1000, m.y2},
                                   {m.x1, m.y1 - 1000, m.x2, m.y1},
                                   {m.x1, m.y2, m.x2, m.y2 + 1000}};
            for (const deckRect& strip : strips)
                if (judge::distance(polygonOf(v), polygonOf(strip)) < enc)
                    ++expectEnc;
        }
        ASSERT_GT(expectSpace, 0);
        ASSERT_GT(expectWidth, 0);
        ASSERT_GT(expectEnc, 0);

        geomReportMarkers(true);
        drcEdgeFile* metalLayer = geomGetShapes("metal1", "drawing", true, false);
        drcEdgeFile* viaLayer = geomGetShapes("via1", "drawing", true, false);
        ASSERT_NE(metalLayer, nullptr);
        ASSERT_NE(viaLayer, nullptr);
        EXPECT_EQ(metalLayer->numShapes(), int(metal.size()));
        const int before = geomGetTotalCount();
        ASSERT_NE(geomSpace(metalLayer, space / dbu), nullptr);
        const int gotSpace = g_numshapes;
        ASSERT_NE(geomWidth(metalLayer, width / dbu), nullptr);
        const int gotWidth = g_numshapes;
        ASSERT_NE(geomEnclose(viaLayer, metalLayer, enc / dbu), nullptr);
        const int gotEnc = g_numshapes;
        EXPECT_EQ(gotSpace, expectSpace);
        EXPECT_EQ(gotWidth, expectWidth);
        EXPECT_EQ(gotEnc, expectEnc);
        EXPECT_EQ(geomGetTotalCount() - before, gotSpace + gotWidth + gotEnc);
        cv->update(false);
        ASSERT_NE(cv->getLpp(4082), nullptr);
        EXPECT_EQ(cv->getLpp(4082)->findOverlaps(cv->getLpp(4082)->m_bBox), unsigned(gotSpace + gotWidth + gotEnc));

        const std::string peer = peerFindOnPath("klayout");
        if (peer.empty())
            continue;
        const std::string stem = (std::filesystem::path(spill.path().toStdString()) / "deck").string();
        const std::string file = stem + ".oas", script = stem + ".py", result = stem + ".txt";
        layout.writeOasis(file);
        std::ofstream(script) << kPeerDeck;
        ASSERT_EQ(peerRun({peer, "-b", "-r", script, "-rd", "infile=" + file, "-rd", "outfile=" + result, "-rd",
                           "space=" + std::to_string(space), "-rd", "width=" + std::to_string(width), "-rd",
                           "enc=" + std::to_string(enc)}),
                  0)
            << "klayout failed on " << file;
        std::map<std::string, int> theirs;
        std::ifstream in(result);
        for (std::string name; in >> name;)
            in >> theirs[name];
        EXPECT_EQ(theirs["space"], gotSpace);
        EXPECT_EQ(theirs["width"], gotWidth);
        EXPECT_EQ(theirs["enclosure"], gotEnc);
    }
}

} // namespace
