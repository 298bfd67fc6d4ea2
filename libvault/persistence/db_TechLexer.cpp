// Lexical side of the technology text file: reading one statement, splitting
// it into words, and the keyword, fill and line word tables.

#include <QString>

#include <cstring>

#include "db_Library.h"
#include "db_TechText.h"
#include "db_Techfile.h"
#include "kiv_exception.h"

namespace cdb {

namespace techText {

namespace {

// Created on first use and kept for the life of the process. It is null if newlocale fails, and
// cLocaleScope then changes nothing.
locale_t cLocale()
{
    static locale_t s_c = newlocale(LC_ALL_MASK, "C", nullptr);
    return s_c;
}

// A fixed set of ASCII blanks, so that splitting does not depend on the locale as isspace would.
bool isBlank(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

// Switches the calling thread alone to the C locale, where functions such as strtod expect a point
// as the decimal sign.
cLocaleScope::cLocaleScope()
{
    if (locale_t c = cLocale())
        m_previous = uselocale(c);
}

// uselocale acts on the current thread, so the scope must end on the thread that began it.
cLocaleScope::~cLocaleScope()
{
    if (m_previous)
        uselocale(m_previous);
}

// Words come out as Latin-1. Pure ASCII words are copied as they are; others are decoded from
// UTF-8 first, so the two bytes C3 A9 become the single byte E9. Empty or blank text gives an
// empty list.
void splitStatement(const char* text, QList<QByteArray>& words)
{
    words.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        while (*p && isBlank(*p))
            ++p;
        if (!*p)
            break;
        const unsigned char* start = p;
        bool ascii = true;
        while (*p && !isBlank(*p)) {
            ascii = ascii && *p < 0x80;
            ++p;
        }
        const char* s = reinterpret_cast<const char*>(start);
        qsizetype len = qsizetype(p - start);
        if (ascii)
            words.append(QByteArray(s, len));
        else
            words.append(QString::fromUtf8(s, len).toLatin1());
    }
}

// Falls back to 1000 when there is no library or its value is not positive, so the result is
// always above zero.
int dbuPerUU(const techFile& tech)
{
    const library* lib = tech.lib();
    return lib && lib->m_dbuPerUU > 0 ? lib->m_dbuPerUU : 1000;
}

} // namespace techText

// Reads up to the next ';' and leaves the text, without it, in m_lineBuffer. End of file gives -1
// even after some text, so a last statement without ';' is not delivered. The count returned
// covers characters read, not stored: "a//x", a newline and "b;" store "ab" but return 3, as a
// comment counts once. The file must not be used by another thread meanwhile, because
// getc_unlocked takes no lock.
int techFile::getLine(FILE* file)
{
    constexpr int limit = 65536;
    int count = 0;
    int stored = 0;
    for (;;) {
        int c = getc_unlocked(file);
        if (c == EOF)
            return -1;
        if (c == ';')
            break;
        // Each pass stores at most one character, so stored never exceeds count. The 65536th
        // character throws, which leaves at most 65535 stored and index 65535 for the NUL.
        if (++count >= limit) {
            m_lineBuffer[stored] = '\0';
            char text[96];
            std::snprintf(text, sizeof text, "Line %d too long (more than %d chars)", m_lineNumber,
                          limit);
            kivThrow(text, "db_Techfile", __LINE__);
        }
        if (c == '\0') {
            // It would end the statement's text unseen, dropping the rest:
            // malformed text, which the caller reports like any other.
            m_lineBuffer[stored] = '\0';
            return nulByte;
        }
        if (c == '\n') {
            m_lineBuffer[stored++] = '\n';
            ++m_lineNumber;
        } else if (c == '\r') {
            // dropped
        } else if (c == '/') {
            int next = getc_unlocked(file);
            if (next == '/') {
                // The comment and its newline vanish; the line still counts.
                do
                    next = getc_unlocked(file);
                while (next != '\n' && next != EOF);
                ++m_lineNumber;
            } else {
                // Pushed back so that the main loop handles it: in "/;" the semicolon must still
                // end the statement.
                if (next != EOF)
                    ungetc(next, file);
                m_lineBuffer[stored++] = '/';
            }
        } else {
            m_lineBuffer[stored++] = char(c);
        }
    }
    m_lineBuffer[stored] = '\0';
    return count;
}

namespace {

// The position is the key wordToKey returns, and readLibStatement switches on those numbers (VIA
// 3, CONNECT 14, MPP 15). Add new words at the end and move the "unknown" value 27 with them.
const char* const s_keywords[] = {
    "LAYER",   "STIPPLE",     "LINE",        "VIA",           "MINWIDTH",     "MINSPACE",
    "MINDIAGWIDTH", "MINDIAGSPACE", "MINAREA", "MINHOLEAREA", "MINENC",     "MINEXT",
    "MINOVLP", "FUNCTION",    "CONNECT",     "MPP",           "METLYR",       "VIALYR",
    "DIELECTRIC", "MAP",      "MFGGRID",     "ROUTINGDIR",    "PITCH",        "OFFSET",
    "MINEOLSPACE", "MINSPACETABLE", "USEMINSPACING"};

const char* const s_fillWords[] = {"HOLLOW", "SOLID", "STIPPLE", "CROSSED"};

// In the order of Qt::PenStyle from SolidLine, which is 1; hence the shift by one in both
// directions.
const char* const s_lineWords[] = {"SOLID", "DASH", "DOT", "DASHDOT", "DASHDOTDOT", "CUSTOM"};

// A diagonal cross of period p tiled over the whole store: row r has the
// bits r mod p and p - 1 - (r mod p) of every p-bit cell.
void crossPattern(unsigned char* store, int p)
{
    std::memset(store, 0, size_t(techFile::stippleBytes));
    for (int r = 0; r < 32; ++r) {
        // For p = 8, row 1 has a = 1 and b = 6, so each byte of the row becomes 0x42. The lowest
        // bit is the leftmost column, and a row takes 4 bytes.
        int a = r % p, b = p - 1 - a;
        for (int c = 0; c < 32; ++c) {
            int x = c % p;
            if (x == a || x == b)
                store[r * 4 + c / 8] |= uint8_t(1u << (c % 8));
        }
    }
}

} // namespace

int techFile::wordToKey(const char* word)
{
    if (!word)
        return 27;
    for (int i = 0; i < int(std::size(s_keywords)); ++i)
        if (std::strcmp(word, s_keywords[i]) == 0)
            return i;
    return 27;
}

// The match is exact, case included; 4 stands for no known fill, one past the last word.
int techFile::wordToFill(const char* word)
{
    if (!word)
        return 4;
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(word, s_fillWords[i]) == 0)
            return i;
    return 4;
}

int techFile::wordToLine(const char* word)
{
    if (!word)
        return 0;
    // Accepted as other spellings of DASH and DOT; LineToWord gives back only the short forms.
    if (std::strcmp(word, "DASHED") == 0)
        return 2;
    if (std::strcmp(word, "DOTTED") == 0)
        return 3;
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(word, s_lineWords[i]) == 0)
            return i + 1;
    return 0;
}

const char* techFile::LineToWord(Qt::PenStyle style)
{
    int s = int(style);
    return s >= 1 && s <= 6 ? s_lineWords[s - 1] : "UNKNOWN";
}

const char* techFile::FillToWord(lyrFillType fill)
{
    int f = int(fill);
    return f >= 0 && f <= 3 ? s_fillWords[f] : "UNKNOWN";
}

void techFile::setCrossFillPattern8(unsigned char* store) { crossPattern(store, 8); }

void techFile::setCrossFillPattern16(unsigned char* store) { crossPattern(store, 16); }

void techFile::setCrossFillPattern32(unsigned char* store) { crossPattern(store, 32); }

} // namespace cdb
