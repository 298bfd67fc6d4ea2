// Connectivity from metal: touching groups, the cut-end groups of a net in a
// zone and failed pins by metal, each against an all-pairs union-find.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rtSplitPath.h"
#include "rtTouchParts.h"
#include "rt_clipnets.h"
#include "rt_gridtech.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;
using GroupMetal = rtGridShapes::Metal;
using GroupCuts = std::vector<std::pair<int, Rect>>;

// Union-find over the indices 0 to n - 1, each starting as its own root. find shortens the path as
// it returns, and join does not balance by size, which is enough for the small sets built here.
struct BruteSets {
    std::vector<int> p;
    explicit BruteSets(size_t n) : p(n) { std::iota(p.begin(), p.end(), 0); }
    int find(int a) { return p[size_t(a)] == a ? a : p[size_t(a)] = find(p[size_t(a)]); }
    void join(int a, int b) { p[size_t(find(a))] = find(b); }
};

// Bounds are inclusive, so boxes sharing only an edge or a corner touch: 0..10 and 10..20 on one
// axis count as meeting.
bool groupTouches(const Rect& a, const Rect& b)
{
    return a.x1 <= b.x2 && b.x1 <= a.x2 && a.y1 <= b.y2 && b.y1 <= a.y2;
}
// Strict bounds, unlike groupTouches: a cut that merely abuts a metal box does not connect to it,
// and neither does one meeting a box of zero width on that box's own line.
bool groupOverlaps(const Rect& a, const Rect& b)
{
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}
bool groupHolds(const Rect& r, int x, int y)
{
    return r.x1 <= x && x <= r.x2 && r.y1 <= y && y <= r.y2;
}

// All pairs: one layer touching, cuts overlapping, equal keys.
void groupBruteJoin(BruteSets& u, const std::vector<GroupMetal>& m, const GroupCuts& cuts, const std::vector<int>* keys)
{
    // Runs over ordered pairs including i == j. The repeats cost time but cannot change the
    // partition.
    for (size_t i = 0; i < m.size(); ++i)
        for (size_t j = 0; j < m.size(); ++j) {
            if (m[i].layer == m[j].layer && groupTouches(m[i].box, m[j].box))
                u.join(int(i), int(j));
            // A negative key means no key, so two elements with -1 are not joined by it. Equal
            // keys of 0 or more join across layers and at any distance.
            if (keys && (*keys)[i] >= 0 && (*keys)[i] == (*keys)[j])
                u.join(int(i), int(j));
        }
    for (const auto& [layer, r] : cuts) {
        std::vector<int> on;
        // A cut of layer L connects metal on L and L + 1, so every box it overlaps on either layer
        // goes into one group, even if the boxes do not touch each other. When none overlap, the
        // loop below does not run and front() is not called on an empty vector.
        for (size_t k = 0; k < m.size(); ++k)
            if ((m[k].layer == layer || m[k].layer == layer + 1) && groupOverlaps(m[k].box, r))
                on.push_back(int(k));
        for (int k : on)
            u.join(k, on.front());
    }
}

// Whether two labelings make the same partition of the first n elements.
::testing::AssertionResult groupSamePartition(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " " << b.size();
    // Only the equalities between labels matter, not their values: {0, 0, 2} and {5, 5, 1} are the
    // same partition.
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < a.size(); ++j)
            if ((a[i] == a[j]) != (b[i] == b[j]))
                return ::testing::AssertionFailure() << "elements " << i << " and " << j;
    return ::testing::AssertionSuccess();
}

// A random net of Manhattan pieces over 0..3000 with terminals on them or
// near them, some pieces linked.
Router::NetState groupRandomNet(std::mt19937& rng, int pieces, int terminals)
{
    // Coordinates are multiples of 100, so points of different pieces and terminals often
    // coincide. A coin of 0 comes up one time in four.
    std::uniform_int_distribution<int> coord(0, 30), layer(0, 2), step(0, 9), coin(0, 3);
    Router::NetState ns;
    for (int t = 0; t < terminals; ++t) {
        Router::Terminal term{cdb::Point(coord(rng) * 100, coord(rng) * 100), layer(rng), {}, t, -1};
        if (coin(rng) == 0)
            term.access.push_back({coord(rng) * 100, coord(rng) * 100, layer(rng)});
        ns.terminals.push_back(term);
    }
    for (int k = 0; k < pieces; ++k) {
        std::vector<rtPoint3> pts;
        // About a quarter of the pieces start on a terminal's point and layer, which gives pins
        // that are reached by metal as well as pins that are not.
        if (coin(rng) == 0 && terminals > 0) {
            const Router::Terminal& t = ns.terminals[size_t(std::uniform_int_distribution<int>(0, terminals - 1)(rng))];
            pts.push_back({t.point.x, t.point.y, t.layer});
        } else {
            pts.push_back({coord(rng) * 100, coord(rng) * 100, layer(rng)});
        }
        rtRandomWalk(rng, 30, 100, 1 + step(rng), pts);
        // The ranges include unusable values on purpose for the checks below: -1 and -2 mean no
        // link, and a piece link equal to pieces is one past the last index. With no terminals the
        // pin range shrinks to -1 alone.
        std::uniform_int_distribution<int> pin(-1, terminals - 1), other(-2, pieces);
        ns.pieces.push_back(rtPieceThrough(pts, {coin(rng) ? -1 : pin(rng), coin(rng) ? -1 : pin(rng),
                                             coin(rng) ? -1 : other(rng), coin(rng) ? -1 : other(rng)}));
    }
    return ns;
}

} // namespace

