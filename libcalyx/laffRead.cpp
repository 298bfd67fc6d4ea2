#include "laffRead.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

// One reader per process: the open file and the newlines consumed so far.
FILE* fp = nullptr;
int line_count = 0;
// The open file's name for messages, and whether reading it has failed
// (reported once; the reader then sees the end of the file).
std::string s_path;
bool s_readFailed = false;

// Constant names for the "not handling" message; ids without a constant stay empty.
const char* const s_tokenNames[] = {
    "",                  "laffREC",      "laffAR",         "laffCL",       "laffPATH",
    "laffCPD",           "laffCPR",      "laffCI",         "laffSN",       "laffT",
    "laffAT",            "laffX",        "laffDET",        "laffDI",       "laffST",
    "laffOB",            "laffNAMES",    "laffBO",         "laffLI",       "laffSY",
    "laffPORTS",         "laffCONNECT",  "laffDT",         "laffNAME",     "laffPORT",
    "laffPREL",          "laffDESIGNATED", "laffEQUIPOT",  "laffEQUIV",    "laffGROUND",
    "",                  "laffINOUT",    "",               "laffINPUT",    "laffALL",
    "laffINTERNAL",      "laffOUT",      "laffOUTPUT",     "laffUNDEF",    "laffUNKNOWN",
    "",                  "",             "laffLOGIC_EQUIV", "laffPOWER",   "laffFEEDTHRU",
    "laffPAD",           "",             "laffFIXED",      "",             "laffQUALIFIED",
    "",                  "laffRENAMED",  "laffPULLUPDN",   "laffIN",       "laffGND",
    "laffBIDIRECTIONAL", "laffIO",
};
constexpr int s_tokenCount = int(sizeof(s_tokenNames) / sizeof(s_tokenNames[0]));

constexpr int s_openParen = 40;
constexpr int s_closeParen = 41;
constexpr int s_maxNumberChars = 255;

// getc() answers 0..255 or EOF, so the byte 0xFF is an ordinary character.
// A failed read must not pass for the end of the file without a word.
int nextChar()
{
    int c = std::getc(fp);
    if (c == EOF && !s_readFailed && std::ferror(fp)) {
        s_readFailed = true;
        std::fprintf(stderr, "Failed to read file '%s' on line %d!\n", s_path.c_str(), line_count);
    }
    return c;
}

void pushBack(int c)
{
    if (c != EOF)
        std::ungetc(c, fp);
}

bool isLetter(int c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void skipLine()
{
    for (int c = nextChar(); c != EOF && c != 0; c = nextChar()) {
        if (c == '\n') {
            ++line_count;
            return;
        }
    }
}

void skipWord()
{
    for (int c = nextChar(); c != EOF && c != 0; c = nextChar()) {
        if (c == '\n')
            ++line_count;
        if (c == '\n' || c == ' ')
            return;
    }
}

// Consumes a parenthesised group whose '(' has been read, nested pairs included.
void skipGroup()
{
    int depth = 1;
    for (int c = nextChar(); c != EOF && c != 0; c = nextChar()) {
        if (c == '\n')
            ++line_count;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0)
            return;
    }
}

void skipBlanks(bool newlinesToo)
{
    int c = nextChar();
    while (c == ' ' || (newlinesToo && (c == '\r' || c == '\n'))) {
        if (c == '\n')
            ++line_count;
        c = nextChar();
    }
    pushBack(c);
}

// A keyword that takes the rest of its word with it.
int withWord(int id)
{
    skipWord();
    return id;
}

// The character continues no keyword: it is left for the next scan and the
// scan ends.
int noKeyword(int c)
{
    pushBack(c);
    return 0;
}

// A keyword decided by the character after it; that character stays unread.
int decidedBy(int c, int id)
{
    pushBack(c);
    return id;
}

// Two-letter keywords whose second letter picks one of two ids.
int keywordPair(char second1, int id1, char second2, int id2)
{
    int c = nextChar();
    if (c == second1)
        return withWord(id1);
    if (c == second2)
        return withWord(id2);
    return noKeyword(c);
}

int keywordC()
{
    int c = nextChar();
    switch (c) {
    case 'L':
        return withWord(laffCL);
    case 'I':
        return withWord(laffCI);
    case 'O':
        return withWord(laffCONNECT);
    case 'P':
        c = nextChar();
        if (c == 'D')
            return laffCPD;
        if (c == 'R')
            return laffCPR;
        return noKeyword(c);
    default:
        return noKeyword(c);
    }
}

