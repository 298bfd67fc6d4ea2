// Search-and-repair clip records: the metal of design
// objects (via instances turned by their orientation) and objects cut at a
// clip box, closed and half open.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "db_HSeg.h"
#include "db_VSeg.h"
#include "rtDetailRouter.h"
#include "rtNetGeometry.h"
#include "rtTrClip.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Seg = rtTrGrid::Seg;
using Metal = std::vector<std::pair<int, Rect>>;

Seg segOf(int z, int x1, int y1, int x2, int y2, int hw, int be, int ee)
{
    Seg s;
    s.z = z;
    s.x1 = x1;
    s.y1 = y1;
    s.x2 = x2;
    s.y2 = y2;
    s.halfWidth = hw;
    s.beginExt = be;
    s.endExt = ee;
    return s;
}

using SegKey = std::vector<int>;
std::vector<SegKey> segKeysOf(const std::vector<Seg>& v)
{
    std::vector<SegKey> out;
    for (const Seg& s : v)
        out.push_back({s.z, s.x1, s.y1, s.x2, s.y2, s.halfWidth, s.beginExt, s.endExt});
    return out;
}

class rtTrClipObjects : public rtRoutedDesignFixture {};

} // namespace

// A via instance's pads are placed as the design's own object rectangles
// place them, in every orientation; other objects give their shape on their
// own routing layer, or nothing off the routing layers.
TEST_F(rtTrClipObjects, objMetal)
{
    cdb::net* n = cv->dbCreateNet("a");
    cdb::dbObj* r1 = rect(cv, Rect(0, 0, 100, 50), m2, n);
    cdb::dbObj* onCut = rect(cv, Rect(0, 0, 40, 40), v1, n);
    cdb::dbObj* w = wire(cv, Point(0, 0), Point(1000, 0), m1, 60, n);
    buildTech();

    Metal out{{7, Rect(1, 1, 2, 2)}};
    objMetal(r1, rt, out);
    EXPECT_EQ(out, (Metal{{1, Rect(0, 0, 100, 50)}}));
    objMetal(w, rt, out);
    EXPECT_EQ(out, (Metal{{0, Rect(0, -30, 1000, 30)}}));
    objMetal(onCut, rt, out);
    EXPECT_TRUE(out.empty());
    objMetal(nullptr, rt, out);
    EXPECT_TRUE(out.empty());

    const orient_t orients[8] = {R0, R90, R180, R270, MX, MXR90, MY, MYR90};
    const Point at(4000, 1000);
    std::vector<Rect> rects;
    for (orient_t o : orients) {
        cdb::viaInst* vi = via(cv, "VA", at, o, n);
        objMetal(vi, rt, out);
        Metal want;
        for (int z = 0; z < 3; ++z) {
            objRects(vi, cdb::transform(), rt, z, rects);
            for (const Rect& r : rects)
                want.emplace_back(z, r);
        }
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out, want) << "orientation " << int(o);
    }
    // A quarter turn puts the wide M1 pad upright.
    objMetal(via(cv, "VA", at, R90, n), rt, out);
    EXPECT_EQ(out, (Metal{{0, Rect(3970, 950, 4030, 1050)}, {1, Rect(3950, 970, 4050, 1030)}}));
}