TEST(rtDetailRouterCutGroups, touchPartsAgainstAllPairs)
{
    std::mt19937 rng(21);
    // A length of 0 gives boxes that are lines or points, which can still touch others under the
    // inclusive test. The key range includes -1, the value that joins nothing.
    std::uniform_int_distribution<int> pos(0, 40), len(0, 8), layer(0, 2), key(-1, 5);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<GroupMetal> metal;
        std::vector<int> keys;
        // Sizes cycle through 1 to 40, and n / 4 below gives no cuts at all for n under 4.
        const int n = 1 + trial % 40;
        for (int k = 0; k < n; ++k) {
            const int x = pos(rng), y = pos(rng);
            metal.push_back(GroupMetal{layer(rng), Rect(x, y, x + len(rng), y + len(rng)), 0, 0});
            keys.push_back(key(rng));
        }
        GroupCuts cuts;
        for (int k = 0; k < n / 4; ++k) {
            const int x = pos(rng), y = pos(rng);
            // The remainder turns layers 0, 1, 2 into 0, 1, 0, so a cut's upper layer is at most 2
            // and metal can exist on both of its sides.
            cuts.emplace_back(layer(rng) % 2, Rect(x, y, x + 2, y + 2));
        }
        for (const std::vector<int>* withKeys : std::vector<const std::vector<int>*>{nullptr, &keys}) {
            std::vector<int> got;
            touchParts(metal, cuts, withKeys, got);
            BruteSets u(metal.size());
            groupBruteJoin(u, metal, cuts, withKeys);
            std::vector<int> want(metal.size());
            for (size_t k = 0; k < metal.size(); ++k) {
                // Labels from touchParts are used as indices into its own result, so a label must
                // name an element that carries that same label. The partition comparison alone
                // would accept arbitrary numbers.
                want[k] = u.find(int(k));
                // Roots are members of their own group.
                EXPECT_EQ(got[size_t(got[k])], got[k]);
            }
            ASSERT_TRUE(groupSamePartition(got, want)) << "trial " << trial;
        }
    }
}

