#pragma once

#include <cstdio>
#include <mutex>

// The search log named by RT_SEARCHLOG: the path searches write two records
// each (S and K), the detail router its notes (N) between them. Opened once
// per process; null when unset or not openable.
std::FILE* rtSearchLog();
// The mutex every write to the log holds.
std::mutex& rtSearchLogMutex();
// Writes "N <text>" and flushes, when the log is open.
void rtSearchLogNote(const char* text);
// Opens name for a search log, truncating it; an existing file that is
// not a search log (or is no file) is left alone, with one message on
// standard error, and null comes back.
std::FILE* rtSearchLogOpen(const char* name);
