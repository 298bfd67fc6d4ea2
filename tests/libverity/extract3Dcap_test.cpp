// Three-dimensional capacitance: the solver's matrix read back (units,
// factors, bad rows and values), the solver's arguments, the placing of the
// capacitors, the end of a run (crash, non-zero exit, kept files), and
// whole runs of the field-solver program over two wires above the substrate.

#include "extract_support.h"
#include "parasitic_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <thread>

#include "db_Layer.h"
#include "db_Pin.h"
#include "db_Rectangle.h"
#include "drcApiParasitic.h"
#include "extract3Dcap.h"

namespace {

class cap3DTest : public extractFixture {
protected:
    cap3DTest()
    {
        metal = lib->tech()->createLayer("metal1", "drawing", false);
        lib->tech()->setLayerType(metal, ROUTING);
        lib->tech()->layerTable(metal).m_height = 1000;
        lib->tech()->layerTable(metal).m_thickness = 500;
        ext = lib->dbOpenCellView("top", "extracted", 'a');
    }
    ~cap3DTest() override
    {
        qunsetenv("TORVO_FASTCAP_WORK_DIR");
        qunsetenv("TORVO_NO_DELETE_TMPFILES");
        setExtViewName("extracted");
    }
    void wire(const cdb::Rect& box, const char* net)
    {
        ext->dbCreateRect(box, metal, false)->setNet(ext->dbCreateNet(net), true);
        ext->update(true);
    }
    // Parses output for the conductors S (substrate) and A into ground G.
    std::map<std::string, capData> parse(const std::string& output, QList<const char*> names = {"S", "A"})
    {
        extract3Dcap run;
        run.m_groundNet = "G";
        run.m_netNames = names;
        run.m_output = QString::fromStdString(output);
        auto before = capsIn(ext);
        run.parseCapMatrix();
        return newCaps(before, capsIn(ext));
    }

