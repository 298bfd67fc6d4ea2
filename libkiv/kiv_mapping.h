#pragma once

// Anonymous private read-write mappings for the pooling allocators.

// The start of a fresh mapping of bytes, or null when it fails (or bytes is 0).
void* kivMapAnonymous(unsigned long bytes);
// Asks for large pages over the whole 2 MB pages inside [start, start + bytes)
// (on systems that offer them): a first write to a small page costs a fault.
void kivAdviseLargePages(void* start, unsigned long bytes);
// A mapping that holds pooled objects, as kivMapAnonymous makes it. Under
// the leak checker it is scanned for pointers as the heap is: what only
// pooled objects point to is still in use, not leaked.
void* kivMapPool(unsigned long bytes);
// Releases a mapping of kivMapPool. A failure leaves the process without a consistent
// heap: it prints "Error in munmap: ..." and exits with the call's status.
void kivUnmapOrExit(void* start, unsigned long length);
// The link word of a free (poisoned) object or page, opened only while read.
void* kivReadFreeLink(void* object);
// Threads count objects of size bytes at mem into a free list (object k links
// to object k + 1, the last to null) and poisons them.
void kivThreadFreeObjects(void* mem, unsigned long count, unsigned long size);
