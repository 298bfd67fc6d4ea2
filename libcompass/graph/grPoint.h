#pragma once

// A gcell's column and row.
struct grPoint {
    int x = 0;
    int y = 0;

    friend bool operator==(const grPoint& a, const grPoint& b) { return a.x == b.x && a.y == b.y; }
};
