// Progress reports of a detail-routing run and the host's cancel.

#include "rtRunProgress.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"
#include "rtMessages.h"
#include "rtUtils.h"

// The profile clock starts with the run's own, so no profile line can come before 60 seconds have
// passed. The copy relies on m_start being declared ahead of m_lastProfile.
rtRunProgress::rtRunProgress(rtDetailRouter& router)
    : m_router(router), m_start(std::chrono::steady_clock::now()), m_lastProfile(m_start)
{
}

rtRunProgress::~rtRunProgress()
{
    finish();
}

bool rtRunProgress::onOwner() const
{
    return std::this_thread::get_id() == m_router.m_owner;
}

void rtRunProgress::start()
{
    m_cancelled = false;
    m_lastPass = 0;
    m_lastDone = 0;
    m_lastTotal = 0;
    m_router.cancelled.exchange(false);
    m_router.m_owner = std::this_thread::get_id();
    // A second start() without a finish() between must not save again: t_Asking is this router by
    // then, and finish() would put that back instead of what the thread asked before.
    if (!m_asking) {
        m_asking = true;
        m_previousAsking = t_Asking;
    }
    t_Asking = &m_router;
    // A tick has no counts of its own, so it repeats the last report, which still lets the host
    // cancel between nets. The lambda holds this record's address, hence the removal in finish().
    m_router.m_tick = [this] {
        if (!onOwner() || m_cancelled)
            return;
        report(m_lastPass, m_lastDone, m_lastTotal);
    };
}

void rtRunProgress::startFirstPass()
{
    m_firstPassCount = 0;
    m_router.m_flowHook = [this](size_t n) {
        if (!onOwner() || m_cancelled)
            return;
        report(0, m_firstPassCount + n, m_router.m_nets.size());
    };
}

void rtRunProgress::finish()
{
    m_router.m_flowHook = nullptr;
    m_router.m_tick = nullptr;
    if (m_asking) {
        t_Asking = m_previousAsking;
        m_asking = false;
    }
}

bool rtRunProgress::report(int pass, size_t done, size_t total)
{
    const auto now = std::chrono::steady_clock::now();
    if (m_router.m_options.profile && now - m_lastProfile >= std::chrono::seconds(60)) {
        rtMsg("  [profile] pass %d: %zu of %zu done; %.0f s so far\n", pass, done, total,
              std::chrono::duration<double>(now - m_start).count());
        m_lastProfile = now;
    }
    if (!m_cancelled) {
        // Lifts a smaller count only within the same pass and total: after 40 of 100, a report of
        // 30 goes out as 40, while a new pass starts from its own number.
        if (pass == m_lastPass && total == m_lastTotal)
            done = std::max(done, m_lastDone);
        m_lastPass = pass;
        m_lastDone = done;
        m_lastTotal = total;
        const auto& progress = m_router.m_options.progress;
        if (progress && !progress(pass, int(std::min<size_t>(done, INT32_MAX)), int(std::min<size_t>(total, INT32_MAX)))) {
            m_cancelled = true;
            m_router.cancelled.exchange(true);
            m_router.m_stats.runCancelled = true;
        }
    }
    if (m_cancelled)
        m_router.m_stats.runCancelled = true;
    return !m_cancelled;
}

std::function<bool(size_t)> rtRunProgress::firstPassNetDone()
{
    // The count is tested before it grows, so 60 nets report at 0, 25 and 50.
    return [this](size_t) {
        if (m_firstPassCount % 25 == 0 && !report(0, m_firstPassCount, m_router.m_nets.size()))
            return false;
        ++m_firstPassCount;
        return true;
    };
}

std::function<bool(size_t)> rtRunProgress::passNetDone(int pass, size_t nets)
{
    // From here on a tick reports this pass, not the one before: the pass's
    // settings are already in force.
    if (!m_cancelled) {
        m_lastPass = pass;
        m_lastDone = 0;
        m_lastTotal = nets;
    }
    // Held by value in the lambda, so a copy of the returned callback carries its own count. The
    // report precedes the increment: four nets show 0, 1, 2 and 3.
    size_t counter = 0;
    return [this, counter, pass, nets](size_t) mutable { return report(pass, counter++, nets); };
}

std::string usageText(double cpuStart)
{
    double cpu = 0, resident = 0, peak = 0;
    rtUsage(cpu, resident, peak);
    char text[120];
    std::snprintf(text, sizeof text, ", %.1f s cpu, %.1f Gb (peak %.1f)", cpu - cpuStart, resident, peak);
    return text;
}
