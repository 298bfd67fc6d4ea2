#pragma once

#include <cstdint>
#include <vector>

// The modal repetition of the OASIS reader: where the copies of an element
// lie relative to its own position. Dimensions are element counts (the file's
// value plus 2). The reader fills and expands it (oaRead); this class only
// holds the fields and the steps of the irregular types.
class oaModalRepetition {
public:
    struct disp_t {
        int x = 0;
        int y = 0;
    };

    oaModalRepetition() = default;
    oaModalRepetition(const oaModalRepetition&) = delete;
    oaModalRepetition& operator=(const oaModalRepetition&) = delete;

    // Forgets the steps; the defined flag and the type stay.
    void clear();

    unsigned xDim = 0, yDim = 0;      // types 1, 2, 4, 5 / 1, 3, 6, 7
    unsigned xSpace = 0, ySpace = 0;  // types 1, 2 / 1, 3
    unsigned dim = 0;                 // types 9, 10, 11
    unsigned nDim = 0, mDim = 0;      // type 8
    unsigned grid = 0;                // types 5, 7, 11
    disp_t disp;                      // type 9
    disp_t nDisp, mDisp;              // type 8
    // The steps of types 4 to 7 (one space each) and 10, 11 (a displacement,
    // x then y zigzag-coded), after the first element's, as unsigned
    // variable-length integers. A compressed block inflates to billions of
    // one-byte steps: kept as they came they cost a byte or two each, where
    // an array of ints would cost four or eight.
    std::vector<unsigned char> steps;
    bool defined = false;
    uint8_t type = 0;
};
