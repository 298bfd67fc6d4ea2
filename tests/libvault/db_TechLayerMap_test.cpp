/*
 * Feeds short layer map texts to tech->mapLoad and checks the layers, colours, stipples and stream
 * pairs left in the technology. A text goes from map() through write() to a file, mapLoad reads it
 * into the fixture's tech, and layer() turns a name and purpose into the index the getters take.
 * Loads within one test add up in the same tech, and so do messages in log, so a check on fresh
 * messages needs log.clear() first.
 */
#include "db_techtext.h"

namespace {

using pairList = std::vector<std::pair<int16_t, int16_t>>;

struct TechLayerMapTest : techTextTest {
    bool map(const std::string& text) { return tech->mapLoad(write("in.map", text).c_str()); }
    const char* stippleOf(const char* name, const char* purpose)
    {
        // Meant for a pair that exists: layer() answers below 0 for a missing one, and that number
        // would go straight in as the table index.
        return tech->layerTable(layer(name, purpose)).m_stippleName;
    }
};

} // namespace

TEST_F(TechLayerMapTest, DefaultColours)
{
    // The metal number picks a half-transparent colour, also after "metal" or a small m; xm1, or M
    // without a number, gets opaque white. M12 is blue, not the red of metal2, so its last digit
    // does not decide.
    const std::pair<const char*, QColor> cases[] = {
        {"M12", QColor(0, 0, 255, 128)},     {"metal2", QColor(255, 0, 0, 128)},
        {"m3", QColor(0, 255, 0, 128)},      {"M4", QColor(255, 170, 0, 128)},
        {"M5", QColor(255, 0, 255, 128)},    {"M6", QColor(255, 192, 203, 128)},
        {"M7", QColor(255, 255, 0, 128)},    {"M8", QColor(0, 255, 255, 128)},
        {"M9", QColor(96, 0, 255, 128)},     {"M0", QColor(0, 127, 255, 128)},
        {"poly", QColor(255, 255, 255, 255)}, {"via1", QColor(255, 255, 255, 255)},
        {"xm1", QColor(255, 255, 255, 255)}, {"M", QColor(255, 255, 255, 255)}};
    for (const auto& [name, colour] : cases)
        EXPECT_EQ(tech->getColour(name), colour) << name;
}

TEST_F(TechLayerMapTest, LineForms)
{
    // Lines that lack fields or name an unknown type still let the load return true. More purposes
    // can appear than were asked for: M1 NET,PIN also makes a drawing layer, and ALL makes
    // drawing, net, pin and boundary. NAME takes M1/PIN but makes no text layer from M2/NET.
    EXPECT_TRUE(map("# comment line\n"
                    "M1 NET,PIN 31 0\n"
                    "M3 ALL 33 1\n"
                    "NAME M1/PIN,M2/NET,M4/LEFPIN/X 131 0\n"
                    "DIEAREA ALL 235 0\n"
                    "M2 PIN,NET 41 0\n"
                    "M2 FOO 41 0\n"
                    "M5 PIN 41\n"
                    "M6\n"
                    "DIEAREA BOX 1 0\n"
                    "  # 1 2\n"
                    "M7\tNET\t1\t2\n"
                    "V1 LEFOBS,VIA,VIA 51 0 extra fields\r\n"));
    const std::pair<const char*, const char*> made[] = {
        {"M1", "net"}, {"M1", "pin"}, {"M1", "drawing"}, {"M3", "drawing"}, {"M3", "net"},
        {"M3", "pin"}, {"M3", "boundary"}, {"M1", "text"}, {"M2", "pin"}, {"M2", "net"},
        {"M2", "drawing"}, {"V1", "boundary"}, {"V1", "net"}, {"V1", "drawing"}};
    for (auto [name, purpose] : made)
        EXPECT_GE(layer(name, purpose), 0) << name << " " << purpose;
    const std::pair<const char*, const char*> notMade[] = {
        {"M2", "text"}, {"M4", "text"}, {"M5", "drawing"}, {"M6", "drawing"}, {"#", "drawing"},
        {"M7\tNET\t1\t2\n", "drawing"}, {"M2", "boundary"}};
    for (auto [name, purpose] : notMade)
        EXPECT_LT(layer(name, purpose), 0) << name << " " << purpose;
    EXPECT_TRUE(logged("Unknown layer type FOO")) << log.all();

    short pin = layer("M2", "pin"), net = layer("M2", "net"), drawing = layer("M2", "drawing");
    EXPECT_STREQ(stippleOf("M2", "pin"), "dots2");
    EXPECT_STREQ(stippleOf("M2", "net"), "solid");
    EXPECT_EQ(tech->getFillType(net), SOLID);
    EXPECT_STREQ(stippleOf("M2", "drawing"), "zagl");
    EXPECT_STREQ(stippleOf("M3", "boundary"), "brick");
    // The M2 line named pin and net, yet the drawing layer carries 41 0 as well.
    for (short l : {pin, net, drawing}) {
        EXPECT_EQ(tech->color(l), QColor(255, 0, 0, 128));
        EXPECT_EQ(*tech->getLayerGDSPair(l), (pairList{{41, 0}}));
        EXPECT_EQ(tech->getLayerGdsLayer(l), 41);
    }
    EXPECT_EQ(tech->getLayerGdsLayer(layer("M1", "text")), 131);
    // DIEAREA fills the fixed slot 4079, and its BOX line leaves no 1 0 pair there.
    EXPECT_EQ(*tech->getLayerGDSPair(4079), (pairList{{235, 0}}));
    EXPECT_EQ(tech->getLayerDataType(4079), 0);
    EXPECT_EQ(tech->getLayerGdsLayer(4079), 235);
}