    short metal;
    cdb::cellView* ext;
};

// The femtofarad example, other units and a factor in the sixth word.
TEST_F(cap3DTest, matrixRead)
{
    auto caps = parse("some banner\nCAPACITANCE MATRIX, femtofarads\n  GROUP1 1 10 -2\nGROUP2 2 -2 8\n\ntrailer\n");
    ASSERT_EQ(caps.size(), 3u) << log.all();
    EXPECT_EQ(caps["C0_1"].plus, "S");
    EXPECT_EQ(caps["C0_1"].minus, "A");
    EXPECT_NEAR(caps["C0_1"].farads, 2e-15, 1e-27);
    EXPECT_EQ(caps["C0_0"].plus, "S");
    EXPECT_EQ(caps["C0_0"].minus, "G");
    EXPECT_NEAR(caps["C0_0"].farads, 8e-15, 1e-27);
    EXPECT_EQ(caps["C1_1"].plus, "A");
    EXPECT_EQ(caps["C1_1"].minus, "G");
    EXPECT_NEAR(caps["C1_1"].farads, 6e-15, 1e-27);
    EXPECT_EQ(caps["C1_1"].master, "pcap");
    cdb::pin* ground = ext->dbFindPinByName("G");
    ASSERT_NE(ground, nullptr);
    EXPECT_EQ(ground->direction(), INOUT);

    struct Case {
        const char* line;
        double factor;
    } units[] = {{"CAPACITANCE MATRIX, attofarads", 1e-18}, {"CAPACITANCE MATRIX, picofarads", 1e-12},
                 {"CAPACITANCE MATRIX, nanofarads", 1e-9},  {"CAPACITANCE MATRIX, microfarads", 1e-6},
                 {"CAPACITANCE MATRIX, millifarads", 1e-3}, {"CAPACITANCE MATRIX, farads", 1},
                 {"CAPACITANCE MATRIX, in units of 2.5e-15 F", 2.5e-15}};
    for (const Case& c : units) {
        ext->clear();
        auto got = parse(std::string(c.line) + "\nGROUP1 1 3\n", {"S"});
        ASSERT_EQ(got.size(), 1u) << c.line;
        EXPECT_NEAR(got.begin()->second.farads, 3 * c.factor, 3 * c.factor * 1e-12) << c.line;
    }
}

// Output the reader refuses: each case leaves no capacitor and its message.
TEST_F(cap3DTest, matrixRefused)
{
    struct Case {
        const char* output;
        const char* message;
    } cases[] = {
        {"CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\nGROUP2 2 -2 8\nGROUP3 3 1 1\n",
         "Fastcap: unexpected matrix row \"GROUP3 3 1 1\"\n"},
        {"CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\nGROUP2 2 -2\n",
         "Fastcap: unexpected matrix row \"GROUP2 2 -2\"\n"},
        {"CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\nGROUP2 2 -2 x8\n",
         "Fastcap: can't read the value \"x8\" of matrix row \"GROUP2 2 -2 x8\"\n"},
        {"CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\n",
         "Fastcap: capacitance matrix has 1 rows for 2 conductors\n"},
        {"CAPACITANCE MATRIX, femtofarads\nno rows\n", "Fastcap: capacitance matrix has 0 rows for 0 conductors\n"},
        {"CAPACITANCE MATRIX, furlongs\nGROUP1 1 10\n", "Fastcap: can't read the units of \"CAPACITANCE MATRIX, furlongs\"\n"},
        {"CAPACITANCE MATRIX, in units of many\nGROUP1 1 10\n",
         "Fastcap: can't read the units of \"CAPACITANCE MATRIX, in units of many\"\n"},
        {"CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2 -1\nGROUP2 2 -2 8 -1\nGROUP3 3 -1 -1 9\n",
         "Fastcap: 3 conductors, but only 2 nets were written\n"},
        // Values that overflow once scaled or summed: no capacitor of
        // infinite value.
        {"CAPACITANCE MATRIX, farads\nGROUP1 1 1.5e308 1.5e308\nGROUP2 2 1.5e308 1.5e308\n",
         "Fastcap: matrix row \"GROUP1 1 1.5e308 1.5e308\" gives a capacitance out of range\n"},
        {"CAPACITANCE MATRIX, in units of 1e300 F\nGROUP1 1 1e10\n",
         "Fastcap: matrix row \"GROUP1 1 1e10\" gives a capacitance out of range\n"},
        {"capacitance matrix, femtofarads\nGROUP1 1 10\n", nullptr},
    };
    for (const Case& c : cases) {
        log.clear();
        EXPECT_TRUE(parse(c.output).empty()) << c.output;
        if (c.message)
            EXPECT_NE(log.all().find(c.message), std::string::npos) << log.all();
        else
            EXPECT_EQ(log.all(), "");
    }
}

TEST_F(cap3DTest, solverArguments)
{
    struct Case {
        double tolerance;
        int order, depth;
        QStringList args;
    } cases[] = {
        {0.01, -1, 0, {"-linput.lst"}},
        {0.005, 2, 3, {"-o2", "-d3", "-t0.005", "-linput.lst"}},
        {0.01, 0, -1, {"-o0", "-linput.lst"}},
        {1.0 / 3, -5, 1, {"-d1", "-t0.333333", "-linput.lst"}},
    };
    for (const Case& c : cases) {
        extract3Dcap run;
        run.m_tolerance = c.tolerance;
        run.m_order = c.order;
        run.m_depth = c.depth;
        EXPECT_EQ(run.solverArguments(), c.args);
    }
}

// Ground capacitors sit at the centre of the box with the most area per
// height; a coupling between stacked conductors over their plan overlap,
// inside the first conductor's box; side by side, between the facing sides.
TEST_F(cap3DTest, capacitorPlaces)
{
    extract3Dcap run;
    using B = extract3Dcap::condBox;
    run.m_conductorBoxes = {
        {},
        {B{cdb::Rect(0, 0, 1000, 1000), 1000, 1500}, B{cdb::Rect(0, 0, 3001, 3001), 5000, 5500}},
        {B{cdb::Rect(500, -2000, 700, 4000), 3000, 3500}},
        {B{cdb::Rect(1500, 0, 2500, 1000), 1000, 1500}},
        {},
    };
    EXPECT_EQ(run.groundLocation(1), cdb::Point(1500, 1500));
    EXPECT_EQ(run.groundLocation(0), cdb::Point(0, 0));
    EXPECT_EQ(run.capLocation(0, 2), run.groundLocation(2));
    EXPECT_EQ(run.capLocation(2, 0), run.groundLocation(2));
    // Stacked: the upper box of 1 faces 2 over three times the area.
    EXPECT_EQ(run.capLocation(1, 2), cdb::Point(600, 1500));
    // Beside: the side of 3 that faces 1, half-way up.
    EXPECT_EQ(run.capLocation(3, 1), cdb::Point(1500, 500));
    EXPECT_EQ(run.capLocation(1, 4), run.groundLocation(1));
    EXPECT_EQ(run.capLocation(4, 3), run.groundLocation(3));
    EXPECT_EQ(run.capLocation(4, 5), cdb::Point(0, 0));
}

// The end of a run: a crash is reported and the files go; a non-zero exit
// still yields the printed matrix; with TORVO_NO_DELETE_TMPFILES the files
// and the private folder stay and the folder is named.
TEST_F(cap3DTest, runEnd)
{
    wire(cdb::Rect(0, 0, 4000, 1000), "A");
    QString folder;
    {
        extract3Dcap run;
        folder = run.m_workDir;
        EXPECT_TRUE(QDir(folder).exists());
        EXPECT_FALSE(folder.startsWith(QDir::currentPath() + "/")) << folder.toStdString();
        ASSERT_TRUE(run.setup_files("S", "G", 0.01, -1, 0));
        EXPECT_TRUE(QFile::exists(folder + "/file1.dat"));
        run.fastcapFinished(0, QProcess::CrashExit);
        EXPECT_TRUE(run.isDone());
        EXPECT_NE(log.all().find("Internal error, Fastcap aborted!\n"), std::string::npos);
        EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());
    }
    EXPECT_FALSE(QDir(folder).exists());

