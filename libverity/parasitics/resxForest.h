#pragma once

// A disjoint-set forest over 0..n-1 with path halving, as the network
// builders use it: join attaches the first number's root under the second's,
// so which member ends as the root is fixed by the order of the joins.

#include <cstdint>
#include <vector>

namespace resx {

class forest {
public:
    explicit forest(size_t n) : m_parent(n)
    {
        for (size_t i = 0; i < n; ++i)
            m_parent[i] = int32_t(i);
    }
    int32_t find(int32_t x)
    {
        while (m_parent[size_t(x)] != x) {
            m_parent[size_t(x)] = m_parent[size_t(m_parent[size_t(x)])];
            x = m_parent[size_t(x)];
        }
        return x;
    }
    // The root of `child` goes under the root of `parent`.
    void join(int32_t child, int32_t parent)
    {
        const int32_t a = find(child);
        const int32_t b = find(parent);
        if (a != b)
            m_parent[size_t(a)] = b;
    }

private:
    std::vector<int32_t> m_parent;
};

} // namespace resx
