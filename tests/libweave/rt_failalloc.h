// Memory failures at a chosen allocation, for the tests of what an
// operation leaves when it runs out of memory.
#pragma once

// Makes the count-th allocation from now on fail with std::bad_alloc, on
// any thread or (othersOnly) on threads other than the caller; 0 turns it
// off. (The test program's operator new.)
void rtFailAllocation(long count, bool othersOnly);