// Wires are cut into their pieces outside and inside the box, with the
// layer's half width as the extension at a cut; rectangles and vias reach
// in by one point, which half-open boxes leave out on the right and top.
TEST_F(rtTrClipObjects, cutObject)
{
    cdb::net* n = cv->dbCreateNet("a");
    cdb::dbObj* across = wire(cv, Point(0, 0), Point(2000, 0), m1, 60, n);
    cdb::dbObj* away = wire(cv, Point(0, 3000), Point(2000, 3000), m1, 60, n);
    cdb::dbObj* up = wire(cv, Point(1000, -800), Point(1000, 200), m2, 71, n);
    Point slant[3] = {Point(600, 100), Point(900, 400), Point(900, 900)};
    cdb::path* diag = cv->dbCreatePath(slant, 3, m1, 60, PATH_FLUSH, 0, 0);
    diag->setNet(n, false);
    cdb::HSeg* hs = cv->dbCreateHSeg(100, 400, 1300, 400, m1, n, 61, PATH_FLUSH, true, 0, 0);
    cdb::dbObj* pad = rect(cv, Rect(1400, 400, 1600, 600), m1, n);
    cdb::dbObj* onCut = rect(cv, Rect(600, 100, 700, 200), v1, n);
    cdb::viaInst* onRight = via(cv, "VA", Point(1500, 0), R0, n);
    cdb::viaInst* onLeft = via(cv, "VA", Point(500, 0), R0, n);
    buildTech();

    const Rect box(500, -500, 1500, 500);
    std::vector<Seg> out{segOf(9, 1, 1, 1, 1, 1, 1, 1)}, in{segOf(9, 1, 1, 1, 1, 1, 1, 1)};

    EXPECT_TRUE(cutObject(cv, across, rt, box, out, &in, false));
    EXPECT_EQ(segKeysOf(out), segKeysOf({segOf(0, 0, 0, 500, 0, 30, 0, 30), segOf(0, 1500, 0, 2000, 0, 30, 30, 0)}));
    EXPECT_EQ(segKeysOf(in), segKeysOf({segOf(0, 500, 0, 1500, 0, 30, 30, 30)}));

    EXPECT_FALSE(cutObject(cv, away, rt, box, out, &in, false));
    EXPECT_EQ(segKeysOf(out), segKeysOf({segOf(0, 0, 3000, 2000, 3000, 30, 0, 0)}));
    EXPECT_TRUE(in.empty());

    // An odd width keeps its half width; the cut end gets M2's half width.
    EXPECT_TRUE(cutObject(cv, up, rt, box, out, nullptr, false));
    EXPECT_EQ(segKeysOf(out), segKeysOf({segOf(1, 1000, -800, 1000, -500, 35, 0, 35)}));

    EXPECT_FALSE(cutObject(cv, diag, rt, box, out, &in, false));
    EXPECT_TRUE(out.empty() && in.empty());

    // A routed segment's centre line ends half its height inside its box.
    EXPECT_TRUE(cutObject(cv, hs, rt, box, out, &in, false));
    const Rect hb = hs->bBox();
    const int h = (hb.y2 - hb.y1) / 2, hy = (hb.y1 + hb.y2) / 2, hx1 = hb.x1 + h, hx2 = hb.x2 - h;
    ASSERT_LT(hx1, 500);
    ASSERT_GT(hx2, 500);
    EXPECT_EQ(segKeysOf(out), segKeysOf({segOf(0, hx1, hy, 500, hy, h, h, 30)}));
    EXPECT_EQ(segKeysOf(in), segKeysOf({segOf(0, 500, hy, hx2, hy, h, 30, h)}));

    // The pad's reference point is its centre (1500, 500): the box's corner.
    EXPECT_TRUE(cutObject(cv, pad, rt, box, out, &in, false));
    EXPECT_FALSE(cutObject(cv, pad, rt, box, out, &in, true));
    EXPECT_TRUE(cutObject(cv, onRight, rt, box, out, &in, false));
    EXPECT_FALSE(cutObject(cv, onRight, rt, box, out, &in, true));
    EXPECT_TRUE(cutObject(cv, onLeft, rt, box, out, &in, true));
    EXPECT_FALSE(cutObject(cv, onCut, rt, box, out, &in, false));
    EXPECT_FALSE(cutObject(cv, nullptr, rt, box, out, &in, false));
}

TEST(rtTrClipLayers, layerListStartsWithViaInstances)
{
    rtTech tech;
    tech.m_layers.resize(2);
    tech.m_layers[0].m_num = 31;
    tech.m_layers[1].m_num = 33;
    EXPECT_EQ(trLayerList(tech), (std::vector<short>{cdb::viaInst::viaInstLayer, 31, 33}));
}
