// The fill pass: one kind of fill over every net (serial, or a finding step
// and fill jobs on threads), which pieces the jobs write again, the piece
// fingerprint, a failing fill on a finding thread, and the whole pass with
// its notes and the fill check's rounds.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kiv_exception.h"
#include "rtCheckRules.h"
#include "rtDetailRouter.h"
#include "rtFillRules.h"
#include "rtNetGeometry.h"
#include "rt_child.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

rtRoutedPath::Wire passWire(int z, Point a, Point b)
{
    rtRoutedPath::Wire w;
    w.layer = z;
    w.points = {a, b};
    return w;
}

Router::Piece passPiece(std::vector<rtRoutedPath::Wire> wires, std::vector<rtRoutedPath::Via> vias = {})
{
    Router::Piece p;
    p.path.wires = std::move(wires);
    p.path.vias = std::move(vias);
    return p;
}

// "type layer x1,y1,x2,y2" of a design object.
std::string passObject(const cdb::dbObj* o)
{
    const Rect b = o->bBox();
    return std::to_string(o->objType()) + " " + std::to_string(o->layer()) + " " + std::to_string(b.x1) + ","
         + std::to_string(b.y1) + "," + std::to_string(b.x2) + "," + std::to_string(b.y2);
}

// What a pass leaves: every piece's path and its objects, and the counts.
struct PassOutcome {
    std::vector<std::vector<rtRoutedPath>> paths;
    std::vector<std::vector<std::vector<std::string>>> objects;
    int nets = 0, filled = 0, left = 0;
};

class rtFillPass : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(-20000, -20000, 60000, 60000), 4079, false);
        buildTech();
        rt.m_layers[0].m_spacing = 100;
        r = std::make_unique<Router>(cv, rt, &db.db);
    }

    // A net of these pieces in the router, written into the design.
    size_t addNet(const std::string& name, std::vector<Router::Piece> pieces)
    {
        Router::NetState ns;
        ns.net = cv->dbCreateNet(name.c_str());
        ns.pieces = std::move(pieces);
        const size_t i = r->m_nets.size();
        r->m_nets.push_back(std::move(ns));
        r->m_netIndex[r->m_nets[i].net] = i;
        r->commitNet(r->m_nets[i]);
        return i;
    }

    // Nets with gaps (two parallel wires 80 apart), some with necks (a wire
    // meeting another by a 10-wide contact) and vias, on a jittered grid
    // tight enough that some fills meet other nets' metal.
    void randomNets(int count, unsigned seed)
    {
        std::mt19937 rng(seed);
        for (int n = 0; n < count; ++n) {
            const int x = (n % 8) * 1600 + int(rng() % 601) - 300, y = (n / 8) * 1600 + int(rng() % 601) - 300;
            std::vector<Router::Piece> pieces;
            pieces.push_back(passPiece({passWire(0, Point(x, y), Point(x + 800, y)),
                                        passWire(1, Point(x + 800, y), Point(x + 800, y - 500))},
                                       {{0, Point(x + 800, y), 0}}));
            pieces.push_back(passPiece({passWire(0, Point(x, y + 140), Point(x + 400 + int(rng() % 400), y + 140))}));
            if (rng() % 2) {
                pieces.push_back(passPiece({passWire(0, Point(x, y + 600), Point(x + 500, y + 600))}));
                pieces.push_back(passPiece({passWire(0, Point(x + 550, y + 620), Point(x + 550, y + 1100))}));
            }
            addNet("R" + std::to_string(n), std::move(pieces));
        }
    }

    PassOutcome outcome(int nets, int filled, int left) const
    {
        PassOutcome o;
        o.nets = nets, o.filled = filled, o.left = left;
        for (const Router::NetState& ns : r->m_nets) {
            o.paths.emplace_back();
            o.objects.emplace_back();
            for (const Router::Piece& p : ns.pieces) {
                o.paths.back().push_back(p.path);
                o.objects.back().emplace_back();
                for (const cdb::dbObj* obj : p.objects)
                    o.objects.back().back().push_back(passObject(obj));
            }
        }
        return o;
    }

    // Runs the gap and then the neck fill over every net.
    PassOutcome gapsAndNecks()
    {
        int nets = 0, filled = 0, left = 0;
        r->fillKindPass(1, nets, filled, left);
        r->fillKindPass(2, nets, filled, left);
        return outcome(nets, filled, left);
    }

    void expectSame(const PassOutcome& a, const PassOutcome& b, bool sortObjects)
    {
        EXPECT_EQ(a.nets, b.nets);
        EXPECT_EQ(a.filled, b.filled);
        EXPECT_EQ(a.left, b.left);
        ASSERT_EQ(a.paths.size(), b.paths.size());
        for (size_t i = 0; i < a.paths.size(); ++i) {
            ASSERT_EQ(a.paths[i].size(), b.paths[i].size()) << "net " << i;
            for (size_t k = 0; k < a.paths[i].size(); ++k) {
                EXPECT_TRUE(samePath(a.paths[i][k], b.paths[i][k])) << "net " << i << " piece " << k;
                std::vector<std::string> x = a.objects[i][k], y = b.objects[i][k];
                if (sortObjects) {
                    std::sort(x.begin(), x.end());
                    std::sort(y.begin(), y.end());
                }
                EXPECT_EQ(x, y) << "net " << i << " piece " << k;
            }
        }
    }

    std::vector<std::pair<size_t, Router::NetState>> saved() const
    {
        std::vector<std::pair<size_t, Router::NetState>> out;
        for (size_t i = 0; i < r->m_nets.size(); ++i)
            out.emplace_back(i, r->m_nets[i]);
        return out;
    }

    rtRouteDBSetup db;
    std::unique_ptr<Router> r;
};

} // namespace

