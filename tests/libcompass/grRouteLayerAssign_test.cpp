#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gr_layered.h"
#include "grMessages.h"
#include "test_Name.h"

namespace {

class grLayerAssign : public grLayered {
protected:
    // Layer lists of every segment, per-layer demand of every edge and the
    // via count, as one text.
    std::string signature() const
    {
        std::ostringstream out;
        for (const grNet* n : gr->m_graph->m_nets) {
            for (const grSegment& s : n->m_segments) {
                for (int l : s.m_layers)
                    out << l << ' ';
                out << '|';
            }
            out << '\n';
        }
        for (const grNode* nd : gr->m_graph->m_nodes)
            for (const grEdge* e : {nd->m_east, nd->m_north})
                if (e)
                    for (unsigned l = 0; l < gr->m_numLayers; ++l)
                        out << e->m_layerDemand[l] << ' ';
        out << "\nvias " << gr->m_viaCount << '\n';
        return out.str();
    }
    // A design of random nets routed in two dimensions, with via pads.
    void routedDesign(int threads)
    {
        make(24, 20, "HVHV", 3);
        randomNets(11, 160, 5, 5);
        gr->m_options.m_threads = threads;
        gr->m_options.m_viaPadTracks["M2"] = 1;
        gr->createSegments();
        gr->initialRoute();
    }
    // The hand-worked fixture: one net from a pin on M1 at (0, 0) to a pin
    // on M1 at (2, 1) over (1, 0) and (2, 0); pads of M1 count only in gcell
    // (2, 0).
    void padFixture()
    {
        make(3, 2, "HV", 0);
        gr->m_graph->setHorizontalCapacity(0, 2);
        gr->m_graph->setVerticalCapacity(1, 1);
        grNet* n = net({{0, 0}, {2, 1}}, {1, 1});
        n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes({{0, 0}, {1, 0}, {2, 0}, {2, 1}}));
        gr->m_options.m_viaPadTracks["M1"] = 1;
        gr->m_options.m_countViaPads = true;
        gr->m_options.m_padBoxes.push_back({cdb::Rect(200, 0, 250, 50)});
        gr->m_options.m_threads = 1;
    }
};

// The expected dump of padFixture: the landing pad at (2, 0) books on the
// M1 edge west of it, the one at (2, 1) lies outside the pad box and shows
// only in the padsNotCounted column.
const char* const kPadDump = "# gcell 100 100 offset 0 0 layers M1H M2V\n"
                             "# x y dir layer supply demand padsNotCounted (edges with any)\n"
                             "0 0 H 0 2 1 0\n"
                             "0 0 V 1 1 0 0\n"
                             "1 0 H 0 2 2 0\n"
                             "1 0 V 1 1 0 0\n"
                             "2 0 V 1 1 1 0\n"
                             "0 1 H 0 2 0 0\n"
                             "1 1 H 0 2 0 1\n";

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(grLayerAssign, LongRunGoesToItsTargetLayerWithoutVias)
{
    for (bool target : {true, false}) {
        make(22, 2, "HVHVHV", 10);
        grNet* n = net({{0, 0}, {20, 0}}, {});
        for (grPin* p : n->m_pins)
            p->m_kind = 2; // Steiner points: no pin layers
        std::vector<grPoint> pts;
        for (int x = 0; x <= 20; ++x)
            pts.push_back({x, 0});
        n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes(pts));
        gr->m_options.m_layerTargetOn = target;
        gr->m_options.m_threads = 1;
        gr->assignLayers();
        EXPECT_EQ(n->m_segments[0].m_layers, std::vector<int>(20, 4)) << target;
        EXPECT_EQ(gr->m_viaCount, 0);
        EXPECT_EQ(gr->m_graph->node(3, 0)->m_east->m_layerDemand[4], 1);
    }
}

