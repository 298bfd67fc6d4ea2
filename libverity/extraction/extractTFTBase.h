#pragma once

// What the two thin-film transistor recognisers share. Every polygon of the
// recognition layer is one channel: the gate figures touching it give the
// gate pins, the source/drain figures sharing edges with it give source and
// drain in the order they are met, and the channel's area and the length it
// shares with its source/drain figures give "w" and "l". The fixed class
// names its pins "G", "S" and "D"; the list-driven class hands out the names
// of its gate and source/drain records in order. Threads: as
// extractRecogniser.

#include "extractRecogniser.h"

struct deviceMeasures;

class extractTFTBase : public extractRecogniser {
public:
    extractTFTBase(cdb::cellView* view, const char* devName) : extractRecogniser(view, devName, kLargeBuffer) {}

    // The number of edge pairs of rings A and B lying on one line and sharing
    // more than a point; their shared lengths are added to length (which the
    // caller carries over all figures of one channel).
    static int getCoincidentEdges(const int* ax, const int* ay, unsigned an, const int* bx, const int* by,
                                  unsigned bn, int& length);
    // The ring's signed area: positive counter-clockwise, 0 for no vertex.
    static double area(const int* x, const int* y, unsigned n);

protected:
    // One channel: the hole error, the dummy master, the device named from
    // counter, its pins and "w" and "l", then the measurements when given.
    // terms gives the gate (0) and source/drain (1) layers and, list-driven,
    // their records.
    void recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms, int& counter,
                   const deviceMeasures* measures);

    // Gate and source/drain pins, the outcome by the number of source/drain
    // terminals, and "w" and "l" for the channel x, y, n. The records are
    // null for the fixed class.
    void recogniseChannel(extractedDevice& device, const int* x, const int* y, unsigned n, const ringBoxes& boxes,
                          short gateLayer, short diffLayer, const termLayers* gateRecord,
                          const termLayers* sdRecord);
};
