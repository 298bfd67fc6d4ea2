#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <tuple>

#include <unistd.h>

#include "rtMessages.h"
#include "rtPinAccess.h"
#include "rt_pinaccessdesign.h"
#include "test_Name.h"

namespace {

using cdb::Rect;
using PadList = std::vector<std::tuple<int, Rect, const cdb::net*>>;

// The pads of one net in creation order.
PadList padsOf(const rtPinAccess& pa, const cdb::net* net, bool extra = false)
{
    PadList out;
    for (const rtPinAccess::Pad& p : pa.m_pads)
        if (p.net == net && p.extra == extra)
            out.emplace_back(p.layer, p.box, p.net);
    return out;
}

using rtPinAccessPads = rtPinAccessDesign;

// A pin where no via fits (M2 is blocked over it) reserves its shape on M2
// and steps out from its best point to the nearest track, in the order -x,
// +x, -y, +y, with a stub and the via's two pads there.
TEST_F(rtPinAccessPads, escapeToTheNearestTrack)
{
    for (const char* name : {"e0", "e1"}) {
        cdb::cellView* cell = master(name);
        port(cell, "A", pin1, Rect(100, 70, 300, 130));
        rect(cell, Rect(0, -500, 400, 700), blk2, nullptr);
        if (name[1] == '1')
            rect(cell, Rect(-300, 0, -250, 200), blk1, nullptr); // closes -x
        cell->update(false);
    }
    connect("N0", place("e0", cdb::Point(0, 0)), "A");
    connect("N1", place("e1", cdb::Point(22000, 0)), "A");
    prepare();
    const cdb::net* n0 = cv->dbFindNetByName("N0");
    const cdb::net* n1 = cv->dbFindNetByName("N1");
    rtPinAccess pa;
    pa.build(cv, rt, 4, false, false, false);
    EXPECT_EQ(pa.m_pins, 2);
    EXPECT_EQ(pa.m_noPoint, 0);
    // -x: from (220, 100) to the M2 column x = 0.
    EXPECT_EQ(padsOf(pa, n0), (PadList{{1, Rect(100, 70, 300, 130), n0},
                                       {0, Rect(-30, 70, 250, 130), n0},
                                       {0, Rect(-50, 70, 50, 130), n0},
                                       {1, Rect(-30, 50, 30, 150), n0}}));
    // -x closed: +x to the column x = 440 (shifted by the instance).
    EXPECT_EQ(padsOf(pa, n1), (PadList{{1, Rect(22100, 70, 22300, 130), n1},
                                       {0, Rect(22190, 70, 22470, 130), n1},
                                       {0, Rect(22390, 70, 22490, 130), n1},
                                       {1, Rect(22410, 50, 22470, 150), n1}}));
    // Without columns no move in x finds a track: -y to the row y = 0 from
    // the centre (200, 100), the only candidate left.
    rt.m_layers[1].m_tracks[0].count = 0;
    pa.build(cv, rt, 4, false, false, false);
    EXPECT_EQ(padsOf(pa, n0), (PadList{{1, Rect(100, 70, 300, 130), n0},
                                       {0, Rect(170, -30, 230, 130), n0},
                                       {0, Rect(150, -30, 250, 30), n0},
                                       {1, Rect(170, -50, 230, 50), n0}}));
}

// Reservations follow the instance's whole placement, magnification
// included: a magnified pin without a via reserves its magnified shape on M2
// and escapes from it to the M2 column left of it.
TEST_F(rtPinAccessPads, magnifiedPinReservesItsPlacedShape)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    rect(cell, Rect(0, -500, 400, 700), blk2, nullptr);
    cell->update(false);
    // The shape lands on [1200, 2140] .. [1600, 2260]; the best point is the
    // M1 row y = 2200 under the M2 column x = 1320.
    connect("N", place("cell", cdb::Point(1000, 2000), R0, 2.0), "A");
    prepare();
    const cdb::net* n = cv->dbFindNetByName("N");
    rtPinAccess pa;
    pa.build(cv, rt, 4, false, false, false);
    EXPECT_EQ(padsOf(pa, n), (PadList{{1, Rect(1200, 2140, 1600, 2260), n},
                                      {0, Rect(1070, 2170, 1350, 2230), n},
                                      {0, Rect(1050, 2170, 1150, 2230), n},
                                      {1, Rect(1070, 2150, 1130, 2250), n}}));
}

