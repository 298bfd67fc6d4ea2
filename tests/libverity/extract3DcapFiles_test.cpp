// The field solver's input files: the printf-exact panels and comments of a
// rectangle's faces, CUT layers, polygons, skipped shapes and layers, the
// substrate mesh and its panel limit, and the failures to write. Panel areas
// are checked against the surface of each conductor's prisms, and the
// substrate panels against the plane they must tile.

#include "extract_support.h"

#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <sstream>

#include "db_Layer.h"
#include "db_Polygon.h"
#include "db_Rectangle.h"
#include "db_Shape.h"
#include "extract3Dcap.h"

namespace {

struct panel {
    int conductor;
    double c[4][3];
};
struct panelFile {
    std::string title;
    std::vector<std::string> comments;
    std::vector<panel> panels;
    std::vector<std::string> lines;
};

panelFile readPanels(const QString& path)
{
    panelFile out;
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    std::istringstream in(f.readAll().toStdString());
    std::string line;
    std::getline(in, out.title);
    while (std::getline(in, line)) {
        out.lines.push_back(line);
        if (line.rfind("*", 0) == 0) {
            out.comments.push_back(line);
            continue;
        }
        std::istringstream words(line);
        std::string q;
        panel p{};
        words >> q >> p.conductor;
        for (auto& corner : p.c)
            words >> corner[0] >> corner[1] >> corner[2];
        EXPECT_EQ(q, "Q");
        EXPECT_FALSE(words.fail()) << line;
        out.panels.push_back(p);
    }
    return out;
}

// Area of a parallelogram panel in square microns.
double panelArea(const panel& p)
{
    double u[3], v[3];
    for (int k = 0; k < 3; ++k) {
        u[k] = (p.c[1][k] - p.c[0][k]) * 1e6;
        v[k] = (p.c[3][k] - p.c[0][k]) * 1e6;
    }
    const double x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return std::sqrt(x * x + y * y + z * z);
}

double totalArea(const panelFile& f)
{
    double sum = 0;
    for (const panel& p : f.panels)
        sum += panelArea(p);
    return sum;
}

int countStarting(const std::vector<std::string>& lines, const std::string& prefix)
{
    int n = 0;
    for (const std::string& l : lines)
        n += l.rfind(prefix, 0) == 0;
    return n;
}

class capFilesTest : public extractFixture {
protected:
    capFilesTest()
    {
        qputenv("TORVO_FASTCAP_WORK_DIR", QFile::encodeName(work.path()));
        metal = layer("metal1", ROUTING, 1000, 500);
        ext = lib->dbOpenCellView("top", "extracted", 'a');
    }
    ~capFilesTest() override { qunsetenv("TORVO_FASTCAP_WORK_DIR"); }

    short layer(const char* name, lyrType function, int height, int thickness)
    {
        cdb::techFile* tech = lib->tech();
        short n = tech->createLayer(name, "drawing", false);
        tech->setLayerType(n, function);
        tech->layerTable(n).m_height = height;
        tech->layerTable(n).m_thickness = thickness;
        return n;
    }
    cdb::shape* rect(const cdb::Rect& box, short layerNum, const char* net)
    {
        cdb::rectangle* r = ext->dbCreateRect(box, layerNum, false);
        if (net)
            r->setNet(ext->dbCreateNet(net), true);
        return r;
    }
    cdb::shape* polygon(std::vector<cdb::Point> pts, short layerNum, const char* net)
    {
        cdb::shape* s = ext->dbCreatePolygon(pts.data(), unsigned(pts.size()), layerNum, true);
        s->setNet(ext->dbCreateNet(net), true);
        return s;
    }
    bool setup(extract3Dcap& run)
    {
        ext->update(true);
        return run.setup_files("SUB", "GND", 0.01, -1, 0);
    }
    QString path(const char* name) const { return work.path() + "/" + name; }
    std::string text(const char* name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
    }

