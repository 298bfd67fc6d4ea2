/*
 * Turns text or clock ticks into two nonzero seeds and steps both generators once per draw, so
 * equal seeds repeat the same sequence.
 */
#include "kiv_random.h"

#include <chrono>

#include "kiv_hash.h"

void kivrandom::MakeSeeds(const char* text, int& seed1, int& seed2)
{
    // The remainder can be 0, a state the generator would never leave, hence the 1.
    seed1 = int(kivXorHashString(text) % 2147483562u);
    if (seed1 == 0)
        seed1 = 1;
    seed2 = int(kivMultHashString(text) % 2147483398u);
    if (seed2 == 0)
        seed2 = 1;
}

int kivrandom::UniformRandom()
{
    // Schrage's method keeps every product within 32 bits.
    int k = m_Seed1 / 53668;
    // From 53668, k is 1 and this gives -12211, which the correction lifts to 2147471352.
    m_Seed1 = 40014 * (m_Seed1 - k * 53668) - k * 12211;
    if (m_Seed1 < 0)
        m_Seed1 += 2147483563;
    k = m_Seed2 / 52774;
    m_Seed2 = 40692 * (m_Seed2 - k * 52774) - k * 3791;
    if (m_Seed2 < 0)
        m_Seed2 += 2147483399;
    int z = m_Seed1 - m_Seed2;
    if (z < 1)
        z += 2147483562;
    return z - 1;
}

unsigned kivrandom::UniformRandom32()
{
    unsigned high = unsigned(UniformRandom()) & 0xffffu;
    unsigned low = unsigned(UniformRandom()) & 0xffffu;
    return (high << 16) | low;
}

kivrandom kivClockSeededRandom()
{
    unsigned long long ticks =
        (unsigned long long)std::chrono::system_clock::now().time_since_epoch().count();
    // The + 1 moves the remainder into 1..MaxSeed1, avoiding zero.
    int seed1 = int(ticks % (unsigned long long)kivrandom::MaxSeed1) + 1;
    int seed2 = int((ticks / 1000003u) % (unsigned long long)kivrandom::MaxSeed2) + 1;
    return kivrandom(seed1, seed2);
}