TEST_F(grLayerAssign, OneBookingPerEdgeAndLayerPerNet)
{
    make(4, 2, "HV", 5);
    grNet* n = net({{0, 0}, {3, 0}, {0, 0}}, {1, 1, 1});
    n->m_pins[2]->m_kind = 2;
    n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes({{0, 0}, {1, 0}, {2, 0}, {3, 0}}));
    n->setPath(*n->addSegment(n->m_pins[2], n->m_pins[1]), nodes({{1, 0}, {2, 0}, {3, 0}}));
    grNet* other = net({{1, 0}, {2, 0}}, {1, 1});
    other->setPath(*other->addSegment(other->m_pins[0], other->m_pins[1]), nodes({{1, 0}, {2, 0}}));
    gr->m_options.m_threads = 1;
    gr->m_options.m_viaPadScale = 0;
    gr->assignLayers();
    EXPECT_EQ(n->m_segments[1].m_layers, (std::vector<int>{0, 0}));
    EXPECT_EQ(gr->m_graph->node(0, 0)->m_east->m_layerDemand[0], 1);
    EXPECT_EQ(gr->m_graph->node(1, 0)->m_east->m_layerDemand[0], 2); // two nets, not three segments
    EXPECT_EQ(gr->m_graph->node(2, 0)->m_east->m_layerDemand[0], 1);
    // Demand adds to what is there.
    gr->assignLayers();
    EXPECT_EQ(gr->m_graph->node(1, 0)->m_east->m_layerDemand[0], 4);
}

