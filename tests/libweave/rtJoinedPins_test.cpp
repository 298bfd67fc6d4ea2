// Which terminals a net's pieces join: the union-find of the joined-pin
// count, the router's net parts and the by-net piece removal, judged by
// Boost Graph's connected components over the same links.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "judge_Components.h"
#include "rtDetailRouter.h"
#include "rtJoinedPins.h"
#include "rt_routedesign.h"

namespace {

// The judge's answer: per pin whether it is in the main group (the group of
// pin 0 unless a group met later from pin 1 up holds strictly more pins),
// and that group's pin count.
struct Judged {
    std::vector<uint8_t> joined;
    int count = 0;
    std::vector<int> component;
};

Judged judgeLinks(int pins, const std::vector<rtPieceLink>& links, const std::vector<uint8_t>& skip)
{
    Judged j;
    const int n = int(links.size());
    auto skipped = [&](int i) { return size_t(i) < skip.size() && skip[size_t(i)]; };
    std::vector<std::pair<int, int>> edges;
    for (int i = 0; i < n; ++i) {
        if (skipped(i))
            continue;
        const rtPieceLink& l = links[size_t(i)];
        for (int pin : {l.fromPin, l.toPin})
            if (pin >= 0 && pin < pins)
                edges.emplace_back(pins + i, pin);
        for (int piece : {l.toPiece, l.fromPiece})
            if (piece >= 0 && piece < n && !skipped(piece))
                edges.emplace_back(pins + i, pins + piece);
    }
    j.component = judge::components(pins + n, edges);
    j.joined.assign(size_t(std::max(pins, 0)), 0);
    if (pins <= 0)
        return j;
    std::map<int, int> pinsOf;
    for (int p = 0; p < pins; ++p)
        ++pinsOf[j.component[size_t(p)]];
    int main = j.component[0];
    for (int p = 1; p < pins; ++p)
        if (pinsOf[j.component[size_t(p)]] > pinsOf[main])
            main = j.component[size_t(p)];
    for (int p = 0; p < pins; ++p)
        j.joined[size_t(p)] = j.component[size_t(p)] == main;
    j.count = pinsOf[main];
    return j;
}

// Random links: pins and pieces in range and out of it, many left unset,
// so that groups of equal size come up often.
std::vector<rtPieceLink> randomLinks(std::mt19937& rng, int pins, int pieces)
{
    std::uniform_int_distribution<int> pin(-2, pins + 1), piece(-2, pieces + 1), coin(0, 2);
    std::vector<rtPieceLink> links(static_cast<size_t>(pieces));
    for (rtPieceLink& l : links) {
        l.fromPin = coin(rng) ? pin(rng) : -1;
        l.toPin = coin(rng) ? pin(rng) : -1;
        l.toPiece = coin(rng) == 0 ? piece(rng) : -1;
        l.fromPiece = coin(rng) == 0 ? piece(rng) : -1;
    }
    return links;
}

class rtJoinedPinsNet : public rtRoutedDesignFixture {};

} // namespace

// The Parts' cases: no pins, one pin, two equal groups (the one of pin 0
// wins), and a skip list shorter than the links.
TEST(rtJoinedPins, cases)
{
    std::vector<uint8_t> joined{9, 9};
    EXPECT_EQ(rtJoinedPins(0, {{0, 1, -1, -1}}, {}, joined), 0);
    EXPECT_TRUE(joined.empty());
    EXPECT_EQ(rtJoinedPins(-3, {}, {}, joined), 0);
    EXPECT_TRUE(joined.empty());
    EXPECT_EQ(rtJoinedPins(1, {}, {}, joined), 1);
    EXPECT_EQ(joined, std::vector<uint8_t>{1});

    const std::vector<rtPieceLink> ties = {{2, 3, -1, -1}, {5, -1, 2, -1}, {-1, 0, -1, -1}};
    EXPECT_EQ(rtJoinedPins(6, ties, {}, joined), 2);
    EXPECT_EQ(joined, (std::vector<uint8_t>{1, 0, 0, 0, 0, 1}));
    // Skipping the piece that joined pin 0 leaves pins 2 and 3 the largest.
    EXPECT_EQ(rtJoinedPins(6, ties, {0, 0, 1}, joined), 2);
    EXPECT_EQ(joined, (std::vector<uint8_t>{0, 0, 1, 1, 0, 0}));
    // A short skip list: piece 1 out, piece 2 (past the list) in.
    EXPECT_EQ(rtJoinedPins(6, ties, {0, 1}, joined), 2);
    EXPECT_EQ(joined, (std::vector<uint8_t>{0, 0, 1, 1, 0, 0}));
}

