#pragma once

#include <cstddef>

// Copies of names packed in blocks that live as long as the store. A netlist
// keeps all its names in one; a device made on its own has one for its few
// short names: the store is four words, and its first block is no larger
// than the first name needs, with a little room. Later blocks grow by half.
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
    // A new block of that many bytes, first in the list.
    char* newBlock(size_t bytes);
    block* m_head = nullptr;
    char* m_free = nullptr;
    size_t m_avail = 0;
    size_t m_nextSize = 0;
};
