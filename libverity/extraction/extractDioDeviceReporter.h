#pragma once

// Diodes: every junction region of the recognition layer becomes one
// instance "D<n>" of kind "dio" with pins "A" (anode layer), "C" (cathode
// layer) and, when a bulk layer is given, "B"; the region's area and
// perimeter are "area" and "pj". A terminal shape counts when a region
// vertex lies in it or one of its own vertices lies in the region. The
// list-driven class takes its layers and pin names from records 0 (anode),
// 1 (cathode) and 2 (bulk, optional). Each class counts its instances on its
// own, across calls and sessions.

#include "extractAreaDeviceBase.h"
#include "extractListDriven.h"

class geom_EdgeLayer;

class extractDioBase : public extractAreaDeviceBase {
protected:
    extractDioBase(cdb::cellView* view, const char* devName);
};

class extractDioReporter : public extractDioBase {
public:
    // bulk may be null (its layer is then -1).
    extractDioReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* anode,
                       geom_EdgeLayer* cathode, geom_EdgeLayer* bulk, const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_anodeLayer;
    short m_cathodeLayer;
    short m_bulkLayer;

    static int m_count;
};

struct extractDioDeviceName {
    static constexpr const char* value = "extractDioDeviceReporter";
};
class extractDioDeviceReporter : public extractListDriven<extractDioBase, extractDioDeviceName> {
public:
    using extractListDriven::extractListDriven;
};
