#pragma once

#include <cstdint>
#include <vector>

#include "rtDetailRouter.h"

// Which terminals of a net its pieces join. Pure functions, safe from any
// thread.

// Union-find over pins (elements 0..pins-1) and pieces (pins + i) through
// the pieces' links; pieces whose skip byte is non-zero take no part (skip
// may be null or shorter than links). roots receives every element's root,
// which is the lowest element of its group, so a group holding pins is
// named by its lowest pin. Returns the root of the main group, the group
// with the most pins and among equals the one met first from pin 0 up (0
// without pins); pinCount receives its number of pins.
int rtLinkGroups(int pins, const std::vector<rtPieceLink>& links, const std::vector<uint8_t>* skip,
                 std::vector<int>& roots, int& pinCount);

// Marks in joined (one byte per pin) the pins of the main group that the
// pieces not skipped join, and returns its number of pins; nothing and 0
// for a pin count of 0 or less.
int rtJoinedPins(int terminalCount, const std::vector<rtPieceLink>& links, const std::vector<uint8_t>& skip,
                 std::vector<uint8_t>& joined);
