#pragma once

// What every entry point of the rule-check engine shares: the operation scope
// (timing, and the collection of engine nets after the outermost operation),
// the Python error of a refused input, and the handler that reports whatever
// the work throws.

#include <exception>
#include <string>

#include "drcTiming.h"

// Sets the Python RuntimeError text (taking the interpreter lock).
void drcPyError(const std::string& text);

// False, with the Python error "Missing geomBegin() or invalid cellView!",
// when no session is open.
bool drcSessionOpen();

// Reports a caught exception the way every entry point does, naming the
// source file (drcApi unless told) and the line of the handler.
void drcReportException(std::exception_ptr error, int line, const char* file = "drcApi");

// Timing scope of one exported operation; when the outermost one ends, the
// engine's nets that no layer refers to any more are freed.
class drcOperation {
public:
    // An outermost operation frees the check layer the last check kept,
    // unless it is itself a check that may use it.
    explicit drcOperation(const char* name, bool usesKeptCheckLayer = false);
    ~drcOperation();
    drcOperation(const drcOperation&) = delete;
    drcOperation& operator=(const drcOperation&) = delete;

private:
    drcTiming::Op m_timing;
};

// Runs work; whatever it throws is reported and `failed` is returned.
template <class Work, class Result>
Result drcGuarded(int line, Result failed, Work&& work)
{
    try {
        return work();
    } catch (...) {
        drcReportException(std::current_exception(), line);
        return failed;
    }
}
#define DRC_GUARDED(failed, ...) drcGuarded(__LINE__, failed, __VA_ARGS__)