// Minimum-area extensions of via pads: shortened on the side of another
// net's pad down to that pad's spacing zone, never past their centre.
TEST_F(rtPinAccessPads, areaExtrasAreTrimmed)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    cell->update(false);
    const struct {
        Rect topPin; // another net's pin on M1, reserved on M2
        bool sameNet;
        int y1, y2; // the extension's y span afterwards
    } cases[] = {
        {Rect(190, 280, 250, 300), false, -43, 200}, // above: the top end comes down to its zone
        {Rect(190, 60, 250, 80), false, -43, 243},   // its zone covers the centre: unchanged
        {Rect(190, -150, 250, -100), false, -20, 243}, // below
        {Rect(190, 280, 250, 300), true, -43, 243},  // the same net: unchanged
    };
    std::vector<const cdb::net*> nets;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const int dx = int(k) * 4400;
        const std::string name = "N" + std::to_string(k);
        connect(name.c_str(), place("cell", cdb::Point(dx, 0)), "A");
        cdb::net* top = cases[k].sameNet ? cv->dbFindNetByName(name.c_str())
                                         : cv->dbCreateNet(("T" + std::to_string(k)).c_str());
        const Rect& r = cases[k].topPin;
        port(cv, top->name(), m1, Rect(r.x1 + dx, r.y1, r.x2 + dx, r.y2));
        nets.push_back(cv->dbFindNetByName(name.c_str()));
    }
    prepare();
    rt.m_layers[1].m_minArea = 20000; // M2 width 70: the extension reaches 143 along
    rtPinAccess pa;
    pa.m_areaPads = true;
    pa.build(cv, rt, 4, false, false, false);
    for (size_t k = 0; k < std::size(cases); ++k) {
        const int dx = int(k) * 4400;
        EXPECT_EQ(padsOf(pa, nets[k]).front(), std::make_tuple(1, Rect(190 + dx, 50, 250 + dx, 150), nets[k]));
        EXPECT_EQ(padsOf(pa, nets[k], true),
                  (PadList{{1, Rect(185 + dx, cases[k].y1, 255 + dx, cases[k].y2), nets[k]}}))
            << k;
    }
    // pads leaves the extensions out; the box queries find them.
    std::vector<rtPinAccess::OwnedPad> all, found;
    pa.pads(all);
    EXPECT_EQ(all.size(), pa.m_pads.size() - 4);
    for (const rtPinAccess::OwnedPad& p : all)
        EXPECT_FALSE(p.box.y1 == -43 || p.box.y2 == 243);
    pa.reservedNets(Rect(180, -40, 260, -30), found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].net, nets[0]);
    EXPECT_EQ(found[0].box, Rect(185, -43, 255, 200));
    // Without the switch there are no extensions.
    pa.m_areaPads = false;
    pa.build(cv, rt, 4, false, false, false);
    for (const rtPinAccess::Pad& p : pa.m_pads)
        EXPECT_FALSE(p.extra);
}

// The cell view's own pins: the shape on the layer above, and with edge pins
// an inward continuation on the pin's own layer for an elongated shape that
// reaches the cell's box.
TEST_F(rtPinAccessPads, topPinsAndEdgePins)
{
    const struct {
        short layer;
        Rect box;
        int z;
        Rect edge; // (0, 0, 0, 0): none
    } cases[] = {
        {m1, Rect(0, 1000, 400, 1060), 0, Rect(400, 1000, 800, 1060)},
        {m1, Rect(39600, 2000, 40000, 2060), 0, Rect(39200, 2000, 39600, 2060)},
        {m1, Rect(5000, 39600, 5060, 40000), 0, Rect(5000, 39200, 5060, 39600)},
        {m1, Rect(5000, 0, 5060, 400), 0, Rect(5000, 400, 5060, 800)},
        {m2, Rect(0, 6000, 400, 6070), 1, Rect(400, 6000, 840, 6070)}, // M2 pitch 220
        {m1, Rect(10000, 10000, 10400, 10060), 0, Rect(0, 0, 0, 0)},   // inside the box
        {m1, Rect(0, 3000, 100, 3100), 0, Rect(0, 0, 0, 0)},           // not elongated
        {m3, Rect(0, 8000, 800, 8100), 2, Rect(800, 8000, 1600, 8100)}, // top layer: the edge pad only
    };
    std::vector<cdb::net*> nets;
    for (size_t k = 0; k < std::size(cases); ++k) {
        const std::string name = testName("P", k);
        cdb::pin* p = port(cv, name.c_str(), cases[k].layer, cases[k].box);
        nets.push_back(p->getNet());
    }
    cdb::pin* vdd = port(cv, "VDD", m1, Rect(0, 20000, 400, 20060));
    vdd->getNet()->setUse(4);
    prepare();
    rtPinAccess pa;
    for (bool edgePins : {false, true}) {
        pa.m_edgePins = edgePins;
        pa.build(cv, rt, 4, false, false, false);
        for (size_t k = 0; k < std::size(cases); ++k) {
            const auto& c = cases[k];
            PadList want;
            if (c.z < 2)
                want.emplace_back(c.z + 1, c.box, nets[k]);
            if (edgePins && c.edge != Rect(0, 0, 0, 0))
                want.emplace_back(c.z, c.edge, nets[k]);
            EXPECT_EQ(padsOf(pa, nets[k]), want) << k << " " << edgePins;
        }
        EXPECT_TRUE(padsOf(pa, vdd->getNet()).empty()); // supply nets reserve nothing
        EXPECT_EQ(pa.m_pins, 0);
    }
}

