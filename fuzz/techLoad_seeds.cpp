// Writes seed technology files for the techLoad fuzz target, each made by the
// technology writer from a technology built through the database's own
// operations.

#include <QList>

#include <string>

#include "db_MppRule.h"
#include "db_Via.h"
#include "techFuzzSupport.h"

namespace {

// Fills the library's technology in order of dependence: the layers come first, because the rules,
// connections, via and guard layers after them refer to the numbers kept in l.
void richTechnology(cdb::library* lib)
{
    cdb::techFile* t = lib->tech();
    const char* names[] = {"poly", "cont", "m1", "via1", "m2", "via2", "m3"};
    short l[7];
    for (int i = 0; i < 7; ++i) {
        l[i] = t->createLayer(names[i], "drawing", false);
        t->setLayerGdsLayer(l[i], short(10 + i));
        t->setLayerDataType(l[i], 0);
        t->addLayerGDSPair(l[i], short(10 + i), 0);
        // Even entries (poly, m1, m2, m3) become routing layers and odd ones (cont, via1, via2)
        // cuts; the connection loop below relies on this alternation.
        t->setLayerType(l[i], i % 2 == 0 ? ROUTING : CUT);
        t->setLayerWidth(l[i], 100 + 10 * i);
        t->setLayerSpacing(l[i], 120 + 10 * i);
        t->setLayerArea(l[i], 50000 + i);
        t->setLayerPitch(l[i], 400);
        t->setLayerOffset(l[i], 200);
        // Only poly (0) and m2 (4) are horizontal, so m1, m2 and m3 alternate in direction.
        t->setLayerDir(l[i], i % 4 == 0 ? HORIZONTAL : VERTICAL);
        t->layerTable(l[i]).m_height = 1000 * (i + 1);
        t->layerTable(l[i]).m_thickness = 300;
        t->layerTable(l[i]).m_epsilon = 3.9;
    }
    // A second pair for m1, which already has 12/0 from the loop.
    t->addLayerGDSPair(l[2], 31, 5);
    t->set2LayerSpacing(l[2], l[4], 150, false);
    t->set2LayerSpacing(l[4], l[2], 150, true);
    t->setLayerEnc(l[2], l[1], 50, false);
    t->setLayerExt(l[0], l[1], 30, false);
    t->setLayerOvlp(l[4], l[3], 20, false);
    t->setLayerEolSpacing(l[2], 140, 120, 50);
    // Two entries on each axis need 2 x 2 = 4 spacings.
    t->setLayerSpacingTable(l[4], {0, 500}, {0, 300}, {100, 120, 150, 200});
    // Takes a layer, the cut above it and the next layer: poly-cont-m1, m1-via1-m2, then
    // m2-via2-m3.
    for (int i = 0; i + 2 < 7; i += 2) {
        cdb::connectLayer c{l[i], l[i + 1], l[i + 2]};
        t->addConnLayer(c);
    }
    // Joins poly and m1 with -1 in the place of the cut layer.
    cdb::connectLayer direct{l[0], -1, l[2]};
    t->addConnLayer(direct);
    t->m_deviceMap.append({"nmos", "nch", "n1"});
    t->m_useMinSpacingObs = true;
    auto* v = new cdb::via("V12");
    // The 100 x 100 cut is enclosed by 50 on all sides in m1, but by 70 in x and 30 in y in m2.
    v->addViaLayer(l[2], cdb::Rect(-100, -100, 100, 100));
    v->addViaLayer(l[3], cdb::Rect(-50, -50, 50, 50));
    v->addViaLayer(l[4], cdb::Rect(-120, -80, 120, 80));
    lib->addVia(v, true);
    cdb::mppLayer a;
    a.m_layer = l[2];
    a.m_width = 500;
    a.m_beginExt = 10;
    a.m_endExt = 20;
    lib->addMPPLayer("guard", a);
    // The copy keeps the extensions 10 and 20 of the first layer; both layers go under the one
    // name "guard".
    cdb::mppLayer b = a;
    b.m_layer = l[1];
    b.m_width = 100;
    b.m_space = 200;
    b.m_length = 100;
    b.m_offset = -300;
    lib->addMPPLayer("guard", b);
    // At one bit per dot the largest pattern, 32 x 32, takes all 128 bytes; the smaller ones use
    // the same buffer.
    unsigned char bits[128];
    for (int i = 0; i < 128; ++i)
        bits[i] = uint8_t(i * 37);
    const int sizes[][2] = {{4, 4}, {8, 8}, {16, 16}, {16, 8}, {24, 24}, {24, 16}, {32, 32}};
    for (const auto& s : sizes) {
        std::string name = "pat" + std::to_string(s[0]) + "x" + std::to_string(s[1]);
        t->addStipple(name.c_str(), STIPPLE, bits, false, s[0], s[1]);
    }
    // The name has to match one composed in the loop above, here from the size {8, 8}.
    t->setStippleName(l[2], "pat8x8");
    t->addLine("dashy", 2, Qt::CustomDashLine, false, QList<double>{3, 2, 1, 4});
    t->setLineName(l[2], "dashy");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 1;
    // Must run before the first library is made, as it creates the registry and sets the message
    // callbacks.
    techFuzz::init();
    const std::string dir = argv[1];
    {
        auto* lib = new cdb::library("seedplain");
        lib->tech()->techSave((dir + "/seed_plain.tf").c_str(), false);
        db::deleteLib(lib);
    }
    {
        auto* lib = new cdb::library("seedrich");
        // Without the built-in styles the seed stays small and quick to run.
        lib->tech()->setStippleTable(nullptr);
        lib->tech()->setLineTable(nullptr);
        // Comes after both tables are cleared, since it adds stipples and a line style of its own
        // that clearing would drop.
        richTechnology(lib);
        lib->tech()->techSave((dir + "/seed_rich.tf").c_str(), false);
        // The same technology again, with only the writer's flag changed.
        lib->tech()->techSave((dir + "/seed_rich_all.tf").c_str(), true);
        db::deleteLib(lib);
    }
    return 0;
}
