// Cutting a net at a clip box: on a clip-job thread nothing reaches the
// design or the route database and the cut objects wait; on the owner thread
// the design holds exactly the new pieces. Kept pieces keep their links to
// kept pieces, the worked cut ends, links near a removed stub, and a held
// region net cut when its search comes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <unordered_set>
#include <vector>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtNetGeometry.h"
#include "rtSplitPath.h"
#include "rt_clipnets.h"
#include "rt_regionfixture.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

// count random Manhattan pieces with layer steps over 0..2000 on layers
// 0..2, each linked to earlier pieces and terminals at random.
std::vector<Router::Piece> splitRandomPieces(std::mt19937& rng, int count, int terminals)
{
    std::uniform_int_distribution<int> coord(0, 20), step(0, 9), pick(0, 3);
    std::vector<Router::Piece> out;
    for (int k = 0; k < count; ++k) {
        std::vector<rtPoint3> pts{{coord(rng) * 100, coord(rng) * 100, pick(rng) % 3}};
        rtRandomWalk(rng, 20, 100, 1 + step(rng), pts);
        Router::Piece piece = rtPieceThrough(pts);
        std::uniform_int_distribution<int> earlier(-1, k - 1), pin(-1, terminals - 1);
        piece.links = {pin(rng), pin(rng), earlier(rng), earlier(rng)};
        out.push_back(piece);
    }
    return out;
}

class rtDetailRouterSplitNet : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(-1000, -1000, 30000, 30000), 4079, false);
        buildTech();
        net = cv->dbCreateNet("N");
        dbIndex = db.addNet("N");
        router = std::make_unique<Router>(cv, rt, &db.db);
    }
    void TearDown() override
    {
        t_ClipJob = false;
        t_Cut = nullptr;
        t_Stats = nullptr;
        rtRoutedDesignFixture::TearDown();
    }

    Router::NetState committed(const std::vector<Router::Piece>& pieces)
    {
        Router::NetState ns;
        ns.net = net;
        ns.dbIndex = int(dbIndex);
        for (int t = 0; t < 3; ++t)
            ns.terminals.push_back(Router::Terminal{Point(100 * t, 0), 0, {}, t, -1});
        for (const Router::Piece& p : pieces) {
            ns.pieces.push_back(p);
            router->commitPiece(ns, ns.pieces.back());
        }
        return ns;
    }
    int designObjects() const
    {
        return cv->getNumShapes(m1) + cv->getNumShapes(m2) + cv->getNumShapes(m3) + cv->getNumViaInsts();
    }
    std::vector<std::vector<rtPoint3>> detail() const
    {
        std::vector<std::vector<rtPoint3>> out;
        const rtNetRoute& nr = db.db.m_nets[dbIndex];
        for (size_t g = 0; g < nr.gnodes.size(); ++g)
            if (nr.gnodes[g].flags & rtGnode::detail) {
                out.emplace_back();
                db.db.chain(dbIndex, g, out.back());
            }
        return out;
    }
    // Each old piece's expected new index when kept whole, -1 when cut.
    static std::vector<int> keptIndexes(const std::vector<Router::Piece>& old, const Rect& box, bool grow)
    {
        std::vector<int> out;
        std::vector<rtPathPart> parts;
        int next = 0;
        for (const Router::Piece& p : old) {
            rtSplitPath(p.path.points3, box, parts, grow);
            const bool kept = p.path.points3.empty() || (parts.size() == 1 && !parts[0].startsAtCut && !parts[0].endsAtCut);
            out.push_back(kept ? next : -1);
            next += kept ? 1 : int(parts.size());
        }
        return out;
    }
    static void expectTotals(const Router::NetState& ns)
    {
        int vias = 0;
        int64_t length = 0;
        for (const Router::Piece& p : ns.pieces) {
            vias += int(p.path.vias.size());
            length += p.path.wireLength;
        }
        EXPECT_EQ(ns.viaCount, vias);
        EXPECT_EQ(ns.wireLength, length);
    }
    static void expectKeptLinks(const std::vector<Router::Piece>& old, const std::vector<int>& kept,
                                const Router::NetState& ns)
    {
        for (size_t k = 0; k < old.size(); ++k) {
            if (kept[k] < 0)
                continue;
            const Router::Piece& now = ns.pieces[size_t(kept[k])];
            EXPECT_TRUE(samePath(now.path, old[k].path));
            EXPECT_EQ(now.links.fromPin, old[k].links.fromPin);
            EXPECT_EQ(now.links.toPin, old[k].links.toPin);
            const int to = old[k].links.toPiece, from = old[k].links.fromPiece;
            if (to >= 0 && kept[size_t(to)] >= 0) {
                EXPECT_EQ(now.links.toPiece, kept[size_t(to)]);
            }
            if (from >= 0 && kept[size_t(from)] >= 0) {
                EXPECT_EQ(now.links.fromPiece, kept[size_t(from)]);
            }
        }
    }

    rtRouteDBSetup db;
    cdb::net* net = nullptr;
    size_t dbIndex = 0;
    std::unique_ptr<Router> router;
};

} // namespace