TEST_F(grLayerAssign, BlockedRunTracksCostButStillAssign)
{
    make(4, 2, "HVH", 4);
    grNet* n = net({{0, 1}, {3, 1}}, {});
    for (grPin* p : n->m_pins)
        p->m_kind = 2;
    n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes({{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
    // Row 1 of layer 0 has tracks 0..1, row 1 of layer 2 tracks 2..3; every
    // track is blocked at boundary 1 on layer 0 and only track 3 on layer 2.
    gr->m_runTracks.resize(3);
    for (unsigned l : {0u, 2u}) {
        grRoute::RunTracks& rt = gr->m_runTracks[l];
        rt.m_boundaries = 3;
        rt.m_trackCount = 4;
        rt.m_blocked.assign(12, 0);
        rt.m_trackRange = {{0, 2}, {l == 0 ? 0u : 2u, l == 0 ? 2u : 4u}};
    }
    gr->m_runTracks[0].m_blocked[1 * 4 + 0] = gr->m_runTracks[0].m_blocked[1 * 4 + 1] = 1;
    gr->m_runTracks[2].m_blocked[1 * 4 + 3] = 1;
    gr->m_options.m_threads = 1;
    gr->assignLayers();
    EXPECT_EQ(n->m_segments[0].m_layers, (std::vector<int>{2, 2, 2})); // one free track beats none
    // Both blocked: still assigned, to the cheaper layer by preference.
    gr->m_runTracks[2].m_blocked[1 * 4 + 2] = 1;
    gr->assignLayers();
    EXPECT_EQ(n->m_segments[0].m_layers, (std::vector<int>{0, 0, 0}));
    // A one-step run that crosses only boundary 0 sees layer 0's tracks free.
    n->setPath(n->m_segments[0], nodes({{0, 1}, {1, 1}}));
    gr->assignLayers();
    EXPECT_EQ(n->m_segments[0].m_layers, std::vector<int>{0});
}

// The price of one layer sequence for a one-segment net, from the rules of
// layer assignment written out plainly: per step a preference by run length,
// overflow and congestion; per layer change the via cost; via pads at every
// counted node where the layer changes, and at the pin ends.
struct Pricer {
    const grRoute& gr;
    const std::vector<grNode*>& path;
    int src, dst;
    std::vector<std::vector<int>> cap, dem; // per step, per layer (snapshot)
    std::map<std::pair<const grNode*, int>, std::pair<int, int>> near; // (node, layer) -> (supply, demand) sums

    double padCost(const grNode* n, int l, int g) const
    {
        if (g <= 0)
            return 0;
        const grRouteOptions& o = gr.m_options;
        double c = 0;
        const bool v = gr.m_layerTable[l].m_vertical;
        for (const grEdge* e : {v ? n->m_south : n->m_west, v ? n->m_north : n->m_east}) {
            if (!e)
                continue;
            const int s = e->m_layerCap[l], d = e->m_layerDemand[l];
            c += (std::max(d + g - s, 0) - std::max(d - s, 0)) * o.m_overflowWeight;
            if (o.m_congestionRatioWeight > 0)
                c += o.m_congestionRatioWeight * g / std::max(s, 1);
        }
        return c;
    }
    int pads(int l, bool landing) const
    {
        const grRouteOptions& o = gr.m_options;
        if (o.m_viaPadScale <= 0)
            return 0;
        auto it = o.m_viaPadTracks.find(gr.m_layerInfo[size_t(l)].m_name);
        const int t = it == o.m_viaPadTracks.end() ? 0 : it->second;
        return int(std::lround((t + (landing ? 0 : 1)) * o.m_viaPadScale));
    }
    bool inUse() const
    {
        for (unsigned l = 0; l < gr.m_numLayers; ++l)
            if (pads(int(l), true) > 0 || pads(int(l), false) > 0)
                return true;
        return false;
    }
    bool counted(const grNode* n) const
    {
        const grRouteOptions& o = gr.m_options;
        if (!o.m_countViaPads)
            return true;
        for (const grRouteOptions::PadBox& b : o.m_padBoxes)
            if (n->m_x >= b.m_box.x1 / 100 && n->m_x <= b.m_box.x2 / 100 && n->m_y >= b.m_box.y1 / 100 &&
                n->m_y <= b.m_box.y2 / 100)
                return true;
        return false;
    }
    // Pads of a stack between a and b at n; the layer skip is left out.
    double stack(const grNode* n, int a, int b, int skip) const
    {
        const int lo = std::min(a, b), hi = std::max(a, b);
        double c = 0;
        for (int m = lo; m <= hi; ++m)
            if (m != skip)
                c += padCost(n, m, pads(m, m == lo || m == hi));
        return c;
    }
    double price(const std::vector<int>& seq) const
    {
        const grRouteOptions& o = gr.m_options;
        const int nL = int(gr.m_numLayers);
        const size_t E = seq.size();
        double total = 0;
        for (size_t k = 0; k < E; ++k) {
            // The run of equal-direction steps holding k.
            const auto horiz = [&](size_t q) { return path[q]->m_y == path[q + 1]->m_y; };
            size_t a = k, b = k;
            while (a > 0 && horiz(a - 1) == horiz(k))
                --a;
            while (b + 1 < E && horiz(b + 1) == horiz(k))
                ++b;
            const long run = long(b - a + 1);
            const int l = seq[k];
            long pref;
            if (o.m_layerTargetOn) {
                // The target layer: 0 below the threshold, then 2 more per doubling.
                long t = 0;
                for (long d = std::max(o.m_runThreshold, 1); run >= d && t + 2 < nL; d *= 2)
                    t += 2;
                pref = std::labs(l - t);
            } else {
                pref = run >= o.m_runThreshold ? nL - 1 - l : l;
            }
            const int s = cap[k][size_t(l)], d = dem[k][size_t(l)];
            total += pref * o.m_layerDistanceWeight + std::max(d + 1 - s, 0) * o.m_overflowWeight;
            if (o.m_congestionRatioWeight > 0)
                total += o.m_congestionRatioWeight * (d + 1) / std::max(s, 1);
            if (k > 0) {
                total += std::abs(seq[k] - seq[k - 1]) * o.m_viaCost;
                if (inUse() && counted(path[k]) && seq[k] != seq[k - 1])
                    total += stack(path[k], seq[k - 1], seq[k], -1);
            }
        }
        for (int end = 0; end < 2; ++end) {
            const int pin = end == 0 ? src : dst;
            const int l = end == 0 ? seq.front() : seq.back();
            const grNode* n = end == 0 ? path.front() : path.back();
            if (pin < 0)
                continue;
            total += std::abs(l - pin) * o.m_viaCost;
            // The access pad above the pin is left out when the capacity
            // holds it: pads counted once, or a reserve on that layer.
            const bool held = o.m_padsOnce || (pin + 1 < int(gr.m_numLayers) &&
                                               gr.m_layerInfo[size_t(pin) + 1].m_reserve > 0);
            if (inUse() && l != pin && counted(n))
                total += stack(n, pin, l, held ? pin + 1 : -1);
        }
        return total;
    }
};

// On short segments the assignment's price equals the best of every layer
// sequence that runs each step its layer's way.
TEST_F(grLayerAssign, ShortSegmentsMatchExhaustiveSearch)
{
    std::mt19937 rng(5);
    int checked = 0;
    for (int round = 0; round < 300; ++round) {
        make(5, 5, "HVHV", 0);
        grGraph& g = *gr->m_graph;
        for (grNode* nd : g.m_nodes)
            for (grEdge* e : {nd->m_east, nd->m_north})
                if (e)
                    for (unsigned l = 0; l < 4; ++l) {
                        e->m_layerCap[l] = int(rng() % 4);
                        e->m_layerDemand[l] = int(rng() % 5);
                    }
        // A self-avoiding walk of 1 to 6 steps.
        std::vector<grPoint> pts{{int(rng() % 5), int(rng() % 5)}};
        const int steps = 1 + int(rng() % 6);
        for (int k = 0; k < steps; ++k) {
            std::vector<grPoint> next;
            for (grPoint d : {grPoint{1, 0}, grPoint{-1, 0}, grPoint{0, 1}, grPoint{0, -1}}) {
                const grPoint p{pts.back().x + d.x, pts.back().y + d.y};
                if (p.x >= 0 && p.x < 5 && p.y >= 0 && p.y < 5 && std::find(pts.begin(), pts.end(), p) == pts.end())
                    next.push_back(p);
            }
            if (next.empty())
                break;
            pts.push_back(next[rng() % next.size()]);
        }
        const unsigned layerChoice[] = {1, 2, 3, 4, 20}; // 20 is no router layer
        grNet* n = net({pts.front(), pts.back()}, {layerChoice[rng() % 5], layerChoice[rng() % 5]});
        if (rng() % 4 == 0)
            n->m_pins[1]->m_kind = 2;
        n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes(pts));
        grRouteOptions& o = gr->m_options;
        o.m_threads = 1;
        o.m_viaCost = rng() % 2 ? 0.5 : 2.0;
        o.m_overflowWeight = rng() % 2 ? 1.0 : 100.0;
        o.m_layerDistanceWeight = rng() % 2 ? 0.1 : 1.0;
        o.m_runThreshold = int(1 + rng() % 3);
        o.m_layerTargetOn = rng() % 2;
        o.m_congestionRatioWeight = rng() % 2 ? 0.0 : 2.0;
        o.m_viaPadScale = std::vector<double>{0.0, 1.0, 1.5}[rng() % 3];
        for (int l = 1; l <= 4; ++l)
            if (rng() % 2)
                o.m_viaPadTracks[testName("M", l)] = int(rng() % 3);
        o.m_padsOnce = rng() % 2;
        for (unsigned l = 0; l < 4; ++l)
            gr->m_layerInfo[l].m_reserve = rng() % 3 == 0 ? 0.8 : 0.0;
        o.m_countViaPads = rng() % 2;
        const int bx = int(rng() % 5), by = int(rng() % 5);
        o.m_padBoxes.push_back({cdb::Rect(bx * 100, by * 100, bx * 100 + 150, by * 100 + 150)});

        const std::vector<grNode*> path = nodes(pts);
        const int src = gr->pinLayerIndex(n->m_pins[0]);
        const int dst = gr->pinLayerIndex(n->m_pins[1]);
        Pricer pr{*gr, path, src, dst, {}, {}, {}};
        const size_t E = path.size() - 1;
        for (size_t k = 0; k < E; ++k) {
            const grEdge* e = grGraph::joiningEdge(path[k], path[k + 1]);
            pr.cap.emplace_back(e->m_layerCap, e->m_layerCap + 4);
            pr.dem.emplace_back(e->m_layerDemand, e->m_layerDemand + 4);
        }
        // Every sequence of right-way layers.
        double best = std::numeric_limits<double>::infinity();
        std::map<std::vector<int>, double> prices;
        std::vector<int> seq(E);
        std::function<void(size_t)> walk = [&](size_t k) {
            if (k == E) {
                const double p = pr.price(seq);
                prices[seq] = p;
                best = std::min(best, p);
                return;
            }
            const bool horiz = path[k]->m_y == path[k + 1]->m_y;
            for (int l = horiz ? 0 : 1; l < 4; l += 2) {
                seq[k] = l;
                walk(k + 1);
            }
        };
        walk(0);
        gr->assignLayers();
        const std::vector<int>& got = n->m_segments[0].m_layers;
        ASSERT_EQ(prices.count(got), 1u) << round;
        EXPECT_NEAR(prices[got], best, 1e-9 * std::max(1.0, best)) << round;
        ++checked;
    }
    EXPECT_EQ(checked, 300);
}

// Run in a child process with GR_LAYERDUMP and TORVO_ROUTE_VERBOSE set: the
// pad fixture's dump and messages go to <dump>.pad and <dump>.log, the
// random design's signature to <dump>.sig.
TEST_F(grLayerAssign, DISABLED_DumpChild)
{
    const char* dump = std::getenv("GR_LAYERDUMP");
    if (!dump)
        std::_Exit(3);
    padFixture();
    gr->m_options.m_threads = 8; // a dump makes it serial all the same
    gr->assignLayers();
    std::rename(dump, (std::string(dump) + ".pad").c_str());
    std::ofstream(std::string(dump) + ".log") << log.all() << "vias " << gr->m_viaCount << '\n';
    view = nullptr;
    db::deleteLib(lib);
    lib = new cdb::library("grlib");
    routedDesign(8);
    gr->assignLayers();
    std::ofstream(std::string(dump) + ".sig") << signature();
    std::_Exit(0);
}

TEST_F(grLayerAssign, SerialWavesAndDumpAgree)
{
    char dir[] = "/tmp/grlayerXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string dump = std::string(dir) + "/layers.txt";
    const std::string cmd = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TORVO_ROUTE_VERBOSE=1 GR_LAYERDUMP='" +
                            dump + "' /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_also_run_disabled_tests --gtest_filter=grLayerAssign.DISABLED_DumpChild "
                            ">/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    ASSERT_EQ(WEXITSTATUS(rc), 0);
    EXPECT_EQ(readFile(dump + ".pad"), kPadDump);
    const std::string msgs = readFile(dump + ".log");
    EXPECT_NE(msgs.find("assignLayers\n"), std::string::npos);
    EXPECT_NE(msgs.find("Global route: layers over capacity after layer assignment: none\n"), std::string::npos);
    EXPECT_EQ(msgs.find("waves"), std::string::npos); // serial with a dump
    EXPECT_NE(msgs.find("vias 2\n"), std::string::npos);

    std::string serial, waves;
    for (int threads : {1, 8}) {
        view = nullptr;
        db::deleteLib(lib);
        lib = new cdb::library("grlib");
        routedDesign(threads);
        gr->assignLayers();
        (threads == 1 ? serial : waves) = signature();
    }
    EXPECT_GT(gr->m_viaCount, 100);
    EXPECT_EQ(serial, waves);
    EXPECT_EQ(serial, readFile(dump + ".sig"));
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

// Pins crowd a full M1 (no track to spare) with one track of M2 and ample
// M3 above: four nets along one row, each between two M1 pins. When the
// capacity holds the pins' access pads on M2 (a reserve there, or pads
// counted once), every net climbs to M3 and M1 stays within its capacity;
// counting those pads again made the second net's climb dearer than a run
// over the full M1. With nothing held back the access pads are booked.
TEST_F(grLayerAssign, PinAccessHeldInCapacityLetsWiresLeaveAFullPinLayer)
{
    struct Case {
        double reserve;
        bool padsOnce;
        bool accessBooked;
    };
    for (const Case& c : {Case{0.8, false, false}, Case{0.0, true, false}, Case{0.0, false, true}}) {
        make(5, 3, "HVH", 0);
        gr->m_graph->setVerticalCapacity(1, 1);
        gr->m_graph->setHorizontalCapacity(2, 10);
        gr->m_layerInfo[1].m_reserve = c.reserve;
        gr->m_options.m_padsOnce = c.padsOnce;
        gr->m_options.m_threads = 1;
        std::vector<grNet*> nets;
        for (int i = 0; i < 4; ++i) {
            grNet* n = net({{0, 1}, {4, 1}}, {1, 1});
            n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}));
            nets.push_back(n);
        }
        gr->assignLayers();
        const grEdge* pinNorth = gr->m_graph->node(0, 1)->m_north;
        EXPECT_EQ(pinNorth->m_layerDemand[1] > 0, c.accessBooked) << c.reserve << ' ' << c.padsOnce;
        if (c.accessBooked)
            continue;
        for (const grNet* n : nets)
            EXPECT_EQ(n->m_segments[0].m_layers, std::vector<int>(4, 2)) << c.reserve << ' ' << c.padsOnce;
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(gr->m_graph->node(x, 1)->m_east->m_layerDemand[0], 0) << x;
        EXPECT_EQ(gr->m_viaCount, 16);
    }
}

