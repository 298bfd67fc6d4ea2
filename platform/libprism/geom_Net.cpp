#include "geom_Net.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// Every net is on one intrusive list, so that collect() can walk them without
// allocating.
std::mutex s_mutex;
geom_Net* s_first = nullptr;
std::size_t s_live = 0;

} // namespace

geom_Net::geom_Net(int netId) : id(netId)
{
    std::lock_guard<std::mutex> lock(s_mutex);
    m_next = s_first;
    if (s_first)
        s_first->m_prev = this;
    s_first = this;
    ++s_live;
}

geom_Net::~geom_Net()
{
    std::free(name);
    std::lock_guard<std::mutex> lock(s_mutex);
    if (m_prev)
        m_prev->m_next = m_next;
    else
        s_first = m_next;
    if (m_next)
        m_next->m_prev = m_prev;
    --s_live;
}

void geom_Net::setName(const char* text)
{
    char* copy = nullptr;
    if (text) {
        std::size_t n = std::strlen(text) + 1;
        copy = static_cast<char*>(std::malloc(n));
        if (!copy)
            throw std::bad_alloc();
        std::memcpy(copy, text, n);
    }
    std::free(name);
    name = copy;
}

std::size_t geom_Net::collect()
{
    std::vector<geom_Net*> unused;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        for (geom_Net* n = s_first; n; n = n->m_next)
            if (n->m_refs <= 0)
                unused.push_back(n);
    }
    for (geom_Net* n : unused)
        delete n;
    return unused.size();
}

std::size_t geom_Net::live()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_live;
}
