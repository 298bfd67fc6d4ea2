/*
 * Checks the C-string helpers on ordinary input and at their edges: null pointers, zero sizes,
 * empty text and the top bit of an unsigned. Most tests walk a table of inputs with expected
 * results. Bad arguments are run through kivThrownText, which turns the thrown exception into text
 * that is matched by its beginning. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kiv_testing.h"
#include "kiv_strings.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, since only its sign carries meaning: -7 gives 0 - 1 =
// -1.
int sign(int v)
{
    return (v > 0) - (v < 0);
}

} // namespace

TEST(kivStrings, NullTolerantComparisons)
{
    struct Case {
        const char *a, *b;
        int cmp, icmp;
    };
    const Case cases[] = {
        {nullptr, "", 0, 0}, {nullptr, nullptr, 0, 0}, {nullptr, "a", -1, -1},
        {"ABC", "abc", -1, 0}, {"abd", "ABC", 1, 1},   {"b", "a", 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(kivStrcmp(c.a, c.b)), c.cmp) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
        EXPECT_EQ(sign(kivStricmp(c.a, c.b)), c.icmp) << (c.a ? c.a : "null") << " " << (c.b ? c.b : "null");
    }
    EXPECT_EQ(kivStrNcmp("abcx", "abcy", 3), 0);
    EXPECT_LT(kivStrNcmp("abcx", "abcy", 4), 0);
    EXPECT_EQ(kivStrNcmp(nullptr, "", 5), 0);
}

TEST(kivStrings, MemoryAndCopies)
{
    EXPECT_EQ(kivMalloc(0), nullptr);
    char* zeroed = static_cast<char*>(kivMalloc(16));
    // The explicit length makes all 16 bytes count; built from the pointer alone, the string would
    // stop at the first zero.
    EXPECT_EQ(std::string(zeroed, 16), std::string(16, '\0'));
    kivFree(zeroed);
    kivFree(nullptr);

    EXPECT_EQ(kivStrdup(nullptr), nullptr);
    const char* text = "net<3>";
    std::unique_ptr<char[]> copy(kivStrdup(text));
    EXPECT_STREQ(copy.get(), text);
    EXPECT_NE(copy.get(), text);

    char buf[8] = "xxxxxxx";
    EXPECT_EQ(kivStrcpy(buf, "ab"), buf);
    EXPECT_STREQ(buf, "ab");
    // rfind with position 0 can match only at the start, so 0 means the text begins with this
    // prefix. The prefix stops before the line number, which may change.
    EXPECT_EQ(kivThrownText([] { kivStrcpy(nullptr, "a"); }).rfind("NULL Pointer: dst\n [file kiv_strings line ", 0), 0u);
    EXPECT_EQ(kivThrownText([&] { kivStrcpy(buf, nullptr); }).rfind("NULL Pointer: src\n [file kiv_strings", 0), 0u);

    char ab[] = "ab";
    // With nothing to append, dst itself comes back, so the caller must not free it; the joined
    // result below is a separate block that must be freed.
    EXPECT_EQ(kivStradd(ab, nullptr), ab);
    char* joined = kivStradd(ab, "cd");
    EXPECT_STREQ(joined, "abcd");
    EXPECT_STREQ(ab, "ab");
    kivFree(joined);
    EXPECT_EQ(kivThrownText([] { kivStradd(nullptr, "a"); }).rfind("NULL Pointer: dst\n", 0), 0u);
}

TEST(kivStrings, CaseConversionInPlace)
{
    char text[] = "Metal1_Via-2 x";
    kivToLower(text);
    EXPECT_STREQ(text, "metal1_via-2 x");
    kivToUpper(text);
    EXPECT_STREQ(text, "METAL1_VIA-2 X");
    kivToLower(nullptr);
    kivToUpper(nullptr);
}

TEST(kivStrings, InsertCommasGroupsFromTheRight)
{
    struct Case {
        const char* in;
        unsigned frequency;
        const char* out;
    };
    // The short group comes first: "1234567" by 2 leaves 7 % 2 = 1 leading character, giving
    // 1-23-45-67.
    const Case cases[] = {
        {"abcdefg", 3, "a-bcd-efg"}, {"abcdef", 3, "abc-def"}, {"ab", 3, "ab"},   {"", 3, ""},
        {"abc", 1, "a-b-c"},         {"abc", 3, "abc"},        {"1234567", 2, "1-23-45-67"},
    };
    for (const Case& c : cases) {
        std::string out = "old";
        EXPECT_EQ(&kivInsertCommas(out, c.in, c.frequency, '-'), &out);
        EXPECT_EQ(out, c.out) << c.in << " / " << c.frequency;
    }
    std::string out = "kept";
    EXPECT_EQ(kivThrownText([&] { kivInsertCommas(out, "abc", 0, ','); }).rfind("frequency > 0\n [file kiv_strings", 0),
              0u);
    EXPECT_EQ(out, "kept");
}

TEST(kivStrings, NextPowerOfTwo)
{
    // The result is strictly greater, so 4 gives 8, not 4.
    const unsigned cases[][2] = {{0, 1},  {1, 2},  {2, 4},    {3, 4},          {4, 8},
                                 {7, 8},  {8, 16}, {1000, 1024}, {0x40000000u, 0x80000000u}, {0x7fffffffu, 0x80000000u}};
    for (const auto& c : cases)
        EXPECT_EQ(kivNextPowerOfTwoGreaterThan(c[0]), c[1]) << c[0];
}
