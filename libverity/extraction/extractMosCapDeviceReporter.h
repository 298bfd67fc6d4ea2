#pragma once

// MOS capacitors: every region of the recognition layer (gate over channel)
// becomes one instance "C<n>" of kind "cap" with pins "G" (gate layer),
// "S" (source/drain layer) and, when a bulk layer is given, "B"; the
// region's area and perimeter are "area" and "pj". The list-driven class
// takes its layers and pin names from records 0 (gate), 1 (source/drain)
// and 2 (bulk, optional). Each class counts its instances on its own, across
// calls and sessions.

#include "extractAreaDeviceBase.h"
#include "extractListDriven.h"

class geom_EdgeLayer;

class extractMosCapBase : public extractAreaDeviceBase {
protected:
    extractMosCapBase(cdb::cellView* view, const char* devName);
};

class extractMosCapReporter : public extractMosCapBase {
public:
    // bulk may be null (its layer is then -1).
    extractMosCapReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* gate,
                       geom_EdgeLayer* diffusion, geom_EdgeLayer* bulk, const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_gateLayer;
    short m_diffLayer;
    short m_bulkLayer;

    static int m_count;
};

struct extractMosCapDeviceName {
    static constexpr const char* value = "extractMosCapDeviceReporter";
};
class extractMosCapDeviceReporter : public extractListDriven<extractMosCapBase, extractMosCapDeviceName> {
public:
    using extractListDriven::extractListDriven;
};
