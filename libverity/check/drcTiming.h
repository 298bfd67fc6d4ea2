#pragma once

// Where a rule deck spends its time. Every exported operation opens an Op
// scope named after itself; spill-file loads and stores, marker reporting and
// merging add their time to four phase sums of the outermost operation. The
// level comes from TORVO_DRC_TIMING (read lazily, forgotten by reset): 0 off,
// 1 a table at geomEnd, 2 or more also one line per operation with the rule
// deck's Python line. With timing off a scope costs one test.
//
// Host's thread only for Op; PhaseTimer counts only on the thread of the last
// reset. Nothing is locked.

#include <map>
#include <string>
#include <thread>

namespace drcTiming {

enum Phase { load = 0, store = 1, report = 2, merge = 3 };

struct Stats {
    int calls = 0;
    double total = 0;
    double load = 0;
    double store = 0;
    double report = 0;
    double merge = 0;
};

extern int s_level;
extern int s_depth;
extern double s_phase[4];
extern std::map<std::string, Stats> s_stats;
extern double s_runStart;
extern std::thread::id s_mainThread;

bool enabled();
void reset();
void print();
// Seconds of the steady clock.
double now();
// The level, reading TORVO_DRC_TIMING when it is not known yet.
int level();

class Op {
public:
    explicit Op(const char* name);
    ~Op();
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

private:
    bool m_outermost = false;
    double m_start = 0;
    int m_pyLine = 0;
    const char* m_name;
    bool m_counted = false;
};

class PhaseTimer {
public:
    explicit PhaseTimer(Phase phase);
    ~PhaseTimer();
    PhaseTimer(const PhaseTimer&) = delete;
    PhaseTimer& operator=(const PhaseTimer&) = delete;

private:
    Phase m_phase;
    double m_start = -1;
};

} // namespace drcTiming
