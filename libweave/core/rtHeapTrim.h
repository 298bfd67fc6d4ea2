#pragma once

// rtGiveBackFreedHeap (rtDetailThreadLocals.h) trims the heaps on a thread
// of its own, beside its caller. Waits until that trim, if any, has ended;
// a routing run calls it on its way out, however it leaves.
void rtJoinHeapTrim();
