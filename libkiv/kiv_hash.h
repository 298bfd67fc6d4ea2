#pragma once

// Tabulation hashes over kivHashData, a table of 65536 random words filled by
// kivHashInitialize from fixed seeds: every hash value is the same in every
// process and run (stored names are built from them). Until the table is
// filled every XOR hash is 0. The table is written once at start-up.

extern unsigned kivHashData[65536];

constexpr unsigned kivNumHashPrimes = 20;
extern const unsigned kivHashPrimes[kivNumHashPrimes];
constexpr unsigned kivMinHashPrime = 3;
constexpr unsigned kivMaxHashPrime = 3238020943u;

void kivHashInitialize();
void kivHashUninitialize();

// 0 for null.
unsigned kivXorHashString(const char* const& s);
unsigned kivXorHashStringNoCase(const char* const& s);
// 0 for n == 0 or null; no terminator term.
unsigned kivXorHashBytes(unsigned n, const void* p);
// s not null; "" gives 0.
unsigned kivMultHashString(const char* const& s);
unsigned kivPassthruHashUInt32(const unsigned& v);
unsigned kivHashULong(const unsigned& v);
unsigned kivPassthruHashInt32(const int& v);
unsigned kivHashLong(const int& v);
// Hashes the pointer value itself; 0 for null.
unsigned kivHashPointer(const void* const& p);
// The first of kivHashPrimes >= n; kivMaxHashPrime beyond them all.
unsigned kivNextHashSize(unsigned n);
