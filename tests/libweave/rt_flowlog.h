#pragma once

// What a routing request said, from the messages a test collects.

#include <string>

#include "../libvault/db_testlog.h"

// The error lines of the log, in order.
inline std::string rtFlowErrors(const messageLog& log)
{
    std::string out;
    for (const std::string& l : messageLog::lines())
        if (l.rfind("# ERROR: ", 0) == 0)
            out += l;
    (void)log;
    return out;
}
