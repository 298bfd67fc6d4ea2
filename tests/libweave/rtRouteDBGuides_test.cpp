#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <tuple>

#include "rtRouteDB.h"
#include "rt_child.h"
#include "rt_routedb.h"
#include "../libvault/db_testlog.h"
#include "test_HeapPeak.h"

namespace {

std::string scratchPath(const char* tag)
{
    return ::testing::TempDir() + "rtguides_" + tag + "_" + std::to_string(::getpid());
}

void writeText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Wrapped message lines joined again.
std::string unwrapped(std::string text)
{
    for (size_t at; (at = text.find("\n    ")) != std::string::npos;)
        text.replace(at, 5, " ");
    return text;
}

using cell3 = std::tuple<int, int, int>; // col, row, layer

// The gcells and layers the written rectangles of each net cover: the gcells
// whose centres lie inside, read with the stream library.
std::map<std::string, std::set<cell3>> writtenCells(const rtRouteDB& db, const std::string& text)
{
    std::map<std::string, std::set<cell3>> out;
    std::istringstream in(text);
    std::string line, net;
    while (std::getline(in, line)) {
        if (line == "(" || line == ")")
            continue;
        std::istringstream fields(line);
        long long x1, y1, x2, y2;
        std::string layer;
        if (!(fields >> x1 >> y1 >> x2 >> y2 >> layer)) {
            net = line;
            out[net];
            continue;
        }
        const int z = std::stoi(layer.substr(1));
        for (int c = 0; c < db.m_cols; ++c)
            for (int r = 0; r < db.m_rows; ++r) {
                const cdb::Point p = db.gcellCentre(c, r);
                if (p.x >= x1 && p.x <= x2 && p.y >= y1 && p.y <= y2)
                    out[net].insert({c, r, z});
            }
    }
    return out;
}

// Whether cells form one piece, stepping to gcells beside or layers above
// and below.
bool connected(const std::set<cell3>& cells)
{
    if (cells.empty())
        return true;
    std::set<cell3> seen{*cells.begin()};
    std::vector<cell3> todo{*cells.begin()};
    while (!todo.empty()) {
        auto [c, r, z] = todo.back();
        todo.pop_back();
        for (cell3 n : {cell3{c + 1, r, z}, cell3{c - 1, r, z}, cell3{c, r + 1, z}, cell3{c, r - 1, z},
                        cell3{c, r, z + 1}, cell3{c, r, z - 1}})
            if (cells.count(n) && seen.insert(n).second)
                todo.push_back(n);
    }
    return seen.size() == cells.size();
}

// The gcells and layers the net's (unwidened) link guides cover.
std::set<cell3> guideCells(const rtRouteDB& db, size_t net)
{
    std::set<cell3> out;
    std::vector<rtGuide> list;
    db.guides(net, list, false);
    for (const rtGuide& g : list)
        for (int c = (g.box.x1 - db.m_originX) / db.m_gcellW; c < (g.box.x2 - db.m_originX) / db.m_gcellW; ++c)
            for (int r = (g.box.y1 - db.m_originY) / db.m_gcellH; r < (g.box.y2 - db.m_originY) / db.m_gcellH; ++r)
                for (int z = g.zlo; z <= g.zhi; ++z)
                    out.insert({c, r, z});
    return out;
}

// One root, and every parent chain ends there.
bool isTree(const std::vector<rtGnode>& gnodes)
{
    size_t roots = 0;
    for (size_t i = 0; i < gnodes.size(); ++i) {
        roots += gnodes[i].parent < 0;
        size_t at = i, steps = 0;
        while (gnodes[at].parent >= 0) {
            if (size_t(gnodes[at].parent) >= gnodes.size() || ++steps > gnodes.size())
                return false;
            at = size_t(gnodes[at].parent);
        }
    }
    return roots == 1;
}

// A random walk of gcells turning now and then, with a layer per leg.
void randomSegment(rtRouteDB& db, rtNetRoute& net, std::mt19937& rng, grPoint start, int toPin)
{
    std::uniform_int_distribution<int> legs(1, 3), run(1, 6), layer(0, 3), pin(-1, 3), axis(0, 1), sign(0, 1);
    std::vector<grPoint> path{start};
    std::vector<int> layers;
    for (int leg = legs(rng); leg > 0; --leg) {
        const int z = layer(rng);
        const bool alongX = axis(rng);
        const int d = sign(rng) ? 1 : -1;
        for (int k = run(rng); k > 0; --k) {
            grPoint p = path.back();
            (alongX ? p.x : p.y) += d;
            if (p.x < 0 || p.y < 0 || p.x >= db.m_cols || p.y >= db.m_rows)
                break;
            path.push_back(p);
            layers.push_back(z);
        }
    }
    db.addSegmentGnodes(net, path, layers, pin(rng), toPin);
}

class rtGuidesTest : public ::testing::Test {
protected:
    messageLog log;
};

TEST_F(rtGuidesTest, roundTrip)
{
    for (bool stacks : {false, true}) {
        rtRouteDBSetup s(4, 40, 30);
        s.db.m_pinStacks = stacks;
        std::mt19937 rng(stacks ? 3 : 4);
        std::uniform_int_distribution<int> col(0, 39), row(0, 29), pin(-1, 3);
        for (int i = 0; i < 60; ++i) {
            size_t n = s.addNet(("net" + std::to_string(i)).c_str());
            rtNetRoute& net = s.db.m_nets[n];
            if (i % 10 == 9) {
                // Pins all in one gcell.
                rtGnode g;
                g.col = uint16_t(col(rng));
                g.row = uint16_t(row(rng));
                g.zhi = 2;
                g.flags = 5;
                net.gnodes.push_back(g);
                continue;
            }
            randomSegment(s.db, net, rng, {col(rng), row(rng)}, pin(rng));
            // A second segment ending on a gcell of the first.
            if (i % 3 == 0) {
                const rtGnode end = net.gnodes.front();
                randomSegment(s.db, net, rng, {end.col, end.row}, -1);
            }
        }
        s.addNet(nullptr);
        const std::string path = scratchPath("trip");
        ASSERT_TRUE(s.db.writeGuides(path.c_str()));
        const std::string text = readText(path);
        const auto written = writtenCells(s.db, text);

        rtRouteDB loaded = s.db;
        std::string summary;
        ASSERT_TRUE(loaded.loadGuides(path.c_str(), summary));
        size_t lines = 0, gnodes = 0;
        for (char c : text)
            lines += c == '\n';
        for (const rtNetRoute& n : loaded.m_nets)
            gnodes += n.net ? n.gnodes.size() : 0;
        EXPECT_EQ(summary, "60 nets from the guides (" + std::to_string(lines - 180) + " guides, "
                               + std::to_string(gnodes)
                               + " gnodes; 0 nets not routed here, 0 guides on unknown layers, 0 parts joined to the "
                                 "nearest, 0 pins' gcells without a guide, the nearest taken)");
        for (size_t i = 0; i < 60; ++i) {
            const rtNetRoute& before = s.db.m_nets[i];
            const rtNetRoute& after = loaded.m_nets[i];
            const std::set<cell3>& cells = written.at(before.net->name());
            ASSERT_TRUE(connected(cells)) << i;
            EXPECT_TRUE(isTree(after.gnodes)) << i;
            EXPECT_EQ(guideCells(loaded, i), cells) << i;
            for (const rtGnode& g : before.gnodes) {
                if (!(g.flags & rtGnode::pin))
                    continue;
                bool marked = false;
                for (const rtGnode& h : after.gnodes)
                    marked = marked || ((h.flags & rtGnode::pin) && h.col == g.col && h.row == g.row);
                EXPECT_TRUE(marked) << i << " pin " << g.col << "," << g.row;
            }
        }
        // The link index is rebuilt for the new trees.
        size_t refs = 0;
        for (const auto& list : loaded.m_links)
            for (const rtLinkRef& ref : list) {
                ASSERT_LT(ref.net, loaded.m_nets.size());
                ASSERT_LT(ref.gnode, loaded.m_nets[ref.net].gnodes.size());
                ++refs;
            }
        EXPECT_GT(refs, gnodes);
        ::unlink(path.c_str());
    }
}

struct loadResult {
    std::vector<std::string> gnodes; // of net "a"
    std::string summary;
};

// Loads text into a database with nets "a" (one pin at gcell (5, 0)), "b"
// and a long-named one; gcells 100 x 80 from (-500, 200), layers M0..M3.
loadResult load(const std::string& text, bool pinInside = false)
{
    rtRouteDBSetup s;
    size_t a = s.addNet("a");
    s.addNet("b");
    s.addNet(std::string(600, 'n').c_str());
    if (pinInside) {
        rtGnode pin;
        pin.col = 5;
        pin.flags = rtGnode::pin;
        s.db.m_nets[a].gnodes.push_back(pin);
    }
    const std::string path = scratchPath("load");
    writeText(path, text);
    loadResult out;
    EXPECT_TRUE(s.db.loadGuides(path.c_str(), out.summary));
    out.gnodes = describe(s.db.m_nets[a].gnodes);
    // The long name is compared whole.
    if (s.db.m_nets[2].gnodes.size() > 0)
        out.gnodes.push_back("long:" + describe(s.db.m_nets[2].gnodes[0]));
    ::unlink(path.c_str());
    return out;
}

std::string counts(int nets, int guides, int gnodes, int notHere, int unknown, int joined, int far)
{
    char text[512];
    std::snprintf(text, sizeof text,
                  "%d nets from the guides (%d guides, %d gnodes; %d nets not routed here, %d guides on unknown "
                  "layers, %d parts joined to the nearest, %d pins' gcells without a guide, the nearest taken)",
                  nets, guides, gnodes, notHere, unknown, joined, far);
    return text;
}

TEST_F(rtGuidesTest, readCases)
{
    // Gcell column c spans x -500 + 100c .. -400 + 100c; row r spans y 200 + 80r .. 280 + 80r.
    const struct {
        const char* what;
        std::string text;
        bool pin;
        std::vector<std::string> gnodes;
        std::string summary;
    } cases[] = {
        {"exactly gcells 2 to 4", "a\n(\n-300 200 0 280 M1\n)\n", false, {"2,0 1..1 f0 p-1", "4,0 1..1 f0 p0"},
         counts(1, 1, 2, 0, 0, 0, 0)},
        {"small and off-centre", "a\n(\n-290 210 -280 220 M1\n)\n", false, {"2,0 1..1 f5 p-1"},
         counts(1, 1, 1, 0, 0, 0, 0)},
        {"corners swapped", "a\n(\n0 280 -300 200 M1\n)\n", false, {"5,1 1..1 f5 p-1"}, counts(1, 1, 1, 0, 0, 0, 0)},
        {"one gcell, two layers", "a\n(\n-500 200 -400 280 M0\n-500 200 -400 280 M1\n)\n", false,
         {"0,0 0..1 f5 p-1"}, counts(1, 2, 1, 0, 0, 0, 0)},
        {"layers overlap in one gcell", "a\n(\n-500 200 -200 280 M1\n-300 200 0 280 M2\n)\n", false,
         {"0,0 1..1 f0 p-1", "2,0 1..1 f0 p0", "2,0 1..2 f0 p1", "4,0 2..2 f0 p2"}, counts(1, 2, 4, 0, 0, 0, 0)},
        {"apart: joined to the nearest", "a\n(\n-500 200 -300 280 M1\n-200 200 0 280 M2\n)\n", false,
         {"0,0 1..1 f0 p-1", "1,0 1..1 f0 p0", "3,0 1..2 f0 p1", "4,0 2..2 f0 p2"}, counts(1, 2, 4, 0, 0, 1, 0)},
        {"straight over ten gcells", "a\n(\n-500 200 500 280 M0\n)\n", false, {"0,0 0..0 f0 p-1", "9,0 0..0 f0 p0"},
         counts(1, 1, 2, 0, 0, 0, 0)},
        {"a pin in between", "a\n(\n-500 200 500 280 M0\n)\n", true,
         {"0,0 0..0 f0 p-1", "5,0 0..0 f1 p0", "9,0 0..0 f0 p1"}, counts(1, 1, 3, 0, 0, 0, 0)},
        {"a pin far from the guide", "a\n(\n-500 440 -300 520 M0\n)\n", true,
         {"0,3 0..0 f0 p-1", "1,3 0..0 f1 p0"}, counts(1, 1, 2, 0, 0, 0, 1)},
        {"only unknown names", "x\n(\n-500 200 500 280 M0\n)\ny z\n(\n)\n", false, {}, counts(0, 1, 0, 2, 0, 0, 0)},
        {"a long line taken whole", std::string(600, 'n') + "\n(\n-500 200 -400 280 M3\n)\n" +
                                        std::string(399, 'n') + "\n(\n-500 200 -400 280 M3\n)\n",
         false, {"long:0,0 3..3 f5 p-1"}, counts(1, 2, 1, 1, 0, 0, 0)},
        {"noise", "\n  \n\r\nq 1 2\n(\n1 2 3 M0\n1 2 3 4\n-500 200 -400 280 M9\n)\n-500 200 -400 280 M0\n"
                  "a trailing words\n(\n  ( \n-500 200 -400 280 M2 more\n+99999999999999999999 -99999999999999999999 "
                  "-500 280 M2\n",
         false, {}, counts(0, 3, 0, 2, 1, 0, 0)},
        {"numbers beyond 32 bits clamp", "a\n(\n-99999999999 200 -400 280 M2 \n)\n", false, {"0,0 2..2 f5 p-1"},
         counts(1, 1, 1, 0, 0, 0, 0)},
        {"named twice: the second replaces", "a\n(\n-500 200 500 280 M0\n)\na\n(\n-500 200 -400 280 M1\n)\n", false,
         {"0,0 1..1 f5 p-1"}, counts(2, 2, 3, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        const loadResult r = load(c.text, c.pin);
        EXPECT_EQ(r.gnodes, c.pin && c.gnodes.empty() ? std::vector<std::string>{"5,0 0..0 f1 p-1"} : c.gnodes)
            << c.what;
        EXPECT_EQ(r.summary, c.summary) << c.what;
        // Carriage returns and tabs read like line feeds and spaces.
        std::string crlf;
        for (char ch : c.text)
            crlf += ch == '\n' ? std::string("\r\n") : ch == ' ' ? std::string("\t") : std::string(1, ch);
        const loadResult t = load("\t" + crlf, c.pin);
        EXPECT_EQ(t.gnodes, r.gnodes) << c.what << " (CRLF, tabs)";
        EXPECT_EQ(t.summary, r.summary) << c.what << " (CRLF, tabs)";
    }
}

// Overlapping and repeated rectangles join each pair of nodes once: the tree
// is the one the first rectangles give, however often they come again.
TEST_F(rtGuidesTest, repeatedRectanglesAddNothing)
{
    const std::string once = "-500 200 1500 1800 M1\n-300 1000 2500 2600 M1\n-500 200 1500 1800 M2\n";
    std::string many;
    for (int k = 0; k < 300; ++k)
        many += once;
    const loadResult a = load("a\n(\n" + once + ")\n");
    const loadResult b = load("a\n(\n" + many + ")\n");
    EXPECT_EQ(a.gnodes, b.gnodes);
    EXPECT_GT(a.gnodes.size(), 10u);
}

// Large rectangles laid over gcells already joined both ways add nothing:
// the tree is the first rectangle's, and the reader steps over those gcells
// (hundreds of whole-grid lines once cost their areas: minutes here).
TEST_F(rtGuidesTest, overlaidLargeRectanglesAddNothing)
{
    auto tree = [](int shifted) {
        rtRouteDBSetup s(2, 400, 400);
        const size_t a = s.addNet("a");
        std::string text = "a\n(\n-99999999 -99999999 99999999 99999999 M0\n";
        for (int k = 1; k <= shifted; ++k) {
            const cdb::Rect from = s.db.gcellBox(k % 50, k % 7), to = s.db.gcellBox(399 - k % 3, 399);
            text += std::to_string(from.x1) + " " + std::to_string(from.y1) + " " + std::to_string(to.x2) + " "
                  + std::to_string(to.y2) + " M0\n";
        }
        text += ")\n";
        const std::string path = scratchPath("overlaid");
        writeText(path, text);
        std::string summary;
        EXPECT_TRUE(s.db.loadGuides(path.c_str(), summary));
        ::unlink(path.c_str());
        return describe(s.db.m_nets[a].gnodes);
    };
    const std::vector<std::string> one = tree(0);
    EXPECT_EQ(one.size(), 800u); // a comb: the first column and each row's ends
    EXPECT_EQ(tree(300), one);
}

// A net named again and again keeps one staged tree, not one per block: a
// small file must not grow the reader's memory by the blocks times the grid.
TEST_F(rtGuidesTest, netNamedAgainKeepsOneTree)
{
    rtRouteDBSetup s(2, 128, 128);
    s.addNet("a");
    const cdb::Rect all = s.db.gcellBox(0, 0);
    const cdb::Rect far = s.db.gcellBox(127, 127);
    const std::string rect = std::to_string(all.x1) + " " + std::to_string(all.y1) + " "
                           + std::to_string(far.x2) + " " + std::to_string(far.y2) + " ";
    const std::string block = "a\n(\n" + rect + "M0\n" + rect + "M1\n)\n";
    std::string text;
    for (int k = 0; k < 160; ++k)
        text += block;
    const std::string path = scratchPath("again");
    writeText(path, text);
    std::string summary;
    const testsupport::heapPeak grown =
        testsupport::peakHeapDuring([&] { EXPECT_TRUE(s.db.loadGuides(path.c_str(), summary)); });
    ::unlink(path.c_str());
    // One tree of this grid is a few MiB; one per block would be 80.
    ASSERT_TRUE(grown.known) << "the heap's peak cannot be measured here";
    EXPECT_LT(grown.bytes >> 20, 24u) << "MiB grown";
    ASSERT_NE(summary.find(", "), std::string::npos) << summary;
    EXPECT_EQ(s.db.m_nets[0].gnodes.size() * 160, size_t(std::stoll(summary.substr(summary.find(", ") + 2))));
}

// Single gcells two apart, each holding a pin of the net: no joins and no
// straight runs, so each one is a part joined to the nearest found before it
// (gcells plus layers apart, the earlier on a tie). Dense enough that the
// search by rings of gcells decides, not the look at every node.
TEST_F(rtGuidesTest, scatteredPartsJoinTheNearest)
{
    rtRouteDBSetup s(4, 64, 64);
    const size_t a = s.addNet("a");
    std::mt19937 rng(9);
    std::vector<cell3> cells;
    std::uniform_int_distribution<int> layer(0, 3);
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            cells.emplace_back(2 * i, 2 * j, layer(rng));
    std::shuffle(cells.begin(), cells.end(), rng);
    std::string text = "a\n(\n";
    for (const cell3& c : cells) {
        const cdb::Rect b = s.db.gcellBox(std::get<0>(c), std::get<1>(c));
        text += std::to_string(b.x1) + " " + std::to_string(b.y1) + " " + std::to_string(b.x2) + " "
              + std::to_string(b.y2) + " M" + std::to_string(std::get<2>(c)) + "\n";
        rtGnode pin;
        pin.col = uint16_t(std::get<0>(c));
        pin.row = uint16_t(std::get<1>(c));
        pin.flags = rtGnode::pin;
        s.db.m_nets[a].gnodes.push_back(pin);
    }
    text += ")\n";
    const std::string path = scratchPath("scatter");
    writeText(path, text);
    std::string summary;
    ASSERT_TRUE(s.db.loadGuides(path.c_str(), summary));
    ::unlink(path.c_str());
    EXPECT_EQ(summary, counts(1, 900, 900, 0, 0, 899, 0));
    const std::vector<rtGnode>& g = s.db.m_nets[a].gnodes;
    ASSERT_EQ(g.size(), cells.size());
    for (size_t k = 1; k < cells.size(); ++k) {
        auto apart = [&](size_t j) {
            return std::abs(std::get<0>(cells[j]) - std::get<0>(cells[k]))
                 + std::abs(std::get<1>(cells[j]) - std::get<1>(cells[k]))
                 + std::abs(std::get<2>(cells[j]) - std::get<2>(cells[k]));
        };
        size_t nearest = 0;
        for (size_t j = 1; j < k; ++j)
            if (apart(j) < apart(nearest))
                nearest = j;
        ASSERT_EQ(g[k].parent, int(nearest)) << k;
        ASSERT_EQ(g[k].col, std::get<0>(cells[k]));
    }
}

// Guides wider than one gcell (read on a finer grid than they were made on)
// join their pins by one shortest path each, not along the first row and up
// a column per pin: the links on paths between pins add up to the least
// length that joins them, and every written gcell stays in the tree.
TEST_F(rtGuidesTest, pinsInAWideGuideJoinByShortestPaths)
{
    using cell = std::pair<int, int>;
    const struct {
        const char* what;
        std::vector<cell> pins;
        int length; // of the links between pins, in gcells
    } cases[] = {
        {"two pins on different columns", {{2, 5}, {4, 9}}, 6},
        {"three pins", {{2, 2}, {4, 2}, {3, 9}}, 9},
        {"two pins on one column", {{3, 1}, {3, 8}}, 7},
    };
    for (const auto& c : cases) {
        rtRouteDBSetup s(4, 20, 20);
        const size_t a = s.addNet("a");
        for (const cell& p : c.pins) {
            rtGnode pin;
            pin.col = uint16_t(p.first);
            pin.row = uint16_t(p.second);
            pin.flags = rtGnode::pin;
            s.db.m_nets[a].gnodes.push_back(pin);
        }
        // Columns 2 to 4, rows 0 to 9, on two layers.
        const cdb::Rect lo = s.db.gcellBox(2, 0), hi = s.db.gcellBox(4, 9);
        const std::string box = std::to_string(lo.x1) + " " + std::to_string(lo.y1) + " " + std::to_string(hi.x2)
                              + " " + std::to_string(hi.y2);
        const std::string path = scratchPath("wide");
        writeText(path, "a\n(\n" + box + " M1\n" + box + " M2\n)\n");
        std::string summary;
        ASSERT_TRUE(s.db.loadGuides(path.c_str(), summary)) << c.what;
        ::unlink(path.c_str());
        const std::vector<rtGnode>& g = s.db.m_nets[a].gnodes;
        ASSERT_TRUE(isTree(g)) << c.what;
        // Pins at or below each gnode; a link lies between pins when some
        // are below it and some are not.
        std::vector<int> below(g.size(), 0);
        int pins = 0;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i].flags & rtGnode::pin) {
                ++pins;
                for (size_t at = i;; at = size_t(g[at].parent)) {
                    ++below[at];
                    if (g[at].parent < 0)
                        break;
                }
            }
        ASSERT_EQ(pins, int(c.pins.size())) << c.what;
        int length = 0;
        for (size_t i = 0; i < g.size(); ++i)
            if (g[i].parent >= 0 && below[i] > 0 && below[i] < pins)
                length += std::abs(g[i].col - g[size_t(g[i].parent)].col)
                        + std::abs(g[i].row - g[size_t(g[i].parent)].row);
        EXPECT_EQ(length, c.length) << c.what;
        std::set<cell3> written;
        for (int col = 2; col <= 4; ++col)
            for (int row = 0; row <= 9; ++row)
                for (int z : {1, 2})
                    written.insert({col, row, z});
        EXPECT_EQ(guideCells(s.db, a), written) << c.what;
        // The rectangle's narrower side: the gcells of the grid it was made on.
        EXPECT_EQ(s.db.m_routeGcells, 3) << c.what;
    }
}

// A line past the bound ends the read with an error naming it, and the
// database stays as it was: a file of zeros is not read into memory whole.
TEST_F(rtGuidesTest, aLineTooLongIsAnError)
{
    const std::string longName(rtRouteDB::s_maxGuideLine + 1, 'n');
    const struct {
        const char* what;
        std::string text;
        int line;
    } cases[] = {
        {"first line", longName + "\n(\n-500 200 -400 280 M1\n)\n", 1},
        {"third line, no line feed", "a\n(\n" + longName, 3},
        {"a rectangle line", "a\n(\n-500 200 -400 280 M1\n-500 200 -400 280 " + longName + "\n)\n", 4},
    };
    for (const auto& c : cases) {
        rtRouteDBSetup s;
        const size_t a = s.addNet("a");
        s.db.addSegmentGnodes(s.db.m_nets[a], {{0, 0}, {1, 0}}, {2}, -1, -1);
        const std::vector<std::string> before = describe(s.db.m_nets[a].gnodes);
        const std::string path = scratchPath("long");
        writeText(path, c.text);
        std::string summary = "kept";
        log.clear();
        EXPECT_FALSE(s.db.loadGuides(path.c_str(), summary)) << c.what;
        EXPECT_EQ(summary, "kept") << c.what;
        EXPECT_EQ(describe(s.db.m_nets[a].gnodes), before) << c.what;
        EXPECT_NE(unwrapped(log.all()).find("Route guides: line " + std::to_string(c.line) + " of " + path
                                            + " is longer than 1048576 bytes"),
                  std::string::npos)
            << c.what << ": " << log.all();
        ::unlink(path.c_str());
    }
    // Exactly the bound is still a line (a net name not in the database).
    rtRouteDBSetup s;
    const std::string path = scratchPath("bound");
    writeText(path, std::string(rtRouteDB::s_maxGuideLine, 'n') + "\n(\n)\n");
    std::string summary;
    EXPECT_TRUE(s.db.loadGuides(path.c_str(), summary));
    EXPECT_EQ(summary, counts(0, 0, 0, 1, 0, 0, 0));
    ::unlink(path.c_str());

    log.clear();
    EXPECT_FALSE(s.db.loadGuides("/dev/zero", summary));
    EXPECT_NE(unwrapped(log.all()).find("Route guides: line 1 of /dev/zero is longer than"), std::string::npos)
        << log.all();
}

// A file that is not a guide file is refused, the database as it was,
// rather than read as "0 nets": binary bytes, a file of names alone, and a
// random device, whose read stops after its first run of malformed lines
// instead of going on for ever.
TEST_F(rtGuidesTest, notAGuideFileIsRefused)
{
    std::mt19937 rng(11);
    std::string binary(65536, '\0');
    for (char& c : binary)
        c = char(rng() & 0xff);
    const std::string file = scratchPath("binary");
    const std::string names = scratchPath("names");
    writeText(file, binary);
    writeText(names, "a\nb\n");
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {file, "none of its"},
        {names, "none of its 2 lines opens, closes or holds a guide\n"},
        {"/dev/urandom", "1000 of its first"},
    };
    for (const auto& c : cases) {
        rtRouteDBSetup s;
        const size_t a = s.addNet("a");
        s.db.addSegmentGnodes(s.db.m_nets[a], {{0, 0}, {1, 0}}, {2}, -1, -1);
        const std::vector<std::string> before = describe(s.db.m_nets[a].gnodes);
        std::string summary = "kept";
        log.clear();
        EXPECT_FALSE(s.db.loadGuides(c.path.c_str(), summary)) << c.path;
        EXPECT_EQ(summary, "kept");
        EXPECT_EQ(describe(s.db.m_nets[a].gnodes), before);
        EXPECT_NE(unwrapped(log.all()).find("Route guides: " + c.path + " is not a guide file: " + c.message),
                  std::string::npos)
            << log.all();
    }
    ::unlink(file.c_str());
    ::unlink(names.c_str());
}

