/*
 * Recognises devices of any kind from a ring and a list of terminal records. For each ring it
 * collects the pin names, finds or makes a master, searches every record's layer for figures
 * touching the ring, and ties their nets to the record's names in turn. The caller's measurement
 * list is then applied and the instance created. A separate static helper, which uses no
 * recogniser state, measures how far the edges of two rings run along each other.
 */
#include "extractDeviceReporter.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "db_CellView.h"
#include "db_Library.h"
#include "db_Registry.h"
#include "db_Shape.h"
#include "db_Techfile.h"
#include "extractGeom.h"
#include "extractedDevice.h"
#include "geom_EdgeLayer.h"

int extractDeviceReporter::m_count = 0;

namespace {

constexpr const char* s_deviceSource = "extractDeviceReporter";

// Where a coincidence was found: the fixed coordinate of an axis-parallel
// pair, or the first point of a sloped one.
struct coincidence {
    bool vertical = false;
    bool horizontal = false;
    // For a vertical pair y is the low end of the overlap, and for a horizontal pair x is.
    double x = 0;
    double y = 0;
};

// The overlap of [a0, a1] and [b0, b1] (either order), 0 when none.
double overlapOf(double a0, double a1, double b0, double b1, double& start)
{
    // For [10, 0] and [4, 20], lo is 4 and hi is 10, giving 6 with start 4. Ranges that only meet
    // at a point give 0.
    const double lo = std::max(std::min(a0, a1), std::min(b0, b1));
    const double hi = std::min(std::max(a0, a1), std::max(b0, b1));
    start = lo;
    return hi > lo ? hi - lo : 0.0;
}

} // namespace

extractDeviceReporter::extractDeviceReporter(cdb::cellView* view, geom_EdgeLayer* recognition, termLayers* terms,
                                             int nTerms, const char* deviceName, const measureParam* list, int n)
    : extractRecogniser(view, deviceName, kLargeBuffer), m_recLayer(recognition ? recognition->layer : short(-1)),
      m_terms(terms), m_nTerms(nTerms)
{
    // The measurements are copied, so the caller's list may go away after construction. The
    // terminal records are kept by pointer and must outlive the recogniser.
    for (int i = 0; list && i < n; ++i)
        m_list.push_back(list[i]);
}

const char* extractDeviceReporter::kindOf(const char* deviceName)
{
    // The cast matters because toupper is undefined for a negative char. A null or empty name
    // becomes 0 and falls to "dev".
    switch (std::toupper(static_cast<unsigned char>(deviceName ? deviceName[0] : 0))) {
    case 'C':
        return "cap";
    case 'D':
        return "dio";
    case 'J':
        return "fet";
    case 'L':
        return "ind";
    case 'M':
        return "mos";
    case 'Q':
        return "bjt";
    case 'R':
        return "res";
    default:
        return "dev";
    }
}

void extractDeviceReporter::measure(extractedDevice& device, const int* x, const int* y, unsigned n,
                                    const cdb::Rect& box)
{
    extractGeom::measureDevice(device, m_view, m_list, x, y, n, box);
}

