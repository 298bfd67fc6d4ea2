#pragma once

// L'Ecuyer's 1988 combined multiplicative linear congruential generator: two
// Lehmer generators combined by subtraction. Deterministic for given seeds;
// an object is used by one thread at a time.
class kivrandom {
public:
    static constexpr int MinSeed1 = 1;
    static constexpr int MinSeed2 = 1;
    static constexpr int MaxSeed1 = 2147483562;
    static constexpr int MaxSeed2 = 2147483398;
    static constexpr int MinOutput = 0;
    static constexpr int MaxOutput = 2147483561;

    // Seeds are stored unchanged; valid ones are 1..MaxSeed1 and 1..MaxSeed2.
    kivrandom(int seed1, int seed2) : m_Seed1(seed1), m_Seed2(seed2) {}
    explicit kivrandom(const char* text) { MakeSeeds(text, m_Seed1, m_Seed2); }
    ~kivrandom() {}

    void SetSeeds(int seed1, int seed2)
    {
        m_Seed1 = seed1;
        m_Seed2 = seed2;
    }
    // Seeds derived from the XOR and multiplicative hashes of text (not null).
    static void MakeSeeds(const char* text, int& seed1, int& seed2);

    // MinOutput..MaxOutput.
    int UniformRandom();
    // Low 16 bits of two successive draws, the first in the high half.
    unsigned UniformRandom32();

private:
    int m_Seed1;
    int m_Seed2;
};

// A generator of its own seeded from the clock, for code that wants values
// that differ between runs without reseeding the process-wide rand().
kivrandom kivClockSeededRandom();