int keywordD()
{
    int c = nextChar();
    switch (c) {
    case 'I':
        return withWord(laffDI);
    case 'T':
        return withWord(laffDT);
    case 'E':
        c = nextChar();
        if (c == 'T')
            return withWord(laffDET);
        if (c == 'S')
            return withWord(laffDESIGNATED);
        return noKeyword(c);
    default:
        return noKeyword(c);
    }
}

int keywordI()
{
    int c = nextChar();
    if (c == 'O')
        return laffIO;
    if (c != 'N')
        return noKeyword(c);
    c = nextChar();
    if (c == 'O')
        return withWord(laffINOUT);
    if (c == 'P')
        return withWord(laffINPUT);
    if (c == 'T')
        return withWord(laffINTERNAL);
    return decidedBy(c, laffIN);
}

int keywordN()
{
    for (char expected : {'A', 'M', 'E'}) {
        int c = nextChar();
        if (c != expected)
            return noKeyword(c);
    }
    int c = nextChar();
    if (c == 'S')
        return laffNAMES;
    return decidedBy(c, laffNAME);
}

int keywordO()
{
    int c = nextChar();
    if (c == 'B')
        return withWord(laffOB);
    if (c != 'U')
        return noKeyword(c);
    c = nextChar();
    if (c != 'T')
        return noKeyword(c);
    c = nextChar();
    if (c == 'P')
        return withWord(laffOUTPUT);
    return decidedBy(c, laffOUT);
}

int keywordP()
{
    int c = nextChar();
    switch (c) {
    case 'R':
        return withWord(laffPREL);
    case 'W':
        return withWord(laffPOWER);
    case 'A':
        c = nextChar();
        if (c == 'T')
            return withWord(laffPATH);
        if (c == 'D')
            return laffPAD;
        return noKeyword(c);
    case 'O':
        c = nextChar();
        if (c != 'R')
            return noKeyword(c);
        c = nextChar();
        if (c != 'T')
            return decidedBy(c, laffPORT);
        c = nextChar();
        if (c == 'S')
            return laffPORTS;
        return decidedBy(c, laffPORT);
    default:
        return noKeyword(c);
    }
}

int keywordR()
{
    int c = nextChar();
    if (c != 'E')
        return noKeyword(c);
    c = nextChar();
    if (c == 'C')
        return withWord(laffREC);
    if (c == 'N')
        return withWord(laffRENAMED);
    return noKeyword(c);
}

int keywordS()
{
    int c = nextChar();
    if (c == 'N')
        return withWord(laffSN);
    if (c == 'T')
        return withWord(laffST);
    if (c == 'Y')
        return withWord(laffSY);
    return noKeyword(c);
}

// The next keyword id; 0 at the end of the file or at a word that starts a
// keyword but continues none. Everything that starts no keyword is skipped.
int get_token()
{
    for (;;) {
        int c = nextChar();
        switch (c) {
        case EOF:
            return 0;
        case '\n':
            ++line_count;
            break;
        case ';':
            skipLine();
            break;
        case '(':
            return s_openParen;
        case ')':
            return s_closeParen;
        case 'A':
            return keywordPair('R', laffAR, 'T', laffAT);
        case 'B':
            return keywordPair('O', laffBO, 'I', laffBIDIRECTIONAL);
        case 'C':
            return keywordC();
        case 'D':
            return keywordD();
        case 'E':
            return keywordPair('V', laffEQUIV, 'P', laffEQUIPOT);
        case 'F':
            return keywordPair('E', laffFEEDTHRU, 'I', laffFIXED);
        case 'G':
            return keywordPair('R', laffGROUND, 'N', laffGND);
        case 'I':
            return keywordI();
        case 'L':
            return keywordPair('I', laffLI, 'O', laffLOGIC_EQUIV);
        case 'N':
            return keywordN();
        case 'O':
            return keywordO();
        case 'P':
            return keywordP();
        case 'Q':
            return withWord(laffQUALIFIED);
        case 'R':
            return keywordR();
        case 'S':
            return keywordS();
        case 'T':
            return withWord(laffT);
        case 'U':
            return keywordPair('D', laffUNDEF, 'K', laffUNKNOWN);
        case 'X':
            return withWord(laffX);
        default:
            break;
        }
    }
}

