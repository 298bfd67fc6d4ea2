#pragma once

// The rule-check class interface for the host: single checks on one cell
// view by technology layer number (values in user units), each in a check
// session of its own that it opens and always closes, returning the number
// of violations or the boxes of the violating shapes; the readers that put a
// layer's figures into an engine layer; and the listing and filtering of the
// view's markers (layer 4082), which open no session.
//
// A check is refused, with a message, while a rule deck's session is open:
// opening its own would wipe the deck's layers. Host's thread only.

#include <vector>

#include "db_Rect.h"

class geom_EdgeLayer;
class drcEdgeFile;
namespace cdb {
class cellView;
class dbObj;
} // namespace cdb

class drcBase {
public:
    explicit drcBase(cdb::cellView* cv) : m_cv(cv) {}
    ~drcBase() {}

    // Readers: the polygons added (part ids count from the target's first
    // polygon added here).
    unsigned addShapes(short layer, geom_EdgeLayer& target);
    unsigned addMPPShapes(cdb::cellView* cv, short layer, geom_EdgeLayer& target);
    unsigned addViaInstShapes(cdb::cellView* cv, short layer, geom_EdgeLayer& target);

    // Counting checks.
    unsigned minWidth(short layer, double width);
    unsigned minSpacing(short layer, double space);
    unsigned minDiagWidth(short layer, double width);
    unsigned minDiagSpacing(short layer, double space);
    unsigned minSpacing(short layer1, short layer2, double space);
    unsigned minArea(short layer, double area);
    unsigned minHoleArea(short layer, double area);
    unsigned minEolSpacing(short layer, double space, double width, double within);
    unsigned minEnc(short layer1, short layer2, double value);
    unsigned minExt(short layer1, short layer2, double value);
    unsigned minOvlp(short layer1, short layer2, double value);

    // Checks with boxes (areas in square database units).
    unsigned minArea(const std::vector<short>& layers, int minArea, std::vector<cdb::Rect>& boxes);
    unsigned minHoleArea(const std::vector<short>& layers, long long minArea, std::vector<cdb::Rect>& boxes,
                         std::vector<long long>& areas);
    unsigned minEolSpacing(short layer, double space, double width, double within, std::vector<cdb::Rect>& boxes);

    // Markers: every object on layer 4082, in index order.
    std::vector<cdb::dbObj*> markers();
    // Deletes the examined markers (all but keep) that touch no top-level
    // shape of the layers' names (topOnly, counted in offTop) or that
    // concern a single net (sameNet, counted in sameNetCount); returns the
    // number that stayed.
    unsigned filterMarkers(const std::vector<short>& layers, const std::vector<const cdb::dbObj*>& keep, bool topOnly,
                           bool sameNet, unsigned& offTop, unsigned& sameNetCount);

    cdb::cellView* cellView() const { return m_cv; }

private:
    cdb::cellView* m_cv;
};

// The layer's shapes of the session in its drawing, net, pin and boundary
// purposes (and its own), merged when more than one holds shapes.
drcEdgeFile* layerShapes(cdb::cellView* cv, short layer, bool hier);
