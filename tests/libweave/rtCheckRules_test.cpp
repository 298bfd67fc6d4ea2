// The router's rule check: shorts and spacing against an all-pairs brute
// force, minimum area against pieces of touching boxes, the pair test as a
// table, one thread against many, snapshots against the design, markers
// already present, and instance pins in every orientation, magnified.

#include <gtest/gtest.h>

#include <boost/polygon/polygon.hpp>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "rtCheckRules.h"
#include "rtCheckSnapshot.h"
#include "rtNetCheck.h"
#include "rtUtils.h"
#include "rt_checkbrute.h"
#include "rt_pinaccessdesign.h"

using cdb::Rect;

namespace {

using Full = std::tuple<int, int, int, int, int, int, int, int, int, int, bool, std::vector<cdb::net*>>;

std::vector<Full> fullOf(const std::vector<rtMarker>& v)
{
    std::vector<Full> out;
    for (const rtMarker& m : v)
        out.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.end.x1, m.end.y1, m.end.x2,
                         m.end.y2, m.sameNet, m.nets);
    return out;
}

std::string describeMarkers(const std::vector<rtMarker>& v)
{
    std::string s;
    for (const rtMarker& m : v) {
        s += std::to_string(m.type) + " z" + std::to_string(m.layer) + " (" + std::to_string(m.box.x1) + ","
           + std::to_string(m.box.y1) + " " + std::to_string(m.box.x2) + "," + std::to_string(m.box.y2) + ")";
        for (const cdb::net* n : m.nets)
            s += std::string(" ") + (n && n->name() ? n->name() : "-");
        s += "\n";
    }
    return s;
}

class rtCheckRulesTest : public rtPinAccessDesign {
protected:
    std::vector<cdb::net*> wiring(unsigned seed, int nets, const Rect& area, const std::string& prefix)
    {
        rtBruteWiringSpec spec;
        spec.nets = nets;
        spec.figuresPerNet = 6;
        spec.layers = {m1, m2};
        spec.area = area;
        spec.via = "VA";
        spec.seed = seed;
        spec.prefix = prefix;
        return rtBruteWiring(cv, spec);
    }
};

TEST_F(rtCheckRulesTest, shortsAndSpacingMatchBruteForce)
{
    std::vector<cdb::net*> all;
    for (unsigned seed = 1; seed <= 4; ++seed) {
        const Rect area(int(seed) * 20000, 0, int(seed) * 20000 + 3000, 3000);
        const std::vector<cdb::net*> nets = wiring(seed, 8, area, "s" + std::to_string(seed) + "_");
        all.insert(all.end(), nets.begin(), nets.end());
    }
    // A stripe across every block: far wider than anything else, so the
    // nearby-object index keeps it apart from the others.
    cdb::net* stripe = cv->dbCreateNet("stripe");
    wire(cv, cdb::Point(0, 1500), cdb::Point(100000, 1500), m1, 60, stripe);
    all.push_back(stripe);
    prepare();
    std::vector<rtMarker> brute = rtBruteShortsAndSpacing(rt, rtBruteShapes(rt, all));
    ASSERT_GT(brute.size(), 20u);
    ASSERT_TRUE(std::any_of(brute.begin(), brute.end(), [](const rtMarker& m) { return m.type == 3; }));
    ASSERT_TRUE(std::any_of(brute.begin(), brute.end(), [](const rtMarker& m) { return m.type == 4; }));
    const std::vector<rtMarker> cuts = rtBruteCutSpacing(rt, all);
    brute.insert(brute.end(), cuts.begin(), cuts.end());
    rtBruteCanonical(brute);

    // The design without an area, every net; with an area and threads; a
    // snapshot of the same.
    std::vector<rtMarker> design, inArea, snapped;
    rtCheckRules(cv, rt, false, false, false, design, false, nullptr, nullptr, 1, false, true, 0);
    EXPECT_EQ(fullOf(rtBruteOfTypes(design, {3, 4})), fullOf(brute)) << describeMarkers(design) << "--\n" << describeMarkers(brute);
    EXPECT_EQ(design.size(), rtBruteOfTypes(design, {3, 4}).size()) << "each violation once";
    const Rect whole(0, -1000, 100000, 4000);
    rtCheckRules(cv, rt, false, false, false, inArea, false, &all, &whole, 4, false, true, 0);
    EXPECT_EQ(fullOf(rtBruteOfTypes(inArea, {3, 4})), fullOf(brute));
    rtCheckSnapshot snap;
    rtCheckSnapshotTake(cv, rt, false, false, false, false, all, whole, true, snap);
    rtCheckRules(snap, rt, snapped, 3, false, 0);
    EXPECT_EQ(fullOf(rtBruteOfTypes(snapped, {3, 4})), fullOf(brute));
}

