#pragma once

// Parasitic capacitance of a check session's extracted view: lumped "pcap"
// capacitor instances from layer areas and perimeters, from the overlap of
// two layers, and in three dimensions from the outside field solver.
//
// Every operation runs inside a check session (drcApi.h) on the host's
// thread and writes into the extracted view of the session cell. Capacitor
// instances are numbered "CP<n>" and "CF<n>" by counters that live for the
// process.

#include "drcEdgeFile.h"

// The shield layers of extractParasitic3, subtracted in list order.
struct shieldLayers {
    drcEdgeFile** files;
    unsigned count;
};

// A capacitor from every trapezoid of the layer that has a net other than
// groundNet to groundNet: areaCap farads per square metre of its area plus
// edgeCap farads per metre of its perimeter. A null groundNet is refused.
void extractParasitic(drcEdgeFile* layer, double areaCap, double edgeCap, const char* groundNet);
// A capacitor between the nets of a's and b's shapes (in the extracted view)
// from every trapezoid of their overlap.
void extractParasitic2(drcEdgeFile* a, drcEdgeFile* b, double areaCap, double edgeCap);
// The same with the shield layers first removed from b; shields may be null.
void extractParasitic3(drcEdgeFile* a, drcEdgeFile* b, double areaCap, double edgeCap, shieldLayers* shields);

// Capacitances between every pair of conductors of the extracted view and to
// ground through the field-solver program "fastcap" (extract3Dcap.h). Waits
// for the solver by running the caller's event loop; a call made while
// another is waiting is refused.
void extractParasitic3D(const char* substrateNet, const char* groundNet, double tolerance, int order, int depth);
