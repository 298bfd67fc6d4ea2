// The clip batches and the clip queue on generated routed designs: one
// count per job whatever its road (kept, put back, skipped, sent back and
// done alone), the batch runner's result independent of the thread count,
// the queue's invariants (running jobs share no cell and no net, a job sent
// back twice then finished is decided once, grouped finishes, a throw on a
// worker or the finisher), and the pass's markers and connections after.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "db_CellView.h"
#include "db_Net.h"
#include "rtClipBatchSetup.h"
#include "rtDbRead.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtJobCellGrid.h"
#include "rt_checkbrute.h"
#include "rt_checkeddesign.h"
#include "rt_child.h"
#include "rt_connectivity.h"
#include "rt_detaildesign.h"
#include "rt_detailroute.h"
#include "rt_failalloc.h"
#include "rt_routedesign.h"
#include "rt_routerdigest.h"
#include "../libvault/db_testlog.h"

namespace {

using cdb::Rect;
using Router = rtDetailRouter;

// Sets the watch for one scope.
struct WatchScope {
    rtClipWatchFn fn;
    explicit WatchScope(rtClipWatchFn f) : fn(std::move(f)) { rtClipJobWatch = &fn; }
    ~WatchScope() { rtClipJobWatch = nullptr; }
};

// A generated design routed net by net (minimum areas raised so that short
// stubs fail them), its marker store, and one job per clip of 3 gcells that
// holds markers, asking for the markers' nets.
struct BatchDesign : rtCheckedDesign {
    std::vector<Router::ClipJob> jobs;