TEST_F(rtCheckRulesTest, minimumAreaMatchesPieces)
{
    std::mt19937 rng(77);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<cdb::net*> nets;
    // Per net its pins and its own rectangles on M1, as drawn.
    std::map<cdb::net*, std::pair<std::vector<Rect>, std::vector<Rect>>> drawn;
    // Nets 12 on draw many rectangles on a lattice of 40, so that pieces
    // join at shared edges and corners only.
    for (int k = 0; k < 18; ++k) {
        cdb::net* n = cv->dbCreateNet(("a" + std::to_string(k)).c_str());
        nets.push_back(n);
        const int x0 = k * 5000;
        if (k >= 12) {
            for (int f = uni(10, 30); f > 0; --f) {
                const int x = x0 + 40 * uni(0, 12), y = 40 * uni(0, 12);
                const Rect r(x, y, x + 40 * uni(1, 3), y + 40 * uni(1, 3));
                rect(cv, r, m1, n);
                drawn[n].second.push_back(r);
            }
            continue;
        }
        for (int p = uni(0, 2); p > 0; --p) {
            const int x = x0 + uni(0, 600), y = uni(0, 600);
            const Rect r(x, y, x + uni(10, 200), y + uni(10, 200));
            cdb::pin* pin = cv->dbCreatePin(("P" + std::to_string(k) + "_" + std::to_string(p)).c_str(), n, INOUT);
            cv->dbCreatePort(pin, cv->dbCreateRect(r, pin1, false));
            drawn[n].first.push_back(r);
        }
        for (int f = uni(1, 6); f > 0; --f) {
            const int x = x0 + uni(0, 600), y = uni(0, 600);
            const Rect r(x, y, x + uni(5, 160), y + uni(5, 160));
            rect(cv, r, m1, n);
            drawn[n].second.push_back(r);
        }
    }
    // A pins-only piece, far from the net's other metal.
    cdb::pin* lone = cv->dbCreatePin("Plone", nets[0], INOUT);
    cv->dbCreatePort(lone, cv->dbCreateRect(Rect(3000, 3000, 3005, 3005), pin1, false));
    prepare();
    rt.m_layers[0].m_minArea = 15000;

    std::vector<rtMarker> expect;
    for (cdb::net* n : nets) {
        std::vector<Rect> all = drawn[n].first;
        const size_t firstRouted = all.size();
        all.insert(all.end(), drawn[n].second.begin(), drawn[n].second.end());
        std::vector<size_t> part(all.size());
        for (size_t i = 0; i < all.size(); ++i)
            part[i] = i;
        std::function<size_t(size_t)> root = [&](size_t i) { return part[i] == i ? i : part[i] = root(part[i]); };
        for (size_t i = 0; i < all.size(); ++i)
            for (size_t j = 0; j < all.size(); ++j)
                if (all[i].x1 <= all[j].x2 && all[j].x1 <= all[i].x2 && all[i].y1 <= all[j].y2 && all[j].y1 <= all[i].y2)
                    part[root(i)] = root(j);
        std::vector<size_t> done;
        for (size_t i = firstRouted; i < all.size(); ++i) {
            const size_t r = root(i);
            if (std::find(done.begin(), done.end(), r) != done.end())
                continue;
            done.push_back(r);
            boost::polygon::polygon_90_set_data<int> set;
            Rect box;
            for (size_t j = 0; j < all.size(); ++j)
                if (root(j) == r) {
                    set.insert(boost::polygon::rectangle_data<int>(all[j].x1, all[j].y1, all[j].x2, all[j].y2));
                    box.unionWith(all[j]);
                }
            if (int64_t(boost::polygon::area(set)) < 15000) {
                rtMarker m;
                m.type = 0;
                m.box = box;
                m.nets = {n};
                expect.push_back(m);
            }
        }
    }
    rtBruteCanonical(expect);
    ASSERT_GT(expect.size(), 3u);
    for (int threads : {1, 5}) {
        std::vector<rtMarker> got;
        rtCheckRules(cv, rt, true, false, false, got, false, &nets, nullptr, threads, false, false, 0);
        EXPECT_EQ(fullOf(rtBruteOfTypes(got, {0})), fullOf(expect)) << describeMarkers(got) << "--\n" << describeMarkers(expect);
        EXPECT_EQ(got.size(), expect.size());
    }
}