// The parallel form gives the same pieces and the same design objects on 1
// and on 8 threads, and writing only the changed pieces gives the design that
// writing every piece of a filled net again gives.
TEST_F(rtFillPass, threadCountChangesNothing)
{
    randomNets(48, 11);
    const auto start = saved();
    r->m_options.parallelFills = true;
    r->m_options.threads = 1;
    const PassOutcome one = gapsAndNecks();
    EXPECT_GT(one.filled, 10);
    EXPECT_GT(one.left, 0);
    for (int threads : {8, 3}) {
        SCOPED_TRACE(threads);
        r->restore(start);
        r->m_options.threads = threads;
        expectSame(one, gapsAndNecks(), false);
    }
    r->restore(start);
    r->m_options.threads = 8;
    r->m_options.fillChangedPiecesOnly = false;
    expectSame(one, gapsAndNecks(), true);
}

// Two nets wanting the same room: serially (threads 0) the nets go in net
// order and the first takes it; the parallel form takes the larger net first,
// and with largestNetsFirst off it keeps net order again.
TEST_F(rtFillPass, serialAndParallelOrderWhenFillsCompete)
{
    const size_t small = addNet("A", {passPiece({passWire(0, Point(200, 800), Point(600, 800))})});
    const size_t large = addNet("B", {passPiece({passWire(0, Point(1400, 800), Point(3000, 800))})});
    addNet("E", {});
    const Rect spot(1000, 1000, 1200, 1060);
    const Router::NetFillFn claim = [&](Router::NetState& s, int& left, bool commit) {
        if (s.pieces.empty())
            return 0;
        if (r->otherMetalNear(s, 0, spot, 0)) {
            left += t_FillFind ? 0 : 1;
            return t_FillFind ? 1 : 0;
        }
        if (t_FillFind)
            return 1;
        s.pieces[0].path.wires.push_back(passWire(0, Point(1030, 1030), Point(1170, 1030)));
        if (commit)
            r->commitNet(s);
        return 1;
    };
    struct Case {
        int threads;
        bool largestFirst;
        size_t winner;
    };
    const auto start = saved();
    for (const Case& c : {Case{0, true, small}, Case{2, true, large}, Case{2, false, small}, Case{8, true, large}}) {
        SCOPED_TRACE(std::to_string(c.threads) + (c.largestFirst ? " largest first" : " net order"));
        r->restore(start);
        r->m_options.threads = c.threads;
        r->m_options.largestNetsFirst = c.largestFirst;
        int nets = 0, filled = 0, left = 0;
        r->fillKindRun(1, claim, nets, filled, left);
        EXPECT_EQ(nets, 1);
        EXPECT_EQ(filled, 1);
        EXPECT_EQ(left, 1);
        EXPECT_EQ(r->m_nets[c.winner].pieces[0].path.wires.size(), 2u);
        EXPECT_EQ(r->m_nets[c.winner == small ? large : small].pieces[0].path.wires.size(), 1u);
        EXPECT_EQ(r->m_nets[c.winner].pieces[0].objects.size(), 2u);
    }
}