// On a clip-job thread the design and the route database stay as they were;
// the cut pieces' objects wait in the deletion list and the job's cut set,
// the new pieces wait to be committed, and the totals follow the pieces.
TEST_F(rtDetailRouterSplitNet, onClipJobNothingIsWritten)
{
    std::mt19937 rng(5);
    for (int trial = 0; trial < 20; ++trial) {
        const std::vector<Router::Piece> pieces = splitRandomPieces(rng, 12, 3);
        Router::NetState ns = committed(pieces);
        std::vector<Router::Piece> old = ns.pieces;
        const int objects = designObjects();
        const auto chains = detail();
        const Rect box(500, 500, 1500, 1500);
        const std::vector<int> kept = keptIndexes(old, box, false);

        std::unordered_set<const cdb::dbObj*> cut;
        rtDetailStats mine;
        t_ClipJob = true;
        t_Cut = &cut;
        t_Stats = &mine;
        const Router::Junction before{7, {1, 2, 3}};
        std::vector<Router::Junction> ends{before};
        router->splitNet(ns, box, ends, false);
        t_ClipJob = false;
        t_Cut = nullptr;
        t_Stats = nullptr;

        EXPECT_EQ(designObjects(), objects);
        EXPECT_EQ(detail(), chains);
        EXPECT_TRUE(ns.deferredPending);
        ASSERT_FALSE(ends.empty());
        EXPECT_EQ(ends[0].piece, 7);
        std::unordered_set<const cdb::dbObj*> gone;
        int cutCount = 0;
        for (size_t k = 0; k < old.size(); ++k)
            if (kept[k] < 0) {
                ++cutCount;
                gone.insert(old[k].objects.begin(), old[k].objects.end());
            }
        EXPECT_EQ(cut, gone);
        EXPECT_EQ(std::unordered_set<const cdb::dbObj*>(ns.deferredDeletes.begin(), ns.deferredDeletes.end()), gone);
        EXPECT_EQ(ns.deferredDeletes.size(), gone.size());
        EXPECT_EQ(mine.clipCounters.clipPiecesCut, cutCount);
        std::vector<uint8_t> isKept(ns.pieces.size(), 0);
        for (int k : kept)
            if (k >= 0)
                isKept[size_t(k)] = 1;
        for (size_t k = 0; k < ns.pieces.size(); ++k) {
            EXPECT_EQ(ns.pieces[k].commitPending, !isKept[k]);
            EXPECT_EQ(ns.pieces[k].objects.empty(), !isKept[k]);
        }
        for (size_t k = 1; k < ends.size(); ++k)
            EXPECT_LT(size_t(ends[k].piece), ns.pieces.size());
        expectTotals(ns);
        expectKeptLinks(old, kept, ns);

        for (cdb::dbObj* o : ns.deferredDeletes)
            router->deleteObject(o);
        for (Router::Piece& p : ns.pieces)
            for (cdb::dbObj* o : p.objects)
                router->deleteObject(o);
        db.db.clearDetail(dbIndex);
    }
}

// On the owner thread the design and the route database hold exactly the
// new pieces' objects and points, none twice.
TEST_F(rtDetailRouterSplitNet, onOwnerTheDesignFollows)
{
    std::mt19937 rng(6);
    for (int trial = 0; trial < 20; ++trial) {
        Router::NetState ns = committed(splitRandomPieces(rng, 12, 3));
        std::vector<Router::Piece> old = ns.pieces;
        const Rect box(500, 500, 1500, 1500);
        const std::vector<int> kept = keptIndexes(old, box, false);
        std::vector<Router::Junction> ends;
        router->splitNet(ns, box, ends, false);
        std::unordered_set<const cdb::dbObj*> all;
        size_t listed = 0;
        std::vector<std::vector<rtPoint3>> points;
        for (const Router::Piece& p : ns.pieces) {
            EXPECT_FALSE(p.commitPending);
            listed += p.objects.size();
            all.insert(p.objects.begin(), p.objects.end());
            for (const cdb::dbObj* o : p.objects)
                EXPECT_EQ(o->getNet(), net);
            if (!p.path.points3.empty())
                points.push_back(p.path.points3);
        }
        EXPECT_EQ(all.size(), listed);
        EXPECT_EQ(designObjects(), int(listed));
        auto chains = detail();
        auto byPoints = [](const std::vector<rtPoint3>& a, const std::vector<rtPoint3>& b) {
            return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](const rtPoint3& p, const rtPoint3& q) {
                return std::tie(p.x, p.y, p.z) < std::tie(q.x, q.y, q.z);
            });
        };
        std::sort(chains.begin(), chains.end(), byPoints);
        std::sort(points.begin(), points.end(), byPoints);
        EXPECT_EQ(chains, points);
        expectTotals(ns);
        expectKeptLinks(old, kept, ns);
        EXPECT_FALSE(ns.deferredPending);
        for (Router::Piece& p : ns.pieces)
            for (cdb::dbObj* o : p.objects)
                router->deleteObject(o);
        db.db.clearDetail(dbIndex);
    }
}

