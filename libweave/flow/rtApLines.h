#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "rtPoint3.h"

// The access-point lines a clip-grid dump writes, read back as the extra
// points of a single-clip test: a line "ap X Y L F" whose flag F is 1 gives
// the point (X, Y, (L - 2) / 2); lines of any other form are passed over.
// Lines are read whole, so that the tail of a long line is never taken for
// a line of its own; a line over a megabyte is passed over whole. Numbers
// outside the int range make the line unreadable.

// One line (without its newline); true and p set when it gives a point.
bool rtApLine(const char* line, size_t length, rtPoint3& p);
// Appends the points of every line of f; false when reading failed (a
// directory, say), with out as it was before the call.
bool rtReadApLines(std::FILE* f, std::vector<rtPoint3>& out);
