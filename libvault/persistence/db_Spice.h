#pragma once

#include <QString>

namespace cdb {
class cellView;
}

// SPICE element names. A master's kind is its string property "type"
// ("mos", "res", ...; compared exactly); the kind gives the leading letter of
// its instances' names, "X" for a subcircuit or an unknown or missing kind.

// The letter of the master's kind.
char spiceLetter(const cdb::cellView* master);

// The name with its first character replaced by the master's letter when that
// character is a letter; otherwise unchanged. A null master throws.
QString makeSpiceName(QString name, cdb::cellView* master);

// A new[] "%c%d" name: the master's letter and the number of instances of cv
// bound to masters of the same kind (two masters without a kind count as the
// same). Null arguments throw.
char* createSpiceName(cdb::cellView* cv, cdb::cellView* master);
