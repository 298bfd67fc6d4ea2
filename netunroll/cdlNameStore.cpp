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
        const size_t size = std::max(bytes, m_nextSize ? m_nextSize : kNameStoreFirst);
        m_nextSize = std::max(m_nextSize, size) + std::max(m_nextSize, size) / 2;
        auto* fresh = static_cast<block*>(::operator new(sizeof(block) + size));
        fresh->next = m_head;
        m_head = fresh;
        m_free = reinterpret_cast<char*>(fresh + 1);
        m_avail = size;
    }
    char* copy = m_free;
    std::memcpy(copy, text, bytes);
    m_free += bytes;
    m_avail -= bytes;
    return copy;
}
