#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "db_Rect.h"
#include "rtCheckSnapshot.h"
#include "rtMarker.h"

namespace cdb {
class cellView;
class net;
} // namespace cdb
class rtNetPinIndex;
class rtTech;

// The router's own rule check of routed metal: minimum area, end of line,
// the spacing table, shorts and minimum spacing, per routing layer. Each
// violation becomes one marker; a call appends its markers to out after
// those already there (which stay as they are), sorted by type, layer, box
// and the nets' names, without duplicates among themselves.
//
// Checks nets (every net of view, in its net table's order, when null)
// inside area (everywhere when null), on threads threads counting the
// caller. specialNets: also special nets that are not supply nets.
// wideMetal: the spacing table also measures wide parts of merged metal.
// shortsAndSpacing: shorts and minimum spacing on every layer. ownEnds: 0
// no line ends against the net's own metal, 1 all of them, 2 only those
// with other metal near as well; with shorts and spacing or the spacing
// table, the same for notches of the net's own metal (2: only those the
// fills could not close). The design is only read; the caller keeps
// others from changing it meanwhile. In a check that may end early
// (t_CheckMayStop) a cancel by the host stops it after the nets at hand:
// out then holds what was found so far. True when it stopped so, with nets
// left unchecked.
bool rtCheckRules(cdb::cellView* view, const rtTech& tech, bool minArea, bool endOfLine, bool spacingTable,
                  std::vector<rtMarker>& out, bool specialNets, const std::vector<cdb::net*>* nets,
                  const cdb::Rect* area, int threads, bool wideMetal, bool shortsAndSpacing, int ownEnds);

// Checks the nets of a snapshot without reading the design: the rule
// settings and the area come from the snapshot.
void rtCheckRules(const rtCheckSnapshot& snapshot, const rtTech& tech, std::vector<rtMarker>& out, int threads,
                  bool wideMetal, int ownEnds);

// The core both use, also called by the router's drivers: exactly one of
// view and snapshot is given. checkedNets are the nets under check in this
// run (none: all), which decides whose side finds a neighbour's own faults.
// With threads of 2 or more on the design, the design's search indexes are
// prepared first (a write): only the thread that owns the design may ask
// for that. An exception on any thread is raised again on the caller after
// every thread has stopped; out then holds nothing new. True when a cancel
// left nets unchecked. pins: where the pins of the nets met near the
// checked metal are looked up (none: each such net's pins are scanned).
bool checkRules(cdb::cellView* view, const rtTech& tech, bool minArea, bool endOfLine, bool spacingTable,
                std::vector<rtMarker>& out, bool specialNets, const std::vector<cdb::net*>& nets,
                const std::vector<cdb::net*>* checkedNets, const cdb::Rect* area, int threads, bool wideMetal,
                bool shortsAndSpacing, int ownEnds, const rtCheckSnapshot* snapshot,
                const rtNetPinIndex* pins = nullptr);

// Runs work(i) once for every i below count on threads threads, the caller
// included, each taking the next index from a shared counter. An exception
// on any thread stops the others from taking more; once every thread has
// stopped, the first one is raised again on the caller. A cancel by the
// host stops them too in a check that may end early (t_CheckMayStop), with
// the items not taken left undone: true then.
bool rtCheckEach(size_t count, int threads, const std::function<void(size_t)>& work);