    BatchDesign(unsigned seed, int nets, int threads) : rtCheckedDesign("rtClipBatches", seed, nets, threads)
    {
        makeJobs();
    }
    void makeJobs()
    {
        jobs.clear();
        std::map<std::pair<int, int>, std::set<size_t>> clips;
        for (const rtMarker& m : r->m_markers) {
            int col = 0, row = 0;
            r->clipOf(cdb::Point((m.box.x1 + m.box.x2) / 2, (m.box.y1 + m.box.y2) / 2), 3, 0, col, row);
            std::set<size_t>& asked = clips[{col, row}];
            for (cdb::net* n : m.nets) {
                auto it = r->m_netIndex.find(n);
                if (it != r->m_netIndex.end())
                    asked.insert(it->second);
            }
        }
        for (const auto& [clip, asked] : clips) {
            Router::ClipJob j;
            j.box = r->clipBox(clip.first, clip.second, 3, 0);
            j.askedNets.assign(asked.begin(), asked.end());
            jobs.push_back(std::move(j));
        }
    }
    std::vector<std::string> digest() const { return rtRouterDigest(*r); }
    rtMarkerKeyList markerKeys() const { return rtRouterMarkerKeys(*r); }
};

struct Counts {
    int kept = 0, putBack = 0, skipped = 0;
    int total() const { return kept + putBack + skipped; }
};

// The batch runner (the default) gives the same design, net states, markers
// and counts on 1 and 8 threads; every job is counted once; afterwards the
// short and spacing markers are the brute-force helper's, and nets without
// failed pins are joined by their committed shapes.
TEST(rtClipBatches, oneAndEightThreadsAgreeAndCountEveryJobOnce)
{
    std::vector<std::string> digests[2];
    std::vector<std::tuple<int, int, int, int, int, int>> markers[2];
    Counts counts[2];
    for (int t = 0; t < 2; ++t) {
        BatchDesign b(5, 120, t == 0 ? 1 : 8);
        ASSERT_GE(b.jobs.size(), 8u);
        // One job's zone is empty: skipped, never worked.
        b.jobs[1].zoneMargin = 1 << 20;
        // Nets the first pass left joined (the walk below judges only these).
        auto joinedNow = [&](const Router::NetState& ns) {
            rtNetConnectivity conn(b.d.top, b.d.tech, ns.net);
            for (size_t k = 1; k < ns.terminals.size(); ++k)
                if (!conn.joined(ns.terminals[0].layer, ns.terminals[0].point, ns.terminals[k].layer,
                                 ns.terminals[k].point))
                    return false;
            return true;
        };
        std::vector<uint8_t> joinedBefore;
        for (const Router::NetState& ns : b.r->m_nets)
            joinedBefore.push_back(t == 0 && ns.failedPins == 0 && joinedNow(ns) ? 1 : 0);
        std::set<size_t> progressed;
        Counts& c = counts[t];
        std::set<size_t> worked;
        std::mutex mu;
        WatchScope watch([&](int event, size_t j) {
            if (event == 0) {
                std::lock_guard<std::mutex> lock(mu);
                worked.insert(j);
            }
        });
        b.r->clipBatches(
            b.jobs,
            [&](size_t j) {
                EXPECT_TRUE(progressed.insert(j).second) << "job " << j << " decided twice";
                return true;
            },
            c.kept, c.putBack, c.skipped);
        EXPECT_EQ(c.total(), int(b.jobs.size()));
        EXPECT_GE(c.skipped, 1);
        EXPECT_EQ(worked.count(1), 0u);
        EXPECT_TRUE(b.jobs[1].skipped);
        EXPECT_LE(progressed.size(), size_t(c.kept + c.putBack));
        for (size_t j = 0; j < b.jobs.size(); ++j)
            EXPECT_TRUE(b.jobs[j].privateStates.empty());
        EXPECT_FALSE(b.r->inParallelWork);
        digests[t] = b.digest();
        b.r->runChecks(false);
        markers[t] = b.markerKeys();
        if (t == 1)
            continue;

        std::vector<cdb::net*> nets;
        for (const Router::NetState& ns : b.r->m_nets)
            nets.push_back(ns.net);
        EXPECT_EQ(rtBruteOfTypes(b.r->m_markers, {3, 4}).size(),
                  rtBruteShortsAndSpacing(b.d.tech, rtBruteShapes(b.d.tech, nets)).size());
        int joined = 0, left = 0;
        for (size_t i = 0; i < b.r->m_nets.size(); ++i) {
            const Router::NetState& ns = b.r->m_nets[i];
            left += joinedBefore[i] ? 0 : 1;
            if (ns.failedPins > 0 || ns.terminals.size() < 2 || !joinedBefore[i])
                continue;
            ++joined;
            rtNetConnectivity conn(b.d.top, b.d.tech, ns.net);
            for (size_t k = 1; k < ns.terminals.size(); ++k)
                EXPECT_TRUE(conn.joined(ns.terminals[0].layer, ns.terminals[0].point, ns.terminals[k].layer,
                                        ns.terminals[k].point))
                    << ns.net->name() << " pin " << k;
        }
        EXPECT_GT(joined, 50);
        EXPECT_LT(left, 12);
    }
    EXPECT_EQ(counts[0].kept, counts[1].kept);
    EXPECT_EQ(counts[0].putBack, counts[1].putBack);
    EXPECT_EQ(counts[0].skipped, counts[1].skipped);
    EXPECT_EQ(digests[0], digests[1]);
    EXPECT_EQ(markers[0], markers[1]);
}

// Roads that end in one count each: a job sent back in all three rounds is
// done alone; with workerCheck 1 and workerDecide a put-back job is never
// applied (its nets keep their design objects); a progress answer false
// after the first decision leaves every later job uncounted and its nets as
// they were.
TEST(rtClipBatches, sentBackWorkerDecisionsAndAStop)
{
    BatchDesign b(7, 100, 4);
    ASSERT_GE(b.jobs.size(), 6u);
    Router& r = *b.r;
    r.m_options.clipFlagH = true; // workerDecide
    r.m_options.clipParamI = 1;   // workerCheck
    std::map<size_t, std::vector<const cdb::dbObj*>> objectsBefore;
    for (size_t i = 0; i < r.m_nets.size(); ++i)
        for (const Router::Piece& p : r.m_nets[i].pieces)
            objectsBefore[i].insert(objectsBefore[i].end(), p.objects.begin(), p.objects.end());
    std::map<size_t, int> runs;
    std::mutex mu;
    WatchScope watch([&](int event, size_t j) {
        if (event != 1)
            return;
        if (j % 2 == 1)
            b.jobs[j].markersBefore = 0; // nothing to gain: put back unless pins improve
        if (j != 0)
            return;
        std::lock_guard<std::mutex> lock(mu);
        ++runs[j];
        b.jobs[j].redo = true; // needs more room, every round
    });
    Counts c;
    std::vector<size_t> decided;
    r.clipBatches(
        b.jobs,
        [&](size_t j) {
            decided.push_back(j);
            return true;
        },
        c.kept, c.putBack, c.skipped);
    EXPECT_EQ(runs[0], 3);
    EXPECT_EQ(c.total(), int(b.jobs.size()));
    EXPECT_GE(r.m_stats.clipCounters.clipsDoneAlone, 1);
    EXPECT_GE(r.m_stats.clipCounters.clipsDroppedByRound[0], 1);
    EXPECT_GE(r.m_stats.clipCounters.clipsDroppedByRound[2], 1);
    EXPECT_EQ(std::count(decided.begin(), decided.end(), size_t(0)), 0) << "the lone stage reports no progress";
    // Nets that only jobs put back by their workers hold.
    std::set<size_t> applied(b.jobs[0].nets.begin(), b.jobs[0].nets.end());
    for (size_t j = 1; j < b.jobs.size(); ++j)
        if (!b.jobs[j].decisionGiven || b.jobs[j].givenKeep)
            applied.insert(b.jobs[j].nets.begin(), b.jobs[j].nets.end());
    int workerPutBacks = 0;
    for (size_t j = 1; j < b.jobs.size(); ++j) {
        const Router::ClipJob& job = b.jobs[j];
        if (!job.decisionGiven || job.givenKeep)
            continue;
        ++workerPutBacks;
        for (size_t i : job.nets) {
            if (applied.count(i))
                continue;
            std::vector<const cdb::dbObj*> now;
            for (const Router::Piece& p : r.m_nets[i].pieces)
                now.insert(now.end(), p.objects.begin(), p.objects.end());
            EXPECT_EQ(now, objectsBefore[i]) << "net " << i << " of a job put back by its worker";
        }
    }
    int given = 0;
    for (const Router::ClipJob& job : b.jobs)
        given += job.decisionGiven ? 1 : 0;
    EXPECT_GT(workerPutBacks, 0) << "kept " << c.kept << " put back " << c.putBack << " skipped " << c.skipped
                                 << " decided on the worker " << given << " of " << b.jobs.size();

    // A stop after the first decision.
    BatchDesign s(7, 100, 4);
    const std::vector<std::string> before = s.digest();
    Counts sc;
    int calls = 0;
    size_t first = SIZE_MAX;
    s.r->clipBatches(
        s.jobs,
        [&](size_t j) {
            ++calls;
            first = j;
            return false;
        },
        sc.kept, sc.putBack, sc.skipped);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sc.kept + sc.putBack, 1);
    const std::vector<std::string> after = s.digest();
    std::set<size_t> firstNets(s.jobs[first].nets.begin(), s.jobs[first].nets.end());
    for (size_t i = 0; i < before.size(); ++i)
        if (!firstNets.count(i)) {
            EXPECT_EQ(after[i], before[i]) << "net " << i;
        }
}

