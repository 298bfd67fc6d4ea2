#include "geom_Net.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The nets that may have no reference, on one intrusive list, so that
// collect() can walk them without allocating; s_live counts every net.
std::mutex s_mutex;
geom_Net* s_first = nullptr;
std::size_t s_live = 0;

} // namespace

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
    return unused.size();
}

std::size_t geom_Net::live()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return s_live;
}
