#pragma once

// A message line as the router prints it: formatted like printf, then
// wrapped at 80 columns as the message functions wrap it. For tests that
// look for exact lines in a collected log.

#include <cstdarg>
#include <cstdio>
#include <string>

#include "rtMessages.h"

inline std::string rtPrinted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string rtPrinted(const char* fmt, ...)
{
    char text[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return rtWrap(text, 80, 0);
}
