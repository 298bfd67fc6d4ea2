// The pin index of a large net against a plain scan of its pins: random
// instances in every orientation with ports on several layers, unresolved
// pins, the net's own pins and a long stripe, random boxes (inverted and
// empty ones too), and many threads asking at once on a fresh index.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rtCheckSnapshot.h"
#include "rtNetPinIndex.h"
#include "rtRectPredicates.h"
#include "rtUtils.h"
#include "rt_pinaccessdesign.h"

using cdb::Rect;

namespace {

// The scan as the checks first had it, written out here so that the index
// is held to it rather than to itself.
std::vector<Rect> referencePins(const rtTech& tech, const cdb::net* net, int layer, const Rect& box)
{
    std::vector<Rect> out;
    auto solid = [](const Rect& r) { return r.x1 < r.x2 && r.y1 < r.y2; };
    auto ports = [&](const cdb::pin* p, auto&& f) {
        if (!p || !p->ports())
            return;
        for (const cdb::shape* s : *p->ports())
            if (s && tech.layerIndex(s->layer()) == layer)
                f(s->bBox());
    };
    if (net->instPins())
        for (const cdb::instPin* ip : *net->instPins()) {
            if (!(ip && ip->isResolved() && ip->getInst() && ip->masterPin() && ip->masterPin()->ports()))
                continue;
            const cdb::transform placed = ip->getInst()->placement();
            const cdb::transform xf = placed.identity ? cdb::transform() : cdb::transform().compose(placed);
            ports(ip->masterPin(), [&](const Rect& r) {
                const Rect p = rtPlaceRect(r, xf);
                if (solid(p) && rtOverlapsOpen(p, box))
                    out.push_back(p);
            });
        }
    if (net->pins())
        for (const cdb::pin* p : *net->pins())
            ports(p, [&](const Rect& r) {
                if (solid(r) && rtOverlapsOpen(r, box))
                    out.push_back(r);
            });
    return out;
}

class rtNetPinIndexTest : public rtPinAccessDesign {
protected:
    // A net "BIG" with `count` instance pins on random instances of three
    // masters, every tenth pin naming a pin the master lacks, and pins of
    // its own, one of them a stripe across the die.
    cdb::net* bigNet(unsigned seed, int count)
    {
        std::mt19937 rng(seed);
        const char* names[] = {"CA", "CB", "CC"};
        const short layers[] = {m1, m2, m3, pin1};
        for (const char* name : names) {
            cdb::cellView* cell = master(name);
            for (int k = 0; k < 4 + int(rng() % 4); ++k) {
                const int x = int(rng() % 2000) - 500, y = int(rng() % 1200) - 300;
                port(cell, "A", layers[rng() % 4], Rect(x, y, x + 40 + int(rng() % 400), y + 40 + int(rng() % 300)));
            }
            // An empty port box, which no check sees.
            port(cell, "A", m1, Rect(10, 10, 10, 50));
            cell->update(false);
        }
        const orient_t orients[] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
        for (int k = 0; k < count; ++k) {
            cdb::inst* in = place(names[rng() % 3], cdb::Point(int(rng() % 38000), int(rng() % 38000)),
                                  orients[rng() % 8], k % 97 == 0 ? 2.0 : 1.0);
            connect("BIG", in, k % 10 == 9 ? "NOPE" : "A");
        }
        cdb::net* net = cv->dbFindNetByName("BIG");
        for (int k = 0; k < 20; ++k) {
            const int x = int(rng() % 38000), y = int(rng() % 38000);
            port(cv, "BIG", layers[rng() % 4], Rect(x, y, x + 100, y + 300));
        }
        port(cv, "BIG", m1, Rect(0, 19000, 39000, 19100));
        prepare();
        return net;
    }

    static std::vector<Rect> randomBoxes(unsigned seed, int count)
    {
        std::mt19937 rng(seed);
        std::vector<Rect> boxes = {Rect(-100000, -100000, 100000, 100000), Rect(5000, 5000, 5000, 5000),
                                   Rect(60000, 60000, 61000, 61000), Rect(20000, 20000, 10000, 10000)};
        for (int k = 0; k < count; ++k) {
            const int x = int(rng() % 42000) - 1000, y = int(rng() % 42000) - 1000;
            const int w = int(rng() % (k % 5 == 0 ? 12000 : 1500)), h = int(rng() % (k % 7 == 0 ? 12000 : 1500));
            boxes.push_back(k % 13 == 0 ? Rect(x + w, y + h, x, y) : Rect(x, y, x + w, y + h));
        }
        return boxes;
    }

