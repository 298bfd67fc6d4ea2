// Shared by the fuzz targets and seed programs of the technology readers:
// the process state the database needs, a library to load into, and a place
// for the bytes under test.

#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "db_Library.h"
#include "db_Registry.h"
#include "db_Techfile.h"
#include "kiv_exception.h"

namespace techFuzz {

inline void quiet(const char*) {}

// One registry for the whole process, with messages swallowed (without a
// callback the message functions throw).
inline void init()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static db* registry = new db;
    (void)registry;
    db::setLog(&quiet);
    db::setLogNoPrompt(&quiet);
}

// A library kept for the whole run, given an empty via table, no
// multi-part-path rules and a new technology for every input: building the
// library itself for each input would halve the rate of runs again.
inline cdb::library* freshLibrary(int which)
{
    static cdb::library* s_libs[2] = {nullptr, nullptr};
    if (!s_libs[0]) {
        s_libs[0] = new cdb::library("fuzzlib0");
        s_libs[1] = new cdb::library("fuzzlib1");
        // The libraries go at exit, before the leak checker's final look.
        std::atexit([] {
            db::deleteLib(s_libs[0]);
            db::deleteLib(s_libs[1]);
        });
    }
    cdb::library* lib = s_libs[which];
    lib->dbDeleteVias();
    lib->dbDeleteMPPs();
    delete lib->m_tech;
    lib->m_tech = new cdb::techFile;
    lib->m_tech->lib(lib);
    return lib;
}

// A scratch file of this process on a memory file system where there is one.
inline std::string scratch(const char* tag)
{
    struct stat st;
    const char* dir = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    return std::string(dir) + "/torvo_" + tag + "_" + std::to_string(::getpid());
}

inline bool writeBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

} // namespace techFuzz
