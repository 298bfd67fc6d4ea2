/*
 * Keeps per-thread work counters and adds them up on request. A thread's first count builds its
 * accumulator, which registers itself in the live list; when the thread ends, its counts are
 * folded into the retired totals. One mutex guards the list and those totals, while the counters
 * are relaxed atomics, so later counts take no lock. The enabled flag is only stored and reported
 * here: treeStatsAdd counts regardless of it.
 */
#include "db_TreeStats.h"

#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

namespace cdb {

namespace {

struct accumulator;

std::atomic<bool> s_StatsOn{false};
QMutex s_StatsMutex;
std::vector<accumulator*> s_StatsLive;
uint64_t s_StatsRetired[treeStats::NumItems] = {};

struct accumulator {
    std::atomic<uint64_t> m_count[treeStats::NumItems] = {};

    accumulator()
    {
        QMutexLocker lock(&s_StatsMutex);
        s_StatsLive.push_back(this);
    }

    // The thread is ending: its counts move to the retired totals.
    ~accumulator()
    {
        QMutexLocker lock(&s_StatsMutex);
        // Folding and unregistering happen under one lock, so a concurrent treeStatsGet finds
        // these counts in exactly one of the two places.
        for (int i = 0; i < treeStats::NumItems; ++i)
            s_StatsRetired[i] += m_count[i].load(std::memory_order_relaxed);
        auto it = std::find(s_StatsLive.begin(), s_StatsLive.end(), this);
        // List order has no meaning, so the last entry fills the gap and nothing is shifted.
        if (it != s_StatsLive.end()) {
            *it = s_StatsLive.back();
            s_StatsLive.pop_back();
        }
    }
};

accumulator& threadAccumulator()
{
    // Construction locks s_StatsMutex, so a first call must not come from code already holding it.
    thread_local accumulator t_Stats;
    return t_Stats;
}

} // namespace

void treeStatsEnable(bool on)
{
    s_StatsOn.store(on, std::memory_order_relaxed);
}

bool treeStatsEnabled()
{
    return s_StatsOn.load(std::memory_order_relaxed);
}

void treeStatsAdd(treeStats::Item item, unsigned long long value)
{
    threadAccumulator().m_count[item].fetch_add(value, std::memory_order_relaxed);
}

void treeStatsGet(treeStats& out, bool reset)
{
    QMutexLocker lock(&s_StatsMutex);
    for (int i = 0; i < treeStats::NumItems; ++i) {
        out.m_count[i] = s_StatsRetired[i];
        if (reset)
            s_StatsRetired[i] = 0;
    }
    // With reset, exchange reads and clears in one step: a count added meanwhile lands either in
    // this sum or in the next one, and is not lost between a load and a store.
    for (accumulator* a : s_StatsLive)
        for (int i = 0; i < treeStats::NumItems; ++i)
            out.m_count[i] += reset ? a->m_count[i].exchange(0, std::memory_order_relaxed)
                                    : a->m_count[i].load(std::memory_order_relaxed);
}

uint64_t treeStatsNow()
{
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

} // namespace cdb
