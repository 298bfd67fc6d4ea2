#pragma once

// Device recognition's exported operations. Each recognises one device per
// polygon of a recognition layer, finds its terminal shapes among those
// saveInterconnect wrote into the extracted view, measures it and writes
// one instance into that view. They run inside a check session on the
// host's thread (which holds Python when calculations are registered), and
// report problems through the message functions; a layer that cannot be
// loaded sets the Python RuntimeError "Load edgefile failed in <op>!".

#include "drcEdgeFile.h"
#include "extractRecogniser.h"
#include "measureParam.h"

// Devices of any kind: terms gives the terminal layers with the pin names
// handed out in order to the shapes found on them; params and instParams
// the measured device parameters and instance properties.
void extractDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                   measureParam* params, int nParams, measureParam* instParams, int nInstParams);

// MOS transistors from gate regions: gate, source/drain and optional bulk
// and isolation layers, pins "G", "S", "D", "B", "ISO".
void extractMOS(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                drcEdgeFile* bulk, drcEdgeFile* iso);
// The same from two or three terminal records (gate, source/drain, bulk),
// whose pin names are given by the caller, and measurement lists.
void extractMOSDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams);

// Resistors from body polygons: the terminal layer's shapes at the two ends
// give pins "A" and "B", an optional bulk layer "BULK".
void extractRes(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* terminals, drcEdgeFile* bulk);
// The same from one or two terminal records (ends, bulk) with their pin names.
void extractResDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2);

// MOS capacitors from capacitor regions: pins "G" (gate layer), "S"
// (source/drain layer) and, with a bulk layer, "B"; "area" and "pj".
void extractMosCap(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* diffusion,
                   drcEdgeFile* bulk);
// The same from two or three terminal records (gate, source/drain, bulk).
void extractMosCapDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* params2, int nParams2);

// MIM capacitors from capacitor regions: the plates on the PLUS and MINUS
// layers give pins "PLUS" and "MINUS" and, with the layers' width and
// spacing rules, "w", "sp", "lr" and "nr".
void extractMimCap(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* plus, drcEdgeFile* minus);
// The same from two terminal records (PLUS, MINUS).
void extractMimCapDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                         measureParam* params, int nParams, measureParam* params2, int nParams2);

// Diodes from junction regions: pins "A" (anode layer), "C" (cathode layer)
// and, with a bulk layer, "B"; "area" and "pj".
void extractDio(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* anode, drcEdgeFile* cathode,
                drcEdgeFile* bulk);
// The same from two or three terminal records (anode, cathode, bulk).
void extractDioDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* params2, int nParams2);

// Bipolar transistors from recognition polygons: emitter, base, collector
// and optional bulk layers, pins "E", "B", "C", "S", parameters "area" and
// "pj" of the polygon.
void extractBjt(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* emitter, drcEdgeFile* base,
                drcEdgeFile* collector, drcEdgeFile* bulk);
// The same from three or four terminal records (emitter, base, collector,
// bulk), each terminal taking its record's first pin name.
void extractBjtDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams);

// Thin-film transistors from channel polygons: gate and source/drain
// layers, pins "G", "S", "D", parameters "w" and "l" from the length the
// channel shares with its source/drain figures.
void extractTFT(const char* deviceName, drcEdgeFile* recognition, drcEdgeFile* gate, drcEdgeFile* sourceDrain);
// The same from two terminal records (gate, source/drain), whose pin names
// are handed out in order, and measurement lists.
void extractTFTDevice(const char* deviceName, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      measureParam* params, int nParams, measureParam* instParams, int nInstParams);