// The queue (chosen by jobQueue): running jobs never share a cell or a net;
// a job sent back twice and then finished is decided once; each job is
// counted once; the jobs' counts before come from the marker store. The
// first job names a net twice and the last one names it too: the first
// job's work takes the net once, and the queue must still free it in full,
// or the last job waits for ever.
TEST(rtClipQueue, runningJobsShareNothingAndEachJobIsDecidedOnce)
{
    BatchDesign b(9, 120, 8);
    Router& r = *b.r;
    ASSERT_GE(b.jobs.size(), 6u);
    ASSERT_FALSE(b.jobs.front().askedNets.empty());
    const size_t twice = b.jobs.front().askedNets.front();
    b.jobs.front().askedNets.push_back(twice);
    if (!std::count(b.jobs.back().askedNets.begin(), b.jobs.back().askedNets.end(), twice))
        b.jobs.back().askedNets.push_back(twice);
    r.m_options.jobQueue = true;
    r.m_options.clipParamM = 1; // markersFromPass
    const rtClipReach c0 = rtClipReachOf(r);
    const int64_t growth = 3 * c0.P + c0.E + c0.L + 2 * c0.H * c0.P;
    std::vector<Rect> footprints;
    for (const Router::ClipJob& j : b.jobs)
        footprints.push_back(j.box);
    std::mutex mu;
    std::set<size_t> running;
    // A running job's own worker rewrites its nets: each job's nets are
    // read as it starts, on its worker, before its work.
    std::map<size_t, std::vector<size_t>> netsAtStart;
    int overlaps = 0, sentBack = 0;
    WatchScope watch([&](int event, size_t j) {
        std::lock_guard<std::mutex> lock(mu);
        if (event == 0) {
            const std::vector<size_t>& mine = netsAtStart[j] = b.jobs[j].nets;
            for (size_t k : running) {
                if (rtGrownOverlap(footprints[k], footprints[j], growth))
                    ++overlaps;
                for (size_t a : netsAtStart[k])
                    if (std::count(mine.begin(), mine.end(), a))
                        ++overlaps;
            }
            running.insert(j);
        } else if (event == 1) {
            running.erase(j);
            if (j == 2 && sentBack < 2) {
                ++sentBack;
                b.jobs[j].redo = true;
            }
        }
    });
    Counts c;
    std::map<size_t, int> decisions;
    // A net left held stops the queue for good: end the program with a
    // message rather than leave the test run waiting. The guard is told and
    // joined however the test leaves, a throw included: a thread left
    // joinable would end the program itself.
    struct StuckGuard {
        std::atomic<bool> returned{false};
        std::thread thread;
        StuckGuard()
            : thread([this] {
                  for (int i = 0; i < 6000 && !returned; ++i)
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  if (!returned) {
                      std::fprintf(stderr, "the clip queue never finished: a net stayed held\n");
                      std::fflush(stderr);
                      std::_Exit(3);
                  }
              })
        {
        }
        ~StuckGuard()
        {
            returned = true;
            thread.join();
        }
    } stuck;
    r.clipBatches(
        b.jobs,
        [&](size_t j) {
            ++decisions[j];
            return true;
        },
        c.kept, c.putBack, c.skipped);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(sentBack, 2);
    EXPECT_EQ(decisions[2], 1);
    EXPECT_EQ(c.total(), int(b.jobs.size()));
    for (const auto& [j, n] : decisions)
        EXPECT_EQ(n, 1) << "job " << j;
    EXPECT_GE(r.m_stats.clipCounters.clipsDroppedByRound[0], 2);
    EXPECT_EQ(t_DbLock, nullptr);
    int fromStore = 0;
    for (const Router::ClipJob& j : b.jobs) {
        if (j.skipped)
            continue;
        EXPECT_TRUE(j.fromPass);
        int sum = 0;
        for (uint32_t id : j.passMarkerIndexes)
            sum += r.markerWeight(r.m_markers[id]);
        EXPECT_EQ(j.passMarkers, sum);
        fromStore += j.passMarkers > 0 ? 1 : 0;
    }
    EXPECT_GT(fromStore, 0);
}

