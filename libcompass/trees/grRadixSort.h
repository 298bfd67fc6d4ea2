#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

// Stable LSD radix sort of items by key(item), 8 bits a pass, as many passes
// as the largest key needs: linear, where a comparison sort would add the
// log factor that dominates large nets. spare is scratch of the caller's (kept
// between calls so that a large sort does not fault in fresh pages).
template <class T, class Key>
void grRadixSortBy(std::vector<T>& items, std::vector<T>& spare, Key key)
{
    uint64_t largest = 0;
    for (const T& t : items)
        largest = std::max<uint64_t>(largest, key(t));
    spare.resize(items.size());
    for (int shift = 0; shift < 64 && (largest >> shift) != 0; shift += 8) {
        size_t count[257] = {};
        for (const T& t : items)
            ++count[((key(t) >> shift) & 255u) + 1];
        for (size_t d = 1; d < 257; ++d)
            count[d] += count[d - 1];
        for (const T& t : items)
            spare[count[(key(t) >> shift) & 255u]++] = t;
        items.swap(spare);
    }
}
