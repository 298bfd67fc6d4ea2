#pragma once

#include <cstdint>
#include <functional>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"

// The reach figures of the clip runners, from the routing layers and the
// options: the largest pitch P, the largest rule reach E (largest spacing
// plus end-of-line space and within), the largest minimum-area length L,
// the search halo H (at least 1) and the retry halo R.
struct rtClipReach {
    int64_t P = 0;
    int64_t E = 0;
    int64_t L = 0;
    int64_t H = 1;
    int64_t R = 0;
    // The footprint growth of the batches, and the default formula's value
    // that the queue and the hybrid runner take whatever F becomes.
    int64_t F = 0;
    int64_t D = 0;
};
rtClipReach rtClipReachOf(const rtDetailRouter& r);

// The box grown by g on every side, corners ordered, clamped to int.
cdb::Rect rtClipGrow(const cdb::Rect& b, int64_t g);

// Whether a box is the empty rectangle (low corner at the largest int).
inline bool rtClipEmptyBox(const cdb::Rect& b)
{
    return b.x1 == 2147483647 && b.y1 == 2147483647 && b.x2 == -2147483647 - 1 && b.y2 == -2147483647 - 1;
}

// The keep-or-put-back rule of a decided job, as the worker applies it.
bool rtClipKeepRule(const rtDetailRouter& r, int failedBefore, int failedAfter, int64_t wireBefore,
                    int64_t wireAfter, int markersBefore, int markersAfter);

// Saves a clip job's thread-locals on a worker and puts them back however
// the job's work ends, a throw included.
struct rtClipJobLocals {
    rtDetailRouter::Region* slot = t_RegionSlot;
    std::string* log = t_Log;
    bool clipJob = t_ClipJob;
    bool redo = t_ClipRedo;
    bool hasNeed = t_ClipHasNeed;
    std::unordered_set<const cdb::dbObj*>* cut = t_Cut;
    const std::unordered_set<const cdb::dbObj*>* ignore = t_Ignore;
    bool priv = t_ClipPrivate;
    bool local = t_ClipLocal;
    cdb::Rect reach = t_ClipReach;
    int pitch = t_ClipPitch;
    int trJob = t_TrJob;

    rtClipJobLocals() = default;
    rtClipJobLocals(const rtClipJobLocals&) = delete;
    rtClipJobLocals& operator=(const rtClipJobLocals&) = delete;
    ~rtClipJobLocals()
    {
        t_RegionSlot = slot;
        t_Log = log;
        t_ClipJob = clipJob;
        t_ClipRedo = redo;
        t_ClipHasNeed = hasNeed;
        t_Cut = cut;
        t_Ignore = ignore;
        t_ClipPrivate = priv;
        t_ClipLocal = local;
        t_ClipReach = reach;
        t_ClipPitch = pitch;
        t_TrJob = trJob;
    }
};

// A watch on the clip runners for tests: when set, called on the worker as a
// job's work starts (event 0, its thread-locals set) and ends (event 1, the
// job's outcome fields may still be changed), and on the clip queue's
// finisher once it holds the design's exclusive side (event 2, job none).
// What it throws counts as thrown by the job or the finisher.
using rtClipWatchFn = std::function<void(int event, size_t job)>;
extern rtClipWatchFn* rtClipJobWatch;
inline void rtClipWatch(int event, size_t job)
{
    if (rtClipJobWatch)
        (*rtClipJobWatch)(event, job);
}
