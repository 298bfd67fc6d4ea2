/*
 * Hashes strings, byte blocks, pointers and integers to 32 bits and supplies prime bucket counts.
 * The XOR hashes combine one table word per byte, chosen by the byte's position and value, so
 * kivHashInitialize has to run before keys are stored under them. The multiplicative and integer
 * hashes do not touch the table.
 */
#include "kiv_hash.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "kiv_random.h"

unsigned kivHashData[65536];

const unsigned kivHashPrimes[kivNumHashPrimes] = {
    3,      11,      29,      83,       239,       673,       2027,      6089,       18269,      54829,
    164503, 493523, 1480571, 4441721, 13325171, 39975553, 119926691, 359780077, 1079340313, 3238020943u};

namespace {

// Row r, column c of the 256 x 256 table.
inline unsigned table(unsigned row, unsigned char column)
{
    // Rows repeat every 256 positions. For "a" the word at 1 * 256 + 97 = 353 is combined with the
    // terminator's at 2 * 256 + 0 = 512.
    return kivHashData[(row & 255u) * 256u + column];
}

template <class Fold>
unsigned xorHashString(const char* s, Fold fold)
{
    if (!s)
        return 0;
    unsigned h = 0;
    unsigned k = 0;
    for (; s[k]; ++k)
        h ^= table(k + 1, fold(static_cast<unsigned char>(s[k])));
    // The terminating zero byte takes part at position n.
    return h ^ table(k + 1, 0);
}

} // namespace

void kivHashInitialize()
{
    kivrandom generator(12321, 32123);
    for (unsigned& word : kivHashData)
        word = generator.UniformRandom32();
}

void kivHashUninitialize() {}

unsigned kivXorHashString(const char* const& s)
{
    return xorHashString(s, [](unsigned char c) { return c; });
}

unsigned kivXorHashStringNoCase(const char* const& s)
{
    // tolower follows the current C locale, so changing that while keys are stored can change
    // their hash.
    return xorHashString(s, [](unsigned char c) { return static_cast<unsigned char>(std::tolower(c)); });
}

unsigned kivXorHashBytes(unsigned n, const void* p)
{
    if (n == 0 || !p)
        return 0;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    unsigned h = 0;
    for (unsigned k = 0; k < n; ++k)
        h ^= table(k + 1, b[k]);
    return h;
}

unsigned kivMultHashString(const char* const& s)
{
    unsigned h = 0;
    for (const char* p = s; *p; ++p)
        h = (h + 733u * unsigned(int(static_cast<signed char>(*p)))) * 1973u;
    // Bytes are sign-extended, so 0xFF counts as -1 even where plain char is unsigned; the
    // arithmetic wraps at 32 bits. "a" gives 97 * 733 * 1973 = 140282273.
    return h;
}

unsigned kivPassthruHashUInt32(const unsigned& v)
{
    return v;
}

unsigned kivHashULong(const unsigned& v)
{
    return v;
}

unsigned kivPassthruHashInt32(const int& v)
{
    return unsigned(v);
}

unsigned kivHashLong(const int& v)
{
    return unsigned(v);
}

unsigned kivHashPointer(const void* const& p)
{
    if (!p)
        return 0;
    // The pointer's own eight bytes: the object it designates may be
    // anything, or already gone.
    std::uintptr_t value = reinterpret_cast<std::uintptr_t>(p);
    unsigned char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    unsigned h = 0;
    for (unsigned k = 0; k < 8; ++k)
        h ^= table(k + 1, bytes[k]);
    return h;
}

unsigned kivNextHashSize(unsigned n)
{
    for (unsigned prime : kivHashPrimes) {
        // A prime equal to n qualifies: 11 gives 11 but 12 gives 29, so kivHashTable gets the
        // following size by asking for n + 1.
        if (prime >= n)
            return prime;
    }
    return kivMaxHashPrime;
}
