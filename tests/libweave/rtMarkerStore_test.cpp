// The marker store: replacement by area and nets, its edge cases, random
// updates against a scan of every marker, huge boxes on fine bins, and the
// per-net marker lists.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "rtDetailRouter.h"
#include "rtTech.h"

using cdb::Rect;
using Router = rtDetailRouter;

namespace {

// Stand-in nets: the store compares net pointers and never reads a net.
cdb::net* fakeNet(int i)
{
    // The same index gives the same address on every call, so markers made apart can share a net.
    // An index must lie in 0 to 63.
    static char pool[64];
    return reinterpret_cast<cdb::net*>(&pool[i]);
}

rtMarker mk(int type, int layer, Rect box, std::vector<int> nets)
{
    rtMarker m;
    m.type = type;
    m.layer = layer;
    m.box = box;
    for (int n : nets)
        m.nets.push_back(fakeNet(n));
    return m;
}

Router::StoreUpdate upd(Rect box, std::vector<int> nets, std::vector<rtMarker> markers)
{
    Router::StoreUpdate u;
    u.box = box;
    for (int n : nets)
        u.nets.push_back(fakeNet(n));
    u.markers = std::move(markers);
    return u;
}

using StoreKey = std::tuple<int, int, int, int, int, int, std::vector<cdb::net*>>;

// Keeps the store's order and includes the nets, so a comparison also catches survivors in the
// wrong order or with the wrong nets.
std::vector<StoreKey> storeKeysOf(const std::vector<rtMarker>& v)
{
    std::vector<StoreKey> out;
    for (const rtMarker& m : v)
        out.emplace_back(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2, m.nets);
    return out;
}

// Strict on all sides, so a shared edge is no overlap: a box starting at x = 100 misses one ending
// there, as 100 < 100 fails.
bool overlaps(const Rect& a, const Rect& b) { return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2; }

// The replacement without bins: every update looks at every marker, and a
// new marker comes only when no alive marker has its key.
void scanReplace(std::vector<rtMarker>& store, std::vector<Router::StoreUpdate> updates)
{
    // Nets are no part of the key: a marker of the same type, layer and box counts as known even
    // when it names other nets.
    auto key = [](const rtMarker& m) { return std::make_tuple(m.type, m.layer, m.box.x1, m.box.y1, m.box.x2, m.box.y2); };
    // Dead markers are flagged, not erased, so the order holds; each push to the store needs one
    // here too.
    std::vector<uint8_t> alive(store.size(), 1);
    for (Router::StoreUpdate& u : updates) {
        for (size_t i = 0; i < store.size(); ++i) {
            if (!alive[i] || !overlaps(store[i].box, u.box))
                continue;
            // One shared net is enough to remove a marker; an update without nets removes nothing
            // but can still add.
            for (cdb::net* n : store[i].nets)
                if (std::find(u.nets.begin(), u.nets.end(), n) != u.nets.end()) {
                    alive[i] = 0;
                    break;
                }
        }
        for (rtMarker& m : u.markers) {
            bool known = false;
            // Removal is done by now, so a marker that just died does not block its key, while one
            // added earlier in this same update does.
            for (size_t i = 0; i < store.size(); ++i)
                known = known || (alive[i] && key(store[i]) == key(m));
            if (overlaps(m.box, u.box) && !known) {
                store.push_back(m);
                alive.push_back(1);
            }
        }
    }
    std::vector<rtMarker> out;
    for (size_t i = 0; i < store.size(); ++i)
        if (alive[i])
            out.push_back(store[i]);
    store = out;
}

TEST(rtMarkerStore, replacementCases)
{
    const Rect area(0, 0, 100, 100);
    struct Case {
        const char* what;
        std::vector<rtMarker> store;
        std::vector<Router::StoreUpdate> updates;
        std::vector<rtMarker> expect;
    };
    const rtMarker a = mk(3, 0, Rect(10, 10, 20, 20), {1, 2});
    const rtMarker b = mk(4, 1, Rect(30, 30, 40, 40), {2});
    const rtMarker outside = mk(0, 0, Rect(200, 200, 210, 210), {1});
    const rtMarker touching = mk(0, 0, Rect(100, 0, 110, 10), {1});
    const rtMarker negative = mk(1, 0, Rect(-15, -15, -5, -5), {1});
    // In the last case two stored markers share a key. The update of net 1 kills the first, but b
    // holds the key under net 2, so the marker offered for net 3 is dropped.
    std::vector<Case> cases = {
        {"a marker naming two nets dies when either is updated", {a, b}, {upd(area, {1}, {})}, {b}},
        {"markers of other nets and outside the box stay", {a, outside, touching}, {upd(area, {3}, {})},
         {a, outside, touching}},
        {"a marker only touching the box stays", {touching, a}, {upd(area, {1}, {})}, {touching}},
        {"a new marker with a surviving key adds nothing", {b},
         {upd(area, {1}, {mk(4, 1, Rect(30, 30, 40, 40), {1})})}, {b}},
        {"a new marker outside its box is dropped", {}, {upd(area, {1}, {outside, a})}, {a}},
        {"a new marker replaces the dead one with its key", {a}, {upd(area, {1}, {a})}, {a}},
        {"a second update removes what the first added", {b},
         {upd(area, {1}, {a}), upd(Rect(0, 0, 15, 15), {2}, {})}, {b}},
        {"negative coordinates bin by floor", {negative, a}, {upd(Rect(-20, -20, -10, -10), {1}, {})}, {a}},
        {"a key stays known while a stored marker with it lives", {mk(4, 1, Rect(30, 30, 40, 40), {1}), b},
         {upd(area, {1}, {mk(4, 1, Rect(30, 30, 40, 40), {3})})}, {b}},
    };
    // The bin size must not change the result, zero and negative sizes included. With 7, floor
    // puts -15 in bin -3, where truncation would give -2.
    for (int bin : {1, 0, -3, 7, 64}) {
        // Copied, as storeReplace empties the update list and the next bin size needs it again.
        for (Case c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", bin " + std::to_string(bin));
            std::vector<rtMarker> store = c.store;
            Router::storeReplace(store, c.updates, bin);
            EXPECT_TRUE(c.updates.empty());
            EXPECT_EQ(storeKeysOf(store), storeKeysOf(c.expect));
        }
    }
}

