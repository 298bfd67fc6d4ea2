#pragma once

// Reading of the clip grid's tuning switches from the environment. A value
// that does not parse as a whole number keeps the default.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

// A switch read at every use: its number, or nothing when unset or not a
// whole number.
inline std::optional<long> rtTrEnvValue(const char* name)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0')
        return std::nullopt;
    return v;
}

inline long rtTrEnvLong(const char* name, long fallback) { return rtTrEnvValue(name).value_or(fallback); }

// A floating-point switch; text that is not a number keeps the default.
inline double rtTrEnvDouble(const char* name, double fallback)
{
    const char* text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0')
        return fallback;
    return v;
}
