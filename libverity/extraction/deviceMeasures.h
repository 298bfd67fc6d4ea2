#pragma once

// The measurement lists of one list-driven extraction call: the caller's
// device parameters and instance properties, copied and checked before any
// layer is loaded, and each measurement layer they name loaded once and
// shared by its entries. Lives on the entry function's stack.

#include <map>
#include <memory>
#include <vector>

#include "measureLayer.h"
#include "measureParam.h"

class drcEdgeFile;
class geom_EdgeLayer;

struct deviceMeasures {
    // Copies of the parameters, then of the instance properties (asInstProp set).
    std::vector<measureParam> list;
    // One loaded layer per distinct file.
    std::map<drcEdgeFile*, std::unique_ptr<measureLayer>> layers;
};

// Copies both lists into out and checks every entry in order: the kind is
// one of the twelve words, a layer-relative kind has a layer, "distance" a
// range above 0. False after the error naming op and the first bad entry.
bool checkMeasures(const char* op, measureParam* params, int nParams, measureParam* instParams, int nInstParams,
                   deviceMeasures& out);

// Loads each distinct layer of the list once and points its entries at it;
// false (with the Python error naming op) when a layer cannot be loaded.
bool loadMeasures(const char* op, deviceMeasures& m);

// The file's polygons merged into a finished measureLayer; null, with the
// Python error "Load edgefile failed in <op>!", when it cannot be loaded.
std::unique_ptr<measureLayer> loadMeasureLayer(drcEdgeFile* file, const char* op);

// The same from a layer already loaded from its file: a caller holding the
// loaded layer does not read the file a second time.
std::unique_ptr<measureLayer> mergedMeasureLayer(const geom_EdgeLayer& layer);
