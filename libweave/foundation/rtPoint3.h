#pragma once

// A point of the detail router's lattice: x and y in database units, z a
// router layer (an index into rtTech::m_layers).
struct rtPoint3 {
    int x = 0;
    int y = 0;
    int z = 0;

    friend bool operator==(const rtPoint3& a, const rtPoint3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
    friend bool operator!=(const rtPoint3& a, const rtPoint3& b) { return !(a == b); }
};