// The hybrid runner (its order follows timing): each job still counted and
// decided once, the thread-locals clear afterwards.
TEST(rtClipBatches, hybridRunnerCountsEveryJobOnce)
{
    BatchDesign b(13, 100, 8);
    b.r->m_options.hybridJobs = true; // hybridRunner
    Counts c;
    std::map<size_t, int> decisions;
    b.r->clipBatches(
        b.jobs,
        [&](size_t j) {
            ++decisions[j];
            return true;
        },
        c.kept, c.putBack, c.skipped);
    EXPECT_EQ(c.total(), int(b.jobs.size()));
    for (const auto& [j, n] : decisions)
        EXPECT_EQ(n, 1) << "job " << j;
    EXPECT_EQ(t_DbLock, nullptr);
    EXPECT_FALSE(t_ClipJob);
}

// A finish may write the design (a put-back commits the old routing again):
// the hybrid runner's workers search it at once, so every layer's index must
// be built before they resume (two workers building it at once free each
// other's nodes).
TEST(rtClipBatches, hybridWorkersFindEveryIndexBuilt)
{
    // Enough nets that a put-back leaves an index a search would rebuild.
    BatchDesign b(13, 1000, 2);
    b.r->m_options.hybridJobs = true; // hybridRunner
    std::atomic<int> unbuilt{0}, works{0};
    WatchScope watch([&](int event, size_t) {
        if (event != 0)
            return;
        DbRead read;
        ++works;
        // What a search would build first: a tree not up to date whose queue
        // it may not scan, or an up-to-date one with more than a tenth of
        // its slots dead.
        for (const auto& entry : b.r->m_view->lpps()) {
            const cdb::kdtree& t = *entry.first->m_tree;
            if (t.upToDate() ? t.deadRatio() > 0.1 : !t.usePending())
                ++unbuilt;
        }
    });
    Counts c;
    b.r->clipBatches(b.jobs, [](size_t) { return true; }, c.kept, c.putBack, c.skipped);
    EXPECT_GT(c.putBack, 0);
    EXPECT_GT(works.load(), 0);
    EXPECT_EQ(unbuilt.load(), 0);
}

