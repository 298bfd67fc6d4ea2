/*
 * Wraps C string calls so that comparisons and in-place case changes accept null, and adds
 * character grouping and a power-of-two helper. The functions share no state. Buffers come from
 * two allocators, calloc in kivMalloc and new[] in kivStrdup, so each result must be released the
 * matching way.
 */
#include "kiv_strings.h"

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "kiv_exception.h"

namespace {

const char* orEmpty(const char* s)
{
    return s ? s : "";
}

} // namespace

void* kivMalloc(unsigned long size)
{
    return size == 0 ? nullptr : std::calloc(size, 1);
}

void kivFree(char* p)
{
    std::free(p);
}

char* kivStrdup(const char* s)
{
    if (!s)
        return nullptr;
    size_t n = std::strlen(s) + 1;
    char* copy = new char[n];
    std::memcpy(copy, s, n);
    return copy;
}

int kivStrcmp(const char* a, const char* b)
{
    return std::strcmp(orEmpty(a), orEmpty(b));
}

int kivStrNcmp(const char* a, const char* b, unsigned long n)
{
    return std::strncmp(orEmpty(a), orEmpty(b), n);
}

int kivStricmp(const char* a, const char* b)
{
    return strcasecmp(orEmpty(a), orEmpty(b));
}

char* kivStrcpy(char* dst, const char* src)
{
    if (!dst)
        kivThrowComposed("NULL Pointer: ", "dst", "kiv_strings", __LINE__);
    if (!src)
        kivThrowComposed("NULL Pointer: ", "src", "kiv_strings", __LINE__);
    return std::strcpy(dst, src);
}

char* kivStrncpy(char* dst, const char* src, unsigned long n)
{
    // When src has n characters or more, strncpy leaves dst without a closing zero.
    return std::strncpy(dst, src, n);
}

char* kivStradd(char* a, const char* b)
{
    if (!a)
        kivThrowComposed("NULL Pointer: ", "dst", "kiv_strings", __LINE__);
    if (!b)
        return a;
    size_t na = std::strlen(a);
    size_t nb = std::strlen(b);
    char* joined = static_cast<char*>(kivMalloc(na + nb + 1));
    std::memcpy(joined, a, na);
    std::memcpy(joined + na, b, nb);
    return joined;
}

void kivToLower(char* s)
{
    for (; s && *s; ++s) {
        // The cast keeps characters above 127 from reaching the ctype calls as negative values,
        // which they do not accept.
        if (std::isupper(static_cast<unsigned char>(*s)))
            *s = char(std::tolower(static_cast<unsigned char>(*s)));
    }
}

void kivToUpper(char* s)
{
    for (; s && *s; ++s) {
        if (std::islower(static_cast<unsigned char>(*s)))
            *s = char(std::toupper(static_cast<unsigned char>(*s)));
    }
}

std::string& kivInsertCommas(std::string& out, const std::string& in, unsigned frequency, char separator)
{
    if (frequency == 0)
        kivThrowComposed("", "frequency > 0", "kiv_strings", __LINE__);
    size_t length = in.size();
    // This also catches the empty string, so length - 1 below cannot wrap.
    if (frequency >= length) {
        out = in;
        return out;
    }
    size_t groups = (length - 1) / frequency;
    // For "123456" and 3, 6 % 3 is 0, so the first group is a full 3 and groups is 5 / 3 = 1:
    // "123,456", with no leading separator.
    size_t first = length % frequency ? length % frequency : frequency;
    // out must not be the same string as in, which is still to be read.
    out.clear();
    out.reserve(length + groups);
    out.append(in, 0, first);
    for (size_t pos = first; pos < length; pos += frequency) {
        out.push_back(separator);
        out.append(in, pos, frequency);
    }
    return out;
}

unsigned kivNextPowerOfTwoGreaterThan(unsigned n)
{
    // For 5, clz is 29 and 2 << 2 gives 8; 8 itself gives 16. Zero is split off because clz of 0
    // is undefined.
    return n == 0 ? 1u : 2u << (31 - __builtin_clz(n));
}