// Guides on layers the technology lacks (a name in the wrong case) are left
// out with a warning that counts them, and says so when no net is left to
// take the file's guides; malformed lines are counted with the first one's
// number. The file is still read.
TEST_F(rtGuidesTest, unknownLayersAndMalformedLinesAreWarned)
{
    const struct {
        const char* text;
        std::string summary;
        std::string warning;
    } cases[] = {
        {"a\n(\n-500 200 -400 280 m1\n-300 200 0 280 m1\n)\n", counts(0, 2, 0, 0, 2, 0, 0),
         "2 of the 2 guides in " + scratchPath("load") + " are on layers the technology lacks (the first: \"m1\") and "
         "are left out; no net takes its guides from the file: every net keeps its global route\n"},
        {"a\n(\n-500 200 -400 280 M1\n-500 200 -400 280 M9\n)\n", counts(1, 2, 1, 0, 1, 0, 0),
         "1 of the 2 guides in " + scratchPath("load") + " are on layers the technology lacks (the first: \"M9\") and "
         "are left out\n"},
        {"a\n(\n-500 200 -400 280 M1\n1 2 3 M0\n-500 200 -400 280 M1 extra\n) x\n", counts(1, 2, 1, 0, 0, 0, 0),
         "3 malformed lines in " + scratchPath("load") + ", the first at line 4\n"},
    };
    for (const auto& c : cases) {
        log.clear();
        EXPECT_EQ(load(c.text).summary, c.summary) << c.text;
        EXPECT_NE(unwrapped(log.all()).find("# WARNING: Route guides: " + c.warning), std::string::npos)
            << c.text << log.all();
    }
}

