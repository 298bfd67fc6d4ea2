#pragma once

#include <cstdint>
#include <vector>

#include "db_Rect.h"
#include "db_Transform.h"

namespace cdb {
class cellView;
class dbObj;
class inst;
class net;
} // namespace cdb
class rtNetPinIndex;
class rtTech;

// One design object near a checked area, on one routing layer. top: it lies
// in the checked view itself; isVia: found among the via instances;
// blockage: inside an instance, on the layer's boundary purpose, without a
// net. reportNet is the net a marker names (net when top, else none).
// holder and placement give the view that holds it and that view's
// placement in the checked one. rects are its shapes on the layer, placed;
// box bounds them; groupRects are the shapes of all metal it is measured
// with (its net's connected metal). kind 1 is a design shape; metal added
// by other code has kind other than 1 and no object. object is never read
// through by the checker.
struct rtCheckObj {
    bool top = false;
    bool isVia = false;
    bool blockage = false;
    cdb::net* net = nullptr;
    cdb::net* reportNet = nullptr;
    cdb::cellView* holder = nullptr;
    cdb::transform placement;
    int objType = 0;
    cdb::dbObj* object = nullptr;
    cdb::Rect box;
    std::vector<cdb::Rect> rects;
    std::vector<cdb::Rect> groupRects;
    uint8_t kind = 1;

    // Metal a search just made for net in view, not yet a design object.
    static rtCheckObj newMetal(cdb::net* net, cdb::cellView* view, const cdb::Rect& r)
    {
        rtCheckObj c;
        c.top = true;
        c.net = net;
        c.reportNet = net;
        c.holder = view;
        c.kind = 0;
        c.box = r;
        c.rects = {r};
        return c;
    }
};

// One instance pin of a checked net: metal inside an instance is the net's
// own when its holder is master, its net masterNet and its placement equal
// to placement, coefficient by coefficient. placement is the one the
// hierarchical search gives the instance, magnification included.
struct rtCheckOwn {
    cdb::cellView* master = nullptr;
    cdb::transform placement;
    cdb::net* masterNet = nullptr;

    // The instance's placement as the hierarchical search builds it for a
    // top-level instance.
    static cdb::transform placementOf(const cdb::inst* in);
};

// The metal of one net per routing layer: its pin shapes (instance pins
// placed, and its own pins), its own shapes, and its instance pins; and per
// cut (between router layers c and c + 1) the cuts of its own shapes, when
// shorts and spacing are checked. skip: the net is not checked.
struct rtCheckNetMetal {
    cdb::net* net = nullptr;
    bool skip = false;
    std::vector<std::vector<cdb::Rect>> pins;
    std::vector<std::vector<cdb::Rect>> routed;
    std::vector<rtCheckOwn> own;
    std::vector<std::vector<cdb::Rect>> cuts;
};

// What a rule check of some nets in an area needs, copied out of the design
// so that it can be checked later on any thread while the design changes.
// skippedAreOthers: the skipped nets count as other nets when checked.
struct rtCheckSnapshot {
    cdb::Rect area;
    bool minArea = false;
    bool endOfLine = false;
    bool spacingTable = false;
    bool specialNets = false;
    bool shortsAndSpacing = false;
    std::vector<std::vector<rtCheckObj>> near;
    // Per cut, the objects with cuts near area (their rects on the cut's
    // layer); empty unless shorts and spacing are checked.
    std::vector<std::vector<rtCheckObj>> nearCuts;
    std::vector<rtCheckNetMetal> metal;
    bool skippedAreOthers = false;
};

// Replaces out with one list per routing layer of the objects near area,
// with margins from the rules that are on; a layer without any gets none.
// pins: where the nets' pins are looked up (checkNetPins).
void checkTakeNear(cdb::cellView* view, const rtTech& tech, bool endOfLine, bool spacingTable,
                   bool shortsAndSpacing, const cdb::Rect& area, std::vector<std::vector<rtCheckObj>>& out,
                   const rtNetPinIndex* pins = nullptr);

// Replaces out with one list per cut of the objects whose cuts lie within
// the cut's spacing of area.
void checkTakeNearCuts(cdb::cellView* view, const rtTech& tech, const cdb::Rect& area,
                       std::vector<std::vector<rtCheckObj>>& out);

// Replaces out with an object's rectangles on the layer of cut cut: a via
// instance's cut shapes placed by its orientation and origin, or the boxes
// of a shape drawn on the cut's layer; each then placed by xf.
void checkCutRects(const cdb::dbObj* obj, const cdb::transform& xf, const rtTech& tech, size_t cut,
                   std::vector<cdb::Rect>& out);

// Fills out with the net's metal (only shapes near area when given).
void checkTakeNet(const rtTech& tech, cdb::net* net, const cdb::Rect* area, bool spacingTable,
                  bool shortsAndSpacing, rtCheckNetMetal& out);

// Appends the net's pin shapes on router layer layer that overlap box, from
// index when given (the same answer, without walking all of a large net's
// pins), else by a scan of the net's pins.
void checkNetPins(const rtTech& tech, const cdb::net* net, int layer, const cdb::Rect& box,
                  std::vector<cdb::Rect>& out, const rtNetPinIndex* index = nullptr);

// Whether the net is checked at all: not null, with shapes, and not special
// unless specialNets and not a supply net.
bool checkNetCheckable(cdb::net* net, bool specialNets);

// Leaves the cuts out of a snapshot, for callers that replace its nets'
// metal by routes of their own and check cut spacing on the design instead.
void rtCheckSnapshotDropCuts(rtCheckSnapshot& snapshot);

// Takes a snapshot of nets in area for the given rule settings; out's
// skippedAreOthers is left as it was. pins: as for checkTakeNear.
void rtCheckSnapshotTake(cdb::cellView* view, const rtTech& tech, bool minArea, bool endOfLine, bool spacingTable,
                         bool specialNets, const std::vector<cdb::net*>& nets, const cdb::Rect& area,
                         bool shortsAndSpacing, rtCheckSnapshot& out, const rtNetPinIndex* pins = nullptr);
