#pragma once

// The two-pin capacitor cell "pcap" (view "extracted") that every capacitance
// extraction places, and the placing of one capacitor instance.
//
// Both run on the caller's thread and take no lock: the capacitance
// operations change the extracted view and its library from the host's
// thread only.

namespace cdb {
class cellView;
class inst;
class library;
class net;
struct Point;
} // namespace cdb

// The master "pcap" in lib when it has no cell of that name yet: a
// rectangle from (-100, -100) to (100, 100) on layer 4059, nets and pins
// "PLUS" and "MINUS", and the properties "type" and "NLPDeviceFormat".
// With report, "Created cell pcap view layout" is given as information and
// a failure to make the view as an error; updateAgain updates the new view
// once more after its properties. False when there is no master.
bool ensurePcapMaster(cdb::library* lib, bool report, bool updateAgain = false);

// One capacitor instance in view: master lib/pcap/extracted at `at`, R0,
// magnification 1, named `name`; "PLUS" on plus, "MINUS" on minus and the
// double property "c" = farads. Null when the instance cannot be created.
cdb::inst* placePcap(cdb::cellView* view, const char* name, cdb::net* plus, cdb::net* minus, double farads,
                     const cdb::Point& at);
