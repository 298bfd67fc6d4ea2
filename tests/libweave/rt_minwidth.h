#pragma once

#include <algorithm>
#include <vector>

#include "db_Rect.h"

// Whether every point of pad is covered by a width x width square inside the
// union of metal: a part narrower than the width shows as a point that no
// such square covers. Measured on a raster of unit cells around the pad.
inline bool rtPadWide(const std::vector<cdb::Rect>& metal, const cdb::Rect& pad, int width)
{
    const cdb::Rect win(pad.x1 - width, pad.y1 - width, pad.x2 + width, pad.y2 + width);
    const int nx = win.x2 - win.x1, ny = win.y2 - win.y1;
    std::vector<int> sum(size_t(nx + 1) * size_t(ny + 1), 0);
    auto at = [&](std::vector<int>& v, int x, int y) -> int& { return v[size_t(x) * size_t(ny + 1) + size_t(y)]; };
    std::vector<int> cell(sum.size(), 0);
    for (const cdb::Rect& m : metal)
        for (int x = std::max(m.x1, win.x1); x < std::min(m.x2, win.x2); ++x)
            for (int y = std::max(m.y1, win.y1); y < std::min(m.y2, win.y2); ++y)
                at(cell, x - win.x1, y - win.y1) = 1;
    for (int x = 1; x <= nx; ++x)
        for (int y = 1; y <= ny; ++y)
            at(sum, x, y) = at(cell, x - 1, y - 1) + at(sum, x - 1, y) + at(sum, x, y - 1) - at(sum, x - 1, y - 1);
    // full: squares whose low corner is (x, y) and that lie in metal; then
    // their prefix sums tell whether some full square covers a cell.
    std::vector<int> full(sum.size(), 0);
    for (int x = 1; x + width - 1 <= nx; ++x)
        for (int y = 1; y + width - 1 <= ny; ++y) {
            const int x2 = x + width - 1, y2 = y + width - 1;
            const int in = at(sum, x2, y2) - at(sum, x - 1, y2) - at(sum, x2, y - 1) + at(sum, x - 1, y - 1);
            at(full, x, y) = (in == width * width ? 1 : 0) + at(full, x - 1, y) + at(full, x, y - 1)
                           - at(full, x - 1, y - 1);
        }
    auto fullIn = [&](int x1, int y1, int x2, int y2) {
        x1 = std::max(x1, 1);
        y1 = std::max(y1, 1);
        x2 = std::min(x2, nx - width + 1);
        y2 = std::min(y2, ny - width + 1);
        if (x1 > x2 || y1 > y2)
            return 0;
        return at(full, x2, y2) - at(full, x1 - 1, y2) - at(full, x2, y1 - 1) + at(full, x1 - 1, y1 - 1);
    };
    for (int x = pad.x1 - win.x1 + 1; x <= pad.x2 - win.x1; ++x)
        for (int y = pad.y1 - win.y1 + 1; y <= pad.y2 - win.y1; ++y)
            if (fullIn(x - width + 1, y - width + 1, x, y) == 0)
                return false;
    return true;
}
