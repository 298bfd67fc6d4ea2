#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

class rtDetailRouter;

// The progress of one detail-routing run: every report goes to the host's
// progress callback of the router's options, with done never going back
// while the pass and the total stay; a false answer cancels the run (the
// router's cancelled flag, the statistics' runCancelled and this record's
// own flag), after which nothing more is reported. With profile on, a pass
// line is printed at most once a minute.
//
// The run's owner thread makes one per run and is the only one to use it:
// start() records that thread in m_owner and installs the tick, which does
// nothing when called on another thread, so runners may call it from
// anywhere. The first-pass progress hook is guarded alike. Destroying the
// record (or finish()) removes both hooks from the router.
class rtRunProgress {
public:
    explicit rtRunProgress(rtDetailRouter& router);
    ~rtRunProgress();
    rtRunProgress(const rtRunProgress&) = delete;
    rtRunProgress& operator=(const rtRunProgress&) = delete;

    // Clears the cancel state and the last report, records the calling
    // thread as the router's owner and installs the tick.
    void start();
    // Installs the first-pass progress hook (m_flowHook).
    void startFirstPass();
    // Removes the tick and the first-pass hook.
    void finish();

    // Reports (pass, done, total); true while the run goes on.
    bool report(int pass, size_t done, size_t total);
    bool isCancelled() const { return m_cancelled; }
    // Nets counted done by the first pass so far.
    size_t firstPassCount() const { return m_firstPassCount; }
    // Steady-clock seconds since the record was made (the run's start), as
    // the pass report lines show them.
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }

    // Callbacks for the pass routines: the first pass's (a report every 25
    // nets, counted across its calls), and that of a soft repair pass or a
    // clash reroute round (a report per net of pass, done counting from 0,
    // total nets); each returns false once the run is cancelled.
    std::function<bool(size_t)> firstPassNetDone();
    std::function<bool(size_t)> passNetDone(int pass, size_t nets);

private:
    bool onOwner() const;

    rtDetailRouter& m_router;
    int m_lastPass = 0;
    size_t m_lastDone = 0;
    size_t m_lastTotal = 0;
    bool m_cancelled = false;
    size_t m_firstPassCount = 0;
    // start() made this thread ask the router's host from loops without a
    // router at hand; finish() gives the thread back what it asked before.
    bool m_asking = false;
    rtDetailRouter* m_previousAsking = nullptr;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastProfile;
};

// ", %.1f s cpu, %.1f Gb (peak %.1f)" of the process: its cpu seconds since
// cpuStart, resident and peak memory (zeros when unknown).
std::string usageText(double cpuStart);