TEST_F(grLayerAssign, PadsInsideBoxesBookedWithoutDump)
{
    padFixture();
    gr->assignLayers();
    EXPECT_EQ(gr->m_viaCount, 2);
    EXPECT_EQ(gr->m_graph->node(1, 0)->m_east->m_layerDemand[0], 2); // wire + landing pad
    EXPECT_EQ(gr->m_graph->node(1, 1)->m_east->m_layerDemand[0], 0); // pad outside the box
    // Without the box restriction both pads count.
    for (grNode* nd : gr->m_graph->m_nodes)
        for (grEdge* e : {nd->m_east, nd->m_north})
            if (e)
                e->m_layerDemand[0] = e->m_layerDemand[1] = 0;
    gr->m_options.m_countViaPads = false;
    gr->assignLayers();
    EXPECT_EQ(gr->m_graph->node(1, 1)->m_east->m_layerDemand[0], 1);
}

TEST_F(grLayerAssign, CancelledInTheNetLoopLeavesTheViaCount)
{
    routedDesign(1);
    gr->m_viaCount = -5;
    int calls = 0;
    gr->m_options.m_progress = [&](const char* stage, int done, int) {
        EXPECT_STREQ(stage, "Layer assignment");
        EXPECT_EQ(done, 0);
        return ++calls > 1;
    };
    gr->assignLayers();
    EXPECT_TRUE(gr->m_cancelled);
    EXPECT_EQ(gr->m_viaCount, -5);
    EXPECT_EQ(calls, 1);
    for (const grNet* n : gr->m_graph->m_nets)
        for (const grSegment& s : n->m_segments)
            EXPECT_TRUE(s.m_layers.empty());
}

