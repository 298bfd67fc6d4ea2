/*
 * Checks how tech->techLoadLyp turns layer property XML into cdb::Layer records, from good values
 * through bad ones to broken structure. lyp() wraps a body in the XML declaration and a root
 * element, writes it to a file and loads it; entry() makes one properties block and rec() fetches
 * the record for a name. One test has an installed klayout write the file instead, so that the
 * reader meets real output.
 */
#include <QPen>
#include <QProcess>
#include <QStandardPaths>

#include "db_techtext.h"

namespace {

struct TechLypTest : techTextTest {
    bool lyp(const std::string& body, const char* root = "layer-properties")
    {
        std::string text = std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<") + root + ">\n" +
                           body + "</" + root + ">\n";
        return tech->techLoadLyp(write("in.lyp", text).c_str(), false, false);
    }
    static std::string entry(const std::string& children)
    {
        return " <properties>\n" + children + " </properties>\n";
    }
    cdb::Layer& rec(const char* name) { return tech->layerTable(layer(name)); }
};

} // namespace

TEST_F(TechLypTest, ReadsWhatKlayoutWrites)
{
    const QString klayout = QStandardPaths::findExecutable("klayout");
    if (klayout.isEmpty())
        GTEST_SKIP() << "klayout is not installed (./test.sh installs it); the peer check is skipped";
    const std::string out = path("peer.lyp");
    // The hex colours hold red, green and blue in a byte each: 0xff8000 is expected below as 255,
    // 128, 0. The @1 of a source is dropped, so 51/7@1 gives layer 51 and datatype 7.
    const std::string script = write("peer.py",
        "import pya\n"
        "lv = pya.LayoutView()\n"
        "for name, src, col, vis, tr, w in [('M1', '31/0@1', 0x0000ff, True, False, 1),\n"
        "                                   ('poly', '10/2', 0xff8000, False, True, 3),\n"
        "                                   ('via12', '51/7@1', 0x20c040, True, True, 0)]:\n"
        "    p = pya.LayerPropertiesNode()\n"
        "    p.name = name\n"
        "    p.source = src\n"
        "    p.fill_color = col\n"
        "    p.frame_color = col\n"
        "    p.visible = vis\n"
        "    p.transparent = tr\n"
        "    p.width = w\n"
        "    lv.insert_layer(lv.end_layers(), p)\n"
        "lv.save_layer_props('" + out + "')\n");
    QProcess run;
    run.start(klayout, {"-b", "-r", QString::fromStdString(script)});
    // The exit code means something only once the process has ended, so the wait comes first. It
    // allows 120,000 ms, where QProcess would by default give up after 30,000.
    ASSERT_TRUE(run.waitForFinished(120000)) << "klayout did not finish";
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
    ASSERT_TRUE(tech->techLoadLyp(out.c_str(), false, false)) << log.all();
    struct expected {
        const char* name;
        // A transparent value of False in the script goes with alpha 128 here, and True with 255.
        QColor colour;
        bool visible;
        int width;
        short gds, datatype;
    };
    // A width of 1 on a new layer stays the cosmetic width 0.
    const expected layers[] = {{"M1", QColor(0, 0, 255, 128), true, 0, 31, 0},
                               {"poly", QColor(255, 128, 0, 255), false, 3, 10, 2},
                               {"via12", QColor(32, 192, 64, 255), true, 0, 51, 7}};
    for (const expected& e : layers) {
        short l = layer(e.name);
        ASSERT_GE(l, 0) << e.name;
        EXPECT_EQ(tech->color(l), e.colour) << e.name;
        EXPECT_EQ(tech->layerTable(l).m_visible, e.visible) << e.name;
        EXPECT_EQ(tech->getLineWidth(l), e.width) << e.name;
        EXPECT_EQ(tech->getLayerGdsLayer(l), e.gds) << e.name;
        EXPECT_EQ(tech->getLayerDataType(l), e.datatype) << e.name;
        EXPECT_EQ(*tech->getLayerGDSPair(l), (std::vector<std::pair<int16_t, int16_t>>{{e.gds, e.datatype}}))
            << e.name;
    }
}

TEST_F(TechLypTest, EntryValues)
{
    // Names are cut at the first blank, so "M1 (31/0)" and "M1 via" both land on M1. The bogus
    // frame colour does not fail the load, unlike a bad fill colour.
    EXPECT_TRUE(lyp(entry("  <fill-color>#ff0000</fill-color><transparent>TRUE</transparent>\n"
                          "  <visible>True</visible><width>2</width><name>M1 (31/0)</name>\n"
                          "  <source>31/0</source>\n") +
                    entry("  <fill-color>red</fill-color><transparent>false</transparent>\n"
                          "  <visible>1</visible><name>M1 via</name><source>131/0@1</source>\n") +
                    entry("  <name>nocolour</name><frame-color>bogus</frame-color>\n") +
                    entry("  <name> leading</name><source>5/5</source>\n")));
    const cdb::Layer& m1 = rec("M1");
    // The later entry of the same name wins; both stream pairs are listed.
    EXPECT_EQ(m1.m_colour, QColor(255, 0, 0, 128));
    // The later entry says 1, which does not count as true.
    EXPECT_FALSE(m1.m_visible);
    // The later entry has no width, yet the 2 of the first is not kept: the layer ends at 1.
    EXPECT_EQ(m1.m_lineWidth, 1);
    EXPECT_EQ(m1.m_gdsLayer, 131);
    EXPECT_EQ(m1.m_gdsPairs, (std::vector<std::pair<int16_t, int16_t>>{{31, 0}, {131, 0}}));
    const cdb::Layer& n = rec("nocolour");
    // Without a fill colour the record holds an invalid QColor, whose alpha is still 255 in Qt.
    // Without a source the pair list holds -1, -1 and is not empty.
    EXPECT_FALSE(n.m_colour.isValid());
    EXPECT_EQ(n.m_colour.alpha(), 255);
    EXPECT_EQ(n.m_gdsPairs, (std::vector<std::pair<int16_t, int16_t>>{{-1, -1}}));
    EXPECT_EQ(rec("").m_gdsLayer, 5) << "a name starting with a blank is empty";
}