// Two real nets for the pair test: a marker lists its nets by name.
class rtCheckPair : public rtPinAccessDesign {
protected:
    cdb::net* pairNet(int i)
    {
        cdb::net*& n = m_pairNets[i];
        if (!n)
            n = cv->dbCreateNet(("pair" + std::to_string(i)).c_str());
        return n;
    }
    cdb::net* m_pairNets[3] = {};
};

TEST_F(rtCheckPair, pairTable)
{
    // Minimum spacing s; the table asks 20 next to metal wider than 100
    // (or, in the flat table, never more than s).
    auto layerWith = [](int s, int wideSpacing) {
        rtLayer l;
        l.m_width = 2;
        l.m_spacing = s;
        l.m_tableLengths = {0};
        l.m_tableWidths = {0, 100};
        l.m_tableSpacings = {s, wideSpacing};
        return l;
    };
    struct Case {
        const char* what;
        int spacing;
        int wideSpacing;
        Rect a, b;
        int otherWidth;
        bool pinTest;
        bool useMin;
        std::vector<Rect> pins;
        int type; // -1: no marker
        Rect box;
    };
    const Rect sq(0, 0, 10, 10), big(0, 0, 200, 200), post(210, 0, 212, 50);
    const std::vector<Case> cases = {
        {"overlap is a short", 5, 5, sq, Rect(5, 5, 20, 20), -1, true, false, {}, 3, Rect(0, 0, 15, 15)},
        {"abutting (dx 0) is spacing", 5, 5, sq, Rect(10, 2, 20, 8), -1, true, false, {}, 4, Rect(5, 0, 15, 10)},
        {"dx 3 dy 4 against spacing 5", 5, 5, sq, Rect(13, 14, 20, 20), -1, true, false, {}, -1, Rect()},
        {"dx 3 dy 4 against spacing 6", 6, 6, sq, Rect(13, 14, 20, 20), -1, true, false, {}, 4, Rect(7, 8, 16, 16)},
        {"far apart", 5, 5, sq, Rect(30, 0, 40, 10), -1, true, false, {}, -1, Rect()},
        {"a short inside a pin", 5, 5, sq, Rect(5, 5, 20, 20), -1, true, false, {Rect(-1, -1, 16, 16)}, -1, Rect()},
        {"the pin test off", 5, 5, sq, Rect(5, 5, 20, 20), -1, false, false, {Rect(-1, -1, 16, 16)}, 3,
         Rect(0, 0, 15, 15)},
        {"the table next to wide metal", 5, 20, big, post, -1, true, false, {}, 2, Rect(190, 0, 212, 70)},
        {"no table marker at the minimum", 5, 5, big, post, -1, true, false, {}, -1, Rect()},
        {"measured at a's width", 5, 20, post, big, -1, true, true, {}, -1, Rect()},
        {"the other's width explains it", 5, 20, big, post, 200, true, false, {}, -1, Rect()},
        {"the other's width does not", 5, 20, big, post, 2, true, false, {}, 2, Rect(190, 0, 212, 70)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rtTech tech;
        tech.m_layers = {layerWith(c.spacing, c.wideSpacing)};
        rtCheckContext cx;
        cx.tech = &tech;
        cx.shortsAndSpacing = true;
        cx.spacingTable = true;
        rtNetCheck check(cx);
        std::vector<rtMarker> out;
        check.beginLayer(pairNet(2), 0, &c.pins, nullptr, &out);
        check.checkPair(c.a, c.b, pairNet(1), c.otherWidth, c.pinTest, c.useMin);
        if (c.type < 0) {
            EXPECT_TRUE(out.empty()) << describeMarkers(out);
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].type, c.type);
        EXPECT_EQ(out[0].box, c.box);
        EXPECT_EQ(out[0].end, Rect(0, 0, 1, 1));
        EXPECT_EQ(out[0].nets, (std::vector<cdb::net*>{pairNet(1), pairNet(2)}));
    }
}