// The report note, exact; 0.0 points per pin without pins. Notes need the
// verbose switch, which is read once per process.
TEST_F(rtPinAccessPads, reportText)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    port(cell, "B", pin1, Rect(100, 270, 300, 330));
    cell->update(false);
    cdb::inst* i = place("cell", cdb::Point(0, 0));
    connect("NA", i, "A");
    connect("NB", i, "B");
    connect("NA", place("cell", cdb::Point(4400, 0)), "A");
    prepare();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TORVO_ROUTE_VERBOSE", "1", 1);
            messageLog log;
            rtPinAccess none;
            none.report();
            rtPinAccess pa;
            pa.m_patterns = true;
            pa.build(cv, rt, 4, false, false, false);
            pa.m_seconds = 1.5;
            pa.report();
            const char* text = "Pin access: 2 instances in 1 classes; 3 pins, 3.0 access points per pin, 0 with none, 0 "
                               "whose best point breaks end of line spacing; 1.50 s\n";
            const std::string want =
                rtWrap("Pin access: 0 instances in 0 classes; 0 pins, 0.0 access points per pin, 0 with none, 0 whose "
                       "best point breaks end of line spacing; 0.00 s\n",
                       80, 0)
                + rtWrap("Pin access: access patterns moved 0 pins' points\n", 80, 0) + rtWrap(text, 80, 0);
            if (log.all() != want)
                std::fprintf(stderr, "%s", log.all().c_str());
            std::fflush(stderr);
            // Straight out: the fixture's library is not torn down here.
            _exit(log.all() == want ? 3 : 1);
        },
        ::testing::ExitedWithCode(3), "");
}