void extractDeviceReporter::operator()(const int* x, const int* y, const int*, unsigned n, bool isHole, geom_Net*)
{
    if (refuseHole(isHole, "Device", x, y, n))
        return;
    const ringBoxes boxes = boxesOf(x, y, n);
    pinList pins;
    for (int i = 0; m_terms && i < m_nTerms; ++i)
        for (int k = 0; k < m_terms[i].nPins; ++k)
            if (const char* name = pinName(m_terms[i], k))
                pins.emplace_back(name, INPUT);
    cdb::library* lib = findOrMakeMaster(x, y, n, boxes.bounds, pins, nullptr, "Failed to create master for %s\n");
    if (!lib)
        return;
    // The letter keeps its case here although kindOf ignores it: "rpoly" at count 7 gives instance
    // "r7" of kind "res". Without a name the instance is just "7".
    const char first = m_devName ? m_devName[0] : 0;
    // Appended: GCC 12 at -O2 and above takes "text" + std::string for an
    // overlapping copy (-Wrestrict).
    const std::string instName = (first ? std::string(1, first) : std::string()).append(std::to_string(m_count));
    extractedDevice device = deviceFor(lib, kindOf(m_devName), instName, x, y, n, boxes.bounds);

    cdb::techFile* tech = lib->tech();
    for (int i = 0; m_terms && i < m_nTerms; ++i) {
        const termLayers& record = m_terms[i];
        const short layer = termLayerNum(record, "termLayer != -1", s_deviceSource, __LINE__);
        const char* layerName = tech ? tech->getLayerName(layer, false) : "unknown";
        dbObjList<cdb::dbObj> found;
        const int count = searchLayer(found, boxes.search, layer);
        int used = 0;
        for (cdb::dbObj* figure : found) {
            // The search works on a box, so a figure it returns may still miss the ring itself;
            // such a figure must not use up a pin name.
            if (!touches(x, y, n, figure))
                continue;
            // With nPins 2 and three touching figures, the first two are connected and the third
            // only brings the warning.
            if (used >= record.nPins) {
                db::warn("%d term shapes found for term on layer %s\n", count, layerName);
                continue;
            }
            // The index moves on even when the figure turns out to have no net, so a later figure
            // does not slide into its name.
            const char* name = pinName(record, used++);
            if (!name) {
                db::error("Device pin name not found for shape on layer %s\n", layerName);
                // This leaves before create() and the increment, so the number stays free for the
                // next ring.
                return;
            }
            if (cdb::net* net = figure->getNet())
                device.pin(net, name);
            else
                db::warn("Term %s shape on layer %s has no net\n", name, layerName);
        }
    }
    measure(device, x, y, n, boxes.search);
    device.create();
    ++m_count;
}

// Both results are read as well as written: length is added to, and separation is set only while
// it is 0. The caller must therefore start both at 0 for a fresh pair of rings.
void extractDeviceReporter::getCoincidentEdges(const int* ax, const int* ay, unsigned an, const int* bx,
                                               const int* by, unsigned bn, int& length, int& separation)
{
    bool recorded = false;
    coincidence at;
    for (unsigned i = 0; i < an; ++i) {
        // The edge at index i runs from the point before it, so i = 0 gives the closing edge from
        // the last point to the first.
        const unsigned ip = i == 0 ? an - 1 : i - 1;
        const double a0x = ax[ip], a0y = ay[ip], a1x = ax[i], a1y = ay[i];
        for (unsigned j = 0; j < bn; ++j) {
            const unsigned jp = j == 0 ? bn - 1 : j - 1;
            const double b0x = bx[jp], b0y = by[jp], b1x = bx[j], b1y = by[j];
            double shared = 0, start = 0;
            coincidence here;
            // Both edges must have length; otherwise a repeated point would count as vertical and
            // horizontal at once.
            if (a0x == a1x && b0x == b1x && a0x == b0x && a0y != a1y && b0y != b1y) {
                shared = overlapOf(a0y, a1y, b0y, b1y, start);
                here = {true, false, a0x, start};
            } else if (a0y == a1y && b0y == b1y && a0y == b0y && a0x != a1x && b0x != b1x) {
                shared = overlapOf(a0x, a1x, b0x, b1x, start);
                here = {false, true, start, a0y};
            } else if (a0x != a1x && a0y != a1y && b0x != b1x && b0y != b1y) {
                const double sa = (a1y - a0y) / (a1x - a0x), sb = (b1y - b0y) / (b1x - b0x);
                // On one line: B's first point lies on A's line.
                if (std::fabs(sa - sb) >= 0.001 || std::fabs((b0y - a0y) - sa * (b0x - a0x)) > 0.5)
                    continue;
                const double dx = overlapOf(a0x, a1x, b0x, b1x, start);
                // The overlap is measured along x and stretched by the slope. An x overlap of 10
                // on a line of slope 4/3 gives 10 * 5/3, about 16.67.
                shared = dx * std::sqrt(1 + sa * sa);
                here = {false, false, start, a0y + sa * (start - a0x)};
            }
            if (shared <= 0)
                continue;
            // The fraction is dropped for each pair, not for the sum, so 16.67 adds 16.
            length += int(shared);
            if (!recorded) {
                recorded = true;
                at = here;
            } else if (separation == 0) {
                // Two vertical pairs at x = 100 and x = 350 give 250, however far apart they lie
                // in y. A distance of 0 leaves separation open for the next coincidence.
                if (at.vertical && here.vertical)
                    separation = int(std::fabs(here.x - at.x));
                else if (at.horizontal && here.horizontal)
                    separation = int(std::fabs(here.y - at.y));
                else
                    separation = int(std::hypot(here.x - at.x, here.y - at.y));
            }
        }
    }
}
