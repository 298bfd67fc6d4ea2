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

// The indices 0 .. n-1 in order of key(i), equal keys by index. While the keys
// fit 32 bits each travels beside its index in one 64-bit word, so that the
// passes read memory in order instead of gathering keys from all over a
// large array; wider keys take the gathering sort. The other vectors are the
// caller's scratch.
template <class Key>
void grRadixOrder(size_t n, std::vector<int>& order, std::vector<uint64_t>& packed, std::vector<uint64_t>& spare,
                  std::vector<int>& orderSpare, Key key)
{
    uint64_t largest = 0;
    for (size_t i = 0; i < n; ++i)
        largest = std::max<uint64_t>(largest, key(int(i)));
    order.resize(n);
    if ((largest >> 32) == 0) {
        packed.resize(n);
        for (size_t i = 0; i < n; ++i)
            packed[i] = (uint64_t(key(int(i))) << 32) | uint64_t(i);
        grRadixSortBy(packed, spare, [](uint64_t v) { return v >> 32; });
        for (size_t i = 0; i < n; ++i)
            order[i] = int(uint32_t(packed[i]));
        return;
    }
    for (size_t i = 0; i < n; ++i)
        order[i] = int(i);
    grRadixSortBy(order, orderSpare, key);
}