// A piece that only gained wires keeps its objects and gets objects for the
// new wires alone; one whose via was lost or moved is written again whole; an
// untouched piece keeps its objects; a new piece is written.
TEST_F(rtFillPass, changedPiecesOnly)
{
    struct Case {
        const char* name;
        bool loseVia;
    };
    for (const Case& c : {Case{"via moved", false}, Case{"via lost", true}}) {
        SCOPED_TRACE(c.name);
        r->m_nets.clear();
        r->m_netIndex.clear();
        const size_t n = addNet(std::string("P") + c.name,
                                {passPiece({passWire(0, Point(0, 0), Point(1000, 0))}, {{0, Point(1000, 0), 0}}),
                                 passPiece({passWire(0, Point(0, 2000), Point(1000, 2000))}, {{0, Point(0, 2000), 0}}),
                                 passPiece({passWire(0, Point(0, 4000), Point(1000, 4000))})});
        Router::NetState& ns = r->m_nets[n];
        const std::vector<cdb::dbObj*> kept0 = ns.pieces[0].objects, kept2 = ns.pieces[2].objects;
        ASSERT_EQ(kept0.size(), 2u);
        const Router::NetFillFn fill = [&](Router::NetState& s, int&, bool) {
            if (t_FillFind)
                return 1;
            s.pieces[0].path.wires.push_back(passWire(0, Point(0, 200), Point(500, 200)));
            s.pieces[1].path.wires.push_back(passWire(0, Point(0, 2200), Point(500, 2200)));
            if (c.loseVia)
                s.pieces[1].path.vias.clear();
            else
                s.pieces[1].path.vias[0].at = Point(500, 2000);
            s.pieces.push_back(passPiece({passWire(0, Point(0, 6000), Point(800, 6000))}));
            return 1;
        };
        r->m_options.threads = 2;
        int nets = 0, filled = 0, left = 0;
        const int64_t created = Router::s_CpCreated;
        r->fillKindRun(1, fill, nets, filled, left);
        EXPECT_EQ(filled, 1);

        const std::vector<cdb::dbObj*>& now0 = ns.pieces[0].objects;
        ASSERT_EQ(now0.size(), 3u);
        EXPECT_TRUE(std::equal(kept0.begin(), kept0.end(), now0.begin()));
        EXPECT_EQ(now0[2]->bBox(), Rect(-30, 170, 530, 230));
        EXPECT_EQ(ns.pieces[2].objects, kept2);
        EXPECT_EQ(ns.pieces[1].objects.size(), c.loseVia ? 2u : 3u);
        if (!c.loseVia) {
            const Rect via = ns.pieces[1].objects[2]->bBox();
            EXPECT_EQ((via.x1 + via.x2) / 2, 500);
            EXPECT_EQ((via.y1 + via.y2) / 2, 2000);
        }
        EXPECT_EQ(ns.pieces[3].objects.size(), 1u);
        // The new wire of piece 0, piece 1 again and the new piece.
        EXPECT_EQ(Router::s_CpCreated - created, 1 + int64_t(ns.pieces[1].objects.size()) + 1);
    }
}

