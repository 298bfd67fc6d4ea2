#pragma once

#include <QByteArray>

#include <utility>

namespace cdb {
class cellView;
class library;
struct pListItem;
} // namespace cdb

// The variant of a PCell for a set of parameter values: its cell name and,
// when the library already has it in memory, its cell view. The name is
// makePCellName's unless another set of values already holds it (values
// equal to 3 significant digits, or a hash collision); then "$1", "$2", ...
// is appended until the name is free (neither a cell view of the library nor
// a file in its folder that the library did not read) or holds exactly these
// values. A
// variant holds the values when it is a variant of the same PCell and has
// every parameter with the same type and value (doubles bit for bit); it may
// hold more (defaults its evaluation added).
std::pair<QByteArray, cdb::cellView*> pcellVariantFor(cdb::library* lib, const char* pcell, const char* view,
                                                      const cdb::pListItem* params);
