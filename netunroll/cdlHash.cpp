/*
 * Hashes a byte string under a key that is drawn once and then shared by the whole process.
 * cdlHashBytes seeds four state words from the key, absorbs the input eight bytes at a time, then
 * a last word holding the leftover bytes and the length, and folds the state into one value.
 */
#include "cdlHash.h"

#include <sys/random.h>

#include <chrono>
#include <cstring>
#include <unistd.h>

namespace {

// b must be 1 to 63: a shift by 64 is undefined.
inline std::uint64_t rotl(std::uint64_t x, int b)
{
    return (x << b) | (x >> (64 - b));
}

struct sipState {
    std::uint64_t v0, v1, v2, v3;

    void round()
    {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void absorb(std::uint64_t m)
    {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

cdlHashKey drawKey()
{
    cdlHashKey key{0, 0};
    // A short read counts as failure too; the fallback then overwrites both halves.
    if (getrandom(&key, sizeof key, 0) == ssize_t(sizeof key))
        return key;
    // No random source: a key that still differs between runs.
    const auto now = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    key.k0 = now ^ (std::uint64_t(::getpid()) << 32);
    key.k1 = reinterpret_cast<std::uintptr_t>(&key) ^ rotl(now, 29);
    return key;
}

} // namespace

const cdlHashKey& cdlProcessHashKey()
{
    static const cdlHashKey key = drawKey();
    return key;
}

std::uint64_t cdlHashBytes(const void* data, size_t size, const cdlHashKey& key)
{
    sipState s{key.k0 ^ 0x736f6d6570736575ull, key.k1 ^ 0x646f72616e646f6dull, key.k0 ^ 0x6c7967656e657261ull,
               key.k1 ^ 0x7465646279746573ull};
    const auto* p = static_cast<const unsigned char*>(data);
    const size_t whole = size & ~size_t(7);
    for (size_t i = 0; i < whole; i += 8) {
        std::uint64_t m;
        std::memcpy(&m, p + i, 8);
        s.absorb(m);
    }
    // The last 0 to 7 bytes, in as few loads as their count allows.
    const size_t rest = size & 7;
    std::uint64_t tail = 0;
    if (size >= 8) {
        if (rest) {
            // Loads the last eight bytes of the input, which overlap the word before, and shifts
            // the repeated ones out on a little-endian machine. Size 13 loads bytes 5 to 12 and
            // drops 24 bits, leaving bytes 8 to 12.
            std::memcpy(&tail, p + size - 8, 8);
            tail >>= 8 * (8 - rest);
        }
    } else {
        const unsigned char* q = p + whole;
        if (rest & 4) {
            std::uint32_t four;
            std::memcpy(&four, q, 4);
            tail = four;
            q += 4;
        }
        if (rest & 2) {
            std::uint16_t two;
            std::memcpy(&two, q, 2);
            // With seven bytes, the four fill bits 0 to 31, the two start at bit 32 and the last
            // one at bit 48.
            tail |= std::uint64_t(two) << (8 * (rest & 4));
            q += 2;
        }
        if (rest & 1)
            tail |= std::uint64_t(*q) << (8 * (rest & 6));
    }
    // The tail has at most seven bytes, so the top byte is free for the length modulo 256.
    const std::uint64_t last = (std::uint64_t(size) << 56) | tail;
    s.absorb(last);
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}
