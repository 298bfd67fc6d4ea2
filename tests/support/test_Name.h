#pragma once

#include <string>

// A name made of a prefix and a number ("M3", "net12"), built by appending.
// GCC 12 at -O2 and above takes "text" + std::to_string(n) for a copy of
// unbounded length that overlaps itself (-Wrestrict, -Wstringop-overflow) once
// the concatenation is inlined; appending to a string that owns the prefix
// gives the same text without the false alarm.
template <class Number>
inline std::string testName(const char* prefix, Number n)
{
    std::string name(prefix);
    name += std::to_string(n);
    return name;
}
