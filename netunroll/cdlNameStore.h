#pragma once

#include <cstddef>

// Copies of names packed in blocks that live as long as the store. A
// subcircuit has one, and most subcircuits are small cells with a few short
// names: the store is four words, and its first block is no larger than the
// first name needs, with a little room. Later blocks grow by half.
class cdlNameStore {
public:
    cdlNameStore() = default;
    ~cdlNameStore();
    cdlNameStore(const cdlNameStore&) = delete;
    cdlNameStore& operator=(const cdlNameStore&) = delete;

    // A copy of name (null as the empty name), kept until the store is
    // destroyed.
    char* store(const char* name);

private:
    struct block {
        block* next;
    };
    block* m_head = nullptr;
    char* m_free = nullptr;
    size_t m_avail = 0;
    size_t m_nextSize = 0;
};