// A wire end narrower than the end-of-line width faces another net's metal;
// a rectangle of the same net whose edge lies on the same line, next to the
// end, widens the end past that width, and the mark goes.
TEST_F(rtCheckRulesTest, lineEndsWidenAlongTheNetsOwnEdges)
{
    cdb::net* a = cv->dbCreateNet("eolA");
    cdb::net* b = cv->dbCreateNet("eolB");
    rect(cv, Rect(0, 0, 200, 40), m1, a);
    rect(cv, Rect(230, 0, 300, 40), m1, b);
    prepare();
    rt.m_layers[0].m_eolSpace = 60;
    rt.m_layers[0].m_eolWidth = 60;
    rt.m_layers[0].m_eolWithin = 20;
    const std::vector<cdb::net*> nets{a};
    auto rightEnds = [&] {
        std::vector<rtMarker> out;
        rtCheckRules(cv, rt, false, true, false, out, false, &nets, nullptr, 1, false, false, 0);
        return std::count_if(out.begin(), out.end(), [](const rtMarker& m) { return m.type == 1 && m.box.x1 >= 200; });
    };
    EXPECT_EQ(rightEnds(), 1);
    rect(cv, Rect(160, 40, 200, 100), m1, a);
    cv->update(false);
    cv->dbPrepareSearch();
    EXPECT_EQ(rightEnds(), 0);
}

// Notches of a net's own metal: two of its boxes facing each other across
// less than the spacing, the space between them open, or corner to corner
// nearer than the spacing, down to meeting at a corner alone (a rule deck
// measures between the corners and does not join boxes at a point). Boxes
// meeting along an edge, a pad inside a wider wire, a gap another box of
// the net fills, and gaps of the spacing or more are no notch. Under own
// ends 2 a notch between facing sides is reported only with other metal
// near it (the fills close the others), a corner gap always; the other
// metal's own spacing marker is not counted.
TEST_F(rtCheckRulesTest, ownNotchesOnlyWhereTheNetFacesItself)
{
    prepare();
    const int s = rt.m_layers[0].m_spacing, w = std::max(rt.m_layers[0].m_width, 40);
    ASSERT_GT(s, 4);
    struct Case {
        const char* name;
        std::vector<Rect> boxes;
        int notches; // reported with own ends 1
        bool corner = false; // reported with own ends 2 too
    };
    // Two wires joined along their tops, their ends g apart.
    auto joined = [&](int g) {
        return std::vector<Rect>{Rect(0, 0, 400, w), Rect(400 + g, 0, 800 + g, w), Rect(0, w, 800 + g, 2 * w)};
    };
    std::vector<Case> cases = {
        {"corner", {Rect(0, 0, 400, w), Rect(400, w, 800, 2 * w)}, 1, true},
        {"corner joined by the net", {Rect(0, 0, 400, w), Rect(400, w, 800, 2 * w), Rect(300, 0, 500, 2 * w)}, 0},
        {"abutting", joined(0), 0},
        {"pad inside a wire", {Rect(0, 0, 800, 3 * w), Rect(300, w, 300 + w, 2 * w)}, 0},
        {"gap below the spacing", joined(s / 2), 1},
        {"gap filled by the net", {Rect(0, 0, 400, w), Rect(400 + s / 2, 0, 800, w), Rect(350, 0, 450 + s / 2, w)},
         0},
        {"gap of the spacing", joined(s), 0},
        {"gap above the spacing", joined(s + 1), 0},
        {"corners close, no facing", {Rect(0, 0, 400, w), Rect(400 + s / 2, w + s / 2, 800, 2 * w + s / 2)}, 1, true},
        {"corners at the spacing", {Rect(0, 0, 400, w), Rect(400 + s, w, 800, 2 * w)}, 0},
        // The wire steps up by less than the spacing through a riser on the
        // corners' line: the corners are inside the net's outline.
        {"jog through a riser",
         {Rect(0, 0, 400, w), Rect(400 - w, 0, 400, 2 * w + s / 2), Rect(400, w + s / 2, 800, 2 * w + s / 2)},
         0},
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const bool foreign : {false, true}) {
            // A net of many boxes, among them a trunk longer than the rest of
            // the layout, is searched another way; it finds the same.
            for (const bool many : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (foreign ? ", other metal near" : "") +
                             (many ? ", many boxes" : ""));
                const std::string tag = std::to_string(round++);
                const cdb::Point at(2000 * round, 2000);
                cdb::net* a = cv->dbCreateNet(("notchA" + tag).c_str());
                for (const Rect& r : c.boxes)
                    rect(cv, Rect(r.x1 + at.x, r.y1 + at.y, r.x2 + at.x, r.y2 + at.y), m1, a);
                if (many) {
                    for (int k = 0; k < 300; ++k) {
                        const int y = at.y + 600 + k * (w + 2 * s);
                        rect(cv, Rect(at.x + 1000, y, at.x + 1000 + w, y + w), m1, a);
                    }
                    rect(cv, Rect(-100000, -400 * round, 200000, -400 * round + w), m1, a);
                }
                if (foreign) {
                    cdb::net* b = cv->dbCreateNet(("notchB" + tag).c_str());
                    rect(cv, Rect(at.x, at.y - s / 2 - w, at.x + 800 + s, at.y - s / 2), m1, b);
                }
                cv->update(false);
                cv->dbPrepareSearch();
                const std::vector<cdb::net*> nets{a};
                for (const int ownEnds : {1, 2}) {
                    std::vector<rtMarker> out;
                    rtCheckRules(cv, rt, false, false, false, out, false, &nets, nullptr, 1, false, true, ownEnds);
                    const long own = std::count_if(out.begin(), out.end(), [&](const rtMarker& m) {
                        return m.sameNet && m.type == 4 && m.nets == std::vector<cdb::net*>{a};
                    });
                    const int want = ownEnds == 1 || foreign || c.corner ? c.notches : 0;
                    EXPECT_EQ(own, want) << "own ends " << ownEnds << "\n" << describeMarkers(out);
                }
            }
        }
    }
}

