// An independent check of MOS recognition on a generated array: pairs of
// transistors sharing their middle diffusion, single transistors, and bent
// (L-shaped) gates, with widths and lengths chosen by the generator. The
// recognition layer is the engine's AND of gate and diffusion; every w and
// l must be what the generator drew, the pins on the generator's nets, and
// the drain areas of a pair must add up to their shared diffusion. The
// results must not depend on the engine's check-thread count.

#include "device_support.h"

#include <cmath>
#include <tuple>

#include "geom_Boolean.h"

namespace {

struct expectedDevice {
    double w, l;          // database units
    std::string gate, source, drain;
};

struct sharedDrain {
    cdb::Point a, b;      // origins of the two devices
    double area;          // database units squared
};

class mosArrayTest : public deviceFixture {
protected:
    // Builds the layout of one device family (N with ground, P with supply
    // sources) in the band y >= y0, saving its terminal shapes; returns the
    // gate and full diffusion parts for the recognition layer.
    void generate(int y0, const std::string& rail, std::vector<namedPart>& gates, std::vector<namedPart>& diffs,
                  std::vector<namedPart>& pieces)
    {
        const int lengths[] = {100, 120, 180, 240};
        const int widths[] = {300, 400, 560, 1000, 1200};
        int x = 0;
        for (int i = 0; i < 6; ++i) {
            const int w = widths[i % 5], l1 = lengths[i % 4], l2 = lengths[(i + 1) % 4];
            // Net names must not contain the rail's own name.
            const std::string tag = (rail == "gnd" ? "n" : "p") + std::to_string(i);
            // A pair: rail | gate a | mid | gate b | rail.
            const int g1 = x + 200, m = g1 + l1, g2 = m + 200, r = g2 + l2;
            diffs.push_back(boxPart(x, y0, r + 200, y0 + w));
            pieces.push_back(boxPart(x, y0, g1, y0 + w, rail));
            pieces.push_back(boxPart(m, y0, g2, y0 + w, "mid" + tag));
            pieces.push_back(boxPart(r, y0, r + 200, y0 + w, rail));
            gates.push_back(boxPart(g1, y0 - 100, m, y0 + w + 100, "ga" + tag));
            gates.push_back(boxPart(g2, y0 - 100, r, y0 + w + 100, "gb" + tag));
            expected[{g1, y0}] = {double(w), double(l1), "ga" + tag, rail, "mid" + tag};
            expected[{g2, y0}] = {double(w), double(l2), "gb" + tag, rail, "mid" + tag};
            shared.push_back({cdb::Point(g1, y0), cdb::Point(g2, y0), 200.0 * w});
            x = r + 600;

            // A single transistor with a diffusion of its own on each side.
            const int s = x + 300, e = s + l2;
            diffs.push_back(boxPart(x, y0, e + 300, y0 + w));
            pieces.push_back(boxPart(x, y0, s, y0 + w, rail));
            pieces.push_back(boxPart(e, y0, e + 300, y0 + w, "out" + tag));
            gates.push_back(boxPart(s, y0 - 100, e, y0 + w + 100, "gs" + tag));
            expected[{s, y0}] = {double(w), double(l2), "gs" + tag, rail, "out" + tag};
            x = e + 900;

            // A bent gate: an L of channel length l1 across a D x D diffusion,
            // its legs a from the left and c from the bottom.
            const int D = 1000 + 100 * i, a = 200, c = 300 + 50 * i, L = l1;
            diffs.push_back(boxPart(x, y0, x + D, y0 + D));
            gates.push_back({{{{x + a, y0 - 100},
                                {x + a + L, y0 - 100},
                                {x + a + L, y0 + c},
                                {x + D + 100, y0 + c},
                                {x + D + 100, y0 + c + L},
                                {x + a, y0 + c + L}}},
                             "gl" + tag});
            pieces.push_back({{{{x, y0},
                                 {x + a, y0},
                                 {x + a, y0 + c + L},
                                 {x + D, y0 + c + L},
                                 {x + D, y0 + D},
                                 {x, y0 + D}}},
                              rail});
            pieces.push_back(boxPart(x + a + L, y0, x + D, y0 + c, "in" + tag));
            // Shared edges: the inner legs c and D - a - L, the outer ones
            // c + L and D - a; one bend takes off half a channel length.
            const int T = c + (D - a - L) + (c + L) + (D - a);
            expected[{x + a, y0}] = {double((T - L / 2) / 2), double(L), "gl" + tag, rail, "in" + tag};
            x += D + 800;
        }
    }

