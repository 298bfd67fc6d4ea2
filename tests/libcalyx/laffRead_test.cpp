/*
 * Runs the LAFF reader over small files written to the temporary directory and checks the tokens,
 * field values and stderr text that come back. laffRead with a path opens a file and returns its
 * first keyword token, laffRead(nullptr) goes on in the same file, and 0 stands for the end as
 * well as for a failure. Between those calls the field readers take the numbers and names of the
 * record just announced. The open file is state of the reader, not of a test, so a file is read to
 * its end before the next path is opened. Expected line numbers count the newlines already read,
 * so the first line is 0.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "laffRead.h"

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// Writes a LAFF text to a fresh file and removes it with the fixture.
class laffFile : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a test that stopped halfway still leaves no open file
    // to the next one. Draining comes before the files are removed, and the capture keeps the
    // reader's messages out of the test log.
    void TearDown() override
    {
        CaptureStderr(); // with no file open, laffRead(nullptr) reports the missing name
        drain();
        GetCapturedStderr();
        for (const std::string& path : m_paths)
            std::filesystem::remove(path);
    }

    // The returned pointer belongs to the string stored in m_paths, so it must not be used once
    // the fixture is gone.
    const char* file(const std::string& text)
    {
        // The process id keeps test programs running at the same time apart, and the count of
        // files so far separates the files of one test: the first ends in _0.laff, the second in
        // _1.laff.
        std::string path = (std::filesystem::temp_directory_path() /
                            ("laff_test_" + std::to_string(::getpid()) + "_" +
                             std::to_string(m_paths.size()) + ".laff"))
                               .string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out. Binary mode keeps \r\n as written, and writing a
        // std::string rather than a C string keeps an embedded NUL.
        std::ofstream(path, std::ios::binary) << text;
        m_paths.push_back(path);
        return m_paths.back().c_str();
    }

    // A file with the magic line and an empty header group, then `body`.
    const char* records(const std::string& body) { return file(";LAFF V2\n()\n" + body); }

    // Reads the rest of the open file so that no file stays open.
    static std::vector<int> drain()
    {
        // The final 0 ends the loop and is not stored, so an empty result means that no further
        // token came.
        std::vector<int> tokens;
        for (int t = laffRead(nullptr); t != 0; t = laffRead(nullptr))
            tokens.push_back(t);
        return tokens;
    }

    // Serves as the removal list, as the owner of the pointers file() returns and, through its
    // size, as the number of the next file.
    std::vector<std::string> m_paths;
};

TEST_F(laffFile, HeaderChecksNameTheFailedPrefix)
{
    struct Case {
        const char* text;
        const char* prefix;
    };
    // The message names the shortest prefix that the file fails to match. ";X" has the semicolon
    // but no L, giving ";L"; ";LAF" followed by a newline lacks only the second F, giving ";LAFF";
    // an empty file already fails at ";".
    const Case cases[] = {
        {"LAFF\nREC 1 2 3 4 5\n", ";"},
        {";X", ";L"},
        {";LX", ";LA"},
        {";LAX", ";LAF"},
        {";LAF\nREC\n", ";LAFF"},
        {"", ";"},
    };
    for (const Case& c : cases) {
        const char* path = file(c.text);
        CaptureStderr();
        EXPECT_EQ(laffRead(path), 0) << c.text;
        EXPECT_EQ(GetCapturedStderr(), std::string("File '") + path +
                                           "' is not a laff file.  It does not begin with " +
                                           c.prefix + "\n");
    }
    // No file was left open: a good file opens normally afterwards.
    EXPECT_EQ(laffRead(records("REC 1 2 3 4 5\n")), laffREC);
}

TEST_F(laffFile, MissingFileIsReported)
{
    // The return value 0 is also what a normal end of file gives, so only the message tells the
    // two apart.
    CaptureStderr();
    EXPECT_EQ(laffRead("/nonexistent/dir/x.laff"), 0);
    EXPECT_EQ(GetCapturedStderr(), "Failed to open file '/nonexistent/dir/x.laff' for reading!\n");
}

TEST_F(laffFile, CommentLinesAndHeaderGroupAreSkipped)
{
    // The magic line may carry more text after ;LAFF. The ';' inside the group must not start a
    // comment, since that would swallow the "'))" behind it and leave the group unclosed.
    const char* path = file(";LAFF V2.0 whatever\n; one\n;two\n(HEADER (UNITS 1000)\n (X ';'))\n"
                            "REC 1 2 3 4 5\n");
    EXPECT_EQ(laffRead(path), laffREC);
    int v[5] = {};
    EXPECT_EQ(laffReadRectangle(&v[0], &v[1], &v[2], &v[3], &v[4]), 1);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(laffRead(nullptr), 0);
}

TEST_F(laffFile, HeaderGroupNewlinesAreCounted)
{
    // The group spans three lines: four newlines are behind PAD.
    const char* path = file(";LAFF\n(A\n(B)\n)\nPAD\nCL a\n");
    // PAD is reported and passed over within one call, which then returns the CL behind it.
    CaptureStderr();
    EXPECT_EQ(laffRead(path), laffCL);
    EXPECT_EQ(GetCapturedStderr(), "not handling laffPAD on line 4 yet!\n");
    // Without a group the first character after the comments is the header.
    EXPECT_EQ(laffRead(nullptr), 0);
    // The X is used up as that header character, so the first token is REC and not laffX.
    EXPECT_EQ(laffRead(file(";LAFF\n;c\nXREC 1\nCL b\n")), laffREC);
}

TEST_F(laffFile, TokenClassesAndNotHandledMessages)
{
    // DET, NAMES and parentheses vanish silently; PAD and PATH are reported with
    // the line they were read on; the others reach the host.
    const char* path = records("DET x\nNAMES ( )\nPAD\nCL a\nPATH 1\nNAME\nOB b\nAT c\n");
    CaptureStderr();
    std::vector<int> tokens{laffRead(path)};
    std::vector<int> rest = drain();
    tokens.insert(tokens.end(), rest.begin(), rest.end());
    EXPECT_EQ(tokens, (std::vector<int>{laffCL, laffNAME, laffOB, laffAT}));
    EXPECT_EQ(GetCapturedStderr(),
              "not handling laffPAD on line 4 yet!\nnot handling laffPATH on line 6 yet!\n");
}

TEST_F(laffFile, KeywordsAndTheCharacterTheyPushBack)
{
    // Each keyword is followed directly by a quoted name: a keyword decided by
    // the character after it leaves that character (the quote) unread.
    struct Case {
        const char* keyword;
        int token;
        bool nameRead;
    };
    // IN, INOUT, INPUT and INTERNAL share a start, so IN is only settled by the quote after it.
    // POR and PORT give the same token while PORTS has its own. AB and CPX are no keywords: the
    // read fails and the token becomes 0.
    const Case cases[] = {
        {"IN", laffIN, true},          {"INOUT ", laffINOUT, true},
        {"INPUT ", laffINPUT, true},   {"INTERNAL ", laffINTERNAL, true},
        {"IO", laffIO, true},          {"OUT", laffOUT, true},
        {"OUTPUT ", laffOUTPUT, true}, {"NAME", laffNAME, true},
        {"NAMES", laffNAMES, true},    {"POR", laffPORT, true},
        {"PORT", laffPORT, true},      {"PORTS", laffPORTS, true},
        {"PAD", laffPAD, true},        {"CPD", laffCPD, true},
        {"CPR", laffCPR, true},        {"Qx ", laffQUALIFIED, true},
        {"GND ", laffGND, true},       {"BIDIR ", laffBIDIRECTIONAL, true},
        {"LOGIC ", laffLOGIC_EQUIV, true}, {"PW ", laffPOWER, true},
        {"EV ", laffEQUIV, true},      {"EP ", laffEQUIPOT, true},
        {"DES ", laffDESIGNATED, true}, {"REN ", laffRENAMED, true},
        {"UD ", laffUNDEF, true},      {"UK ", laffUNKNOWN, true},
        {"FE ", laffFEEDTHRU, true},   {"FI ", laffFIXED, true},
        {"GR ", laffGROUND, true},     {"PR ", laffPREL, true},
        {"CO ", laffCONNECT, true},    {"h9 T ", laffT, true},
        {"AB", 0, false},              {"CPX", 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(laffRead(records(std::string("T w ") + c.keyword + "'n'\nREC\n")), laffT);
        // Starting at -1 shows that the reader really stores 0 for an unknown keyword instead of
        // leaving the variable alone.
        int token = -1;
        char name[16] = "?";
        CaptureStderr();
        EXPECT_EQ(laffReadName(&token, name, sizeof name), c.nameRead ? 1 : 0) << c.keyword;
        GetCapturedStderr();
        EXPECT_EQ(token, c.token) << c.keyword;
        if (c.nameRead) {
            EXPECT_STREQ(name, "n") << c.keyword;
        }
        // Reads on past the trailing REC so that the next case opens its own file.
        drain();
    }
}

TEST_F(laffFile, UnknownKeywordEndsTheFile)
{
    const char* path = records("REC 1\nAB 2\nREC 3\n");
    EXPECT_EQ(laffRead(path), laffREC);
    // The REC 3 behind the unknown AB is never delivered; reading does not resume at the next
    // line.
    EXPECT_EQ(laffRead(nullptr), 0);
    // The file is closed: the next call opens the path it is given.
    EXPECT_EQ(laffRead(records("X abc\n")), laffX);
}

TEST_F(laffFile, IntegersSignsAndNumbersSplitAcrossLines)
{
    // A line break inside a number is dropped, so "12\n34" is 1234. It is the space that
    // separates: 7 ends before 8 because a space follows the \r\n, and the space after the 8 keeps
    // it apart from REC on the next line.
    ASSERT_EQ(laffRead(records("CI  -12 12\n34 +7\r\n 8 \nREC\n")), laffCI);
    int v[4] = {};
    EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), 1);
    EXPECT_EQ(std::vector<int>(v, v + 4), (std::vector<int>{-12, 1234, 7, 8}));
    EXPECT_EQ(laffRead(nullptr), laffREC);
}

TEST_F(laffFile, NumberCutOffByTheEndOfTheFileIsComplete)
{
    // No newline or space follows the 45, so the end of the file has to finish the number.
    ASSERT_EQ(laffRead(records("CI 1 2 3 45")), laffCI);
    int v[4] = {};
    EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), 1);
    EXPECT_EQ(v[3], 45);
    EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), 0) << "nothing left";
}

TEST_F(laffFile, LetterInsteadOfIntegerFailsAndStaysReadable)
{
    ASSERT_EQ(laffRead(records("CI 1 2 REC 9\n")), laffCI);
    // The -1 marks fields that were not written. Fields are stored one by one, so a failure at the
    // third leaves the first two filled in.
    int v[4] = {-1, -1, -1, -1};
    CaptureStderr();
    EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(GetCapturedStderr(), "Non displayable character on line# 2");
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], -1) << "the failed field is not written";
    EXPECT_EQ(laffRead(nullptr), laffREC) << "the keyword after the numbers survives";
}

// Numbers outside 32 bits or not integers at all fail with a message; they
// never wrap or lose their fraction in silence.
TEST_F(laffFile, IntegersOutOfRangeOrMalformedFail)
{
    struct Case {
        const char* text;
        int value;        // when accepted
        const char* message; // when refused
    };
    // Both ends of the 32-bit range are accepted and the next value beyond each is refused. The
    // lowest value is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    const Case cases[] = {
        {"2147483647", 2147483647, nullptr},
        {"-2147483648", -2147483647 - 1, nullptr},
        {"+5", 5, nullptr},
        {"007", 7, nullptr},
        {"2147483648", 0, "Integer 2147483648 on line# 2 does not fit in 32 bits\n"},
        {"-2147483649", 0, "Integer -2147483649 on line# 2 does not fit in 32 bits\n"},
        {"99999999999999999999", 0, "Integer 99999999999999999999 on line# 2 does not fit in 32 bits\n"},
        {"1.9", 0, "Bad integer '1.9' on line# 2\n"},
        {"+-3", 0, "Bad integer '+-3' on line# 2\n"},
        {"-", 0, "Bad integer '-' on line# 2\n"},
        {"1-2", 0, "Bad integer '1-2' on line# 2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(laffRead(records(std::string("CI ") + c.text + " 1 2 3 \nREC\n")), laffCI);
        int v[4] = {-1, -1, -1, -1};
        CaptureStderr();
        EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), c.message ? 0 : 1);
        EXPECT_EQ(GetCapturedStderr(), c.message ? c.message : "");
        EXPECT_EQ(v[0], c.message ? -1 : c.value);
        // After a refused first field the 1 2 3 are still unread, and laffRead has to pass over
        // them to reach REC.
        EXPECT_EQ(laffRead(nullptr), laffREC) << "the bad number is consumed, the record after it stays";
        drain();
    }
}

// A directory or a file that fails while being read is reported as
// unreadable, not as a foreign file or an early end.
TEST_F(laffFile, UnreadableFilesAreReportedAsSuch)
{
    // Linux lets a directory be opened for reading and fails only at the read, yet the message
    // wanted here is the one for a failed open.
    const std::string dir = std::filesystem::temp_directory_path().string();
    CaptureStderr();
    EXPECT_EQ(laffRead(dir.c_str()), 0);
    EXPECT_EQ(GetCapturedStderr(), "Failed to open file '" + dir + "' for reading!\n");
    // The first page of the address space is never mapped: this process's
    // memory read from offset 0 fails with an I/O error.
    CaptureStderr();
    EXPECT_EQ(laffRead("/proc/self/mem"), 0);
    EXPECT_EQ(GetCapturedStderr(), "Failed to read file '/proc/self/mem' on line 0!\n");
    EXPECT_EQ(laffRead(records("REC 1 2 3 4 5\n")), laffREC) << "no file was left open";
}

TEST_F(laffFile, OverlongNumberFailsWithoutOverrunningItsToken)
{
    // The 400 digits exceed the 255 characters a number may have, which gives a message of its own
    // instead of the one for 32 bits. All the sevens must be consumed: the second call then finds
    // 1, 2 and 3 and fails on the R of REC, whereas leftover digits would show up in v[0].
    ASSERT_EQ(laffRead(records("CI " + std::string(400, '7') + " 1 2 3\nREC\n")), laffCI);
    int v[4] = {};
    CaptureStderr();
    EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(GetCapturedStderr(), "Number of more than 255 characters on line# 2\n");
    EXPECT_EQ(laffReadCircle(&v[0], &v[1], &v[2], &v[3]), 0) << "three integers are left";
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(laffRead(nullptr), laffREC);
}

TEST_F(laffFile, QuotedStrings)
{
    struct Case {
        std::string text;
        int result;
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"'it''s'", 1, "it's", ""},
        {" \r\n 'two\nlines'", 1, "twolines", ""},
        {"''''", 1, "'", ""},
        {"''", 1, "", ""},
        {"'caf\xFF" "e'", 1, "caf\xFF" "e", ""},
        {"abc", 0, nullptr, "Something wrong with Qstring. Looking at char 'a', line #2\n"},
        {"'open\nend", 0, nullptr, "failed on line# 3"},
        {std::string("'nul\0'", 6), 0, nullptr, "failed on line# 2"},
    };
    for (const Case& c : cases) {
        // Nothing is added after the text, so a closing quote is the last byte of the file and
        // must still end the string, and the unclosed one runs into the end of the file.
        ASSERT_EQ(laffRead(records(std::string("T ") + c.text)), laffT);
        char buf[32] = "?";
        CaptureStderr();
        EXPECT_EQ(laffReadCellName(buf, sizeof buf), c.result) << c.text;
        EXPECT_EQ(GetCapturedStderr(), c.message) << c.text;
        if (c.value) {
            EXPECT_STREQ(buf, c.value) << c.text;
        }
        drain();
    }
}

TEST_F(laffFile, QuotedStringIsBoundedByTheCallersBuffer)
{
    ASSERT_EQ(laffRead(records("T 'abcdefgh' REC\n")), laffT);
    char buf[8];
    std::fill(buf, buf + 8, 'Z');
    CaptureStderr();
    // A size of 4 holds three characters and the terminating NUL, so abc is stored although the
    // call returns 0.
    EXPECT_EQ(laffReadTextName(buf, 4), 0);
    EXPECT_EQ(GetCapturedStderr(), "String on line# 2 does not fit in 3 characters, truncated\n");
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'Z') << "nothing is written past the given size";
    EXPECT_EQ(laffRead(nullptr), laffREC) << "the whole string was consumed";
}

TEST_F(laffFile, ByteFFIsDataNotEndOfFile)
{
    // Held in a signed char, 0xFF is -1, the usual value of EOF, and a reader that mixes the two
    // would stop before REC.
    EXPECT_EQ(laffRead(records("\xFF\xFE REC 1\n\xFF X a\n")), laffREC);
    EXPECT_EQ(laffRead(nullptr), laffX);
    EXPECT_EQ(laffRead(nullptr), 0);
}

TEST_F(laffFile, PolygonAndPathLimits)
{
    std::string tenValues = " 1 2 3 4 5 6 7 8 9 10";
    ASSERT_EQ(laffRead(records("AR 99" + tenValues + ";\nAR 5 6 7;\nCL 1 2" + tenValues +
                               ";\nCL 1 2 3 4 5 6 7 8;\n")),
              laffAR);
    int first = 0;
    int second = 0;
    int count = -1;
    int values[9] = {};
    // A guard one past the limit: the first eight coordinates are stored even when the record is
    // refused, but the ninth must not be.
    values[8] = -77;

    CaptureStderr();
    EXPECT_EQ(laffReadPoly(&first, &count, values, 8), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Polygon with 10 coordinates on line 2 exceeds the limit of 8, skipped\n");
    EXPECT_EQ(first, 99);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(std::vector<int>(values, values + 9),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, -77}));

    // The refused polygon was consumed up to its semicolon, otherwise its last coordinates would
    // get in the way of this record.
    EXPECT_EQ(laffRead(nullptr), laffAR);
    EXPECT_EQ(laffReadPoly(&first, &count, values, 8), 1);
    EXPECT_EQ(first, 5);
    EXPECT_EQ(count, 2);

    EXPECT_EQ(laffRead(nullptr), laffCL);
    CaptureStderr();
    EXPECT_EQ(laffReadClf(&first, &second, &count, values, 8), 0);
    EXPECT_EQ(GetCapturedStderr(),
              "Path with 10 coordinates on line 4 exceeds the limit of 8, skipped\n");

    EXPECT_EQ(laffRead(nullptr), laffCL);
    EXPECT_EQ(laffReadClf(&first, &second, &count, values, 8), 1);
    EXPECT_EQ(second, 2);
    // The count is of single numbers, not of points: 3 to 8 are six values, the last at index 5.
    EXPECT_EQ(count, 6);
    EXPECT_EQ(values[5], 8);
}

TEST_F(laffFile, RectangleSkipsOneGroup)
{
    // The group after the first rectangle is nested and spans two lines, so skipping it means
    // matching parentheses, not stopping at the first ')'. The second rectangle has no group, and
    // looking for one must leave the SN unread.
    ASSERT_EQ(laffRead(records("REC 1 2 3 4 5\n (x (y)\n z) REC 6 7 8 9 10 SN 0 0 1 2 3 'clk'\n")),
              laffREC);
    int v[5] = {};
    EXPECT_EQ(laffReadRectangle(&v[0], &v[1], &v[2], &v[3], &v[4]), 1);
    EXPECT_EQ(v[4], 5);
    EXPECT_EQ(laffRead(nullptr), laffREC);
    EXPECT_EQ(laffReadRectangle(&v[0], &v[1], &v[2], &v[3], &v[4]), 1);
    EXPECT_EQ(v[0], 6);
    EXPECT_EQ(laffRead(nullptr), laffSN);
    char name[8];
    EXPECT_EQ(laffReadSignalName(&v[0], &v[1], &v[2], &v[3], &v[4], name, sizeof name), 1);
    EXPECT_EQ(v[2], 1);
    EXPECT_STREQ(name, "clk");
}

TEST_F(laffFile, InstanceRecord)
{
    // Seven integers come before the quoted name, and the negative last one shows that the sign is
    // kept there too.
    ASSERT_EQ(laffRead(records("X 1 2 3 4 5 6 -7 'inv_x1'\n")), laffX);
    int v[7] = {};
    char name[16];
    EXPECT_EQ(laffReadInstance(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], name, sizeof name),
              1);
    EXPECT_EQ(std::vector<int>(v, v + 7), (std::vector<int>{1, 2, 3, 4, 5, 6, -7}));
    EXPECT_STREQ(name, "inv_x1");
    EXPECT_EQ(laffRead(nullptr), 0);
}

TEST_F(laffFile, FieldReadersWithoutAnOpenFileFail)
{
    int v = 0;
    char buf[4];
    // The file of the test before was drained in its TearDown, so nothing is open here and both
    // kinds of reader, for numbers and for strings, must return 0.
    EXPECT_EQ(laffReadCircle(&v, &v, &v, &v), 0);
    EXPECT_EQ(laffReadLibName(buf, sizeof buf), 0);
}

} // namespace
