// The edge-pair checks against Debian's klayout batch DRC on the same
// layouts, written as OASIS by our own writer: space, margin, notch, width,
// separation, enclosure, overlap and the projection metric must agree on
// every pair, distance-0 pairs of shapes that touch or abut included, on
// axis-parallel and 45-degree layouts, ends within 1 database unit. Excused:
// klayout rounds a point's distance to a slanted edge to a whole unit, so a
// pair whose nearest points lie within a unit of the value may be on one
// side only; and it misses some pairs of parallel 45-degree edges.

#include "geom_Boolean.h"
#include "oaWrite.h"
#include "prism_checkReference.h"
#include "peer_Run.h"
#include "prism_checkSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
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
a.min_coherence = True
b.min_coherence = True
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

// Rectangles, L shapes, and with `slanted` octagons, triangles and diamonds
// with 45-degree sides; all without holes (OASIS polygons have none). Every
// coordinate lies on the grid: an even grid keeps the crossings of
// 45-degree edges on the lattice (both sides would round them, each its own
// way), a coarse one makes shapes touch at corners and abut end to end.
std::vector<std::vector<geom_Point>> randomShapes(std::mt19937& rng, int count, int span, bool slanted, int grid)
{
    std::vector<std::vector<geom_Point>> out;
    std::uniform_int_distribution<int> at(0, span / grid), size(std::max(1, 4 / grid), span / 8 / grid);
    for (int i = 0; i < count; ++i) {
        int x = at(rng) * grid, y = at(rng) * grid, w = size(rng) * grid, h = size(rng) * grid;
        int kind = int(rng() % (slanted ? 6 : 3));
        int c = std::min(w, h) / 3 / grid * grid;
        if (kind == 0 && w >= 8 && h >= 8) {
            int cx = x + w / 2 / grid * grid, cy = y + h / 2 / grid * grid;
            out.push_back({{x, y}, {x + w, y}, {x + w, cy}, {cx, cy}, {cx, y + h}, {x, y + h}});
        } else if (kind == 3 && c > 0) {
            out.push_back({{x + c, y}, {x + w - c, y}, {x + w, y + c}, {x + w, y + h - c}, {x + w - c, y + h},
                           {x + c, y + h}, {x, y + h - c}, {x, y + c}});
        } else if (kind == 4) {
            out.push_back({{x, y}, {x + w, y}, {x, y + w}});
        } else if (kind == 5) {
            out.push_back({{x + h, y}, {x + 2 * h, y + h}, {x + h, y + 2 * h}, {x, y + h}});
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

// klayout rounds the distance of a point to a slanted edge to a whole
// unit: a pair whose nearest points lie within a unit of the value may be
// missing on its side.
bool roundedAway(const Pair& p, int dist)
{
    prism_ref::Q d2 = prism_ref::segDist2(p.e, p.f);
    long long lo = (long long)(dist - 1) * (dist - 1), hi = (long long)(dist + 1) * (dist + 1);
    bool slanted = (p.e[0] != p.e[2] && p.e[1] != p.e[3]) || (p.f[0] != p.f[2] && p.f[1] != p.f[3]);
    return slanted && prism_ref::Q(lo) <= d2 && d2 < prism_ref::Q(hi);
}

// klayout 0.28 misses some pairs of parallel 45-degree edges that face each
// other over part of their length: a triangle's hypotenuse of length 6*sqrt(2)
// beside a diamond's side 9 units away, shifted by 1 along it, gives no pair,
// shifted by 2 it does. Such a pair may be ours alone.
bool parallelSlanted(const Pair& p)
{
    long long ax = p.e[2] - p.e[0], ay = p.e[3] - p.e[1], bx = p.f[2] - p.f[0], by = p.f[3] - p.f[1];
    return ax != 0 && ay != 0 && bx != 0 && by != 0 && ax * by == ay * bx;
}

// Pairs of one side with no partner on the other, the excused classes aside.
std::vector<Pair> unmatched(const std::vector<Pair>& from, const std::vector<Pair>& to, int dist, bool ours)
{
    std::vector<Pair> out;
    for (const auto& p : from) {
        bool found = false;
        for (const auto& q : to)
            if (samePair(p, q)) {
                found = true;
                break;
            }
        if (!found && !roundedAway(p, dist) && !(ours && parallelSlanted(p)))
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

struct PeerCase {
    const char* name;
    bool slanted;
    int grid;
};

class geom_CheckPeer : public testing::TestWithParam<PeerCase> {};

TEST_P(geom_CheckPeer, ChecksAgreeWithKlayout)
{
    const std::string peer = peerFindOnPath("klayout");
    if (peer.empty())
        GTEST_SKIP() << "klayout is not installed: the peer comparison of the checks is skipped";
    const PeerCase& pc = GetParam();
    std::mt19937 rng(17);
    for (int t = 0; t < 6; ++t) {
        auto sa = randomShapes(rng, 60, 600, pc.slanted, pc.grid), sb = randomShapes(rng, 40, 600, pc.slanted, pc.grid);
        int dist = 6 + int(rng() % 20);
        const std::string file = tempFile("layout" + std::to_string(t) + ".oas"), script = tempFile("deck.py"),
                          result = tempFile("pairs.txt");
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
        // klayout pairs neighbouring edges across an angle below 90 degrees:
        // here that is the abut modifier.
        constexpr long long abut = 0x80;
        engine.Space(&a, dist, abut, nullptr, &ours["Space"]);
        engine.Margin(&a, dist, abut, &ours["Margin"]);
        engine.Notch(&a, dist, abut, &ours["Notch"]);
        engine.Width(&a, dist, abut, nullptr, &ours["Width"]);
        engine.Space2(&a, &b, dist, 0, nullptr, nullptr, &ours["Space2"]);
        engine.Enclose(&b, &a, dist, 0, nullptr, nullptr, &ours["Enclose"]);
        engine.Overlap(&a, &b, dist, 0, &ours["Overlap"]);
        engine.Space(&a, dist, 0x20, nullptr, &ours["Project"]);
        for (auto& [name, log] : ours) {
            std::vector<Pair> mine;
            for (const auto& p : log.pairs)
                mine.push_back({p.e, p.f});
            auto missing = unmatched(theirs[name], mine, dist, false), extra = unmatched(mine, theirs[name], dist, true);
            EXPECT_TRUE(missing.empty() && extra.empty())
                << pc.name << " " << name << " layout " << t << " distance " << dist << ": klayout " << theirs[name].size() << ", ours "
                << mine.size() << "\nonly klayout:\n"
                << show(missing) << "only ours:\n"
                << show(extra);
        }
        if (std::getenv("PEER_KEEP"))
            std::fprintf(stderr, "kept %s\n", file.c_str());
        else
            for (const auto& f : {file, script, result})
                std::remove(f.c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, geom_CheckPeer,
                         testing::Values(PeerCase{"axis-parallel", false, 1}, PeerCase{"axis-parallel, touching", false, 10},
                                         PeerCase{"45-degree", true, 2}, PeerCase{"45-degree, touching", true, 10}),
                         [](const testing::TestParamInfo<PeerCase>& info) {
                             std::string n;
                             for (const char* c = info.param.name; *c; ++c)
                                 if (std::isalnum((unsigned char)*c))
                                     n += *c;
                             return n;
                         });
