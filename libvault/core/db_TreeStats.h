#pragma once

#include <cstdint>

namespace cdb {

// Counters of the spatial index's work, summed over all threads. Each thread
// counts into its own accumulator without a lock; the counts of threads that
// have ended are kept.
struct treeStats {
    enum Item {
        Searches = 0,
        Found = 1,
        SearchNs = 2,
        Prepares = 3,
        PrepareNs = 4,
        Builds = 5,
        BuildNs = 6,
        NodesBuilt = 7,
        PendingTested = 8,
        NodesVisited = 9,
        NumItems = 10
    };
    uint64_t m_count[NumItems] = {};

    uint64_t operator[](Item i) const { return m_count[i]; }
};

void treeStatsEnable(bool on);
bool treeStatsEnabled();
// Adds to the calling thread's counter.
void treeStatsAdd(treeStats::Item item, unsigned long long value);
// Sums of the ended threads and of every live thread; with reset, all
// counters start again from zero.
void treeStatsGet(treeStats& out, bool reset);

// Nanoseconds of the steady clock, for the timed counters.
uint64_t treeStatsNow();

} // namespace cdb
