#pragma once

// The checks a list-driven device entry makes on its arguments before
// anything is loaded: the recognition layer is there, at least one record is
// given, every record has a layer, the count is one the family accepts, and
// the bulk record (when given) has a pin name. Each failure is reported with
// the entry's name and ends the call.

#include "drcEdgeFile.h"
#include "extractRecogniser.h"

// countOk reports its own error for a count the family does not accept;
// bulkIndex is the position of the bulk record (-1: none).
bool checkTermRecords(const char* op, drcEdgeFile* recognition, termLayers* terms, int nTerms,
                      bool (*countOk)(int), int bulkIndex);
