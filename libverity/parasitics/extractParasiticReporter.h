#pragma once

// The trapezoid reporters of area and overlap capacitance: each trapezoid of
// a layer (or of the overlap of two layers) becomes one "pcap" instance in
// the extracted view, with the capacitance of its area and perimeter.
//
// The engine calls a reporter on the caller's thread, one trapezoid at a
// time; the reporters change the extracted view, its library and their
// process-wide counters without a lock.

#include "geom_Reporter.h"

namespace cdb {
class cellView;
}

// Signed area (counter-clockwise positive) and perimeter of a closed point
// list, in database units. The perimeter is added to; n 0 gives area 0.
void trapezoidAreaPerimeter(const int* xs, const int* ys, unsigned n, double& area, double& perimeter);
// areaCap per square metre and edgeCap per metre applied to an area and a
// perimeter in database units of a view with dbu units per micron.
double trapezoidFarads(double area, double perimeter, int dbu, double areaCap, double edgeCap);

// A capacitor "CP<n>" from every trapezoid with a net to the ground net.
class extractParasiticReporter : public geom_PartitionReporter {
public:
    extractParasiticReporter(cdb::cellView* view, const char* groundNet, double areaCap, double edgeCap)
        : view(view), groundNet(groundNet), areaCap(areaCap), edgeCap(edgeCap)
    {
    }
    void operator()(const int* xs, const int* ys, const int* parts, unsigned n, bool isHole,
                    geom_Net* net) override;
    static void getAreaPerimeter(int* xs, int* ys, unsigned n, double& area, double& perimeter)
    {
        trapezoidAreaPerimeter(xs, ys, n, area, perimeter);
    }

    cdb::cellView* view;
    const char* groundNet;
    double areaCap;
    double edgeCap;
    // Number of the next "CP" instance; never reset while the library is loaded.
    static int m_count;
};

// A capacitor "CF<n>" from every overlap trapezoid between the nets of the
// first and the second layer's shapes under it in the extracted view.
class extractParasitic2Reporter : public geom_PartitionReporter {
public:
    extractParasitic2Reporter(cdb::cellView* view, double areaCap, double edgeCap, short firstLayer,
                              short secondLayer)
        : view(view), areaCap(areaCap), edgeCap(edgeCap), firstLayer(firstLayer), secondLayer(secondLayer)
    {
    }
    void operator()(const int* xs, const int* ys, const int* parts, unsigned n, bool isHole,
                    geom_Net* net) override;
    static void getAreaPerimeter(int* xs, int* ys, unsigned n, double& area, double& perimeter)
    {
        trapezoidAreaPerimeter(xs, ys, n, area, perimeter);
    }

    cdb::cellView* view;
    double areaCap;
    double edgeCap;
    short firstLayer;
    short secondLayer;
    // Number of the next "CF" instance, independent of the "CP" numbers.
    static int m_count;
};
