#include "cdlNameStore.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Room for the few names of a small cell.
constexpr size_t kNameStoreFirst = 24;

} // namespace

cdlNameStore::~cdlNameStore()
{
    while (m_head) {
        block* next = m_head->next;
        ::operator delete(m_head);
        m_head = next;
    }
}

char* cdlNameStore::store(const char* name)
{
    const char* text = name ? name : "";
    const size_t bytes = std::strlen(text) + 1;
    if (bytes > m_avail) {
        const size_t size = m_nextSize ? m_nextSize : kNameStoreFirst;
        if (bytes > size) {
            // A name longer than the next block gets a block of its own, and
            // the block being filled stays: one long name neither wastes the
            // rest of that block nor makes every later block as large.
            char* copy = newBlock(bytes);
            std::memcpy(copy, text, bytes);
            return copy;
        }
        m_free = newBlock(size);
        m_avail = size;
        m_nextSize = size + size / 2;
    }
    char* copy = m_free;
    std::memcpy(copy, text, bytes);
    m_free += bytes;
    m_avail -= bytes;
    return copy;
}

char* cdlNameStore::newBlock(size_t bytes)
{
    auto* fresh = static_cast<block*>(::operator new(sizeof(block) + bytes));
    fresh->next = m_head;
    m_head = fresh;
    return reinterpret_cast<char*>(fresh + 1);
}
