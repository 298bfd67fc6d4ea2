#pragma once

// The router's verbose messages: shown only when TORVO_ROUTE_VERBOSE is set,
// not empty and not exactly "0" (read once per process). Texts longer than
// 1023 characters are cut. Not thread-safe: callers issue them from the
// thread that runs the flow.
bool grVerbose();
void grInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void grNote(const char* format, ...) __attribute__((format(printf, 1, 2)));
