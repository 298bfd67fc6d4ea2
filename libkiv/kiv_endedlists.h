#pragma once

// The object allocator's lists outlive their thread: when a thread ends, its
// non-empty free lists are filed by object size, and the next thread that
// runs out of objects of a size takes one of them before it carves a region.
// Without it every short-lived worker carved regions of its own for the
// objects its forerunners had left, and a program that starts its workers
// by the pass held many times the objects it ever used at once.

// Forgets the filed lists (their objects stay in their regions until the
// page allocator's teardown), so that the next thread carves fresh regions
// as the first thread of a program does.
void kivOADropEndedThreadLists();
