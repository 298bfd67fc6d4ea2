#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

struct rtFlowOptions;

// The phase timer of one routing request: the phases it went through with
// their seconds, closed one by one as the next opens. announcePhase also
// hands the text to the detail options' status callback. With the detail
// options' profile switch on, finish() closes the last phase and prints the
// phases of 0.05 s or more in one note. Caller's thread only.
class PhaseReport {
public:
    explicit PhaseReport(const rtFlowOptions& options);
    PhaseReport(const PhaseReport&) = delete;
    PhaseReport& operator=(const PhaseReport&) = delete;

    // Closes the open phase and opens one named text.
    void markPhase(const char* text);
    // markPhase, then the status callback (when set) with the same text.
    void announcePhase(const char* text);
    // The end of the request: the profile note (profile switch only).
    void finish();

    const std::vector<std::pair<std::string, double>>& phases() const { return m_phases; }

private:
    const rtFlowOptions& m_options;
    std::vector<std::pair<std::string, double>> m_phases;
    std::string m_open;
    std::chrono::steady_clock::time_point m_openTime;
};
