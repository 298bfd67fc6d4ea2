#pragma once

// The process-wide resistance extractor. A rule deck declares conductors,
// vias, device terminal layers and instance-pin layers of the open check
// session (the specs), runs an extraction that fractures every conductor
// polygon into a resistor network and joins them per net, and then asks for
// resistances and capacitances. The extractor owns its specs and the results
// of its last run; the specs point at the session's edge files, which belong
// to the session and are forgotten whenever the session destroys them.
//
// One thread at a time: the rule deck's.

#include <cstddef>
#include <string>
#include <vector>

#include "resxRecords.h"

class drcEdgeFile;

namespace cdb {
class cellView;
class techFile;
} // namespace cdb

namespace resx {

// The host's progress hook of a long extraction. The destructor takes the
// first two slots of the table, which the system never calls.
class progressHook {
public:
    virtual ~progressHook();
    virtual void start(const char* stopLabel) = 0;
    // True asks the run to stop.
    virtual bool step(double fraction) = 0;
    virtual void finish() = 0;

    // The current hook (null removes it); the hook stays the host's.
    static void set(progressHook* hook);
    static progressHook* get();
};

// What the network stage of a run counts for its report.
struct runCounts {
    int tried = 0;
    int failed = 0;
    int fat = 0;
    int whole = 0;
    int inPart = 0;
    int partElements = 0;
};

class extractor {
public:
    // The one extractor, made on first use and destroyed at process exit.
    static extractor& get();

    // Every spec and every result cleared; dbu is kept.
    void reset();
    // Forgets the specs without a word: the edge files they name are gone.
    void dropSpecs();

    int conductorOf(const drcEdgeFile* layer) const;
    bool addConductor(drcEdgeFile* layer, double sheetOhms, const char* textLayer, const char* textPurpose,
                      double areaCap, double edgeCap);
    bool addVia(drcEdgeFile* cuts, drcEdgeFile* layerA, drcEdgeFile* layerB, double ohmsPerCut);
    bool addDevice(drcEdgeFile* conductor, drcEdgeFile* deviceLayer);
    bool addInstPins(drcEdgeFile* layer, const char* purpose);

    // The extraction (number of subnodes, -1 on failure or stop).
    int run(cdb::cellView* cv, const char* net, bool write, bool reduce, bool verbose);

    // Queries; -1 (null) after one warning on failure.
    const netNetwork* findNet(const char* net, const char* caller) const;
    double pinResistance(const char* net, const char* pinA, const char* pinB) const;
    double pointResistance(const char* net, double x1, double y1, double x2, double y2) const;
    double netCapacitance(const char* net) const;
    // Ohms between nodes a and b of the net, -1 when no current flows.
    double nodeResistance(const netNetwork& net, int a, int b) const;

    // Networks. solvePolygon fractures one polygon and builds its network
    // the way a run does: squares first, the polygon solved whole on a grid
    // when too wide for them, else element by element.
    void solvePolygon(polygon& poly, runCounts& counts);
    bool buildNetwork(polygon& poly, size_t cuts, double sheetRes, bool fieldSolve, int* fieldCount);
    bool fieldNetwork(polygon& poly, double sheetRes);
    // Whether a field solve with this many terminals keeps its dense
    // terminal matrix in proportion to the cell limit.
    bool fieldTerminalsFit(size_t terminals) const;
    void associateDevices(cdb::cellView* extracted, cdb::techFile* tech);
    void buildNets(cdb::techFile* tech, const char* netName);
    void reduceNet(netNetwork& net);
    void storeNets(cdb::cellView* extracted, cdb::techFile* tech);
    void storeInstances(cdb::cellView* extracted, cdb::cellView* layout, const char* netName);

    // The number of the layer (name, "drawing"), created when missing.
    static short outputLayer(cdb::techFile* tech, const char* name);

    std::vector<conductorSpec> conductors;
    std::vector<viaSpec> vias;
    std::vector<deviceSpec> devices;
    std::vector<instPinSpec> instPins;
    std::vector<unroutedPin> unroutedPins;
    std::vector<polygon> polygons;
    std::vector<subnode> subnodes;
    std::vector<netNetwork> nets;
    bool extracted = false;
    std::string netFilter;
    double dbu = 1000.0;
    int fieldCells = 200000;
    double fieldResolution = 8.0;

private:
    extractor() = default;
    // The polygon and subnode stages of a run; false after their message.
    bool makePolygons(cdb::cellView* cv, cdb::techFile* tech);
    // The verbose report of a run of one net, and the networks drawn on the
    // layers resElement, resNode and resResistor of the extracted view.
    void reportDetails(cdb::cellView* cv) const;
    void drawNetworks(cdb::cellView* view, cdb::techFile* tech) const;
    bool passesFilter(const std::string& net) const { return netFilter.empty() || net == netFilter; }
};

} // namespace resx
