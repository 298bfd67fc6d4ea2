#pragma once

// One router layer of the global router's layer table.
struct grLayer {
    int m_techLayer = 0; // technology layer number
    int m_vertical = 0;  // 1 when the preferred direction is vertical
    int m_pitch = 0;     // database units
};
