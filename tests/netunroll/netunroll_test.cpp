/*
 * Feeds small CDL netlists, most of them written inline, to the reader and checks both the objects
 * it builds and the messages it prints. In a typical case a text goes through the fixture's
 * read(), the definition is looked up by name in m_devices, and its elements, pins and nets are
 * then compared with expected lists. The device, element and net pointers obtained this way are
 * used while the netlist they came from is still in scope. Cases that preset the line counter or
 * expect an exception create io_NetUnroll themselves and call its read() on a path. One case
 * checks flattened output, and the last one tests the word splitter without the fixture.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "kiv_exception.h"
#include "netunroll_testing.h"

namespace {

using netunrollRead = netlistFiles;

// Lists the net name behind each connection, in connection order and with repeats kept, so a
// comparison checks order as well as content. The names are copied into strings, which lets a
// whole list be compared with one EXPECT_EQ.
std::vector<std::string> netNames(const cdlElement* element)
{
    std::vector<std::string> names;
    for (unsigned k = 0; k < element->connectionCount(); ++k)
        names.push_back(element->connection(k)->m_net->m_name);
    return names;
}

// Copies the parameter words in their stored order. toStdString() encodes as UTF-8, so a Latin-1
// byte above 0x7f in the input appears as two bytes in the expected lists.
std::vector<std::string> params(const cdlElement* element)
{
    std::vector<std::string> out;
    for (const QString& p : element->params())
        out.push_back(p.toStdString());
    return out;
}

// Gives null both for an unknown name and for a device that is no subcircuit, such as a transistor
// model. The isSubCkt() test has to come before the static_cast, which checks nothing itself.
cdlSubckt* subckt(io_NetUnroll& netlist, const char* name)
{
    cdlDevice* device = netlist.m_devices->find(name);
    return device && device->isSubCkt() ? static_cast<cdlSubckt*>(device) : nullptr;
}

// For X lines the last word before the first name=value word is the master, so in "X1 a b INV c"
// the word INV is a net and c the master. R, C, L, D and Q lines have a fixed number of nets, and
// the word after them is either a model or a value. "10k" is all letters and digits and is taken
// as a model, while "1.5k" holds a dot and becomes R=1.5k on the generic master R.
TEST_F(netunrollRead, ElementKindsNetsMastersAndParameters)
{
    struct Case {
        const char* line;
        std::vector<std::string> nets;
        const char* master;
        std::vector<std::string> params;
        int type;
    };
    const Case cases[] = {
        {"X1 a b INV W=2u L=1u", {"a", "b"}, "INV", {"W=2u", "L=1u"}, 7},
        {"X1 a b / INV", {"a", "b"}, "INV", {}, 7},
        {"X1 a b INV c", {"a", "b", "INV"}, "c", {}, 7},
        {"x1 a lib/INV W=1", {"a"}, "lib/INV", {"W=1"}, 7},
        {"X1 INV", {}, "INV", {}, 7},
        {"M1 d g s b nch W=1u L=2u", {"d", "g", "s", "b"}, "nch", {"W=1u", "L=2u"}, 4},
        {"m2 d g s b pch", {"d", "g", "s", "b"}, "pch", {}, 4},
        {"R1 n1 n2 10k", {"n1", "n2"}, "10k", {}, 0},
        {"R1 n1 n2 1.5k", {"n1", "n2"}, "R", {"R=1.5k"}, 0},
        {"R1 n1 n2 r=2", {"n1", "n2"}, "R", {"R=2"}, 0},
        {"R1 n1 n2 2.2k m=2", {"n1", "n2"}, "R", {"R=2.2k", "m=2"}, 0},
        {"R1 n1 n2 rpoly w=1u", {"n1", "n2"}, "rpoly", {"w=1u"}, 0},
        // Model names are ASCII letters and digits only.
        {"R1 n1 n2 r_1", {"n1", "n2"}, "R", {"R=r_1"}, 0},
        {"R1 n1 n2 1\xb5", {"n1", "n2"}, "R", {"R=1\xc2\xb5"}, 0}, // params() gives UTF-8
        {"R1 n1 n2 Z9", {"n1", "n2"}, "Z9", {}, 0},
        {"C1 a b 1.5f", {"a", "b"}, "C", {"C=1.5f"}, 1},
        {"c2 a b c=2f", {"a", "b"}, "C", {"C=2f"}, 1},
        {"L1 a b 1n", {"a", "b"}, "1n", {}, 2},
        {"L2 a b 0.1n", {"a", "b"}, "L", {"L=0.1n"}, 2},
        {"D1 a b 1.5p", {"a", "b"}, "D", {"area=1.5p"}, 0},
        {"D2 a b AREA=2p", {"a", "b"}, "D", {"area=2p"}, 0},
        {"Q1 c b e npn", {"c", "b", "e"}, "npn", {}, 0},
        {"Q2 c b e 2.5", {"c", "b", "e"}, "Q", {"area=2.5"}, 0},
    };
    for (const Case& c : cases) {
        // The element line is wrapped in a definition because element lines at top level are
        // ignored.
        auto netlist = read(std::string(".SUBCKT TOP\n") + c.line + "\n.ENDS\n");
        cdlSubckt* top = subckt(*netlist, "TOP");
        ASSERT_NE(top, nullptr);
        ASSERT_EQ(top->m_elements.count(), 1u) << c.line;
        // The name is taken from the line as written, so "x1" and "m2" must be found in lower
        // case: the kind letter is matched in either case, but the name is not changed.
        std::string name = cdlWords(QString::fromLatin1(c.line))[0].toStdString();
        cdlElement* element = top->findElem(name.c_str());
        ASSERT_NE(element, nullptr) << c.line;
        EXPECT_EQ(netNames(element), c.nets) << c.line;
        EXPECT_STREQ(element->m_masterName, c.master) << c.line;
        EXPECT_EQ(params(element), c.params) << c.line;
        EXPECT_EQ(element->m_type, c.type) << c.line;
        for (unsigned i = 0; i < element->connectionCount(); ++i) {
            // With a single line per element, the index within the line equals the index in the
            // connection list. The two differ once a name is repeated, as the test of repeated
            // names shows.
            EXPECT_EQ(element->lineIndex(i), int(i));
            EXPECT_EQ(element->connection(i)->m_element, element);
        }
    }
}

TEST_F(netunrollRead, ModelsAndGenericDevicesAreEnteredOnce)
{
    // Both M lines name nch, and both 1.5k and 2.5k fall back to the generic R, so each pair must
    // add one device and not two.
    auto netlist = read(".SUBCKT TOP a b\nM1 a b a b nch\nM2 b a b a nch\nR1 a b 1.5k\nR2 a b 2.5k\n"
                        "R3 a b poly\n.ENDS\n");
    cdlDevice* nch = netlist->m_devices->find("nch");
    ASSERT_NE(nch, nullptr);
    EXPECT_FALSE(nch->isSubCkt());
    EXPECT_STREQ(nch->ownedName(), "nch");
    ASSERT_NE(netlist->m_devices->find("R"), nullptr);
    EXPECT_STREQ(netlist->m_devices->find("R")->ownedName(), "");
    EXPECT_NE(netlist->m_devices->find("poly"), nullptr);
    EXPECT_EQ(netlist->m_devices->count(), 4u); // TOP, nch, R, poly
    cdlSubckt* top = subckt(*netlist, "TOP");
    EXPECT_EQ(top->findElem("M2")->m_master, nch) << "bound after reading";
}

// Every line here stops one step before it is complete: "R1 a b" has both nets but no value or
// model, and "X1 a b /" has nothing after the slash to be the master.
TEST_F(netunrollRead, ShortElementLinesAreSkippedWithAMessage)
{
    const char* lines[] = {"X1", "X1 a b /", "M1 d g s b", "R1 a b", "C1 a", "L1 a b", "D1 a b", "Q1 c b e"};
    for (const char* line : lines) {
        std::string printed;
        auto netlist = read(std::string(".SUBCKT TOP\n") + line + "\n.ENDS\n", &printed);
        cdlSubckt* top = subckt(*netlist, "TOP");
        EXPECT_EQ(top->m_elements.count(), 0u) << line;
        // The nets must be absent too, so a line that is skipped may not leave behind the nets it
        // named.
        EXPECT_EQ(top->m_nets.count(), 0u) << line;
        std::string name = cdlWords(QString::fromLatin1(line))[0].toStdString();
        EXPECT_NE(printed.find("Element " + name + " at line 2 has too few words, skipped\n"), std::string::npos)
            << printed;
    }
}

// V and J elements, .param, comments and blank lines add nothing, which leaves M1 as the one
// element. M1 also ties all four terminals to the same net, which is legal input.
TEST_F(netunrollRead, OtherLinesInsideADefinitionAreIgnored)
{
    auto netlist = read(".SUBCKT TOP a\n* comment\n.param x=1\nV1 a 0 1\nJ1 a b c\n\n   \nM1 a a a a n\n.ENDS\n");
    cdlSubckt* top = subckt(*netlist, "TOP");
    EXPECT_EQ(top->m_elements.count(), 1u);
    EXPECT_NE(top->findElem("M1"), nullptr);
}

TEST_F(netunrollRead, ContinuationLinesAndLineNumbers)
{
    std::string printed;
    auto netlist = read("* head\n.SUBCKT TOP a b\nX1 a b\n+ c d\nX2 a b\n+c\n+  INV\n.ENDS\n.subckt\n",
                        &printed);
    cdlSubckt* top = subckt(*netlist, "TOP");
    // The joined line reads "X1 a b c d", so the master is d from the continuation, and b, the
    // last word of the first physical line, stays a net.
    EXPECT_EQ(netNames(top->findElem("X1")), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_STREQ(top->findElem("X1")->m_masterName, "d");
    // "+c" has no space after the plus sign, so its text is glued to the last word and b becomes
    // bc. "+  INV" starts with a space and therefore adds a word of its own.
    EXPECT_EQ(netNames(top->findElem("X2")), (std::vector<std::string>{"a", "bc"}));
    EXPECT_STREQ(top->findElem("X2")->m_masterName, "INV");
    // ".subckt" alone is physical line 9.
    EXPECT_NE(printed.find("Empty .subckt ignored at line 9\n"), std::string::npos) << printed;
}

// Line numbers stop at the largest int instead of overflowing: an input
// of that many lines is only a few GB of newlines.
TEST_F(netunrollRead, LineNumbersStopAtTheLargestInt)
{
    io_NetUnroll netlist;
    // The counter is set before read(), which has to count on from the value it finds. Starting
    // two below the limit makes this four-line file reach it.
    netlist.m_lineNo = std::numeric_limits<int>::max() - 2;
    const std::string p = file("* one\n* two\n.subckt\n* four\n");
    ::testing::internal::CaptureStdout();
    netlist.read(p.c_str(), "TOP");
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(netlist.m_lineNo, std::numeric_limits<int>::max());
    // The message gives a number one below the final counter. That matches the test of split line
    // ends, where seven physical lines leave the counter at 8.
    EXPECT_NE(printed.find("Empty .subckt ignored at line " + std::to_string(std::numeric_limits<int>::max() - 1)),
              std::string::npos)
        << printed;
}

TEST_F(netunrollRead, CarriageReturnsBeforeNewlinesAreDropped)
{
    // The value of R1 comes only from the continuation line. Without the join, "R1 a b" would be
    // too short and the element would be skipped.
    auto netlist = read(".SUBCKT TOP a b\r\nR1 a b\r\n+ 1.5k\r\n.ENDS\r\n");
    cdlSubckt* top = subckt(*netlist, "TOP");
    ASSERT_NE(top, nullptr);
    EXPECT_STREQ(top->pinAt(1)->m_name, "b");
    EXPECT_EQ(params(top->findElem("R1")), (std::vector<std::string>{"R=1.5k"}));
}

// Lines are read in pieces of 1 KiB: lengths around one and two pieces, in
// the middle of the file and as its last line without a newline, come back whole.
TEST_F(netunrollRead, LongLinesAroundTheReadingPieceComeBackWhole)
{
    for (int length : {1021, 1022, 1023, 1024, 1025, 2046, 2047, 2048, 2049, 5000}) {
        for (bool last : {false, true}) {
            // "R1 a b 1.5k P=" and the newline make 15 bytes of the length.
            const std::string value = "P=" + std::string(size_t(length - 15), 'x');
            const std::string line = "R1 a b 1.5k " + value;
            // When the long line is last there is neither a newline nor an .ENDS, so the end of
            // input must finish both the line and the definition. Otherwise R2 follows, to show
            // that reading resumes exactly at the next line.
            auto netlist = read(".SUBCKT TOP a b\n" + line + (last ? "" : "\nR2 a b 2.5k\n.ENDS\n"));
            cdlSubckt* top = subckt(*netlist, "TOP");
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(params(top->findElem("R1")), (std::vector<std::string>{"R=1.5k", value})) << length;
            if (!last) {
                ASSERT_NE(top->findElem("R2"), nullptr) << length;
                EXPECT_EQ(params(top->findElem("R2")), (std::vector<std::string>{"R=2.5k"})) << length;
            }
        }
    }
}

// A CRLF line end split between two pieces of 1 KiB (the "\r" last in one, the
// "\n" first in the next) is dropped like any other: a continuation "+y"
// joins the last word with no separator, "+ z" adds a word, and no line is
// counted twice.
TEST_F(netunrollRead, CarriageReturnSplitAcrossReadingPiecesIsDropped)
{
    // Lengths before the "\r": the "\r" falls last in the first or the
    // second piece (1022, 2045), or next to that place.
    for (int length : {1021, 1022, 1023, 2044, 2045, 2046}) {
        // The fixed text "R1 a b 1.5k P=" is 14 characters long, so the line has exactly the
        // wanted length before its line end. For 1022, the "\r" is byte 1023 of the line, the last
        // one that fits in a 1 KiB buffer beside its terminating NUL.
        const std::string value = "P=" + std::string(size_t(length - 14), 'x');
        const std::string line = "R1 a b 1.5k " + value;
        ASSERT_EQ(line.size(), size_t(length));
        std::string printed;
        auto netlist = read(".SUBCKT TOP a b\r\n" + line + "\r\n+y\r\nR2 a b 2.5k\r\nR3" + line.substr(2) +
                            "\r\n+ z\r\n.ENDS\r\n");
        cdlSubckt* top = subckt(*netlist, "TOP");
        ASSERT_NE(top, nullptr);
        // The "y" must be part of the same word. A "\r" left in the text counts as white space
        // when words are split, so it would turn "y" into a separate parameter or word.
        EXPECT_EQ(params(top->findElem("R1")), (std::vector<std::string>{"R=1.5k", value + "y"})) << length;
        ASSERT_NE(top->findElem("R2"), nullptr) << length;
        EXPECT_EQ(params(top->findElem("R2")), (std::vector<std::string>{"R=2.5k"})) << length;
        ASSERT_NE(top->findElem("R3"), nullptr) << length;
        EXPECT_EQ(params(top->findElem("R3")), (std::vector<std::string>{"R=1.5k", value, "z"})) << length;
        EXPECT_EQ(netNames(top->findElem("R3")), (std::vector<std::string>{"a", "b"})) << length;
        // Seven physical lines leave the counter at 8, one past the last line. A line counted once
        // per piece would give a higher number for the long lines.
        EXPECT_EQ(netlist->m_lineNo, 8) << length;
    }
}

// Words are matched in any case, "microns" is accepted as well as "micron", and further words are
// ignored. Anything else, including no word at all, gives METER.
TEST_F(netunrollRead, ScaleDirective)
{
    struct Case {
        const char* line;
        const char* scale;
    };
    const Case cases[] = {{"*.SCALE MICRON", "MICRON"}, {"*.scale microns", "MICRON"}, {"*.SCALE cm", "METER"},
                          {"*.SCALE", "METER"},         {"*.Scale Micron x", "MICRON"}};
    for (const Case& c : cases) {
        auto netlist = read(std::string(c.line) + "\n");
        EXPECT_EQ(netlist->m_scale.toStdString(), c.scale) << c.line;
    }
    // A later directive replaces an earlier one, so METER here is the result of the second line
    // and not just the value used when nothing matches.
    auto back = read("*.SCALE MICRON\n*.SCALE metres\n");
    EXPECT_EQ(back->m_scale.toStdString(), "METER");
}

TEST_F(netunrollRead, GlobalNetsAreOneNetEverywhere)
{
    auto netlist = read(".GLOBAL VDD VSS\n*.global VSS gnd!\n.SUBCKT A x\nM1 x x VDD VSS n\n.ENDS\n"
                        ".SUBCKT B y\nR1 VDD y 1k\n.ENDS\n");
    // VSS is declared on both lines but counted once, which leaves VDD, VSS and gnd!. The plain
    // .GLOBAL form and the "*." form both add to the same list.
    EXPECT_EQ(netlist->m_globals->count(), 3u);
    cdlNet* vdd = netlist->m_globals->find("VDD");
    ASSERT_NE(vdd, nullptr);
    EXPECT_NE(netlist->m_globals->find("gnd!"), nullptr);
    cdlSubckt* a = subckt(*netlist, "A");
    cdlSubckt* b = subckt(*netlist, "B");
    EXPECT_EQ(a->findElem("M1")->connection(2)->m_net, vdd);
    EXPECT_EQ(b->findElem("R1")->connection(0)->m_net, vdd);
    EXPECT_EQ(a->findNet("VDD"), nullptr) << "no local twin";
    // A global net collects connections from all definitions in reading order: the third terminal
    // of M1 in A, then the first of R1 in B.
    EXPECT_EQ(vdd->connections(),
              (std::vector<cdlInstPin*>{a->findElem("M1")->connection(2), b->findElem("R1")->connection(0)}));
}

TEST_F(netunrollRead, SubcircuitPinsAndPinInfo)
{
    std::string printed;
    auto netlist = read(".SUBCKT INV A Y A VDD=1 Z\n*.PININFO A:I Y:O Z:B Q:I A:X Y\n"
                        "M1 Y A VSS VSS nch\n.ENDS\n",
                        &printed);
    cdlSubckt* inv = subckt(*netlist, "INV");
    // The second A is dropped as a repeat, and VDD=1 is a parameter that ends the pin list, so Z
    // after it is no pin. This is why the Z:B entry is reported as not found.
    ASSERT_EQ(inv->pinCount(), 2u);
    EXPECT_STREQ(inv->pinAt(0)->m_name, "A");
    EXPECT_STREQ(inv->pinAt(1)->m_name, "Y");
    EXPECT_EQ(inv->findPin("A")->m_direction, cdlDirInput) << "A:X changes nothing";
    EXPECT_EQ(inv->findPin("Y")->m_direction, cdlDirOutput);
    EXPECT_NE(printed.find("pin Z not found for subckt INV pininfo list\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("pin Q not found for subckt INV pininfo list\n"), std::string::npos) << printed;
    // Pins and their nets know each other; internal nets have no pin.
    cdlNet* y = inv->findNet("Y");
    EXPECT_EQ(inv->findPin("Y")->m_net, y);
    EXPECT_EQ(y->m_pin, inv->findPin("Y"));
    EXPECT_EQ(inv->findNet("VSS")->m_pin, nullptr);
}

// The end line is accepted in lower case and with a name after it. R9 stands between two
// definitions and must not be added to B, which has already been closed.
TEST_F(netunrollRead, DefinitionsEndAtTheirEndLine)
{
    auto netlist = read(".SUBCKT A p\n*.PININFO p:O\n.ENDS\n.SUBCKT B q\nR1 q x 1k\n.ends B\nR9 top level 1k\n"
                        ".SUBCKT C r\nR2 r y 1k\n");
    cdlSubckt* a = subckt(*netlist, "A");
    cdlSubckt* b = subckt(*netlist, "B");
    cdlSubckt* c = subckt(*netlist, "C");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->m_elements.count(), 0u);
    EXPECT_EQ(a->findPin("p")->m_direction, cdlDirOutput);
    EXPECT_EQ(b->m_elements.count(), 1u);
    EXPECT_EQ(b->findElem("R9"), nullptr) << "top-level element lines are ignored";
    EXPECT_NE(c->findElem("R2"), nullptr) << "the input's end closes the last definition";
}

TEST_F(netunrollRead, FirstDefinitionWinsAndTheSecondIsReported)
{
    std::string printed;
    auto netlist = read(".GLOBAL VDD\n.SUBCKT INV A Y\nM1 Y A VDD VDD p\n.ENDS\n"
                        ".SUBCKT INV A Y Z\nM1 Y A VDD VDD p\nM2 Z A VDD VDD p\n.ENDS\n",
                        &printed);
    cdlSubckt* inv = subckt(*netlist, "INV");
    EXPECT_EQ(inv->pinCount(), 2u);
    EXPECT_EQ(inv->m_elements.count(), 1u);
    EXPECT_NE(printed.find("Duplicate definition of INV at line 5 ignored, the first one is used\n"),
              std::string::npos)
        << printed;
    // The dropped copy's connections are gone from the global net.
    EXPECT_EQ(netlist->m_globals->find("VDD")->connections().size(), 2u);

    // Copies that use global nets, one of them as a pin, leave the first
    // definition's connections in their order and no pin of theirs.
    auto twice = read(".GLOBAL VDD VSS\n.SUBCKT INV A Y\nM1 Y A VDD VSS p\nM2 Y A VSS VDD p\n.ENDS\n"
                      ".SUBCKT INV A VDD\nM1 VDD A VDD VSS p\nM3 A A VSS VSS p\n.ENDS\n"
                      ".SUBCKT INV A Y\nR1 VDD Y 1k\n.ENDS\n");
    // Each global net is used once by M1 and once by M2, with the terminals swapped. The dropped
    // copies use both nets as well, and one lists VDD as a pin, so the connection order and the
    // empty m_pin show that nothing of theirs remains.
    cdlSubckt* first = subckt(*twice, "INV");
    for (const char* global : {"VDD", "VSS"}) {
        const cdlNet* net = twice->m_globals->find(global);
        const std::vector<cdlInstPin*> connections = net->connections();
        ASSERT_EQ(connections.size(), 2u) << global;
        EXPECT_EQ(connections[0]->m_element, first->findElem("M1")) << global;
        EXPECT_EQ(connections[1]->m_element, first->findElem("M2")) << global;
        EXPECT_EQ(net->m_pin, nullptr) << global;
    }
}

TEST_F(netunrollRead, RepeatedElementNameAppendsConnections)
{
    auto netlist = read(".SUBCKT TOP\nX1 a b INV\nX1 c INV W=1\n.ENDS\n");
    cdlSubckt* top = subckt(*netlist, "TOP");
    EXPECT_EQ(top->m_elements.count(), 1u);
    cdlElement* x1 = top->findElem("X1");
    // The second X1 line adds its net after the existing ones instead of starting a new element.
    // Its INV is again read as the master, not as a net.
    EXPECT_EQ(netNames(x1), (std::vector<std::string>{"a", "b", "c"}));
    // Connection 2 is net c, the first net on the second line, so its line index starts again at
    // 0.
    EXPECT_EQ(x1->lineIndex(2), 0);
    EXPECT_EQ(params(x1), (std::vector<std::string>{"W=1"}));
}

// Elements with equal parameter words or the same master may share their
// storage; a later line of one of them changes that element alone.
TEST_F(netunrollRead, RepeatedElementLineChangesOnlyItsOwnElement)
{
    const std::string shared = ".SUBCKT TOP\nR1 a b 1.5k W=1\nR2 c d 1.5k W=1\n"
                               "X1 a INV P=2\nX2 b INV P=2\n";
    auto before = read(shared + ".ENDS\n");
    // The expected words come from a separate reading without the repeated lines, so the test
    // compares R2 with its undisturbed state.
    const std::vector<std::string> resistor = params(subckt(*before, "TOP")->findElem("R2"));
    ASSERT_EQ(resistor.size(), 2u);

    auto netlist = read(shared + "R1 e f rmod L=2\nX1 c BUF Q=3\n.ENDS\n");
    cdlSubckt* top = subckt(*netlist, "TOP");
    std::vector<std::string> grown = resistor;
    grown.push_back("L=2");
    // A repeated R line adds its parameters to the earlier ones and replaces the master. For X
    // lines the parameters are replaced as well: P=2 gives way to Q=3 below.
    EXPECT_EQ(params(top->findElem("R1")), grown);
    EXPECT_EQ(params(top->findElem("R2")), resistor);
    EXPECT_STREQ(top->findElem("R1")->m_masterName, "rmod");
    EXPECT_STREQ(top->findElem("R2")->m_masterName, subckt(*before, "TOP")->findElem("R2")->m_masterName);
    EXPECT_EQ(params(top->findElem("X1")), (std::vector<std::string>{"Q=3"}));
    EXPECT_EQ(params(top->findElem("X2")), (std::vector<std::string>{"P=2"}));
    EXPECT_STREQ(top->findElem("X1")->m_masterName, "BUF");
    EXPECT_STREQ(top->findElem("X2")->m_masterName, "INV");
}

// Equal parameter lists are held once; lists that differ in a word or in
// their order stay apart.
TEST_F(netunrollRead, EqualParameterListsShareOneCopy)
{
    auto netlist = read(".SUBCKT TOP\nM1 d g s b nch W=1u L=2u\nM2 d g s b nch W=1u L=2u\n"
                        "M3 d g s b nch L=2u W=1u\nM4 d g s b nch W=1u\nR1 a b 1.5k W=1u L=2u\n.ENDS\n");
    cdlSubckt* top = subckt(*netlist, "TOP");
    const QStringList& m1 = top->findElem("M1")->params();
    // Compares addresses, not contents: params() returns a reference, and M1 and M2 must refer to
    // the very same list.
    EXPECT_EQ(&m1, &top->findElem("M2")->params());
    EXPECT_EQ(params(top->findElem("M3")), (std::vector<std::string>{"L=2u", "W=1u"}));
    EXPECT_EQ(params(top->findElem("M4")), (std::vector<std::string>{"W=1u"}));
    EXPECT_EQ(params(top->findElem("R1")), (std::vector<std::string>{"R=1.5k", "W=1u", "L=2u"}));
    EXPECT_NE(&m1, &top->findElem("M3")->params());
}

// A hostile netlist may repeat one element name on every line: each line
// appends its connections, and the list grows by steps, never copied whole at
// its exact new size for each line (which is quadratic in the lines).
TEST_F(netunrollRead, ElementRepeatedOnManyLinesGrowsItsConnectionsGeometrically)
{
    std::string text = ".SUBCKT TOP\n";
    for (int i = 0; i < 3000; ++i)
        text += "X1 n" + std::to_string(i) + " INV\n";
    auto netlist = read(text + ".ENDS\n");
    cdlElement* x1 = subckt(*netlist, "TOP")->findElem("X1");
    ASSERT_EQ(x1->connectionCount(), 3000u);
    for (unsigned k = 0; k < 3000; ++k) {
        ASSERT_STREQ(x1->connection(k)->m_net->m_name, ("n" + std::to_string(k)).c_str());
        ASSERT_EQ(x1->lineIndex(k), 0);
        // Each net must hold the very pointer that the element now lists. If growing the list
        // moved the pins without updating their nets, this comparison would fail.
        ASSERT_EQ(x1->connection(k)->m_net->connections(), std::vector<cdlInstPin*>{x1->connection(k)});
    }
}

TEST_F(netunrollRead, BindingReportsMissingMastersButNotGenericOnes)
{
    std::string printed;
    // INV is defined after TOP uses it, so masters can only be bound once the whole input has been
    // read. J has no definition either, but as a generic name it must cause no message.
    auto netlist = read(".SUBCKT TOP\nX1 a b NOPE\nX2 a b J\nX3 a INV\nR1 a b 1k\n.ENDS\n.SUBCKT INV A\n.ENDS\n",
                        &printed);
    EXPECT_NE(printed.find("Binding instances...\n"), std::string::npos);
    EXPECT_NE(printed.find("Can't find master NOPE for instance X1\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("instance X2"), std::string::npos) << printed;
    cdlSubckt* top = subckt(*netlist, "TOP");
    EXPECT_EQ(top->findElem("X1")->m_master, nullptr);
    EXPECT_EQ(top->findElem("X3")->m_master, netlist->m_devices->find("INV"));
    // rfind with start position 0 can match only at the beginning, so this requires the message to
    // be the first thing printed.
    EXPECT_EQ(printed.rfind("Reading hierarchical netlist from ", 0), 0u);
    EXPECT_NE(printed.find("Reading .subckt TOP\nReading .subckt INV\n"), std::string::npos) << printed;
}

TEST_F(netunrollRead, EmptyFileAndMissingFile)
{
    auto empty = read("");
    EXPECT_EQ(empty->m_devices->count(), 0u);

    io_NetUnroll netlist;
    try {
        netlist.read("/nonexistent/dir/in.cdl", "TOP");
        FAIL() << "no exception";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "File cannot be open for read: /nonexistent/dir/in.cdl\n");
        EXPECT_STREQ(e->file(), "netunroll");
        EXPECT_EQ(e->line(), 78u);
        // The exception is caught as a pointer, so the handler has to delete it.
        delete e;
    }
}

// Names pass through byte for byte: Latin-1 letters, UTF-8 sequences and
// bytes that are no text at all stay distinct nets, never folded into one.
TEST_F(netunrollRead, NamesKeepTheirBytes)
{
    const std::string latin1 = "n\xe9";     // né in Latin-1
    const std::string latin1b = "n\xe8";    // nè
    const std::string utf8 = "n\xc3\xa9";   // né in UTF-8
    const std::string stray = "n\xff\xfe";
    // INV receives its nets by position, so A is the Latin-1 name and Y the UTF-8 one. Inside it,
    // net 0 is neither a pin nor a global and gets the instance path in front, and W=W takes the
    // value given on the instance line.
    std::string flat = flatten(".SUBCKT TOP " + latin1 + "\nR1 " + latin1 + " " + latin1b + " 1k5\n" +
                               "R2 " + utf8 + " " + stray + " r=2\nX\xb5 " + latin1b + " " + utf8 + " INV W=\xb5\n" +
                               ".ENDS\n.SUBCKT INV A Y\nM1 Y A 0 0 nch W=W\n.ENDS\n");
    EXPECT_EQ(flat.rfind(".SUBCKT TOP " + latin1 + "\n*.PININFO  " + latin1 + ":B\n", 0), 0u) << flat;
    EXPECT_EQ(bodyLines(flat), (std::vector<std::string>{
                                   "M1/X\xb5  " + utf8 + " " + latin1b + " /X\xb5/0 /X\xb5/0 nch  W=\xb5",
                                   "R2  " + utf8 + " " + stray + "  R=2",
                                   "R1  " + latin1 + " " + latin1b + " 1k5 ",
                               }));
}

// A NUL byte would cut a name short: it is an error naming its line, also
// on a continuation line and inside a second definition of a name (which is
// freed on the way out, as the leak checker of the test build confirms).
TEST_F(netunrollRead, NulByteIsAnErrorNamingTheLine)
{
    using namespace std::string_literals;
    struct Case {
        // The text is a std::string built from literals with the s suffix, which keeps the length.
        // As a plain C string it would end at the first NUL, and the reader would never see the
        // byte under test.
        std::string text;
        const char* line;
    };
    const Case cases[] = {
        {".SUBCKT TOP a\nR1 a\0x b 1k\n.ENDS\n"s, "2"},
        {".SUBCKT TOP a\nR1 a\n+ b\0 1k\n.ENDS\n"s, "3"},
        {".GLOBAL G\n.SUBCKT A p\nR1 p G 1k\n.ENDS\n.SUBCKT A p\nR1 p G 1k W=1\nR2 p\0 G 1k\n.ENDS\n"s, "7"},
    };
    for (const Case& c : cases) {
        const std::string p = file(c.text);
        io_NetUnroll netlist;
        ::testing::internal::CaptureStdout();
        try {
            netlist.read(p.c_str(), "TOP");
            // ADD_FAILURE() lets the loop go on, unlike FAIL(), which would return at once. The
            // output capture begun above must still be ended before the next round starts another.
            ADD_FAILURE() << "no exception";
        } catch (kivException* e) {
            EXPECT_EQ(std::string(e->message()), "Line " + std::string(c.line) + " of " + p + " holds a NUL byte\n");
            delete e;
        }
        ::testing::internal::GetCapturedStdout();
    }
}

TEST(cdlWords, SplitsAtRunsOfWhiteSpace)
{
    const struct {
        const char* line;
        QStringList words;
    } cases[] = {
        {" \ta  b\t\tc \f", {"a", "b", "c"}},
        {"   ", {}},
        {"", {}},
        {"x", {"x"}},
        {"R1\va\rb\nc=1 ", {"R1", "a", "b", "c=1"}},
    };
    // The list begins with an unrelated word, so a function that only appended would be noticed
    // even in the first case.
    QList<QStringView> views{QStringView(u"stale")};
    for (const auto& c : cases) {
        // The views point into this string instead of owning text, so it must stay alive and
        // unchanged until they have been copied into viewed.
        const QString line = QString::fromLatin1(c.line);
        EXPECT_EQ(cdlWords(line), c.words) << c.line;
        // The views replace what the list held and name the same words.
        cdlWordViews(line, views);
        QStringList viewed;
        for (QStringView v : views)
            viewed.append(v.toString());
        EXPECT_EQ(viewed, c.words) << c.line;
    }
}

} // namespace
