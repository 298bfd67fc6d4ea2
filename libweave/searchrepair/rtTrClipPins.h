#pragma once

// The pins of a clip's nets and the points where the clip's routing may
// join them: access points of the router's pin access where there are good
// ones, the pin shape's centre where there are none, and points made at
// track crossings inside the pin when none lies on the tracks. On the way
// every access point met in the clip, and the first via-up access point of
// pins just outside it, are kept for the clip grid.

#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "db_Rect.h"
#include "rtPinAccess.h"
#include "rtPoint3.h"

namespace cdb {
class net;
} // namespace cdb
class rtTech;

// The switches of the clip pins; fromEnv reads them once per process.
struct rtTrPinSettings {
    // A pin belongs to the clip when one of its shapes overlaps the box.
    bool byShapes = false;
    // Keep layer-0 candidates that allow no via up.
    bool noViaAps = false;
    // 0 never make points; 2 make them only when no point is on a track of
    // either layer; 1 and 3 when none is on a track of both; 3 keeps the
    // filtered candidates before the made points.
    int makeMode = 3;
    // The stage filter takes nine groups by track distance.
    bool apStages = true;
    // Points per pin the stage filter fills up to.
    int minAps = 3;
    // Points on the clip box's right or top border line are outside.
    bool halfOpen = false;

    static const rtTrPinSettings& fromEnv();
};

class rtTrClipPins {
public:
    using PinShapes = std::vector<std::pair<int, cdb::Rect>>;
    using Key = std::tuple<int, int, int>;

    // access: the router's pin access, or null when it is not used.
    rtTrClipPins(const rtTech& tech, const rtPinAccess* access, const cdb::Rect& box, const rtTrPinSettings& settings);

    // Clears pins (and shapes when given) and fills one point list per pin
    // of net that belongs to the clip: its instance pins, placed with their
    // instance's whole placement, then its own pins.
    void clipPins(const cdb::net* net, std::vector<std::vector<rtPoint3>>& pins, std::vector<PinShapes>* shapes);
    // One pin: appends its points (and its shapes when wanted) when it
    // belongs to the clip; else notes it when it lies just outside.
    void pinPoints(const PinShapes& pinShapes, const std::vector<rtAccessPoint>& aps,
                   std::vector<std::vector<rtPoint3>>& pins, std::vector<PinShapes>* shapes);
    // Orders and thins a pin's candidate points by their place on the tracks.
    std::vector<rtPoint3> stageFilter(const std::vector<rtPoint3>& points) const;

    // 0 on a preferred track of layer z, 1 exactly between two, 2 otherwise
    // and for a layer that does not exist.
    int trackClass(int z, int x, int y) const;
    bool onTrack(int z, int x, int y) const { return trackClass(z, x, y) == 0; }
    // The next routing layer up, or the one below for the top layer; -1
    // when there is none.
    int neighbour(int z) const;

    const rtTech& tech;
    const rtPinAccess* access;
    rtTrPinSettings settings;
    cdb::Rect box;
    // The box grown by 2000 on every side.
    cdb::Rect halo;
    // Where the net being worked ends its existing routing inside the clip.
    std::vector<rtPoint3> endPoints;
    std::map<Key, rtAccessPoint> apMap;
    std::vector<rtPoint3> allAps;
    std::set<Key> listedAps;
    // The first via-up access point of each pin just outside the clip.
    std::vector<rtAccessPoint> outsideAps;

private:
    bool inBox(int x, int y) const;
    void madePoints(const PinShapes& pinShapes, int z, std::vector<std::pair<int64_t, rtPoint3>>& out) const;
};

// The box around everything a net's pins can give a clip: their shapes on
// router layers and their access points (the empty box when there are
// none). A clip whose grown box misses it gets no pins, points or outside
// access points from the net, so a clip need not walk the net's pins.
cdb::Rect rtTrPinReach(const rtTech& tech, const rtPinAccess* access, const cdb::net* net);
