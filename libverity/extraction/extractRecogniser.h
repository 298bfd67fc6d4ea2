#pragma once

// What every device recogniser shares. A recogniser is the engine's ring
// callback over a recognition layer: each outer ring is one device, whose
// terminal shapes are searched among the shapes connectivity extraction
// saved (with their nets) into the extracted view, and which is written as
// one instance through extractedDevice.
//
// This base holds the extracted view, the device name and the two point
// buffers into which terminal figures are copied (they only grow, by
// doubling, so that figures are copied without an allocation each), and
// offers the pieces of the common frame: boxes, master lookup with its dummy
// master, the outline text, terminal search and touch test, markers and the
// assertion on terminal records without a layer number.
//
// Recognisers are local objects of their entry function (no virtual
// destructor); the engine calls them one ring at a time on the caller's
// thread; no lock is taken. The view and the name are the caller's.

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "db_Obj.h"
#include "db_ObjList.h"
#include "db_Pin.h"
#include "db_Rect.h"
#include "extractedDevice.h"
#include "geom_Reporter.h"

namespace cdb {
class cellView;
class library;
class net;
class shape;
} // namespace cdb
class drcEdgeFile;

// The host's record of one terminal layer of a list-driven extraction: the
// layer, and the pin names given in order to the terminal shapes found on it.
struct termLayers {
    drcEdgeFile* layer;
    char** pinNames;
    int nPins;
};

// Where a recogniser's terminal layers come from: fixed layer numbers (-1 for
// an optional layer not given), or the caller's records, whose numbers are
// read only when a search needs them.
struct terminalSource {
    std::array<short, 3> fixed = {-1, -1, -1};
    termLayers* terms = nullptr;
    int nTerms = 0;
    // The class named by the assertion of a record without a layer number.
    const char* source = nullptr;

    bool listDriven() const { return terms != nullptr; }
    // Whether terminal k was given.
    bool present(int k) const;
    // The layer of terminal k; a record without a number throws assertion.
    short layer(int k, const char* assertion, int line) const;
    // Name k of record r in a list-driven recogniser, fixedName otherwise.
    const char* pin(int r, int k, const char* fixedName) const;
    int nPins(int r) const;
};

class extractRecogniser : public geom_PartitionReporter {
public:
    // Starting capacities of the point buffers.
    static constexpr unsigned kLargeBuffer = 1024;
    static constexpr unsigned kSmallBuffer = 16;
    // What a measurement that found nothing leaves, in database units.
    static constexpr int kUnmeasured = 2147483647;

    extractRecogniser(cdb::cellView* view, const char* devName, unsigned bufSize);
    ~extractRecogniser();
    extractRecogniser(const extractRecogniser&) = delete;
    extractRecogniser& operator=(const extractRecogniser&) = delete;

    // Copies the figure's vertices into m_x/m_y (growing them first when
    // they could not hold one more) and returns their number.
    unsigned fillBuf(const cdb::shape* figure);
    // Grows the buffers, dropping their contents, until they hold more than n.
    void checkBufSize(unsigned n);
    unsigned bufSize() const { return m_bufSize; }
    const int* bufX() const { return m_x; }
    const int* bufY() const { return m_y; }

    // A vertex of A, tried from the last one, inside B or on its boundary.
    static bool polyOverlap(const int* ax, const int* ay, unsigned an, const int* bx, const int* by, unsigned bn);

    // The ring's bounding box, and the box grown by 1 on every side that every
    // terminal search, marker and message uses.
    struct ringBoxes {
        cdb::Rect bounds;
        cdb::Rect search;
    };
    static ringBoxes boxesOf(const int* x, const int* y, unsigned n);
    // "[[x,y],...]" relative to (minX, minY).
    static std::string outlineText(const int* x, const int* y, unsigned n, int minX, int minY);

    // The library of the master cell: the view's when it has the cell, else
    // the last library of the registry's list holding a layout view of that
    // name; null when none does.
    cdb::library* masterLibrary() const;
    // One net and one pin per entry, the shifted ring on layer 4055 as the
    // outline; a kind also gives the dummy warning and the "type" property.
    // Null when the view cannot be opened.
    using pinList = std::vector<std::pair<std::string, db_PinDirection>>;
    cdb::cellView* makeDummyMaster(const int* x, const int* y, unsigned n, const cdb::Rect& bounds,
                                   const pinList& pins, const char* kind) const;
    // masterLibrary, else a dummy master in the view's library (null, after
    // the error failText with the device name, when it cannot be made).
    cdb::library* findOrMakeMaster(const int* x, const int* y, unsigned n, const cdb::Rect& bounds,
                                   const pinList& pins, const char* kind, const char* failText) const;

    // The device of a ring: master name m_devName, origin the ring's low
    // corner, and the ring's outline text.
    extractedDevice deviceFor(cdb::library* lib, const char* kind, const std::string& instName, const int* x,
                              const int* y, unsigned n, const cdb::Rect& bounds) const;

    // The view's figures on layer whose boxes meet box, in search order; the
    // number found.
    int searchLayer(dbObjList<cdb::dbObj>& out, const cdb::Rect& box, short layer) const;
    // Whether a vertex of the ring lies in or on the figure (whose vertices
    // are left in the buffers).
    bool touches(const int* x, const int* y, unsigned n, const cdb::dbObj* figure);
    // The figures that stay under the bulk rule, in list order: a rectangle
    // whose box holds box, a polygon holding box's four corners (by
    // extractGeom::shapeContains, or without byOutline by the polygon's own
    // point test), and any other figure after the warning notHandled with
    // its type name. count drops by one for each figure left out.
    static std::vector<cdb::dbObj*> coveringFigures(dbObjList<cdb::dbObj>& found, const cdb::Rect& box,
                                                    const char* notHandled, int& count, bool byOutline = true);
    // The bulk rule over layer: count is the number of covering figures; the
    // net of the first of them that has one, or null.
    cdb::net* bulkTerminal(const cdb::Rect& box, short layer, const char* notHandled, int& count,
                           bool byOutline = true) const;
    // With isHole, the error that the family's (family: "MOS", "TFT", ...)
    // recognition regions must have no holes, naming the ring's first
    // vertex; whether the ring is refused.
    static bool refuseHole(bool isHole, const char* family, const int* x, const int* y, unsigned n);
    // A rectangle equal to box on the marker layer, with the reason.
    void marker(const cdb::Rect& box, const char* reason) const;
    // Metres per database unit of the view: lengths are divided by this.
    double dbuPerMetre() const;

    // The session's extracted view (the session cell's, g_exViewName), opened
    // for appending; null after the error "<op>: can't open <cell>/<view> to
    // write to".
    static cdb::cellView* openExtractedView(const char* op);

    // The layer number of a terminal record; -1 throws the assertion text
    // (for example "gateLayer != -1") from the source named.
    static short termLayerNum(const termLayers& record, const char* assertion, const char* source, int line);
    // The record's pin name k, or null when it has none.
    static const char* pinName(const termLayers& record, int k);
    // Every pin name of every record, in order, as inputs: the dummy
    // master's pins of a list-driven recogniser.
    static pinList recordPins(const termLayers* terms, int nTerms);
    // area becomes the ring's signed area (positive counter-clockwise, 0 for
    // no vertex); the ring's edge lengths are added to perimeter.
    static void getAreaPerimeter(const int* x, const int* y, unsigned n, double& area, double& perimeter);

protected:
    cdb::cellView* m_view;
    unsigned m_bufSize;
    int* m_x;
    int* m_y;
    const char* m_devName;
};
