#pragma once

#include <cstdint>

namespace cdb {
class cellView;
}

// Database units per micron of the view (its m_dbuPerUU); the database's
// default of 1000 without a view or for a value below 1 (a garbled view
// must not divide by zero). Reports that print microns, and thresholds of
// "1 um or more", take it from here rather than assuming a fixed count.
int64_t rtDbuPerMicron(const cdb::cellView* view);

// Whole microns in a length of database units (integer division, towards
// zero).
int64_t rtMicrons(int64_t dbu, const cdb::cellView* view);
