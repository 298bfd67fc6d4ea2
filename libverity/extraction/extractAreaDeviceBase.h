#pragma once

// What MOS capacitor and diode recognition share: devices measured by their
// region alone. The first terminal (gate, anode) is the first shape with a
// net on its layer that touches the region, and only with it are the
// region's area and perimeter set ("area", "pj"); the second (source/drain,
// cathode) is found the same way; an optional bulk layer gives a third pin
// under the bulk rule. The families differ in their words, pin names and the
// touch test: a diode terminal also counts when one of its own vertices lies
// in the region, so a contact wholly inside it is found.
//
// Threads: as extractRecogniser.

#include "extractRecogniser.h"

struct deviceMeasures;

// A family's words, names and test.
struct extractAreaFamily {
    const char* hole;         // the family's word in the hole error
    const char* kind;         // the master's "type" and the device kind
    const char* prefix;       // instance names: prefix and the counter
    const char* fixedPins[3]; // first, second, bulk pin of the fixed class
    const char* layerAsserts[3];
    const char* firstCount;   // wrong count of first shapes (name, count, box)
    const char* firstReason;
    const char* firstNames;   // a first record without pin names
    const char* secondCount;  // no second shape (name, count, box)
    const char* secondReason;
    const char* secondNames;
    const char* bulkNotHandled;
    const char* bulkCount;
    const char* bulkReason;
    bool twoWay;              // the terminal's own vertices count too
};

class extractAreaDeviceBase : public extractRecogniser {
protected:
    extractAreaDeviceBase(cdb::cellView* view, const char* devName, const extractAreaFamily& family)
        : extractRecogniser(view, devName, kSmallBuffer), m_family(family)
    {
    }

    void recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms, int& counter,
                   const deviceMeasures* measures);

private:
    // The first figure with a net passing the family's touch test, in list
    // order; null when none does.
    cdb::dbObj* firstTouching(dbObjList<cdb::dbObj>& found, const int* x, const int* y, unsigned n);

    const extractAreaFamily& m_family;
};
