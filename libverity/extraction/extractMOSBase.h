#pragma once

// What the two MOS recognisers share: the channel measurement of a gate
// region against its gate figures (width from the coincident edges, length
// from the facing edges), the search for the two source/drain figures with
// their extents away from the gate, and the bulk and isolation terminals.
//
// Values that cannot be measured (no facing edges, no parallel edge, no
// layer edge within reach) are not stored: each gives a warning naming the
// instance and the parameter, since the stand-in 2147483647 database units
// would pass for a length of metres.
//
// The measurement layers are the entry function's (not owned) and are set
// before the engine runs. Threads: as extractRecogniser.

#include <QRegularExpression>

#include <string>
#include <vector>

#include "extractRecogniser.h"

namespace cdb {
class net;
}
class extractedDevice;
class measureLayer;

class extractMOSBase : public extractRecogniser {
public:
    extractMOSBase(cdb::cellView* view, const char* devName) : extractRecogniser(view, devName, kLargeBuffer) {}

    // Adds to width twice the channel width (the coincident edges of the
    // region R with the gate figure G, corrected for bends) and sets length
    // to the smallest positive separation between a coincident edge and a
    // facing edge of R (2147483647 when there is none).
    static void getCoincidentEdges(const int* rx, const int* ry, unsigned rn, const int* gx, const int* gy,
                                   unsigned gn, int& width, int& length);
    // Distance between the facing edges A-B and C-D; 2147483647 when they do
    // not face each other or share no x and no y range.
    static int edgeSeparation(int ax, int ay, int bx, int by, int cx, int cy, int dx, int dy);
    // Extent of F away from the edge it shares with R; 2147483647 when none.
    static int getSA(const int* rx, const int* ry, unsigned rn, const int* fx, const int* fy, unsigned fn);
    // Smallest distance between the edges of R and F; 2147483647 when either
    // has none.
    static int getSC(const int* rx, const int* ry, unsigned rn, const int* fx, const int* fy, unsigned fn);

    // The supply (VDD, VCC) and ground (VSS, GND) net names, anywhere in the
    // name, any case.
    static const QRegularExpression& supplyNames();
    static const QRegularExpression& groundNames();
    // Whether a name (null: none) matches supplyNames() or groundNames().
    static bool isSupplyName(const char* name);
    static bool isGroundName(const char* name);

    // Recognition layer (source/drain sharing), bulk layer (coverage and
    // distance) and isolation layer (distance); null when not loaded.
    const measureLayer* m_recMeasure = nullptr;
    const measureLayer* m_bulkMeasure = nullptr;
    const measureLayer* m_isoMeasure = nullptr;

protected:
    // The ring and its boxes, the device being built and its instance name.
    struct gateRegion {
        const int* x;
        const int* y;
        unsigned n;
        ringBoxes boxes;
        extractedDevice* device;
        std::string instName;
    };

    // The region's ring without repeated and collinear vertices.
    static void compressedRing(const gateRegion& r, std::vector<int>& cx, std::vector<int>& cy);
    // The gate figure with a warning and marker when none meets the search
    // box; the number found. family ("MOS", "DMOS") begins both texts.
    int gateSearch(const gateRegion& r, short gateLayer, dbObjList<cdb::dbObj>& gates,
                   const char* family = "MOS") const;
    // The gate step: every gate figure touching the region gives a pin on its
    // net ("G", or with a record its names in order, warning when they are
    // used up) and is measured; the width of the last one, 0 without any.
    int gateStep(const gateRegion& r, short gateLayer, const termLayers* record, const char* family = "MOS");
    // The gate figures on gateLayer next to the figure whose box is given
    // and whose vertices are in the buffers (fn of them).
    unsigned adjacentGates(const cdb::Rect& figureBox, unsigned fn, short gateLayer) const;
    // Width and length against one touching gate figure (in the buffers):
    // "w" and "l" are set again from this figure alone; the width in
    // database units is returned.
    int measureGate(const gateRegion& r, const std::vector<int>& cx, const std::vector<int>& cy, unsigned gn);

    // The two source/drain figures with nets touching the region, with "sa"
    // and "sb"; the adjacent-gate count is that of the last figure examined.
    struct sourceDrain {
        cdb::shape* first = nullptr;
        cdb::shape* second = nullptr;
        unsigned adjacentGates = 0;
    };
    sourceDrain findSourceDrain(const gateRegion& r, short diffLayer, short gateLayer);
    void setSourceDrainProps(const gateRegion& r, cdb::shape* figure, bool source, unsigned adjacentGates,
                             int width);
    // The error and marker for a region with fewer than two source/drain figures.
    void onlyOneTerminal(const gateRegion& r) const;

    // A bulk or isolation terminal: word "bulk" or "iso" in the messages,
    // coverage by `coverage` when exactly one figure is found (else by the
    // figures' own outlines), the distance "sc" from `distance` (else from
    // the figure) unless setSC is false.
    void wellTerminal(const gateRegion& r, short layer, const char* word, const char* reason, const char* pin,
                      const measureLayer* coverage, const measureLayer* distance, bool setSC,
                      const char* family = "MOS");

    // Stores a length in metres, or warns when it was not measured.
    void storeLength(const gateRegion& r, const char* name, double dbu, bool asParam) const;
};