    qputenv("TORVO_NO_DELETE_TMPFILES", "1");
    {
        extract3Dcap run;
        folder = run.m_workDir;
        ASSERT_TRUE(run.setup_files("S", "G", 0.01, -1, 0));
        run.m_output = "CAPACITANCE MATRIX, femtofarads\nGROUP1 1 10 -2\nGROUP2 2 -2 8\n";
        auto before = capsIn(ext);
        log.clear();
        run.fastcapFinished(3, QProcess::NormalExit);
        EXPECT_NE(log.all().find("Fastcap finished with exit code 3\n"), std::string::npos);
        EXPECT_EQ(newCaps(before, capsIn(ext)).size(), 3u);
    }
    EXPECT_NE(log.all().find("Fastcap files kept in " + folder.toStdString() + "\n"), std::string::npos)
        << log.all();
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              QStringList({"file0.dat", "file1.dat", "input.lst"}));
    QDir(folder).removeRecursively();
}

// Refusals: no extracted view (the constructor's exception is reported),
// missing net names.
TEST_F(cap3DTest, refused)
{
    setExtViewName("");
    extractParasitic3D("S", "G", 0.01, -1, 0);
    EXPECT_NE(log.all().find("Can't open extracted view!"), std::string::npos) << log.all();
    setExtViewName("extracted");
    log.clear();
    extractParasitic3D(nullptr, "G", 0.01, -1, 0);
    extractParasitic3D("S", "", 0.01, -1, 0);
    const std::string all = log.all();
    EXPECT_EQ(log.lines().size(), 2u) << all;
    EXPECT_NE(all.find("extractParasitic3D: a substrate net and a ground net are needed\n"), std::string::npos);
}

