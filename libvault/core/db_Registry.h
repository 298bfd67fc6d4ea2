#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "db_BlockTable.h"
#include "db_ObjList.h"

namespace cdb {
class library;
class cellView;
class group;
class properties;
} // namespace cdb

struct _object;
typedef _object PyObject;

// The process-wide registry of the cell database: open libraries, the host's
// message callbacks and the eight message functions, a stopwatch, the render
// counters, and the tables of property lists and groups that objects reach by
// index. Every member is static. The host constructs exactly one db at
// start-up (it starts the base library's memory) and destroys it at the end
// (every database object dies with it).
//
// The message functions format into a buffer of the calling thread; the library
// list is changed on the host's thread only; the render counters are atomic;
// the property-list table may be used from any thread.
class db {
public:
    using logCallback = void (*)(const char*);

    db();
    ~db();
    db(const db&) = delete;
    db& operator=(const db&) = delete;

    static dbObjList<cdb::library>* m_libs;
    static logCallback m_log;
    static logCallback m_logNoPrompt;
    static bool m_IsLogSet;
    static constexpr int msgBufSize = 65536;
    // The latest message of the calling thread: threads that report at the
    // same time each format into their own.
    static thread_local char m_msgbuf[msgBufSize];
    static int64_t m_start;
    static float m_scale;
    static const char* m_version;
    static int m_MaxErrCount;
    static bool m_hasGui;
    static bool m_UseOpenGL;
    static bool m_init;
    static cdb::library* m_pLib;
    static cdb::cellView* m_CellView;
    static PyObject* pyGlobals;
    static PyObject* pyLocals;
    // Requests and readers on several threads group, ungroup and destroy the
    // figures of their own views at once, and each change adds an entry.
    static dbBlockTable<cdb::group> m_GroupTable;

    // Callbacks: setLog installs f for both families, setLogNoPrompt for the
    // NoPrompt family only.
    static void setLog(logCallback f);
    static void setLogNoPrompt(logCallback f);
    static void Output(const char* text);
    static void OutputNoPrompt(const char* text);

    // printf-style; one line (callers end the format with "\n") is formatted
    // into the calling thread's m_msgbuf, cut to fit, and handed to the family's callback. A null
    // format does nothing; without a callback they throw.
    static void msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warn(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void msgNoPrompt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void infoNoPrompt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void warnNoPrompt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
    static void errorNoPrompt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

    // Library registry, newest at the head.
    static cdb::library* addLib(cdb::library* lib);
    static bool deleteLib(cdb::library* lib);
    static cdb::library* getLibByName(const char* name);
    static cdb::library* createLib(const char* name);

    // Stopwatch over the process clock.
    static int64_t startTimer();
    static float getElapsed();
    static float calcScale();

    // Drawing coordination between the host and the rule checker.
    static std::atomic<int>& renderHoldCount();
    static std::atomic<int>& renderBusyCount();
    static std::atomic<int>& renderSkipped();

    // Memory of other libraries freed on detached threads: a freeing thread
    // counts itself in before it starts and out when it is done. Destroying
    // the registry, and the end of the process, first wait until none is
    // left, since those frees give memory back to the page allocator.
    static std::atomic<int>& backgroundFrees();
    static void waitBackgroundFrees();

    // The host owns the Python interpreter.
    static bool pyInitialise() { return true; }

    // Group table. An index stays valid for the life of the process: a removed
    // entry reads as no group. Any thread may add and look up entries at once.
    static int dbAddGroup(cdb::group* g);
    static cdb::group* dbGetGroup(int index);
    static void dbRemoveGroup(int index);

    // Property-list table. The table owns the lists; an index stays valid for
    // the life of the process: a removed entry reads as no list. Any thread
    // may add and look up entries at once (a lookup takes no lock); an index
    // past the entries added throws std::out_of_range.
    static int dbAddPropList(cdb::properties* p);
    static size_t dbPropListCount();
    static cdb::properties* dbGetPropList(int index);
    static void dbSetPropList(int index, cdb::properties* p);
    static void dbRemovePropList(int index);
};

extern db* dbptr;
