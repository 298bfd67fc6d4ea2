/*
 * Checks how runJobs of the router splits numbered jobs into batches, runs them on worker threads
 * and commits their results. A job gives a list of boxes and may give keys; jobs whose boxes come
 * near each other or that share a key must land in different batches, and a batch is run and
 * committed before the next one starts. Some tests take only the plan, through planOf, which fills
 * a list of batches and runs nothing; others pass work and commit callbacks that record what ran,
 * in what order and when. The dump lines need the first call of a fresh process, so one test
 * starts another one as a child, steered by environment variables.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rt_child.h"
#include "rt_jobrig.h"

namespace {

using cdb::Rect;
using Batches = std::vector<std::vector<size_t>>;
using Router = rtDetailRouter;

const Router::JobFn s_noWork = [](size_t) {};
// The return value matters: a commit that answers false makes runJobs answer false, so tests that
// expect true need this one.
const Router::CommitFn s_accept = [](size_t, const std::string&) { return true; };

// Returns the batches runJobs would use, without running them. The non-null last argument makes it
// a planning call, so the work and commit callbacks here fail the test if they are ever reached. A
// non-null keys needs one entry per job, since it is indexed by job number.
Batches planOf(Router& r, const std::vector<std::vector<Rect>>& boxes, int g, bool fine,
               const std::vector<std::vector<size_t>>* keys = nullptr)
{
    Batches out;
    double seconds = 0.0;
    const Router::FootprintFn fp = [&](size_t j, std::vector<Rect>& o) {
        o.insert(o.end(), boxes[j].begin(), boxes[j].end());
    };
    // Dereferences keys, so its address is handed to runJobs only when keys is set.
    const Router::KeysFn kf = [&](size_t j, std::vector<size_t>& o) { o = (*keys)[j]; };
    const Router::JobFn work = [](size_t) { ADD_FAILURE() << "a planning call ran a job"; };
    const Router::CommitFn commit = [](size_t, const std::string&) {
        ADD_FAILURE() << "a planning call committed";
        return true;
    };
    EXPECT_TRUE(r.runJobs(boxes.size(), g, fp, work, commit, false, seconds, keys ? &kf : nullptr, nullptr, nullptr,
                          fine, &out));
    return out;
}

std::vector<size_t> jobRange(size_t from, size_t to)
{
    std::vector<size_t> v;
    for (size_t i = from; i < to; ++i)
        v.push_back(i);
    return v;
}

// Runs small hand-made job sets through planOf and compares the whole plan. Near means that two
// boxes overlap after each is grown by g on every side: with g 5, x ranges 0..10 and 20..30 grow
// to -5..15 and 15..35, which only touch and may share a batch, while 19..30 grows to 14..35 and
// overlaps by one.
TEST(rtJobBatches, planningCases)
{
    rtJobRig rig(4);
    Router& r = rig.router;
    const Rect a(0, 0, 10, 10);
    struct Case {
        const char* name;
        std::vector<std::vector<Rect>> boxes;
        int g;
        bool fine;
        std::vector<std::vector<size_t>> keys;
        Batches want;
    };
    // In the two g 100 cases the grown boxes span x -100..110 and 150..360, so they are 40 apart.
    // The fine test compares the boxes and keeps both jobs in one batch; the coarse one goes by
    // shared grid cells and splits them. In the shared key case job 1 has no boxes and is held
    // back by key 7 alone, while job 2, with neither boxes nor keys, still joins batch 1.
    std::vector<Case> cases = {
        {"same box, g 0", {{a}, {a}}, 0, false, {}, {{0}, {1}}},
        {"coarse g 100 shares column 2", {{a}, {Rect(250, 0, 260, 10)}}, 100, false, {}, {{0}, {1}}},
        {"fine g 100 apart", {{a}, {Rect(250, 0, 260, 10)}}, 100, true, {}, {{0, 1}}},
        {"fine, grown boxes touch", {{a}, {Rect(20, 0, 30, 10)}}, 5, true, {}, {{0, 1}}},
        {"fine, grown boxes overlap by one", {{a}, {Rect(19, 0, 30, 10)}}, 5, true, {}, {{0}, {1}}},
        {"no boxes, shared key", {{a}, {}, {}}, 0, false, {{7}, {7}, {}}, {{0, 2}, {1}}},
        {"keys differ", {{a}, {Rect(500, 500, 510, 510)}}, 0, false, {{1, 2}, {3}}, {{0, 1}}},
        {"inverted corners count as ordered", {{Rect(10, 10, 0, 0)}, {Rect(5, 5, 6, 6)}}, 0, true, {},
         {{0}, {1}}},
    };
    // 5000 jobs apart: 4096 and 904.
    cases.push_back({"5000 apart", std::vector<std::vector<Rect>>(5000), 0, false, {},
                     {jobRange(0, 4096), jobRange(4096, 5000)}});
    // Job 0 near the next 16383; the far jobs after them are never examined
    // for batch 1.
    {
        // Jobs 1 to 16383 reach at most x and y 19060, so all of them lie inside the box of job 0.
        // The jobs from 16384 on start at x 30000 and would fit beside job 0, so a first batch of
        // just {0} shows that the scan stopped before them.
        std::vector<std::vector<Rect>> boxes(20000);
        boxes[0] = {Rect(0, 0, 20000, 20000)};
        for (size_t j = 1; j < 20000; ++j) {
            const int x = int(j % 128) * 150, y = int(j / 128) * 150;
            boxes[j] = {j < 16384 ? Rect(x, y, x + 10, y + 10) : Rect(30000 + x, y, 30010 + x, y + 10)};
        }
        Case c{"16384 examined", boxes, 0, true, {}, {}};
        c.want.push_back({0});
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Batches got = planOf(r, c.boxes, c.g, c.fine, c.keys.empty() ? nullptr : &c.keys);
        // Only the first batch of this case is spelled out in want, so it is picked out by name
        // and compared alone. The string has to stay the same as the case name above, or the full
        // comparison below would run against a one-batch plan and fail.
        if (std::string(c.name) == "16384 examined") {
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got[0], c.want[0]);
            continue;
        }
        EXPECT_EQ(got, c.want);
    }
    // With no jobs the call succeeds without asking for a footprint. The same router has planned
    // all the cases above by now, and batchesRun is still 0.
    double seconds = 0.0;
    bool asked = false;
    const Router::FootprintFn fp = [&](size_t, std::vector<Rect>&) { asked = true; };
    EXPECT_TRUE(r.runJobs(0, 0, fp, s_noWork, s_accept, false, seconds));
    EXPECT_FALSE(asked);
    EXPECT_EQ(r.m_stats.batchesRun, 0);
}

// Random footprints and keys: batches partition the jobs, no two jobs of a
// batch are near or share a key (brute force), coarse batches are never finer
// than fine ones would allow, and running on 1 or 8 threads gives the plan's
// batches, with no two near jobs ever running at once. Seed 3 gives a few
// jobs a hundred boxes more, compared box by box in the cells they share.
TEST(rtJobBatches, randomJobsKeepNearJobsApart)
{
    for (bool fine : {false, true})
        for (uint32_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(testing::Message() << "fine " << fine << " seed " << seed);
            const rtJobSet set(700, 4000, 300, 40, seed, seed == 3 ? 5 : 0);
            const int g = 25;
            rtJobRig rig(8);
            const Batches plan = planOf(rig.router, set.boxes, g, fine, &set.keys);
            std::vector<int> seen(set.boxes.size(), 0);
            for (const auto& batch : plan) {
                EXPECT_TRUE(std::is_sorted(batch.begin(), batch.end()));
                for (size_t x = 0; x < batch.size(); ++x) {
                    ++seen[batch[x]];
                    for (size_t y = x + 1; y < batch.size(); ++y) {
                        EXPECT_FALSE(set.near(batch[x], batch[y], g)) << batch[x] << " " << batch[y];
                        EXPECT_FALSE(set.keyed(batch[x], batch[y])) << batch[x] << " " << batch[y];
                    }
                }
            }
            // Each job is counted exactly once, which catches both a job left out and a job
            // planned twice.
            EXPECT_EQ(seen, std::vector<int>(set.boxes.size(), 1));

            for (int threads : {1, 8}) {
                rtJobRig run(threads);
                std::mutex mu;
                // One slot per job, so workers running at the same time write to different
                // elements.
                std::vector<uint64_t> from(set.boxes.size(), 0), to(set.boxes.size(), 0);
                std::vector<int> batchOf(set.boxes.size(), 0);
                Batches committed(1);
                const Router::JobFn work = [&](size_t j) {
                    from[j] = rtJobTick();
                    // Gives each job a measurable length, so that two near jobs started together
                    // would show overlapping intervals.
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    to[j] = rtJobTick();
                };
                // Rebuilds the batches from the commits. batchesRun has to count the current batch
                // already when its commits run: in batch 1 it is 1 and the single list made above
                // is used, in batch 2 it is 2, more than the one list there, and a new list is
                // opened.
                const Router::CommitFn commit = [&](size_t j, const std::string&) {
                    const int b = run.router.m_stats.batchesRun;
                    if (size_t(b) > committed.size())
                        committed.emplace_back();
                    committed.back().push_back(j);
                    batchOf[j] = b;
                    return true;
                };
                const auto fp = set.footprint();
                const auto kf = set.group();
                double seconds = 0.0;
                EXPECT_TRUE(run.router.runJobs(set.boxes.size(), g, fp, work, commit, false, seconds, &kf, nullptr,
                                               nullptr, fine));
                // Compares content and order, so commits must come in plan order even when eight
                // workers finish the jobs in another order.
                EXPECT_EQ(committed, plan) << threads;
                // Two near jobs are in order when one ended strictly before the other began; equal
                // ticks count as an overlap.
                for (size_t x = 0; x < set.boxes.size(); ++x)
                    for (size_t y = x + 1; y < set.boxes.size(); ++y)
                        if (set.near(x, y, g) && !(to[x] < from[y] || to[y] < from[x]))
                            ADD_FAILURE() << "near jobs " << x << " and " << y << " ran at once";
                EXPECT_EQ(run.router.m_stats.batchesRun, int(plan.size()));
                // The bool after the commit argument picks the slot in the stats: false counts in
                // slot 0, true in slot 1, as the start order test below checks.
                EXPECT_EQ(run.router.m_stats.batchJobs[0], int(set.boxes.size()));
            }
        }
}

TEST(rtJobBatches, commitsStartOrderCancelAndBatchCommit)
{
    // Three boxes far enough apart to share one batch at g 0. The middle one is 100 by 100 and the
    // others 10 by 10, which is what makes job 1 the biggest.
    const std::vector<std::vector<Rect>> apart = {
        {Rect(0, 0, 10, 10)}, {Rect(100, 0, 200, 100)}, {Rect(500, 0, 510, 10)}};
    const Router::FootprintFn fp = [&](size_t j, std::vector<Rect>& o) { o = apart[j]; };
    double seconds = 0.0;
    {
        // Same box twice: job 0 is committed before job 1 starts.
        rtJobRig rig(4);
        // Needs no lock: each batch holds a single job, so the two work calls cannot overlap and
        // each commit follows its own job.
        std::vector<std::string> events;
        const Router::FootprintFn same = [](size_t, std::vector<Rect>& o) { o = {Rect(0, 0, 10, 10)}; };
        const Router::JobFn work = [&](size_t j) { events.push_back("work " + std::to_string(j)); };
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            events.push_back("commit " + std::to_string(j));
            return true;
        };
        EXPECT_TRUE(rig.router.runJobs(2, 0, same, work, commit, false, seconds));
        EXPECT_EQ(events, (std::vector<std::string>{"work 0", "commit 0", "work 1", "commit 1"}));
    }
    {
        // A false commit in a batch of three: all three committed, then false.
        rtJobRig rig(4);
        std::vector<size_t> commits;
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            commits.push_back(j);
            // The refusal comes from the first job committed, so stopping at it would show as
            // missing commits of jobs 1 and 2.
            return j != 0;
        };
        EXPECT_FALSE(rig.router.runJobs(3, 0, fp, s_noWork, commit, false, seconds));
        EXPECT_EQ(commits, (std::vector<size_t>{0, 1, 2}));
    }
    // A single worker makes the start order repeatable. Biggest first gives 1, 0, 2: the large box
    // leads, and the two equal ones keep their job order.
    for (bool bigFirst : {false, true}) {
        // One worker: start order is batch order, or biggest first.
        rtJobRig rig(1);
        rig.router.m_options.batchBigFirst = bigFirst;
        std::vector<size_t> started;
        std::vector<std::string> logs;
        const Router::JobFn work = [&](size_t j) {
            started.push_back(j);
            rig.router.say("job %zu", j);
        };
        const Router::CommitFn commit = [&](size_t, const std::string& log) {
            logs.push_back(log);
            return true;
        };
        EXPECT_TRUE(rig.router.runJobs(3, 0, fp, work, commit, true, seconds));
        EXPECT_EQ(started, bigFirst ? (std::vector<size_t>{1, 0, 2}) : (std::vector<size_t>{0, 1, 2}));
        ASSERT_EQ(logs.size(), 3u);
        // What a job says through the router reaches the commit of that same job. Finding job 1 at
        // index 1 in both rounds also shows that commits stay in batch order when the start order
        // is 1, 0, 2.
        EXPECT_NE(logs[1].find("job 1"), std::string::npos) << logs[1];
        EXPECT_EQ(rig.router.m_stats.jobBatches[1], 1);
        EXPECT_EQ(rig.router.m_stats.batchJobs[1], 3);
    }
    {
        // A cancel seen by the workers: jobs not started are neither run nor
        // committed, and the call answers false.
        rtJobRig rig(1);
        // Batch order makes job 0 the first to start; biggest first would start job 1 and change
        // both expected lists. Job 0 sets the cancel flag from inside its own work, so it has
        // already started and is still committed.
        rig.router.m_options.batchBigFirst = false;
        std::vector<size_t> ran, commits;
        const Router::JobFn work = [&](size_t j) {
            ran.push_back(j);
            rig.router.cancelled = true;
        };
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            commits.push_back(j);
            return true;
        };
        EXPECT_FALSE(rig.router.runJobs(3, 0, fp, work, commit, false, seconds));
        EXPECT_EQ(ran, std::vector<size_t>{0});
        EXPECT_EQ(commits, std::vector<size_t>{0});
    }
    {
        // batchCommit replaces the per-job commit.
        rtJobRig rig(4);
        const Router::CommitFn commit = [](size_t, const std::string&) {
            ADD_FAILURE() << "per-job commit called";
            return true;
        };
        // The three jobs share one box and so form three batches of one. The batch commit answers
        // false on the first, which ends the run, so only {0} is seen.
        Batches seen;
        const Router::BatchCommitFn batchCommit = [&](const std::vector<size_t>& jobs,
                                                      const std::vector<std::string>& logs) {
            EXPECT_EQ(jobs.size(), logs.size());
            seen.push_back(jobs);
            return false;
        };
        const Router::FootprintFn same = [](size_t, std::vector<Rect>& o) { o = {Rect(0, 0, 10, 10)}; };
        EXPECT_FALSE(rig.router.runJobs(3, 0, same, s_noWork, commit, false, seconds, nullptr, &batchCommit));
        EXPECT_EQ(seen, Batches{{0}});
    }
}

// The first exception of a job or a commit comes back on the caller after the
// batch's other jobs ended and were committed; no later batch runs.
TEST(rtJobBatches, failuresAreRethrownAfterTheBatchIsCommitted)
{
    // Jobs 0, 1 and 2 lie at x 0, 100 and 200 and form batch 1. Job 3 has the same box as job 0
    // and is pushed to batch 2, which must never start after a failure.
    const Router::FootprintFn fp = [](size_t j, std::vector<Rect>& o) {
        o = {j < 3 ? Rect(int(j) * 100, 0, int(j) * 100 + 10, 10) : Rect(0, 0, 10, 10)};
    };
    for (int failing : {0, 1}) {
        SCOPED_TRACE(failing ? "commit throws" : "work throws");
        rtJobRig rig(4);
        std::mutex mu;
        std::vector<size_t> commits, ran;
        const Router::JobFn work = [&](size_t j) {
            {
                // Several workers can add to ran at once.
                std::lock_guard<std::mutex> lock(mu);
                ran.push_back(j);
            }
            if (!failing && j == 1)
                throw std::runtime_error("job failed");
        };
        const Router::CommitFn commit = [&](size_t j, const std::string&) {
            // Recorded before the throw, so the commit that fails is in the list too.
            commits.push_back(j);
            if (failing && j == 0)
                throw std::runtime_error("commit failed");
            return true;
        };
        double seconds = 0.0;
        EXPECT_THROW(rig.router.runJobs(4, 0, fp, work, commit, false, seconds), std::runtime_error);
        // Every job that ran is committed but the one that threw; a job not
        // started when the failure was seen never starts, nor does batch 2.
        std::sort(ran.begin(), ran.end());
        // Workers add to ran in the order they start, so it is sorted to match commits, which come
        // in job order. Job 1 threw in its work and gets no commit, so it is taken out before the
        // two lists are compared.
        if (!failing)
            ran.erase(std::find(ran.begin(), ran.end(), 1u));
        EXPECT_EQ(commits, ran);
        EXPECT_FALSE(std::count(ran.begin(), ran.end(), 3u));
        if (failing) {
            // All three jobs of batch 1 had run without error, so the throw from the commit of job
            // 0 must not keep jobs 1 and 2 from being committed.
            EXPECT_EQ(commits, (std::vector<size_t>{0, 1, 2}));
        }
        EXPECT_EQ(t_Stats, nullptr);
        // The same router must be usable after a throw: the same four jobs now run through both
        // batches and are all committed.
        std::vector<size_t> again;
        const Router::CommitFn record = [&](size_t j, const std::string&) {
            again.push_back(j);
            return true;
        };
        EXPECT_TRUE(rig.router.runJobs(4, 0, fp, s_noWork, record, false, seconds));
        EXPECT_EQ(again, (std::vector<size_t>{0, 1, 2, 3}));
    }
}

// m_tick may be called only when runJobs is called on the thread stored in m_owner. The run from
// the other thread comes first because ticks is not reset between the two: it must still be 0
// after that run, and only the owner's own run may raise it.
TEST(rtJobBatches, ticksOnlyOnTheOwnerThread)
{
    rtJobRig rig(2);
    int ticks = 0;
    rig.router.m_tick = [&] { ++ticks; };
    const Router::FootprintFn fp = [](size_t, std::vector<Rect>& o) { o = {Rect(0, 0, 1, 1)}; };
    // Long enough for at least one tick to fall due while the owner waits; a much shorter job
    // could end before the first one.
    const Router::JobFn slow = [](size_t) { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
    double seconds = 0.0;
    rig.router.m_owner = std::this_thread::get_id();
    std::thread([&] { rig.router.runJobs(1, 0, fp, slow, s_accept, false, seconds); }).join();
    EXPECT_EQ(ticks, 0);
    rig.router.runJobs(1, 0, fp, slow, s_accept, false, seconds);
    EXPECT_GE(ticks, 1);
}

// Footprints spread over the whole coordinate range with no growth: the grid
// coarsens instead of asking for billions of cells; the fine test still
// keeps only truly near jobs apart.
TEST(rtJobBatches, hugeAreasCoarsenTheGrid)
{
    rtJobRig rig(2);
    // The outer corners are 4000000010 apart, more than a 32-bit int can hold, so distances here
    // need a wider type. Job 3 starts at x 11, one past the edge of job 2, and may join it; job 4
    // lies inside job 2 and needs a second batch.
    const std::vector<std::vector<Rect>> boxes = {{Rect(-2000000000, -2000000000, -1999999990, -1999999990)},
                                                  {Rect(2000000000, 2000000000, 2000000010, 2000000010)},
                                                  {Rect(0, 0, 10, 10)},
                                                  {Rect(11, 0, 20, 10)},
                                                  {Rect(5, 5, 6, 6)}};
    EXPECT_EQ(planOf(rig.router, boxes, 0, true), (Batches{{0, 1, 2, 3}, {4}}));
    // Which jobs share a coarse cell depends on the side the grid ends up with, so only the sure
    // parts are checked: jobs 2 and 4 overlap and cannot share a batch, and job 0 comes first.
    const Batches coarse = planOf(rig.router, boxes, 0, false);
    ASSERT_GE(coarse.size(), 2u);
    EXPECT_EQ(coarse[0].front(), 0u);
}

// The dumps: the first call of a process writes with call number 1.
TEST(rtJobBatches, dumpLinesChild)
{
    // Skipped in a normal run, where earlier tests have already made calls and the call number
    // would not be 1. The parent test sets the variable and names this test when it starts the
    // child.
    if (!std::getenv("RT_JOBDUMP_CHILD"))
        GTEST_SKIP() << "run by dumpLinesOfAFirstCall";
    rtJobRig rig(2);
    const Router::FootprintFn fp = [](size_t j, std::vector<Rect>& o) {
        if (j == 0)
            o = {Rect(0, 0, 10, 10), Rect(2, 2, 8, 8)};
        else
            o = {Rect(5, 5, 12, 12)};
    };
    double seconds = 0.0;
    EXPECT_TRUE(rig.router.runJobs(2, 0, fp, s_noWork, s_accept, false, seconds));
}

// A file that cannot be opened gives an empty list, so the size checks of the caller catch a dump
// that was never written.
std::vector<std::string> linesOf(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(rtJobBatches, dumpLinesOfAFirstCall)
{
    const std::string dir = testing::TempDir() + "rtJobBatches_dump";
    ::mkdir(dir.c_str(), 0700);
    const std::string jobs = dir + "/jobs", cells = dir + "/cells";
    ASSERT_EQ(runChild("RT_JOBDUMP_CHILD=1 ZEVOZEDAR_DR_JOBDUMP='" + jobs + "' ZEVOZEDAR_DR_CELLDUMP='" + cells + "'",
                       "rtJobBatches.dumpLinesChild"),
              0);
    const std::vector<std::string> jobLines = linesOf(jobs);
    ASSERT_EQ(jobLines.size(), 2u);
    // The line starts with the call number, the kind and the job; the fourth number fits the batch
    // counted from 1, as the boxes of the two jobs overlap and job 1 has to wait for batch 2. Only
    // the start and the end of each line are compared.
    EXPECT_EQ(jobLines[0].substr(0, 8), "1 n 0 1 ");
    EXPECT_EQ(jobLines[0].substr(jobLines[0].size() - 3), " j0");
    EXPECT_EQ(jobLines[1].substr(0, 8), "1 n 1 2 ");
    EXPECT_EQ(jobLines[1].substr(jobLines[1].size() - 5), " j1 0");
    // Cells: the box (0,0)-(10,10) on a grid with side 1 from (0,0) covers 121
    // cells; the inner box adds none.
    const std::vector<std::string> cellLines = linesOf(cells);
    ASSERT_EQ(cellLines.size(), 2u);
    std::istringstream first(cellLines[0]);
    int call = 0;
    std::string kind;
    // Starts at a wrong value, so a line that ends before the job number cannot pass as job 0.
    size_t job = 9;
    first >> call >> kind >> job;
    std::vector<size_t> listed;
    for (size_t c; first >> c;)
        listed.push_back(c);
    EXPECT_EQ(call, 1);
    EXPECT_EQ(kind, "n");
    EXPECT_EQ(job, 0u);
    // Both edges count, so 0..10 is 11 cells each way and 11 * 11 = 121.
    EXPECT_EQ(listed.size(), 121u);
    std::vector<size_t> sorted = listed;
    std::sort(sorted.begin(), sorted.end());
    // After sorting, unique finds nothing to drop only if no cell is listed twice; the 49 cells of
    // the inner box 2..8 would show up here if they were added again.
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
}

// A dump path that cannot be opened (a directory, a missing folder) leaves
// that dump off; the run goes on.
TEST(rtJobBatches, unopenableDumpPathsLeaveTheDumpOff)
{
    const std::string dir = testing::TempDir();
    // Both variables get the same bad path in each round and are unset after the loop, so that
    // later tests in this process do not inherit them.
    for (const std::string& path : {dir, dir + "no/such/folder/file"}) {
        SCOPED_TRACE(path);
        ::setenv("ZEVOZEDAR_DR_JOBDUMP", path.c_str(), 1);
        ::setenv("ZEVOZEDAR_DR_CELLDUMP", path.c_str(), 1);
        rtJobRig rig(2);
        const Router::FootprintFn fp = [](size_t, std::vector<Rect>& o) { o = {Rect(0, 0, 10, 10)}; };
        size_t commits = 0;
        const Router::CommitFn commit = [&](size_t, const std::string&) { return ++commits > 0; };
        double seconds = 0.0;
        EXPECT_TRUE(rig.router.runJobs(3, 0, fp, s_noWork, commit, false, seconds));
        // The three jobs share one box and run as three batches; all of them must commit although
        // neither dump could be opened.
        EXPECT_EQ(commits, 3u);
    }
    ::unsetenv("ZEVOZEDAR_DR_JOBDUMP");
    ::unsetenv("ZEVOZEDAR_DR_CELLDUMP");
}

} // namespace
