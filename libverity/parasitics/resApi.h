#pragma once

// Resistance extraction's exported functions. They act on the one
// resx::extractor (made on first use) inside the open check session: declare
// the conductor, via, device and instance-pin layers, extract, then ask for
// resistances and capacitances. Coordinates of resPointResistance are user
// units. The rule deck's thread only.

class drcEdgeFile;

void resReset();
bool resConductor(drcEdgeFile* layer, double sheetOhms, const char* textLayer, const char* textPurpose,
                  double areaCap, double edgeCap);
bool resVia(drcEdgeFile* cuts, drcEdgeFile* layerA, drcEdgeFile* layerB, double ohmsPerCut);
void resDevice(drcEdgeFile* conductor, drcEdgeFile* deviceLayer);
bool resInstPins(drcEdgeFile* conductor, const char* purpose);
void resFieldSolve(int cells, double resolution);
int resExtract(const char* net, bool write, bool reduce, bool verbose);
double resPinResistance(const char* net, const char* pinA, const char* pinB);
double resPointResistance(const char* net, double x1, double y1, double x2, double y2);
double resNetCapacitance(const char* net);

namespace resx {
// The session destroys its edge files: the specs that name them go (the
// results stay for the queries). Safe at any time, also during exit.
void forgetSessionLayers();
} // namespace resx
