#pragma once

// The polygon writer: rings fed by the engine become polygons of a cell
// view, each outer ring at once and its holes afterwards. A hole is kept as
// a polyHole tied to the polygon created just before it, and cutHoles cuts
// all pending holes in one pass once the layer is written. Connectivity
// extraction writes its connected layers the same way.
//
// Polygons carry the engine's net (by name, made when missing) or, outside
// abstract views, a fresh net "n<k>" of their own. Creation is serialised
// by the class-wide mutex, so writers may be fed from engine threads; one
// writer's pending holes are not locked (one thread feeds one writer, outer
// ring before its holes). Pending holes must go to cutHoles before the
// writer dies: its destructor frees the list, not the holes.

#include <QMutex>

#include <list>
#include <vector>

#include "geom_IdIndex.h"
#include "geom_Reporter.h"

class geom_EdgeLayer;
class geom_Net;
namespace cdb {
class cellView;
class net;
class polygon;
} // namespace cdb

// One hole waiting to be cut into its owner.
class polyHole {
public:
    polyHole(unsigned n, const int* x, const int* y, cdb::polygon* owner);
    ~polyHole();
    polyHole(const polyHole&) = delete;
    polyHole& operator=(const polyHole&) = delete;

    int* m_x;
    int* m_y;
    unsigned m_n;
    cdb::polygon* m_owner;
};

// The view's nets of generated engine names ("n" and a number), by number,
// shared by the writers of one call: the layers of a connected group carry
// the same names, and each writer would else find every one by name in the
// view's table. Valid while no net of the view is deleted or renamed.
class saveNetNumbers {
public:
    cdb::net* find(int number) const
    {
        const unsigned* slot = m_index.find(number);
        return slot ? m_nets[*slot] : nullptr;
    }
    void add(int number, cdb::net* n)
    {
        if (m_index.tryEmplace(number, unsigned(m_nets.size())))
            m_nets.push_back(n);
    }

private:
    geom_IdIndex m_index;
    std::vector<cdb::net*> m_nets;
};

class saveReporter : public geom_PartitionReporter {
public:
    saveReporter(cdb::cellView* view, geom_EdgeLayer* source, short layerNum, const char* text);
    ~saveReporter();
    saveReporter(const saveReporter&) = delete;
    saveReporter& operator=(const saveReporter&) = delete;

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;
    // Grows both work buffers beyond n entries (contents dropped).
    void checkBufSize(unsigned n);

    // Nets by number shared with the other writers of the call (null: none).
    void shareNetNumbers(saveNetNumbers* numbers) { m_numbers = numbers; }

    // Outer rings and holes reported so far.
    int ringCount() const { return m_count; }
    std::list<polyHole*>& pendingHoles() { return m_holes; }
    cdb::polygon* lastPolygon() const { return m_last; }
    const char* sourceLayerName() const { return m_sourceName; }

    static QMutex m_mutex;

private:
    cdb::polygon* m_last = nullptr;
    std::list<polyHole*> m_holes;
    cdb::cellView* m_view;
    geom_EdgeLayer* m_source;
    short m_layerNum;
    int m_count = 0;
    int* m_xs;
    int* m_ys;
    unsigned m_capacity = 1024;
    const char* m_text;
    const char* m_sourceName;
    // The view's net of each engine net met so far, by the engine net's id
    // (the layer's nets live while it is fed). A name that fits is kept here
    // too: checking it against the engine net then reads no view net and no
    // name string elsewhere, a cache miss each on a large view.
    struct viewNet {
        const geom_Net* engine = nullptr;
        cdb::net* view = nullptr;
        char name[16] = {};
    };
    std::vector<viewNet> m_viewNets;
    saveNetNumbers* m_numbers = nullptr;
    // Whether the layer's index was given room for the source's rings.
    bool m_sized = false;
    void sizeIndex();
    // The view's net of the engine net's name, made when missing.
    cdb::net* viewNetNamed(const char* name);
    // Whether the remembered view net carries name.
    static bool sameName(const viewNet& known, const char* name);
    static void remember(viewNet& known, const geom_Net* engine, cdb::net* view);
};

// Cuts every pending hole into its polygon on layerNum; the holes are
// deleted and the list emptied.
void cutHoles(cdb::cellView* view, std::list<polyHole*>& holes, short layerNum);
// Orders holes by their smallest x, then their smallest y.
bool compareHole(polyHole* a, polyHole* b);
