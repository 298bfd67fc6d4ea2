/*
 * Checks how texts are wrapped and how messages reach the database's log. The wrap tests call
 * rtWrap directly, on fixed texts and then on random ones whose words and line limits are checked.
 * The message tests first put a messageLog in scope, then send through rtMsg, rtWarn or rtNote and
 * read back the captured pieces, which must join up to the text sent. The verbose switch is tested
 * in child processes that report through their exit codes.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <thread>

#include "rtMessages.h"
#include "../libvault/db_testlog.h"

namespace {

// Splits at any white space, so line breaks and indents vanish and only lost, split or reordered
// words make a difference.
std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// A final newline opens no further line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives
// nothing.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

TEST(rtWrap, cases)
{
    std::string hundred;
    // Twenty words of four make 99 characters and the next brings 104, so the cut to 100 leaves a
    // space at the end, which the wrapped text keeps.
    for (int i = 0; hundred.size() < 100; ++i)
        hundred += (i ? " " : "") + std::string(4, char('a' + i % 26));
    hundred.resize(100);
    // Spaces every five characters: the rightmost at most 80 with more than
    // 16 characters after it is at 79.
    std::string hundredWrapped = hundred.substr(0, 79) + "\n    " + hundred.substr(80);

    // The spaces at 50, 60 and 75 all lie within the limit, yet the break is expected at 50,
    // because a comma stands before it.
    std::string comma = std::string(50, 'x');
    comma[49] = ',';
    comma += ' ' + std::string(9, 'y') + ' ' + std::string(14, 'z') + ' ' + std::string(24, 'w');
    ASSERT_EQ(comma[50], ' ');
    ASSERT_EQ(comma[60], ' ');
    ASSERT_EQ(comma[75], ' ');

    // Continuation lines are indented by the source line's own indent plus four, here 3 + 4 = 7
    // spaces.
    std::string indented = "   " + std::string(70, 'a') + " " + std::string(20, 'b');
    std::string longWord(120, 'q');

    struct Case {
        std::string text;
        size_t width;
        // Columns already taken on the first line. With 80 and 11 its limit is 69, so a line whose
        // one space is at 75 stays whole; an offset of 100 against a width of 3 must not wrap
        // below zero.
        size_t offset;
        std::string expected;
    } cases[] = {
        {"abc", 80, 0, "abc"},
        {"", 80, 0, ""},
        {"a\n\nb\n", 80, 0, "a\n\nb\n"},
        {"a\n", 80, 0, "a\n"},
        {hundred, 80, 0, hundredWrapped},
        {comma, 80, 0, comma.substr(0, 50) + "\n    " + comma.substr(51)},
        {indented, 80, 0, "   " + std::string(70, 'a') + "\n       " + std::string(20, 'b')},
        {longWord, 80, 0, longWord},
        {"x " + longWord, 80, 0, "x " + longWord},
        // Spaces before the break stay, spaces after it go.
        {std::string(60, 'a') + "   " + std::string(30, 'b'), 80, 0,
         std::string(60, 'a') + "  \n    " + std::string(30, 'b')},
        // The offset narrows only the first source line.
        {std::string(60, 'a') + " " + std::string(20, 'b') + "\n" + std::string(75, 'c'), 80, 11,
         std::string(60, 'a') + "\n    " + std::string(20, 'b') + "\n" + std::string(75, 'c')},
        {std::string(75, 'a') + " " + std::string(20, 'b'), 80, 11, std::string(75, 'a') + " " + std::string(20, 'b')},
        {"abc def", 3, 100, "abc def"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rtWrap(c.text, c.width, c.offset), c.expected) << c.text;
}

// Random texts: every word in order, every line within its limit unless no
// space lies where a break may go, and the text wraps line by line.
TEST(rtWrap, randomTextsKeepWordsAndLimits)
{
    std::mt19937 rng(7);
    const char* punct[] = {"", "", "", ",", ".", ";"};
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> source;
        int lines = 1 + int(rng() % 4);
        for (int l = 0; l < lines; ++l) {
            std::string line(rng() % 4, ' ');
            int count = int(rng() % 40);
            for (int w = 0; w < count; ++w) {
                // One word in twenty is 90 long, more than the largest width of 89, so some lines
                // cannot fit.
                size_t len = rng() % 20 == 0 ? 90 : 1 + rng() % 12;
                line += std::string(len, char('a' + rng() % 26)) + punct[rng() % 6];
                line += std::string(1 + rng() % 2, ' ');
            }
            source.push_back(line);
        }
        bool lastNewline = rng() % 2;
        std::string text;
        for (size_t l = 0; l < source.size(); ++l)
            text += source[l] + (l + 1 < source.size() || lastNewline ? "\n" : "");
        size_t width = 20 + rng() % 70;
        size_t offset = rng() % 15;
        std::string out = rtWrap(text, width, offset);
        EXPECT_EQ(words(out), words(text));

        std::string joined;
        for (size_t l = 0; l < source.size(); ++l) {
            // Wrapping each source line alone, with the offset for the first only, must add up to
            // the same text as wrapping all at once.
            std::string piece = rtWrap(source[l], width, l == 0 ? offset : 0);
            joined += piece + (l + 1 < source.size() || lastNewline ? "\n" : "");
            // A line of spaces only counts as indent throughout.
            size_t lead = source[l].find_first_not_of(' ');
            if (lead == std::string::npos)
                lead = source[l].size();
            std::vector<std::string> outLines = splitLines(piece);
            for (size_t k = 0; k < outLines.size(); ++k) {
                size_t limit = k == 0 && l == 0 ? (offset > width ? 0 : width - offset) : width;
                const std::string& o = outLines[k];
                if (k > 0) {
                    EXPECT_EQ(o.compare(0, lead + 4, std::string(lead + 4, ' ')), 0) << o;
                }
                if (o.size() <= limit)
                    continue;
                // A space at the limit itself still counts, since exactly limit characters come
                // before it. Spaces before lead + 5 do not: "x " and a long word stay together.
                for (size_t p = lead + 5; p <= limit && p < o.size(); ++p)
                    EXPECT_NE(o[p], ' ') << "breakable line over its limit: " << o;
            }
        }
        EXPECT_EQ(out, joined);
    }
}

TEST(rtMessages, warningFirstLineFitsBesideItsPrefix)
{
    messageLog log;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "word" + std::to_string(i) + " ";
    rtWarn("%s\n", text.c_str());
    // One message is one log entry, however many lines it wraps to.
    ASSERT_EQ(log.lines().size(), 1u);
    std::vector<std::string> lines = splitLines(log.lines()[0]);
    ASSERT_GT(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("# WARNING: ", 0), 0u);
    // The prefix takes 11 columns, which leaves 80 - 11 = 69. The lower bound shows that the line
    // is filled, not broken early.
    EXPECT_LE(lines[0].size() - 11, 69u);
    EXPECT_GT(lines[0].size() - 11, 50u);
    for (size_t i = 1; i < lines.size(); ++i)
        EXPECT_LE(lines[i].size(), 80u);
    // The 40 words, plus "#" and "WARNING:" from the prefix.
    EXPECT_EQ(words(log.all()).size(), 42u);
}

// A message larger than the database's buffer goes out in several calls,
// split after newlines, and nothing is lost.
TEST(rtMessages, longTextsGoOutWhole)
{
    messageLog log;
    std::string text;
    for (int i = 0; text.size() < 200000; ++i)
        text += "line " + std::to_string(i) + " of a long report\n";
    rtMsg("%s", text.c_str());
    ASSERT_GT(log.lines().size(), 2u);
    for (const std::string& piece : log.lines()) {
        EXPECT_LT(piece.size(), size_t(db::msgBufSize));
        EXPECT_EQ(piece.back(), '\n');
    }
    EXPECT_EQ(log.all(), text);

    log.clear();
    // With no newline to split after, the text must still go out in pieces, with nothing added
    // between them.
    std::string word(150000, 'z');
    rtMsg("%s", word.c_str());
    EXPECT_GT(log.lines().size(), 2u);
    EXPECT_EQ(log.all(), word);

    // An empty text is still an (empty) message.
    log.clear();
    rtMsg("%s", "");
    EXPECT_EQ(log.lines(), std::vector<std::string>{""});
}

// Messages from several threads at once: each goes out whole, its pieces
// one after the other, never mixed with another thread's.
TEST(rtMessages, severalThreadsKeepMessagesWhole)
{
    messageLog log;
    // Two and a half buffers, so each message needs at least three pieces and other threads get a
    // chance to cut in.
    const size_t length = size_t(db::msgBufSize) * 5 / 2;
    const int threads = 8, each = 20;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t, length] {
            // Each thread repeats its own letter, so a piece shows who sent it, and with no space
            // in the text wrapping cannot change it.
            const std::string text(length, char('a' + t));
            for (int k = 0; k < each; ++k)
                (k % 2 ? rtWarn : rtMsg)("%s", text.c_str());
        });
    for (std::thread& w : workers)
        w.join();
    // Pieces of one message are consecutive lines: join them back.
    std::vector<std::string> messages;
    // Only a message's first piece can carry the warning prefix. A piece is joined on while the
    // message is short and the letter agrees, so a foreign piece in between starts a new entry and
    // breaks the count below.
    for (const std::string& piece : log.lines()) {
        std::string body = piece.rfind("# WARNING: ", 0) == 0 ? piece.substr(11) : piece;
        if (!messages.empty() && messages.back().size() < length && !body.empty()
            && body[0] == messages.back()[0])
            messages.back() += body;
        else
            messages.push_back(body);
    }
    ASSERT_EQ(messages.size(), size_t(threads * each));
    std::vector<int> count(threads, 0);
    for (const std::string& m : messages) {
        ASSERT_EQ(m.size(), length);
        ASSERT_EQ(m, std::string(length, m[0]));
        ++count[size_t(m[0] - 'a')];
    }
    for (int c : count)
        EXPECT_EQ(c, each);
}

// The switch is read once per process, so each value runs in a fresh one.
TEST(rtMessagesDeathTest, verboseSwitch)
{
    // This style runs the test program anew for each child, so the switch has not been read there
    // yet.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* value;
        bool verbose;
    } cases[] = {{nullptr, false}, {"0", false}, {"00", true}, {"yes", true}};
    for (const Case& c : cases) {
        // The child reads the switch, flips the variable and reads again. It exits with 3 for
        // verbose or 4 for quiet, and with 1, which matches neither, if the answer changed or the
        // note's appearance disagrees with it.
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("TORVO_ROUTE_VERBOSE", c.value, 1);
                else
                    unsetenv("TORVO_ROUTE_VERBOSE");
                bool first = rtVerbose();
                setenv("TORVO_ROUTE_VERBOSE", first ? "0" : "1", 1);
                messageLog log;
                rtNote("note %d\n", 1);
                bool noted = log.lines().size() == 1;
                std::exit(first == rtVerbose() && noted == first ? (first ? 3 : 4) : 1);
            },
            ::testing::ExitedWithCode(c.verbose ? 3 : 4), "")
            << (c.value ? c.value : "unset");
    }
}

} // namespace
