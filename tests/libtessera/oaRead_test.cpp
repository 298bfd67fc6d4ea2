/*
 * Checks the OASIS reader against hand-built input, from single number decoders up to whole files.
 * Decoder tests open a few bare bytes through decoderOn and call one read method directly. Record
 * tests build a body, let runBody wrap and run it, and compare the logged callbacks or the exact
 * error text. Later tests cover name tables reached by offset and compressed blocks, and finish
 * with truncated and corrupted variants of one rich file. The records rely heavily on modal
 * values, which a record reuses when its info byte leaves a field out, so the order of records
 * within a body matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "oaReadTestSupport.h"

using namespace oatest;

namespace {

// Runs a file made of body; returns the reader for inspection.
struct runResult {
    lines log;
    std::string error;
    lines infos, errors, warnings;
};

runResult runBody(const bytes& body, bool reportDubious = false)
{
    recorder r;
    r.oaSetReportDubiousData(reportDubious);
    std::string error = r.run(file(body.b));
    // The log comes from body(), so expected lists leave out start, version, units and end. Tests
    // that care about those lines use a recorder directly.
    return {r.body(), error, r.infos, r.errors, r.warnings};
}

// Most element tests start with this, because a CELL record gives the elements a cell to belong to
// and resets positions and modal values.
bytes readCellA()
{
    bytes b;
    b.u(14).str("A");
    return b;
}

// A reader whose decoders read from the given bytes.
struct decoderOn {
    // Declared before the reader so that it is destroyed after it. The file holds just the given
    // bytes, without magic or START, since decoders are called without oaRun.
    tempFile f;
    recorder r;
    explicit decoderOn(const bytes& b) : f(b.b) { r.oaOpenFile(f.path.c_str()); }
    ~decoderOn() { r.oaCloseFile(); }
};

// An empty result means nothing was thrown. Exceptions other than std::string pass through and
// fail the test.
template <class F>
std::string errorOf(F&& f)
{
    try {
        f();
    } catch (const std::string& e) {
        return e;
    }
    return "";
}

}  // namespace

// Signed rows use bit 0 as the sign: 0x81 0x01 is 129, a negative sign with magnitude 64. In the
// last row the value is 3 + 2^35, whose low 32 bits are 3, hence -1 with a warning.
TEST(oaReadDecoders, IntegersKeepTheirLow32BitsAndWarnWhenOverlong)
{
    struct row {
        bytes in;
        bool isSigned;
        long long value;
        size_t warnings;
    } rows[] = {
        {bytes().byte(0x00), false, 0, 0},
        {bytes().byte(0x7f), false, 127, 0},
        {bytes().byte(0x80).byte(0x01), false, 128, 0},
        {bytes().u(4294967295u), false, 4294967295LL, 0},
        // 1 + 2^35 in six bytes: the bits beyond 32 are dropped.
        {bytes().byte(0x81).byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x01), false, 1, 1},
        {bytes().byte(0x02), true, 1, 0},
        {bytes().byte(0x03), true, -1, 0},
        {bytes().byte(0x81).byte(0x01), true, -64, 0},
        {bytes().s(-2147483647), true, -2147483647, 0},
        {bytes().byte(0x83).byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x01), true, -1, 1},
    };
    for (auto& row : rows) {
        decoderOn d(row.in);
        d.r.oaVerbose(true);
        // Both results are widened to long long, so 4294967295 is compared as a positive number
        // and not as -1.
        long long got = row.isSigned ? d.r.oaReadSignedInt() : static_cast<long long>(d.r.oaReadUnsignedInt());
        EXPECT_EQ(got, row.value);
        ASSERT_EQ(d.r.warnings.size(), row.warnings);
        if (row.warnings) {
            EXPECT_EQ(d.r.warnings[0],
                      row.isSigned ? "Signed int greater than 32 bits!\n" : "Unsigned int greater than 32 bits!\n");
        }
    }
    // The same overlong number without oaVerbose: the warning depends on that switch.
    decoderOn quiet(bytes().byte(0x81).byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x01));
    quiet.r.oaReadUnsignedInt();
    EXPECT_TRUE(quiet.r.warnings.empty());
}

// The low bits of a delta hold its direction: 0 to 3 are east, north, west and south, and 4 to 7
// are northeast, northwest, southwest and southeast. 5 << 3 | 5 therefore means five steps
// northwest, (-5, 5).
TEST(oaReadDecoders, DeltasOfEveryFormWarnWhenBeyond32Bits)
{
    // Five 7-bit groups exceed 32 bits for a 2-delta, six for the others.
    bytes longMagnitude = bytes().byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x01);
    bytes sixBytes = bytes().byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x80).byte(0x01);
    struct row {
        char form;
        bytes in;
        int dx, dy;
        const char* warning;
    } rows[] = {
        {'2', bytes().u(7 << 2 | 2), -7, 0, nullptr},
        {'2', bytes().u(7 << 2 | 3), 0, -7, nullptr},
        {'2', longMagnitude, 1 << 26, 0, "Unsigned int greater than 32 bits in oaRead2Delta!"},
        {'3', bytes().u(5 << 3 | 5), -5, 5, nullptr},
        {'3', bytes().u(5 << 3 | 6), -5, -5, nullptr},
        {'3', sixBytes, 0, 0, "Unsigned int greater than 32 bits in oaRead3Delta!"},
        {'g', bytes().u(9 << 4 | 7 << 1), 9, -9, nullptr},
        {'g', bytes().g(-4, -6), -4, -6, nullptr},
        {'g', sixBytes, -2147483647 - 1, 0, "Unsigned int greater than 32 bits in oaReadGDelta!"},
        {'g', bytes().byte(0x81).byte(0x80).byte(0x80).byte(0x80).byte(0x01).u(0), 1 << 26, 0,
         "Unsigned int greater than 32 bits in oaReadGDelta!"},
    };
    for (auto& r : rows) {
        decoderOn d(r.in);
        d.r.oaVerbose(true);
        // No row expects (1, 1), so a decoder that left its outputs untouched would be noticed.
        int dx = 1, dy = 1;
        if (r.form == '2')
            d.r.oaRead2Delta(dx, dy);
        else if (r.form == '3')
            d.r.oaRead3Delta(dx, dy);
        else
            d.r.oaReadGDelta(dx, dy);
        EXPECT_EQ(std::make_pair(dx, dy), std::make_pair(r.dx, r.dy)) << r.form;
        EXPECT_EQ(d.r.warnings, r.warning ? lines{r.warning} : lines{}) << r.form;
    }
}

// Types 0 and 1 are whole numbers, 2 and 3 reciprocals, 4 and 5 ratios, the odd one of each pair
// being negative. Types 6 and 7 are IEEE floats of four and eight bytes. In the last row
// 4294967292 is -4 as a signed 32-bit value, which gives -0.25.
TEST(oaReadDecoders, RealsOfEveryTypeAndTheirErrors)
{
    float f = 1.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    bytes floatBytes;
    floatBytes.u(6);
    // Lowest byte first, as real64() does for doubles.
    for (int i = 0; i < 4; ++i)
        floatBytes.byte((fbits >> (8 * i)) & 0xff);
    struct row {
        bytes in;
        double value;
    } rows[] = {
        {bytes().u(0).u(5), 5.0},          {bytes().u(1).u(5), -5.0},      {bytes().u(2).u(4), 0.25},
        {bytes().u(3).u(4), -0.25},        {bytes().u(4).u(3).u(4), 0.75}, {bytes().u(5).u(3).u(4), -0.75},
        {floatBytes, 1.5},                 {bytes().real64(-2.125), -2.125},
        // The denominator is a signed 32-bit value.
        {bytes().u(2).u(4294967292u), -0.25},
    };
    for (auto& row : rows) {
        decoderOn d(row.in);
        EXPECT_DOUBLE_EQ(d.r.oaReadReal(), row.value);
    }
    struct bad {
        bytes in;
        std::string error;
    } bads[] = {
        {bytes().u(2).u(0), "Denominator is zero for type 2 float!\n"},
        {bytes().u(3).u(0), "Denominator is zero for type 3 float!\n"},
        {bytes().u(4).u(1).u(0), "Denominator is zero for type 4 float!\n"},
        {bytes().u(5).u(1).u(0), "Denominator is zero for type 5 float!\n"},
        {bytes().u(8), "oaReadData Unknown float type : 8\n"},
    };
    for (auto& b : bads) {
        decoderOn d(b.in);
        EXPECT_EQ(errorOf([&] { d.r.oaReadReal(); }), b.error);
    }
}

// Three string kinds are read: a-strings accept spaces, n-strings reject an empty string, and
// b-strings take any byte.
TEST(oaReadDecoders, StringsCheckPrintablesAndFoldCase)
{
    auto read = [](const bytes& in, char kind, unsigned caseMode = 0, bool allow = false) {
        decoderOn d(in);
        d.r.oaSetCaseSens(caseMode);
        d.r.oaAllowNonPrtChr(allow);
        // Success is thrown as well, with "=" in front, so one return value carries either the
        // text or the error. The prefix also tells an empty string apart from an error.
        return errorOf([&] {
            char* s = kind == 'a' ? d.r.oaReadaString() : kind == 'b' ? d.r.oaReadbString() : d.r.oaReadnString();
            std::string got(s);
            // The string returned by the reader belongs to the caller and was allocated with
            // new[].
            delete[] s;
            throw "=" + got;
        });
    };
    EXPECT_EQ(read(bytes().str(""), 'a'), "=");
    EXPECT_EQ(read(bytes().str(""), 'b'), "=");
    EXPECT_EQ(read(bytes().str(""), 'n'), "Zero length string!\n");
    EXPECT_EQ(read(bytes().str("a b~"), 'a'), "=a b~");
    EXPECT_EQ(read(bytes().str("a\x01"), 'a'), "Non-printable char or space in a-string!\n");
    EXPECT_EQ(read(bytes().str("a\x7f"), 'n'), "Non-printable char in n-string!\n");
    // The explicit length of 3 keeps the bytes behind the NUL in the input. The result shows just
    // "a" because got is built from a C string.
    EXPECT_EQ(read(bytes().str(std::string("a\0\x01", 3)), 'b'), std::string("=a"));
    EXPECT_EQ(read(bytes().str("a\x01"), 'n', 0, true), "=a\x01");
    // Case mode 1 folds to upper case, 2 to lower case, and 3 leaves the text as it is.
    EXPECT_EQ(read(bytes().str("MixEd"), 'n', 1), "=MIXED");
    EXPECT_EQ(read(bytes().str("MixEd"), 'a', 2), "=mixed");
    EXPECT_EQ(read(bytes().str("MixEd"), 'b', 3), "=MixEd");
    // A length beyond the input ends at the end of the file, without allocating it.
    EXPECT_EQ(read(bytes().u(4000000000u).raw("abc"), 'b'), "End of file encountered during read!\n");
}

// The full log is compared here, because the lines that body() filters out are the subject.
TEST(oaReadRun, HeaderStartAndEndOfRun)
{
    recorder ok;
    EXPECT_EQ(ok.run(file("")), "");
    EXPECT_EQ(ok.log, (lines{"start", "version 1.0", "units 1000", "end"}));

    recorder badMagic;
    std::string f = file("");
    f[1] = 'X';
    // The message quotes the whole header line including its own CR and LF, hence two line feeds
    // at the end. The log shows that oaStart is called before the header is checked.
    EXPECT_EQ(badMagic.run(f), "oaReadData oaReadHeader: Bad header in OASIS file : %XEMI-OASIS\r\n\n");
    EXPECT_EQ(badMagic.log, (lines{"start"}));

    recorder noStart;
    EXPECT_EQ(noStart.run(magic() + bytes().u(14).str("A").b), "START record missing\n");

    recorder badRecord;
    // The reported offset is the one after the record number has been read, hence the + 1.
    EXPECT_EQ(badRecord.run(file(bytes().u(35).b)),
              "oaReadData oaRun: Bad record number at file offset  : " + std::to_string(bodyOffset() + 1) + "\n");

    recorder empty;
    EXPECT_EQ(empty.run(""), "End of file encountered during read!\n");

    recorder missing;
    EXPECT_EQ(errorOf([&] { missing.oaOpenFile("/nonexistent/x.oas"); }),
              "oaReadData Cannot open file : /nonexistent/x.oas\n");
    // A null name has to give an error text too, with a placeholder where the name would be.
    EXPECT_EQ(errorOf([&] { missing.oaOpenFile(nullptr); }), "oaReadData Cannot open file : <null>\n");
    // A directory opens on Linux and then reads as if empty: it is refused.
    const std::string dir = std::filesystem::temp_directory_path().string();
    EXPECT_EQ(errorOf([&] { missing.oaOpenFile(dir.c_str()); }), "oaReadData Cannot open file : " + dir + "\n");

    bytes unsupported[] = {bytes().u(32), bytes().u(33)};
    EXPECT_EQ(runBody(unsupported[0]).error, "XELEMENT record currently unsupported!\n");
    EXPECT_EQ(runBody(unsupported[1]).error, "XGEOMETRY record currently unsupported!\n");
}

// A wrong signature reaches the caller through oaError. The run still returns no error, delivers
// both body lines and ends with oaEnd, so callers must look at the errors to notice it.
TEST(oaReadRun, ValidationIsReportedNotThrown)
{
    bytes body = readCellA();
    body.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(10).s(20);
    for (unsigned scheme : {0u, 1u, 2u})
        for (bool bad : {false, true}) {
            // Scheme 0 stores no signature that could be flipped.
            if (scheme == 0 && bad)
                continue;
            std::string f = file(body.b, scheme, false, {}, bad);
            recorder r;
            EXPECT_EQ(r.run(f), "");
            EXPECT_EQ(r.log.back(), "end");
            EXPECT_EQ(r.body().size(), 2u);
            if (scheme == 0) {
                EXPECT_TRUE(r.infos.empty() && r.errors.empty());
                continue;
            }
            if (!bad) {
                EXPECT_EQ(r.infos, (lines{scheme == 1 ? "CRC validated OK\n" : "Checksum validated OK\n"}));
                EXPECT_TRUE(r.errors.empty());
                continue;
            }
            uint32_t stored = 0, computed = 0;
            // Takes the stored signature back from the last four bytes, lowest first, and
            // recomputes the value over everything before them. The message prints the stored
            // value as the expected one.
            for (int i = 0; i < 4; ++i)
                stored |= uint32_t(static_cast<unsigned char>(f[f.size() - 4 + i])) << (8 * i);
            if (scheme == 1)
                computed = crc32(0L, reinterpret_cast<const Bytef*>(f.data()), f.size() - 4);
            else
                for (size_t i = 0; i + 4 < f.size(); ++i)
                    computed += static_cast<unsigned char>(f[i]);
            char expect[80];
            std::snprintf(expect, sizeof expect,
                          scheme == 1 ? "CRC error, expecting %x, got %x\n" : "Checksum error, expecting %x, got %x\n",
                          stored, computed);
            EXPECT_TRUE(r.infos.empty());
            EXPECT_EQ(r.errors, (lines{expect}));
        }

    bytes badScheme;
    std::string f = file("");
    // With scheme 0 the last byte of the file is the scheme byte itself. An unknown scheme is
    // thrown, unlike a signature that does not match.
    f[f.size() - 1] = 3;
    recorder r;
    EXPECT_EQ(r.run(f), "oaReadData oaEndRecord: Invalid validation type : 3\n");
}

// The file carries a wrong CRC on purpose: if validation still ran after oaSetDone, errors would
// not be empty. The rectangle behind the cell must not be logged, while oaEnd is still called.
TEST(oaReadRun, DoneStopsAtTheNextRecordWithoutValidation)
{
    bytes body = readCellA();
    body.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(10).s(20);
    recorder r;
    r.doneAtCell = true;
    EXPECT_EQ(r.run(file(body.b, 1, false, {}, true)), "");
    EXPECT_EQ(r.body(), (lines{"cell A"}));
    EXPECT_EQ(r.log.back(), "end");
    EXPECT_TRUE(r.errors.empty() && r.infos.empty());
}

// In a rectangle's info byte, 0x01 announces the layer, 0x02 the datatype, 0x04 a repetition, 0x08
// y, 0x10 x, 0x20 the height and 0x40 the width. With 0x7b the values follow as layer, datatype,
// width, height, x, y. Fields that are left out keep their last value, which is how 0x18 moves the
// same rectangle by (10, -5).
TEST(oaReadRecords, CoordinatesAbsoluteAndRelative)
{
    bytes body = readCellA();
    body.u(16);                                                // relative
    body.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(10).s(20);     // (10, 20)
    body.u(20).byte(0x18).s(10).s(-5);                         // (20, 15)
    body.u(19).byte(0x5b).str("T").u(5).u(6).s(7).s(8);        // text position is its own
    body.u(15);                                                // absolute
    // Gives x alone. The y of 15 left by the previous rectangle shows that the text in between did
    // not move the geometry position.
    body.u(20).byte(0x10).s(10);                               // (10, 15)
    body.u(14).str("B");                                       // CELL resets to absolute 0
    body.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(1).s(1);
    body.u(16).u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(1).s(1);  // relative from the reset
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell A", "rect 1 2 10 20 3 4", "rect 1 2 20 15 3 4", "text T 5 6 7 8",
                              "rect 1 2 10 15 3 4", "cell B", "rect 1 2 1 1 3 4", "rect 1 2 2 2 3 4"}));
}

TEST(oaReadRecords, RectanglesSquaresAndUndefinedModals)
{
    bytes body = readCellA();
    // 0x80 marks a square, for which just the width is stored. The next record has no square bit
    // and still comes out 5 by 5, so a square also sets the modal height.
    body.u(20).byte(0xdb).u(1).u(0).u(5).s(0).s(0);  // square 5
    body.u(20).byte(0x00);                            // everything modal
    auto got = runBody(body);
    EXPECT_EQ(got.log, (lines{"cell A", "rect 1 0 0 0 5 5", "rect 1 0 0 0 5 5"}));

    // Each body leaves out one field that has no earlier value. The error names the kind of modal
    // variable involved: 0x7a omits the layer, 0x1b on a rectangle omits the size, and 0x1b on a
    // text omits the string.
    struct row {
        bytes body;
        std::string error;
    } rows[] = {
        {readCellA().u(20).byte(0xfb).u(1).u(0).u(5).u(6).s(0).s(0), "oaRectangleRecord: Height specified for square!\n"},
        {readCellA().u(20).byte(0x7a).u(0).u(5).u(6).s(0).s(0), "Referencing undefined oaModalUnsignedInt value: 0\n"},
        {readCellA().u(20).byte(0x1b).u(1).u(0).s(0).s(0), "Referencing undefined oaModalSignedInt value 0\n"},
        {readCellA().u(19).byte(0x1b).u(1).u(0).s(0).s(0), "Referencing undefined oaModalString value\n"},
        // A CELL makes the layer undefined again.
        {readCellA().u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(1).s(1).u(14).str("B").u(20).byte(0x18).s(0).s(0),
         "Referencing undefined oaModalUnsignedInt value: 1\n"},
    };
    for (auto& r : rows)
        EXPECT_EQ(runBody(r.body).error, r.error);
}

TEST(oaReadRecords, PolygonPointListsOfEveryType)
{
    // Info byte 0x3b announces a point list (0x20), x, y, datatype and layer. The list goes
    // between the datatype and the position, and raw() adds it without a length.
    auto poly = [](const bytes& list) {
        bytes b = readCellA();
        b.u(21).byte(0x3b).u(1).u(2).raw(list.b).s(0).s(0);
        return runBody(b);
    };
    // Types 0 and 1 alternate horizontal and vertical steps and leave the last corner out. The
    // steps 10, 5, -4 give (10,0), (10,5), (6,5), and the closing corner (6,0) is added by the
    // reader.
    struct row {
        bytes list;
        std::string vertices;
    } rows[] = {
        {bytes().u(0).u(2).s(10).s(5), "(0,0) (10,0) (10,5) (0,5)"},
        {bytes().u(0).u(3).s(10).s(5).s(-4), "(0,0) (10,0) (10,5) (6,5) (6,0)"},
        {bytes().u(1).u(2).s(10).s(5), "(0,0) (0,10) (5,10) (5,0)"},
        {bytes().u(1).u(3).s(10).s(5).s(-4), "(0,0) (0,10) (5,10) (5,6) (0,6)"},
        // 2-deltas: east 3, north 4, west 3.
        {bytes().u(2).u(3).u(3 << 2 | 0).u(4 << 2 | 1).u(3 << 2 | 2), "(0,0) (3,0) (3,4) (0,4)"},
        // 3-deltas: northeast 2, southeast 2.
        {bytes().u(3).u(2).u(2 << 3 | 4).u(2 << 3 | 7), "(0,0) (2,2) (4,0)"},
        // g-deltas of both forms: south 5 (first form), then (-3, 7).
        {bytes().u(4).u(2).u(5 << 4 | 3 << 1).g(-3, 7), "(0,0) (0,-5) (-3,2)"},
        // double deltas: each delta is the running sum.
        {bytes().u(5).u(3).g(1, 0).g(1, 0).g(0, 5), "(0,0) (1,0) (3,0) (5,5)"},
    };
    // In the last row the deltas add up: (1,0), then (2,0), then (2,5), which leads to the
    // vertices (1,0), (3,0) and (5,5).
    for (auto& r : rows) {
        auto got = poly(r.list);
        EXPECT_EQ(got.error, "");
        EXPECT_EQ(got.log, (lines{"cell A", "poly 1 2 " + r.vertices}));
    }
    // One step is too few even with the implied corner. The next check uses a list type past the
    // last known one, 5.
    EXPECT_EQ(poly(bytes().u(0).u(1).s(10)).error, "oaReadData oaPolygonRecord: Bad number of polygon vertices : 1\n");
    EXPECT_EQ(poly(bytes().u(6).u(1).s(10)).error, "oaReadData Unknown pointlist type : 6\n");
    // A count the rest of the file cannot hold is rejected before anything is allocated.
    EXPECT_EQ(poly(bytes().u(4).u(100000000)).error, "Bad point list vertex count : 100000000\n");

    // The list is modal: a later polygon without one reuses it at its own position.
    bytes reuse = readCellA();
    reuse.u(21).byte(0x3b).u(1).u(2).u(0).u(2).s(10).s(5).s(0).s(0);
    // Gives x alone. The stored list is relative to the start point, so every vertex moves by 100
    // while y stays at its modal 0.
    reuse.u(21).byte(0x10).s(100);
    EXPECT_EQ(runBody(reuse).log,
              (lines{"cell A", "poly 1 2 (0,0) (10,0) (10,5) (0,5)", "poly 1 2 (100,0) (110,0) (110,5) (100,5)"}));
}

// The scheme number holds the start extension in bits 2 and 3 and the end extension in bits 0 and
// 1: 0 keeps the last value, 1 is zero, 2 is the half-width and 3 means that an explicit value
// follows. 2 << 2 | 3 gives a start of 4 and an end of -3.
TEST(oaReadRecords, PathsWithExtensionSchemes)
{
    bytes body = readCellA();
    // half-width 4, scheme start = half-width (2), end = explicit -3 (3)
    body.u(22).byte(0xfb).u(1).u(0).u(4).u(2 << 2 | 3).s(-3).u(2).u(2).u(10 << 2 | 0).u(6 << 2 | 1).s(1).s(2);
    // scheme start keep (0), end zero (1); list and half-width reused
    body.u(22).byte(0x90).u(0 << 2 | 1).s(5);
    // The second path shows that extensions are remembered: its start stays at 4 from the first
    // path, although that value was derived from the half-width.
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell A", "path 1 0 4 4 -3 (1,2) (11,2) (11,8)", "path 1 0 4 4 0 (5,2) (15,2) (15,8)"}));
    // A path whose extension was never given.
    EXPECT_EQ(runBody(readCellA().u(22).byte(0x7b).u(1).u(0).u(4).u(2).u(1).u(4).s(0).s(0)).error,
              "Referencing undefined oaModalSignedInt value 0\n");
}

// Records 23, 24 and 25 differ in the deltas they store. A delta the record does not carry counts
// as 0 and is not modal: record 25 logs 0 for delta a although 7 came just before. The vertical
// flag is likewise taken afresh from each record's info byte.
TEST(oaReadRecords, TrapezoidsCompactTrapezoidsAndCircles)
{
    bytes body = readCellA();
    body.u(23).byte(0xfb).u(1).u(2).u(10).u(4).s(2).s(-3).s(5).s(6);  // vertical, both deltas
    body.u(24).byte(0x7b).u(1).u(2).u(10).u(4).s(7).s(5).s(6);       // delta a only
    body.u(25).byte(0x00).s(-1);                                      // delta b only, all modal
    body.u(26).byte(0xfb).u(1).u(2).u(3).u(10).u(4).s(0).s(0);        // type 3 keeps both
    // 0xc0 gives the type and the width, 0xa0 the type and the height. The height of 4 and the
    // width of 7 still remembered must not be used here, since these types derive one side from
    // the other.
    body.u(26).byte(0xc0).u(16).u(7);                                 // type 16: h = w
    body.u(26).byte(0xa0).u(20).u(9);                                 // type 20: w = h
    body.u(27).byte(0x3b).u(1).u(2).u(8).s(-4).s(4);
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell A", "trap 1 2 5 6 10 4 2 -3 1", "trap 1 2 5 6 10 4 7 0 0",
                              "trap 1 2 5 6 10 4 0 -1 0", "ctrap 1 2 0 0 10 4 3", "ctrap 1 2 0 0 7 7 16",
                              "ctrap 1 2 0 0 9 9 20", "circle 1 2 -4 4 8"}));
    // Type 26 is rejected as out of range. The second check gives no type at all, and the error
    // then reports type 0 instead of an undefined modal value.
    EXPECT_EQ(runBody(readCellA().u(26).byte(0x9b).u(1).u(2).u(26).s(0).s(0)).error,
              "oaReadData oaCTrapezoidRecord: Bad ctrapezoid type  : 26\n");
    EXPECT_EQ(runBody(readCellA().u(26).byte(0x7b).u(1).u(2).u(1).u(1).s(0).s(0)).error,
              "oaReadData oaCTrapezoidRecord: Bad ctrapezoid type  : 0\n");
}

// In a text's info byte 0x40 announces the string and 0x20 makes it a reference number. Record 5
// numbers names implicitly from 0, and record 6 carries its number, here 10.
TEST(oaReadRecords, TextsByStringAndByReference)
{
    bytes body;
    body.u(5).str("first").u(6).str("tenth").u(10);
    body += readCellA();
    body.u(19).byte(0x7b).u(0).u(1).u(2).s(3).s(4);   // reference 0
    body.u(19).byte(0x60).u(10);                      // reference 10, rest modal
    body.u(19).byte(0x40).str("inline");
    body.u(15);
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell A", "text first 1 2 3 4", "text tenth 1 2 3 4", "text inline 1 2 3 4"}));
    // Number 3 lies within the table's range but has no name, while 5000 is rejected as an index,
    // so the two cases have different messages.
    EXPECT_EQ(runBody(readCellA().u(19).byte(0x60).u(3)).error, "oaReadData oaTextRecord: No text name for reference : 3\n");
    EXPECT_EQ(runBody(readCellA().u(19).byte(0x60).u(5000)).error, "Invalid table index : 5000\n");
}

// In a placement's info byte 0x80 says a cell is named, 0x40 that it is a reference, 0x20 and 0x10
// announce x and y, and 0x01 mirrors. Record 17 holds the angle in bits 1 and 2 as quarter turns,
// so 3 gives 270. Record 18 uses 0x04 and 0x02 there to announce a magnification and an angle.
TEST(oaReadRecords, PlacementsAnglesMirrorsAndErrors)
{
    bytes body;
    body.u(3).str("SUB").u(3).str("TOP");  // implicit references 0 and 1
    body.u(13).u(1);                       // CELL TOP by reference
    body.u(17).byte(0xf7).u(0).s(10).s(20);                 // by reference, AA = 3, mirror
    body.u(17).byte(0xb0).str("OTHER").s(1).s(2);           // by name
    body.u(18).byte(0x36).real64(2.5).u(0).u(45).s(3).s(4);  // magnification and angle
    body.u(14).str("NEXT");
    // CELL resets the position but keeps the last placed cell. Angle and magnification are not
    // carried over, hence 0 and 1 and not 45 and 2.5.
    body.u(17).byte(0x00);  // the last placed cell, at the reset origin
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell TOP", "place SUB 10 20 1 270 1", "place OTHER 1 2 0 0 1",
                              "place OTHER 3 4 0 45 2.5", "cell NEXT", "place OTHER 0 0 0 0 1"}));

    // Magnifications must be positive: the real of type 1 with value 2 is -2 and is refused like
    // 0. A cell that places itself is caught while the record is read.
    struct row {
        bytes body;
        std::string error;
    } rows[] = {
        {bytes().u(14).str("TOP").u(17).byte(0x80).str("TOP"),
         "oaReadData oaPlacementRecord: Recursive cell placement : TOP\n"},
        {bytes().u(14).str("TOP").u(18).byte(0x84).str("S").u(0).u(0),
         "oaReadData oaPlacementRecord: Bad magnification : 0\n"},
        {bytes().u(14).str("TOP").u(18).byte(0x84).str("S").u(1).u(2),
         "oaReadData oaPlacementRecord: Bad magnification : -2\n"},
        {bytes().u(14).str("TOP").u(17).byte(0xc0).u(7),
         "oaReadData oaPlacementRecord: No cell name for reference : 7\n"},
        {bytes().u(14).str("TOP").u(17).byte(0x00), "Referencing undefined oaModalString value\n"},
        {bytes().u(4).str("X").u(0).u(13).u(5000), "Invalid table index : 5000\n"},
        {bytes().u(4).str("X").u(3).u(13).u(2), "oaReadData oaCellRecord: No cell name for reference : 2\n"},
        // Nothing to place into before the first cell.
        {bytes().u(17).byte(0x80).str("S"), "oaPlacementRecord: PLACEMENT before the first CELL\n"},
    };
    for (auto& r : rows)
        EXPECT_EQ(runBody(r.body).error, r.error);
}

// The second placement names no cell and has to use the last one. It must still log SUB, so the
// reader has to keep its own copy of the name and not a pointer into the table.
TEST(oaReadRecords, PlacementCellOutlivesTheTableSlotItCameFrom)
{
    bytes body;
    body.u(4).str("SUB").u(0).u(14).str("TOP");
    body.u(17).byte(0xc0).u(0);
    body.u(4).str("NEW").u(0);  // replaces and frees the slot's string
    body.u(17).byte(0x20).s(5);
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell TOP", "place SUB 0 0 0 0 1", "place SUB 5 0 0 0 1"}));
}

TEST(oaReadRecords, NameReferenceNumbersAndConflicts)
{
    // Implicit numbers continue from the last explicit one, each table its own counter.
    bytes body;
    body.u(3).str("c0").u(4).str("c5").u(5).u(3).str("c6");
    body.u(5).str("t0");
    body.u(14).str("TOP");
    // c5 was given number 5, so the implicit c6 after it gets 6. Placing 6, 5 and 0 shows that
    // each name is in its slot, and t0 gets 0 because texts have a separate counter.
    body.u(17).byte(0xc0).u(6).u(17).byte(0xc0).u(5).u(17).byte(0xc0).u(0);
    body.u(19).byte(0x7b).u(0).u(1).u(1).s(0).s(0);
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell TOP", "place c6 0 0 0 0 1", "place c5 0 0 0 0 1", "place c0 0 0 0 0 1",
                              "text t0 1 1 0 0"}));

    bytes clash;
    clash.u(4).str("A").u(2).u(4).str("B").u(2);
    // Reusing a number for another name is an error with dubious data reported, and passes without
    // it. The same name under the same number is accepted even then.
    EXPECT_EQ(runBody(clash, false).error, "");
    EXPECT_EQ(runBody(clash, true).error, "oaReadData oaCellNameRecord: Cell name table index already in use : 2\n");
    bytes same;
    same.u(4).str("A").u(2).u(4).str("A").u(2);
    EXPECT_EQ(runBody(same, true).error, "");

    struct row {
        bytes body;
        std::string error;
    } rows[] = {
        {bytes().u(6).str("a").u(1).u(6).str("b").u(1),
         "oaReadData oaTextStringRecord: Text name table index already in use : 1\n"},
        {bytes().u(8).str("a").u(1).u(8).str("b").u(1),
         "oaReadData oaPropNameRecord: Prop name table index already in use : 1\n"},
        {bytes().u(10).str("a").u(1).u(10).str("b").u(1),
         "oaReadData oaPropStringRecord: Prop string table index already in use : 1\n"},
    };
    for (auto& r : rows)
        EXPECT_EQ(runBody(r.body, true).error, r.error);

    // An XNAME slot may not change its name, whatever the switch says; the
    // same name again (a loose table met twice) is fine.
    bytes xname;
    xname.u(30).u(1).str("x").u(31).u(1).str("x").u(0);
    EXPECT_EQ(runBody(xname).error, "");
    // Extends the body that has just passed, so the failure comes from the new name alone.
    xname.u(31).u(1).str("y").u(0);
    EXPECT_EQ(runBody(xname).error, "oaReadData XNAME table index already in use : 0\n");
    tableOffsets loose;
    loose.offset[5] = static_cast<unsigned>(bodyOffset());
    recorder twice;
    // The table is read once at its offset and again as part of the body. The implicit number has
    // to come out as 0 both times for the two entries to agree.
    EXPECT_EQ(twice.run(file(bytes().u(30).u(1).str("x").u(15).b, 0, false, loose)), "");
    // A reference number far beyond what the file could fill is not allocated.
    EXPECT_EQ(runBody(bytes().u(4).str("A").u(4000000000u)).error, "Name table index too large : 4000000000\n");
}

// Interval type 0 covers everything, 1 runs up to a bound, 2 starts from a bound, 3 is a single
// value and 4 has both bounds. An open upper end is logged as 4294967295. Type 3 carries one
// number that serves as both ends, so "UPTO" logs datatypes 2 to 2.
TEST(oaReadRecords, LayerNamesAndTheirIntervals)
{
    bytes body;
    body.u(11).str("ALL").u(0).u(0);
    body.u(11).str("UPTO").u(1).u(7).u(3).u(2);
    body.u(12).str("FROM").u(2).u(9).u(4).u(1).u(3);
    body.u(11).str("BOTH").u(4).u(2).u(5).u(0);
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"layername ALL 0 4294967295 0 4294967295", "layername UPTO 0 7 2 2",
                              "layername FROM 9 4294967295 1 3", "layername BOTH 2 5 0 4294967295"}));
    EXPECT_EQ(runBody(bytes().u(11).str("X").u(5)).error, "oaReadData oaLayerNameRecord: Unknown layer interval : 5\n");
    EXPECT_EQ(runBody(bytes().u(11).str("X").u(0).u(9)).error,
              "oaReadData oaLayerNameRecord: Unknown datatype interval : 9\n");
}

// The upper four bits of a property's info byte hold the value count, with 15 meaning that the
// count follows as a number. 0x08 reuses the last values, 0x04 announces a name, 0x02 makes it a
// reference and 0x01 marks a standard property.
TEST(oaReadRecords, PropertiesValuesReuseAndReferences)
{
    bytes body;
    body.u(7).str("pn").u(9).str("ps");
    body += readCellA();
    // Name by string, standard, all value kinds through an explicit count of 15.
    body.u(28).byte(0xf5).str("P").u(14);
    body.u(0).u(3).u(1).u(3).u(2).u(4).u(3).u(4).u(4).u(3).u(4).u(5).u(3).u(4);
    body.u(6).byte(0).byte(0).byte(0xc0).byte(0x3f).real64(0.5).u(8).u(42).u(9).s(-42);
    body.u(10).str("a s").u(11).str("b").u(12).str("n").u(13).u(0);
    body.u(29);                                    // repeat
    body.u(28).byte(0x0e).u(0);                    // name by reference, reuse values, not standard
    // Names nothing and so takes over pn from the record before. As a property value a zero
    // denominator gives infinity, whereas oaReadReal throws for it.
    body.u(28).byte(0x10).u(2).u(0);               // one value of zero denominator: infinity
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    // Has to be an ASSERT, because the lines below index the log up to entry 4.
    ASSERT_EQ(got.log.size(), 5u);
    std::string all = "3d -3d 0.25d -0.25d 0.75d -0.75d 1.5d 0.5d 42u -42s \"a s\" \"b\" \"n\" \"ps\"";
    EXPECT_EQ(got.log[1], "prop P std " + all);
    EXPECT_EQ(got.log[2], "prop P std " + all);
    EXPECT_EQ(got.log[3], "prop pn " + all);
    EXPECT_EQ(got.log[4], "prop pn infd");

    struct row {
        bytes body;
        std::string error;
    } rows[] = {
        {bytes().u(28).byte(0x06).u(3), "oaReadData No property name for reference  : 3\n"},
        {bytes().u(28).byte(0x14).str("P").u(13).u(9), "oaReadData oaPropertyRecord: No property string for reference  : 9\n"},
        {bytes().u(28).byte(0x1c).str("P"), "oaReadData oaPropertyRecord: Bad property value count  : 1\n"},
        {bytes().u(28).byte(0x14).str("P").u(16), "oaReadData oaPropertyRecord: Bad property type : 16\n"},
        {bytes().u(29), "Referencing undefined oaModalString value\n"},
    };
    for (auto& r : rows)
        EXPECT_EQ(runBody(r.body).error, r.error);
}

namespace {
// A file whose name records sit in a region after the body, reached only
// through the table offsets (in START or in END).
struct tableFile {
    std::string content;
};

// The body refers to cell 0 and text 0 before their names appear, so it can be read only if the
// tables were loaded first. Flags and offsets are set for cell names, text strings and layer
// names, the entries 0, 1 and 4.
tableFile withTableRegion(bool offsetsInEnd, bool strict, bool compressed = false)
{
    bytes body;
    body.u(13).u(0);                        // CELL by a reference defined only further on
    body.u(19).byte(0x7b).u(0).u(1).u(2).s(0).s(0);
    bytes names;
    names.u(3).str("TOP").u(3).str("SUB");
    bytes texts;
    texts.u(5).str("hello");
    bytes layers;
    layers.u(11).str("M1").u(3).u(1).u(0);
    layers.u(28).byte(0x14).str("P").u(8).u(1);
    // Tables need a byte that ends them: a PAD is part of a table, so use XYABSOLUTE.
    tableOffsets t;
    for (int i : {0, 1, 4})
        t.flag[i] = strict ? 1 : 0;
    size_t start = bodyOffset(offsetsInEnd, t);  // offsets change the START size: iterate
    // An offset stored in START can lengthen START and so move the region it points to, which is
    // why the value is recomputed until it settles. Uncompressed, the results are 43, 54 and 62
    // with the offsets in START, and 31, 42 and 50 with them in END.
    for (int pass = 0; pass < 3; ++pass) {
        size_t at = bodyOffset(offsetsInEnd, t) + body.size();
        if (compressed) {
            // Inside a block the tables have no file positions of their own, so all three offsets
            // point at the CBLOCK record.
            t.offset[0] = t.offset[1] = t.offset[4] = static_cast<unsigned>(at);
        } else {
            t.offset[0] = static_cast<unsigned>(at);
            // The + 1 steps over the single XYABSOLUTE byte that ends the table before.
            t.offset[1] = static_cast<unsigned>(at + names.size() + 1);
            t.offset[4] = static_cast<unsigned>(at + names.size() + 1 + texts.size() + 1);
        }
    }
    (void)start;
    std::string region;
    if (compressed)
        region = cblock(names.b + texts.b + layers.b).b + bytes().u(15).b;
    else
        region = names.b + bytes().u(15).b + texts.b + bytes().u(15).b + layers.b + bytes().u(15).b;
    return {file(body.b + region, 1, offsetsInEnd, t)};
}
}  // namespace

// The cases combine offsets in START or END with plain and compressed tables, each both strict and
// loose. In a loose table the layer name is reported twice, since the records count again when the
// body reaches them.
TEST(oaReadTables, TablesAtTheirOffsetsAreReadBeforeTheBody)
{
    for (bool inEnd : {false, true})
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(std::string(inEnd ? "offsets in END" : "offsets in START") +
                         (compressed ? ", compressed" : ""));
            recorder strict;
            EXPECT_EQ(strict.run(withTableRegion(inEnd, true, compressed).content), "");
            // The table pass reports the layer name and the property in it; the
            // strict table then drops the record when the body reaches it, while
            // the property is reported again.
            EXPECT_EQ(strict.body(), (lines{"layername M1 1 1 0 4294967295", "prop P 1u", "cell TOP",
                                            "text hello 1 2 0 0", "prop P 1u"}));
            EXPECT_EQ(strict.infos, (lines{"CRC validated OK\n"}));

            recorder loose;
            EXPECT_EQ(loose.run(withTableRegion(inEnd, false, compressed).content), "");
            EXPECT_EQ(loose.body(), (lines{"layername M1 1 1 0 4294967295", "prop P 1u", "cell TOP",
                                           "text hello 1 2 0 0", "layername M1 1 1 0 4294967295", "prop P 1u"}));
        }

    // A strict table read at its offset makes the name records met later
    // silent: a clashing one is not even looked at.
    for (bool strict : {true, false}) {
        bytes body;
        body.u(14).str("TOP");
        tableOffsets t;
        t.flag[0] = strict;
        // Computed while the stored offset is still 0, which is fine here: the result is 39, and
        // numbers below 128 take one byte just as 0 does. It must also come before the names are
        // appended, because body.size() marks where they start.
        t.offset[0] = static_cast<unsigned>(bodyOffset(false, t) + body.size());
        body.u(4).str("A").u(0).u(15).u(4).str("B").u(0);
        recorder r;
        r.oaSetReportDubiousData(true);
        EXPECT_EQ(r.run(file(body.b, 0, false, t)),
                  strict ? "" : "oaReadData oaCellNameRecord: Cell name table index already in use : 0\n");
    }

    // A loose table is met again in the body; implicit numbers must not count
    // its records twice, or a later implicit name gets the wrong number.
    for (bool strict : {true, false}) {
        SCOPED_TRACE(strict ? "strict" : "loose");
        tableOffsets t;
        t.flag[0] = strict;
        t.offset[0] = static_cast<unsigned>(bodyOffset(false, t));
        bytes body;
        body.u(3).str("A").u(15);
        if (!strict)
            body.u(3).str("B");
        // In the loose case A has number 0 and B number 1. If the table pass had already advanced
        // the counter, A would also fill 1, B would become 2, and the placement would show A
        // instead of B.
        body.u(13).u(0).u(14).str("TOP").u(17).byte(0xc0).u(strict ? 0 : 1);
        recorder r;
        r.oaSetReportDubiousData(true);
        EXPECT_EQ(r.run(file(body.b, 0, false, t)), "");
        EXPECT_EQ(r.body(), (lines{"cell A", "cell TOP", strict ? "place A 0 0 0 0 1" : "place B 0 0 0 0 1"}));
    }

    // A compressed block that holds a table and then the first cell: the
    // table pass stops inside it, and the body must still read on behind it.
    {
        tableOffsets t;
        t.flag[0] = 1;
        t.offset[0] = static_cast<unsigned>(bodyOffset(false, t));
        bytes inner;
        inner.u(3).str("TOP").u(13).u(0);
        bytes body = cblock(inner.b);
        body.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(5).s(6);
        recorder r;
        // The rectangle lies outside the block, so it is logged only if reading resumes at the
        // byte after the compressed data. The CRC check confirms that leaving the block early does
        // not disturb validation.
        EXPECT_EQ(r.run(file(body.b, 1, false, t)), "");
        EXPECT_EQ(r.body(), (lines{"cell TOP", "rect 1 2 5 6 3 4"}));
        EXPECT_EQ(r.infos, (lines{"CRC validated OK\n"}));
    }

    tableOffsets bad;
    // Flags other than 0 and 1 are refused, and the message names the table, here entry 3.
    bad.flag[3] = 2;
    recorder r;
    EXPECT_EQ(r.run(file("", 0, false, bad)), "oaReadData oaReadTableOffsets: Bad propstring-flag  : 2\n");
    tableOffsets far;
    far.offset[0] = 1000000;
    recorder r2;
    EXPECT_EQ(r2.run(file("", 0, false, far)), "End of file encountered during read!\n");
    tableOffsets junk;
    // Offset 5 selects the XNAME table, whose pass meets record number 40 first. The message
    // therefore comes from the table reader and not from oaRun.
    junk.offset[5] = static_cast<unsigned>(bodyOffset());
    recorder r3;
    EXPECT_EQ(r3.run(file(bytes().u(40).b, 0, false, junk)),
              "oaReadData oaReadXNameTable: Bad record number at file offset  : " + std::to_string(bodyOffset() + 1) +
                  "\n");
}

// Modal values pass through block boundaries in both directions: the rectangle after the block
// gives just its x and takes everything else from inside.
TEST(oaReadCBlock, RecordsInsideBlocksAndBlocksAcrossTheBuffer)
{
    bytes inner;
    inner.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(10).s(20);
    inner.u(20).byte(0x10).s(30);
    bytes body = readCellA();
    body += cblock(inner.b);
    body.u(20).byte(0x10).s(50);
    auto got = runBody(body);
    EXPECT_EQ(got.error, "");
    EXPECT_EQ(got.log, (lines{"cell A", "rect 1 2 10 20 3 4", "rect 1 2 30 20 3 4", "rect 1 2 50 20 3 4"}));

    // Incompressible text strings make a block whose compressed bytes span
    // several 64 KiB buffers; it starts a few bytes before a buffer boundary.
    uint32_t seed = 12345;
    bytes big;
    std::vector<std::string> expect{"cell A"};
    for (int i = 0; i < 2000; ++i) {
        std::string s;
        for (int k = 0; k < 60; ++k) {
            seed = seed * 1103515245u + 12345u;
            // Yields characters from '!' to 'z', all printable and none a space, as an n-string
            // requires. The fixed seed makes the file the same on every run.
            s.push_back(static_cast<char>('!' + (seed >> 16) % 90));
        }
        big.u(19).byte(0x5b).str(s).u(1).u(1).s(i).s(0);
        expect.push_back("text " + s + " 1 1 " + std::to_string(i) + " 0");
    }
    bytes pads = readCellA();
    size_t before = bodyOffset() + pads.size();
    // Zero bytes are PAD records, which the reader skips. Their number puts the CBLOCK record at
    // file offset 65533, three bytes before the 64 KiB boundary, so that even its header crosses
    // it.
    pads.raw(std::string(65536 - 3 - before, '\0'));
    bytes tail;
    tail.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(0).s(0);
    expect.push_back("rect 1 2 0 0 3 4");
    bytes crossing = pads;
    crossing += cblock(big.b);
    crossing += tail;
    crossing += cblock(big.b);  // and one read from the middle of a later buffer
    crossing += tail;
    std::vector<std::string> twice = expect;
    // The second block repeats all the text lines but there is just one CELL record, so the copy
    // leaves out the first entry.
    twice.insert(twice.end(), expect.begin() + 1, expect.end());
    recorder bigReader;
    std::string bigFile = file(crossing.b);
    EXPECT_EQ(bigReader.run(bigFile), "");
    EXPECT_EQ(bigReader.body(), twice);
    // Progress counts each byte of the file once, compressed bytes included.
    EXPECT_EQ(bigReader.progressBytes, bigFile.size());
}

// Each row breaks one promise of the CBLOCK header or holds a record that may not appear inside a
// block. Both byte counts have to match the data exactly, whether the difference is too much or
// too little.
TEST(oaReadCBlock, BrokenBlocksAreErrors)
{
    bytes rect;
    rect.u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(10).s(20);
    std::string packed = rawDeflate(rect.b);
    bytes longer;  // declares one record fewer than it holds
    longer.u(34).u(0).u(rect.size()).u(rawDeflate(rect.b + rect.b).size()).raw(rawDeflate(rect.b + rect.b));
    bytes shorter;  // declares more than it holds
    shorter.u(34).u(0).u(rect.size() + 5).u(packed.size()).raw(packed);
    bytes truncated;
    truncated.u(34).u(0).u(rect.size()).u(packed.size() - 2).raw(packed);
    bytes garbage;
    // The first 0xff selects deflate's reserved block type, so zlib fails at once with its data
    // error, -3.
    garbage.u(34).u(0).u(10).u(4).raw("\xff\xff\xff\xff");

    struct row {
        bytes block;
        std::string error;
    } rows[] = {
        {bytes().u(34).u(1).u(0).u(0), "Only RFC1951 compression supported for CBLOCK!\n"},
        {cblock(cblock(rect.b).b), "oaCBlockRecord: Nested CBLOCK found\n"},
        {longer, "oaReadData oaCBlockRecord: CBLOCK holds more than its uncompressed byte count  : " +
                     std::to_string(rect.size()) + "\n"},
        {shorter, "oaFillBuf: Reading past the end of CBLOCK data\n"},
        {truncated, "oaReadCBlockInput: CBLOCK data is truncated\n"},
        {garbage, "oaReadData zlib error while reading CBLOCK data  : -3\n"},
        {cblock(bytes().u(40).b), "oaReadData oaCBlockRecord: Bad record number at file offset  : " +
                                      std::to_string(bodyOffset() + readCellA().size() + 5) + "\n"},
        // START and END would move the file under the inflater.
        {cblock(startRecord().b), "oaCBlockRecord: START or END record inside CBLOCK\n"},
        {cblock(bytes().u(2).u(0).u(0).b), "oaCBlockRecord: START or END record inside CBLOCK\n"},
    };
    for (auto& r : rows) {
        bytes body = readCellA();
        body += r.block;
        EXPECT_EQ(runBody(body).error, r.error);
    }

    // The file ends inside the compressed bytes.
    bytes cut;
    // Built by hand because file() would append an END record, and the block has to be the last
    // thing in the input. Its count promises far more compressed bytes than follow.
    cut.raw(magic()) += startRecord();
    cut += readCellA();
    cut.u(34).u(0).u(rect.size()).u(packed.size() + 100000).raw(packed.substr(0, packed.size() - 2));
    recorder r;
    EXPECT_EQ(r.run(cut.b), "oaReadData oaReadCBlockInput: Error reading CBLOCK data  : 0\n");
}

// Both records omit the point list bit 0x20 although no list has been read yet. Other missing
// modal values are given, so the list is the one thing that can fail.
TEST(oaReadMends, PointListsMustExistBeforeReuse)
{
    EXPECT_EQ(runBody(readCellA().u(21).byte(0x1b).u(1).u(0).s(0).s(0)).error,
              "oaPolygonRecord: No point list to reuse\n");
    EXPECT_EQ(runBody(readCellA().u(22).byte(0x5b).u(1).u(0).u(2).s(0).s(0)).error, "oaPathRecord: No point list to reuse\n");
}

namespace {
// A small file with every kind of record, a table region and a compressed block.
std::string richFile()
{
    // The names get the numbers used further down: TOP 0, SUB 1, txt 4, pn 0 and ps 2. A change to
    // one of these records needs the matching reference changed too.
    bytes body;
    body.u(3).str("TOP").u(3).str("SUB").u(6).str("txt").u(4).u(7).str("pn").u(10).str("ps").u(2);
    body.u(11).str("M1").u(4).u(1).u(2).u(0);
    body.u(13).u(0);
    // Ends with a repetition of type 1. Stored counts are two less than the real ones, so 1 and 2
    // mean 3 columns by 4 rows, 10 and 20 apart. Type 0 on the next rectangle repeats that same
    // grid.
    body.u(20).byte(0xdf).u(1).u(2).u(40).s(5).s(6).u(1).u(1).u(2).u(10).u(20);
    body.u(16).u(20).byte(0x1c).s(3).s(4).u(0);
    body.u(15);
    body.u(21).byte(0x3f).u(1).u(2).u(4).u(3).g(5, 0).g(0, 5).g(-5, 1).s(0).s(0).u(4).u(1).u(3).u(4);
    body.u(22).byte(0xfb).u(1).u(2).u(3).u(0x0f).s(1).s(2).u(3).u(2).u(2 << 3).u(4 << 3 | 1).s(0).s(0);
    body.u(23).byte(0x7f).u(1).u(2).u(10).u(4).s(2).s(-3).s(5).s(6).u(9).u(1).g(7, 7);
    body.u(26).byte(0xdb).u(1).u(2).u(16).u(7).s(0).s(0);
    body.u(27).byte(0x3f).u(1).u(2).u(8).s(-4).s(4).u(10).u(0).g(-1, 1);
    body.u(19).byte(0x7f).u(4).u(1).u(2).s(3).s(4).u(6).u(1).u(2).u(3);
    body.u(28).byte(0x26).u(0).u(13).u(2).u(9).s(-2);
    body.u(29);
    bytes inner;
    // Placements with skewed repetitions go inside the compressed block, so corrupted bytes there
    // also exercise the inflater.
    inner.u(17).byte(0xfe).u(1).s(10).s(20).u(8).u(0).u(1).g(3, 1).g(-1, 4);
    inner.u(18).byte(0xbf).str("SUB").real64(2).u(0).u(45).s(1).s(2).u(11).u(1).u(3).g(1, 0).g(0, 1);
    inner.u(24).byte(0x7b).u(1).u(2).u(10).u(4).s(7).s(5).s(6);
    body += cblock(inner.b);
    body.u(14).str("SUB").u(20).byte(0x7b).u(1).u(2).u(3).u(4).s(0).s(0);
    tableOffsets t;
    // With the offsets in END the length of START does not depend on t, so one computation is
    // enough. The cell name table is simply the beginning of the body, and the text string record
    // ends it.
    t.offset[0] = static_cast<unsigned>(bodyOffset(true));
    t.flag[0] = 1;
    return file(body.b, 1, true, t);
}
}  // namespace

// A reader given damaged input may fail, but only by throwing a std::string, and it has to come to
// an end. First the undamaged file is run, since the later loops would prove little if it did not
// pass itself.
TEST(oaReadUntrusted, TruncatedAndCorruptedFilesGiveErrorsOnly)
{
    std::string good = richFile();
    recorder whole;
    ASSERT_EQ(whole.run(good), "");
    EXPECT_EQ(whole.infos, (lines{"CRC validated OK\n"}));
    EXPECT_GT(whole.body().size(), 30u);

    // Every truncation fails with an error (the reader throws nothing but
    // strings, so a crash or a foreign exception fails the test).
    for (size_t n = 0; n < good.size(); ++n) {
        recorder r;
        // A damaged repetition count could ask for a huge number of elements. The budget cuts such
        // a run off after 10000 callbacks.
        r.elementBudget = 10000;
        EXPECT_NE(r.run(good.substr(0, n)), "") << "truncated at " << n;
    }
    // Corrupted bytes: each position with a few masks, and random overwrites.
    uint32_t seed = 7;
    for (size_t i = 0; i < good.size(); ++i)
        for (unsigned mask : {0xffu, 0x01u, 0x40u}) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ mask);
            recorder r;
            r.elementBudget = 10000;
            r.oaVerbose(true);
            r.oaSetReportDubiousData(mask == 0x01);
            // The result is ignored on purpose: a changed coordinate still gives a readable file
            // and is merely reported as a CRC error. What counts is that the call returns.
            r.run(bad);
        }
    for (int k = 0; k < 300; ++k) {
        std::string bad = good;
        for (int j = 0; j < 4; ++j) {
            seed = seed * 1103515245u + 12345u;
            // Position and value come from different bits of one generator step, and the fixed
            // seed lets a failure be repeated. Four overwrites per file reach combinations that a
            // single changed byte cannot.
            bad[(seed >> 8) % bad.size()] = static_cast<char>(seed >> 24);
        }
        recorder r;
        r.elementBudget = 10000;
        r.run(bad);
    }
}