TEST_F(TechLypTest, BadValuesFailTheLoadButNotTheOtherEntries)
{
    // Each bad value is reported with its line; its entry makes no layer,
    // and the entries after it are still read.
    EXPECT_FALSE(lyp(entry("  <name>a</name>\n  <width>2.5</width>\n") +
                     entry("  <name>b</name>\n  <source>x/1</source>\n") +
                     entry("  <name>c</name>\n  <fill-color>notacolour</fill-color>\n") +
                     entry("  <name>d</name>\n  <source>7/3</source>\n") +
                     entry("  <name>f</name>\n  <source>70000/0</source>\n")));
    EXPECT_TRUE(logged("Bad value for property at line 5")) << log.all();
    EXPECT_TRUE(logged("Bad value for property at line 9")) << log.all();
    EXPECT_TRUE(logged("Bad value for property at line 13")) << log.all();
    EXPECT_TRUE(logged("Bad value for property at line 21")) << log.all();
    EXPECT_FALSE(logged("File is not a .lyp file!"));
    EXPECT_LT(layer("a"), 0);
    EXPECT_LT(layer("b"), 0);
    EXPECT_LT(layer("c"), 0);
    EXPECT_EQ(rec("d").m_gdsLayer, 7);
    EXPECT_LT(layer("f"), 0);
    // A bad value in the last element fails the load too.
    log.clear();
    EXPECT_FALSE(lyp(entry("  <name>e</name>\n  <width>x</width>\n")));
    EXPECT_TRUE(logged("Bad value for property at line 5")) << log.all();
}

TEST_F(TechLypTest, StructureErrorsAndSkippedElements)
{
    EXPECT_FALSE(lyp(entry("  <name>a</name>\n"), "layer-props"));
    EXPECT_TRUE(logged("Failed to parse file")) << log.all();
    EXPECT_TRUE(logged(": File is not a .lyp file!")) << log.all();
    EXPECT_LT(layer("a"), 0);

    log.clear();
    EXPECT_TRUE(lyp(" <group>\n  <member>x</member>\n  <deeper><inner/></deeper>\n </group>\n" +
                    entry("  <name>kept</name>\n")));
    EXPECT_TRUE(logged("Unknown element member at line number 4")) << log.all();
    EXPECT_TRUE(logged("Unknown element deeper at line number 5")) << log.all();
    EXPECT_TRUE(logged("Unknown element inner at line number 5")) << log.all();
    EXPECT_FALSE(logged("Unknown element group"));
    EXPECT_GE(layer("kept"), 0);

    // A child holding elements fails the reader; the entry's layer is made
    // from what was read before it.
    log.clear();
    EXPECT_FALSE(lyp(entry("  <name>half</name>\n  <width><n>1</n></width>\n")));
    EXPECT_TRUE(logged("Failed to parse file")) << log.all();
    EXPECT_GE(layer("half"), 0);

    log.clear();
    // The closing properties tag meets the still open element, so the XML is not well formed and
    // the load fails.
    EXPECT_FALSE(lyp(entry("  <name>a</name>\n  <unclosed>\n")));
    EXPECT_TRUE(logged("Failed to parse file")) << log.all();
    EXPECT_FALSE(tech->techLoadLyp(path("missing.lyp").c_str(), false, false));
    EXPECT_TRUE(logged("Can't read file")) << log.all();
    EXPECT_FALSE(tech->techLoadLyp(dir.path().toUtf8().constData(), false, false));

    // Deep nesting is skipped without recursion.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<d>";
    for (int i = 0; i < 20000; ++i)
        deep += "</d>";
    log.clear();
    EXPECT_TRUE(lyp(" <x>" + deep + "</x>\n"));
    // Past the first ten, unknown elements are counted, not named.
    size_t named = 0;
    // The x around them is not counted: 20,000 d elements less the 10 named ones leave 19,990 for
    // the summary message.
    for (const std::string& line : log.lines())
        named += line.find("Unknown element d ") != std::string::npos;
    EXPECT_EQ(named, 10u);
    EXPECT_TRUE(logged("19990 more unknown elements in ")) << log.all().substr(0, 2000);
}