// A decimal integer with an optional sign; anything else (points, a second
// sign, other characters) or a value outside 32 bits is reported and fails,
// never wrapped or cut short.
int toInt(const char* token, int* value)
{
    const char* p = token;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (*p == 0) {
        std::fprintf(stderr, "Bad integer '%s' on line# %d\n", token, line_count);
        return 0;
    }
    long long magnitude = 0;
    const long long limit = negative ? -(long long)INT_MIN : INT_MAX;
    for (; *p; ++p) {
        if (*p < '0' || *p > '9') {
            std::fprintf(stderr, "Bad integer '%s' on line# %d\n", token, line_count);
            return 0;
        }
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > limit) {
            std::fprintf(stderr, "Integer %s on line# %d does not fit in 32 bits\n", token, line_count);
            return 0;
        }
    }
    *value = int(negative ? -magnitude : magnitude);
    return 1;
}

// One integer. Newlines and carriage returns are skipped even inside a
// number, so a number may be split across lines. A letter or NUL is an error;
// it is left unread so that a keyword after a list of numbers survives.
int getInt(int* value)
{
    char token[s_maxNumberChars + 1];
    int length = 0;
    bool tooLong = false;
    for (;;) {
        int c = nextChar();
        if (c == '\n') {
            ++line_count;
            continue;
        }
        if (c == '\r' || (c == ' ' && length == 0))
            continue;
        if (c == ' ' || c == '(' || c == ')' || c == ';' || c == EOF || c >= 0x80) {
            pushBack(c);
            break;
        }
        if (c == 0 || isLetter(c)) {
            pushBack(c);
            std::fprintf(stderr, "Non displayable character on line# %d", line_count);
            return 0;
        }
        if (length < s_maxNumberChars)
            token[length++] = char(c);
        else
            tooLong = true;
    }
    if (tooLong) {
        std::fprintf(stderr, "Number of more than %d characters on line# %d\n", s_maxNumberChars,
                     line_count);
        return 0;
    }
    if (length == 0)
        return 0;
    token[length] = 0;
    return toInt(token, value);
}

// One quoted string into buf; two single quotes stand for one. A string
// longer than the buffer is consumed whole, stored truncated and fails.
int Qstring(char* buf, int bufSize)
{
    int capacity = (buf && bufSize > 0) ? bufSize - 1 : -1;
    int stored = 0;
    bool truncated = false;
    auto terminate = [&] {
        if (capacity >= 0)
            buf[stored] = 0;
    };
    auto put = [&](int c) {
        if (stored < capacity)
            buf[stored++] = char(c);
        else
            truncated = true;
    };

    skipBlanks(true);
    int c = nextChar();
    if (c != '\'') {
        std::fprintf(stderr, "Something wrong with Qstring. Looking at char '%c', line #%d\n", c,
                     line_count);
        return 0;
    }
    terminate();
    for (;;) {
        c = nextChar();
        if (c == EOF || c == 0) {
            terminate();
            std::fprintf(stderr, "failed on line# %d", line_count);
            return 0;
        }
        if (c == '\n') {
            ++line_count;
            continue;
        }
        if (c == '\'') {
            int after = nextChar();
            if (after != '\'') {
                pushBack(after);
                break;
            }
        }
        put(c);
    }
    terminate();
    if (truncated) {
        std::fprintf(stderr, "String on line# %d does not fit in %d characters, truncated\n",
                     line_count, capacity < 0 ? 0 : capacity);
        return 0;
    }
    return 1;
}

// Integers until one cannot be read; the first max are stored, all are counted.
int readList(int* count, int* values, int max, const char* limitMessage)
{
    if (max < 0)
        max = 0;
    int n = 0;
    int value = 0;
    while (getInt(&value)) {
        if (n < max)
            values[n] = value;
        if (n < INT_MAX)
            ++n;
    }
    if (n <= max) {
        *count = n;
        return 1;
    }
    *count = 0;
    std::fprintf(stderr, limitMessage, n, line_count, max);
    return 0;
}

int readInts(std::initializer_list<int*> fields)
{
    for (int* field : fields) {
        if (!getInt(field))
            return 0;
    }
    return 1;
}

void closeFile()
{
    std::fclose(fp);
    fp = nullptr;
    line_count = 0;
    s_readFailed = false;
}

