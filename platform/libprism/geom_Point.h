#pragma once

// The engine's point and box: two 32-bit signed coordinates in database
// units, laid out like the database's own point so that point arrays pass
// between them unchanged.

struct geom_Point {
    int x;
    int y;
};

struct geom_Rect {
    int x1;
    int y1;
    int x2;
    int y2;
};
