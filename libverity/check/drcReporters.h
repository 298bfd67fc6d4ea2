#pragma once

// The smaller reporters of the checks: polygons marked as they come
// (drcReporter), failing areas (drcAreaReporter), summed ring areas for the
// density checks (drcDensityReporter), edges saved as lines
// (drcEdgeReporter) and off-grid vertices marked by crosses
// (drcOffGridReporter). Each borrows the cell view, the rule text and the
// result layer; none takes a lock (the engine calls one at a time).

#include <cstddef>
#include <memory>
#include <string>

#include "geom_Reporter.h"

class geom_EdgeLayer;
namespace cdb {
class cellView;
class dbObj;
}

// The point buffers of the polygon reporters, 1024 entries to start with.
class drcPointBuffers {
public:
    drcPointBuffers();
    // Doubles the capacity until it exceeds n; both buffers are replaced
    // (contents dropped).
    void checkBufSize(unsigned n);
    unsigned capacity() const { return m_bufSize; }

protected:
    unsigned m_bufSize = 1024;
    std::unique_ptr<int[]> m_xs;
    std::unique_ptr<int[]> m_ys;
};

class drcReporter : public geom_PartitionReporter, public drcPointBuffers {
public:
    drcReporter(cdb::cellView* cv, short labelLayer, short markerLayer, const char* rule);
    void operator()(const int* xs, const int* ys, const int*, unsigned n, bool isHole, geom_Net* net) override;
    unsigned reportedCount() const { return m_reported; }

private:
    cdb::cellView* m_cv;
    const char* m_rule;
    std::string m_label;
    short m_markerLayer;
    unsigned m_reported = 0;
};

class drcAreaReporter : public geom_PartitionReporter, public drcPointBuffers {
public:
    drcAreaReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layer, const char* rule);
    void operator()(const int* xs, const int* ys, const int*, unsigned n, bool isHole, geom_Net* net) override;
    // The same outcome as the calls one by one: the rings' points compacted
    // and the markers' objects written on the threads, the markers' room
    // taken and filed on this thread in order, all sharing the first
    // marker's reason.
    void rings(std::size_t n, const geom_RingOf* ring, const RingFill& fill, int threads) override;
    // The number of rings reported.
    unsigned nextPartId() const { return m_nextPart; }

private:
    // A marker made alone, with the reason's property list of its own.
    void markAlone(int* xs, int* ys, unsigned n);

    cdb::cellView* m_cv;
    const char* m_rule;
    std::string m_label;
    short m_markerLayer = 4082;
    geom_EdgeLayer* m_result;
    unsigned m_nextPart = 0;
    // The first marker: the others share its property list.
    cdb::dbObj* m_whyHolder = nullptr;
};

class drcDensityReporter : public geom_PartitionReporter, public drcPointBuffers {
public:
    drcDensityReporter() = default;
    // Adds the ring's signed area (counter-clockwise positive).
    void operator()(const int* xs, const int* ys, const int*, unsigned n, bool isHole, geom_Net* net) override;
    double areaSum() const { return m_area; }

    double m_area = 0;
};

class drcEdgeReporter : public geom_EdgeReporter {
public:
    drcEdgeReporter(cdb::cellView* cv, geom_EdgeLayer* result, short layer, const char* rule, long long flags);
    void operator()(int part, int x1, int y1, int x2, int y2) override;
    unsigned reportedCount() const { return m_reported; }

private:
    cdb::cellView* m_cv;
    const char* m_rule;
    std::string m_layerName;
    short m_layer;
    geom_EdgeLayer* m_result;
    unsigned m_reported = 0;
    long long m_flags;
};

class drcOffGridReporter : public geom_CheckReporter {
public:
    drcOffGridReporter(cdb::cellView* cv, int markerSize, const char* rule);
    void operator()(int value, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) override;
    unsigned reportedCount() const { return m_reported; }

private:
    cdb::cellView* m_cv;
    const char* m_rule;
    unsigned m_reported = 0;
    int m_markerSize;
};