// A box spanning 10^12 one-unit bins and an update over as many: the bins
// are only an index, so both finish at once with the scan's answer.
TEST(rtMarkerStore, hugeBoxesOnFineBins)
{
    const int mm = 1000000;
    std::vector<rtMarker> store = {mk(0, 0, Rect(0, 0, mm, mm), {1}), mk(3, 0, Rect(5, 5, 6, 6), {2}),
                                   mk(4, 0, Rect(-mm, -mm, -mm + 1, -mm + 1), {1})};
    // The first update covers everything and removes the small net 2 marker. The second removes
    // the huge net 1 box, which overlaps 10 to 20, but not the one near -mm, and adds a type 3
    // marker of the huge size: two remain.
    std::vector<Router::StoreUpdate> updates = {upd(Rect(-2 * mm, -2 * mm, 2 * mm, 2 * mm), {2}, {}),
                                                upd(Rect(10, 10, 20, 20), {1}, {mk(3, 0, Rect(0, 0, mm, mm), {1, 3})})};
    std::vector<rtMarker> expect = store;
    // The scan takes its updates by value and must run first, since storeReplace empties the list.
    scanReplace(expect, updates);
    Router::storeReplace(store, updates, 1);
    EXPECT_EQ(storeKeysOf(store), storeKeysOf(expect));
    ASSERT_EQ(store.size(), 2u);
}

