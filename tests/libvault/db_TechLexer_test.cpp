#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "db_techtext.h"
#include "kiv_exception.h"

using cdb::techFile;

namespace {

int openFiles()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

struct TechLexerTest : techTextTest {
    // Reads every statement of text; each is given as its buffer contents.
    std::vector<std::string> statements(const std::string& text, std::vector<int>* lines = nullptr)
    {
        std::string p = write("lex.tf", text);
        FILE* f = std::fopen(p.c_str(), "r");
        std::vector<std::string> out;
        tech->m_lineNumber = 1;
        while (tech->getLine(f) >= 0) {
            out.push_back(tech->m_lineBuffer);
            if (lines)
                lines->push_back(tech->m_lineNumber);
        }
        std::fclose(f);
        return out;
    }
};

} // namespace

TEST_F(TechLexerTest, StatementsCommentsAndLineCounts)
{
    std::vector<int> lines;
    auto s = statements("a// note\nb ;x\r\ny;\n\n; ;a/b / c;tail", &lines);
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[0], "ab ");      // the comment and its newline vanish
    EXPECT_EQ(s[1], "x\ny");     // carriage return dropped
    EXPECT_EQ(s[2], "\n\n");     // empty statements are still statements
    EXPECT_EQ(s[3], " ");
    EXPECT_EQ(s[4], "a/b / c");  // a lone slash is kept
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 5, 5, 5}));
}

TEST_F(TechLexerTest, StatementLengthLimit)
{
    const int before = openFiles();
    // 65,535 counted characters are read; the next one throws.
    std::string p = write("long.tf", std::string(65535, ' ') + ";" + std::string(65536, ' ') + ";");
    FILE* f = std::fopen(p.c_str(), "r");
    tech->m_lineNumber = 7;
    EXPECT_EQ(tech->getLine(f), 65535);
    try {
        tech->getLine(f);
        ADD_FAILURE() << "no exception";
    } catch (kivException* e) {
        EXPECT_NE(std::strstr(e->what(), "Line 7 too long (more than 65536 chars)"), nullptr)
            << e->what();
        delete e;
    }
    std::fclose(f);
    // techLoad closes its file when the exception leaves it.
    try {
        tech->techLoad(p.c_str(), false, false);
        ADD_FAILURE() << "no exception";
    } catch (kivException* e) {
        delete e;
    }
    EXPECT_EQ(openFiles(), before);
}

TEST_F(TechLexerTest, LoadSkipsEmptyStatementsAndIgnoresUnterminatedTail)
{
    EXPECT_TRUE(load(";; // only a comment\n ;MFGGRID 0.01 ;\nMFGGRID 0.5"));
    EXPECT_DOUBLE_EQ(tech->m_mfgGrid, 0.01);
    EXPECT_EQ(log.all(), "");
    // Messages name the line of the ';'.
    EXPECT_FALSE(load("MFGGRID\n0.02 ;\nBOGUS\n\n;"));
    EXPECT_TRUE(logged("Line 5: Unknown keyword BOGUS encountered")) << log.all();
    // A folder is not an empty file, and a missing file is reported; what
    // the technology held before stays.
    ASSERT_TRUE(load("MAP nmos TO nch n1 ;"));
    ASSERT_EQ(tech->m_deviceMap.size(), 1);
    log.clear();
    EXPECT_FALSE(tech->techLoad(dir.path().toUtf8().constData(), false, false));
    EXPECT_TRUE(logged("Can't read file")) << log.all();
    EXPECT_EQ(tech->m_deviceMap.size(), 1);
    EXPECT_FALSE(tech->techLoad(path("missing.tf").c_str(), false, false));
    EXPECT_TRUE(logged("Can't open file " + path("missing.tf"))) << log.all();
}

// Devices and pipes are not files: each reader refuses them at once (a pipe
// without a writer would be waited on for ever, a device read for nothing)
// and the technology keeps what it had.
TEST_F(TechLexerTest, DevicesAndPipesAreRefused)
{
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_TRUE(load("LAYER m1 drawing 31 0 (0,0,255) t t solid plain ;\n"));
    for (const std::string& target : {std::string("/dev/zero"), fifo}) {
        using loader = bool (*)(techFile&, const char*);
        const std::pair<const char*, loader> loaders[] = {
            {"techLoad", [](techFile& t, const char* p) { return t.techLoad(p, false, false); }},
            {"techLoadLyp", [](techFile& t, const char* p) { return t.techLoadLyp(p, false, false); }},
            {"mapLoad", [](techFile& t, const char* p) { return t.mapLoad(p); }},
        };
        for (const auto& [name, run] : loaders) {
            log.clear();
            EXPECT_FALSE(run(*tech, target.c_str())) << name << " " << target;
            EXPECT_TRUE(logged("Can't read file " + target + " : not a regular file")) << name << log.all();
        }
    }
    EXPECT_GE(layer("m1"), 0);
}

