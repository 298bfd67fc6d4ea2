#include "db_Registry.h"

#include <sys/times.h>
#include <unistd.h>

#include <chrono>
#include <climits>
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
constinit dbBlockTable<cdb::group> db::m_GroupTable;

db* dbptr = nullptr;

namespace {

// The table of property lists: routing requests on several threads add lists
// while others look theirs up.
constinit dbBlockTable<cdb::properties> s_propLists;

// The property lists registered in the table belong to it and live until the
// library is unloaded.
struct propTableRelease {
    ~propTableRelease()
    {
        s_propLists.clear([](cdb::properties* p) { delete p; });
    }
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
    return m_GroupTable.add(g);
}

cdb::group* db::dbGetGroup(int index)
{
    if (index < 0 || m_GroupTable.empty())
        return nullptr;
    return m_GroupTable.at(size_t(index)).load(std::memory_order_acquire);
}

void db::dbRemoveGroup(int index)
{
    if (index < 0)
        throw std::out_of_range("db::dbRemoveGroup: negative index");
    m_GroupTable.at(size_t(index)).store(nullptr, std::memory_order_release);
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