// Whole runs of the solver: two wires over the substrate couple more as
// they come closer; the matrix becomes capacitors between the nets and to
// ground; a call made from the event loop while the first waits is refused
// without ending that wait; the private folder is gone afterwards.
TEST_F(cap3DTest, twoWiresCoupleMoreAsTheyClose)
{
    auto coupling = [&](int gap, bool nested) {
        ext->clear();
        wire(cdb::Rect(0, 0, 1000, 6000), "A");
        wire(cdb::Rect(1000 + gap, 0, 2000 + gap, 6000), "B");
        log.clear();
        bool nestedRan = false;
        if (nested)
            QTimer::singleShot(0, [&] {
                extractParasitic3D("SUB", "GND", 0.01, -1, 0);
                nestedRan = true;
            });
        extractParasitic3D("SUB", "GND", 0.01, -1, 0);
        if (nested) {
            EXPECT_TRUE(nestedRan);
            EXPECT_NE(log.all().find("extractParasitic3D: another three-dimensional extraction is still running\n"),
                      std::string::npos);
        }
        auto caps = capsIn(ext);
        EXPECT_EQ(caps.size(), 6u) << log.all();
        // Conductors are numbered in the view's index order, A or B first.
        const capData& between = caps["C1_2"];
        const bool aFirst = between.plus == "A";
        EXPECT_EQ(std::set<std::string>({between.plus, between.minus}), std::set<std::string>({"A", "B"}));
        EXPECT_EQ(caps["C0_1"].plus, "SUB");
        EXPECT_EQ(caps["C0_1"].minus, between.plus);
        EXPECT_EQ(caps["C2_2"].plus, between.minus);
        EXPECT_EQ(caps["C2_2"].minus, "GND");
        for (const auto& [name, c] : caps)
            EXPECT_GT(c.farads, 0) << name;
        // Symmetric layout: A and B see the substrate alike.
        EXPECT_NEAR(caps["C0_1"].farads, caps["C0_2"].farads, caps["C0_1"].farads * 0.03);
        // On the first conductor's side that faces the other, half-way along.
        EXPECT_EQ(between.at, cdb::Point(aFirst ? 1000 : 1000 + gap, 3000));
        return caps["C1_2"].farads;
    };
    const double far = coupling(3000, false);
    const double near = coupling(500, true);
    EXPECT_GT(near, far * 1.5) << near << " " << far;
    const std::string all = log.all();
    EXPECT_NE(all.find("Starting Fastcap "), std::string::npos);
    EXPECT_NE(all.find("with args '-linput.lst' in working dir "), std::string::npos);
    EXPECT_NE(all.find("Fastcap finished with exit code 0\n"), std::string::npos);
    EXPECT_NE(all.find("CAPACITANCE MATRIX"), std::string::npos);
    const std::string key = " in working dir ";
    const size_t at = all.find(key);
    ASSERT_NE(at, std::string::npos);
    const std::string folder = all.substr(at + key.size(), all.find('\n', at) - at - key.size());
    EXPECT_NE(folder.find("torvo-fastcap-"), std::string::npos) << folder;
    EXPECT_FALSE(QDir(QString::fromStdString(folder)).exists()) << folder;
}


// A host thread without an event loop of its own: the solver's end must
// still be seen, or the call would wait for ever.
TEST_F(cap3DTest, runsOnAThreadWithoutEventLoop)
{
    wire(cdb::Rect(0, 0, 1000, 6000), "A");
    wire(cdb::Rect(2000, 0, 3000, 6000), "B");
    std::thread worker([] { extractParasitic3D("SUB", "GND", 0.01, -1, 0); });
    worker.join();
    EXPECT_NE(log.all().find("Fastcap finished with exit code 0\n"), std::string::npos) << log.all();
    EXPECT_EQ(capsIn(ext).size(), 6u) << log.all();
}

} // namespace