// The worked wire gives two pieces and two cut ends after those the caller
// had; a stub starting on a kept piece at the box edge is dropped, and makes
// a cut end on that piece only with near links on.
TEST_F(rtDetailRouterSplitNet, cutEndsAndNearLinks)
{
    const Rect box(100, 0, 150, 100);
    Router::NetState ns = committed({rtPieceThrough({{0, 50, 0}, {200, 50, 0}})});
    std::vector<Router::Junction> ends{{3, {9, 9, 9}}};
    router->splitNet(ns, box, ends, false);
    ASSERT_EQ(ns.pieces.size(), 2u);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_EQ(ends[1].piece, 0);
    EXPECT_EQ(ends[1].point, (rtPoint3{100, 50, 0}));
    EXPECT_EQ(ends[2].piece, 1);
    EXPECT_EQ(ends[2].point, (rtPoint3{150, 50, 0}));

    for (int nearLinks : {0, 1}) {
        router->m_options.splitParam = nearLinks;
        for (Router::Piece& p : ns.pieces)
            for (cdb::dbObj* o : p.objects)
                router->deleteObject(o);
        std::vector<Router::Piece> pieces{rtPieceThrough({{100, -100, 0}, {100, 300, 0}}),
                                          rtPieceThrough({{100, 50, 0}, {120, 50, 0}})};
        pieces[1].links.fromPiece = 0;
        ns = committed(pieces);
        const int joins = router->m_stats.clipCounters.clipJoinCutEnds;
        ends.clear();
        router->splitNet(ns, box, ends, false);
        ASSERT_EQ(ns.pieces.size(), 1u) << nearLinks;
        if (nearLinks) {
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].piece, 0);
            EXPECT_EQ(ends[0].point, (rtPoint3{100, 50, 0}));
            EXPECT_EQ(router->m_stats.clipCounters.clipJoinCutEnds, joins + 1);
        } else {
            EXPECT_TRUE(ends.empty());
        }
    }

    // Patched pieces are cut only when everything may be.
    for (bool cutAll : {false, true}) {
        for (Router::Piece& p : ns.pieces)
            for (cdb::dbObj* o : p.objects)
                router->deleteObject(o);
        Router::Piece patched = rtPieceThrough({{0, 50, 0}, {200, 50, 0}});
        patched.path.patched = 1;
        ns = committed({patched});
        ends.clear();
        router->splitNet(ns, box, ends, cutAll);
        EXPECT_EQ(ns.pieces.size(), cutAll ? 2u : 1u);
    }
}

// A held region net cut when its search comes: its cut ends are the cut's
// own (the marks it had of where the cut would fall go), it is no longer
// held, its first new piece follows the cut, and the use counts hold only
// the other nets' shapes.
TEST(rtDetailRouterRegionCutHeld, cutsAndRecounts)
{
    RegionFixture f(11, 2);
    rtDetailRouter& r = f.router;
    rtDetailRouter::Region& R = *f.R;
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> c(0, 29);
    for (int k = 0; k < 6; ++k) {
        const int y = c(rng) * 100, x = c(rng) * 100;
        r.m_nets[0].pieces.push_back(rtPieceThrough({{0, y, 0}, {2900, y, 0}, {2900, y, 1}, {2900, x, 1}}));
    }
    R.zone = Rect(1000, 1000, 2000, 2000);
    R.held = {1, 1};
    R.firstPiece = {0, 0};
    R.junctions = {{{5, {1, 1, 0}}}, {}};
    R.useCounts.assign(size_t(R.baseGrid->nodeCount()), 0);
    R.countsBuilt = true;
    for (size_t i = 0; i < 2; ++i) {
        R.countedShapes[i] = f.randomShapes(20, false);
        r.regionCount(R.countedShapes[i], +1);
    }
    rtDetailRouter::NetState copy = r.m_nets[0];
    std::vector<rtDetailRouter::Junction> want;
    std::unordered_set<const cdb::dbObj*> cut;
    t_ClipJob = true;
    t_Cut = &cut;
    r.splitNet(copy, R.zone, want, false);
    r.regionCutHeld(0);
    t_ClipJob = false;
    t_Cut = nullptr;

    const auto& got = R.junctions[0];
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].piece, want[k].piece);
        EXPECT_EQ(got[k].point, want[k].point);
    }
    EXPECT_EQ(R.held[0], 0);
    EXPECT_EQ(R.held[1], 1);
    EXPECT_EQ(R.firstPiece[0], r.m_nets[0].pieces.size());
    EXPECT_EQ(r.m_nets[0].pieces.size(), copy.pieces.size());
    EXPECT_TRUE(R.countedShapes[0].metal.empty());
    std::vector<uint16_t> counts = R.useCounts;
    R.useCounts.assign(counts.size(), 0);
    r.regionCount(R.countedShapes[1], +1);
    EXPECT_EQ(counts, R.useCounts);
    EXPECT_EQ(r.m_stats.clipCounters.heldCutNets, 1);
}
