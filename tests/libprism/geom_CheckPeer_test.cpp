// The edge-pair checks against Debian's klayout batch DRC on the same
// layouts, written as OASIS by our own writer: space, margin, notch, width,
// separation, enclosure, overlap and the projection metric must agree on
// every pair above distance 0, ends within 1 database unit.

#include "geom_Boolean.h"
#include "oaWrite.h"
#include "prism_checkReference.h"
#include "peer_Run.h"
#include "prism_checkSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

using namespace prism_test;

namespace {

const char* kDeck = R"(
import pya
ly = pya.Layout()
ly.read(infile)
top = ly.top_cell()
a = pya.Region(top.begin_shapes_rec(ly.layer(1, 0)))
b = pya.Region(top.begin_shapes_rec(ly.layer(2, 0)))
a.merge()
b.merge()
d = int(dist)
E = pya.Region.Euclidian
P = pya.Region.Projection
out = open(outfile, "w")
def dump(name, pairs):
    for ep in pairs.each():
        f = ep.first
        s = ep.second
        out.write("%s %d %d %d %d %d %d %d %d\n" % (name, f.p1.x, f.p1.y, f.p2.x, f.p2.y, s.p1.x, s.p1.y, s.p2.x, s.p2.y))
dump("Space", a.isolated_check(d, False, E, None, None, None, False))
dump("Margin", a.space_check(d, False, E, None, None, None, False))
dump("Notch", a.notch_check(d, False, E, None, None, None, False))
dump("Width", a.width_check(d, False, E, None, None, None, False))
dump("Space2", a.separation_check(b, d, False, E, None, None, None, False))
dump("Enclose", b.enclosing_check(a, d, False, E, None, None, None, False))
dump("Overlap", a.overlap_check(b, d, False, E, None, None, None, False))
dump("Project", a.isolated_check(d, False, P, None, None, None, False))
out.close()
)";

std::string tempFile(const std::string& name)
{
    return (std::filesystem::temp_directory_path() / ("prism_peer_" + std::to_string(getpid()) + "_" + name)).string();
}

// Rectangles and L shapes without holes (OASIS polygons have none).
std::vector<std::vector<geom_Point>> randomShapes(std::mt19937& rng, int count, int span)
{
    std::vector<std::vector<geom_Point>> out;
    std::uniform_int_distribution<int> at(0, span), size(4, span / 8);
    for (int i = 0; i < count; ++i) {
        int x = at(rng), y = at(rng), w = size(rng), h = size(rng);
        if (rng() % 3 == 0 && w >= 8 && h >= 8) {
            int cx = x + w / 2, cy = y + h / 2;
            out.push_back({{x, y}, {x + w, y}, {x + w, cy}, {cx, cy}, {cx, y + h}, {x, y + h}});
        } else {
            out.push_back({{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}});
        }
    }
    return out;
}

void writeLayout(const std::string& file, const std::vector<std::vector<geom_Point>>& a,
                 const std::vector<std::vector<geom_Point>>& b)
{
    oaWrite w;
    w.oaOpenFile(file.c_str());
    w.oaWriteHeader();
    w.oaWriteStartRecord(0.001);
    w.oaWriteCellRefRecord("top", 0);
    w.oaWriteCellRecord(0);
    w.oaWriteXYMode(false);
    for (auto [layer, shapes] : {std::pair{1u, &a}, {2u, &b}})
        for (const auto& s : *shapes) {
            std::vector<int> xs, ys;
            for (const auto& p : s)
                xs.push_back(p.x), ys.push_back(p.y);
            w.oaWritePolygonRecord(0x3b, layer, 0, unsigned(xs.size()), xs.data(), ys.data());
        }
    w.oaWriteEndRecord();
    w.oaCloseFile();
}

using Edge4 = std::array<int, 4>;

struct Pair {
    Edge4 e, f;
};

bool near(const Edge4& p, const Edge4& q)
{
    auto close = [](int a, int b) { return std::abs(a - b) <= 1; };
    Edge4 a = prism_ref::norm(p), b = prism_ref::norm(q);
    return close(a[0], b[0]) && close(a[1], b[1]) && close(a[2], b[2]) && close(a[3], b[3]);
}