TEST(rtMarkerStore, randomUpdatesMatchScan)
{
    std::mt19937 rng(51);
    auto uni = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto box = [&](int span) {
        const int x = uni(-300, 300), y = uni(-300, 300);
        return Rect(x, y, x + uni(0, span), y + uni(0, span));
    };
    auto marker = [&] {
        // Both draws may give the same net, so some markers name one net twice.
        std::vector<int> nets{uni(0, 5)};
        if (uni(0, 1))
            nets.push_back(uni(0, 5));
        return mk(uni(0, 4), uni(0, 1), box(uni(0, 3) ? 40 : 800), nets);
    };
    for (int round = 0; round < 60; ++round) {
        std::vector<rtMarker> store;
        for (int i = uni(0, 80); i > 0; --i) {
            store.push_back(marker());
            // Now and then a second stored marker with the same key.
            if (uni(0, 5) == 0) {
                // The twin gets its own net, so one of the two can die while the other keeps the
                // key known.
                rtMarker twin = store[size_t(uni(0, int(store.size()) - 1))];
                twin.nets = {fakeNet(uni(0, 5))};
                store.push_back(twin);
            }
        }
        std::vector<Router::StoreUpdate> updates;
        for (int i = uni(1, 8); i > 0; --i) {
            std::vector<int> nets;
            for (int n = uni(0, 3); n > 0; --n)
                nets.push_back(uni(0, 5));
            std::vector<rtMarker> found;
            // About a quarter copy a stored marker to make keys collide. An empty store has none
            // to pick, and uni(0, -1) would be an invalid range.
            for (int n = uni(0, 10); n > 0; --n)
                found.push_back(uni(0, 3) ? marker() : store.empty() ? marker() : store[size_t(uni(0, int(store.size()) - 1))]);
            updates.push_back(upd(box(uni(0, 1) ? 200 : 1000), nets, found));
        }
        // The bin sizes take turns, from one unit up to 3000, which is wider than any box drawn
        // here.
        const int bin = std::vector<int>{1, 5, 50, 3000}[size_t(round % 4)];
        std::vector<rtMarker> expect = store;
        scanReplace(expect, updates);
        Router::storeReplace(store, updates, bin);
        ASSERT_EQ(storeKeysOf(store), storeKeysOf(expect)) << "round " << round;
    }
}

TEST(rtMarkerStore, indexCountsAndNetLists)
{
    rtTech tech;
    rtRouteDB routeDb;
    Router r(nullptr, tech, &routeDb);
    r.m_nets.resize(2);
    r.m_nets[0].net = fakeNet(1);
    r.m_nets[1].net = fakeNet(2);
    // Leftover ids that indexMarkers must clear, not append to.
    r.m_nets[1].markerIds = {7, 8};
    r.m_netIndex = {{fakeNet(1), 0}, {fakeNet(2), 1}};
    r.m_markers = {mk(0, 0, Rect(0, 0, 1, 1), {1}), mk(3, 0, Rect(0, 0, 1, 1), {1, 2}),
                   mk(4, 0, Rect(0, 0, 1, 1), {2, 2}), mk(1, 1, Rect(0, 0, 1, 1), {9}),
                   mk(7, 0, Rect(0, 0, 1, 1), {1})};
    r.indexMarkers();
    EXPECT_EQ(r.m_stats.markerTotal, 5);
    // The types are 0, 3, 4, 1 and 7: four of them fill their slots, slot 2 stays 0, and 7 lies
    // past the five slots, so it counts only in the total.
    const std::vector<int> kinds(std::begin(r.m_stats.markersByKind), std::end(r.m_stats.markersByKind));
    EXPECT_EQ(kinds, (std::vector<int>{1, 1, 0, 1, 1}));
    EXPECT_EQ(r.m_nets[0].markerIds, (std::vector<size_t>{0, 1, 4}));
    // Marker 2 names net 2 twice and is listed twice. Marker 3 names a net that m_netIndex lacks,
    // so it is in neither list.
    EXPECT_EQ(r.m_nets[1].markerIds, (std::vector<size_t>{1, 2, 2}));
}

} // namespace
