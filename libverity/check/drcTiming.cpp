/*
 * Collects time per operation name and prints it as a table, longest total first. reset() begins a
 * run by clearing the sums and noting the calling thread and start time. An outermost Op zeroes
 * the four phase sums, PhaseTimer objects add to them while it is open, and its destructor books
 * them with the elapsed time. A nested Op only changes the depth, so its time belongs to the outer
 * one.
 */
#include "drcTiming.h"

#include <Python.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "db_Registry.h"

namespace drcTiming {

int s_level = -1;
int s_depth = 0;
double s_phase[4] = {0, 0, 0, 0};
std::map<std::string, Stats> s_stats;
double s_runStart = 0;
std::thread::id s_mainThread;

double now()
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return double(ns.count()) * 1e-9;
}

int level()
{
    if (s_level >= 0)
        return s_level;
    s_level = 0;
    const char* value = std::getenv("TORVO_DRC_TIMING");
    // Only the first character can switch timing off. Other text that is not a number, such as
    // "yes", gives 0 from atoi and so level 1, while "3" gives 3.
    if (!value || value[0] == '0' || value[0] == 'N' || value[0] == 'n')
        return s_level;
    int n = std::atoi(value);
    s_level = n < 2 ? 1 : n;
    return s_level;
}

bool enabled()
{
    return level() > 0;
}

void reset()
{
    s_level = -1;
    s_depth = 0;
    std::fill(s_phase, s_phase + 4, 0.0);
    s_stats.clear();
    s_mainThread = std::this_thread::get_id();
    s_runStart = now();
}

void print()
{
    if (level() <= 0 || s_stats.empty())
        return;
    std::vector<std::pair<std::string, Stats>> rows(s_stats.begin(), s_stats.end());
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.second.total > b.second.total; });
    db::infoNoPrompt("DRC timing (seconds):\n");
    db::msgNoPrompt("%-22s %6s %10s %10s %10s %10s %10s %10s\n", "op", "calls", "total", "load", "op", "store",
                    "report", "merge");
    Stats all;
    auto line = [](const char* name, const Stats& s) {
        // What the four phases do not explain is the operation's own work: 5.0 total with 1.0 load
        // and 0.5 store leaves 3.5.
        double op = s.total - s.load - s.store - s.report - s.merge;
        db::msgNoPrompt("%-22s %6d %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f\n", name, s.calls, s.total, s.load, op,
                        s.store, s.report, s.merge);
    };
    for (const auto& [name, s] : rows) {
        line(name.c_str(), s);
        all.calls += s.calls;
        all.total += s.total;
        all.load += s.load;
        all.store += s.store;
        all.report += s.report;
        all.merge += s.merge;
    }
    line("all ops", all);
    db::msgNoPrompt("%-22s %6s %10.3f\n", "geomBegin to geomEnd", "", now() - s_runStart);
}

// The line of the rule deck's statement that Python is executing, 0 when no
// frame runs (or no interpreter).
static int pythonLine()
{
    if (!Py_IsInitialized())
        return 0;
    // The interpreter's lock must be held while the frame is read. The frame is a borrowed
    // reference, so it is not released here.
    PyGILState_STATE gil = PyGILState_Ensure();
    int line = 0;
    if (PyFrameObject* frame = PyEval_GetFrame())
        line = PyFrame_GetLineNumber(frame);
    PyGILState_Release(gil);
    return line;
}

Op::Op(const char* name) : m_name(name)
{
    if (level() == 0)
        return;
    // The destructor checks this flag, not the level, so it lowers the depth only if it was raised
    // here.
    m_counted = true;
    m_outermost = s_depth++ == 0;
    if (!m_outermost)
        return;
    std::fill(s_phase, s_phase + 4, 0.0);
    if (s_level >= 2)
        m_pyLine = pythonLine();
    m_start = now();
}

Op::~Op()
{
    if (!m_counted)
        return;
    --s_depth;
    if (!m_outermost)
        return;
    double elapsed = now() - m_start;
    Stats& s = s_stats[m_name];
    s.calls += 1;
    s.total += elapsed;
    s.load += s_phase[load];
    s.store += s_phase[store];
    s.report += s_phase[report];
    s.merge += s_phase[merge];
    if (s_level >= 2) {
        double op = elapsed - s_phase[load] - s_phase[store] - s_phase[report] - s_phase[merge];
        db::msgNoPrompt("DRC timing: line %d %s %.3fs (load %.3f op %.3f store %.3f report %.3f merge %.3f)\n",
                        m_pyLine, m_name, elapsed, s_phase[load], op, s_phase[store], s_phase[report],
                        s_phase[merge]);
    }
}

PhaseTimer::PhaseTimer(Phase phase) : m_phase(phase)
{
    // Otherwise m_start stays -1 and the destructor adds nothing. Work on other threads is left
    // out because s_phase has no lock.
    if (level() > 0 && s_depth > 0 && std::this_thread::get_id() == s_mainThread)
        m_start = now();
}

PhaseTimer::~PhaseTimer()
{
    if (m_start >= 0)
        s_phase[m_phase] += now() - m_start;
}

} // namespace drcTiming
