// Pin-clearing victims: the nets with committed routing near a net's failed
// pins, nearest first, those with pins of their own nearby first of all.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "db_Path.h"
#include "db_ViaInst.h"
#include "rtDetailRouter.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

// Largest pitch of the fixture's layers (M3).
constexpr int kVictimPitch = 400;

class rtDetailRouterPinVictims : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 40000, 40000), 4079, false);
        buildTech();
        router = std::make_unique<Router>(cv, rt, nullptr);
        router->m_nets.reserve(200);
    }

    size_t addNet()
    {
        const size_t k = router->m_nets.size();
        Router::NetState& ns = router->m_nets.emplace_back();
        ns.net = cv->dbCreateNet(("N" + std::to_string(k)).c_str());
        router->m_netIndex[ns.net] = k;
        return k;
    }

    // Commits one wire on router layer z from a to b for net k, with a via
    // up at b when via.
    void addWire(size_t k, int z, Point a, Point b, bool via = false)
    {
        Router::NetState& ns = router->m_nets[k];
        Router::Piece& p = ns.pieces.emplace_back();
        p.path.wires.push_back({z, {a, b}, 0, 0});
        if (via)
            p.path.vias.push_back({z, b, 0});
        router->commitPiece(ns, p);
    }

    void addPin(size_t k, Point at, int z = 0)
    {
        Router::Terminal& t = router->m_nets[k].terminals.emplace_back();
        t.point = at;
        t.layer = z;
    }

    void fail(size_t k, Point at, int z = 0)
    {
        Router::Terminal& t = router->m_nets[k].failedTerminals.emplace_back();
        t.point = at;
        t.layer = z;
    }

    std::vector<size_t> victims(size_t k, int factor, int most)
    {
        std::vector<size_t> out{99};
        router->findPinVictims(router->m_nets[k], factor, most, out);
        return out;
    }

    // The expected victims by a scan of every committed object: the
    // Manhattan distance to each path segment's rectangle or via box on the
    // pin's layer or the one above, nearest first, then the nets with a pin
    // of their own within the reach in both axes.
    std::vector<size_t> scanVictims(size_t k, int factor, int most)
    {
        const int64_t reach = int64_t(kVictimPitch) * (factor < 2 ? 1 : factor);
        const Router::NetState& f = router->m_nets[k];
        auto dist = [](Point p, int64_t x1, int64_t y1, int64_t x2, int64_t y2) {
            return std::max({x1 - p.x, p.x - x2, int64_t(0)}) + std::max({y1 - p.y, p.y - y2, int64_t(0)});
        };
        std::map<size_t, int64_t> best;
        for (const Router::Terminal& t : f.failedTerminals) {
            const short layer = rt.m_layers[size_t(t.layer)].m_num;
            const short above = size_t(t.layer) + 1 < rt.m_layers.size() ? rt.m_layers[size_t(t.layer) + 1].m_num : layer;
            for (size_t v = 0; v < router->m_nets.size(); ++v) {
                if (v == k)
                    continue;
                for (const Router::Piece& p : router->m_nets[v].pieces)
                    for (cdb::dbObj* o : p.objects) {
                        int64_t d = INT64_MAX;
                        if (o->objType() == 10) {
                            auto* via = static_cast<cdb::viaInst*>(o);
                            const short lo = via->getLowerLayer(), hi = via->getUpperLayer();
                            if (lo == layer || lo == above || hi == layer || hi == above) {
                                const Rect b = o->bBox();
                                d = dist(t.point, b.x1, b.y1, b.x2, b.y2);
                            }
                        } else if (o->layer() == layer || o->layer() == above) {
                            auto* path = static_cast<cdb::path*>(o);
                            for (unsigned s = 0; s + 1 < path->nPoints(); ++s)
                                d = std::min(d, dist(t.point, path->rectXLo(s), path->rectYLo(s), path->rectXHi(s),
                                                     path->rectYHi(s)));
                        }
                        if (d > reach)
                            continue;
                        auto [it, added] = best.emplace(v, d);
                        it->second = std::min(it->second, d);
                    }
            }
        }
        std::vector<std::pair<int64_t, size_t>> order;
        for (const auto& [v, d] : best)
            order.emplace_back(d, v);
        std::sort(order.begin(), order.end());
        std::vector<size_t> near, far;
        for (size_t i = 0; i < order.size() && int(i) < most; ++i) {
            const size_t v = order[i].second;
            bool pin = false;
            for (const Router::Terminal& own : router->m_nets[v].terminals)
                for (const Router::Terminal& t : f.failedTerminals)
                    pin = pin || (std::llabs(own.point.x - t.point.x) <= reach && std::llabs(own.point.y - t.point.y) <= reach);
            (pin ? near : far).push_back(v);
        }
        near.insert(near.end(), far.begin(), far.end());
        return near;
    }

    std::unique_ptr<Router> router;
};

} // namespace

