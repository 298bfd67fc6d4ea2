#include "geom_Net.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define NET_POISON(addr, size) ASAN_POISON_MEMORY_REGION((addr), (size))
#define NET_UNPOISON(addr, size) ASAN_UNPOISON_MEMORY_REGION((addr), (size))
#else
#define NET_POISON(addr, size) ((void)(addr), (void)(size))
#define NET_UNPOISON(addr, size) ((void)(addr), (void)(size))
#endif

namespace {

// The nets that may have no reference, on one intrusive list, so that
// collect() can walk them without allocating; s_live counts every net.
std::mutex s_mutex;
geom_Net* s_first = nullptr;
std::size_t s_live = 0;

// The slabs nets come from. A free block holds the next free one (the rest
// of it is poisoned in a sanitizer build, so a net used after its deletion
// is still reported); freed blocks are reused newest first.
struct freeBlock {
    freeBlock* next;
};
constexpr std::size_t kNetsPerSlab = 1024;
struct netSlab {
    netSlab* next;
    alignas(geom_Net) unsigned char blocks[kNetsPerSlab][sizeof(geom_Net)];
};
std::mutex s_poolMutex;
netSlab* s_slabs = nullptr;
freeBlock* s_free = nullptr;
std::size_t s_handedOut = 0;

void pushFree(void* block)
{
    auto* free = static_cast<freeBlock*>(block);
    free->next = s_free;
    s_free = free;
    NET_POISON(static_cast<unsigned char*>(block) + sizeof(freeBlock), sizeof(geom_Net) - sizeof(freeBlock));
}

// Gives every slab back when no net is alive; the pool's lock is held.
void releaseSlabs()
{
    if (s_handedOut > 0)
        return;
    while (netSlab* slab = s_slabs) {
        s_slabs = slab->next;
        NET_UNPOISON(slab, sizeof(netSlab));
        ::operator delete(slab);
    }
    s_free = nullptr;
}

} // namespace

void* geom_Net::operator new(std::size_t size)
{
    if (size != sizeof(geom_Net))
        return ::operator new(size);
    std::lock_guard<std::mutex> lock(s_poolMutex);
    if (!s_free) {
        auto* slab = static_cast<netSlab*>(::operator new(sizeof(netSlab)));
        slab->next = s_slabs;
        s_slabs = slab;
        for (std::size_t i = kNetsPerSlab; i-- > 0;)
            pushFree(slab->blocks[i]);
    }
    freeBlock* block = s_free;
    s_free = block->next;
    NET_UNPOISON(block, sizeof(geom_Net));
    ++s_handedOut;
    return block;
}

void geom_Net::operator delete(void* block, std::size_t size) noexcept
{
    if (!block)
        return;
    if (size != sizeof(geom_Net)) {
        ::operator delete(block);
        return;
    }
    std::lock_guard<std::mutex> lock(s_poolMutex);
    pushFree(block);
    --s_handedOut;
}

geom_Net::geom_Net(int netId) : id(netId)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    ++s_live;
    m_next = s_first;
    if (s_first)
        s_first->m_prev = this;
    s_first = this;
    m_listed = true;
}

geom_Net::~geom_Net()
{
    if (name != m_short)
        std::free(name);
    std::lock_guard<std::mutex> lock(s_mutex);
    unlist();
    --s_live;
}

void geom_Net::unlist()
{
    if (!m_listed)
        return;
    if (m_prev)
        m_prev->m_next = m_next;
    else
        s_first = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    m_prev = m_next = nullptr;
    m_listed = false;
}

void geom_Net::listUnused()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    if (m_listed)
        return;
    m_next = s_first;
    m_prev = nullptr;
    if (s_first)
        s_first->m_prev = this;
    s_first = this;
    m_listed = true;
}

void geom_Net::setName(const char* text)
{
    if (text == name)
        return;
    char* copy = nullptr;
    if (text) {
        // text may lie in the name held now: moved, not copied.
        const std::size_t n = std::strlen(text) + 1;
        copy = n <= kShortName ? m_short : static_cast<char*>(std::malloc(n));
        if (!copy)
            throw std::bad_alloc();
        std::memmove(copy, text, n);
    }
    if (name != m_short && name != copy)
        std::free(name);
    name = copy;
}

std::size_t geom_Net::collect()
{
    std::vector<geom_Net*> unused;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        // A listed net that gained a reference since leaves the list; it
        // comes back when its count falls to zero again.
        for (geom_Net* n = s_first; n;) {
            geom_Net* next = n->m_next;
            if (n->m_refs <= 0)
                unused.push_back(n);
            else
                n->unlist();
            n = next;
        }
    }
    for (geom_Net* n : unused)
        delete n;
    std::lock_guard<std::mutex> lock(s_poolMutex);
    releaseSlabs();
    return unused.size();
}

std::size_t geom_Net::live()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_live;
}
