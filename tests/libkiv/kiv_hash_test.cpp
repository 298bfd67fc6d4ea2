#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "kiv_hash.h"
#include "kiv_random.h"

// The table is filled once by the test main; these values must be the same
// in every process and run.

TEST(kivrandom, ReproducibleSequence)
{
    kivrandom a(12321, 32123);
    EXPECT_EQ(a.UniformRandom(), 1333346939);
    kivrandom b(12321, 32123);
    EXPECT_EQ(b.UniformRandom32(), 1115394567u);
    EXPECT_EQ(kivHashData[0], 1115394567u);

    kivrandom c(12321, 32123);
    for (int i = 0; i < 100000; ++i) {
        int v = c.UniformRandom();
        ASSERT_GE(v, kivrandom::MinOutput);
        ASSERT_LE(v, kivrandom::MaxOutput);
    }
    // The largest seeds stay in range through Schrage's step.
    kivrandom edge(kivrandom::MaxSeed1, kivrandom::MaxSeed2);
    int v = edge.UniformRandom();
    EXPECT_GE(v, 0);
    EXPECT_LE(v, kivrandom::MaxOutput);
}

TEST(kivrandom, SeedsFromText)
{
    int s1 = 0, s2 = 0;
    kivrandom::MakeSeeds("abc", s1, s2);
    EXPECT_EQ(unsigned(s1), 3359717681u % 2147483562u);
    EXPECT_EQ(unsigned(s2), 2151005830u % 2147483398u);
    kivrandom::MakeSeeds("", s1, s2);
    EXPECT_EQ(s2, 1) << "a zero hash becomes seed 1";

    kivrandom fromText("abc");
    kivrandom fromSeeds(int(3359717681u % 2147483562u), int(2151005830u % 2147483398u));
    EXPECT_EQ(fromText.UniformRandom(), fromSeeds.UniformRandom());
}

TEST(kivrandom, ClockSeededEngineLeavesProcessRandAlone)
{
    std::srand(5);
    int expected = std::rand();
    std::srand(5);
    kivrandom engine = kivClockSeededRandom();
    int v = engine.UniformRandom();
    EXPECT_GE(v, 0);
    EXPECT_EQ(std::rand(), expected);
}

TEST(kivHash, StringHashes)
{
    EXPECT_EQ(kivXorHashString("abc"), 3359717681u);
    EXPECT_EQ(kivMultHashString("abc"), 2151005830u);
    EXPECT_EQ(kivXorHashString(""), kivHashData[1 * 256 + 0]) << "the terminator takes part";
    EXPECT_EQ(kivXorHashString(nullptr), 0u);
    EXPECT_EQ(kivMultHashString(""), 0u);
    EXPECT_EQ(kivXorHashStringNoCase("AbC"), kivXorHashString("abc"));
    EXPECT_EQ(kivXorHashStringNoCase(nullptr), 0u);

    // The bytes hash has no terminator term.
    EXPECT_EQ(kivXorHashBytes(3, "abc") ^ kivHashData[4 * 256 + 0], kivXorHashString("abc"));
    EXPECT_EQ(kivXorHashBytes(0, "abc"), 0u);
    EXPECT_EQ(kivXorHashBytes(3, nullptr), 0u);

    // A byte above 127 enters the multiplicative hash as a negative char.
    const char high[] = "\xe9";
    EXPECT_EQ(kivMultHashString(high), unsigned((0u + 733u * unsigned(-23)) * 1973u));

    // Positions wrap at 256: a 300-byte key uses row (k + 1) mod 256.
    std::string longKey(300, 'x');
    unsigned expected = 0;
    for (unsigned k = 0; k <= 300; ++k)
        expected ^= kivHashData[((k + 1) % 256) * 256 + (k < 300 ? 'x' : 0)];
    EXPECT_EQ(kivXorHashString(longKey.c_str()), expected);
}

TEST(kivHash, IntegerAndPointerHashes)
{
    EXPECT_EQ(kivPassthruHashUInt32(7u), 7u);
    EXPECT_EQ(kivHashULong(0xffffffffu), 0xffffffffu);
    EXPECT_EQ(kivPassthruHashInt32(-1), 0xffffffffu);
    EXPECT_EQ(kivHashLong(-2), 0xfffffffeu);

    // The pointer, not what it points to: equal contents at different
    // addresses hash apart, and the hash never reads the object.
    long a = 42, b = 42;
    const void* pa = &a;
    const void* pb = &b;
    EXPECT_EQ(kivHashPointer(pa), kivXorHashBytes(sizeof pa, &pa));
    EXPECT_NE(kivHashPointer(pa), kivHashPointer(pb));
    const void* null = nullptr;
    EXPECT_EQ(kivHashPointer(null), 0u);
}

TEST(kivHash, NextHashSizeWalksThePrimes)
{
    const unsigned cases[][2] = {{0, 3},        {3, 3},
                                 {4, 11},       {12, 29},
                                 {3238020943u, 3238020943u}, {3238020944u, 3238020943u},
                                 {0xffffffffu, 3238020943u}};
    for (const auto& c : cases)
        EXPECT_EQ(kivNextHashSize(c[0]), c[1]) << c[0];
    EXPECT_EQ(kivHashPrimes[0], kivMinHashPrime);
    EXPECT_EQ(kivHashPrimes[kivNumHashPrimes - 1], kivMaxHashPrime);
}
