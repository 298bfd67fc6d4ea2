#pragma once

#include <cstdint>

#include "kiv_strings.h"

// String duplication, rounding to database units and the comparators that
// the database's name tables use.

// A copy made with new[] (release with delete[]); null for null.
char* dbStrdup(const char* s);

// Halves away from zero; the result must fit in 32 bits.
int dbRound(double v);

// Equality of two C strings; null compares as the empty string.
struct db_CompareString {
    bool operator()(const char* a, const char* b) const { return kivStrcmp(a, b) == 0; }
};

struct db_CompareInt {
    template <class T>
    bool operator()(const T& a, const T& b) const
    {
        return a == b;
    }
};