// Footprints at the far ends of the coordinate range with a growth of 1: the
// cell grid coarsens instead of asking for billions of cells.
TEST(rtClipQueue, farApartFootprintsCoarsenTheCellGrid)
{
    BatchDesign b(13, 40, 2);
    std::vector<Router::ClipJob> jobs(3);
    std::vector<Rect> footprints = {Rect(-2000000000, -2000000000, -1999999000, -1999999000),
                                    Rect(1999999000, 1999999000, 2000000000, 2000000000),
                                    Rect(2147483647, 2147483647, -2147483647 - 1, -2147483647 - 1)};
    for (Router::ClipJob& j : jobs)
        j.skipped = true;
    bool going = true;
    Counts c;
    const std::vector<size_t> alone = b.r->clipQueue(
        jobs, footprints, 1, 0, going, [&](Router::RegionResult) { ++c.kept; }, [](size_t) { return true; },
        c.skipped);
    EXPECT_TRUE(alone.empty());
    EXPECT_EQ(c.skipped, 3);
    EXPECT_EQ(c.kept, 0);
}

// Grouped finishes: with finishBatchMin 16 and 3 jobs the finisher does not
// wait for 16 results: it finishes when none runs (or after the wait).
TEST(rtClipQueue, smallGroupsFinishWhenNothingRuns)
{
    BatchDesign b(9, 60, 4);
    Router& r = *b.r;
    b.jobs.resize(std::min<size_t>(3, b.jobs.size()));
    ASSERT_EQ(b.jobs.size(), 3u);
    r.m_options.fastParamA = 16;      // finishBatchMin
    r.m_options.clipQueueParam = 200; // finishBatchWaitMs
    std::vector<Rect> footprints;
    for (Router::ClipJob& j : b.jobs) {
        footprints.push_back(j.box);
        r.regionNets(j.box, j.askedNets, j.nets);
    }
    bool going = true;
    Counts c;
    const auto t0 = std::chrono::steady_clock::now();
    r.clipQueue(
        b.jobs, footprints, 1000, 0, going, [&](Router::RegionResult code) { ++(code == 0 ? c.kept : c.putBack); },
        [](size_t) { return true; }, c.skipped);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(c.total(), 3);
    EXPECT_LT(seconds, 60.0);
}

