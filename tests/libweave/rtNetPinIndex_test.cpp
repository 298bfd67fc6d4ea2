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
