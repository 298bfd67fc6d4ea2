#pragma once

#include <QList>

#include <cstdint>

#include "db_Layer.h"

namespace cdb {

// A named fill pattern of the technology: the pattern expanded into the
// 32 x 32 stipple store (128 bytes, owned), its fill type and the size it was
// given in. Entries form a singly linked list owned by the technology.
struct stipple {
    unsigned char* pattern = nullptr;
    char* name = nullptr;
    lyrFillType fill = HOLLOW;
    stipple* next = nullptr;
    bool builtIn = false;
    uint8_t xbits = 0;
    uint8_t ybits = 0;
};

// A named outline style: a Qt pen style (6 is a custom dash pattern), a width
// and the dash pattern. Entries form a singly linked list owned by the
// technology.
struct lineStyle {
    int32_t style = 1;
    char* name = nullptr;
    int32_t width = 0;
    lineStyle* next = nullptr;
    bool builtIn = false;
    QList<double> dashes;
};

// A named display packet: stipple and two colour names. The strings belong to
// whoever made the packet.
struct skillpacket {
    const char* name = nullptr;
    const char* stipple = nullptr;
    const char* colour1 = nullptr;
    const char* colour2 = nullptr;
};

} // namespace cdb
