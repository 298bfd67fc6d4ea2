#pragma once

#include <cstdint>
#include <vector>

#include "rtDetailRouter.h"

// Counts every terminal of the net whose part is not main as a failed pin:
// appended to the net's failed terminals with the square of half-size half
// around its point appended to its failure rectangles. Returns the count;
// the lists are appended to, never cleared.
int rtFailPinsApart(rtDetailRouter::NetState& ns, const std::vector<int>& terminalPart, int main, int64_t half);
