/*
 * Runs the built netunroll program in a process of its own and checks what its user sees: the exit
 * status, the two output streams and the flat file. The tests write a netlist through the fixture,
 * hand its path to run() and compare the captured text, mostly word for word. The last test keeps
 * its hierarchy as data: cdlText() prints it for the program, while flattenIndependently()
 * flattens the same data without the program. The two results are then compared by which device
 * terminals share a net, so the names given to inner nets need not agree.
 */
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QString>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "netunroll_testing.h"
#include "test_Name.h"

// The program itself, run as a separate process.

namespace {

// The status stays -1 unless the process ended by a normal exit, which can only give 0 to 255, so
// no test can take an abnormal end for an exit code.
struct runResult {
    int status = -1;
    std::string out;
    std::string err;
};

class netunrollProgram : public netlistFiles {
protected:
    // Each argument is wrapped in single quotes, so blanks and shell characters reach the program
    // unchanged, and an empty argument would still count as one. An argument must not hold a
    // single quote itself, as that would end the quoting.
    runResult run(const std::vector<std::string>& args)
    {
        std::string outPath = path(".out");
        std::string errPath = path(".err");
        std::string command = "'" TORVO_BINARY_DIR "/bin/netunroll'";
        for (const std::string& arg : args)
            command += " '" + arg + "'";
        // The streams go to separate files so that a test can require standard error to be empty
        // while it compares standard output exactly.
        command += " >'" + outPath + "' 2>'" + errPath + "'";
        int raw = std::system(command.c_str());
        runResult r;
        // WEXITSTATUS keeps only the low eight bits, so a program that returns -1 shows up here as
        // 255.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = contents(outPath);
        r.err = contents(errPath);
        return r;
    }
};

// Error runs print this after their message, and the help text begins with it.
const char* const s_usage =
    "Usage: netunroll -v -h -delim <delim> -topcell <name> [-infile] <infile> [-outfile] <outfile>\n";

// TOP uses INV before INV is defined, so instances can only be bound once the whole file is read.
// X1 connects A to a and Y to b, so the nets "Y A VSS VSS" of M1 become "b a VSS VSS", and W=WN
// takes 1u from the instance. VSS keeps its name because it is global.
const char* const s_netlist = ".GLOBAL VSS\n"
                              ".SUBCKT TOP a b\nX1 a b INV WN=1u\n.ENDS\n"
                              ".SUBCKT INV A Y\nM1 Y A VSS VSS nch W=WN\n.ENDS\n";

TEST_F(netunrollProgram, EquivalentCommandLines)
{
    std::string in = file(s_netlist);
    std::string out = path();
    // Bare names fill whichever of input and output is still open, input first: in the third form
    // -outfile has already set the output, so the bare name after it is the input. One dash or two
    // mean the same, and of two -topcell options the later one counts.
    const std::vector<std::vector<std::string>> forms = {
        {in, out, "-topcell", "TOP"},
        {"-infile", in, "-outfile", out, "-topcell", "TOP"},
        {"-outfile", out, in, "-topcell", "TOP"},
        {"--infile", in, "--outfile", out, "--topcell", "TOP"},
        {"-topcell", "INV", in, "-topcell", "TOP", out},
    };
    for (const auto& args : forms) {
        // Without this, a form that writes nothing would pass on the file left by the form before
        // it.
        std::filesystem::remove(out);
        runResult r = run(args);
        EXPECT_EQ(r.status, 0) << args[0];
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "Reading hierarchical netlist from " + in +
                             "\nReading .subckt TOP\nReading .subckt INV\nBinding instances...\n"
                             "Writing flat netlist to " +
                             out + "\nFinished writing netlist.\n");
        EXPECT_EQ(bodyLines(contents(out)), (std::vector<std::string>{"M1/X1  b a VSS VSS nch  W=1u"}));
    }
}

