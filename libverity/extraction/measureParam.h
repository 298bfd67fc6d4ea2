#pragma once

// One requested device measurement: the host passes two arrays of these (the
// device parameters and the instance properties); the extraction entry points
// copy and check them before any layer is loaded.

#include <string>

class drcEdgeFile;
class measureLayer;

struct measureParam {
    // The parameter or instance property that receives the value.
    std::string name;
    // One of the twelve measurement words ("area", "perimeter", "bends",
    // "corners", "concave", "count", "coincident", "distance", "inside",
    // "butting", "edgeinside", "edgeoutside").
    std::string kind;
    // The layer measured against, or null; not owned.
    drcEdgeFile* layer = nullptr;
    // Search range in user units, for "distance" only.
    double range = 0;
    // Stored as an instance property rather than a device parameter.
    bool asInstProp = false;
    // The layer loaded from `layer`, shared by every entry naming the same
    // file and owned by the call's measurement record; null without a layer.
    measureLayer* loadedLayer = nullptr;
};
