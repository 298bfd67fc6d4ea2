#pragma once

// Resistors: every body polygon of the recognition layer becomes one
// instance "R<n>" of kind "res". Its two ends are the first two shapes with
// nets on the terminal layer that hold a body vertex (pins "A" and "B"); a
// bulk shape covering the body gives "BULK". Width is the shortest body edge
// lying on end A's outline, length the body's half perimeter less one width
// (the centre line, each bend one square), with nsquares their ratio and
// nbends from the vertex count. A body without an edge on end A keeps no
// width, length or squares (a warning says so), only nbends.
//
// Two forms: extractResReporter with fixed layers and pin names, and
// extractResDeviceReporter whose record 0 (terminal layer) names ends A and
// B and whose record 1 (bulk layer, optional) names the bulk pin. Each
// counts its instances on its own, across calls and sessions.
//
// Ends A and B are examined in their own buffer pairs, which grow together
// and keep their contents, so end A's outline survives the search for B.

#include <memory>

#include "extractListDriven.h"
#include "extractRecogniser.h"

class geom_EdgeLayer;
struct deviceMeasures;

class extractResBase : public extractRecogniser {
public:
    // Width: the shortest edge of the ring R (without collinear vertices)
    // lying on an edge of T, 2147483647 when none does; length: the ring's
    // half perimeter, summed edge by edge in whole units, less that width.
    static void getCoincidentEdges(const int* x, const int* y, unsigned n, const int* tx, const int* ty,
                                   unsigned tn, int& width, int& length);

    // The figure's vertices into the A (m_x, m_y) or the B pair.
    unsigned fillBufA(const cdb::shape* figure);
    unsigned fillBufB(const cdb::shape* figure);
    // Grows all four buffers, keeping their contents, until they hold more than n.
    void checkBufSize(unsigned n);
    const int* bufXB() const { return m_xB.get(); }

protected:
    extractResBase(cdb::cellView* view, const char* devName);
    // The ring callback of both forms.
    void recognise(const int* x, const int* y, unsigned n, bool isHole, const terminalSource& terms, int& counter,
                   const deviceMeasures* measures);

private:
    unsigned fillPair(const cdb::shape* figure, int* xs, int* ys);

    std::unique_ptr<int[]> m_xB;
    std::unique_ptr<int[]> m_yB;
};

class extractResReporter : public extractResBase {
public:
    // bulk may be null (its layer is then -1).
    extractResReporter(cdb::cellView* view, geom_EdgeLayer* recognition, geom_EdgeLayer* terminals,
                       geom_EdgeLayer* bulk, const char* deviceName);

    void operator()(const int* x, const int* y, const int* partitions, unsigned n, bool isHole,
                    geom_Net* net) override;

    short m_termLayer;
    short m_bulkLayer;

    static int m_count;
};

struct extractResDeviceName {
    static constexpr const char* value = "extractResDeviceReporter";
};
class extractResDeviceReporter : public extractListDriven<extractResBase, extractResDeviceName> {
public:
    using extractListDriven::extractListDriven;
};
