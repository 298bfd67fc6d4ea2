#pragma once

// Thin-film transistors from two terminal records, gate and source/drain,
// whose pin names are handed out in order; the measurement list, when
// given, adds the caller's parameters. Instance names "M<n>" from this
// class's own counter.

#include "extractListDriven.h"
#include "extractTFTBase.h"

struct extractTFTDeviceName {
    static constexpr const char* value = "extractTFTDeviceReporter";
};
class extractTFTDeviceReporter : public extractListDriven<extractTFTBase, extractTFTDeviceName> {
public:
    using extractListDriven::extractListDriven;
};
