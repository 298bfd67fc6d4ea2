#pragma once

#include <cstddef>
#include <cstdint>

// The keyed hash of the flattener's name tables.
//
// A netlist is outside input: with a hash that anyone can compute, names
// can be made to share one value (the base library's string hash is linear
// in the bytes, so two equal-length names that collide give 2^k colliding
// names of k blocks each), and every look-up then probes all of them: reading
// becomes quadratic. The hash here is SipHash-1-3 under a key drawn at random
// once a process, so that colliding names cannot be chosen ahead. No output
// depends on the key: tables are walked in insertion order, never in hash
// order. Thread-safe; the key is fixed at its first use.

struct cdlHashKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

// This process's key, drawn from the system's random source at first use.
const cdlHashKey& cdlProcessHashKey();

std::uint64_t cdlHashBytes(const void* data, size_t size, const cdlHashKey& key);