    QTemporaryDir work;
    short metal;
    cdb::cellView* ext;
};

// The 10 x 2 um rectangle 1 um up and 0.5 um thick: minimum feature 2e-6 m,
// bottom 2 x 5 panels, front 2 x 5 panels of 0.25 x 2 um, the exact lines,
// the list with bare names, and panels covering the prism's surface.
TEST_F(capFilesTest, rectangleFaces)
{
    rect(cdb::Rect(0, 0, 10000, 2000), metal, "A");
    extract3Dcap run;
    ASSERT_TRUE(setup(run)) << log.all();
    EXPECT_DOUBLE_EQ(run.m_panelSize, 2e-6);
    EXPECT_NE(log.all().find("Minimum feature size 2.000000e-06\n"), std::string::npos);
    EXPECT_EQ(text("input.lst"), "* CellView top\nC file0.dat 3.9 0.0 0.0 0.0\nC file1.dat 3.9 0.0 0.0 0.0\n");

    panelFile a = readPanels(path("file1.dat"));
    EXPECT_EQ(a.title, "0 net A");
    const std::vector<std::string> comments = {
        "* layer metal1 bottom sinernum = 2 linernum = 5 sinerwid = 1.000000e-06 linerwid = 2.000000e-06 sedgewid = "
        "0.000000e+00",
        "* layer metal1 front sinernum = 2 linernum = 5 sinerwid = 2.500000e-07 linerwid = 2.000000e-06 sedgewid = "
        "0.000000e+00",
        "* layer metal1 right sinernum = 2 linernum = 2 sinerwid = 2.500000e-07 linerwid = 1.000000e-06 sedgewid = "
        "0.000000e+00",
        "* layer metal1 left sinernum = 2 linernum = 2 sinerwid = 2.500000e-07 linerwid = 1.000000e-06 sedgewid = "
        "0.000000e+00",
        "* layer metal1 back sinernum = 2 linernum = 5 sinerwid = 2.500000e-07 linerwid = 2.000000e-06 sedgewid = "
        "0.000000e+00",
        "* layer metal1 top sinernum = 2 linernum = 5 sinerwid = 1.000000e-06 linerwid = 2.000000e-06 sedgewid = "
        "0.000000e+00",
    };
    EXPECT_EQ(a.comments, comments);
    ASSERT_EQ(a.panels.size(), 10u + 10 + 4 + 4 + 10 + 10);
    // Bottom: rows along the short (y) side, columns along x.
    EXPECT_EQ(a.lines[1], "Q 1 0.00000000e+00 0.00000000e+00 1.00000000e-06 0.00000000e+00 1.00000000e-06 "
                          "1.00000000e-06 2.00000000e-06 1.00000000e-06 1.00000000e-06 2.00000000e-06 "
                          "0.00000000e+00 1.00000000e-06");
    // Front: the short side is the 0.5 um height.
    EXPECT_EQ(a.lines[12], "Q 1 0.00000000e+00 0.00000000e+00 1.00000000e-06 0.00000000e+00 0.00000000e+00 "
                           "1.25000000e-06 2.00000000e-06 0.00000000e+00 1.25000000e-06 2.00000000e-06 "
                           "0.00000000e+00 1.00000000e-06");
    EXPECT_NEAR(totalArea(a), 2 * 20 + 2 * 5 + 2 * 1, 1e-9);
    for (const panel& p : a.panels)
        EXPECT_EQ(p.conductor, 1);
    ASSERT_EQ(run.m_conductorBoxes.size(), 2u);
    ASSERT_EQ(run.m_conductorBoxes[1].size(), 1u);
    EXPECT_EQ(run.m_conductorBoxes[1][0].box, cdb::Rect(0, 0, 10000, 2000));
    EXPECT_EQ(run.m_conductorBoxes[1][0].zLow, 1000);
    EXPECT_EQ(run.m_conductorBoxes[1][0].zHigh, 1500);
    EXPECT_EQ(run.m_netNames.size(), 2);
    EXPECT_STREQ(run.m_netNames[0], "SUB");
    EXPECT_STREQ(run.m_netNames[1], "A");
}

// A CUT layer gives only the four sides; an L gives one bottom and one top
// per trapezoid box and six sides; two shapes of one net on two layers share
// one file, named once in the list; a 45-degree polygon is reported and gets
// no panels; a layer at height 0 and a shape without net are skipped.
TEST_F(capFilesTest, layersAndShapes)
{
    const short via = layer("via1", CUT, 1500, 500);
    const short ground = layer("poly", POLY, 0, 200);
    rect(cdb::Rect(0, 0, 10000, 2000), via, "V");
    polygon({{0, 0}, {4000, 0}, {4000, 1000}, {1000, 1000}, {1000, 3000}, {0, 3000}}, metal, "L");
    rect(cdb::Rect(20000, 0, 21000, 1000), via, "L");
    polygon({{30000, 0}, {32000, 0}, {32000, 2000}}, metal, "D");
    rect(cdb::Rect(0, 5000, 1000, 6000), ground, "P");
    rect(cdb::Rect(5000, 5000, 6000, 6000), metal, nullptr);
    extract3Dcap run;
    ASSERT_TRUE(setup(run)) << log.all();
    const std::string all = log.all();
    EXPECT_NE(all.find("Fastcap: layer poly has height 0 and would touch the substrate plane - skipped\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Fastcap: non orthogonal or zero width POLYGON on layer metal1 - skipped\n"),
              std::string::npos);
    EXPECT_NE(all.find("Fastcap: skipping a shape on layer metal1 with no net\n"), std::string::npos);

    // Conductors in layer order: metal1 (L) before via1 (V, then L again).
    ASSERT_EQ(run.m_netNames.size(), 3);
    EXPECT_STREQ(run.m_netNames[1], "L");
    EXPECT_STREQ(run.m_netNames[2], "V");
    const std::string list = text("input.lst");
    EXPECT_EQ(list, "* CellView top\nC file0.dat 3.9 0.0 0.0 0.0\nC file1.dat 3.9 0.0 0.0 0.0\nC file2.dat 3.9 0.0 "
                    "0.0 0.0\n");

    panelFile v = readPanels(path("file2.dat"));
    EXPECT_EQ(countStarting(v.comments, "* layer via1 front"), 1);
    EXPECT_EQ(countStarting(v.comments, "* layer via1 bottom"), 0);
    EXPECT_EQ(countStarting(v.comments, "* layer via1 top"), 0);
    EXPECT_EQ(v.comments.size(), 4u);
    EXPECT_NEAR(totalArea(v), 2 * (10 + 2) * 0.5, 1e-9);

    panelFile l = readPanels(path("file1.dat"));
    const int traps = int(run.m_conductorBoxes[1].size()) - 1; // the via box of L is last
    ASSERT_GE(traps, 2);
    EXPECT_EQ(countStarting(l.comments, "* layer metal1 poly bottom"), traps);
    EXPECT_EQ(countStarting(l.comments, "* layer metal1 poly top"), traps);
    EXPECT_EQ(countStarting(l.comments, "* layer metal1 poly side"), 6);
    EXPECT_EQ(countStarting(l.comments, "* layer via1 front"), 1);
    // L: 6 um2 each way and a 14 um perimeter 0.5 um high; the via block:
    // sides only, a 4 um perimeter 0.5 um high.
    EXPECT_NEAR(totalArea(l), 2 * 6 + 14 * 0.5 + 4 * 0.5, 1e-9);
    EXPECT_FALSE(QFile::exists(path("file3.dat")));
    // The 45-degree polygon still widens the plane: its box ends at 32 um,
    // and the plane reaches 3 x 2 um (the via's top) further.
    double right = 0;
    for (const panel& p : readPanels(path("file0.dat")).panels)
        right = std::max(right, p.c[2][0]);
    EXPECT_NEAR(right, 38e-6, 1e-12);
}

// The substrate panels tile the plane exactly: the conductors' box grown by
// three times the highest top (or 2.5 % of the extent), no panel larger than
// the coarse size, and finer next to the conductors than far from them.
TEST_F(capFilesTest, substrateTilesThePlane)
{
    rect(cdb::Rect(0, 0, 100, 40000), metal, "A");
    rect(cdb::Rect(3000, 0, 3100, 40000), metal, "B");
    extract3Dcap run;
    ASSERT_TRUE(setup(run)) << log.all();
    panelFile s = readPanels(path("file0.dat"));
    EXPECT_EQ(s.title, "0 substrate net 0");
    // Both axes grow by 3 x 1.5 um: more than 2.5 % of 3.1 um and of 40 um.
    const judge::Polygon plane = boxPolygon(-4500, -4500, 7600, 44500);
    judge::MultiPolygon tiles;
    double sum = 0, smallest = 1e9, largest = 0;
    for (const panel& p : s.panels) {
        EXPECT_EQ(p.conductor, 0);
        for (const auto& c : p.c)
            EXPECT_EQ(c[2], 0.0);
        // Panels in nanometres, rounded from the printed metres.
        auto nm = [](double m) { return std::round(m * 1e9); };
        judge::Polygon t{{{nm(p.c[0][0]), nm(p.c[0][1])},
                          {nm(p.c[1][0]), nm(p.c[1][1])},
                          {nm(p.c[2][0]), nm(p.c[2][1])},
                          {nm(p.c[3][0]), nm(p.c[3][1])}},
                         {}};
        tiles.push_back(t);
        const double a = judge::area(t);
        sum += a;
        smallest = std::min(smallest, a);
        largest = std::max(largest, a);
    }
    EXPECT_NEAR(sum, judge::area(plane), judge::area(plane) * 1e-9);
    EXPECT_NEAR(judge::area(judge::unionOf(tiles)), sum, sum * 1e-9); // no overlaps
    EXPECT_NEAR(differenceArea(tiles, {plane}), 0, sum * 1e-9);
    const double coarse = 49000.0 / 50;
    EXPECT_LE(std::sqrt(largest), coarse * 1.0001);
    EXPECT_LT(smallest, largest / 4);
    std::ostringstream summary;
    summary << "* substrate " << s.panels.size() << " panels";
    ASSERT_FALSE(s.comments.empty());
    EXPECT_EQ(s.comments[0].rfind(summary.str(), 0), 0u) << s.comments[0];
}

// Narrow wires spread wide would need more than 20,000 substrate panels: the
// panels near conductors are relaxed in steps of 1.5, with a warning.
TEST_F(capFilesTest, substratePanelLimit)
{
    for (int i = 0; i < 8; ++i)
        rect(cdb::Rect(i * 400000, 0, i * 400000 + 100, 400000), metal, "A");
    extract3Dcap run;
    ASSERT_TRUE(setup(run)) << log.all();
    panelFile s = readPanels(path("file0.dat"));
    EXPECT_LE(s.panels.size(), 20000u);
    EXPECT_GT(s.panels.size(), 20000u / 1.5 / 1.5 / 1.5 / 1.5);
    const std::string all = log.all();
    EXPECT_NE(all.find("Fastcap: substrate panels near conductors relaxed to "), std::string::npos) << all;
    EXPECT_NE(all.find("(wanted 1.500000e-07) to keep to 20000 panels; results may be less accurate\n"),
              std::string::npos)
        << all;
}

// A 1 nm wide wire 20 cm long asks for hundreds of millions of fine panels
// along it: each trial mesh stops once past the limit instead of building
// them all, and the plane still ends within the limit.
TEST_F(capFilesTest, substrateOfAThinLongWire)
{
    rect(cdb::Rect(0, 0, 1, 200000000), metal, "A");
    extract3Dcap run;
    ASSERT_TRUE(setup(run)) << log.all();
    panelFile s = readPanels(path("file0.dat"));
    EXPECT_LE(s.panels.size(), 20000u);
    EXPECT_GT(s.panels.size(), 20000u / 1.5);
}

// Face panel counts: at least 2 per side, at most 200.
TEST_F(capFilesTest, facePanelCounts)
{
    extract3Dcap run;
    run.m_panelSize = 1e-6;
    struct Case {
        double shortSide, longSide;
        int nShort, nLong;
    } cases[] = {{0.2e-6, 0.5e-6, 2, 2}, {1e-6, 1000e-6, 2, 200}, {3e-6, 7.5e-6, 3, 8}, {0, 5e-6, 0, 0}};
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString p = dir.path() + "/face";
        FILE* f = std::fopen(QFile::encodeName(p).constData(), "w");
        ASSERT_NE(f, nullptr);
        const int n = run.wrFace(f, 3, "m", "top", 0, 0, 0, 0, c.shortSide, 0, c.longSide, 0, 0);
        std::fclose(f);
        EXPECT_EQ(n, c.nShort * c.nLong) << c.shortSide << " " << c.longSide;
        panelFile face = readPanels(p);
        EXPECT_EQ(face.panels.size(), size_t(n));
        if (n) {
            EXPECT_NEAR(totalArea(face) * 1e-12, c.shortSide * c.longSide, 1e-20);
            EXPECT_EQ(face.title.rfind("* layer m top sinernum = " + std::to_string(c.nShort) +
                                           " linernum = " + std::to_string(c.nLong),
                                       0),
                      0u)
                << face.title;
        }
    }
    // A ring of cells 0.1 wide around a 2 x 3 grid covers the grown face.
    QTemporaryDir dir;
    const QString p = dir.path() + "/ring";
    FILE* f = std::fopen(QFile::encodeName(p).constData(), "w");
    std::fprintf(f, "title\n");
    const int n = extract3Dcap::wrQuadCells(f, 1, 2, 3, 1.0, 2.0, 0.1, 0, 0, 0, 0, 0, 2.2, 6.2, 0, 0);
    std::fclose(f);
    EXPECT_EQ(n, 6 + 2 * 2 + 2 * 3 + 4);
    EXPECT_NEAR(totalArea(readPanels(p)) * 1e-12, 2.2 * 6.2, 1e-9);
}

