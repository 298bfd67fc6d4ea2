#pragma once

// MIM capacitors: every region of the recognition layer becomes one
// instance "C<n>" of kind "cap" with pins "PLUS" and "MINUS" (in both forms,
// whatever names the records carry; a dummy master made by the list-driven
// form takes the records' names). Each plate is the shape with a net on its
// layer that holds a region vertex, preferring one with an edge along a side
// of the region's bounding box; the MINUS plate is never on the PLUS net.
// From the two plate edges and the larger minimum width W and spacing S of
// the two layers (the master library's technology): "w" W, "sp" S, "lr" the
// plates' distance, all in user units, and "nr" the PLUS plate's length
// over W + S, less one. Parameters are set only when both plates were found
// at a distance of at least one unit.
//
// Each class counts its instances on its own, across calls and sessions.

#include "db_Edge.h"
#include "extractListDriven.h"
#include "extractRecogniser.h"

namespace cdb {
class net;
}
class geom_EdgeLayer;
struct deviceMeasures;

class extractMimCapBase : public extractRecogniser {
public:
    // The first outline edge (closing edge first) lying on a side of box
    // (bottom, right, top, left); the zero edge when none does.
    static cdb::Edge getCoincidentEdge(const int* x, const int* y, int n, const cdb::Rect& box);

protected:
    extractMimCapBase(cdb::cellView* view, const char* devName) : extractRecogniser(view, devName, kSmallBuffer) {}
    void recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms, int& counter,
                   const deviceMeasures* measures);

private:
    // One plate: found, its net and edge; excluded nets (by name) are passed over.
    bool plate(extractedDevice& device, const int* x, const int* y, unsigned n, const ringBoxes& boxes,
               short layer, const char* pin, cdb::net*& net, cdb::Edge& edge, const cdb::net* excluded);
};

class extractMimCapReporter : public extractMimCapBase {
public:
    extractMimCapReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* plus,
                          geom_EdgeLayer* minus, const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_plusLayer;
    short m_minusLayer;

    static int m_count;
};

struct extractMimCapDeviceName {
    static constexpr const char* value = "extractMimCapDeviceReporter";
};
class extractMimCapDeviceReporter : public extractListDriven<extractMimCapBase, extractMimCapDeviceName> {
public:
    using extractListDriven::extractListDriven;
};
