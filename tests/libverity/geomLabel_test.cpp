// Net labels and texts: which part holds a point (edges inside, holes and
// their edges outside, each hole on its own), labels naming parts and
// making nets and pins in the extracted view, shorted labels, labels
// without text, the pin-label file, and the layers of labelled polygons
// and of one net.

#include "extract_support.h"

#include <QBuffer>
#include <QTemporaryFile>

#include <sys/stat.h>

#include <csignal>
#include <fcntl.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "db_Label.h"
#include "db_Net.h"
#include "db_Pin.h"
#include "drcPinTextFile.h"

namespace {

// A square 0..1000 with two holes, 200..400 and 600..800 (clockwise).
namedPart holedSquare(std::string net = "")
{
    return {{boxRing(0, 0, 1000, 1000),
             {{200, 200}, {200, 400}, {400, 400}, {400, 200}},
             {{600, 600}, {600, 800}, {800, 800}, {800, 600}}},
            std::move(net)};
}

class labelTest : public extractFixture {
protected:
    labelTest()
    {
        text = lib->tech()->createLayer("text", "drawing", false);
        metal = lib->tech()->createLayer("metal1", "drawing", false);
    }
    ~labelTest() override { setExtViewName("extracted"); }
    cdb::cellView* extracted() { return lib->dbFindCellViewByName("top", "extracted"); }
    void label(int x, int y, const char* name)
    {
        cv->dbCreateLabel(cdb::Point(x, y), name, R0, 1.0, centreCentre, text);
    }
    short text, metal;
};

// Points in database units (1000 per user unit) against the holed square.
TEST_F(labelTest, pointInPart)
{
    drcEdgeFile* layer = netFile({holedSquare()}, metal);
    const struct {
        int x, y;
        bool inside;
    } cases[] = {
        {500, 500, true},  {0, 500, true},    {1000, 1000, true}, {300, 300, false}, {200, 300, false},
        {400, 400, false}, {700, 700, false}, {550, 450, true},   {1001, 500, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geomSetText(layer, c.x / 1000.0, c.y / 1000.0, "A", false), c.inside) << c.x << "," << c.y;
        EXPECT_EQ(partNames(layer).at(0), c.inside ? "A" : "") << c.x << "," << c.y;
        // Each case starts from an unnamed part.
        if (c.inside)
            layer = netFile({holedSquare()}, metal);
    }
    EXPECT_NE(log.all().find("No shape containing point (0.300000 0.300000) on layer"), std::string::npos);
    // Without a name a point inside a shape names nothing, and the message
    // says so rather than that no shape holds it.
    log.clear();
    EXPECT_FALSE(geomSetText(layer, 0.5, 0.5, "", false));
    EXPECT_EQ(partNames(layer).at(0), "");
    EXPECT_EQ(log.all().find("No shape containing point"), std::string::npos) << log.all();
    EXPECT_NE(log.all().find("geomSetText: no net name for the point (0.500000 0.500000)"), std::string::npos)
        << log.all();
}

// Labels name the parts they lie in; each text gives a net (and a pin) in
// the extracted view, also when it lies in no part; a second text in one
// part renames its net after the shorted-label error; a label without text
// names nothing.
TEST_F(labelTest, labelsNameParts)
{
    drcEdgeFile* layer = netFile({boxPart(0, 0, 100, 100), boxPart(200, 0, 300, 100), boxPart(400, 0, 500, 100)},
                                 metal);
    label(50, 50, "VDD");
    label(250, 0, "VSS"); // on the edge: inside
    label(700, 700, "FAR");
    label(450, 50, "");
    geomLabel(layer, "text", "drawing", true);
    auto names = partNames(layer);
    EXPECT_EQ(names, (std::map<int, std::string>{{0, "VDD"}, {1, "VSS"}, {2, ""}}));
    cdb::cellView* ext = extracted();
    ASSERT_NE(ext, nullptr);
    for (const char* net : {"VDD", "VSS", "FAR"}) {
        EXPECT_NE(ext->dbFindNetByName(net), nullptr) << net;
        EXPECT_NE(ext->dbFindPinByName(net), nullptr) << net;
    }
    EXPECT_EQ(ext->dbFindNetByName(""), nullptr);
    EXPECT_EQ(g_netId, 2);

    // A second text in the first part: the net is renamed.
    log.clear();
    label(60, 60, "GND");
    geomLabel(layer, "text", "drawing", false);
    // The container's walk decides which text comes last: it names the
    // part, and the error names the name it replaced.
    const std::string final = partNames(layer).at(0);
    const std::string all = log.all();
    const std::string expected = final == "GND"
                                     ? "Shorted label VDD at (0.060000 0.060000) on net GND, keeping net as GND\n"
                                     : "Shorted label GND at (0.050000 0.050000) on net VDD, keeping net as VDD\n";
    EXPECT_NE(all.find(expected), std::string::npos) << all;
    EXPECT_TRUE(final == "GND" || final == "VDD") << final;
    EXPECT_NE(all.find("Layer metal1: Shorted label"), std::string::npos) << all;

    // Without a container of the pair: a warning, and the layer is not rewritten.
    log.clear();
    geomLabel(layer, "nosuch", "drawing", false);
    EXPECT_NE(log.all().find("No text labels on layer nosuch purpose drawing\n"), std::string::npos);
}

// The pin-label file: comments and blank lines are silent, a short line is
// reported with its line number and makes the result false while the other
// lines are applied; a point in no shape is reported; a missing file is
// false without a message, a folder given as the file is refused.
TEST_F(labelTest, pinLabelFile)
{
    drcEdgeFile* layer = netFile({boxPart(0, 0, 1000, 1000), boxPart(2000, 0, 3000, 1000)}, metal);
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("# pins\n   \t\nA 0.5\nB 2.5 0.5 extra fields\nC 9 9\nD 0.5 x\nE 1e300 0\n");
    file.close();
    const QByteArray name = QFile::encodeName(file.fileName());
    EXPECT_FALSE(geomSetTextFile(layer, name.constData(), true));
    EXPECT_EQ(partNames(layer), (std::map<int, std::string>{{0, ""}, {1, "B"}}));
    const std::string all = log.all();
    EXPECT_NE(all.find(name.toStdString() + " line 3: expected <label> <x> <y>, skipped\n"), std::string::npos)
        << all;
    EXPECT_NE(all.find(name.toStdString() + " line 6: expected <label> <x> <y>, skipped\n"), std::string::npos);
    EXPECT_EQ(all.find(" line 1:"), std::string::npos);
    EXPECT_EQ(all.find(" line 2:"), std::string::npos);
    EXPECT_NE(all.find("No shape for text C at (9 9) on layer"), std::string::npos);
    EXPECT_NE(all.find("No shape for text E at (1e+300 0) on layer"), std::string::npos);
    EXPECT_NE(all.find("Reading pin text file " + name.toStdString()), std::string::npos);
    ASSERT_NE(extracted(), nullptr);
    EXPECT_NE(extracted()->dbFindPinByName("B"), nullptr);
    EXPECT_EQ(extracted()->dbFindNetByName("C"), nullptr);

    log.clear();
    EXPECT_FALSE(geomSetTextFile(layer, "/nonexistent/pins.txt", false));
    EXPECT_EQ(log.all(), "");
    EXPECT_FALSE(geomSetTextFile(layer, QFile::encodeName(spill.path()).constData(), false));
    EXPECT_NE(log.all().find("Can't read pin text file"), std::string::npos);
    EXPECT_EQ(partNames(layer).at(1), "B");
}

// A pipe is read to its end, also when its writer is slow to write; a
// device that never ends is refused like a folder.
TEST_F(labelTest, pinLabelFileFromAPipe)
{
    drcEdgeFile* layer = netFile({boxPart(0, 0, 1000, 1000), boxPart(2000, 0, 3000, 1000)}, metal);
    const QByteArray fifo = QFile::encodeName(spill.path() + "/pins.fifo");
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    // A reader that gives up early must fail the test, not end the process.
    const auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = ::open(fifo.constData(), O_WRONLY);
        if (fd < 0)
            return;
        ::usleep(100000);
        const char text[] = "A 0.5 0.5\nB 2.5 0.5\n";
        [[maybe_unused]] const ssize_t written = ::write(fd, text, sizeof text - 1);
        ::close(fd);
    });
    EXPECT_TRUE(geomSetTextFile(layer, fifo.constData(), false));
    writer.join();
    std::signal(SIGPIPE, oldHandler);
    EXPECT_EQ(partNames(layer), (std::map<int, std::string>{{0, "A"}, {1, "B"}}));

    log.clear();
    EXPECT_FALSE(geomSetTextFile(layer, "/dev/zero", false));
    EXPECT_NE(log.all().find("Can't read pin text file /dev/zero"), std::string::npos) << log.all();
}

