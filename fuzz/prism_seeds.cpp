// Writes seed inputs for prism_fuzz: layers built and merged by the engine
// itself (rectangles, holed polygons, 45-degree and slanted shapes, a
// self-crossing ring), written in the fuzz input form.

#include "geom_Boolean.h"
#include "geom_PolygonReporter.h"
#include "prism_input.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened is reported and left out; main carries on with the next seed.
void write(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Merge sends its result to the collector, whose base layer then passes to the returned pointer,
// so the caller frees it.
std::unique_ptr<geom_EdgeLayer> merged(const geom_EdgeLayer& layer)
{
    geom_Boolean engine;
    geom_PolygonReporter collector(layer.layer, false, 0, false);
    engine.Merge(&layer, &collector, true, nullptr);
    return std::unique_ptr<geom_EdgeLayer>(collector.getBaseLayer());
}

std::vector<uint8_t> seed(int amount, unsigned relation, const geom_EdgeLayer& a, const geom_EdgeLayer& b)
{
    // The header is four bytes, the first being the amount in two's complement: -3 is stored as
    // 0xfd. Layer a follows with tag 0, then b with tag 1.
    std::vector<uint8_t> out{uint8_t(int8_t(amount)), uint8_t(relation), 3, 4};
    prism_fuzz::encode(out, a, 0);
    prism_fuzz::encode(out, b, 1);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    geom_EdgeLayer rects, holed, slanted, diagonal, bow, wide;
    // Each rectangle is 15 wide at a step of 10, so neighbours share 5 in x. Numbers 0 and 1
    // overlap in y as well (0..12 and 7..19), but 2 and 3 do not (14..26 and 0..12).
    for (int i = 0; i < 6; ++i)
        rects.AddRect(i * 10, (i % 3) * 7, i * 10 + 15, (i % 3) * 7 + 12, i);
    holed.AddRect(-50, -50, 50, 50, 0);
    holed.StartPoly(0);
    // With y upwards this ring runs clockwise. The square added after it lies inside, 10 away on
    // each side.
    for (auto [x, y] : {std::pair{-20, -20}, {-20, 20}, {20, 20}, {20, -20}})
        holed.AddPoint(x, y);
    holed.AddRect(-10, -10, 10, 10, 1);
    // A parallelogram with sides (70, 10) and (20, 50), so no edge is horizontal, vertical or at
    // 45 degrees.
    std::vector<int> sx{0, 70, 90, 20}, sy{0, 10, 60, 50};
    slanted.AddPolygon(sx.data(), sy.data(), 4, 3);
    std::vector<int> dx{0, 40, 60, 20}, dy{0, 0, 20, 20};
    diagonal.AddPolygon(dx.data(), dy.data(), 4, 2);
    // The edges (0,0)-(40,40) and (0,40)-(40,0) cross at (20,20).
    std::vector<int> bx{0, 40, 0, 40}, by{0, 40, 40, 0};
    bow.AddPolygon(bx.data(), by.data(), 4, 5);
    wide.AddRect(-300000, -300000, 300000, 300000, 7);

    write(dir, "rects_holed", seed(4, 0x5f, *merged(rects), *merged(holed)));
    write(dir, "holed_rects", seed(-3, 0x9b, *merged(holed), *merged(rects)));
    write(dir, "slanted_diagonal", seed(2, 0x2b, *merged(slanted), *merged(diagonal)));
    // Both layers are encoded unmerged, which keeps the crossing and the overlaps in the seed.
    write(dir, "bow_rects", seed(-2, 0x18, bow, rects));
    write(dir, "wide_slanted", seed(5, 0x04, *merged(wide), slanted));
    write(dir, "rects_raw", seed(0, 0x80, rects, rects));
    return 0;
}