// Groups of cut ends and pins that the routing before the cut joined inside
// the zone, against an all-pairs walk over the clamped metal.
TEST(rtDetailRouterCutGroups, groupsAgainstAllPairs)
{
    rtGridTech t{4000};
    Router router(nullptr, t.tech, nullptr);
    std::mt19937 rng(8);
    const Rect zone(800, 800, 2200, 2200);
    int groupsSeen = 0, pinMembers = 0;
    for (int trial = 0; trial < 150; ++trial) {
        Router::NetState before = groupRandomNet(rng, 8, 5);
        // splitNet changes the net it is given, so it works on a copy; the grouping needs the
        // routing as it was before the cut as well as the terminals after it.
        Router::NetState after = before;
        std::vector<Router::Junction> ends;
        std::unordered_set<const cdb::dbObj*> cut;
        // These variables outlive the call, and cut is local to this trial. They are set only
        // around splitNet and reset at once, or t_Cut would keep pointing at a destroyed set.
        t_ClipJob = true;
        t_Cut = &cut;
        router.splitNet(after, zone, ends, true);
        t_ClipJob = false;
        t_Cut = nullptr;
        std::vector<std::vector<int>> got;
        router.trGroupsOf(before, after, ends, zone, got);

        // The clamped metal and cuts, the pieces' last rectangles.
        std::vector<GroupMetal> metal;
        GroupCuts cuts;
        // Stays -1 for a piece that yields no metal, and the link test below checks for that
        // before using it as an index.
        std::vector<int> last(before.pieces.size(), -1);
        for (size_t p = 0; p < before.pieces.size(); ++p) {
            rtGridShapes s;
            rtPathShapes(t.tech, before.pieces[p].path, nullptr, s);
            for (GroupMetal m : s.metal) {
                // The min and max at the end keep the box ordered when it lies outside the zone.
                // It then spans the gap up to the zone edge instead of vanishing: 100..500 against
                // 800..2200 gives p0 = 800 and p1 = 500, hence 500..800.
                auto clampAxis = [](int lo, int hi, int blo, int bhi, int& a, int& b) {
                    const int p0 = std::max(lo, blo), p1 = std::min(hi, bhi);
                    a = std::min(p0, p1);
                    b = std::max(p0, p1);
                };
                Rect r;
                clampAxis(m.box.x1, m.box.x2, zone.x1, zone.x2, r.x1, r.x2);
                clampAxis(m.box.y1, m.box.y2, zone.y1, zone.y2, r.y1, r.y2);
                m.box = r;
                last[p] = int(metal.size());
                metal.push_back(m);
            }
            cuts.insert(cuts.end(), s.cuts.begin(), s.cuts.end());
        }
        const size_t M = metal.size(), T = after.terminals.size();
        // Elements 0 to M - 1 are metal boxes and M + tt is terminal tt, so both kinds share one
        // union-find.
        BruteSets u(M + T);
        groupBruteJoin(u, metal, cuts, nullptr);
        std::vector<uint8_t> joined(T, 0);
        // The first hit is enough: two boxes on one layer that hold the same point touch each
        // other, so groupBruteJoin has already put them in one group.
        auto firstOn = [&](int layer, int x, int y) {
            for (size_t k = 0; k < M; ++k)
                if (metal[k].layer == layer && groupHolds(metal[k].box, x, y))
                    return int(k);
            return -1;
        };
        for (size_t tt = 0; tt < T; ++tt) {
            const Router::Terminal& term = after.terminals[tt];
            std::vector<rtPoint3> at{{term.point.x, term.point.y, term.layer}};
            at.insert(at.end(), term.access.begin(), term.access.end());
            for (const Router::Piece& p : before.pieces) {
                const auto& pts = p.path.points3;
                // A piece of at most one point that links a pin to another piece ties the terminal
                // straight to that piece's last box, without asking whether the pin lies on metal.
                if (pts.size() <= 1 && p.links.fromPin == int(tt) && p.links.toPiece >= 0
                    && size_t(p.links.toPiece) < last.size() && last[size_t(p.links.toPiece)] >= 0) {
                    u.join(int(M + tt), last[size_t(p.links.toPiece)]);
                    joined[tt] = 1;
                }
                // The ends of pieces linked to the pin count as further places of the terminal,
                // next to its point and its access points.
                if (!pts.empty() && p.links.fromPin == int(tt))
                    at.push_back(pts.front());
                if (!pts.empty() && p.links.toPin == int(tt))
                    at.push_back(pts.back());
            }
            for (const rtPoint3& a : at) {
                const int k = firstOn(a.z, a.x, a.y);
                if (k >= 0) {
                    u.join(int(M + tt), k);
                    joined[tt] = 1;
                }
            }
        }
        // Members are coded in one int: cut end c as c, terminal tt as -1 - tt, so terminal 0 is
        // -1 and terminal 2 is -3. Ends are pushed before terminals, which gives the member order
        // the comparison with got relies on.
        std::map<int, std::vector<int>> byRoot;
        for (size_t c = 0; c < ends.size(); ++c) {
            const int k = firstOn(ends[c].point.z, ends[c].point.x, ends[c].point.y);
            if (k >= 0)
                byRoot[u.find(k)].push_back(int(c));
        }
        for (size_t tt = 0; tt < T; ++tt)
            if (joined[tt])
                byRoot[u.find(int(M + tt))].push_back(-1 - int(tt));
        std::set<std::vector<int>> want, have(got.begin(), got.end());
        // A group needs two members to say anything about a connection, so lone ends and lone pins
        // are dropped.
        for (auto& [r, members] : byRoot)
            if (members.size() >= 2)
                want.insert(members);
        ASSERT_EQ(have, want) << "trial " << trial;
        // The sets ignore the order of the groups but would also hide a group reported twice; the
        // equal sizes rule that out.
        EXPECT_EQ(have.size(), got.size());
        for (const std::vector<int>& g : got) {
            ASSERT_GE(g.size(), 2u);
            // Cut ends first, each kind in order.
            EXPECT_TRUE(std::is_sorted(g.begin(), g.end(), [](int a, int b) {
                // Orders non-negative members ascending and then negative ones descending, as in
                // 0, 3, -1, -2.
                return (a >= 0) != (b >= 0) ? a >= 0 : (a >= 0 ? a < b : a > b);
            }));
            pinMembers += int(std::count_if(g.begin(), g.end(), [](int m) { return m < 0; }));
        }
        groupsSeen += int(got.size());
    }
    // Keeps the test from passing on random nets that hardly ever form a group or include a pin.
    EXPECT_GT(groupsSeen, 50);
    EXPECT_GT(pinMembers, 10);
}

