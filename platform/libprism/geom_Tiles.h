#pragma once

// A grid of cols x rows windows of width x height from the origin (x0, y0),
// window (c, r) spanning [x0 + c*width, x0 + (c+1)*width] x [y0 + r*height,
// y0 + (r+1)*height]. Rings are added as they are (unmerged); TileBoolean
// with operation 7 reports per window the area the rings cover inside it:
// the sum of the rings' signed areas clipped to the window (counter-clockwise
// rings count positive, clockwise ones negative), once per window, columns
// in turn and rows ascending inside each column, on the calling thread.
//
// Skip codes leave windows out: 0 none, 1 column 0 and row 0, 2 column 0,
// 3 row 0. Large input and the thread count only change how the sums are
// computed; the reported values are the same for any thread count.

#include "geom_Reporter.h"

#include <vector>

class geom_Tiles {
public:
    geom_Tiles(unsigned cols, unsigned rows, int x0, int y0, int width, int height);

    void setLargeInput(bool large) { m_large = large; }
    void setThreads(int threads) { m_threads = threads < 1 ? 1 : threads; }
    bool largeInput() const { return m_large; }
    int threads() const { return m_threads; }

    // Adds one ring of n points; part and isHole are kept for the caller.
    void AddPolygon(const int* x, const int* y, unsigned n, int part = 0, bool isHole = false);
    unsigned numRings() const { return unsigned(m_rings.size()); }

    void TileBoolean(const void* cellView, int operation, geom_TilePolygonReporter* reporter, bool mergeRings,
                     bool clip, bool report, int skip, const void* reserved = nullptr);

private:
    struct Ring {
        std::vector<double> x, y;
        int part;
        bool hole;
        double x1, y1, x2, y2;
    };
    unsigned m_cols, m_rows;
    long long m_x0, m_y0, m_width, m_height;
    bool m_large = false;
    int m_threads = 1;
    std::vector<Ring> m_rings;
};
