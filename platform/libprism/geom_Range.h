#pragma once

// A range of lengths in database units that a check applies to. An all-zero
// record (not set) means no limit; the caller writes the record whole.

struct geom_Range {
    bool set = false;
    bool hasLower = false;
    bool lowerInclusive = false;
    bool hasUpper = false;
    bool upperInclusive = false;
    double lower = 0;
    double upper = 0;
};
