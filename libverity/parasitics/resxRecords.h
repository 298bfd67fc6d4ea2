#pragma once

// The plain records of resistance extraction: the declarations a rule deck
// makes (specs), the connection points found on conductor polygons
// (subnodes), each polygon with its resistor network, and the networks of
// whole nets. All are value types; strings and lists are owned by the record
// and copied deeply. Coordinates are database units of the session's cell
// view; indices are 32-bit, -1 meaning none.

#include <cstdint>
#include <string>
#include <vector>

#include "db_Rect.h"
#include "geom_Res.h"

class drcEdgeFile;

namespace resx {

// A session layer that conducts, with its sheet resistance (ohms per square)
// and its capacitances in the technology's units (pF/um^2 and pF/um).
struct conductorSpec {
    drcEdgeFile* layer = nullptr;
    double sheetRes = 0.0;
    double areaCap = 0.0;
    double edgeCap = 0.0;
    std::string name;
    std::string textLayer;
    std::string textPurpose;
};

// Cuts between two session layers, at least one of them a conductor.
struct viaSpec {
    drcEdgeFile* cut = nullptr;
    drcEdgeFile* layerA = nullptr;
    drcEdgeFile* layerB = nullptr;
    double ohmsPerCut = 0.0;
    std::string name;
};

// Polygons of `device` are device terminals on the conductor `conductor`.
struct deviceSpec {
    drcEdgeFile* conductor = nullptr;
    drcEdgeFile* device = nullptr;
};

// Instance pins on the technology layer named like the conductor, with this
// purpose, are terminals.
struct instPinSpec {
    drcEdgeFile* layer = nullptr;
    std::string purpose;
};

// An instance pin with shapes on a pin layer that lies on no conductor.
struct unroutedPin {
    std::string inst;
    std::string term;
    std::string net;
    int32_t x = 0;
    int32_t y = 0;
};

struct ibox {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const ibox&) const = default;
};

struct ipoint {
    int32_t x = 0, y = 0;
    bool operator==(const ipoint&) const = default;
};

// Kinds of subnode.
enum subnodeKind : int32_t { viaKind = 0, deviceEdgeKind = 1, deviceAreaKind = 2, pinKind = 3, instPinKind = 4 };

// Where current enters or leaves a polygon.
struct subnode {
    int32_t kind = viaKind;
    int32_t polygon = -1;
    ibox box;
    ipoint p0, p1;
    int32_t via = -1; // via spec index
    int32_t cuts = 0;
    int32_t otherPolygon = -1;
    int32_t partner = -1;
    int32_t device = -1;
    int32_t deviceShape = -1;
    ibox deviceBox;
    std::string inst;
    std::string term;
    std::string name;
};

// One node of a polygon's network.
struct rnode {
    double x = 0.0, y = 0.0;
    std::vector<int32_t> subnodes; // global subnode indices
    double area = 0.0;
    double perimeter = 0.0;
};

// One resistor between two nodes of the same polygon.
struct rres {
    int32_t a = -1, b = -1;
    int32_t element = -1; // -1 for a polygon solved whole
    double squares = 0.0;
    double ohms = 0.0;
    double length = 0.0, width = 0.0;
};

// One outer ring of a conductor layer with its holes, its subnodes and its
// network.
struct polygon {
    int32_t conductor = -1;
    std::string net;
    std::vector<int32_t> xs, ys;
    std::vector<std::vector<int32_t>> holeXs, holeYs;
    cdb::Rect box;
    std::vector<int32_t> subnodes; // global indices; position = local index
    std::vector<geom::res::element> elements;
    std::vector<rnode> nodes;
    std::vector<rres> resistors;
    std::vector<int32_t> nodeOfSubnode;
    bool fieldSolved = false;
    int32_t fractureStatus = 0;
    std::string fractureError;
};

struct netNode {
    double x = 0.0, y = 0.0;
    int32_t conductor = -1;
    std::vector<int32_t> subnodes;
    // Holds a terminal (device, pin, instance pin) or an unpaired via:
    // reduction never removes it.
    bool keep = false;
    double capacitance = 0.0; // farads to ground
};

struct netRes {
    int32_t a = -1, b = -1;
    double ohms = 0.0;
    double x = 0.0, y = 0.0;
    double length = 0.0, width = 0.0;
    int32_t conductor = -1; // -1 for a via resistor
    int32_t via = -1;       // -1 for a conductor resistor
    int32_t cuts = 0;
};

// The network of one net.
struct netNetwork {
    std::string name;
    std::vector<netNode> nodes;
    std::vector<netRes> resistors;
    uint64_t nodesBefore = 0;
    uint64_t resistorsBefore = 0;
    double capacitance = 0.0;
};

} // namespace resx