// One rectangle over more gcells than a net may take, or rectangles whose
// union does: the net keeps its global route and one warning counts it.
TEST_F(rtGuidesTest, aNetOverTheNodeBoundKeepsItsTree)
{
    rtRouteDBSetup s(2, 1100, 1000);
    const size_t a = s.addNet("a"), b = s.addNet("b"), c = s.addNet("c");
    for (size_t n : {a, b, c})
        s.db.addSegmentGnodes(s.db.m_nets[n], {{0, 0}, {1, 0}}, {1}, -1, -1);
    const std::vector<std::string> before = describe(s.db.m_nets[a].gnodes);
    const cdb::Rect low = s.db.gcellBox(0, 0), high = s.db.gcellBox(1099, 999), mid = s.db.gcellBox(1099, 499);
    auto line = [](const cdb::Rect& from, const cdb::Rect& to, const char* layer) {
        return std::to_string(from.x1) + " " + std::to_string(from.y1) + " " + std::to_string(to.x2) + " "
             + std::to_string(to.y2) + " " + layer + "\n";
    };
    // a: one rectangle of 1.1M gcells; b: two halves of 550k on two layers;
    // c: a small one, read as usual.
    const std::string text = "a\n(\n" + line(low, high, "M0") + ")\nb\n(\n" + line(low, mid, "M0")
                           + line(low, mid, "M1") + ")\nc\n(\n" + line(low, low, "M1") + ")\n";
    const std::string path = scratchPath("huge");
    writeText(path, text);
    std::string summary;
    log.clear();
    ASSERT_TRUE(s.db.loadGuides(path.c_str(), summary));
    ::unlink(path.c_str());
    EXPECT_EQ(describe(s.db.m_nets[a].gnodes), before);
    EXPECT_EQ(describe(s.db.m_nets[b].gnodes), before);
    EXPECT_EQ(describe(s.db.m_nets[c].gnodes), std::vector<std::string>{"0,0 1..1 f5 p-1"});
    EXPECT_EQ(summary, counts(1, 4, 1, 0, 0, 0, 0));
    EXPECT_EQ(unwrapped(log.all()), "# WARNING: Route guides: 2 nets of " + path
                                        + " keep their global routes: their guides cover more than 1048576 gcells "
                                          "(each layer counted)\n");
}

