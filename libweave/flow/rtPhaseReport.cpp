/*
 * Times a request as a chain of spans: each mark ends the open span and starts the next, so no
 * time between marks is lost, and finish, which has to come last, turns the chain into the profile
 * note.
 */
#include "rtPhaseReport.h"

#include <cstdio>

#include "rtFlowOptions.h"
#include "rtFlowSupport.h"
#include "rtMessages.h"

PhaseReport::PhaseReport(const rtFlowOptions& options)
    : m_options(options), m_open("the flow's start (the technology)"), m_openTime(std::chrono::steady_clock::now())
{
}

void PhaseReport::markPhase(const char* text)
{
    const auto now = std::chrono::steady_clock::now();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_openTime).count();
    m_phases.emplace_back(m_open, double(ns) / 1e9);
    m_open = text ? text : "";
    // The same clock reading ends one span and starts the next.
    m_openTime = now;
}

void PhaseReport::announcePhase(const char* text)
{
    markPhase(text);
    if (m_options.detailOptions.status)
        m_options.detailOptions.status(text);
}

void PhaseReport::finish()
{
    if (!m_options.detailOptions.profile)
        return;
    // The span this opens has no name and is not in the note.
    markPhase("");
    // Built whole, however many phases there are and however long their names.
    std::string note;
    for (const auto& [name, s] : m_phases)
        if (s >= 0.05)
            flowAppend(note, " %s %.1f s;", name.c_str(), s);
    rtMsg("  [profile] flow phases:%s\n", note.c_str());
}