// Lines of any length: the first three fields of a long line count, a long
// line whose fields are cut off is reported, the lines after it keep their
// numbers, and a last line without its end is read.
TEST(pinTextReader, longLines)
{
    const QByteArray pad(200 * 1024, ' ');
    const QByteArray word(200 * 1024, 'w');
    const QByteArray bytes = "A 1 2 " + word + "\n" + pad + "B 3 4\n" + pad + "\n" + word + " 5 6\n" +
                             "C 7" + pad + "8 extra " + word + "\nD 9 10";
    QBuffer in;
    in.setData(bytes);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    std::vector<std::tuple<int, bool, std::string, double, double>> lines;
    readPinTextFile(in, [&](const pinTextLine& l) {
        lines.emplace_back(l.lineNumber, l.ok, l.label.toStdString(), l.x, l.y);
    });
    const std::vector<std::tuple<int, bool, std::string, double, double>> expected{
        {1, true, "A", 1, 2}, {2, false, "", 0, 0}, {4, false, "", 0, 0}, {5, false, "", 0, 0}, {6, true, "D", 9, 10}};
    EXPECT_EQ(lines, expected);
}

// A spill file that cannot be loaded: the Python error, no result.
TEST_F(labelTest, failedLoads)
{
    drcEdgeFile* layer = netFile({boxPart(0, 0, 10, 10)}, metal);
    QFile::remove(QFile::decodeName(layer->fileName()));
    geomLabel(layer, "text", "drawing", false);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomLabel!");
    EXPECT_FALSE(geomSetText(layer, 0, 0, "A", false));
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomSetText!");
    EXPECT_EQ(geomGetTexted(layer, "text", "drawing", nullptr, false), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomGetTexted!");
    EXPECT_EQ(geomGetNet(layer, "A"), nullptr);
    EXPECT_EQ(takePyError(), "Load edgefile failed in geomGetNet!");
    EXPECT_FALSE(QFile::exists(QFile::decodeName(layer->fileName())));
}

// geomGetTexted keeps the polygons holding a label (any, or of one text,
// case-sensitive) with their holes; geomGetNet those of one net with the net.
TEST_F(labelTest, textedAndNetLayers)
{
    drcEdgeFile* layer =
        netFile({holedSquare("X"), boxPart(2000, 0, 3000, 1000, "Y"), boxPart(4000, 0, 5000, 1000, "X")}, metal);
    label(500, 500, "pad");
    label(2500, 500, "Pad");
    auto ringCount = [](drcEdgeFile* f) { return ringsOf(f).size(); };
    drcEdgeFile* any = geomGetTexted(layer, "text", "drawing", nullptr, true);
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(regionOf(any).size(), 2u);
    EXPECT_EQ(ringCount(any), 4u);
    drcEdgeFile* exact = geomGetTexted(layer, "text", "drawing", "pad", true);
    EXPECT_EQ(ringCount(exact), 3u);
    EXPECT_EQ(differenceArea(regionOf(exact), regionOf(netFile({holedSquare()}, metal))), 0.0);
    log.clear();
    drcEdgeFile* none = geomGetTexted(layer, "nosuch", "drawing", "pad", true);
    EXPECT_EQ(ringCount(none), 0u);
    EXPECT_NE(log.all().find("No text labels on layer nosuch purpose drawing\n"), std::string::npos);

    drcEdgeFile* x = geomGetNet(layer, "X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(ringCount(x), 4u);
    EXPECT_EQ(partNames(x), (std::map<int, std::string>{{0, "X"}, {1, "X"}}));
    EXPECT_NE(cv->dbFindNetByName("X"), nullptr);
    EXPECT_EQ(ringCount(geomGetNet(layer, "nosuch")), 0u);
}

} // namespace