// Memory running out while a net's tree is built is an error, not an
// exception out of the reader: a child with a small address space reads a
// guide within the node bound that needs more than it has. Under
// AddressSanitizer and ThreadSanitizer, which reserve their heap's address
// space when the process starts, an address-space limit starves nothing: the
// cases run in plain builds only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(rtGuidesTest, runningOutOfMemoryIsAnError)
{
    rtRouteDBSetup s(2, 1024, 1000);
    s.addNet("a");
    const cdb::Rect low = s.db.gcellBox(0, 0), high = s.db.gcellBox(1023, 1000 - 1);
    const std::string path = scratchPath("memory");
    writeText(path, "a\n(\n" + std::to_string(low.x1) + " " + std::to_string(low.y1) + " " + std::to_string(high.x2)
                        + " " + std::to_string(high.y2) + " M0\n)\n");
    const pid_t child = forkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        limitNewMemory(48);
        // Nothing may leave the child but its status.
        try {
            std::string summary = "kept";
            const bool ok = s.db.loadGuides(path.c_str(), summary);
            const bool said = log.all().find("Route guides: out of memory reading " + path) != std::string::npos;
            ::_exit(!ok && said && summary == "kept" ? 0 : 1);
        } catch (const std::bad_alloc&) {
            ::_exit(2);
        }
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::unlink(path.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Memory running out after the file has been read, while the new trees are
// stored and indexed by gcell, is an error too, and the database keeps its
// trees and its index. Children with address spaces growing in small steps
// run out at every stage of the load up to the one that succeeds.
TEST_F(rtGuidesTest, runningOutOfMemoryStoringTheTreesKeepsTheDatabase)
{
    const int side = 500;
    rtRouteDBSetup s(2, side, side);
    std::string text;
    const cdb::Rect low = s.db.gcellBox(0, 0), high = s.db.gcellBox(side - 1, side - 1);
    for (int k = 0; k < 8; ++k) {
        const std::string name = "n" + std::to_string(k);
        s.addNet(name.c_str());
        text += name + "\n(\n" + std::to_string(low.x1) + " " + std::to_string(low.y1) + " " + std::to_string(high.x2)
              + " " + std::to_string(high.y2) + " M0\n)\n";
    }
    // What the database holds before: net 0 with a small tree of its own.
    s.db.addSegmentGnodes(s.db.m_nets[0], {{0, 0}, {1, 0}, {1, 1}}, {0, 0}, -1, -1);
    s.db.indexNet(0);
    const std::vector<std::string> treeBefore = describe(s.db.m_nets[0].gnodes);
    size_t linksBefore = 0;
    for (const auto& cell : s.db.m_links)
        linksBefore += cell.size();
    const std::string path = scratchPath("storing");
    writeText(path, text);

    bool loaded = false, refused = false;
    for (long extraMb = 16; extraMb <= 1024 && !loaded; extraMb += 16) {
        SCOPED_TRACE(extraMb);
        const pid_t child = forkChild();
        ASSERT_GE(child, 0);
        if (child == 0) {
            limitNewMemory(extraMb);
            // Nothing may leave the child but its status: 0 loaded, 1 refused
            // with the database as it was, 2 the exception escaped, 3 refused
            // with the database changed.
            try {
                std::string summary = "kept";
                if (s.db.loadGuides(path.c_str(), summary))
                    ::_exit(0);
                size_t links = 0;
                for (const auto& cell : s.db.m_links)
                    links += cell.size();
                bool others = true;
                for (size_t k = 1; k < s.db.m_nets.size(); ++k)
                    others = others && s.db.m_nets[k].gnodes.empty();
                const bool kept = summary == "kept" && describe(s.db.m_nets[0].gnodes) == treeBefore
                               && links == linksBefore && others
                               && log.all().find("Route guides: out of memory reading " + path) != std::string::npos;
                ::_exit(kept ? 1 : 3);
            } catch (const std::bad_alloc&) {
                ::_exit(2);
            }
        }
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << "status " << status;
        loaded = WEXITSTATUS(status) == 0;
        refused = refused || WEXITSTATUS(status) == 1;
    }
    ::unlink(path.c_str());
    EXPECT_TRUE(refused);
    EXPECT_TRUE(loaded);
}
#endif

TEST_F(rtGuidesTest, writer)
{
    rtRouteDBSetup s(5);
    size_t a = s.addNet("a");
    s.db.addSegmentGnodes(s.db.m_nets[a], {{0, 0}, {1, 0}}, {2}, -1, -1);
    s.addNet("b"); // no guides
    for (const char* bad : {"", "x y", "tab\tin", "(p", ")q"})
        s.db.addSegmentGnodes(s.db.m_nets[s.addNet(bad)], {{0, 0}}, {}, 0, 0);
    const std::string path = scratchPath("write");
    log.clear();
    ASSERT_TRUE(s.db.writeGuides(path.c_str()));
    // A link on layer 2 of five layers is written on layers 1, 2 and 3.
    EXPECT_EQ(readText(path), "a\n(\n"
                              "-500 200 -300 280 M1\n-500 200 -300 280 M2\n-500 200 -300 280 M3\n"
                              "-400 200 -300 280 M1\n-400 200 -300 280 M2\n-400 200 -300 280 M3\n"
                              ")\nb\n(\n)\n");
    EXPECT_EQ(unwrapped(log.all()), "# WARNING: Route guides: 5 nets left out of " + path
                                        + ": a guide file cannot hold their names (empty, with a blank, or opening "
                                          "with a parenthesis)\n");

    // Failures leave what was there and say so.
    log.clear();
    s.db.m_tech = nullptr;
    EXPECT_FALSE(s.db.writeGuides("/dev/full"));
    EXPECT_NE(log.all().find("Route guides: cannot write /dev/full: No space left on device"), std::string::npos);
    const std::string folder = scratchPath("folder");
    ::mkdir(folder.c_str(), 0700);
    EXPECT_FALSE(s.db.writeGuides(folder.c_str()));
    EXPECT_NE(log.all().find("Is a directory"), std::string::npos);
    // Without a technology the layer is "?".
    ASSERT_TRUE(s.db.writeGuides(path.c_str()));
    EXPECT_NE(readText(path).find("-500 200 -300 280 ?\n"), std::string::npos);

    std::string summary = "kept";
    log.clear();
    s.db.m_tech = &s.tech;
    EXPECT_FALSE(s.db.loadGuides(folder.c_str(), summary));
    EXPECT_FALSE(s.db.loadGuides((folder + "/none").c_str(), summary));
    EXPECT_EQ(summary, "kept");
    EXPECT_NE(log.all().find("Route guides: cannot read"), std::string::npos);
    EXPECT_NE(log.all().find("Route guides: cannot open"), std::string::npos);
    // A pipe nobody writes reads as empty at once instead of holding the
    // caller at the open (a child is timed, so that a hold fails the test).
    const std::string fifo = scratchPath("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t child = forkChild();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string empty;
        const bool ok = s.db.loadGuides(fifo.c_str(), empty);
        ::_exit(ok && empty == counts(0, 0, 0, 0, 0, 0, 0) ? 0 : 1);
    }
    int status = -1;
    for (int wait = 0; wait < 100 && ::waitpid(child, &status, WNOHANG) == 0; ++wait)
        ::usleep(50000);
    if (::waitpid(child, nullptr, WNOHANG) == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "held at a pipe nobody writes";
    ::unlink(fifo.c_str());
    s.db.m_tech = nullptr;
    EXPECT_FALSE(s.db.loadGuides(path.c_str(), summary));
    s.db.m_tech = &s.tech;
    s.db.m_gcellW = 0;
    EXPECT_FALSE(s.db.loadGuides(path.c_str(), summary));
    EXPECT_EQ(summary, "kept");
    ::rmdir(folder.c_str());
    ::unlink(path.c_str());
}

} // namespace