// One net of many long segments: the callback is asked within the net after
// a bounded amount of work (the test resets the clock the asks are spaced
// by, so each ask reaches it), and a stop there ends the net at once.
TEST_F(grLayerAssign, OneLargeNetAsksProgressWithinItsWork)
{
    for (const bool cancel : {false, true}) {
        make(64, 4, "HVHV", 10);
        grNet* n = net({{0, 1}, {63, 1}}, {1, 1});
        std::vector<grPoint> row;
        for (int x = 0; x <= 63; ++x)
            row.push_back({x, 1});
        const size_t segments = 2000;
        for (size_t i = 0; i < segments; ++i)
            n->setPath(*n->addSegment(n->m_pins[0], n->m_pins[1]), nodes(row));
        gr->m_options.m_threads = 1;
        gr->m_viaCount = -5;
        // Steps of the programme of one segment: 63 steps by 4 by 4 layers.
        const size_t perSegment = 63 * 4 * 4;
        const auto assigned = [&] {
            size_t k = 0;
            for (const grSegment& s : n->m_segments)
                k += !s.m_layers.empty();
            return k;
        };
        std::vector<size_t> seen;
        gr->m_options.m_progress = [&](const char* stage, int, int) {
            EXPECT_STREQ(stage, "Layer assignment");
            seen.push_back(assigned());
            gr->m_lastTick = {};
            return !(cancel && seen.size() == 3);
        };
        gr->assignLayers();
        ASSERT_GE(seen.size(), 3u) << cancel;
        for (size_t c = 1; c < seen.size(); ++c)
            EXPECT_LE((seen[c] - seen[c - 1]) * perSegment, size_t(1) << 17) << cancel << ' ' << c;
        EXPECT_EQ(gr->m_cancelled, cancel);
        if (cancel) {
            EXPECT_LT(assigned(), segments / 2);
            EXPECT_EQ(gr->m_viaCount, -5);
        } else {
            EXPECT_EQ(seen.back(), segments);
            EXPECT_GE(seen.size(), segments * perSegment >> 17);
        }
    }
}

} // namespace
