#pragma once

// What the two bipolar recognisers share. A bipolar device is one polygon
// of the recognition layer; a terminal figure reaches it when one of the
// figure's own vertices lies in the polygon or on its boundary (the other
// direction from the MOS families, so that an emitter wholly inside the
// region is found and a bar crossing it without a vertex inside is not).
// The area and perimeter of the polygon become "area" and "pj" together with
// the emitter pin; at most one bulk figure enclosing the device gives the
// bulk pin. Point buffers start at 16 entries. Threads: as extractRecogniser.

#include "extractRecogniser.h"

class extractBjtBase : public extractRecogniser {
public:
    extractBjtBase(cdb::cellView* view, const char* devName) : extractRecogniser(view, devName, kSmallBuffer) {}

protected:
    // The recognition ring, its boxes and the device being built.
    struct bjtRing {
        const int* x;
        const int* y;
        unsigned n;
        ringBoxes boxes;
        extractedDevice* device;
    };

    // The first figure on layer, in search order, that meets the search box,
    // reaches the device and has a net; null when none does. When the figures
    // meeting the box are not exactly one (with onlyNone: are none), first
    // the warning format (device name, count, search box) and a marker.
    cdb::dbObj* findTerminal(const bjtRing& r, short layer, bool onlyNone, const char* format, const char* reason);
    // "area" and "pj" of the ring, in square metres and metres.
    void setAreaPerimeter(const bjtRing& r) const;
    // The bulk figures meeting the search box that enclose it (rectangles by
    // their box, polygons by the polygon's own point test or, with
    // byOutline, by extractGeom::shapeContains; other types are kept with a
    // warning); the warning and marker when not exactly one is kept; the
    // net of the first kept figure that has one, or null.
    cdb::net* findBulk(const bjtRing& r, short layer, bool byOutline);
};
