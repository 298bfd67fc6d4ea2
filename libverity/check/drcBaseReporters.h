#pragma once

// The engine reporters of the rule-check class interface: collecting rings
// into a layer, and gathering the boxes (and hole areas) of violations.

#include <vector>

#include "db_Rect.h"
#include "geom_Reporter.h"

class geom_EdgeLayer;

// Every ring of at least 3 points into its own layer, renumbered: an outer
// ring starts part count + 1, its holes share it.
class shapeCollector : public geom_PartitionReporter {
public:
    shapeCollector();
    ~shapeCollector();
    shapeCollector(const shapeCollector&) = delete;
    shapeCollector& operator=(const shapeCollector&) = delete;
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    geom_EdgeLayer* layer() const { return m_layer; }
    unsigned count() const { return m_count; }

private:
    geom_EdgeLayer* m_layer;
    unsigned m_count = 0;
};

// The box of every outer ring of at least 3 points.
class boxReporter : public geom_PartitionReporter {
public:
    explicit boxReporter(std::vector<cdb::Rect>* boxes) : m_boxes(boxes) {}
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    int count() const { return m_count; }

private:
    std::vector<cdb::Rect>* m_boxes;
    int m_count = 0;
};

// The box and area (square database units, rounded down) of every hole of
// at least 3 points whose area is below the limit.
class holeReporter : public geom_PartitionReporter {
public:
    holeReporter(long long limit, std::vector<cdb::Rect>* boxes, std::vector<long long>* areas)
        : m_limit(limit), m_boxes(boxes), m_areas(areas)
    {
    }
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    int count() const { return m_count; }

private:
    long long m_limit;
    std::vector<cdb::Rect>* m_boxes;
    std::vector<long long>* m_areas;
    int m_count = 0;
};

// The box of every violating edge pair.
class edgePairBoxReporter : public geom_CheckReporter {
public:
    explicit edgePairBoxReporter(std::vector<cdb::Rect>* boxes) : m_boxes(boxes) {}
    void operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
    int count() const { return m_count; }

private:
    std::vector<cdb::Rect>* m_boxes;
    int m_count = 0;
};
