#pragma once

// Connectivity extraction's exported operations: connecting layers into
// nets, naming nets from labels and texts, stamping nets onto other layers,
// antenna checks, and saving the connected layers into the extracted view.
//
// Every operation runs inside a check session (drcApi.h) on the host's
// thread. Layers are the session's spill files; connecting, labelling and
// renumbering rewrite the given files in place (names only, never geometry).
// Generated net names are "n" and the session counter g_netId.

#include "drcEdgeFile.h"

// One group of layers joined by a cut: files[0] is the cut (via or contact)
// layer, files[1 .. count - 1] the conductors it joins.
struct connectLayers {
    drcEdgeFile** files;
    int count;
};

// One layer for saveInterconnect: the layer, and the technology layer and
// purpose to write it on (both may be null).
struct saveLayers {
    drcEdgeFile* layer;
    const char* layerName;
    const char* purpose;
};

// A sequence of layers from begin to end (end not included).
struct layerList {
    drcEdgeFile** begin;
    drcEdgeFile** end;
};

// Gives every part of the groups' layers that touches a cut a net: one net
// per connected component, named from the names parts already carry, else
// "n<k>". Two label names in one component are a short, reported and marked.
void geomConnect(connectLayers* groups, int nGroups);

// The thread budget of geomConnect: g_numThreads, limited by the
// environment variable TORVO_THREADED_EXTRACTION ("no" or a count).
int connectThreadBudget();

// Net names from the text labels of a layer-purpose pair of the session
// view, from one point, and from a pin-label file.
void geomLabel(drcEdgeFile* layer, const char* textLayer, const char* textPurpose, bool makePins);
bool geomSetText(drcEdgeFile* layer, double x, double y, const char* name, bool makePin);
bool geomSetTextFile(drcEdgeFile* layer, const char* fileName, bool makePins);
// The polygons that contain a label (of that text, when one is given).
drcEdgeFile* geomGetTexted(drcEdgeFile* layer, const char* textLayer, const char* textPurpose, const char* text,
                           bool warn);
// The polygons of the named net.
drcEdgeFile* geomGetNet(drcEdgeFile* layer, const char* netName);

// Nets copied onto the target's polygons from the stamp layer they touch.
drcEdgeFile* geomStamp(drcEdgeFile* target, drcEdgeFile* stamp, long long modifiers, const char* rule);
// Shapes of nets whose antenna-to-gate area ratio fails the limit.
drcEdgeFile* geomAntenna(layerList* gates, layerList* antennas, double ratio, long long modifiers, layerList* diodes,
                         double diodeRatio, const char* totalsKey, const char* rule);

// Writes the layers' polygons with their nets into the extracted view.
void saveInterconnect(saveLayers* layers, int n);