TEST_F(TechLayerMapTest, NumbersAndReloading)
{
    // Every bad number counts, not only the last, and names its line.
    EXPECT_FALSE(map("V1 VIA 51 x\nM1 NET 31 0\n"));
    EXPECT_TRUE(logged("Line 1: Bad number x")) << log.all();
    // The bad datatype leaves 0 and the layers of that line are made all the same, so a false
    // result does not mean an unchanged technology.
    EXPECT_EQ(tech->getLayerDataType(layer("V1", "net")), 0);
    EXPECT_GE(layer("V1", "drawing"), 0);
    log.clear();
    EXPECT_FALSE(map("M1 NET 31 0\nV1 VIA 99999999999 1\n"));
    EXPECT_TRUE(logged("Line 2: Bad number 99999999999")) << log.all();
    log.clear();
    EXPECT_FALSE(map("M9 NET 70000 0\nV9 VIA 1 -1\n"));
    EXPECT_TRUE(logged("Line 1: Bad number 70000")) << log.all();
    EXPECT_TRUE(logged("Line 2: Bad number -1")) << log.all();
    // A second load adds no pair twice.
    const std::string text = "M1 NET,PIN 31 0\nM1 NET 32 0\nDIEAREA ALL 235 0\n";
    EXPECT_TRUE(map(text));
    EXPECT_TRUE(map(text));
    // Four loads have now given 31 0, two of them failed ones, and it is listed once.
    EXPECT_EQ(*tech->getLayerGDSPair(layer("M1", "net")), (pairList{{31, 0}, {32, 0}}));
    EXPECT_EQ(*tech->getLayerGDSPair(4079), (pairList{{235, 0}}));

    log.clear();
    EXPECT_FALSE(tech->mapLoad(path("missing.map").c_str()));
    EXPECT_TRUE(logged("Map file " + path("missing.map") + " does not exist")) << log.all();
    EXPECT_FALSE(tech->mapLoad(dir.path().toUtf8().constData()));
    // A line without end is refused before it fills the memory.
    log.clear();
    EXPECT_FALSE(map("M9 NET 1 0\n" + std::string(3 << 20, 'x')));
    EXPECT_TRUE(logged("Line 2 of map file")) << log.all().substr(0, 200);
    EXPECT_GE(layer("M9", "net"), 0);
}