// What a job did to a recorded piece.
TEST_F(rtFillPass, pieceStates)
{
    rtRoutedPath base;
    base.wires = {passWire(0, Point(0, 0), Point(100, 0)), passWire(1, Point(100, 0), Point(100, 300))};
    base.vias = {{0, Point(100, 0), 0}};
    const Router::FillPieceRecord rec{2, 1, Router::fillFingerprint(base, SIZE_MAX)};
    struct Case {
        const char* name;
        void (*change)(rtRoutedPath&);
        unsigned char state;
    };
    const Case cases[] = {
        {"unchanged", [](rtRoutedPath&) {}, 0},
        {"a wire appended", [](rtRoutedPath& p) { p.wires.push_back(passWire(0, Point(0, 50), Point(90, 50))); }, 2},
        {"a point moved", [](rtRoutedPath& p) { p.wires[0].points[0].x = 10; }, 1},
        {"an end made flush", [](rtRoutedPath& p) { p.wires[1].flushLast = 1; }, 1},
        {"appended, an old wire moved",
         [](rtRoutedPath& p) {
             p.wires.push_back(passWire(0, Point(0, 50), Point(90, 50)));
             p.wires[0].points[0].x = 10;
         },
         1},
        {"appended, via lost",
         [](rtRoutedPath& p) {
             p.wires.push_back(passWire(0, Point(0, 50), Point(90, 50)));
             p.vias.clear();
         },
         1},
        {"appended, via variant changed",
         [](rtRoutedPath& p) {
             p.wires.push_back(passWire(0, Point(0, 50), Point(90, 50)));
             p.vias[0].variant = 1;
         },
         1},
        {"appended, via added",
         [](rtRoutedPath& p) {
             p.wires.push_back(passWire(0, Point(0, 50), Point(90, 50)));
             p.vias.push_back({1, Point(100, 300), 0});
         },
         1},
        {"a wire fewer", [](rtRoutedPath& p) { p.wires.pop_back(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rtRoutedPath p = base;
        c.change(p);
        uint32_t old = 77;
        EXPECT_EQ(Router::fillPieceState(rec, p, old), c.state);
        EXPECT_EQ(old, c.state == 2 ? 2u : 77u);
    }
}

// The fingerprint of a one-wire, one-via piece, worked by hand: FNV-1a over
// 1, 2, 1, 0, 0, 10, 0, -1 (layer, end flags, points, end of wire) and 0, 0,
// 0, 0 (via layer, variant, point) from 0x14650fb0739d0383.
TEST_F(rtFillPass, fingerprint)
{
    rtRoutedPath p;
    p.wires = {passWire(1, Point(0, 0), Point(10, 0))};
    p.wires[0].flushLast = 1;
    p.vias = {{0, Point(0, 0), 0}};
    EXPECT_EQ(Router::fillFingerprint(p, 1), 0x23732e0aa50b5716ull);
    EXPECT_EQ(Router::fillFingerprint(p, SIZE_MAX), 0x23732e0aa50b5716ull);
    rtRoutedPath none;
    EXPECT_EQ(Router::fillFingerprint(none, 0), 0x14650fb0739d0383ull);
}

// A fill that throws on a finding thread reaches the caller once every
// thread has stopped; nothing was written and find mode is off again.
TEST_F(rtFillPass, findingThreadFailureReachesCaller)
{
    randomNets(40, 5);
    const auto before = outcome(0, 0, 0);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> otherEntered{false};
    std::atomic<int> calls{0};
    const Router::NetFillFn fill = [&](Router::NetState&, int&, bool) -> int {
        ++calls;
        if (std::this_thread::get_id() == caller) {
            // Let a finding thread of the pass throw first.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!otherEntered.load() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        } else {
            otherEntered = true;
        }
        kivThrow("fill failed", __FILE__, __LINE__);
    };
    r->m_options.threads = 4;
    int nets = 0, filled = 0, left = 0;
    std::string what;
    try {
        r->fillKindRun(1, fill, nets, filled, left);
    } catch (kivException* e) {
        what = e->message();
        delete e;
    }
    EXPECT_EQ(what, "fill failed");
    EXPECT_TRUE(otherEntered.load());
    EXPECT_FALSE(t_FillFind);
    EXPECT_LE(calls.load(), 4);
    EXPECT_EQ(filled, 0);
    expectSame(before, outcome(0, 0, 0), false);
}

namespace {

// A net's ring of four wires on M1 around an 80 x 80 hole, as one piece.
Router::Piece passRing(int x, int y)
{
    return passPiece({passWire(0, Point(x, y), Point(x + 140, y)), passWire(0, Point(x + 140, y), Point(x + 140, y + 140)),
                      passWire(0, Point(x + 140, y + 140), Point(x, y + 140)), passWire(0, Point(x, y + 140), Point(x, y))});
}

// The notes with their seconds made equal.
std::vector<std::string> passNotes(const std::vector<std::string>& lines)
{
    std::vector<std::string> out;
    for (std::string l : lines) {
        // "...; <digits>.<digit> s\n" at the end becomes "...; T s\n".
        const size_t at = l.rfind("; ");
        if (at != std::string::npos && l.size() >= at + 7 && l.compare(l.size() - 3, 3, " s\n") == 0) {
            const std::string number = l.substr(at + 2, l.size() - 3 - (at + 2));
            const size_t dot = number.find('.');
            if (dot != std::string::npos && dot + 2 == number.size()
                && number.find_first_not_of("0123456789.") == std::string::npos)
                l = l.substr(0, at) + "; T s\n";
        }
        out.push_back(l);
    }
    return out;
}

} // namespace

// The notes of the whole pass in the order of the passes (a verbose child,
// notes being printed only in verbose mode).
TEST_F(rtFillPass, childNotes)
{
    if (!std::getenv("RT_FILLPASS_CHILD"))
        GTEST_SKIP() << "runs as a child of rtFillPass.notes";
    addNet("H", {passRing(0, 0)});
    addNet("G", {passPiece({passWire(0, Point(0, 1000), Point(800, 1000))}),
                 passPiece({passWire(0, Point(0, 1140), Point(800, 1140))})});
    addNet("K", {passPiece({passWire(0, Point(0, 3000), Point(500, 3000))}),
                 passPiece({passWire(0, Point(550, 3020), Point(550, 3500))})});
    const auto start = saved();
    std::vector<std::string> status;
    Router::Options& o = r->m_options;
    o.status = [&](const char* text) { status.push_back(text); };
    o.threads = 2;
    o.report = true;
    o.fillCheck = true;
    {
        messageLog log;
        r->fillAllHoles();
        const std::vector<std::string> expected = {
            "Hole fill: 1 holes filled in 1 nets, 0 left; T s\n",
            "Gap fill: 1 gaps filled in 1 nets, 0 left; T s\n",
            "End fill: 0 line ends facing their own net filled in 0 nets, 0 left; T s\n",
            "Neck fill: 1 necks filled in 1 nets, 0 left; T s\n",
            "Fill check: 0 markers near fills; 0 fills taken out in 0 nets; T s\n",
            "Hole fill after the other fills: 0 holes filled in 0 nets, 0 left; T s\n",
        };
        EXPECT_EQ(passNotes(log.lines()), expected);
        EXPECT_EQ(status, std::vector<std::string>{"Detail route: filling holes"});
        EXPECT_EQ(r->m_stats.holesLeft, 0);
        EXPECT_EQ(r->m_stats.gapsFilled, 1);
        EXPECT_EQ(r->m_stats.necksFilled, 1);
        EXPECT_EQ(r->m_stats.endsFilled, 0);
    }
    // Without report only passes that found something speak; nothing runs
    // with every kind off, and the end fill never runs without the gap fill.
    struct Case {
        bool holes, gaps, ends, necks, report;
        std::vector<std::string> notes;
    };
    const std::vector<Case> cases = {
        {true, true, true, true, false,
         {"Hole fill: 1 holes filled in 1 nets, 0 left; T s\n", "Gap fill: 1 gaps filled in 1 nets, 0 left; T s\n",
          "Neck fill: 1 necks filled in 1 nets, 0 left; T s\n"}},
        {false, false, false, false, true, {}},
        {false, false, true, false, true, {}},
        // The ring's hole, not filled first, is a gap between its sides.
        {false, true, false, false, true, {"Gap fill: 2 gaps filled in 2 nets, 0 left; T s\n"}},
    };
    for (const Case& c : cases) {
        r->restore(start);
        status.clear();
        o.fillHoles = c.holes, o.fillGaps = c.gaps, o.fillEnds = c.ends, o.fillNecks = c.necks, o.report = c.report;
        o.fillCheck = false;
        messageLog log;
        r->fillAllHoles();
        EXPECT_EQ(passNotes(log.lines()), c.notes);
        EXPECT_EQ(status.size(), 1u);
    }
}

TEST_F(rtFillPass, notes)
{
    int rc = 0;
    const std::string out = runChildOutput("TORVO_ROUTE_VERBOSE=1 RT_FILLPASS_CHILD=1", "rtFillPass.childNotes",
                                           testing::TempDir() + "rtFillPass_notes.txt", rc);
    EXPECT_EQ(rc, 0) << out;
}

// The fill check's rounds: a net with a gap fill (and a hole fill) whose line
// end faces another net's wire at a distance above the gap fill. Round 0
// grows the end-of-line marker by the rule reach (120), round 1 by two
// pitches (400), round 2 by four (800); a round that finds nothing near
// leaves the next to look wider, a marker that only touches a fill takes
// nothing, the hole fill never comes out, and a net losing fills is written
// again whole.
TEST_F(rtFillPass, fillCheckRounds)
{
    rtLayer& m1 = rt.m_layers[0];
    m1.m_eolSpace = 120;
    m1.m_eolWidth = 70;
    m1.m_eolWithin = 20;
    ASSERT_EQ(m1.m_pitch, 200);
    struct Case {
        int y;
        std::vector<std::string> rounds;
    };
    // The marker's box is (630, y - 50, 750, y + 50); the gap fills reach up
    // to 110: the marker lies y - 160 above them.
    const std::vector<Case> cases = {
        {960, {"none", "none", "none"}},
        {450, {"none", "out", "out"}},
        {700, {"none", "none", "out"}},
    };
    size_t gapWires = 0;
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        r = std::make_unique<Router>(cv, rt, &db.db);
        r->m_options.threads = 2;
        r->m_options.profile = true;
        r->m_options.fillCheck = true;
        r->m_options.fillEnds = false;
        r->m_options.fillNecks = false;
        const std::string tag = std::to_string(++serial);
        const size_t n = addNet("N" + tag, {passPiece({passWire(0, Point(0, 0), Point(800, 0))}),
                                            passPiece({passWire(0, Point(0, 140), Point(800, 140))}),
                                            passPiece({passWire(0, Point(300, c.y), Point(600, c.y))}),
                                            passRing(1200, c.y - 70),
                                            passPiece({passWire(1, Point(5000, 5000), Point(5000, 6000))})});
        addNet("O" + tag, {passPiece({passWire(0, Point(770, c.y - 100), Point(770, c.y + 200))})});
        Router::NetState& ns = r->m_nets[n];
        // The far piece is out of the design: only a whole rewrite brings it back.
        for (cdb::dbObj* o : ns.pieces[4].objects)
            r->deleteObject(o);
        ns.pieces[4].objects.clear();
        std::vector<rtMarker> markers;
        std::vector<cdb::net*> checked = {ns.net};
        checkRules(cv, rt, false, true, false, markers, false, checked, &checked, nullptr, 1, true, false, 0, nullptr);
        ASSERT_EQ(markers.size(), 1u);
        EXPECT_EQ(markers[0].box, Rect(630, c.y - 50, 750, c.y + 50));

        messageLog log;
        r->fillAllHoles();
        std::vector<std::string> rounds;
        int out = 0;
        for (const std::string& l : log.lines()) {
            if (l.rfind("  [profile] fill check round ", 0) != 0)
                continue;
            EXPECT_EQ(l.substr(29, 1), std::to_string(rounds.size()));
            const size_t at = l.find(" fills taken out");
            if (at == std::string::npos) {
                rounds.push_back("none");
                continue;
            }
            rounds.push_back("out");
            const size_t from = l.rfind(' ', at - 1) + 1;
            out += std::stoi(l.substr(from, at - from));
        }
        EXPECT_EQ(rounds, c.rounds);
        EXPECT_EQ(r->m_stats.fillsTakenOut, out);
        EXPECT_GT(ns.pieces[3].path.wires.size(), 4u);
        EXPECT_EQ(ns.pieces[3].path.fillCount, 1);
        if (c.y == 960) {
            gapWires = ns.pieces[0].path.wires.size() - 1;
            EXPECT_GT(gapWires, 0u);
            EXPECT_TRUE(ns.pieces[4].objects.empty());
        } else {
            EXPECT_EQ(out, int(gapWires));
            EXPECT_EQ(ns.pieces[0].path.wires.size(), 1u);
            EXPECT_EQ(ns.pieces[4].objects.size(), 1u);
        }
        r->ripupAll();
    }
}
