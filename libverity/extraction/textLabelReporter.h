#pragma once

// The naming reporters of the label operations: fed a layer's rings, they
// find the part whose area holds a point (inside or on its outer ring, not
// inside or on any of its holes) and give that part a net of the text's
// name. textLabelReporter takes the point and text of a layout label,
// setTextReporter those given by the caller. Both run on the calling
// thread and change the layer's part-to-net table.

#include "geom_Reporter.h"

class geom_EdgeLayer;
namespace cdb {
class label;
}

// Holes of one part tested ring by ring in two growing buffers.
class holeBuffers {
public:
    holeBuffers();
    ~holeBuffers();
    holeBuffers(const holeBuffers&) = delete;
    holeBuffers& operator=(const holeBuffers&) = delete;

    // When n is not below the capacity, doubles it until it exceeds n and
    // reallocates both buffers (contents dropped).
    void checkBufSize(unsigned n);
    // The point lies in the part: inside or on its outer ring (x, y, n),
    // and neither inside nor on any of the part's holes.
    bool pointInPart(const geom_EdgeLayer* layer, int part, const int* x, const int* y, unsigned n, int px, int py);

    unsigned capacity() const { return m_capacity; }

private:
    unsigned m_capacity = 1024;
    int* m_x;
    int* m_y;
};

// Gives the part a net named text: a new net when it has none, the same net
// renamed (after the shorted-label error) when it has another name. The
// point (database units) is reported in user units.
void nameLabelledPart(geom_EdgeLayer* layer, int part, const char* text, int px, int py);

class textLabelReporter : public geom_PartitionReporter {
public:
    textLabelReporter(geom_EdgeLayer* layer, cdb::label* label);
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    void checkBufSize(unsigned n) { m_buffers.checkBufSize(n); }

    // Polygons the label landed in.
    int count() const { return m_count; }

private:
    cdb::label* m_label;
    geom_EdgeLayer* m_layer;
    int m_count = 0;
    holeBuffers m_buffers;
};

class setTextReporter : public geom_PartitionReporter {
public:
    setTextReporter(geom_EdgeLayer* layer, int x, int y, const char* name);
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    void checkBufSize(unsigned n) { m_buffers.checkBufSize(n); }

    bool found() const { return m_found; }

private:
    const char* m_name;
    geom_EdgeLayer* m_layer;
    int m_x;
    int m_y;
    bool m_found = false;
    holeBuffers m_buffers;
};
