#pragma once

// The check session of one drcBase member: opened on the member's cell view
// and closed on every way out. Refused, with a message naming the member,
// while another session is open, which it leaves alone.

#include <exception>

#include "drcApiSupport.h"

namespace cdb {
class cellView;
}

class drcBaseSession {
public:
    drcBaseSession(cdb::cellView* cv, const char* member);
    ~drcBaseSession();
    drcBaseSession(const drcBaseSession&) = delete;
    drcBaseSession& operator=(const drcBaseSession&) = delete;
    bool open() const { return m_open; }

private:
    bool m_open = false;
};

// Runs work; whatever it throws is reported naming file, and failed is
// returned.
template <class Work, class Result>
Result drcGuardedIn(const char* file, int line, Result failed, Work&& work)
{
    try {
        return work();
    } catch (...) {
        drcReportException(std::current_exception(), line, file);
        return failed;
    }
}
