// Writes spill files made by the check session's own writer into the folder
// given as the argument: empty, named and unnamed rings, holes, slanted
// shapes and a long name.

#include <QFile>

#include <string>

#include "db_Registry.h"
#include "drcEdgeFile.h"
#include "geom_EdgeLayer.h"
#include "geom_Net.h"

namespace {

void quiet(const char*) {}

// Adds one closed ring to the part; the last point is not a repeat of the first. Calls with the
// same part number add further rings to that part, and a net given with one of them names the part
// as a whole.
void ring(geom_EdgeLayer* layer, int part, std::initializer_list<std::pair<int, int>> pts, const char* net = nullptr)
{
    layer->StartPoly(part);
    for (auto [x, y] : pts)
        layer->AddPoint(x, y);
    if (net) {
        auto* n = new geom_Net(part);
        n->setName(net);
        layer->addPartToNet(part, n);
    }
}

void write(const std::string& dir, const std::string& name, geom_EdgeLayer* layer)
{
    const std::string base = dir + "/seed_" + name;
    {
        drcEdgeFile file(base.c_str(), efPolygons);
        file.store(layer);
        // The copy is made while the spill file object still exists; it drops the .dat suffix.
        // QFile::copy does not replace an existing file.
        QFile::copy(QString::fromStdString(base + ".dat"), QString::fromStdString(base));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    db registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
    const std::string dir = argv[1];

    write(dir, "empty", new geom_EdgeLayer(-1, 4096, nullptr));

    auto* named = new geom_EdgeLayer(7, 4096, nullptr);
    ring(named, 0, {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, "VDD");
    // A hole in part 0, wound clockwise against the counterclockwise outer ring; it passes no net
    // because the part already has one.
    ring(named, 0, {{10, 10}, {10, 20}, {20, 20}, {20, 10}});
    // Overlaps part 0 from (50,50) to (100,100), with a separate net object of the same name.
    ring(named, 1, {{50, 50}, {150, 50}, {150, 150}, {50, 150}}, "VDD");
    ring(named, 2, {{300, 0}, {400, 0}, {400, 30}}, "GND");
    write(dir, "named", named);

    auto* slanted = new geom_EdgeLayer(3, 4096, nullptr);
    ring(slanted, 0, {{0, 0}, {60, 60}, {0, 120}, {-60, 60}});
    ring(slanted, 1, {{0, 0}, {100, 100}, {100, 0}, {0, 100}}); // crosses itself
    // Two points only, so the ring has no area.
    ring(slanted, 2, {{500, 500}, {510, 500}});
    write(dir, "slanted", slanted);

    auto* longName = new geom_EdgeLayer(1, 4096, nullptr);
    // Part 4 is the only part, so part numbers need not start at 0.
    ring(longName, 4, {{0, 0}, {5, 0}, {5, 5}, {0, 5}}, std::string(300, 'x').c_str());
    write(dir, "longname", longName);
    geom_Net::collect();
    return 0;
}