// Malformed text stops the load with false and the line named, whatever
// the fault; earlier statements stay. A NUL byte, which would end the
// statement's text unseen, is one of them: a host testing the result only
// must not meet an exception for it.
TEST_F(TechLexerTest, MalformedTextStopsTheLoadWithFalse)
{
    const std::string first = "LAYER m1 drawing 31 0 (0,0,255) t t solid plain ;\n";
    const std::pair<std::string, std::string> cases[] = {
        {first + std::string("LAYER m2\0 drawing ;\n", 20), "Line 2 holds a NUL byte"},
        {first + std::string("// \0 in a comment\n\0;", 20), "Line 3 holds a NUL byte"},
        {first + "BOGUS ;", "Line 2: Unknown keyword BOGUS encountered"},
        {first + "LAYER m2 drawing 1 0 (0,0,0) t t solid ;", "Line 2: Invalid number of LAYER parameters"},
    };
    for (const auto& [text, message] : cases) {
        log.clear();
        bool loaded = true;
        EXPECT_NO_THROW(loaded = load(text)) << message;
        EXPECT_FALSE(loaded) << message;
        EXPECT_TRUE(logged("# ERROR: " + message + "\n")) << log.all();
        EXPECT_GE(layer("m1"), 0) << message;
        EXPECT_LT(layer("m2"), 0) << message;
    }
    // The reader itself tells a NUL byte from the end of the file.
    std::string p = write("nul.tf", std::string("a;b\0c;", 6));
    FILE* f = std::fopen(p.c_str(), "r");
    EXPECT_EQ(tech->getLine(f), 1);
    EXPECT_EQ(tech->getLine(f), techFile::nulByte);
    std::fclose(f);
}

TEST_F(TechLexerTest, WordTables)
{
    const char* keys[] = {"LAYER", "STIPPLE", "LINE", "VIA", "MINWIDTH", "MINSPACE",
                          "MINDIAGWIDTH", "MINDIAGSPACE", "MINAREA", "MINHOLEAREA", "MINENC",
                          "MINEXT", "MINOVLP", "FUNCTION", "CONNECT", "MPP", "METLYR", "VIALYR",
                          "DIELECTRIC", "MAP", "MFGGRID", "ROUTINGDIR", "PITCH", "OFFSET",
                          "MINEOLSPACE", "MINSPACETABLE", "USEMINSPACING"};
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(techFile::wordToKey(keys[i]), i) << keys[i];
    for (const char* other : {"layer", "", "LAYERS"})
        EXPECT_EQ(techFile::wordToKey(other), 27) << other;
    EXPECT_EQ(techFile::wordToKey(nullptr), 27);

    const std::pair<const char*, int> fills[] = {{"HOLLOW", 0}, {"SOLID", 1}, {"STIPPLE", 2},
                                                 {"CROSSED", 3}, {"solid", 4}, {nullptr, 4}};
    for (auto [w, v] : fills)
        EXPECT_EQ(techFile::wordToFill(w), v) << (w ? w : "null");
    const std::pair<const char*, int> lines[] = {
        {"SOLID", 1}, {"DASH", 2},       {"DASHED", 2}, {"DOT", 3},  {"DOTTED", 3},
        {"DASHDOT", 4}, {"DASHDOTDOT", 5}, {"CUSTOM", 6}, {"dash", 0}, {nullptr, 0}};
    for (auto [w, v] : lines)
        EXPECT_EQ(techFile::wordToLine(w), v) << (w ? w : "null");
    const char* lineWords[] = {"UNKNOWN", "SOLID", "DASH", "DOT", "DASHDOT", "DASHDOTDOT",
                               "CUSTOM", "UNKNOWN"};
    for (int i = 0; i < 8; ++i)
        EXPECT_STREQ(techFile::LineToWord(Qt::PenStyle(i)), lineWords[i]);
    const char* fillWords[] = {"HOLLOW", "SOLID", "STIPPLE", "CROSSED", "UNKNOWN"};
    for (int i = 0; i < 5; ++i)
        EXPECT_STREQ(techFile::FillToWord(lyrFillType(i)), fillWords[i]);
}

TEST_F(TechLexerTest, CrossPatterns)
{
    unsigned char store[128];
    techFile::setCrossFillPattern8(store);
    const unsigned char rows8[] = {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81};
    for (int r = 0; r < 32; ++r)
        for (int b = 0; b < 4; ++b)
            ASSERT_EQ(store[r * 4 + b], rows8[r % 8]) << r << " " << b;
    for (int p : {16, 32}) {
        p == 16 ? techFile::setCrossFillPattern16(store) : techFile::setCrossFillPattern32(store);
        EXPECT_TRUE(techFile::checkIfCross(store, p, p)) << p;
        EXPECT_FALSE(techFile::checkIfCross(store, 8, 8)) << p;
    }
}