// Random scenes against the scan: wires and vias of 40 nets around three
// failed pins, pins of their own scattered, for reach factors 0 to 4 and
// several victim counts.
TEST_F(rtDetailRouterPinVictims, againstAScan)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> pos(16000, 24000), len(0, 1500), lz(0, 2), coin(0, 3);
    const size_t failing = addNet();
    for (int k = 0; k < 3; ++k)
        fail(failing, Point(pos(rng), pos(rng)), k == 2 ? 2 : k);
    for (int n = 0; n < 40; ++n) {
        const size_t v = addNet();
        addPin(v, Point(pos(rng), pos(rng)));
        for (int w = coin(rng); w >= 0; --w) {
            const int z = lz(rng);
            const Point a(pos(rng), pos(rng));
            const Point b = z % 2 == 0 ? Point(a.x + len(rng), a.y) : Point(a.x, a.y + len(rng));
            addWire(v, z, a, b, z < 2 && coin(rng) == 0);
        }
    }
    // Routing of the failing net itself is never taken.
    addWire(failing, 0, router->m_nets[failing].failedTerminals[0].point,
            router->m_nets[failing].failedTerminals[0].point + Point(100, 0));
    size_t taken = 0;
    for (int factor = 0; factor <= 4; ++factor)
        for (int most : {0, 1, 3, 8, 50}) {
            const std::vector<size_t> got = victims(failing, factor, most);
            EXPECT_EQ(got, scanVictims(failing, factor, most)) << factor << " " << most;
            taken += got.size();
        }
    EXPECT_GT(taken, 50u);
}

// A wire exactly reach away (Manhattan, past a corner of the square) is
// taken, one unit further not; a via between the two layers below the pin's
// is not taken even over the pin; a net near two failed pins appears once;
// equal distances go by net index unless only one has a pin nearby; nets
// without committed objects, and a net without failed pins, give nothing.
TEST_F(rtDetailRouterPinVictims, reachAndOrder)
{
    const Point pin(20000, 20000);
    const size_t f = addNet();
    fail(f, pin, 0);
    // M1 width 60, ends extended by 30: the wire's rectangle corner sits at
    // (pin.x + 200, pin.y + 200) for the first net, one unit further for the
    // second.
    const size_t atReach = addNet(), beyond = addNet();
    addWire(atReach, 0, Point(pin.x + 230, pin.y + 230), Point(pin.x + 1000, pin.y + 230));
    addWire(beyond, 0, Point(pin.x + 231, pin.y + 230), Point(pin.x + 1000, pin.y + 230));
    EXPECT_EQ(victims(f, 1, 8), (std::vector<size_t>{atReach}));

    // A via from M1 to M2 right on an M3 pin is not taken (the search asks
    // M3 alone); on an M2 pin it is.
    const size_t via = addNet();
    const Point far(pin.x + 5000, pin.y);
    addWire(via, 0, far, far, true);
    fail(f, far, 2);
    EXPECT_EQ(victims(f, 1, 8), (std::vector<size_t>{atReach}));
    router->m_nets[f].failedTerminals[1].layer = 1;
    EXPECT_EQ(victims(f, 1, 8), (std::vector<size_t>{via, atReach}));

    // Two nets at the same distance: by index, unless the later one has a
    // pin near a failed pin. Objectless routing never counts.
    router->m_nets[f].failedTerminals.resize(1);
    const size_t same = addNet();
    addWire(same, 0, Point(pin.x + 230, pin.y + 230), Point(pin.x + 1000, pin.y + 230));
    EXPECT_EQ(victims(f, 1, 8), (std::vector<size_t>{atReach, same}));
    addPin(same, Point(pin.x - 400, pin.y + 400));
    EXPECT_EQ(victims(f, 1, 8), (std::vector<size_t>{same, atReach}));
    EXPECT_EQ(victims(f, 1, 1), (std::vector<size_t>{atReach}));
    EXPECT_EQ(victims(f, 1, 0), std::vector<size_t>{});
    for (Router::Piece& p : router->m_nets[same].pieces)
        p.objects.clear();
    EXPECT_EQ(victims(f, 1, 8), (std::vector<size_t>{atReach}));
    // Near two failed pins: once, at the smaller distance.
    fail(f, Point(pin.x + 500, pin.y + 230), 0);
    EXPECT_EQ(victims(f, 0, 8), (std::vector<size_t>{atReach, beyond}));
    EXPECT_EQ(victims(atReach, 3, 8), std::vector<size_t>{});
}