// Failed pins by touching metal and links, against an all-pairs walk.
TEST(rtDetailRouterCutGroups, failedPinsAgainstAllPairs)
{
    rtGridTech t{4000};
    Router router(nullptr, t.tech, nullptr);
    std::mt19937 rng(9);
    int failing = 0;
    for (int trial = 0; trial < 200; ++trial) {
        // Gives 1 to 7 pieces and 0 to 5 terminals, so nets without any pin are covered too.
        Router::NetState ns = groupRandomNet(rng, 1 + trial % 7, trial % 6);
        std::vector<GroupMetal> metal;
        std::vector<int> keys;
        for (size_t p = 0; p < ns.pieces.size(); ++p) {
            rtGridShapes s;
            rtPathShapes(t.tech, ns.pieces[p].path, nullptr, s);
            for (const GroupMetal& m : s.metal) {
                metal.push_back(m);
                keys.push_back(int(p));
            }
        }
        const size_t M = metal.size(), T = ns.terminals.size(), P = ns.pieces.size();
        // Three index ranges: metal from 0, terminals from M, pieces from M + T. A piece has its
        // own element so that its links still connect when it has no metal.
        BruteSets u(M + T + P);
        // The piece index as key makes all metal of a piece one group, so no cuts are passed:
        // layers within a piece are joined by the key.
        groupBruteJoin(u, metal, {}, &keys);
        for (size_t k = 0; k < M; ++k)
            u.join(int(M + T + size_t(keys[k])), int(k));
        for (size_t p = 0; p < P; ++p) {
            const rtPieceLink& l = ns.pieces[p].links;
            for (int pin : {l.fromPin, l.toPin})
                if (pin >= 0 && size_t(pin) < T)
                    u.join(int(M + T + p), int(M + size_t(pin)));
            // The range test drops the link value P that the random nets can contain; without it
            // the index would run past the union-find.
            for (int o : {l.toPiece, l.fromPiece})
                if (o >= 0 && size_t(o) < P)
                    u.join(int(M + T + p), int(M + T + size_t(o)));
        }
        for (size_t tt = 0; tt < T; ++tt) {
            const Router::Terminal& term = ns.terminals[tt];
            std::vector<rtPoint3> at{{term.point.x, term.point.y, term.layer}};
            at.insert(at.end(), term.access.begin(), term.access.end());
            for (const rtPoint3& a : at)
                for (size_t k = 0; k < M; ++k)
                    if (metal[k].layer == a.z && groupHolds(metal[k].box, a.x, a.y))
                        u.join(int(M + tt), int(k));
        }
        std::vector<int> want(T);
        std::map<int, int> sizes;
        // Counts the terminals in each group. The largest group is taken as connected and the rest
        // fail: groups of 3, 1 and 1 give most = 3 and two failed pins.
        for (size_t tt = 0; tt < T; ++tt)
            ++sizes[want[tt] = u.find(int(M + tt))];
        int most = 0;
        for (const auto& [r, c] : sizes)
            most = std::max(most, c);

        // The call with false must report its count and labels without touching the stored
        // failures, so they are compared with this copy.
        const Router::NetState before = ns;
        std::vector<int> tp, pp;
        const int count = router.trFailedPins(ns, false, &tp, &pp);
        EXPECT_EQ(ns.failedPins, before.failedPins);
        EXPECT_EQ(ns.failBoxes, before.failBoxes);
        ASSERT_TRUE(groupSamePartition(tp, want)) << "trial " << trial;
        EXPECT_EQ(count, int(T) - most);
        const int main = router.trFailedPins(ns, true);
        EXPECT_EQ(ns.failedPins, int(T) - most);
        EXPECT_EQ(int(ns.failBoxes.size()), ns.failedPins);
        if (T == 0) {
            EXPECT_EQ(main, -1);
        } else {
            // Groups can tie for the largest, so the returned label is checked by its group's size
            // and not against one particular group.
            EXPECT_EQ(std::count(tp.begin(), tp.end(), main), most);
        }
        failing += ns.failedPins;
    }
    // Guards against random nets that are nearly all connected, where the comparisons would prove
    // little.
    EXPECT_GT(failing, 20);
}