TEST_F(rtCheckRulesTest, threadsSnapshotsAndEarlierMarkers)
{
    const Rect area(0, 0, 4000, 4000);
    const std::vector<cdb::net*> nets = wiring(9, 24, area, "t");
    prepare();
    // Every rule kind has work somewhere.
    rt.m_layers[0].m_minArea = 12000;
    rt.m_layers[1].m_eolSpace = 90;
    rt.m_layers[1].m_eolWidth = 75;
    rt.m_layers[1].m_eolWithin = 25;
    rt.m_layers[0].m_tableLengths = {0, 300};
    rt.m_layers[0].m_tableWidths = {0, 100};
    rt.m_layers[0].m_tableSpacings = {70, 70, 90, 110};

    auto check = [&](const Rect* at, int threads, std::vector<rtMarker>& out) {
        rtCheckRules(cv, rt, true, true, true, out, false, &nets, at, threads, true, true, 1);
    };
    std::vector<rtMarker> one, eight;
    check(nullptr, 1, one);
    check(nullptr, 8, eight);
    for (int type = 0; type <= 4; ++type)
        EXPECT_TRUE(std::any_of(one.begin(), one.end(), [&](const rtMarker& m) { return m.type == type; }))
            << "kind " << type;
    EXPECT_EQ(fullOf(eight), fullOf(one));

    // Whole area checked on a snapshot and on the design.
    const Rect window(-500, -500, 5000, 5000);
    std::vector<rtMarker> inArea, inArea8, snapped;
    check(&window, 1, inArea);
    check(&window, 8, inArea8);
    EXPECT_EQ(fullOf(inArea8), fullOf(inArea));
    rtCheckSnapshot snap;
    rtCheckSnapshotTake(cv, rt, true, true, true, false, nets, window, true, snap);
    rtCheckRules(snap, rt, snapped, 4, true, 1);
    EXPECT_EQ(fullOf(snapped), fullOf(inArea));

    // A smaller area: the snapshot of it equals the design check of it.
    const Rect part(1000, 1000, 2500, 2500);
    std::vector<rtMarker> designPart, snapPart;
    check(&part, 1, designPart);
    rtCheckSnapshot small;
    rtCheckSnapshotTake(cv, rt, true, true, true, false, nets, part, true, small);
    rtCheckRules(small, rt, snapPart, 1, true, 1);
    EXPECT_EQ(fullOf(snapPart), fullOf(designPart));
    EXPECT_FALSE(designPart.empty());

    // Markers already in out stay where they are, even one equal to a new one.
    ASSERT_FALSE(one.empty());
    rtMarker old;
    old.type = 9;
    std::vector<rtMarker> out = {old, one.front()};
    check(nullptr, 8, out);
    ASSERT_EQ(out.size(), one.size() + 2);
    EXPECT_EQ(out[0].type, 9);
    EXPECT_EQ(fullOf({out[1]}), fullOf({one.front()}));
    EXPECT_EQ(fullOf(std::vector<rtMarker>(out.begin() + 2, out.end())), fullOf(one));
}