// A throw in a worker's job, one in the finisher, and memory running out on
// a worker at its first allocations (taking a job, the job's work): the
// first failure reaches the caller after every thread has ended and never
// ends the program; the thrower's nets and every job not decided keep their
// routing; the thread-locals are clear; the router works on.
TEST(rtClipQueue, aThrowReachesTheCallerAndLeavesTheNetsAsTheyWere)
{
    // where: 0 a worker's job throws, 1 the finisher throws, 2 a worker's
    // count-th allocation fails.
    const std::pair<int, long> cases[] = {{0, 0}, {1, 0}, {2, 1}, {2, 2}, {2, 3}, {2, 9}};
    for (const auto& [where, count] : cases) {
        SCOPED_TRACE(std::to_string(where) + " " + std::to_string(count));
        BatchDesign b(11, 80, 4);
        Router& r = *b.r;
        std::vector<Rect> footprints;
        for (Router::ClipJob& j : b.jobs) {
            footprints.push_back(j.box);
            r.regionNets(j.box, j.askedNets, j.nets);
        }
        const std::vector<std::string> before = b.digest();
        WatchScope watch([&](int event, size_t j) {
            if ((where == 0 && event == 1 && j == 1) || (where == 1 && event == 2))
                throw std::runtime_error("boom");
        });
        bool going = true, threw = false;
        Counts c;
        std::set<size_t> decided;
        if (where == 2)
            rtFailAllocation(count, true);
        try {
            r.clipQueue(
                b.jobs, footprints, 1000, 0, going,
                [&](Router::RegionResult code) { ++(code == 0 ? c.kept : c.putBack); },
                [&](size_t j) {
                    decided.insert(j);
                    return true;
                },
                c.skipped);
        } catch (const std::runtime_error&) {
            threw = where < 2;
        } catch (const std::bad_alloc&) {
            threw = where == 2;
        }
        rtFailAllocation(0, true);
        EXPECT_TRUE(threw);
        const std::vector<std::string> after = b.digest();
        std::set<size_t> touched;
        for (size_t j : decided)
            touched.insert(b.jobs[j].nets.begin(), b.jobs[j].nets.end());
        for (size_t i = 0; i < before.size(); ++i)
            if (!touched.count(i)) {
                EXPECT_EQ(after[i], before[i]) << "net " << i;
            }
        if (where == 1) {
            EXPECT_TRUE(decided.empty());
        }
        EXPECT_EQ(t_DbLock, nullptr);
        EXPECT_EQ(t_ClipJob, false);
        rtClipJobWatch = nullptr;
        // Usable afterwards.
        Counts again;
        r.clipBatches(b.jobs, [](size_t) { return true; }, again.kept, again.putBack, again.skipped);
        EXPECT_EQ(again.total(), int(b.jobs.size()));
    }
}

} // namespace

