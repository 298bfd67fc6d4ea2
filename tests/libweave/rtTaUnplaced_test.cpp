#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rtDetailRouter.h"
#include "rt_detaildesign.h"
#include "../libvault/db_testlog.h"

namespace {

std::unique_ptr<rtDetailRouter> trialRouter(rtDetailDesign& d)
{
    auto r = std::make_unique<rtDetailRouter>(d.top, d.tech, &d.routeDb);
    r->m_options.profile = false;
    r->m_options.threads = 2;
    return r;
}

} // namespace

// On a generated design with a blocked band: the unplaced runs are exactly
// the runs that are not stubs and got no track or were split, each with the box of its first
// to its last gcell; crowding lists each gcell once, and a via-pad entry of
// 2 on every layer weighs each end 3, as a threshold three times lower does.
TEST(rtTaUnplaced, runsAndCrowding)
{
    messageLog quiet;
    rtDetailDesign d;
    rtDetailDesignSpec spec;
    spec.nets = 150;
    spec.seed = 2;
    rtMakeDetailDesign(d, "rtTaUnplacedLib", spec);
    // Metal of no net over a band of the die on every layer but the lowest:
    // runs through it find no track, and the fast flow splits them.
    const cdb::Rect die = d.top->bBox();
    const int w = die.x2 - die.x1, h = die.y2 - die.y1;
    for (size_t z = 1; z < d.tech.m_layers.size(); ++z)
        d.top->dbCreateRect(cdb::Rect(die.x1 + w / 3, die.y1 + h / 3, die.x1 + w / 2, die.y1 + 2 * h / 3),
                            d.tech.m_layers[z].m_num, false);

    auto r = trialRouter(d);
    std::vector<rtDetailRouter::Unplaced> unplaced;
    std::vector<cdb::Rect> crowded;
    const size_t n = r->taUnplaced(unplaced, &crowded, nullptr, 0.25);
    EXPECT_EQ(n, unplaced.size());
    EXPECT_FALSE(r->m_fixed);
    std::vector<rtDetailRouter::Unplaced> want;
    std::set<std::pair<int, int>> endGcells;
    for (const rtDetailRouter::TaSegment& s : r->m_taSegments) {
        if (s.stub)
            continue;
        const int c0 = s.horizontal ? s.firstGcell : s.line, r0 = s.horizontal ? s.line : s.firstGcell;
        const int c1 = s.horizontal ? s.lastGcell : s.line, r1 = s.horizontal ? s.line : s.lastGcell;
        endGcells.insert({c0, r0});
        endGcells.insert({c1, r1});
        if (s.slot >= 0 && !s.split)
            continue;
        const cdb::Rect lo = d.routeDb.gcellBox(c0, r0), hi = d.routeDb.gcellBox(c1, r1);
        want.push_back({s.horizontal, cdb::Rect(lo.x1, lo.y1, hi.x2, hi.y2), s.layer});
    }
    EXPECT_FALSE(want.empty()) << "runs through the band find no track";
    ASSERT_EQ(unplaced.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(unplaced[i].row, want[i].row) << i;
        EXPECT_EQ(unplaced[i].box, want[i].box) << i;
        EXPECT_EQ(unplaced[i].layer, want[i].layer) << i;
    }
    std::set<std::pair<int, int>> listed;
    for (const cdb::Rect& b : crowded)
        listed.insert({b.x1, b.y1});
    EXPECT_EQ(listed.size(), crowded.size()) << "a gcell is listed once";
    EXPECT_FALSE(crowded.empty());

    // Every end gcell is crowded at a threshold near 0; none at a huge one.
    auto rerun = [&](double threshold, const std::map<std::string, int>* table) {
        auto t = trialRouter(d);
        std::vector<rtDetailRouter::Unplaced> u;
        std::vector<cdb::Rect> c;
        t->taUnplaced(u, &c, table, threshold);
        return c;
    };
    EXPECT_EQ(rerun(1e-9, nullptr).size(), endGcells.size());
    EXPECT_TRUE(rerun(1e9, nullptr).empty());
    std::map<std::string, int> two;
    for (const rtLayer& l : d.tech.m_layers)
        two[l.m_name] = 2;
    EXPECT_EQ(rerun(0.75, &two), crowded);
    // No crowded list without a threshold; nothing without track assignment.
    auto off = trialRouter(d);
    std::vector<cdb::Rect> none = {cdb::Rect(0, 0, 1, 1)};
    off->m_options.trackAssignOn = false;
    EXPECT_EQ(off->taUnplaced(unplaced, &none, nullptr, 1.0), 0u);
    EXPECT_TRUE(unplaced.empty());
    EXPECT_TRUE(none.empty());
}
