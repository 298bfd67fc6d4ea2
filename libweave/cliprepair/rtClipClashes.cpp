/*
 * Finds the nets whose shapes come too close to another net's on the same layer. For each routing
 * layer and then each cut layer, the shapes of all nets are gathered into one list, and clashSweep
 * marks nets and shapes in it. The net marks gather over all layers and give the result, while the
 * shape marks hold for one layer and serve the cost boxes.
 */
#include "rtClipClashes.h"

#include <algorithm>
#include <cstdint>

#include "rtTech.h"

namespace {

struct ClashShape {
    cdb::Rect box;
    size_t net = 0;
    bool metal = false;
    int layer = 0;
};

// Sweeps one layer's shapes (sorted by low x here); marks clashing nets
// and shapes.
void clashSweep(std::vector<ClashShape>& shapes, int64_t space, std::vector<uint8_t>& netMarks,
                std::vector<uint8_t>& shapeMarks)
{
    std::sort(shapes.begin(), shapes.end(), [](const ClashShape& a, const ClashShape& b) {
        return a.box.x1 < b.box.x1 || (a.box.x1 == b.box.x1 && a.net < b.net);
    });
    shapeMarks.assign(shapes.size(), 0);
    for (size_t i = 0; i < shapes.size(); ++i) {
        const cdb::Rect& a = shapes[i].box;
        for (size_t j = i + 1; j < shapes.size(); ++j) {
            const cdb::Rect& b = shapes[j].box;
            // The sort by low x lets the scan stop here, as later shapes start no further left.
            // With a.x2 at 100 and a spacing of 20, a shape starting at 119 is still tested and
            // one at 120 ends the scan.
            if (int64_t(b.x1) >= int64_t(a.x2) + space)
                break;
            if (shapes[i].net == shapes[j].net)
                continue;
            // The tests are strict, so a gap of exactly the spacing is no clash.
            if (int64_t(b.y1) < int64_t(a.y2) + space && int64_t(a.y1) < int64_t(b.y2) + space
                && int64_t(a.x1) < int64_t(b.x2) + space) {
                netMarks[shapes[i].net] = netMarks[shapes[j].net] = 1;
                shapeMarks[i] = shapeMarks[j] = 1;
            }
        }
    }
}

} // namespace

std::vector<size_t> rtClipClashes(const rtTech& tech, const std::vector<rtGridShapes>& perNet,
                                  std::vector<rtRoute3D::CostBox>* boxes, double weight)
{
    std::vector<uint8_t> netMarks(perNet.size(), 0), shapeMarks;
    std::vector<ClashShape> shapes;
    const size_t layers = tech.m_layers.size();
    for (size_t z = 0; z < layers; ++z) {
        shapes.clear();
        for (size_t n = 0; n < perNet.size(); ++n)
            for (const rtGridShapes::Metal& m : perNet[n].metal)
                if (m.layer == int(z))
                    shapes.push_back({m.box, n, true, int(z)});
        const int64_t space = tech.m_layers[z].m_spacing;
        clashSweep(shapes, space, netMarks, shapeMarks);
        if (!boxes || weight <= 0)
            continue;
        // The sweep sorted shapes in place, so shapeMarks[i] belongs to shapes[i] only in this
        // order and only until the next layer's sweep.
        for (size_t i = 0; i < shapes.size(); ++i)
            if (shapeMarks[i]) {
                const cdb::Rect& b = shapes[i].box;
                boxes->push_back({int(z),
                                  cdb::Rect(int(b.x1 - space), int(b.y1 - space), int(b.x2 + space),
                                            int(b.y2 + space)),
                                  weight, false});
            }
    }
    for (size_t c = 0; c < tech.m_cuts.size(); ++c) {
        shapes.clear();
        for (size_t n = 0; n < perNet.size(); ++n)
            for (const auto& cut : perNet[n].cuts)
                if (cut.first == int(c))
                    shapes.push_back({cut.second, n, false, int(c)});
        clashSweep(shapes, tech.m_cuts[c].spacing, netMarks, shapeMarks);
    }
    std::vector<size_t> out;
    for (size_t n = 0; n < perNet.size(); ++n)
        if (netMarks[n])
            out.push_back(n);
    return out;
}
