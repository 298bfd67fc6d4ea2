#pragma once

#include <string>
#include <vector>

#include "db_Rect.h"

namespace cdb {
class instPin;
class net;
} // namespace cdb

// One pin of a net as the detail router takes its terminals: a name for
// messages ("instance/terminal", or the top pin's name), its first port's
// box placed in the top cell, that port's layer number, and the layer
// numbers of all its ports (pin access reaches an instance pin by any of
// them), and an instance pin's own object.
struct rtFlowPin {
    std::string name;
    cdb::Rect box;
    short layer = 0;
    std::vector<short> portLayers;
    bool instance = false;
    const cdb::instPin* instPin = nullptr;
};

// Whether the detail router routes the net: not special, or special with
// routeSpecialNets and no supply net.
bool flowRoutedNet(cdb::net* net, bool routeSpecialNets);

// The net's pins the detail router reads: every instance pin with a master
// pin, a port and an instance (a special net's special pins left out), then
// every top pin with a port; appended to out, which is cleared first.
void flowNetPins(cdb::net* net, std::vector<rtFlowPin>& out);
