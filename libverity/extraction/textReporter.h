#pragma once

// The copying reporters of the label operations: fed a layer's rings, they
// copy whole polygons (outer ring and its holes) into an output layer,
// numbering output parts 0, 1, ... textReporter keeps the polygons that
// contain a label of a layer container (of one text, or of any);
// netReporter those of one net, with that net in the output.

#include <string>
#include <vector>

#include "db_Point.h"
#include "geom_Reporter.h"

class geom_EdgeLayer;
namespace cdb {
class lpp;
class net;
} // namespace cdb

class textReporter : public geom_PartitionReporter {
public:
    // text null: any label keeps the polygon.
    textReporter(geom_EdgeLayer* in, geom_EdgeLayer* out, cdb::lpp* labels, const char* text);
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    unsigned kept() const { return m_nextPart; }

private:
    struct labelAt {
        cdb::Point origin;
        std::string text;
        bool hasText;
    };

    cdb::lpp* m_labels;
    geom_EdgeLayer* m_in;
    geom_EdgeLayer* m_out;
    const char* m_text;
    unsigned m_nextPart = 0;
    bool m_keeping = false;
    // The container's labels in its walk order, read once.
    std::vector<labelAt> m_found;
};

class netReporter : public geom_PartitionReporter {
public:
    netReporter(geom_EdgeLayer* in, geom_EdgeLayer* out, cdb::net* net);
    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    unsigned kept() const { return m_nextPart; }

private:
    cdb::net* m_net;
    geom_EdgeLayer* m_in;
    geom_EdgeLayer* m_out;
    unsigned m_nextPart = 0;
    bool m_keeping = false;
};