TEST_F(rtCheckRulesTest, magnifiedInstancePinsInEveryOrientation)
{
    cdb::cellView* cell = master("cell");
    port(cell, "A", m1, Rect(0, 0, 100, 40));
    port(cell, "A", m1, Rect(100, 0, 140, 200));
    cell->update(false);
    static const orient_t orients[8] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    std::vector<cdb::net*> nets;
    std::vector<cdb::inst*> insts;
    for (int k = 0; k < 8; ++k) {
        cdb::inst* i = place("cell", cdb::Point(2000 + 3000 * k, 5000), orients[k], 2.0);
        insts.push_back(i);
        nets.push_back(connect(("p" + std::to_string(k)).c_str(), i, "A")->getNet());
    }
    prepare();
    // Each net's wire lies on its own pin, as placed (magnified and turned).
    for (int k = 0; k < 8; ++k) {
        const cdb::transform xf = rtCheckOwn::placementOf(insts[size_t(k)]);
        const Rect pin = rtPlaceRect(Rect(0, 0, 100, 40), xf);
        rect(cv, Rect(pin.x1 + 10, pin.y1 + 10, pin.x2 - 10, pin.y2 - 10), m1, nets[size_t(k)]);
    }
    const Rect window(0, 0, 30000, 10000);
    for (const Rect* at : {static_cast<const Rect*>(nullptr), &window}) {
        std::vector<rtMarker> out;
        rtCheckRules(cv, rt, false, false, false, out, false, &nets, at, 1, false, true, 0);
        EXPECT_TRUE(out.empty()) << describeMarkers(out);
    }
    // The same pin in another placement is other metal: net p0's wire over
    // the third instance's second port shorts it (the marker names p0 alone,
    // as metal inside an instance names no net).
    const Rect other = rtPlaceRect(Rect(100, 0, 140, 200), rtCheckOwn::placementOf(insts[2]));
    rect(cv, other, m1, nets[0]);
    for (const Rect* at : {static_cast<const Rect*>(nullptr), &window}) {
        std::vector<rtMarker> out;
        rtCheckRules(cv, rt, false, false, false, out, false, &nets, at, 1, false, true, 0);
        EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const rtMarker& m) {
            return m.type == 3 && m.box == other && m.nets == std::vector<cdb::net*>{nets[0]};
        })) << describeMarkers(out);
    }
}

} // namespace

namespace {

TEST(rtCheckEach, everyIndexOnceAndFailuresReachTheCaller)
{
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        std::vector<std::atomic<int>> seen(500);
        rtCheckEach(seen.size(), threads, [&](size_t i) { ++seen[i]; });
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const std::atomic<int>& n) { return n == 1; }));

        // A failing item on a worker reaches the caller once every thread
        // has stopped, instead of ending the process.
        std::atomic<int> running{0}, after{0};
        try {
            rtCheckEach(500, threads, [&](size_t i) {
                ++running;
                if (i == 37)
                    throw std::runtime_error("item 37");
                --running;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 37");
            after = running.load();
        }
        EXPECT_EQ(after, 1) << "every other item had finished";
    }
}

} // namespace