    // Boxes of the index that differ from the reference scan, over every
    // layer and every box.
    int mismatches(const rtNetPinIndex& index, const cdb::net* net, const std::vector<Rect>& boxes, size_t* hits)
    {
        int wrong = 0;
        for (const Rect& box : boxes)
            for (int z = -1; z <= int(rt.m_layers.size()); ++z) {
                const std::vector<Rect> want = referencePins(rt, net, z, box);
                std::vector<Rect> got;
                index.netPins(rt, net, z, box, got);
                wrong += got != want;
                if (hits)
                    *hits += want.size();
            }
        return wrong;
    }

    // Boxes on and next to a lattice of the given step: equal to a cell,
    // touching it along an edge or at a corner only, one unit into it, and
    // spanning several.
    static std::vector<Rect> latticeBoxes(int step, int cells)
    {
        std::vector<Rect> boxes;
        for (int i = -1; i <= cells; i += 3)
            for (int j = -1; j <= cells; j += 4) {
                const int x = i * step, y = j * step;
                boxes.push_back(Rect(x, y, x + step, y + step));
                boxes.push_back(Rect(x + step, y, x + 2 * step, y + step));
                boxes.push_back(Rect(x - step, y - step, x, y));
                boxes.push_back(Rect(x + step - 1, y + step - 1, x + step + 1, y + step + 1));
                boxes.push_back(Rect(x, y, x + 5 * step, y + 1));
            }
        return boxes;
    }
};

TEST_F(rtNetPinIndexTest, indexGivesTheScansBoxesInTheScansOrder)
{
    cdb::net* net = bigNet(7, 3000);
    ASSERT_NE(net, nullptr);
    const rtNetPinIndex index;
    size_t hits = 0, multi = 0;
    for (const Rect& box : randomBoxes(11, 400))
        for (int z = -1; z <= int(rt.m_layers.size()); ++z) {
            const std::vector<Rect> want = referencePins(rt, net, z, box);
            std::vector<Rect> got = {Rect(1, 2, 3, 4)}; // appended to, never replaced
            index.netPins(rt, net, z, box, got);
            ASSERT_EQ(got.front(), Rect(1, 2, 3, 4));
            got.erase(got.begin());
            ASSERT_EQ(got, want) << "layer " << z << " box " << box.x1 << "," << box.y1 << " " << box.x2 << ","
                                 << box.y2;
            // checkNetPins answers the same with and without the index.
            std::vector<Rect> plain, viaIndex;
            checkNetPins(rt, net, z, box, plain);
            checkNetPins(rt, net, z, box, viaIndex, &index);
            ASSERT_EQ(plain, want);
            ASSERT_EQ(viaIndex, want);
            hits += want.size();
            multi += want.size() > 1;
        }
    // The boxes reach many pins, often several at once, so that order and
    // completeness are both put to the test.
    EXPECT_GT(hits, 5000u);
    EXPECT_GT(multi, 300u);
}

TEST_F(rtNetPinIndexTest, threadsBuildingTogetherAllSeeTheScan)
{
    cdb::net* net = bigNet(3, 1500);
    const std::vector<Rect> boxes = randomBoxes(5, 150);
    std::vector<std::vector<Rect>> want;
    for (const Rect& box : boxes)
        want.push_back(referencePins(rt, net, 0, box));
    for (int round = 0; round < 3; ++round) {
        rtNetPinIndex index;
        std::vector<int> wrong(6, 0);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < wrong.size(); ++t)
            threads.emplace_back([&, t] {
                for (size_t k = 0; k < boxes.size(); ++k) {
                    std::vector<Rect> got;
                    index.netPins(rt, net, 0, boxes[(k + t * 17) % boxes.size()], got);
                    wrong[t] += got != want[(k + t * 17) % boxes.size()];
                }
            });
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(wrong, std::vector<int>(6, 0));
        // Cleared, the index answers again from the design as it now is.
        index.clear();
        std::vector<Rect> got;
        index.netPins(rt, net, 0, boxes[0], got);
        EXPECT_EQ(got, want[0]);
    }
}

} // namespace