// Failures: a work directory that does not exist, a view without layers,
// layers without conductors.
TEST_F(capFilesTest, failures)
{
    {
        extract3Dcap run;
        EXPECT_FALSE(setup(run));
        EXPECT_NE(log.all().find("Fastcap: no conductor shapes to extract!\n"), std::string::npos);
    }
    log.clear();
    rect(cdb::Rect(0, 0, 1000, 1000), metal, nullptr);
    {
        extract3Dcap run;
        EXPECT_FALSE(setup(run));
        EXPECT_NE(log.all().find("Fastcap: no conductor shapes to extract!\n"), std::string::npos);
    }
    log.clear();
    rect(cdb::Rect(0, 0, 1000, 1000), metal, "A");
    // A folder that does not exist, and a file given as the folder (which
    // stays as it was).
    QFile plain(work.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("keep");
    plain.close();
    for (const char* name : {"/missing", "/plain"}) {
        log.clear();
        qputenv("TORVO_FASTCAP_WORK_DIR", QFile::encodeName(work.path() + name));
        extract3Dcap run;
        EXPECT_FALSE(setup(run));
        EXPECT_NE(log.all().find("Working directory " + work.path().toStdString() + name +
                                 " does not have write access!\n"),
                  std::string::npos)
            << log.all();
    }
    ASSERT_TRUE(plain.open(QIODevice::ReadOnly));
    EXPECT_EQ(plain.readAll(), "keep");

    // Database units read from a damaged view: no scale to metres exists.
    qputenv("TORVO_FASTCAP_WORK_DIR", QFile::encodeName(work.path()));
    for (int dbu : {0, -1000}) {
        log.clear();
        ext->m_dbuPerUU = dbu;
        extract3Dcap run;
        EXPECT_FALSE(setup(run));
        EXPECT_NE(log.all().find("Fastcap: bad database units per user unit " + std::to_string(dbu) + "\n"),
                  std::string::npos)
            << log.all();
    }
    ext->m_dbuPerUU = 1000;
}


// Names are written into titles and comments of line-based files: a line
// break in a net or layer name must not become a panel line of its own.
TEST_F(capFilesTest, namesStayOnTheirLine)
{
    const short odd = layer("m2\nQ 1 0 0 0 0 0 0 0 0 0 0 0 0", ROUTING, 1000, 500);
    rect(cdb::Rect(0, 0, 1000, 1000), odd, "A\nQ 1 0 0 0 0 0 0 0 0 0 0 0 0\r");
    extract3Dcap run;
    ASSERT_TRUE(setup(run)) << log.all();
    panelFile f = readPanels(path("file1.dat"));
    EXPECT_EQ(f.title.rfind("0 net A", 0), 0u) << f.title;
    // Six faces of 2 x 2 panels, each face with its comment.
    EXPECT_EQ(f.comments.size(), 6u);
    EXPECT_EQ(f.panels.size(), 24u);
    EXPECT_EQ(f.lines.size(), 30u);
    EXPECT_NEAR(totalArea(f), 2 * 1 + 4 * 0.5, 1e-9);
}

} // namespace