// Opens the file, checks the ";LAFF" magic and skips the comment lines and
// the header group that follow it.
bool openLaff(const char* path)
{
    const char* name = path ? path : "";
    fp = path ? std::fopen(path, "r") : nullptr;
    // A directory opens but cannot be read: it is refused like a missing file.
    struct stat st;
    if (fp && fstat(fileno(fp), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(fp);
        fp = nullptr;
    }
    if (!fp) {
        std::fprintf(stderr, "Failed to open file '%s' for reading!\n", name);
        return false;
    }
    line_count = 0;
    s_path = name;
    s_readFailed = false;
    static const char magic[] = ";LAFF";
    for (int i = 0; i < 5; ++i) {
        if (nextChar() != magic[i]) {
            // A file that cannot be read has been reported as such.
            if (s_readFailed) {
                closeFile();
                return false;
            }
            closeFile();
            std::fprintf(stderr, "File '%s' is not a laff file.  It does not begin with %.*s\n",
                         name, i + 1, magic);
            return false;
        }
    }
    skipLine();
    for (int c = nextChar();; c = nextChar()) {
        if (c != ';') {
            pushBack(c);
            break;
        }
        skipLine();
    }
    int open = 0;
    int close = 0;
    for (int c = nextChar(); c != EOF && c != 0; c = nextChar()) {
        if (c == '\n')
            ++line_count;
        else if (c == '(')
            ++open;
        else if (c == ')')
            ++close;
        if (open == close)
            break;
    }
    return true;
}

bool returnedToHost(int token)
{
    switch (token) {
    case laffREC:
    case laffAR:
    case laffCL:
    case laffCI:
    case laffSN:
    case laffT:
    case laffAT:
    case laffX:
    case laffOB:
    case laffLI:
    case laffDT:
    case laffNAME:
        return true;
    default:
        return false;
    }
}

bool skippedSilently(int token)
{
    switch (token) {
    case laffDET:
    case laffDI:
    case laffST:
    case laffNAMES:
    case laffBO:
    case laffSY:
    case laffPORTS:
    case s_openParen:
    case s_closeParen:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" {

int laffRead(const char* path)
{
    if (!fp && !openLaff(path))
        return 0;
    for (;;) {
        int token = get_token();
        if (token == 0) {
            closeFile();
            return 0;
        }
        if (returnedToHost(token))
            return token;
        if (!skippedSilently(token)) {
            const char* name = token < s_tokenCount ? s_tokenNames[token] : "";
            std::fprintf(stderr, "not handling %s on line %d yet!\n", name, line_count);
        }
    }
}

int laffReadLibName(char* buf, int bufSize)
{
    return fp ? Qstring(buf, bufSize) : 0;
}

int laffReadCellName(char* buf, int bufSize)
{
    return fp ? Qstring(buf, bufSize) : 0;
}

int laffReadAttrName(char* buf, int bufSize)
{
    return fp ? Qstring(buf, bufSize) : 0;
}

int laffReadTextName(char* buf, int bufSize)
{
    return fp ? Qstring(buf, bufSize) : 0;
}

int laffReadRectangle(int* a, int* b, int* c, int* d, int* e)
{
    if (!fp || !readInts({a, b, c, d, e}))
        return 0;
    skipBlanks(true);
    int next = nextChar();
    if (next == '(')
        skipGroup();
    else
        pushBack(next);
    return 1;
}

int laffReadPoly(int* first, int* count, int* values, int max)
{
    if (!fp || !getInt(first))
        return 0;
    return readList(count, values, max,
                    "Polygon with %d coordinates on line %d exceeds the limit of %d, skipped\n");
}

int laffReadClf(int* first, int* second, int* count, int* values, int max)
{
    if (!fp || !readInts({first, second}))
        return 0;
    return readList(count, values, max,
                    "Path with %d coordinates on line %d exceeds the limit of %d, skipped\n");
}

int laffReadSignalName(int* a, int* b, int* c, int* d, int* e, char* buf, int bufSize)
{
    if (!fp || !readInts({a, b, c, d, e}))
        return 0;
    return Qstring(buf, bufSize);
}

int laffReadInstance(int* a, int* b, int* c, int* d, int* e, int* f, int* g, char* buf,
                     int bufSize)
{
    if (!fp || !readInts({a, b, c, d, e, f, g}))
        return 0;
    return Qstring(buf, bufSize);
}

int laffReadCircle(int* a, int* b, int* c, int* d)
{
    return fp ? readInts({a, b, c, d}) : 0;
}

int laffReadName(int* token, char* buf, int bufSize)
{
    if (!fp)
        return 0;
    skipBlanks(false);
    skipWord();
    *token = get_token();
    return Qstring(buf, bufSize);
}

} // extern "C"