namespace {

// The clip batches' set-up on M1 (pitch 200), M2 (220), M3 (400).
class rtClipBatchSetup : public rtRoutedDesignFixture {
protected:
    void SetUp() override
    {
        rtRoutedDesignFixture::SetUp();
        cv->dbCreateRect(Rect(0, 0, 20000, 20000), 4079, false);
        buildTech();
        rt.m_layers[0].m_minArea = 60000; // L = 60000 / 60
        rt.m_layers[1].m_eolSpace = 90;   // E = 80 + 90 + 25
        rt.m_layers[1].m_eolWithin = 25;
        r = std::make_unique<Router>(cv, rt, nullptr);
        r->m_options.profile = false;
    }
    std::unique_ptr<Router> r;
};

// Footprint growth F by case and the default D: P 400, E 195, L 1000,
// H 10, R 30 unless the case says otherwise.
TEST_F(rtClipBatchSetup, growth)
{
    ASSERT_EQ(std::max(rt.m_layers[2].maxSpacing(), 80 + 90 + 25), 195);
    struct Case {
        int layer, pitches, halo;
        bool localFootprints, clipLocal, haloOnce;
        int64_t F, D;
    };
    const int64_t D = 30 * 400 + 3 * 10 * 400 + 3 * 400 + 195 + 1000;
    const Case cases[] = {
        {-1, -1, 10, false, false, true, D, D},
        {1, -1, 10, false, false, true, (3 * 10 + 30 + 3) * 220 + 1000 + 195, D},
        {1, 2, 10, false, false, true, 5 * 220 + 1000 + 195, D},
        {7, 2, 10, false, false, true, D, D},                                     // no such layer
        {1, 2, 10, true, true, true, 195 + 5 * 400 + 1000 + 10 * 400, D},         // local overrides
        {-1, -1, 10, true, true, false, 195 + 5 * 400 + 1000, D},
        {-1, -1, 10, true, false, true, D, D},                                    // both needed
        {-1, -1, 0, false, false, true, 30 * 400 + 3 * 400 + 3 * 400 + 1195, 30 * 400 + 3 * 400 + 3 * 400 + 1195},
    };
    for (const Case& k : cases) {
        rtDetailRouterOptions& o = r->m_options;
        o.clipModeB = k.layer;
        o.clipModeC = k.pitches;
        o.halo = k.halo;
        o.clipFlagG = k.localFootprints;
        o.clipFlagF = k.clipLocal;
        o.clipFlagJ = k.haloOnce;
        const rtClipReach c = rtClipReachOf(*r);
        EXPECT_EQ(c.F, k.F) << k.layer << " " << k.pitches << " " << k.halo;
        EXPECT_EQ(c.D, k.D) << k.layer << " " << k.pitches << " " << k.halo;
    }
}

// In a child (the dump path is read once): an empty list changes no count
// and writes nothing but the profile line; nine skipped clips of a 3 x 3
// arrangement, listed backwards, run in the colour order and are dumped.
TEST_F(rtClipBatchSetup, childOrderAndDump)
{
    if (!std::getenv("RT_CLIPBATCH_CHILD"))
        GTEST_SKIP() << "runs as a child of rtClipBatchSetup.orderAndDump";
    messageLog log;
    r->m_options.profile = true;
    std::vector<Router::ClipJob> none;
    int kept = 5, putBack = 6, skipped = 7;
    r->clipBatches(none, [](size_t) { return true; }, kept, putBack, skipped);
    EXPECT_EQ(kept + putBack + skipped, 18);
    EXPECT_EQ(kept, 5);
    EXPECT_EQ(r->m_stats.clipCounters.clipsDoneAlone, 0);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "  [profile] clip batches: footprints grown 26395 dbu (clips 0 dbu a side)\n");
    r->m_options.profile = false;
    std::vector<Router::ClipJob> jobs;
    for (int row = 2; row >= 0; --row)
        for (int col = 2; col >= 0; --col) {
            Router::ClipJob j;
            j.box = Rect(1000 * col, 1000 * row, 1000 * col + 1000, 1000 * row + 1000);
            j.zoneMargin = 500; // empty zone
            jobs.push_back(std::move(j));
        }
    kept = putBack = skipped = 0;
    r->clipBatches(jobs, [](size_t) { return true; }, kept, putBack, skipped);
    EXPECT_EQ(skipped, 9);
    EXPECT_EQ(kept + putBack, 0);
}

TEST_F(rtClipBatchSetup, orderAndDump)
{
    const std::string dump = ::testing::TempDir() + "rt_clipjobdump.txt";
    std::remove(dump.c_str());
    int rc = 0;
    const std::string out = runChildOutput("RT_CLIPBATCH_CHILD=1 ZEVOZEDAR_DR_CLIPJOBDUMP='" + dump + "'",
                                           "rtClipBatchSetup.childOrderAndDump",
                                           ::testing::TempDir() + "rt_clipbatch_child.txt", rc);
    ASSERT_EQ(rc, 0) << out;
    std::ifstream in(dump);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // (column, row): (0,0), (2,0), (0,2), (2,2), (1,0), (1,2), (0,1), (2,1), (1,1).
    const int order[9][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 0}, {1, 2}, {0, 1}, {2, 1}, {1, 1}};
    std::string expected = "R 0 26395\n";
    for (int i = 0; i < 9; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "J %d %d %d %d %d 0.00000\n", i, 1000 * order[i][0], 1000 * order[i][1],
                      1000 * order[i][0] + 1000, 1000 * order[i][1] + 1000);
        expected += line;
    }
    EXPECT_EQ(text, expected);
    // A dump path that does not open is skipped.
    const std::string out2 = runChildOutput("RT_CLIPBATCH_CHILD=1 ZEVOZEDAR_DR_CLIPJOBDUMP=/nonexistent/dir/x",
                                            "rtClipBatchSetup.childOrderAndDump",
                                            ::testing::TempDir() + "rt_clipbatch_child2.txt", rc);
    EXPECT_EQ(rc, 0) << out2;
}

} // namespace
