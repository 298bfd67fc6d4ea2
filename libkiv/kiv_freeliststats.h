#pragma once

#include <string>
#include <vector>

// The free-list report shared by the object allocator and kivHeapCSO: title,
// an empty line, the header, one row per non-empty list of the 65537 heads,
// and the total row (its sums wrap at 32 bits).
void kivOAFormatFreeListStats(const char* title, void* const* heads, std::vector<std::string>& lines);