    using result = std::map<std::pair<int, int>, std::pair<std::map<std::string, std::string>,
                                                         std::map<std::string, std::string>>>;
    // Recognises the generated layout with the engine's check threads set to
    // threads, in a fresh extracted view; the devices by origin.
    result run(int threads)
    {
        geomEnd();
        if (ex())
            lib->dbDeleteCellView("top", "extracted", false, true);
        geomBegin(cv);
        geom_Boolean::setCheckThreads(threads);
        expected.clear();
        shared.clear();
        for (auto [y0, rail, device] : {std::tuple<int, const char*, const char*>{0, "gnd", "nch"},
                                        std::tuple<int, const char*, const char*>{5000, "vdd", "pch"}}) {
            std::vector<namedPart> gates, diffs, pieces;
            generate(y0, rail, gates, diffs, pieces);
            save(gates, poly);
            save(pieces, diff);
            save({boxPart(-1000, y0 - 1000, 100000, y0 + 3000, std::string(rail) == "gnd" ? "sub" : "nwell")}, well);
            drcEdgeFile* gateFile = netFile(gates, poly);
            drcEdgeFile* region = geomAnd(gateFile, netFile(diffs, diff));
            drcEdgeFile* wellFile = netFile({boxPart(-1000, y0 - 1000, 100000, y0 + 3000, "w")}, well);
            extractMOS(device, region, gateFile, netFile(pieces, diff), wellFile, nullptr);
        }
        geom_Boolean::setCheckThreads(1);
        result out;
        for (const auto& [name, d] : devices())
            out[{d.origin.x, d.origin.y}] = {d.pins, d.props};
        return out;
    }
    static double number(const std::map<std::string, std::string>& props, const char* name)
    {
        auto it = props.find(name);
        return it == props.end() ? -1.0 : std::stod(it->second);
    }

    std::map<std::pair<int, int>, expectedDevice> expected;
    std::vector<sharedDrain> shared;
};

TEST_F(mosArrayTest, everyDeviceIsMeasuredAsGeneratedWithAnyThreadCount)
{
    const result one = run(1);
    const result eight = run(8);
    EXPECT_EQ(one, eight);
    ASSERT_EQ(one.size(), expected.size()) << allMessages();
    const double m = 1e9;
    for (const auto& [origin, want] : expected) {
        SCOPED_TRACE(std::to_string(origin.first) + "," + std::to_string(origin.second));
        auto it = eight.find(origin);
        ASSERT_NE(it, eight.end());
        const auto& [pins, props] = it->second;
        EXPECT_DOUBLE_EQ(number(props, "w"), want.w / m);
        EXPECT_DOUBLE_EQ(number(props, "l"), want.l / m);
        EXPECT_EQ(pins.at("G"), want.gate);
        EXPECT_EQ(pins.at("S"), want.source);
        EXPECT_EQ(pins.at("D"), want.drain);
        EXPECT_EQ(pins.at("B"), origin.second < 5000 ? "sub" : "nwell");
    }
    for (const sharedDrain& s : shared) {
        const double a = number(eight.at({s.a.x, s.a.y}).second, "ad");
        const double b = number(eight.at({s.b.x, s.b.y}).second, "ad");
        EXPECT_NEAR(a + b, s.area / (m * m), 1e-9 * s.area / (m * m));
        // Each gate shares the same length with the middle: half each.
        EXPECT_NEAR(a, b, 1e-9 * s.area / (m * m));
    }
    EXPECT_FALSE(logged("# ERROR")) << allMessages();
}

} // namespace
