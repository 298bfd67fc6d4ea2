// The stale-piece check: pieces whose design objects no longer match their
// paths, with the exact note lines, in verbose children.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "db_ObjList.h"
#include "rtDetailRouter.h"
#include "rtMessages.h"
#include "rt_child.h"
#include "rt_routedb.h"
#include "rt_routedesign.h"

namespace {

using cdb::Point;
using cdb::Rect;
using Router = rtDetailRouter;

class rtStaleCheck : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        router = std::make_unique<Router>(cv, rt, &db.db);
    }

    // A committed piece of an M1 wire at height y with a via up at its end.
    Router::Piece committed(Router::NetState& ns, int y)
    {
        Router::Piece p;
        p.path.wires.push_back({0, {Point(1000, y), Point(1500, y), Point(2000, y)}, 0, 0});
        p.path.vias.push_back({0, Point(2000, y), 0});
        router->commitPiece(ns, p);
        return p;
    }

    Router::NetState& addNet(const char* name)
    {
        Router::NetState ns;
        ns.net = cv->dbCreateNet(name);
        router->m_nets.push_back(ns);
        return router->m_nets.back();
    }

    rtRouteDBSetup db;
    std::unique_ptr<Router> router;
};

std::string staleWrap(const std::string& s) { return rtWrap(s, 80, 0); }

} // namespace

TEST_F(rtStaleCheck, childLines)
{
    if (!std::getenv("RT_STALE_CHILD"))
        GTEST_SKIP() << "runs as a child of rtStaleCheck.lines";
    ASSERT_TRUE(rtVerbose());
    router->m_nets.reserve(8);
    // Matching: an empty piece, a committed one, and one with only keyless
    // parts (a one-point wire, a via on no cut, a via of a null variant).
    Router::NetState& a = addNet("a");
    a.pieces.push_back(Router::Piece());
    a.pieces.push_back(committed(a, 1000));
    Router::Piece keyless;
    keyless.path.wires.push_back({0, {Point(5, 5)}, 0, 0});
    keyless.path.vias.push_back({7, Point(5, 5), 0});
    keyless.path.vias.push_back({0, Point(5, 5), 1});
    rt.m_cuts[0].vias.resize(2);
    rt.m_cuts[0].vias[1] = nullptr;
    a.pieces.push_back(keyless);
    // Mismatching: a null object, a moved via, and four more pieces of one net.
    Router::NetState& b = addNet("b");
    b.pieces.push_back(committed(b, 2000));
    b.pieces.back().objects.push_back(nullptr);
    b.pieces.push_back(committed(b, 3000));
    b.pieces.back().path.vias[0].at = Point(1900, 3000);
    Router::NetState& c = addNet("c");
    for (int k = 0; k < 4; ++k) {
        c.pieces.push_back(committed(c, 4000 + 1000 * k));
        c.pieces.back().path.wires[0].points[0] = Point(900, 4000 + 1000 * k);
    }
    messageLog log;
    router->staleCheck("after the patches");
    if (!std::getenv("ZEVOZEDAR_DR_STALECHECK")) {
        EXPECT_TRUE(log.lines().empty());
        return;
    }
    char moved[3][200];
    for (int k = 0; k < 3; ++k) {
        const int y = 4000 + 1000 * k, n = rt.m_layers[0].m_num;
        std::snprintf(moved[k], sizeof moved[k],
                      "  STALE after the patches: net c piece %d: path only [P %d 900,%d 2000,%d 900 %d 2000 %d]; "
                      "design only [P %d 1000,%d 2000,%d 1000 %d 2000 %d]\n",
                      k, n, y, y, y, y, n, y, y, y, y);
    }
    const std::vector<std::string> expected = {
        staleWrap("  STALE after the patches: net b piece 0: path only; design only [null]\n"),
        staleWrap("  STALE after the patches: net b piece 1: path only [V 1900,3000]; design only [V 2000,3000]\n"),
        staleWrap(moved[0]),
        staleWrap(moved[1]),
        staleWrap(moved[2]),
        staleWrap("STALECHECK after the patches: 6 of 9 pieces in 2 nets don't match their paths\n"),
    };
    EXPECT_EQ(log.lines(), expected);
}

// With the switch: five STALE lines and the full counts; without it nothing.
TEST_F(rtStaleCheck, lines)
{
    for (const char* env : {"ZEVOZEDAR_DR_STALECHECK=1 ", ""}) {
        int rc = 0;
        const std::string err = runChildOutput(std::string(env) + "TORVO_ROUTE_VERBOSE=1 RT_STALE_CHILD=1",
                                               "rtStaleCheck.childLines", testing::TempDir() + "/rtStaleChild.txt", rc);
        EXPECT_EQ(rc, 0) << env << err;
    }
}
