/*
 * Feeds short netlist texts to the reader, flattens them and compares the result character for
 * character, so spacing, trailing blanks and element order are part of what is tested. Tests of
 * normal output go through the fixture's flatten, which reads one temporary file and writes
 * another, and then look at the whole text, the header or the lines that bodyLines keeps. Tests of
 * failures and of the hierarchy dump call read and drive the netlist object themselves, because
 * they need its exceptions, its printed output or the file it leaves behind.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kiv_exception.h"
#include "netunroll_testing.h"
#include "test_Name.h"

namespace {

using netunrollWrite = netlistFiles;

// TOP uses INV before INV is defined, so tests with this text also cover a forward reference. The
// .GLOBAL line comes first so that VSS is already global when INV's body is read.
const char* const s_invTop = ".GLOBAL VSS\n"
                             ".SUBCKT TOP a b\nX1 a b INV WN=1u\nR1 a b 1.5k\n.ENDS\n"
                             ".SUBCKT INV A Y\nM1 Y A VSS VSS nch W=WN\n.ENDS\n";

// INV's pins A and Y are bound to a and b by position, so M1's nets Y A become b a, and W=WN takes
// the 1u given on X1. The input has no scale line, and the header then says METER.
TEST_F(netunrollWrite, WholeFileOfASmallHierarchy)
{
    std::string printed;
    std::string flat = flatten(s_invTop, "TOP", "/", &printed);
    EXPECT_EQ(flat, ".SUBCKT TOP a b\n"
                    "*.PININFO  b:B a:B\n"
                    "*\n"
                    "*.SCALE METER\n"
                    ".GLOBAL VSS\n"
                    "\n"
                    "*\n"
                    "R1  a b  R=1.5k\n"
                    "M1/X1  b a VSS VSS nch  W=1u\n"
                    ".ENDS\n");
    EXPECT_NE(printed.find("Writing flat netlist to "), std::string::npos);
    EXPECT_NE(printed.find("Finished writing netlist.\n"), std::string::npos);
}

// An element's flat name is its own name followed by the instances from the outermost inwards, as
// in M1/X2/X1. A local net instead starts with the delimiter and ends with its own name, as in
// /X2/sig.
TEST_F(netunrollWrite, InstancePathsAndNetReferences)
{
    // sig is internal to MID; p is a pin of LEAF that X1 leaves unconnected;
    // q passes through two levels of pins to the top net t.
    const std::string netlist = ".SUBCKT TOP t\nX2 t MID\n.ENDS\n"
                                ".SUBCKT MID m\nX1 sig m LEAF\nR1 sig m 2.5\n.ENDS\n"
                                ".SUBCKT LEAF s q p\nM1 s q p s n\n.ENDS\n";
    // The delimiter is a string and not a single character, which the "::" case checks. M1 has no
    // parameters, so its line ends with the blank after the master name.
    struct Case {
        const char* delim;
        std::vector<std::string> body;
    };
    const Case cases[] = {
        {"/", {"R1/X2  /X2/sig t  R=2.5", "M1/X2/X1  /X2/sig t /X2/X1/p /X2/sig n "}},
        {".", {"R1.X2  .X2.sig t  R=2.5", "M1.X2.X1  .X2.sig t .X2.X1.p .X2.sig n "}},
        {"::", {"R1::X2  ::X2::sig t  R=2.5", "M1::X2::X1  ::X2::sig t ::X2::X1::p ::X2::sig n "}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bodyLines(flatten(netlist, "TOP", c.delim)), c.body) << c.delim;
}

TEST_F(netunrollWrite, GlobalNetsStayBareAtEveryLevel)
{
    // VDD reaches LEAF's pin p through an instance inside MID: the flat net
    // is the one global VDD, not a copy local to X2.
    const std::string netlist = ".GLOBAL VDD\n.SUBCKT TOP\nX2 MID\n.ENDS\n"
                                ".SUBCKT MID\nX1 VDD LEAF\n.ENDS\n"
                                ".SUBCKT LEAF p\nR1 p VDD 1.5\n.ENDS\n";
    EXPECT_EQ(bodyLines(flatten(netlist)), (std::vector<std::string>{"R1/X2/X1  VDD VDD  R=1.5"}));

    // Nets read before .GLOBAL named them are local nets, written bare by
    // their name all the same: inside a leaf, and reached through a pin.
    const std::string late = ".SUBCKT LEAF p q\nR1 p VSS 1.5\nR2 q n 2.5\n.ENDS\n"
                             ".SUBCKT MID\nX1 VDD m LEAF\n.ENDS\n.GLOBAL VDD VSS\n"
                             ".SUBCKT TOP\nX2 MID\n.ENDS\n";
    // R2 shows the contrast within the same leaf: m and n are not named by .GLOBAL, so they get
    // the paths /X2/m and /X2/X1/n while VDD and VSS stay bare.
    EXPECT_EQ(bodyLines(flatten(late)),
              (std::vector<std::string>{"R2/X2/X1  /X2/m /X2/X1/n  R=2.5", "R1/X2/X1  VDD VSS  R=1.5"}));
}

TEST_F(netunrollWrite, MasterNamesAndParameters)
{
    struct Case {
        const char* element; // inside LEAF, instantiated as X1 with WN=1u WP=2u flag
        const char* line;
    };
    // A value passed by the instance is used once per line: with WN=1u, w=WN becomes w=1u but the
    // later l=WN stays as it is. The bare word flag carries no value, so it replaces nothing. In
    // w=WN=3 the part after the second equals sign does not reach the output.
    const Case cases[] = {
        {"D1 a b 1.5p", "D1/X1  a b D  area=1.5p"},
        {"D1 a b dio", "D1/X1  a b dio "},
        {"R1 a b rpoly l=2u", "R1/X1  a b rpoly  l=2u"},
        {"C1 a b 3.5f", "C1/X1  a b  C=3.5f"},
        {"L1 a b 0.5n", "L1/X1  a b  L=0.5n"},
        {"Q1 a b a npn", "Q1/X1  a b a npn "},
        {"M1 a b a b n w=WN l=WN", "M1/X1  a b a b n  w=1u l=WN"},
        {"M1 a b a b n w=WP flag x=flag", "M1/X1  a b a b n  w=2u flag x=flag"},
        {"M1 a b a b n w=WN=3", "M1/X1  a b a b n  w=1u"},
    };
    for (const Case& c : cases) {
        std::string netlist = std::string(".SUBCKT TOP\nX1 a b LEAF WN=1u WP=2u flag\n.ENDS\n.SUBCKT LEAF a b\n") +
                              c.element + "\n.ENDS\n";
        EXPECT_EQ(bodyLines(flatten(netlist)), (std::vector<std::string>{c.line})) << c.element;
    }
    // Values come from the innermost enclosing instance only.
    std::string twoLevels = ".SUBCKT TOP\nX2 MID W=5\n.ENDS\n.SUBCKT MID\nX1 LEAF V=W\n.ENDS\n"
                            ".SUBCKT LEAF\nM1 a b a b n w=V z=W\n.ENDS\n";
    // V is looked up on X1 and gives the text W, which is not looked up again on X2, so the result
    // is w=W and not w=5. The element's own z=W also stays, because X1 passes no W.
    EXPECT_EQ(bodyLines(flatten(twoLevels)), (std::vector<std::string>{"M1/X2/X1  /X2/X1/a /X2/X1/b /X2/X1/a "
                                                                       "/X2/X1/b n  w=W z=W"}));
    // A top-level element has no enclosing instance: nothing is replaced.
    EXPECT_EQ(bodyLines(flatten(".SUBCKT TOP\nM1 a b a b n w=WN\n.ENDS\n")),
              (std::vector<std::string>{"M1  a b a b n  w=WN"}));
}

// Equal parameter lists are held once: a value passed down into one leaf
// line changes that line alone, not the other instance's, not the leaf's
// neighbour with the same list, not a top-level element with it.
TEST_F(netunrollWrite, PassedValuesChangeOnlyTheLineWritten)
{
    const std::string netlist = ".SUBCKT TOP\nX1 LEAF WN=1u\nX2 LEAF WN=2u\nM9 a b a b n w=WN\n.ENDS\n"
                                ".SUBCKT LEAF\nM1 a b a b n w=WN\nM2 a b a b n w=WN\n.ENDS\n";
    // Top-level devices come before the contents of instances, and here X2 is expanded before X1
    // and M2 before M1. The unchanged WN on M9 and the separate 2u and 1u show that no replacement
    // leaks from one line into another.
    EXPECT_EQ(bodyLines(flatten(netlist)), (std::vector<std::string>{
                                               "M9  a b a b n  w=WN",
                                               "M2/X2  /X2/a /X2/b /X2/a /X2/b n  w=2u",
                                               "M1/X2  /X2/a /X2/b /X2/a /X2/b n  w=2u",
                                               "M2/X1  /X1/a /X1/b /X1/a /X1/b n  w=1u",
                                               "M1/X1  /X1/a /X1/b /X1/a /X1/b n  w=1u",
                                           }));
}

TEST_F(netunrollWrite, HeaderWrapping)
{
    const std::string p = "abcdefghijklmnopqrs"; // 19 characters
    // Pins end at columns 28, 48, 68, 88: the fourth passes 75.
    std::string four = ".SUBCKT TOP " + p + "1 " + p + "2 " + p + "3 " + p + "4\n.ENDS\n";
    std::string flat = flatten(four);
    // The break is written after the pin that passes the limit, without checking whether more
    // follow, so four pins leave a lone "+" line. The PININFO entries are longer because of ":B"
    // and already break after three. They also run in the opposite order to the pins.
    EXPECT_EQ(flat.substr(0, flat.find("*\n")), ".SUBCKT TOP " + p + "1 " + p + "2 " + p + "3 " + p + "4\n+\n" +
                                                    "*.PININFO  " + p + "4:B " + p + "3:B " + p + "2:B\n" +
                                                    "*.PININFO  " + p + "1:B\n");
    std::string five = ".SUBCKT TOP " + p + "1 " + p + "2 " + p + "3 " + p + "4 " + p + "5\n.ENDS\n";
    flat = flatten(five);
    // With a fifth pin the same break is followed by a name, so the continuation line is no longer
    // empty.
    EXPECT_EQ(flat.substr(0, flat.find("*.PININFO")),
              ".SUBCKT TOP " + p + "1 " + p + "2 " + p + "3 " + p + "4\n+ " + p + "5\n");
}

TEST_F(netunrollWrite, HeaderWithoutPinsOrGlobals)
{
    // Without pins the PININFO line is still written, with one trailing blank. Without globals the
    // .GLOBAL line is dropped but the empty line after it remains. The scale is taken over from
    // the input.
    EXPECT_EQ(flatten("*.SCALE MICRON\n.SUBCKT TOP\n.ENDS\n"), ".SUBCKT TOP\n*.PININFO \n*\n*.SCALE MICRON\n\n*\n.ENDS\n");
}

TEST_F(netunrollWrite, ElementOrderFollowsTheTableWalk)
{
    std::string netlist = ".SUBCKT TOP a b\n";
    for (int i = 1; i <= 12; ++i)
        netlist += testName("R", i) + " a b 1.5\n";
    netlist += ".ENDS\n";
    std::vector<std::string> names;
    for (const std::string& line : bodyLines(flatten(netlist)))
        names.push_back(line.substr(0, line.find(' ')));
    // R12 is read last but written first, so the output follows neither the input nor the
    // alphabet. A change in how elements are stored or walked shows up here.
    EXPECT_EQ(names, (std::vector<std::string>{"R12", "R1", "R2", "R3", "R4", "R5", "R6", "R7", "R8", "R9", "R10",
                                               "R11"}));
}

TEST_F(netunrollWrite, UnboundElementsAreLeftOut)
{
    std::string printed;
    std::vector<std::string> body =
        bodyLines(flatten(".SUBCKT TOP\nX1 a NOPE\nX2 a b J\nR1 a b 1.5\n.ENDS\n", "TOP", "/", &printed));
    // NOPE and J are not defined in the input, so X1 and X2 have no contents to expand. The write
    // still succeeds: for a false result flatten would return a text from which bodyLines yields
    // no lines.
    EXPECT_EQ(body, (std::vector<std::string>{"R1  a b  R=1.5"}));
}

TEST_F(netunrollWrite, TopCellThatIsNoSubcircuitWritesNothing)
{
    struct Case {
        const char* top;
        const char* message;
    };
    // nch is known only as the model of M1, so it is found but refused as a device. The lower-case
    // top is not found, which makes the lookup case-sensitive.
    const Case cases[] = {{"NOPE", "Can't find top cell NOPE in netlist!\n"},
                          {"nch", "Top cell nch is a device, not a subcircuit!\n"},
                          {"top", "Can't find top cell top in netlist!\n"}};
    for (const Case& c : cases) {
        std::string printed;
        // Each case takes a new name, so a file left by an earlier case cannot satisfy the checks
        // below.
        std::string out = path();
        auto netlist = read(".SUBCKT TOP\nM1 a b a b nch\n.ENDS\n");
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(netlist->write(out.c_str(), c.top, "/"));
        // The netlist is destroyed while output is still captured, so anything printed during
        // destruction would be compared too.
        netlist.reset();
        printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.message);
        EXPECT_EQ(contents(out), "") << "the output file exists and is empty";
        // contents also returns an empty string for a missing file, so existence needs its own
        // check.
        EXPECT_TRUE(std::filesystem::exists(out));
    }
}

TEST_F(netunrollWrite, FailuresAreThrown)
{
    auto netlist = read(s_invTop);
    try {
        netlist->write("/nonexistent/dir/out.cdl", "TOP", "/");
        // The exception is thrown as a pointer, so the handler has to catch a pointer and delete
        // it.
        FAIL() << "no exception";
    } catch (kivException* e) {
        EXPECT_STREQ(e->message(), "File cannot be open for write: /nonexistent/dir/out.cdl\n");
        EXPECT_STREQ(e->file(), "netunroll");
        EXPECT_EQ(e->line(), 161u);
        delete e;
    }

    // A hierarchy that contains itself is reported instead of recursing
    // without end, when writing and when dumping.
    auto cyclic = read(".SUBCKT TOP\nX1 A\n.ENDS\n.SUBCKT A\nR1 a b 1.5\nX2 B\n.ENDS\n.SUBCKT B\nX3 A\n.ENDS\n");
    // The path runs from X1 into A, through X2 into B, and X3 would enter A again. The message
    // names the repeated cell and the instance that closes the loop, and it is the same for both
    // operations.
    std::string out = path();
    for (bool dump : {false, true}) {
        ::testing::internal::CaptureStdout();
        try {
            if (dump)
                cyclic->printHierachy("TOP");
            else
                cyclic->write(out.c_str(), "TOP", "/");
            // Unlike FAIL, this does not leave the function, so the capture is still ended and the
            // other operation still runs.
            ADD_FAILURE() << "no exception";
        } catch (kivException* e) {
            EXPECT_STREQ(e->message(), "Subcircuit A contains itself through instance X3\n");
            delete e;
        }
        ::testing::internal::GetCapturedStdout();
    }
}

TEST_F(netunrollWrite, VerboseDump)
{
    auto netlist = read(s_invTop);
    ::testing::internal::CaptureStdout();
    netlist->printHierachy("TOP");
    netlist->printHierachy("NONE");
    // Each element's record is followed directly by its master, so INV's whole contents appear
    // inside TOP's element list. Parameters are shown as read: M1 keeps W=WN although X1 passes
    // 1u. The global VSS appears on M1's pins but not among INV's nets. An unknown top cell prints
    // a message and throws nothing.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Pins (in order): a b\n\n"
              "Nets:\n b a\n\n"
              "Elements:\n"
              "Element R1\nType 0\nDevice name R\n"
              "Inst Pins: \n\tElement name: R1 Net Name: a Index: 0\n\tElement name: R1 Net Name: b Index: 1\n"
              "Properties: R=1.5k\n\n"
              "*** Device R\n"
              "Element X1\nType 7\nDevice name INV\n"
              "Inst Pins: \n\tElement name: X1 Net Name: a Index: 0\n\tElement name: X1 Net Name: b Index: 1\n"
              "Properties: WN=1u\n\n"
              "*** Cell INV\n"
              "Pins (in order): A Y\n\n"
              "Nets:\n A Y\n\n"
              "Elements:\n"
              "Element M1\nType 4\nDevice name nch\n"
              "Inst Pins: \n\tElement name: M1 Net Name: Y Index: 0\n\tElement name: M1 Net Name: A Index: 1\n"
              "\tElement name: M1 Net Name: VSS Index: 2\n\tElement name: M1 Net Name: VSS Index: 3\n"
              "Properties: W=WN\n\n"
              "*** Device nch\n"
              "Can't find top cell NONE in netlist!\n");
}

} // namespace
