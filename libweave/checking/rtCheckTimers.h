#pragma once

// Seconds the calling thread's rule checks spent per phase, summed over its
// life; the clip work's statistics read and reset them. Gathering nearby
// objects, copying a net's metal, and the phases of gathering: the design's
// queries, building records, freeing search results, grouping, pins.
extern thread_local double t_CheckNearSeconds;
extern thread_local double t_CheckNetSeconds;
extern thread_local double t_CheckQuerySeconds;
extern thread_local double t_CheckBuildSeconds;
extern thread_local double t_CheckFreeSeconds;
extern thread_local double t_CheckGroupSeconds;
extern thread_local double t_CheckPinsSeconds;
