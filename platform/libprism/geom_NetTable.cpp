#include "geom_NetTable.h"

#include "geom_Net.h"

#include <algorithm>

namespace {

// An id joins the array while it lies within this many slots a held entry
// (and a fixed start), so the array stays within a small multiple of the
// entries however the ids are spread.
constexpr std::size_t kNetSlotsPerEntry = 4;
constexpr std::size_t kNetFirstSlots = 1024;

} // namespace

geom_NetTable::geom_NetTable(const geom_NetTable& other)
    : m_dense(other.m_dense), m_sparse(other.m_sparse), m_count(other.m_count)
{
    for (geom_Net* net : m_dense)
        if (net)
            net->retain();
    for (auto& [part, net] : m_sparse)
        net->retain();
}

geom_NetTable& geom_NetTable::operator=(const geom_NetTable& other)
{
    if (this != &other) {
        geom_NetTable copy(other);
        clear();
        m_dense.swap(copy.m_dense);
        m_sparse.swap(copy.m_sparse);
        std::swap(m_count, copy.m_count);
    }
    return *this;
}

geom_NetTable::~geom_NetTable()
{
    clear();
}

void geom_NetTable::reserve(std::size_t n)
{
    if (n > m_dense.size())
        m_dense.reserve(n);
}

bool geom_NetTable::denseSlot(int part)
{
    const std::size_t slot = std::size_t(part);
    if (slot < m_dense.size())
        return true;
    // Room reserved for the part counts as wanted: a table filled in an
    // order far from the ids' own (a walk over connected parts) would else
    // send most early ids through the map and move them over later.
    if (slot >= std::max({kNetFirstSlots, (m_count + 1) * kNetSlotsPerEntry, m_dense.capacity()}))
        return false;
    // The array at least doubles (or fills its reserved room), so it grows
    // and takes over held entries a logarithmic number of times whatever
    // order the ids come in; it stays within eight slots an entry.
    const std::size_t size = std::max({slot + 1, m_dense.size() * 2, m_dense.capacity()});
    m_dense.resize(size, nullptr);
    // Entries the array now covers move into it.
    for (auto it = m_sparse.begin(); it != m_sparse.end();) {
        if (std::size_t(it->first) < size) {
            m_dense[std::size_t(it->first)] = it->second;
            it = m_sparse.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

void geom_NetTable::set(int part, geom_Net* net)
{
    if (!net) {
        erase(part);
        return;
    }
    geom_Net** held = nullptr;
    if (part >= 0 && denseSlot(part)) {
        held = &m_dense[std::size_t(part)];
    } else {
        auto [it, added] = m_sparse.try_emplace(part, nullptr);
        held = &it->second;
    }
    if (*held == net)
        return;
    // The new reference first: a net moved from one entry to another never
    // reaches zero on the way.
    net->retain();
    if (*held)
        (*held)->release();
    else
        ++m_count;
    *held = net;
}

void geom_NetTable::erase(int part)
{
    if (part >= 0 && std::size_t(part) < m_dense.size()) {
        geom_Net*& held = m_dense[std::size_t(part)];
        if (held) {
            held->release();
            held = nullptr;
            --m_count;
        }
        return;
    }
    auto it = m_sparse.find(part);
    if (it == m_sparse.end())
        return;
    geom_Net* net = it->second;
    m_sparse.erase(it);
    net->release();
    --m_count;
}

void geom_NetTable::clear()
{
    if (m_count > 0) {
        // One reference of each entry goes; a run of entries of one net
        // (a net's parts often lie together) costs one update.
        geom_Net* run = nullptr;
        int held = 0;
        auto drop = [&](geom_Net* net) {
            if (net == run) {
                ++held;
                return;
            }
            if (run)
                run->release(held);
            run = net;
            held = 1;
        };
        for (geom_Net* net : m_dense)
            if (net)
                drop(net);
        for (const auto& entry : m_sparse)
            drop(entry.second);
        if (run)
            run->release(held);
    }
    m_dense.clear();
    m_sparse.clear();
    m_count = 0;
}
