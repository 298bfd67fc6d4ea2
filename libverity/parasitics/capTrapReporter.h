#pragma once

// The trapezoid collector of the field-solver files: the bounding box of
// every trapezoid the engine delivers, in delivery order.

#include <list>

#include "db_Rect.h"
#include "geom_Reporter.h"

class capTrapReporter : public geom_PartitionReporter {
public:
    explicit capTrapReporter(std::list<cdb::Rect>& out) : m_out(out) {}
    // Holes and calls of fewer than 4 points are ignored.
    void operator()(const int* xs, const int* ys, const int*, unsigned count, bool isHole, geom_Net*) override;

private:
    std::list<cdb::Rect>& m_out;
};
