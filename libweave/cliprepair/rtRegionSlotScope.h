#pragma once

#include <memory>

#include "rtDetailRouter.h"
#include "rtDetailThreadLocals.h"

// A fresh region in the calling thread's own slot for one piece of clip
// work; the slot is put back on every exit, a throw included.
struct rtRegionSlotScope {
    rtDetailRouter::Region* saved = t_RegionSlot;
    std::unique_ptr<rtDetailRouter::Region> region = std::make_unique<rtDetailRouter::Region>();
    rtRegionSlotScope() { t_RegionSlot = region.get(); }
    ~rtRegionSlotScope() { t_RegionSlot = saved; }
    rtRegionSlotScope(const rtRegionSlotScope&) = delete;
    rtRegionSlotScope& operator=(const rtRegionSlotScope&) = delete;
};