namespace {

// Hostile nets, each against the scan: pins that abut on a lattice whose
// step is the index's own bin size or near it, so that boxes end exactly on
// bin edges; pins over the whole die among small ones; pins stacked on one
// spot (a bounding box of one pin); a net of many pins of which none has a
// port; and nets with too few pins to be filed.
TEST_F(rtNetPinIndexTest, hostileNetsAnswerAsTheScan)
{
    cdb::cellView* tile = master("T");
    port(tile, "A", m1, Rect(0, 0, 100, 100));
    tile->update(false);
    cdb::cellView* huge = master("H");
    port(huge, "A", m2, Rect(-60000, -60000, 60000, 60000));
    port(huge, "A", m1, Rect(0, 0, 30, 30));
    huge->update(false);
    for (int i = 0; i < 30; ++i)
        for (int j = 0; j < 30; ++j)
            connect("LATTICE", place("T", cdb::Point(i * 100, j * 100)), "A");
    for (int k = 0; k < 200; ++k)
        connect("HUGE", place(k % 40 == 0 ? "H" : "T", cdb::Point((k * 137) % 30000, (k * 311) % 30000)), "A");
    for (int k = 0; k < 100; ++k)
        connect("STACK", place("T", cdb::Point(500, 700), k % 2 ? MY : R0), "A");
    for (int k = 0; k < 100; ++k)
        connect("NOPORT", place("T", cdb::Point(k * 100, 0)), "NOPE");
    for (int k = 0; k < int(rtNetPinIndex::kMinPins) - 1; ++k)
        connect("SMALL", place("T", cdb::Point(k * 100, 2000)), "A");
    cv->dbCreateNet("EMPTY");
    prepare();

    // The lattice net's bins are 101 wide (3,000 over 30 columns, plus one).
    std::vector<Rect> boxes = latticeBoxes(100, 30);
    for (const Rect& r : latticeBoxes(101, 30))
        boxes.push_back(r);
    const std::vector<Rect> wide = randomBoxes(21, 100);
    boxes.insert(boxes.end(), wide.begin(), wide.end());
    const rtNetPinIndex index;
    for (const char* name : {"LATTICE", "HUGE", "STACK", "NOPORT", "SMALL", "EMPTY"}) {
        const cdb::net* net = cv->dbFindNetByName(name);
        ASSERT_NE(net, nullptr) << name;
        size_t hits = 0;
        EXPECT_EQ(mismatches(index, net, boxes, &hits), 0) << name;
        // The nets with pins are met by the boxes many times over.
        if (std::string(name) != "NOPORT" && std::string(name) != "EMPTY") {
            EXPECT_GT(hits, 100u) << name;
        }
    }
    // Asked for no net, the index gives nothing.
    std::vector<Rect> none;
    index.netPins(rt, nullptr, 0, boxes[0], none);
    EXPECT_TRUE(none.empty());
}

// A net that gains or loses pins after it was filed is answered as the
// design now is, not as the index last saw it.
TEST_F(rtNetPinIndexTest, netThatChangesAfterFilingAnswersAsItIsNow)
{
    cdb::cellView* tile = master("T");
    port(tile, "A", m1, Rect(0, 0, 100, 100));
    tile->update(false);
    std::vector<cdb::instPin*> pins;
    for (int k = 0; k < 100; ++k)
        pins.push_back(connect("GROWS", place("T", cdb::Point(k * 200, 0)), "A"));
    prepare();
    cdb::net* net = cv->dbFindNetByName("GROWS");
    const std::vector<Rect> boxes = latticeBoxes(200, 120);
    const rtNetPinIndex index;
    EXPECT_EQ(mismatches(index, net, boxes, nullptr), 0);
    // New pins where the filed net had none.
    for (int k = 0; k < 20; ++k)
        connect("GROWS", place("T", cdb::Point(k * 200, 1000)), "A");
    size_t hits = 0;
    EXPECT_EQ(mismatches(index, net, boxes, &hits), 0);
    EXPECT_GT(hits, 0u);
    // And fewer pins than were filed.
    for (int k = 0; k < 30; ++k)
        ASSERT_TRUE(net->dbDeleteInstPin(pins[size_t(k)]));
    EXPECT_EQ(mismatches(index, net, boxes, nullptr), 0);
}

} // namespace