bool samePair(const Pair& x, const Pair& y)
{
    return (near(x.e, y.e) && near(x.f, y.f)) || (near(x.e, y.f) && near(x.f, y.e));
}

bool touching(const Pair& p)
{
    return prism_ref::segDist2(p.e, p.f).n == 0;
}

// Pairs of one side with no partner on the other, distance-0 pairs aside.
std::vector<Pair> unmatched(const std::vector<Pair>& from, const std::vector<Pair>& to)
{
    std::vector<Pair> out;
    for (const auto& p : from) {
        if (touching(p))
            continue;
        bool found = false;
        for (const auto& q : to)
            if (samePair(p, q)) {
                found = true;
                break;
            }
        if (!found)
            out.push_back(p);
    }
    return out;
}

std::string show(const std::vector<Pair>& pairs)
{
    std::ostringstream s;
    for (std::size_t i = 0; i < pairs.size() && i < 5; ++i)
        s << "  " << pairs[i].e[0] << "," << pairs[i].e[1] << "," << pairs[i].e[2] << "," << pairs[i].e[3] << " / "
          << pairs[i].f[0] << "," << pairs[i].f[1] << "," << pairs[i].f[2] << "," << pairs[i].f[3] << "\n";
    return s.str();
}

} // namespace

TEST(geom_CheckPeer, AxisParallelChecksAgreeWithKlayout)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty())
        GTEST_SKIP() << "klayout is not installed: the peer comparison of the checks is skipped";
    std::mt19937 rng(17);
    for (int t = 0; t < 6; ++t) {
        auto sa = randomShapes(rng, 60, 600), sb = randomShapes(rng, 40, 600);
        int dist = 6 + int(rng() % 20);
        const std::string file = tempFile("layout.oas"), script = tempFile("deck.py"), result = tempFile("pairs.txt");
        writeLayout(file, sa, sb);
        std::ofstream(script) << kDeck;
        const std::string d1 = "infile=" + file, d2 = "outfile=" + result, d3 = "dist=" + std::to_string(dist);
        ASSERT_EQ(peerRun({peer, "-b", "-r", script, "-rd", d1, "-rd", d2, "-rd", d3}), 0) << "klayout failed on " << file;
        std::map<std::string, std::vector<Pair>> theirs;
        std::ifstream in(result);
        for (std::string line; std::getline(in, line);) {
            std::istringstream s(line);
            std::string name;
            Pair p;
            s >> name >> p.e[0] >> p.e[1] >> p.e[2] >> p.e[3] >> p.f[0] >> p.f[1] >> p.f[2] >> p.f[3];
            theirs[name].push_back(p);
        }
        geom_EdgeLayer a, b;
        int id = 0;
        for (const auto& s : sa)
            a.AddPolygon(s.data(), unsigned(s.size()), id++);
        for (const auto& s : sb)
            b.AddPolygon(s.data(), unsigned(s.size()), id++);
        geom_Boolean engine;
        std::map<std::string, PairLog> ours;
        engine.Space(&a, dist, 0, nullptr, &ours["Space"]);
        engine.Margin(&a, dist, 0, &ours["Margin"]);
        engine.Notch(&a, dist, 0, &ours["Notch"]);
        engine.Width(&a, dist, 0, nullptr, &ours["Width"]);
        engine.Space2(&a, &b, dist, 0, nullptr, nullptr, &ours["Space2"]);
        engine.Enclose(&b, &a, dist, 0, nullptr, nullptr, &ours["Enclose"]);
        engine.Overlap(&a, &b, dist, 0, &ours["Overlap"]);
        engine.Space(&a, dist, 0x20, nullptr, &ours["Project"]);
        for (auto& [name, log] : ours) {
            std::vector<Pair> mine;
            for (const auto& p : log.pairs)
                mine.push_back({p.e, p.f});
            auto missing = unmatched(theirs[name], mine), extra = unmatched(mine, theirs[name]);
            EXPECT_TRUE(missing.empty() && extra.empty())
                << name << " layout " << t << " distance " << dist << ": klayout " << theirs[name].size() << ", ours "
                << mine.size() << "\nonly klayout:\n"
                << show(missing) << "only ours:\n"
                << show(extra);
        }
        for (const auto& f : {file, script, result})
            std::remove(f.c_str());
    }
}