// Random nets: the joined pins, their count and the net parts agree with
// connected components over the same links.
TEST_F(rtJoinedPinsNet, agreesWithConnectedComponents)
{
    buildTech();
    rtDetailRouter router(cv, rt, nullptr);
    std::mt19937 rng(47);
    for (int round = 0; round < 400; ++round) {
        const int pins = int(rng() % 9), pieces = int(rng() % 10);
        const std::vector<rtPieceLink> links = randomLinks(rng, pins, pieces);
        std::vector<uint8_t> skip(rng() % (size_t(pieces) + 2));
        for (uint8_t& s : skip)
            s = rng() % 3 == 0;
        const Judged want = judgeLinks(pins, links, skip);
        std::vector<uint8_t> joined;
        EXPECT_EQ(rtJoinedPins(pins, links, skip, joined), want.count) << "round " << round;
        EXPECT_EQ(joined, want.joined) << "round " << round;

        // Net parts: nothing skipped; every part named by its lowest element.
        rtDetailRouter::NetState ns;
        ns.terminals.resize(size_t(pins));
        ns.pieces.resize(size_t(pieces));
        for (int i = 0; i < pieces; ++i)
            ns.pieces[size_t(i)].links = links[size_t(i)];
        const Judged whole = judgeLinks(pins, links, {});
        std::vector<int> tp, pp;
        const int main = router.netParts(ns, tp, pp);
        std::vector<int> all = tp;
        all.insert(all.end(), pp.begin(), pp.end());
        ASSERT_EQ(all.size(), whole.component.size());
        std::map<int, int> lowest;
        for (size_t e = 0; e < all.size(); ++e)
            if (!lowest.count(whole.component[e]))
                lowest[whole.component[e]] = int(e);
        for (size_t e = 0; e < all.size(); ++e)
            EXPECT_EQ(all[e], lowest[whole.component[e]]) << "round " << round << " element " << e;
        if (pins > 0) {
            const int mainPin = int(std::find(whole.joined.begin(), whole.joined.end(), 1) - whole.joined.begin());
            EXPECT_EQ(main, tp[size_t(mainPin)]) << "round " << round;
        } else {
            EXPECT_EQ(main, 0);
        }
    }
}

// Removing random pieces by net: the terminals reported unjoined are those
// outside the main group of the remaining pieces, as the judge finds it over
// the remaining links renumbered; an unknown net gives -1.
TEST_F(rtJoinedPinsNet, ripupPiecesByNet)
{
    buildTech();
    rtDetailRouter router(cv, rt, nullptr);
    cdb::net* net = cv->dbCreateNet("N");
    std::mt19937 rng(4747);
    std::vector<int> unjoined{5};
    EXPECT_EQ(router.ripupPieces(net, {0}, &unjoined), -1);
    EXPECT_TRUE(unjoined.empty());
    router.m_nets.resize(1);
    router.m_netIndex[net] = 0;
    for (int round = 0; round < 200; ++round) {
        const int pins = 1 + int(rng() % 8), pieces = int(rng() % 10);
        std::vector<rtPieceLink> links = randomLinks(rng, pins, pieces);
        rtDetailRouter::NetState& ns = router.m_nets[0];
        ns = {};
        ns.net = net;
        ns.terminals.resize(size_t(pins));
        ns.pieces.resize(size_t(pieces));
        for (int i = 0; i < pieces; ++i)
            ns.pieces[size_t(i)].links = links[size_t(i)];
        std::vector<int> remove;
        std::vector<uint8_t> mask(size_t(pieces), 0);
        for (int i = -1; i <= pieces; ++i)
            if (rng() % 3 == 0) {
                remove.push_back(i);
                if (i >= 0 && i < pieces)
                    mask[size_t(i)] = 1;
            }
        // The judge sees the removed pieces skipped; the remaining links keep
        // the same groups once renumbered.
        const Judged want = judgeLinks(pins, links, mask);
        const int failed = router.ripupPieces(net, remove, &unjoined);
        std::vector<int> expected;
        for (int p = 0; p < pins; ++p)
            if (!want.joined[size_t(p)])
                expected.push_back(p);
        EXPECT_EQ(unjoined, expected) << "round " << round;
        EXPECT_EQ(failed, int(expected.size())) << "round " << round;
        EXPECT_EQ(router.m_nets[0].pieces.size(), size_t(std::count(mask.begin(), mask.end(), 0)));
        EXPECT_EQ(router.m_stats.nets, 1);
    }
}
