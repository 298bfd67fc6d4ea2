// The detail router's profile lines: phase marks, job-aware notes, the
// spatial index figures, the batch profile and the slowest nets.
#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Net.h"
#include "db_TreeStats.h"
#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtUtils.h"

namespace {

// The steady clock never runs backwards, so a difference of two readings is never negative. Its
// zero point is arbitrary, so a single reading means nothing.
int64_t profileNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// Reports the time since the previous mark, so it belongs at the end of the phase it names. The
// mark moves even with both reports off, which keeps the next phase's time right.
void rtDetailRouter::profileMark(const char* phase)
{
    const int64_t now = profileNowNs();
    const double seconds = double(now - m_lastMark) / 1e9;
    if (m_options.profile)
        rtMsg("  [profile] %s: %.2f s\n", phase, seconds);
    if (m_options.threadsReport) {
        double cpu = 0.0, resident = 0.0, peak = 0.0;
        // The call fills three values, of which only the processor time is used here.
        rtUsage(cpu, resident, peak);
        // The first mark has nothing to compare with; it only keeps the value.
        if (m_lastCpu >= 0.0) {
            // Processor seconds per elapsed second: 12 s of cpu within 4 s gives 3.0 threads busy.
            // An elapsed time of zero gives 0 and avoids the division.
            const double busy = seconds > 0.0 ? (cpu - m_lastCpu) / seconds : 0.0;
            rtNote("  [threads] %s: %.2f s, %.1f s cpu, %.1f threads busy\n", phase, seconds, cpu - m_lastCpu,
                   busy);
        }
        m_lastCpu = cpu;
    }
    m_lastMark = now;
}

// Takes printf arguments and cuts the text at 4095 characters.
void rtDetailRouter::say(const char* format, ...) const
{
    char text[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // When the thread has a log set, the text is collected there and not printed at once.
    // Otherwise it goes out through "%s", so that a percent sign in the finished text is not read
    // as a format again.
    if (t_Log)
        t_Log->append(text);
    else
        rtNote("%s", text);
}

void rtDetailRouter::profileTrees(const char* label) const
{
    if (!m_options.profile)
        return;
    cdb::treeStats ts;
    cdb::treeStatsGet(ts, true);
    using I = cdb::treeStats;
    const unsigned long long searches = ts[I::Searches];
    // With no searches the divisor is 1, which keeps the averages from dividing by zero.
    const double per = searches ? double(searches) : 1.0;
    rtMsg("  [profile] search trees, %s: %llu searches, %.1f s (%.1f us each), %.1f found, %.0f nodes visited and "
          "%.0f pending scanned a search; %llu made ready, %.1f s; %llu whole-tree builds of %.1f M nodes, %.1f s\n",
          label, searches, double(ts[I::SearchNs]) / 1e9, double(ts[I::SearchNs]) / 1e3 / per,
          double(ts[I::Found]) / per, double(ts[I::NodesVisited]) / per, double(ts[I::PendingTested]) / per,
          (unsigned long long)ts[I::Prepares], double(ts[I::PrepareNs]) / 1e9, (unsigned long long)ts[I::Builds],
          double(ts[I::NodesBuilt]) / 1e6, double(ts[I::BuildNs]) / 1e9);
}

void rtDetailRouter::profileBatches() const
{
    if (!m_options.profile)
        return;
    const rtDetailStats& s = m_stats;
    // Settings below 2 count as one thread, so the share of threads used has a divisor of at least
    // the elapsed time.
    const int threads = m_options.threads < 2 ? 1 : m_options.threads;
    static const char* const kinds[2] = {"narrow", "wide"};
    for (int k = 0; k < 2; ++k) {
        // Skips a kind that never ran, and so also guards the jobs-per-batch division below.
        if (s.jobBatches[k] < 1)
            continue;
        const double wall = s.batchSeconds[k];
        // Job time against the time the threads had: 30 s of jobs in 10 s on 4 threads is 30 / 40,
        // or 75%.
        const double used = wall > 0.0 ? s.batchJobSeconds[k] / (wall * threads) * 100.0 : 0.0;
        rtMsg("  [profile] %s batches: %d, %d jobs (%.1f a batch, %d batches of one job); on the threads %.1f s, "
              "jobs %.1f s in all, slowest jobs %.1f s in all; threads used %.0f%% of %d\n",
              kinds[k], s.jobBatches[k], s.batchJobs[k], double(s.batchJobs[k]) / s.jobBatches[k],
              s.singleJobBatches[k], wall, s.batchJobSeconds[k], s.slowestJobSeconds[k], used, threads);
    }
    static const char* const spans[6] = {"<1", "1-2", "2-4", "4-8", "8-16", ">=16"};
    std::string text;
    char item[128];
    for (int i = 0; i < 6; ++i) {
        std::snprintf(item, sizeof item, "%s: %d, %.1f s + %.1f s", spans[i], s.spanCounts[i], s.spanSetupSeconds[i],
                      s.spanSearchSeconds[i]);
        // The separator goes before each item but the first, so the line does not end in one.
        if (i)
            text += "; ";
        text += item;
    }
    rtMsg("  [profile] connections by span (count, set-up + search, all threads): %s\n", text.c_str());
}

// The round indexes the per-net arrays and must be 0, 1 or 2; other values print nothing.
void rtDetailRouter::reportSlowNets(int round, const char* title) const
{
    if (!m_options.profile || round < 0 || round > 2)
        return;
    // Holds indexes into m_nets, so sorting moves no net state. Only nets that ran at least once
    // in this round enter.
    std::vector<size_t> ran;
    double total = 0.0;
    for (size_t i = 0; i < m_nets.size(); ++i)
        if (m_nets[i].roundRuns[round] >= 1) {
            ran.push_back(i);
            total += m_nets[i].roundSeconds[round];
        }
    if (ran.empty())
        return;
    // Slowest first; nets with equal times keep their order in m_nets.
    std::stable_sort(ran.begin(), ran.end(), [&](size_t a, size_t b) {
        return m_nets[a].roundSeconds[round] > m_nets[b].roundSeconds[round];
    });
    // Limited to the nets that ran: a setting of 20 with 7 nets lists 7.
    const size_t n = m_options.slowNets < 1 ? 0 : std::min(ran.size(), size_t(m_options.slowNets));
    double slowest = 0.0;
    for (size_t i = 0; i < n; ++i)
        slowest += m_nets[ran[i]].roundSeconds[round];
    rtMsg("  [profile] %s: %d nets routed, %.1f s routing them in all (on all threads); the slowest %zu, %.1f s:\n",
          title, int(ran.size()), total, n, slowest);
    // Database units per micron: the library's value goes before the view's own, and 1000 serves
    // when there is no view.
    int dbu = 1000;
    if (m_view)
        dbu = m_view->lib() ? m_view->lib()->m_dbuPerUU : m_view->m_dbuPerUU;
    // Keeps the division below from meeting zero. At 1000 units, a half perimeter of 250000 prints
    // as 250.0 um.
    dbu = std::max(dbu, 1);
    for (size_t i = 0; i < n; ++i) {
        const NetState& ns = m_nets[ran[i]];
        // A missing net or name prints as empty, because passing null to %s is undefined.
        rtNote("    %8.2f s  %-30s %5d pins, half perimeter %8.1f um, routed %d times, %lld nodes, %d retries, %d "
               "pins failed\n",
               ns.roundSeconds[round], ns.net && ns.net->name() ? ns.net->name() : "", int(ns.terminals.size()),
               double(ns.halfPerimeter) / dbu, ns.roundRuns[round], (long long)ns.roundNodes[round],
               ns.roundRetries[round], ns.failedPins);
    }
}
