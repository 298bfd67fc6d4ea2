#pragma once

#include <string>

// Null-tolerant C-string helpers. A null pointer compares as the empty string.

// size zeroed bytes (null for 0); release with kivFree.
void* kivMalloc(unsigned long size);
void kivFree(char* p);
// Array copy (release with delete[]); null for null.
char* kivStrdup(const char* s);

int kivStrcmp(const char* a, const char* b);
int kivStrNcmp(const char* a, const char* b, unsigned long n);
int kivStricmp(const char* a, const char* b);

// strcpy; a null dst or src throws "NULL Pointer: dst" / "NULL Pointer: src".
char* kivStrcpy(char* dst, const char* src);
char* kivStrncpy(char* dst, const char* src, unsigned long n);
// A new kivMalloc buffer holding a then b; b null returns a itself. Neither is freed.
char* kivStradd(char* a, const char* b);

// In-place case conversion by the C library's classification; null ignored.
void kivToLower(char* s);
void kivToUpper(char* s);

// Groups in from the right with separator every frequency characters
// ("abcdefg", 3, '-' gives "a-bcd-efg"). frequency 0 throws.
std::string& kivInsertCommas(std::string& out, const std::string& in, unsigned frequency, char separator);

// The power of two just above n's highest set bit (1 for 0); n < 2^31.
unsigned kivNextPowerOfTwoGreaterThan(unsigned n);
