#pragma once

#include <map>
#include <string>

namespace cdb {
class cellView;
}
class rtRouteDB;
class rtTech;

// Tracks beside its own that a via pad blocks on each routing layer, by
// layer name: per layer the larger value of the chosen vias below and above
// it, 2(k - 1) for the first k up to 8 at which k pitches clear the pad's
// half extent, half the wire and the spacing, else 16. The technology view
// is built here with the layer cap and the quarter-turned via switch; an
// entry already in the table is replaced; nothing changes without routing
// layers.
void viaPadTracks(cdb::cellView* view, bool turnVias, int layerCap, std::map<std::string, int>& table);
// The same from a technology view already built with those settings (a
// request's own), so that its build's warnings and notes are not said again.
void viaPadTracks(const rtTech& tech, std::map<std::string, int>& table);

// With ZEVOZEDAR_FLOW_LAYERCOUNTS set, says the object count of every layer
// container of the view, in layer order; when names the moment.
void flowLayerCounts(cdb::cellView* view, const char* when);

// Appends printf-style text to out, whole however long.
void flowAppend(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Reads a route guide file into the database (guides of the nets it names
// replace theirs) and says its summary; false, with an error, when it cannot.
bool loadGuideFile(rtRouteDB& routeDb, const std::string& file);
