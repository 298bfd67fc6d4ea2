#pragma once

// rtGiveBackFreedHeap (rtDetailThreadLocals.h) trims the heaps on a thread
// of its own, beside its caller. Waits until that trim, if any, has ended,
// and trims here once more when a give-back since it started was turned
// away (too soon after the last, or while one ran); a routing run calls it
// on its way out, however it leaves.
void rtJoinHeapTrim();

// Waits until the trim running beside the caller, if any, has ended, and
// trims nothing itself: for a way out that ends the process at once, which
// must not leave a thread of ours unjoined behind it.
void rtWaitHeapTrim();
