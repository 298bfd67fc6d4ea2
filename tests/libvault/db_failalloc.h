// Memory failures at a chosen allocation, for the tests of what an
// operation leaves when it runs out of memory.
#pragma once

// Makes the count-th allocation of the calling thread from now on fail with
// std::bad_alloc; 0 turns it off. Other threads allocate as usual. (The test
// program's operator new.)
void dbFailAllocation(long count);

// Whether the failure armed by dbFailAllocation has happened.
bool dbAllocationFailed();