// The box queries against a brute force over the pads, on random windows
// (some wholly outside the cell's box), from one thread and from eight.
TEST_F(rtPinAccessPads, queriesMatchBruteForce)
{
    std::mt19937 rng(107);
    auto uni = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // A master whose pin sits on its left edge: placed at the cell's edge,
    // its via pad reaches out of the cell's box.
    cdb::cellView* edge = master("edge");
    port(edge, "A", pin1, Rect(0, 70, 200, 130));
    edge->update(false);
    cdb::cellView* cell = master("cell");
    port(cell, "A", pin1, Rect(100, 70, 300, 130));
    port(cell, "B", pin2, Rect(500, 100, 560, 400));
    port(cell, "C", pin1, Rect(100, 270, 300, 330));
    rect(cell, Rect(0, 500, 700, 560), blk1, nullptr);
    cell->update(false);
    const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    std::vector<cdb::net*> nets;
    for (int k = 0; k < 12; ++k)
        nets.push_back(cv->dbCreateNet(testName("N", k).c_str()));
    for (int k = 0; k < 120; ++k) {
        cdb::inst* i = place("cell", cdb::Point(uni(1000, 38000), uni(1000, 38000)), orients[k % 8]);
        for (const char* pin : {"A", "B", "C"})
            nets[size_t(uni(0, 11))]->dbCreateInstPin(i, pin);
    }
    cdb::inst* atEdge = place("edge", cdb::Point(0, 0));
    cdb::instPin* edgePin = nets[0]->dbCreateInstPin(atEdge, "A");
    for (int k = 0; k < 30; ++k) {
        const int x = uni(0, 39000), y = uni(0, 39000);
        port(cv, nets[size_t(k % 12)]->name(), k % 2 ? m1 : m2, Rect(x, y, x + uni(50, 900), y + uni(50, 900)));
    }
    prepare();
    rt.m_layers[1].m_minArea = 20000;
    rtPinAccess pa;
    pa.m_areaPads = pa.m_edgePins = pa.m_patterns = true;
    pa.build(cv, rt, 4, false, false, false);
    ASSERT_GT(pa.m_pads.size(), 300u);
    EXPECT_EQ(pa.m_box, cv->bBox());
    EXPECT_EQ(pa.m_box.x1, 0);

    // Pads as comparable keys: layer, box, owner (null when not handed out).
    using Key = std::tuple<int, int, int, int, int, const cdb::net*>;
    auto key = [](int layer, const Rect& b, const cdb::net* n = nullptr) {
        return Key{layer, b.x1, b.y1, b.x2, b.y2, n};
    };
    struct Answer {
        std::vector<Key> all, others, every, picked;
    };
    auto sorted = [](auto v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    std::vector<Rect> windows{Rect(-100, 60, -10, 140), pa.m_box, Rect(-50000, -50000, -40000, -40000)};
    for (int k = 0; k < 400; ++k) {
        const int x = uni(-3000, 42000), y = uni(-3000, 42000);
        windows.push_back(Rect(x, y, x + uni(0, 4000), y + uni(0, 4000)));
    }
    const cdb::net* own = nets[3];
    auto ask = [&](const Rect& w) {
        Answer a;
        std::vector<rtPinAccess::OwnedPad> owned;
        pa.reservedNets(w, owned);
        for (const auto& p : owned)
            a.all.push_back(key(p.layer, p.box, p.net));
        std::vector<std::pair<int, Rect>> others, every, picked;
        pa.reserved(w, own, others);
        pa.reserved(w, nullptr, every);
        pa.reservedIf(w, [&](const cdb::net* n) { return n == nets[5]; }, picked);
        for (const auto& p : others)
            a.others.push_back(key(p.first, p.second));
        for (const auto& p : every)
            a.every.push_back(key(p.first, p.second));
        for (const auto& p : picked)
            a.picked.push_back(key(p.first, p.second));
        return a;
    };
    std::vector<Answer> serial;
    for (const Rect& w : windows) {
        Answer got = ask(w);
        Answer want;
        for (const rtPinAccess::Pad& p : pa.m_pads) {
            if (!(p.box.x1 < w.x2 && p.box.y1 < w.y2 && w.x1 < p.box.x2 && w.y1 < p.box.y2))
                continue;
            want.all.push_back(key(p.layer, p.box, p.net));
            want.every.push_back(key(p.layer, p.box));
            if (p.net != own)
                want.others.push_back(key(p.layer, p.box));
            if (p.net == nets[5])
                want.picked.push_back(key(p.layer, p.box));
        }
        EXPECT_EQ(sorted(got.all), sorted(want.all)) << w.x1 << "," << w.y1;
        EXPECT_EQ(sorted(got.others), sorted(want.others));
        EXPECT_EQ(sorted(got.every), sorted(want.every));
        EXPECT_EQ(sorted(got.picked), sorted(want.picked));
        serial.push_back(std::move(got));
    }
    // Outside the box: the border bins still hold the pads at the edge.
    EXPECT_FALSE(serial[0].all.empty());
    for (const auto& p : serial[0].all)
        EXPECT_EQ(std::get<5>(p), nets[0]);
    EXPECT_TRUE(serial[2].all.empty());
    // A window touching a pad's edge only finds nothing.
    const Rect& first = pa.m_pads[0].box;
    std::vector<std::pair<int, Rect>> touching;
    pa.reservedIf(Rect(first.x2, first.y1, first.x2 + 10, first.y2),
                  [&](const cdb::net*) { return true; }, touching);
    for (const auto& t : touching)
        EXPECT_NE(t.second, first);
    // An empty test throws at the first pad met.
    std::vector<std::pair<int, Rect>> unused;
    EXPECT_THROW(pa.reservedIf(pa.m_box, {}, unused), std::bad_function_call);
    EXPECT_NO_THROW(pa.reservedIf(Rect(-50000, -50000, -40000, -40000), {}, unused));

    // Eight threads at once give the serial answers, and the same points.
    std::vector<rtAccessPoint> edgePoints;
    ASSERT_TRUE(pa.points(edgePin, edgePoints));
    std::vector<std::vector<Answer>> parallel(8);
    std::vector<int> samePoints(8, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<rtAccessPoint> mine;
            for (size_t k = 0; k < windows.size(); ++k) {
                parallel[t].push_back(ask(windows[(k + t * 37) % windows.size()]));
                samePoints[t] += pa.points(edgePin, mine) && mine.size() == edgePoints.size()
                              && std::equal(mine.begin(), mine.end(), edgePoints.begin(),
                                            [](const rtAccessPoint& a, const rtAccessPoint& b) {
                                                return a.x == b.x && a.y == b.y && a.z == b.z;
                                            });
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (int same : samePoints)
        EXPECT_EQ(size_t(same), windows.size());
    for (size_t t = 0; t < 8; ++t)
        for (size_t k = 0; k < windows.size(); ++k) {
            const Answer& a = parallel[t][k];
            const Answer& b = serial[(k + t * 37) % windows.size()];
            ASSERT_TRUE(a.all == b.all && a.others == b.others && a.every == b.every && a.picked == b.picked)
                << t << " " << k;
        }

    // Moving hands everything over and leaves the source empty.
    std::vector<rtPinAccess::OwnedPad> before, after;
    pa.pads(before);
    std::vector<rtAccessPoint> points;
    cdb::instPin* ip = edgePin;
    ASSERT_TRUE(pa.points(ip, points));
    rtPinAccess taken;
    taken = std::move(pa);
    EXPECT_TRUE(pa.m_pads.empty() && pa.m_bins.empty() && pa.m_classes.empty() && pa.m_classOf.empty()
                && pa.m_instClass.empty());
    std::vector<std::pair<int, Rect>> left;
    pa.reserved(pa.m_box, nullptr, left);
    EXPECT_TRUE(left.empty());
    EXPECT_FALSE(pa.points(ip, points));
    taken.pads(after);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(ask(windows[1]).all.size(), 0u);
    std::vector<rtPinAccess::OwnedPad> again;
    taken.reservedNets(windows[0], again);
    EXPECT_EQ(again.size(), serial[0].all.size());
    EXPECT_TRUE(taken.points(ip, points));
    EXPECT_EQ(taken.m_pins, 361);
}

// The bins: 16 widest pitches, doubled while there are more than 250,000
// (a 20 mm die at pitch 200 would otherwise take 39 million); an empty cell
// view has one.
TEST_F(rtPinAccessPads, binGridIsCapped)
{
    prepare();
    rtPinAccess pa;
    pa.build(cv, rt, 4, false, false, false);
    EXPECT_EQ(pa.m_binSize, 16 * 400);
    EXPECT_EQ(pa.m_binsX, 40000 / 6400 + 1);
    EXPECT_EQ(pa.m_bins.size(), size_t(pa.m_binsX) * size_t(pa.m_binsY));

    const struct {
        Rect die;
        int bin, bins;
    } cases[] = {
        {Rect(0, 0, 20000000, 20000000), 51200, 391},
        {Rect(-2000000000, -2000000000, 2000000000, 2000000000), 3200 << 12, 306},
        {Rect(), 3200, 1}, // nothing in the view
    };
    rtTech fine = rt;
    for (rtLayer& l : fine.m_layers)
        l.m_pitch = 200;
    for (const auto& c : cases) {
        cdb::cellView* big = master(("die" + std::to_string(c.bin)).c_str());
        if (c.die != Rect())
            big->dbCreateRect(c.die, 4079, false);
        big->update(false);
        pa.build(big, fine, 4, false, false, false);
        EXPECT_EQ(pa.m_binSize, c.bin);
        EXPECT_EQ(pa.m_binsX, c.bins);
        EXPECT_EQ(pa.m_binsY, c.bins);
        EXPECT_LE(pa.m_bins.size(), 250000u);
        std::vector<std::pair<int, Rect>> out;
        pa.reserved(Rect(0, 0, 100, 100), nullptr, out);
        EXPECT_TRUE(out.empty());
    }
}

} // namespace
