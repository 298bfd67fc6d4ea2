#pragma once

// Two steps of the shape every derived-layer operation shares: the result
// file, made and registered with the session before the inputs load (so a
// failed load still leaves it to the session to destroy), and the load of an
// input that sets the Python error naming the operation when it fails.

#include "drcEdgeFile.h"

class geom_EdgeLayer;

// A new result of the session's kind, registered at once.
drcEdgeFile* drcNewResult(efType kind);
// Loads file into layer; false, with "Load edgefile failed in <opName>!"
// set as the Python error, when it cannot.
bool drcLoadInput(drcEdgeFile* file, geom_EdgeLayer& layer, const char* opName);
