#include "db_Registry.h"

#include <sys/times.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <climits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "db_Properties.h"
#include "kiv_alloc.h"
#include "kiv_hash.h"

dbObjList<cdb::library>* db::m_libs = nullptr;
db::logCallback db::m_log = nullptr;
db::logCallback db::m_logNoPrompt = nullptr;
bool db::m_IsLogSet = false;
thread_local char db::m_msgbuf[db::msgBufSize] = {};
int64_t db::m_start = 0;
float db::m_scale = db::calcScale();
const char* db::m_version = "Torvo Release version 6.1.7";
int db::m_MaxErrCount = 20;
bool db::m_hasGui = false;
bool db::m_UseOpenGL = false;
bool db::m_init = false;
cdb::library* db::m_pLib = nullptr;
cdb::cellView* db::m_CellView = nullptr;
PyObject* db::pyGlobals = nullptr;
PyObject* db::pyLocals = nullptr;
std::vector<cdb::group*> db::m_GroupTable;

db* dbptr = nullptr;

namespace {

// The table of property lists. Routing requests on several threads add lists
// while others look theirs up, and lookups are far more frequent: the entries
// live in blocks that never move (block k holds firstSize << k of them), so
// that a lookup takes no lock; adding an entry takes one.
class propListTable {
public:
    using entry = std::atomic<cdb::properties*>;

    // Entries added so far; every one below it is in place.
    size_t size() const { return m_size.load(std::memory_order_acquire); }

    entry& at(size_t index)
    {
        if (index >= size())
            throw std::out_of_range("db: no property list at this index");
        const Place where = place(index);
        return m_blocks[where.block].load(std::memory_order_acquire)[where.offset];
    }

    // Nothing changes when it throws.
    int add(cdb::properties* p)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t index = m_size.load(std::memory_order_relaxed);
        if (index >= size_t(INT_MAX))
            throw std::length_error("db: the property list table is full");
        const Place where = place(index);
        entry* block = m_blocks[where.block].load(std::memory_order_relaxed);
        if (!block) {
            block = new entry[firstSize << where.block]();
            m_blocks[where.block].store(block, std::memory_order_release);
        }
        block[where.offset].store(p, std::memory_order_relaxed);
        m_size.store(index + 1, std::memory_order_release);
        return int(index);
    }

    // Deletes every list and every block; only when no other thread is left.
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const size_t n = m_size.load(std::memory_order_relaxed);
        for (size_t i = 0; i < n; ++i) {
            const Place where = place(i);
            delete m_blocks[where.block].load(std::memory_order_relaxed)[where.offset].load(std::memory_order_relaxed);
        }
        for (std::atomic<entry*>& b : m_blocks)
            delete[] b.exchange(nullptr, std::memory_order_relaxed);
        m_size.store(0, std::memory_order_release);
    }

private:
    static constexpr unsigned firstBits = 10;
    static constexpr size_t firstSize = size_t(1) << firstBits;
    // Enough blocks for every index an int holds.
    static constexpr unsigned blockCount = 22;
    static_assert((firstSize << blockCount) - firstSize > size_t(INT_MAX));

    struct Place {
        unsigned block;
        size_t offset;
    };
    static Place place(size_t index)
    {
        const size_t shifted = index + firstSize;
        const unsigned block = unsigned(std::bit_width(shifted)) - 1 - firstBits;
        return {block, shifted - (firstSize << block)};
    }

    std::mutex m_mutex;
    std::atomic<entry*> m_blocks[blockCount] = {};
    std::atomic<size_t> m_size{0};
};

constinit propListTable s_propLists;

// The property lists registered in the table belong to it and live until the
// library is unloaded.
struct propTableRelease {
    ~propTableRelease() { s_propLists.clear(); }
} s_propTableRelease;

} // namespace

db::db()
{
    kivPageAlloc::Initialize();
    kivHashInitialize();
    m_libs = new dbObjList<cdb::library>;
    dbptr = this;
}

db::~db()
{
    waitBackgroundFrees();
    while (m_libs && m_libs->head())
        deleteLib(m_libs->head()->m_obj);
    delete m_libs;
    m_libs = nullptr;
    m_init = false;
    kivPageAlloc::Uninitialize();
}

void db::setLog(logCallback f)
{
    m_log = f;
    m_logNoPrompt = f;
    m_IsLogSet = true;
}

void db::setLogNoPrompt(logCallback f)
{
    m_logNoPrompt = f;
    m_IsLogSet = true;
}

int64_t db::startTimer()
{
    struct tms t;
    m_start = int64_t(times(&t));
    return m_start;
}

float db::getElapsed()
{
    struct tms t;
    uint64_t ticks = uint64_t(int64_t(times(&t)) - m_start);
    return float(ticks) * m_scale;
}

float db::calcScale()
{
    return 1.0f / float(sysconf(_SC_CLK_TCK));
}

std::atomic<int>& db::renderHoldCount()
{
    static std::atomic<int> s_count{0};
    return s_count;
}

std::atomic<int>& db::renderBusyCount()
{
    static std::atomic<int> s_count{0};
    return s_count;
}

std::atomic<int>& db::renderSkipped()
{
    static std::atomic<int> s_count{0};
    return s_count;
}

std::atomic<int>& db::backgroundFrees()
{
    static std::atomic<int> s_count{0};
    return s_count;
}

void db::waitBackgroundFrees()
{
    // Polled: the wait also runs while the process's statics are destroyed,
    // where a condition variable of its own might already be gone.
    while (backgroundFrees().load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Removing an entry leaves a null slot instead of erasing it: objects hold
// their indices for life, and shifting the later entries down would hand
// every one of those objects another object's list or group.
int db::dbAddGroup(cdb::group* g)
{
    m_GroupTable.push_back(g);
    return int(m_GroupTable.size()) - 1;
}

cdb::group* db::dbGetGroup(int index)
{
    if (index < 0 || m_GroupTable.empty())
        return nullptr;
    return m_GroupTable.at(size_t(index));
}

void db::dbRemoveGroup(int index)
{
    if (index < 0)
        throw std::out_of_range("db::dbRemoveGroup: negative index");
    m_GroupTable.at(size_t(index)) = nullptr;
}

int db::dbAddPropList(cdb::properties* p)
{
    return s_propLists.add(p);
}

size_t db::dbPropListCount()
{
    return s_propLists.size();
}

cdb::properties* db::dbGetPropList(int index)
{
    if (index == INT_MIN || s_propLists.size() == 0)
        return nullptr;
    if (index < 0)
        throw std::out_of_range("db::dbGetPropList: negative index");
    return s_propLists.at(size_t(index)).load(std::memory_order_acquire);
}

void db::dbSetPropList(int index, cdb::properties* p)
{
    if (index < 0)
        throw std::out_of_range("db::dbSetPropList: negative index");
    cdb::properties* old = s_propLists.at(size_t(index)).exchange(p, std::memory_order_acq_rel);
    if (old != p)
        delete old;
}

void db::dbRemovePropList(int index)
{
    if (index < 0)
        throw std::out_of_range("db::dbRemovePropList: negative index");
    delete s_propLists.at(size_t(index)).exchange(nullptr, std::memory_order_acq_rel);
}
