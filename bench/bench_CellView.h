#pragma once

// Layout cell views made in memory for the benchmarks (no file, no lock):
// one in a given library, or a whole library holding the cell view "top"
// and a set of drawing layers, which goes when its owner does.

#include <vector>

#include "../examples/example_CellView.h"
#include "db_Registry.h"
#include "db_Techfile.h"

namespace bench {

// A layout cell view of that cell in lib, made as the example programs
// make theirs.
using example::newCellView;

// The library, its cell view "top" and one drawing layer per name, numbered
// in the order given. Not copyable: it deletes the library.
struct topCell {
    topCell(const char* libName, const std::vector<const char*>& layerNames)
        : lib(new cdb::library(libName)), cv(newCellView(lib, "top"))
    {
        for (const char* name : layerNames)
            layers.push_back(lib->tech()->createLayer(name, "drawing", false));
    }
    ~topCell() { db::deleteLib(lib); }
    topCell(const topCell&) = delete;
    topCell& operator=(const topCell&) = delete;

    cdb::library* lib;
    cdb::cellView* cv;
    std::vector<short> layers;
};

} // namespace bench