TEST_F(netunrollProgram, CommandLineErrorsStopWithTheUsageLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The files named here are never created, and the output must consist of the message and usage
    // alone, so the command line is judged before any file is read. In the fifth case -infile
    // takes a.cdl and b.cdl becomes the output, which leaves c.cdl over. A lone dash counts as an
    // unknown option, not as a file name, and option names are case-sensitive.
    const Case cases[] = {
        {{}, "no input file given (use -infile <infile> or a bare file name)!\n"},
        {{"-topcell", "T", "-outfile", "o.cdl"}, "no input file given (use -infile <infile> or a bare file name)!\n"},
        {{"a.cdl"}, "no output file given (use -outfile <outfile> or a second bare file name)!\n"},
        {{"a.cdl", "b.cdl"}, "no top cell given (use -topcell <name>)!\n"},
        {{"-infile", "a.cdl", "b.cdl", "c.cdl", "-topcell", "T"}, "unexpected argument c.cdl!\n"},
        {{"-x", "-h"}, "unknown option -x!\n"},
        {{"-", "a.cdl"}, "unknown option -!\n"},
        {{"-Topcell", "T"}, "unknown option -Topcell!\n"},
        {{"a.cdl", "b.cdl", "-topcell"}, "option -topcell needs a value!\n"},
        {{"--delim"}, "option --delim needs a value!\n"},
    };
    for (const Case& c : cases) {
        runResult r = run(c.args);
        EXPECT_EQ(r.status, 255) << c.message;
        EXPECT_EQ(r.out, c.message + s_usage);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(netunrollProgram, HelpEndsTheScanAtOnce)
{
    const std::string help = std::string(s_usage) +
                             "-v : Print debugging info\n-h : Print help\n"
                             "-delim <c>: Hierarchy delimiter character (defaults to '/')\n"
                             "-topcell <name> : Top cell name\n";
    // What follows -h is not looked at, so -x raises no error. In the second run the missing
    // output file and top cell are not reported either, because those checks would come after the
    // scan.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h", "-x"}, {"a.cdl", "-help"}}) {
        runResult r = run(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, help);
    }
}

TEST_F(netunrollProgram, VerboseBannerAndDelimiterValues)
{
    std::string in = file(s_netlist);
    std::string out = path();
    runResult r = run({"-v", "-v", in, out, "-topcell", "TOP"});
    EXPECT_EQ(r.status, 0);
    // The build date and time differ from build to build, so only their shape is matched; a day
    // below 10 is padded with a blank. The {2} asks for one banner line for each -v given.
    static const QRegularExpression banner(
        QStringLiteral("^(netunroll compiled on [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}\n){2}"
                       "Reading hierarchical"));
    EXPECT_TRUE(banner.match(QString::fromStdString(r.out)).hasMatch()) << r.out;
    EXPECT_NE(r.out.find("Binding instances...\nPins (in order): a b\n"), std::string::npos) << "the dump follows";

    // A value is the next argument whatever it holds; the delimiter is used whole.
    r = run({"-delim", "-v", in, out, "-topcell", "TOP"});
    EXPECT_EQ(r.status, 0);
    // No banner shows that -v was taken as the delimiter and not as the verbose option.
    EXPECT_EQ(r.out.find("compiled"), std::string::npos);
    EXPECT_EQ(bodyLines(contents(out)), (std::vector<std::string>{"M1-vX1  b a VSS VSS nch  W=1u"}));
    r = run({"--delim", "::", "--verbose", in, out, "-topcell", "TOP"});
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // output begins with the banner.
    EXPECT_EQ(r.out.rfind("netunroll compiled on ", 0), 0u);
    EXPECT_EQ(bodyLines(contents(out)), (std::vector<std::string>{"M1::X1  b a VSS VSS nch  W=1u"}));
}

TEST_F(netunrollProgram, FailuresGiveStatus255)
{
    std::string in = file(s_netlist);
    std::string out = path();

    runResult r = run({in, out, "-topcell", "NOPE"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Can't find top cell NOPE in netlist!\n"), std::string::npos);
    // A missing top cell leaves an empty output file behind, unlike the cyclic netlist further
    // down, whose output file must be gone.
    EXPECT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(contents(out), "");

    r = run({in, "/nonexistent/dir/out.cdl", "-topcell", "TOP"});
    EXPECT_EQ(r.status, 255);
    // The bracketed file name and line number are part of the expected text, here and in the read
    // error below, so the test fails if the program prints other numbers.
    EXPECT_NE(r.out.find("File cannot be open for write: /nonexistent/dir/out.cdl\n [file netunroll line 161]\n"),
              std::string::npos)
        << r.out;

    r = run({"/nonexistent/dir/in.cdl", out, "-topcell", "TOP"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "File cannot be open for read: /nonexistent/dir/in.cdl\n [file netunroll line 78]\n");

    // A failure in the middle of writing leaves no partial file behind that
    // could pass for a flat netlist.
    std::string cyclic = file(".SUBCKT TOP p\nX1 A\n.ENDS\n.SUBCKT A\nX2 A\n.ENDS\n");
    // X1 in TOP leads to A, and X2 inside A leads to A again, so X2 is the instance that closes
    // the loop and is named. The output file still exists from the first run of this test, so its
    // absence afterwards means that it was removed.
    r = run({cyclic, out, "-topcell", "TOP"});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Subcircuit A contains itself through instance X2\n"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(r.err, "");
    // Through a symbolic link the file it leads to is left empty.
    std::string target = file("old contents");
    std::string link = path();
    std::filesystem::create_symlink(target, link);
    r = run({cyclic, link, "-topcell", "TOP"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(contents(target), "");

    // A full disk is a failure that names the file, never "Finished".
    r = run({in, "/dev/full", "-topcell", "TOP"});
    // On Linux /dev/full opens like any file and fails every write for lack of space, so the error
    // can only be noticed while writing or flushing. The system's reason after the colon is left
    // out of the comparison.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("Cannot write the flat netlist to /dev/full: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Finished"), std::string::npos) << r.out;
    EXPECT_TRUE(std::filesystem::exists("/dev/full")) << "a device named as output is never removed";
}

// A flat netlist sent to standard output sits between the messages that
// announce and finish it.
TEST_F(netunrollProgram, OutputToStandardOutputKeepsItsOrder)
{
    std::string in = file(s_netlist);
    std::string out = path();
    // This run to an ordinary file supplies the flat text expected between the messages below.
    ASSERT_EQ(run({in, out, "-topcell", "TOP"}).status, 0);
    // Through a pipe, as a user would send it on.
    std::string piped = path(".out");
    // The status checked is that of cat, the last command of the pipe; how netunroll itself did is
    // judged by the text that arrived.
    ASSERT_EQ(std::system(("'" TORVO_BINARY_DIR "/bin/netunroll' '" + in + "' /dev/stdout -topcell TOP | cat > '" +
                           piped + "'")
                              .c_str()),
              0);
    // One exact comparison covers the order as well: a message still held in a buffer when the
    // netlist goes out would land in the wrong place and fail here.
    EXPECT_EQ(contents(piped), "Reading hierarchical netlist from " + in +
                         "\nReading .subckt TOP\nReading .subckt INV\nBinding instances...\n"
                         "Writing flat netlist to /dev/stdout\n" +
                         contents(out) + "Finished writing netlist.\n");
}

// The output must never overwrite the input, however it is spelled: the
// hierarchical netlist stays as it was, with a good or a mistyped top cell.
TEST_F(netunrollProgram, OutputThatIsTheInputIsRefused)
{
    std::string in = file(s_netlist);
    std::filesystem::path p(in);
    std::string link = path();
    std::filesystem::create_hard_link(in, link);
    std::string symlink = path();
    std::filesystem::create_symlink(in, symlink);
    // Comparing the names as text would catch only the first spelling. Resolving dots and symbolic
    // links catches the second and fourth, but a hard link is a full name of its own, so the files
    // themselves have to be compared.
    const std::vector<std::string> spellings = {
        in, (p.parent_path() / "." / p.filename()).string(), link, symlink};
    for (const std::string& out : spellings) {
        // T0P, with a zero, does not exist in the netlist. As a missing top cell otherwise leaves
        // an empty output file, the refusal has to come before the output is opened, or the input
        // would be emptied.
        for (const char* top : {"TOP", "T0P"}) {
            SCOPED_TRACE(out + " " + top);
            runResult r = run({in, out, "-topcell", top});
            EXPECT_EQ(r.status, 255);
            EXPECT_NE(r.out.find("Output file " + out + " is the input netlist " + in + ", nothing written\n"),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(contents(in), s_netlist);
        }
    }
}

// A chain of 60,000 subcircuits is deep but acyclic: written and dumped
// without the call stack growing with the depth.
TEST_F(netunrollProgram, DeepHierarchyIsWrittenAndDumped)
{
    const int depth = 60000;
    std::string text = ".SUBCKT TOP a\nX0 a C0\n.ENDS\n";
    for (int i = 0; i < depth; ++i) {
        // Cell C0 holds X1 of C1, C1 holds X2 of C2, and so on; the last cell, C59999, holds only
        // the resistor R1. With X0 in TOP that makes 60,000 instances on the path to a single
        // device.
        std::string next = i + 1 < depth ? testName("X", i + 1) + " p C" + std::to_string(i + 1) : "R1 p q 1.5";
        text += ".SUBCKT C" + std::to_string(i) + " p\n" + next + "\n.ENDS\n";
    }
    std::string in = file(text);
    std::string out = path();
    runResult r = run({"-v", in, out, "-topcell", "TOP"});
    // The verbose dump of so many cells is huge, so a failure shows only its last 2000 characters.
    ASSERT_EQ(r.status, 0) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    EXPECT_NE(r.out.find("*** Cell C59999\n"), std::string::npos);
    std::vector<std::string> body = bodyLines(contents(out));
    ASSERT_EQ(body.size(), 1u);
    // R1 and its instance path from the top down; its pin net passes up every
    // level to the top's a, its other net lies at the bottom.
    std::string instances;
    for (int i = 0; i < depth; ++i)
        instances += "/X" + std::to_string(i);
    EXPECT_EQ(body[0], "R1" + instances + "  a " + instances + "/q  R=1.5");
}

// ---- End to end: a hierarchical netlist of our own against an independent
// ---- flattening of the same hierarchy.

struct element {
    // For an instance the nets follow the pin order of the master cell; for a leaf device they
    // follow its terminals.
    std::string name;
    std::vector<std::string> nets;
    std::string master; // a cell name, or for leaves the model or value word
    std::string params;
};

struct cell {
    std::string name;
    std::vector<std::string> pins;
    std::vector<element> elements;
};

// Must name the same nets as the .GLOBAL line that cdlText() writes, or the two flattenings would
// disagree about which nets are shared by all cells.
const std::set<std::string> s_globals = {"VDD", "VSS"};

// The cells cover every leaf kind the comparison knows (M, Q, R, C and D), values and models as
// the word after the nets, parameters handed down from instances, and globals used both directly
// and through pins.
std::vector<cell> adderDesign()
{
    std::vector<cell> cells;
    cells.push_back({"INV",
                     {"A", "Y"},
                     {{"MP", {"Y", "A", "VDD", "VDD"}, "pch", "W=WP L=0.1u"},
                      {"MN", {"Y", "A", "VSS", "VSS"}, "nch", "W=WN L=0.1u"}}});
    cells.push_back({"NAND2",
                     {"A", "B", "Y"},
                     {{"MP1", {"Y", "A", "VDD", "VDD"}, "pch", "W=WP"},
                      {"MP2", {"Y", "B", "VDD", "VDD"}, "pch", "W=WP"},
                      {"MN1", {"Y", "A", "n1", "VSS"}, "nch", "W=WN"},
                      {"MN2", {"n1", "B", "VSS", "VSS"}, "nch", "W=WN"}}});
    // Four NAND2 of four transistors each give the 16 devices per XOR2 in the line count of the
    // adder test. The net n1 here and the n1 inside each NAND2 are different nets of the same
    // name, which the flat names must keep apart.
    cells.push_back({"XOR2",
                     {"A", "B", "Y"},
                     {{"X1", {"A", "B", "n1"}, "NAND2", "WP=1u WN=0.5u"},
                      {"X2", {"A", "n1", "n2"}, "NAND2", "WP=1u WN=0.5u"},
                      {"X3", {"B", "n1", "n3"}, "NAND2", "WP=1u WN=0.5u"},
                      {"X4", {"n2", "n3", "Y"}, "NAND2", "WP=2u WN=1u"}}});
    // R1 has a plain value and must come out as R=1.5k, whereas the word after the nets of R2 is a
    // model. Its instance XT ties H and L to VDD and VSS, so a global also arrives here through a
    // pin.
    cells.push_back({"TIE",
                     {"H", "L"},
                     {{"R1", {"H", "mid"}, "1.5k", ""}, {"R2", {"mid", "L"}, "rpoly", "w=1u l=10u"}}});
    cells.push_back({"FA",
                     {"A", "B", "CI", "S", "CO"},
                     {{"XX1", {"A", "B", "p"}, "XOR2", ""},
                      {"XX2", {"p", "CI", "S"}, "XOR2", ""},
                      {"XN1", {"A", "B", "g"}, "NAND2", "WP=1u WN=1u"},
                      {"XN2", {"p", "CI", "t"}, "NAND2", "WP=1u WN=1u"},
                      {"XN3", {"g", "t", "CO"}, "NAND2", "WP=2u WN=2u"},
                      {"C1", {"VDD", "VSS"}, "2.5f", ""}}});
    cells.push_back({"ADD4",
                     {"A0", "A1", "A2", "A3", "B0", "B1", "B2", "B3", "CI", "S0", "S1", "S2", "S3", "CO"},
                     {{"XF0", {"A0", "B0", "CI", "S0", "c1"}, "FA", ""},
                      {"XF1", {"A1", "B1", "c1", "S1", "c2"}, "FA", ""},
                      {"XF2", {"A2", "B2", "c2", "S2", "c3"}, "FA", ""},
                      {"XF3", {"A3", "B3", "c3", "S3", "CO"}, "FA", ""},
                      {"XT", {"VDD", "VSS"}, "TIE", ""}}});
    cells.push_back({"ESD",
                     {"PAD", "OUT"},
                     {{"D1", {"VSS", "PAD"}, "dio", ""},
                      {"D2", {"PAD", "VDD"}, "dio", "m=2"},
                      {"R1", {"PAD", "OUT"}, "r=200.5", ""}}});
    // Q1 has OUT on two terminals, so one net holds the same device twice; this is why a terminal
    // is a device name together with a position.
    cells.push_back({"BIAS",
                     {"OUT", "EN"},
                     {{"Q1", {"OUT", "OUT", "VSS"}, "npn", ""},
                      {"R1", {"VDD", "OUT"}, "rpoly", "w=2u"},
                      {"XI1", {"EN", "nen"}, "INV", "WP=1u WN=1u"},
                      {"M1", {"OUT", "nen", "VSS", "VSS"}, "nch", "W=1u L=1u"},
                      {"D1", {"OUT", "VSS"}, "2.5p", ""}}});
    cells.push_back({"TOP",
                     {"a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3", "cin", "s0", "s1", "s2", "s3", "cout",
                      "ibias"},
                     {{"XE0", {"a0", "ia0"}, "ESD", ""},
                      {"XE1", {"a1", "ia1"}, "ESD", ""},
                      {"XE2", {"a2", "ia2"}, "ESD", ""},
                      {"XE3", {"a3", "ia3"}, "ESD", ""},
                      {"XADD", {"ia0", "ia1", "ia2", "ia3", "b0", "b1", "b2", "b3", "cin", "s0", "s1", "s2", "s3", "co"},
                       "ADD4", ""},
                      {"XBUF", {"co", "cout"}, "INV", "WP=4u WN=2u"},
                      {"XB1", {"ibias"}, "BIAS", ""}}}); // EN left unconnected
    return cells;
}

// The CDL text, with long lines continued and the usual comments.
std::string cdlText(const std::vector<cell>& cells)
{
    std::string text = "* adder with ESD and bias, hand-made\n*.SCALE METER\n.GLOBAL VDD VSS\n\n";
    auto addLine = [&](std::string line) {
        // Cuts at the last blank at or before index 60 and keeps that blank after the plus sign,
        // so words never run together. The TOP header is 62 characters long and is cut at index
        // 56, leaving "+ ibias" for the next line. This relies on words much shorter than 60
        // characters, since a line needs a blank to be cut at.
        while (line.size() > 60) {
            size_t cut = line.rfind(' ', 60);
            text += line.substr(0, cut) + "\n";
            std::string continued = "+";
            continued.append(line, cut);
            line = std::move(continued);
        }
        text += line + "\n";
    };
    for (const cell& c : cells) {
        std::string header = ".SUBCKT " + c.name;
        std::string pininfo = "*.PININFO";
        for (const std::string& p : c.pins) {
            header += " " + p;
            pininfo += " " + p + ":B";
        }
        addLine(header);
        addLine(pininfo);
        for (const element& e : c.elements) {
            std::string line = e.name;
            for (const std::string& n : e.nets)
                line += " " + n;
            line += " " + e.master;
            if (!e.params.empty())
                line += " " + e.params;
            addLine(line);
        }
        text += ".ENDS " + c.name + "\n\n";
    }
    return text + ".END\n";
}

using terminal = std::pair<std::string, int>; // flat device name, net position
using netGroups = std::set<std::set<terminal>>;

struct expectedFlat {
    std::set<std::string> devices;
    // Each inner set holds all terminals on one net. A terminal lies on exactly one net, so the
    // sets never overlap and describe the connections without any net name.
    netGroups groups;
    std::map<std::set<terminal>, std::string> bareNames; // top-level and global nets
};

// Flattens by walking the hierarchy: every net is a node, a pin is the node
// of the net its instance connects, a global is one node everywhere.
expectedFlat flattenIndependently(const std::vector<cell>& cells, const std::string& topName)
{
    std::map<std::string, const cell*> byName;
    for (const cell& c : cells)
        byName[c.name] = &c;
    // A key is "G:" and the name for a global, the plain name for a net of the top cell, and the
    // instance path with the name for an inner net, such as XADD/XF1/n1. No net name in the design
    // holds a colon or slash, so the three kinds cannot clash.
    std::map<std::string, std::set<terminal>> nodes; // node key -> terminals
    std::map<std::string, std::string> bare;         // node key -> bare name
    expectedFlat result;

    // A std::function because the lambda calls itself. The path lists the instances from the top
    // down, and pinNodes maps each connected pin of the current cell to the node its parent chose.
    std::function<void(const cell&, const std::vector<std::string>&, const std::map<std::string, std::string>&)>
        expand = [&](const cell& c, const std::vector<std::string>& path,
                     const std::map<std::string, std::string>& pinNodes) {
            std::string prefix;
            for (const std::string& p : path)
                prefix += p + "/";
            // The order of the lookups matters: a global wins over everything, then a connected
            // pin takes its parent's node, and whatever is left is local to this instance. The top
            // cell is entered with no pin nodes, so its own pins count as ordinary top-level nets
            // and get bare names.
            auto node = [&](const std::string& net) {
                if (s_globals.count(net)) {
                    bare["G:" + net] = net;
                    return "G:" + net;
                }
                auto it = pinNodes.find(net);
                if (it != pinNodes.end())
                    return it->second;
                if (path.empty())
                    bare[prefix + net] = net;
                return prefix + net;
            };
            for (const element& e : c.elements) {
                auto master = byName.find(e.master);
                // A master that is not a cell of the design is a model or value word, so the
                // element is a leaf. Its flat name starts with the device and then gives the path
                // from the top down: MN2 becomes MN2/XADD/XF1/XX2/X3.
                if (master == byName.end()) {
                    std::string flatName = e.name;
                    for (const std::string& p : path)
                        flatName += "/" + p;
                    result.devices.insert(flatName);
                    for (size_t i = 0; i < e.nets.size(); ++i)
                        nodes[node(e.nets[i])].insert({flatName, int(i)});
                    continue;
                }
                std::map<std::string, std::string> childPins;
                const cell& child = *master->second;
                // Stops at the shorter list. XB1 connects one net to the two pins of BIAS, so EN
                // gets no entry and becomes the local node XB1/EN, just as the program names it
                // /XB1/EN.
                for (size_t i = 0; i < child.pins.size() && i < e.nets.size(); ++i)
                    childPins[child.pins[i]] = node(e.nets[i]);
                std::vector<std::string> childPath = path;
                childPath.push_back(e.name);
                expand(child, childPath, childPins);
            }
        };
    expand(*byName[topName], {}, {});
    // From here on the keys are dropped and a net is known by its terminals alone. A net without
    // any leaf terminal never got a node and so is not expected in the output.
    for (const auto& [key, terminals] : nodes) {
        result.groups.insert(terminals);
        if (bare.count(key))
            result.bareNames[terminals] = bare[key];
    }
    return result;
}

TEST_F(netunrollProgram, FlattensAHierarchicalAdder)
{
    std::vector<cell> design = adderDesign();
    std::string in = file(cdlText(design));
    std::string out = path();
    runResult r = run({"-infile", in, "-outfile", out, "-topcell", "TOP"});
    ASSERT_EQ(r.status, 0) << r.out;
    // Every instance in the design has its master, so a complaint about something not found would
    // mean that the binding went wrong.
    EXPECT_EQ(r.out.find("Can't find"), std::string::npos) << r.out;

    expectedFlat expected = flattenIndependently(design, "TOP");
    std::set<std::string> devices;
    std::map<std::string, std::set<terminal>> flatNets;
    std::map<std::string, std::string> lineOf;
    std::vector<std::string> body = bodyLines(contents(out));
    for (const std::string& line : body) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        EXPECT_TRUE(devices.insert(name).second) << "device written twice: " << name;
        lineOf[name] = line;
        // The first letter of the device name tells how many of the words after it are nets: four
        // for M, three for Q, two for R, C and D. The model and parameters that follow are not
        // read as nets.
        int netCount = name[0] == 'M' ? 4 : name[0] == 'Q' ? 3 : 2;
        for (int i = 0; i < netCount; ++i) {
            std::string net;
            words >> net;
            flatNets[net].insert({name, i});
        }
    }
    // Four adders of two XORs, three NANDs and a capacitor, the tie cell, four
    // ESD cells, the bias cell and the buffer.
    EXPECT_EQ(body.size(), 4u * (2 * 16 + 3 * 4 + 1) + 2 + 4 * 3 + 6 + 2);
    EXPECT_EQ(devices, expected.devices);
    netGroups groups;
    std::map<std::set<terminal>, std::string> nameOf;
    for (const auto& [net, terminals] : flatNets) {
        groups.insert(terminals);
        nameOf[terminals] = net;
    }
    // A net wrongly split in two or two nets wrongly joined change at least one of these sets,
    // whatever the nets are called.
    EXPECT_EQ(groups, expected.groups);
    for (const auto& [terminals, name] : expected.bareNames)
        EXPECT_EQ(nameOf[terminals], name);

    // Spot checks of naming and parameters.
    EXPECT_EQ(lineOf["MP/XBUF"], "MP/XBUF  cout co VDD VDD pch  W=4u L=0.1u");
    // B of this NAND2 is tied to n1 of the XOR2 around it, while its own inner net is also called
    // n1, so both full paths must appear in one line. The width is the 0.5u that XOR2 gives X3 for
    // WN.
    EXPECT_EQ(lineOf["MN2/XADD/XF1/XX2/X3"],
              "MN2/XADD/XF1/XX2/X3  /XADD/XF1/XX2/X3/n1 /XADD/XF1/XX2/n1 VSS VSS nch  W=0.5u");
    EXPECT_EQ(lineOf["MP/XB1/XI1"], "MP/XB1/XI1  /XB1/nen /XB1/EN VDD VDD pch  W=1u L=0.1u");
    EXPECT_EQ(lineOf["R1/XADD/XT"], "R1/XADD/XT  VDD /XADD/XT/mid  R=1.5k");
    EXPECT_EQ(lineOf["R1/XE2"], "R1/XE2  a2 ia2  R=200.5");
}

} // namespace
