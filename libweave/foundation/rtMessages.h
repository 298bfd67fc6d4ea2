#pragma once

#include <string>

// The detail router's user-visible lines. rtMsg, rtWarn and rtNote format
// printf-style, word-wrap to 80 columns and hand the text to the database's
// no-prompt message functions, which add the severity prefix. Notes appear
// only in verbose mode. Safe from several threads: one lock serialises the
// formatting and delivery of every line, since the database formats into one
// shared buffer; a message's pieces are never interleaved with another's.

void rtMsg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rtWarn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void rtNote(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Word-wraps every line of text to width columns; the first line may start
// firstOffset columns in (a prefix that the message function adds). A line
// continues with its own indent plus four spaces. A word longer than the
// limit stays whole on a line of its own.
std::string rtWrap(const std::string& text, size_t width, size_t firstOffset);

// The verbose switch, read once from TORVO_ROUTE_VERBOSE. Safe from any thread.
bool rtVerbose();
